#include "raster/Dilate.h"

#include <algorithm>
#include <memory>

namespace velquin::render {

std::vector<PaddingTexel> PaddingSources(const std::vector<uint8_t>& covered, int width, int height,
                                         int steps) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<PaddingTexel> padding;
  if (steps <= 0) return padding;
  // 0 empty, 1 covered, 2 padded; the source of a padded texel is kept in
  // `source`, which is written (and so paged in) only where padding goes.
  std::vector<uint8_t> state(covered.begin(), covered.end());
  std::unique_ptr<int32_t[]> source(new int32_t[n]);
  static const int kOffsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  // The island texel behind the first filled neighbour of t (in kOffsets order), or -1.
  auto firstFilled = [&](int32_t t) {
    const int x = t % width, y = t / width;
    for (const auto& o : kOffsets) {
      const int nx = x + o[0], ny = y + o[1];
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const int32_t q = ny * width + nx;
      const uint8_t s = state[static_cast<size_t>(q)];
      if (s == 1) return q;
      if (s == 2) return source[static_cast<size_t>(q)];
    }
    return int32_t{-1};
  };
  // The texels of the first step: empty ones beside a covered one, in texel order.
  std::vector<int32_t> next;
  // (Found by searching for empty texels: a mostly covered texture is passed over quickly.)
  for (auto it = std::find(state.begin(), state.end(), 0); it != state.end(); it = std::find(it + 1, state.end(), 0)) {
    const int32_t i = static_cast<int32_t>(it - state.begin());
    if (firstFilled(i) >= 0) next.push_back(i);
  }
  std::vector<int32_t> chosen;
  for (int step = 0; step < steps && !next.empty(); ++step) {
    // Each takes its first neighbour filled before this step: all choose
    // before any is filled.
    chosen.resize(next.size());
    for (size_t k = 0; k < next.size(); ++k) chosen[k] = firstFilled(next[k]);
    for (size_t k = 0; k < next.size(); ++k) {
      state[static_cast<size_t>(next[k])] = 2;
      source[static_cast<size_t>(next[k])] = chosen[k];
      padding.push_back({next[k], chosen[k]});
    }
    if (step + 1 == steps) break;
    // The empty neighbours of the texels just filled, each once, in texel order.
    std::vector<int32_t> front;
    front.swap(next);
    for (int32_t t : front) {
      const int x = t % width, y = t / width;
      for (const auto& o : kOffsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int32_t q = ny * width + nx;
        if (!state[static_cast<size_t>(q)]) next.push_back(q);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
  }
  return padding;
}

void ApplyPadding(Image& image, const std::vector<PaddingTexel>& padding) {
  for (const PaddingTexel& p : padding) image.pixels[static_cast<size_t>(p.texel)] = image.pixels[static_cast<size_t>(p.source)];
}

}  // namespace velquin::render

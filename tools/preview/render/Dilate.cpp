/*
 * Grows covered islands outward step by step, recording for each filled texel the index of the
 * covered texel it copies, then applies that map to an image. The map depends only on coverage, so
 * one can serve several images of the same size. Texels are numbered row by row, and the numbers
 * must fit in int32_t.
 */
#include "render/Dilate.h"

#include <algorithm>

namespace velquin::render {

std::vector<int32_t> PaddingSources(const std::vector<uint8_t>& covered, int width, int height, int steps) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<int32_t> source(n, -1);
  std::vector<int32_t> front;  // texels filled in the previous step
  for (size_t i = 0; i < n; ++i) {
    if (covered[i]) {
      source[i] = static_cast<int32_t>(i);
      front.push_back(static_cast<int32_t>(i));
    }
  }
  static const int kOffsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  std::vector<int32_t> next;
  for (int step = 0; step < steps && !front.empty(); ++step) {
    // The unfilled neighbours of the front, each once, in texel order.
    next.clear();
    for (int32_t t : front) {
      const int x = t % width, y = t / width;
      for (const auto& o : kOffsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int32_t q = ny * width + nx;
        if (source[static_cast<size_t>(q)] < 0) next.push_back(q);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    // Each takes its first neighbour filled before this step; texels filled
    // in this step are marked apart until all have chosen.
    std::vector<int32_t> chosen(next.size());
    for (size_t k = 0; k < next.size(); ++k) {
      const int x = next[k] % width, y = next[k] / width;
      for (const auto& o : kOffsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int32_t s = source[static_cast<size_t>(ny * width + nx)];
        if (s >= 0) {
          // s is already the covered origin, not the neighbour: in a 4 x 1 row with only texel 0
          // covered, two steps give 0, 0, 0, -1. With texels 0 and 2 covered, texel 1 takes 0,
          // since left is tried first.
          chosen[k] = s;
          break;
        }
      }
    }
    for (size_t k = 0; k < next.size(); ++k) source[static_cast<size_t>(next[k])] = chosen[k];
    front.swap(next);
  }
  return source;
}

void ApplyPadding(Image& image, const std::vector<uint8_t>& covered, const std::vector<int32_t>& sources) {
  for (size_t i = 0; i < sources.size(); ++i) {
    // Sources are covered texels, which this loop never writes, so the order of copying does not
    // matter.
    if (covered[i] || sources[i] < 0) continue;
    AColor c = image.pixels[static_cast<size_t>(sources[i])];
    c.a = 0.0f;
    image.pixels[i] = c;
  }
}

}  // namespace velquin::render

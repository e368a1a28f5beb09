#include "image/LayerSheet.h"

#include "image/ContactSheet.h"
#include "image/FaceId.h"

namespace velquin::render {

namespace {

// A colour per id that tells neighbouring ids apart; nothing for no face.
AColor IdColour(uint32_t id) {
  if (id == kNoFace) return AColor(0, 0, 0, 0);
  const uint32_t h = id * 2654435761u;
  return AColor(static_cast<float>((h >> 24) & 0xFF) / 255.0f, static_cast<float>((h >> 16) & 0xFF) / 255.0f,
                static_cast<float>((h >> 8) & 0xFF) / 255.0f, 1.0f);
}

}  // namespace

Image ComposeLayerSheet(const DecodedExr& exr) {
  const size_t n = static_cast<size_t>(exr.width) * static_cast<size_t>(exr.height);
  const auto coverage = exr.floats.find("A");
  std::vector<Image> cells;
  std::vector<std::string> captions;
  for (const std::string& layer : exr.Layers()) {
    const std::string prefix = layer.empty() ? "" : layer + ".";
    const auto r = exr.floats.find(prefix + "R"), g = exr.floats.find(prefix + "G"), b = exr.floats.find(prefix + "B");
    if (r == exr.floats.end() || g == exr.floats.end() || b == exr.floats.end()) continue;
    Image cell(exr.width, exr.height);
    for (size_t i = 0; i < n; ++i) {
      const float a = coverage != exr.floats.end() ? coverage->second[i] : 1.0f;
      cell.pixels[i] = AColor(r->second[i] * a, g->second[i] * a, b->second[i] * a, a);
    }
    cells.push_back(std::move(cell));
    captions.push_back(layer.empty() ? "RGB" : layer);
  }
  for (const auto& [name, ids] : exr.uints) {
    Image cell(exr.width, exr.height);
    for (size_t i = 0; i < n; ++i) cell.pixels[i] = IdColour(ids[i]);
    cells.push_back(std::move(cell));
    captions.push_back(name);
  }
  if (coverage != exr.floats.end()) {
    Image cell(exr.width, exr.height);
    for (size_t i = 0; i < n; ++i) cell.pixels[i] = AColor(coverage->second[i], coverage->second[i], coverage->second[i], 1.0f);
    cells.push_back(std::move(cell));
    captions.push_back("A (coverage)");
  }
  if (cells.empty()) throw ImageError("no layer to show");
  return ComposeContactSheet(cells, captions, 4);
}


}  // namespace velquin::render

/*
 * Looks up one pixel across the layers of a render and gives it as JSON fields or as lines of
 * text. Both forms take the index, the ids and the coverage from At, so they agree on what lies
 * under the pixel. The colour loops run over layerNames, so layers.layers needs at least as many
 * entries, in the same order.
 */
#include "app/Pick.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/Report.h"

namespace velquin::preview {

namespace {

std::string FloatText(float v) {
  char buffer[32];
  // Nine significant digits are enough to read a float back as the same value.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

}  // namespace

namespace {

// The pixel's index in the layers, and what lies under it.
struct Under {
  size_t i;
  int32_t object;
  bool hasObject, hasFace;
  float coverage;
};
// There must be at least one layer, and (x, y) must lie inside it, because its pixel is read
// directly by index.
Under At(const render::RenderLayers& layers, const std::vector<std::string>& objectNames, int x, int y) {
  const render::Image& first = layers.layers.front();
  Under u;
  // Row by row: at width 640, pixel (10, 2) has index 2 * 640 + 10 = 1290.
  u.i = static_cast<size_t>(y) * static_cast<size_t>(first.width) + static_cast<size_t>(x);
  // An id array too short for the index counts as no object, the same as a negative id.
  u.object = u.i < layers.objectIds.size() ? layers.objectIds[u.i] : -1;
  u.hasObject = u.object >= 0 && static_cast<size_t>(u.object) < objectNames.size();
  u.hasFace = u.i < layers.faceIds.size() && layers.faceIds[u.i] != render::kNoFace;
  u.coverage = first.pixels[u.i].a;
  return u;
}

}  // namespace

std::vector<JsonField> PickFields(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                                  const std::vector<std::string>& objectNames, int x, int y) {
  const Under u = At(layers, objectNames, x, y);
  std::vector<JsonField> passes;
  for (size_t p = 0; p < layerNames.size(); ++p) {
    const AColor& c = layers.layers[p].pixels[u.i];
    passes.emplace_back(layerNames[p], JsonArray({JsonNumber(c.r), JsonNumber(c.g), JsonNumber(c.b)}));
  }
  // The values are JSON text already, so a missing object or face is the bare word null and not a
  // quoted string.
  return {{"x", std::to_string(x)},
          {"y", std::to_string(y)},
          {"object", u.hasObject ? JsonString(objectNames[static_cast<size_t>(u.object)]) : "null"},
          {"faceId", u.hasFace ? std::to_string(layers.faceIds[u.i]) : "null"},
          {"coverage", JsonNumber(u.coverage)},
          {"passes", JsonObject(passes)}};
}

std::string PickReport(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                       const std::vector<std::string>& objectNames, int x, int y, bool json) {
  if (json) return JsonObject(PickFields(layers, layerNames, objectNames, x, y)) + "\n";
  const Under u = At(layers, objectNames, x, y);
  const size_t i = u.i;
  const int32_t object = u.object;
  const bool hasObject = u.hasObject, hasFace = u.hasFace;
  const float coverage = u.coverage;
  std::ostringstream s;
  s << "pixel " << x << "," << y << ": ";
  s << (hasObject ? "object " + objectNames[object] : std::string("no object"));
  if (hasFace) s << ", face " << layers.faceIds[i];
  s << ", coverage " << FloatText(coverage) << "\n";
  for (size_t p = 0; p < layerNames.size(); ++p) {
    const AColor& c = layers.layers[p].pixels[i];
    char name[24];
    // Short names are padded to 19 columns so that the colours line up.
    std::snprintf(name, sizeof name, "%-19s", layerNames[p].c_str());
    s << "  " << name << FloatText(c.r) << " " << FloatText(c.g) << " " << FloatText(c.b) << "\n";
  }
  return s.str();
}

}  // namespace velquin::preview

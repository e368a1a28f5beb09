/*
 * Builds the text or JSON report of what the rendered layers hold at one pixel. PickReport finds
 * the pixel's index once and uses it for the object, the face, the coverage and each layer's
 * colour, while the small helpers format numbers and strings so that the JSON stays valid.
 */
#include "app/Pick.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace velquin::preview {

namespace {

std::string FloatText(float v) {
  char buffer[32];
  // Nine significant digits bring a finite float back exactly when read.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

std::string JsonFloat(float v) { return std::isfinite(v) ? FloatText(v) : "null"; }

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string PickReport(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                       const std::vector<std::string>& objectNames, int x, int y, bool json) {
  // There must be at least one layer, and x and y must lie inside it, because the pixels are
  // indexed without a check.
  const render::Image& first = layers.layers.front();
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(first.width) + static_cast<size_t>(x);
  const int32_t object = i < layers.objectIds.size() ? layers.objectIds[i] : -1;
  // The signed test comes first, since a negative number cast to size_t would become huge.
  const bool hasObject = object >= 0 && static_cast<size_t>(object) < objectNames.size();
  const bool hasFace = i < layers.faceIds.size() && layers.faceIds[i] != render::kNoFace;
  const float coverage = first.pixels[i].a;
  std::ostringstream s;
  if (json) {
    s << "{\"x\": " << x << ", \"y\": " << y
      << ", \"object\": " << (hasObject ? JsonString(objectNames[object]) : "null")
      << ", \"faceId\": " << (hasFace ? std::to_string(layers.faceIds[i]) : "null")
      << ", \"coverage\": " << JsonFloat(coverage) << ", \"passes\": {";
    // Layers and names run in parallel, so layers must hold at least as many entries as
    // layerNames.
    for (size_t p = 0; p < layerNames.size(); ++p) {
      const AColor& c = layers.layers[p].pixels[i];
      s << (p ? ", " : "") << JsonString(layerNames[p]) << ": [" << JsonFloat(c.r) << ", " << JsonFloat(c.g)
        << ", " << JsonFloat(c.b) << "]";
    }
    s << "}}\n";
    return s.str();
  }
  s << "pixel " << x << "," << y << ": ";
  s << (hasObject ? "object " + objectNames[object] : std::string("no object"));
  if (hasFace) s << ", face " << layers.faceIds[i];
  s << ", coverage " << FloatText(coverage) << "\n";
  for (size_t p = 0; p < layerNames.size(); ++p) {
    const AColor& c = layers.layers[p].pixels[i];
    char name[24];
    std::snprintf(name, sizeof name, "%-19s", layerNames[p].c_str());
    s << "  " << name << FloatText(c.r) << " " << FloatText(c.g) << " " << FloatText(c.b) << "\n";
  }
  return s.str();
}

}  // namespace velquin::preview

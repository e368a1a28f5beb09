// --pick: what every pass holds at one pixel, as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "app/Report.h"
#include "raster/Render.h"

namespace velquin::preview {

// The report for pixel (x, y) of a traversal made with ids: the object and
// face under it, the coverage (the first layer's alpha) and each layer's
// colour under its name.
std::string PickReport(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                       const std::vector<std::string>& objectNames, int x, int y, bool json);

// The same report as the members of a JSON object: x, y, object, faceId,
// coverage and passes (each layer's r, g, b under its name).
std::vector<JsonField> PickFields(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                                  const std::vector<std::string>& objectNames, int x, int y);

}  // namespace velquin::preview

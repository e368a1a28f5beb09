// --pick: what every pass holds at one pixel, as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "raster/Render.h"

namespace velquin::preview {

// The report for pixel (x, y) of a traversal made with ids: the object and
// face under it, the coverage (the first layer's alpha) and each layer's
// colour under its name.
std::string PickReport(const render::RenderLayers& layers, const std::vector<std::string>& layerNames,
                       const std::vector<std::string>& objectNames, int x, int y, bool json);

}  // namespace velquin::preview

// Padding for baked textures: each island's border texels extended outward,
// so that filtering and mip-mapping near an island's edge read the island's
// own values instead of the background.
#pragma once

#include <cstdint>
#include <vector>

#include "render/Image.h"

namespace velquin::render {

// For each texel of a width x height grid, the covered texel whose value it
// takes: itself where covered; for an uncovered texel within `steps` texels
// of an island (8-neighbour steps, so an island grows by a square border),
// a covered texel reached in the fewest steps; -1 beyond. A texel takes the
// first neighbour filled a step earlier, in the order left, right, up, down
// and then the diagonals, so values are copied, never blended (ids stay ids).
std::vector<int32_t> PaddingSources(const std::vector<uint8_t>& covered, int width, int height, int steps);

// Copies each padding texel's source colour into it, with alpha 0.
void ApplyPadding(Image& image, const std::vector<uint8_t>& covered, const std::vector<int32_t>& sources);

}  // namespace velquin::render

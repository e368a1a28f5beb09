// Padding for baked textures: each island's border texels extended outward,
// so that filtering and mip-mapping near an island's edge read the island's
// own values instead of the background.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Image.h"

namespace velquin::render {

// An uncovered texel that takes the value of an island texel.
struct PaddingTexel {
  int32_t texel, source;  // row-major indices
};

// The padding of a width x height grid: every uncovered texel within
// `steps` texels of an island (8-neighbour steps, so an island grows by a
// square border), with a covered texel reached in the fewest steps. A texel
// takes the source of its first neighbour filled a step earlier, in the
// order left, right, up, down and then the diagonals, so values are copied,
// never blended (ids stay ids). Listed step by step, in texel order.
std::vector<PaddingTexel> PaddingSources(const std::vector<uint8_t>& covered, int width, int height,
                                         int steps);

// Copies each padding texel's source colour into it, alpha included: a
// padded texel is as whole as the island texel it extends, so that a reader
// that honours alpha (or premultiplies) keeps the padding. The exact
// coverage stays in the bake's coverage mask.
void ApplyPadding(Image& image, const std::vector<PaddingTexel>& padding);

}  // namespace velquin::render

// The layers of a multi-layer EXR side by side, for looking at them.
#pragma once

#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

namespace velquin::render {

// A labelled contact sheet in four columns: each colour layer (its R, G, B
// over the coverage A, when there is one), each UINT channel as one colour
// per id (nothing for kNoFace), then the coverage as grey. Throws ImageError
// when the file has nothing to show.
Image ComposeLayerSheet(const DecodedExr& exr);

}  // namespace velquin::render

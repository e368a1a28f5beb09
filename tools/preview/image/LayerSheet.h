// The layers of a multi-layer EXR side by side, for looking at them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

namespace velquin::render {

// A labelled contact sheet in four columns: each colour layer (its R, G, B
// over the coverage A, when there is one), each UINT channel as one colour
// per id (nothing for kNoFace), then the coverage as grey. Throws ImageError
// when the file has nothing to show, or when the sheet would be over its
// limits (kMaxLayerSheetCells cells; kMaxImageSide a side, kMaxImagePixels),
// before any of it is made.
Image ComposeLayerSheet(const DecodedExr& exr);

// The layer sheet of the EXR file at a UTF-8 path: the file read bounded
// (kMaxExrFileBytes), its header checked and the sheet's size checked from
// the header's channels, all before any pixel is decoded. Throws ImageError
// naming the file.
Image ReadLayerSheet(const std::string& path);

}  // namespace velquin::render

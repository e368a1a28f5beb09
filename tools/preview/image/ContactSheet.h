// A labelled contact sheet: one picture per cell, a caption strip above each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Image.h"

namespace velquin::render {

constexpr int kCaptionHeight = 22;

// The sheet's size for `cells` cells of cellWidth x cellHeight in `columns`
// columns, in 64 bits, so that a caller can check it before rendering.
struct SheetSize {
  uint64_t width = 0, height = 0;
};
SheetSize ContactSheetSize(int cells, int columns, int cellWidth, int cellHeight);

// Cells (all the same size) laid out row by row in `columns` columns, each
// under its caption, composited over a dark background so the sheet is
// opaque. Throws std::invalid_argument for a sheet over the image limit.
Image ComposeContactSheet(const std::vector<Image>& cells, const std::vector<std::string>& captions, int columns);

}  // namespace velquin::render

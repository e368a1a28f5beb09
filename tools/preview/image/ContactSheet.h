// A labelled contact sheet: one picture per cell, a caption strip above each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/Image.h"
#include "parallel/Threads.h"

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
// The background and the cells' rows are laid on `threads`.
Image ComposeContactSheet(const std::vector<Image>& cells, const std::vector<std::string>& captions, int columns,
                          const Threads& threads = 1);

// Fills out[0 .. cellWidth) with row y (from the top) of cell `cell`.
using CellRow = std::function<void(size_t cell, int y, AColor* out)>;

// The same sheet of captions.size() cells whose pixels come row by row from
// `row`, so that no cell need exist as an image of its own; with more than
// one thread, `row` is called for several rows at once.
Image ComposeContactSheet(int cellWidth, int cellHeight, const std::vector<std::string>& captions, int columns,
                          const CellRow& row, const Threads& threads = 1);

}  // namespace velquin::render

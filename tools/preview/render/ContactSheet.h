// A labelled contact sheet: one picture per cell, a caption strip above each.
#pragma once

#include <string>
#include <vector>

#include "render/Image.h"

namespace velquin::render {

constexpr int kCaptionHeight = 22;

// Cells (all the same size) laid out row by row in `columns` columns, each
// under its caption, composited over a dark background so the sheet is
// opaque.
Image ComposeContactSheet(const std::vector<Image>& cells, const std::vector<std::string>& captions, int columns);

}  // namespace velquin::render

/*
 * Lays equally sized pictures out in a grid, each under a strip with its caption, and flattens
 * them onto a dark background. The overload that takes images checks their sizes and then passes a
 * row-copying function to the callback overload, so there is one layout path. That path fills the
 * sheet with background, draws the captions in order, and then fetches the cells' rows in
 * parallel. The order matters, as each pass overwrites what the earlier ones left in its area.
 */
#include "image/ContactSheet.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "limits/Limits.h"
#include "parallel/Parallel.h"

namespace velquin::render {

SheetSize ContactSheetSize(int cells, int columns, int cellWidth, int cellHeight) {
  if (cells < 1 || columns < 1 || cellWidth < 1 || cellHeight < 1) return {};
  // Rounds the row count up: 7 cells in 3 columns give (7 + 3 - 1) / 3 = 3 rows. With fewer cells
  // than columns the sheet is only as wide as the cells it has.
  const uint64_t rows = (static_cast<uint64_t>(cells) + static_cast<uint64_t>(columns) - 1) / static_cast<uint64_t>(columns);
  const uint64_t cols = static_cast<uint64_t>(cells < columns ? cells : columns);
  return {cols * static_cast<uint64_t>(cellWidth), rows * (static_cast<uint64_t>(cellHeight) + kCaptionHeight)};
}

Image ComposeContactSheet(const std::vector<Image>& cells, const std::vector<std::string>& captions, int columns,
                          const Threads& threads) {
  if (cells.empty() || captions.size() != cells.size()) {
    throw std::invalid_argument("a contact sheet needs cells, as many captions and at least one column");
  }
  const int cw = cells[0].width, ch = cells[0].height;
  for (const Image& c : cells) {
    if (c.width != cw || c.height != ch) throw std::invalid_argument("contact sheet cells differ in size");
  }
  return ComposeContactSheet(cw, ch, captions, columns, [&cells, cw](size_t cell, int y, AColor* out) {
    const Image& c = cells[cell];
    std::copy_n(&c.at(0, y), static_cast<size_t>(cw), out);
  }, threads);
}

Image ComposeContactSheet(int cw, int ch, const std::vector<std::string>& captions, int columns, const CellRow& row,
                          const Threads& threads) {
  if (captions.empty() || columns < 1) {
    throw std::invalid_argument("a contact sheet needs cells, as many captions and at least one column");
  }
  if (captions.size() > static_cast<size_t>(INT_MAX)) throw std::invalid_argument("too many contact sheet cells");
  const int count = static_cast<int>(captions.size());
  const SheetSize size = ContactSheetSize(count, columns, cw, ch);
  if (size.width * size.height > limits::kMaxImagePixels) {
    throw std::invalid_argument("a contact sheet of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                " pixels is over the image limit of " + std::to_string(limits::kMaxImagePixels) + " pixels");
  }
  const AColor background(0.08f, 0.08f, 0.08f, 1.0f), strip(0.18f, 0.18f, 0.18f, 1.0f), ink(1, 1, 1, 1);
  // The sheet is fresh memory, filled by all threads at once.
  Image sheet = Image::Unwritten(static_cast<int>(size.width), static_cast<int>(size.height));
  AColor* pixels = sheet.pixels.data();
  // This pass has to construct every pixel, because the later ones assign to or read existing
  // pixels, and the spare places of an unfilled last row get no strip and no cell.
  ForRanges(sheet.pixels.size(), threads, size_t{1} << 16, [&](size_t begin, size_t end) {
    std::uninitialized_fill(pixels + begin, pixels + end, background);
  });
  // The captions in order: a long one runs into its neighbour's strip, which
  // the neighbour's strip then covers, and into its cell's rows, which the
  // cell covers.
  for (int i = 0; i < count; ++i) {
    const int ox = (i % columns) * cw, oy = (i / columns) * (ch + kCaptionHeight);
    for (int y = 0; y < kCaptionHeight; ++y) {
      for (int x = 0; x < cw; ++x) sheet.at(ox + x, oy + y) = strip;
    }
    DrawText(sheet, ox + 6, oy + 4, captions[static_cast<size_t>(i)], ink, 2);
  }
  // Then the cells' rows, which no caption is drawn over, on all threads.
  const size_t rows = static_cast<size_t>(count) * static_cast<size_t>(ch);
  // One index runs over the rows of all cells, so several threads can share one tall cell: with ch
  // = 100, r = 250 is row 50 of cell 2.
  ForRanges(rows, threads, 16, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) {
      const int i = static_cast<int>(r / static_cast<size_t>(ch)), y = static_cast<int>(r % static_cast<size_t>(ch));
      const int ox = (i % columns) * cw, oy = (i / columns) * (ch + kCaptionHeight);
      AColor* out = &sheet.at(ox, oy + kCaptionHeight + y);
      row(static_cast<size_t>(i), y, out);
      for (int x = 0; x < cw; ++x) {
        const AColor c = out[x];
        // k is the share of background showing through: alpha 0.25 gives 0.75, which adds 0.08 *
        // 0.75 = 0.06 to each colour. The cell's colour is not scaled, so it must come
        // premultiplied by alpha. A negative or NaN alpha counts as 0.
        const float k = c.a >= 1.0f ? 0.0f : 1.0f - (c.a > 0.0f ? c.a : 0.0f);
        if (k != 0.0f) out[x] = AColor(c.r + background.r * k, c.g + background.g * k, c.b + background.b * k, 1.0f);
      }
    }
  });
  return sheet;
}

}  // namespace velquin::render

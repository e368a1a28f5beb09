/*
 * Turns the channels of a multi-layer EXR into one labelled contact sheet. Channel names and pixel
 * types are first planned into an ordered list of cells, and the sheet's size is checked from
 * their count. A row callback then paints each cell from the decoded planes, finding it by its
 * index in that list. Reading from a path plans and checks twice: on the header's channels, so
 * that an oversized sheet is refused before decoding, and again on the decoded planes.
 */
#include "image/LayerSheet.h"

#include <algorithm>
#include <map>

#include "image/ContactSheet.h"
#include "image/FaceId.h"
#include "image/exr/ExrHeader.h"
#include "image/exr/MultiLayerExr.h"
#include "limits/Limits.h"

namespace velquin::render {

namespace {

// A colour per id that tells neighbouring ids apart; nothing for no face.
AColor IdColour(uint32_t id) {
  if (id == kNoFace) return AColor(0, 0, 0, 0);
  // The product wraps modulo 2^32, so ids one apart land far apart: id 1 gives 0x9E3779B1, painted
  // from the bytes 9E, 37 and 79, and id 2 gives 0x3C6EF362, painted from 3C, 6E and F3.
  const uint32_t h = id * 2654435761u;
  return AColor(static_cast<float>((h >> 24) & 0xFF) / 255.0f, static_cast<float>((h >> 16) & 0xFF) / 255.0f,
                static_cast<float>((h >> 8) & 0xFF) / 255.0f, 1.0f);
}

// What a cell shows: a colour layer (by its prefix), a UINT channel, or the
// coverage.
struct Cell {
  enum Kind { Colour, Ids, Coverage } kind;
  std::string source;  // "Normal." for a layer, the channel's name for ids
  std::string caption;
};

// The cells for the channels (name -> is UINT), in the sheet's order.
std::vector<Cell> PlanCells(const std::map<std::string, bool>& channels) {
  auto isFloat = [&channels](const std::string& name) {
    const auto c = channels.find(name);
    return c != channels.end() && !c->second;
  };
  std::vector<Cell> cells;
  std::vector<std::string> layers;
  for (const auto& channel : channels) {
    const size_t dot = channel.first.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : channel.first.substr(0, dot);
    // Sorted names need not keep a layer together: "A", "Normal.R", "R" meet the unnamed layer
    // twice, so the whole list is searched, not just its last entry.
    if (std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
  }
  for (const std::string& layer : layers) {
    const std::string prefix = layer.empty() ? "" : layer + ".";
    // A layer with one of the three missing or UINT gets no colour cell, so the row callback can
    // fetch all three planes without testing for them.
    if (isFloat(prefix + "R") && isFloat(prefix + "G") && isFloat(prefix + "B")) {
      cells.push_back({Cell::Colour, prefix, layer.empty() ? "RGB" : layer});
    }
  }
  for (const auto& [name, isUint] : channels) {
    if (isUint) cells.push_back({Cell::Ids, name, name});
  }
  // A bake's A is whole over its padding; its exact coverage is a channel of its own.
  if (isFloat("A")) cells.push_back({Cell::Coverage, "A", isFloat(kCoverageChannel) ? "A" : "A (coverage)"});
  if (isFloat(kCoverageChannel)) cells.push_back({Cell::Coverage, kCoverageChannel, kCoverageChannel});
  return cells;
}

void CheckSheet(size_t cells, int width, int height) {
  if (cells == 0) throw ImageError("no layer to show");
  if (cells > static_cast<size_t>(limits::kMaxLayerSheetCells)) {
    throw ImageError(std::to_string(cells) + " layers are over the layer sheet's limit of " +
                     std::to_string(limits::kMaxLayerSheetCells));
  }
  // A count over the cell limit never reaches this cast to int. The 4 columns must match those
  // passed to ComposeContactSheet, or the size checked is not the size drawn.
  const SheetSize size = ContactSheetSize(static_cast<int>(cells), 4, width, height);
  if (size.width > static_cast<uint64_t>(limits::kMaxImageSide) ||
      size.height > static_cast<uint64_t>(limits::kMaxImageSide) || size.width * size.height > limits::kMaxImagePixels) {
    throw ImageError("a layer sheet of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                     " pixels is over the limit of " + std::to_string(limits::kMaxImageSide) + " pixels a side and " +
                     std::to_string(limits::kMaxImagePixels) + " pixels");
  }
}

std::map<std::string, bool> ChannelsOf(const DecodedExr& exr) {
  std::map<std::string, bool> channels;
  for (const auto& f : exr.floats) channels[f.first] = false;
  for (const auto& u : exr.uints) channels[u.first] = true;
  return channels;
}

}  // namespace

Image ComposeLayerSheet(const DecodedExr& exr) {
  const std::vector<Cell> cells = PlanCells(ChannelsOf(exr));
  CheckSheet(cells.size(), exr.width, exr.height);
  const size_t n = static_cast<size_t>(exr.width) * static_cast<size_t>(exr.height);
  // Every plane must hold the image's pixels.
  for (const auto& f : exr.floats) {
    // The rows are read through raw pointers below, so a shorter plane would be read past its end.
    if (f.second.size() != n) throw ImageError("channel '" + f.first + "' has another size");
  }
  for (const auto& u : exr.uints) {
    if (u.second.size() != n) throw ImageError("channel '" + u.first + "' has another size");
  }
  const auto coverage = exr.floats.find("A");
  const float* a = coverage != exr.floats.end() ? coverage->second.data() : nullptr;
  std::vector<std::string> captions;
  for (const Cell& c : cells) captions.push_back(c.caption);
  const size_t w = static_cast<size_t>(exr.width);
  return ComposeContactSheet(exr.width, exr.height, captions, 4, [&](size_t index, int y, AColor* out) {
    const Cell& cell = cells[index];
    const size_t first = static_cast<size_t>(y) * w;
    if (cell.kind == Cell::Colour) {
      const float* r = exr.floats.at(cell.source + "R").data() + first;
      const float* g = exr.floats.at(cell.source + "G").data() + first;
      const float* b = exr.floats.at(cell.source + "B").data() + first;
      for (size_t x = 0; x < w; ++x) {
        // The one unprefixed A scales every colour layer: 0.8 under a coverage of 0.5 is written
        // as 0.4 with alpha 0.5. Without a float A the factor is 1.
        const float k = a ? a[first + x] : 1.0f;
        out[x] = AColor(r[x] * k, g[x] * k, b[x] * k, k);
      }
    } else if (cell.kind == Cell::Ids) {
      const uint32_t* ids = exr.uints.at(cell.source).data() + first;
      for (size_t x = 0; x < w; ++x) out[x] = IdColour(ids[x]);
    } else {
      const float* v = exr.floats.at(cell.source).data() + first;
      // Alpha stays 1, so zero coverage shows as opaque black rather than as nothing.
      for (size_t x = 0; x < w; ++x) out[x] = AColor(v[x], v[x], v[x], 1.0f);
    }
  });
}

Image ReadLayerSheet(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadExrFileBytes(path);
  try {
    const exr::HeaderFacts facts = exr::CheckHeader(bytes.data(), bytes.size());
    std::map<std::string, bool> channels;
    // Type 0 is UINT; HALF and FLOAT both count as float.
    for (const exr::HeaderChannel& c : facts.channels) channels[c.name] = c.type == 0;
    CheckSheet(PlanCells(channels).size(), facts.width, facts.height);
    return ComposeLayerSheet(DecodeLayeredExr(bytes));
  } catch (const ImageError& e) {
    throw ImageError(path + ": " + e.what());
  }
}

}  // namespace velquin::render

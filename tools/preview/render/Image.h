// A float RGBA image and its output: PNG (8-bit, clamped, no gamma: the
// values are data) or OpenEXR (32-bit float, exact), chosen by extension.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "hostsdk/values.h"

namespace velquin::render {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<AColor> pixels;  // row by row from the top

  Image() = default;
  Image(int w, int h, const AColor& fill = AColor(0, 0, 0, 0))
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
  AColor& at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  const AColor& at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Raised when an image cannot be encoded or written.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ImageFormat { Png, Exr };

// The format for a file name by its extension (case-insensitive ".png",
// ".exr"); throws ImageError for any other.
ImageFormat FormatForPath(const std::string& path);

// Encodes the image in memory.
std::vector<unsigned char> EncodePng(const Image& image);
std::vector<unsigned char> EncodeExr(const Image& image);

// Writes the image by extension. The bytes go to a temporary file beside the
// target, which is renamed over it only when complete, so a failed write
// never leaves a partial or damaged file.
void WriteImage(const std::string& path, const Image& image);

// Writes bytes to path through a temporary file and a rename.
void WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes);

// Decodes an EXR written by EncodeExr (RGBA float); for tests and tools.
Image DecodeExr(const std::vector<unsigned char>& bytes);

// Draws text with a small built-in bitmap font, top-left at (x, y), each font
// pixel scale x scale image pixels.
void DrawText(Image& image, int x, int y, const std::string& text, const AColor& colour, int scale = 1);
int TextWidth(const std::string& text, int scale = 1);

}  // namespace velquin::render

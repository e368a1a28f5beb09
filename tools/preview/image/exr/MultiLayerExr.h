// Multi-layer OpenEXR: named float channels ("Normal.R", "A", ...), exact
// 32-bit unsigned channels ("FaceIndex.id") and string attributes in one
// scanline file, encoded in memory (compressed on all cores) so that the
// caller writes the bytes as it writes any file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/Image.h"

namespace velquin::render {

class LayeredExr {
 public:
  LayeredExr(int width, int height);

  // Channels layer.R, layer.G, layer.B of the image (R, G, B when the layer
  // name is empty), and its alpha as the channel alphaName unless that is
  // empty ("A" for a coverage channel). The image must have the file's size;
  // its pixels are copied once, into one plane per channel.
  void AddColour(const std::string& layer, const Image& image, const std::string& alphaName = "");
  // One channel of width x height values, row by row from the top.
  void AddFloat(const std::string& name, std::vector<float> values);
  void AddUint(const std::string& name, std::vector<uint32_t> values);
  // A string attribute in the header; a later value for a name replaces it.
  void AddAttribute(const std::string& name, const std::string& value);
  void SetCompression(ExrCompression compression) { compression_ = compression; }

  int width() const { return width_; }
  int height() const { return height_; }

  // The file's bytes; the channels in name order, as readers expect.
  // Throws ImageError.
  std::vector<unsigned char> Encode() const;
  // The same bytes into a sink.
  void EncodeTo(ByteSink& sink) const;

 private:
  struct Channel {
    std::string name;
    bool isUint = false;
    // The values are in one of these three; data points at them.
    std::unique_ptr<float[]> plane;
    std::vector<float> floats;
    std::vector<uint32_t> uints;
    const void* data = nullptr;
  };
  Channel& NewChannel(const std::string& name);
  size_t PixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  int width_, height_;
  std::vector<Channel> channels_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  ExrCompression compression_ = ExrCompression::Zip;
};

// An EXR read back whole: every channel by name (UINT channels apart, exact),
// the string attributes and the compression.
struct DecodedExr {
  int width = 0, height = 0;
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<uint32_t>> uints;
  std::map<std::string, std::string> attributes;
  std::optional<ExrCompression> compression;  // empty for another one (PIZ, ...)
  // The layer names in channel order: "Normal" for Normal.R..., "" for R/G/B/A.
  std::vector<std::string> Layers() const;
};

// Reads a single-part scanline EXR; throws ImageError.
DecodedExr DecodeLayeredExr(const std::vector<unsigned char>& bytes);

}  // namespace velquin::render

// Multi-layer OpenEXR: named float channels ("Normal.R", "A", ...), exact
// 32-bit unsigned channels ("FaceIndex.id") and string attributes in one
// scanline file, compressed block by block on a bounded number of threads
// and streamed into a byte sink as the blocks are ready; and the reader of
// such files, bounded before it decodes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/Image.h"

namespace velquin::render {

// The channel of a bake's file that holds the exact coverage (1 where a
// triangle covers the texel, 0 elsewhere, padding too), beside A.
constexpr const char* kCoverageChannel = "coverage";

class WorkerPool;

class LayeredExr {
 public:
  // threads bounds the threads that copy and compress (0: one per core; the
  // calling thread is one of them).
  LayeredExr(int width, int height, int threads = 0);

  // Channels layer.R, layer.G, layer.B of the image (R, G, B when the layer
  // name is empty), and its alpha as the channel alphaName unless that is
  // empty ("A" for a coverage channel). The image must have the file's size;
  // its pixels are copied once, into one plane per channel.
  void AddColour(const std::string& layer, const Image& image, const std::string& alphaName = "");
  // The same channels read from the image itself while encoding, without a
  // copy: the image must stay alive and unchanged until the last Encode.
  void AddColourView(const std::string& layer, const Image& image, const std::string& alphaName = "");
  // One channel of width x height values, row by row from the top.
  void AddFloat(const std::string& name, std::vector<float> values);
  void AddUint(const std::string& name, std::vector<uint32_t> values);
  // A string attribute in the header; a later value for a name replaces it.
  void AddAttribute(const std::string& name, const std::string& value);
  void SetCompression(ExrCompression compression) { compression_ = compression; }
  // Compresses on up to `threads` of these running workers, which must be
  // idle and alive while the file is encoded, instead of starting a pool
  // for the file.
  void UseWorkers(WorkerPool* workers) { workers_ = workers; }
  // zlib's level for ZIP and ZIPS blocks (1 to 9; exr::kZipLevel unless set).
  void SetZipLevel(int level);

  int width() const { return width_; }
  int height() const { return height_; }

  // The file's bytes into the sink: the header, the block table and the
  // blocks as they are compressed; the table is patched in at the end when
  // the sink takes patches, else the blocks are held until it is known. The
  // channels are in name order, as readers expect. Throws ImageError, or
  // what the sink throws.
  void EncodeTo(ByteSink& sink) const;
  // The same bytes in memory.
  std::vector<unsigned char> Encode() const;

 private:
  struct Channel {
    std::string name;
    bool isUint = false;
    // The values are in one of these three, or in an image (a view); value
    // i is the 4 bytes at data + i * stride.
    std::unique_ptr<float[]> plane;
    std::vector<float> floats;
    std::vector<uint32_t> uints;
    const unsigned char* data = nullptr;
    size_t stride = 4;
  };
  Channel& NewChannel(const std::string& name);
  void CheckLayer(const std::string& layer, const Image& image) const;
  size_t PixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
  std::vector<unsigned char> Header(const std::vector<const Channel*>& order) const;

  int width_, height_, threads_;
  WorkerPool* workers_ = nullptr;
  std::vector<Channel> channels_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  ExrCompression compression_ = ExrCompression::Zip;
  int zipLevel_;
};

// An EXR read back whole: every channel by name (UINT channels apart, exact),
// the string attributes and the compression.
struct DecodedExr {
  int width = 0, height = 0;
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<uint32_t>> uints;
  std::map<std::string, std::string> attributes;
  std::optional<ExrCompression> compression;  // files of other compressions are refused
  // The layer names in channel order: "Normal" for Normal.R..., "" for R/G/B/A.
  std::vector<std::string> Layers() const;
};

// Reads a single-part scanline EXR; throws ImageError ("EXR decoding
// failed: ..."). The header is checked first (limits/Limits.h: data window,
// channels, decoded bytes), so that no damaged or hostile file makes the
// decoder allocate or compute out of bounds.
DecodedExr DecodeLayeredExr(const std::vector<unsigned char>& bytes);

// The bytes of an EXR file at a UTF-8 path: its first bytes must be an
// EXR's (so an endless device or a file of another kind is refused without
// reading on), and the whole is read through the bounded reader
// (kMaxExrFileBytes). Throws ImageError naming the file.
std::vector<unsigned char> ReadExrFileBytes(const std::string& path);

// Reads the EXR file at a UTF-8 path, bounded by kMaxExrFileBytes, and
// decodes it; throws ImageError naming the file ("Cannot open 'x.exr': ...",
// "x.exr: EXR decoding failed: ...").
DecodedExr ReadLayeredExrFile(const std::string& path);

}  // namespace velquin::render

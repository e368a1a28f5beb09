// A float RGBA image and its output: PNG (8 or 16 bits a sample, clamped,
// no gamma: the values are data) or OpenEXR (32-bit float, exact), chosen by
// extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostsdk/values.h"

namespace velquin::render {

// Pixel storage. Unlike a vector it can be allocated without being written,
// so that the render threads fault in the pages of their own tiles in
// parallel instead of one thread clearing the whole image first.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(size_t n, const AColor& fill) : data_(Allocate(n)), size_(n) {
    std::uninitialized_fill_n(data_.get(), n, fill);
  }
  // Storage for n pixels that the caller constructs, every one of them,
  // with placement new before reading any.
  static PixelBuffer Unwritten(size_t n) {
    PixelBuffer b;
    b.data_.reset(Allocate(n));
    b.size_ = n;
    return b;
  }
  PixelBuffer(const PixelBuffer& o) : data_(Allocate(o.size_)), size_(o.size_) {
    std::uninitialized_copy_n(o.data(), o.size_, data_.get());
  }
  PixelBuffer& operator=(const PixelBuffer& o) {
    if (this != &o) *this = PixelBuffer(o);
    return *this;
  }
  PixelBuffer(PixelBuffer&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) { o.size_ = 0; }
  PixelBuffer& operator=(PixelBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = o.size_;
    o.size_ = 0;
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  AColor* data() { return data_.get(); }
  const AColor* data() const { return data_.get(); }
  AColor& operator[](size_t i) { return data_[i]; }
  const AColor& operator[](size_t i) const { return data_[i]; }
  AColor* begin() { return data(); }
  AColor* end() { return data() + size_; }
  const AColor* begin() const { return data(); }
  const AColor* end() const { return data() + size_; }

 private:
  struct Free {
    void operator()(AColor* p) const { ::operator delete(static_cast<void*>(p)); }
  };
  static AColor* Allocate(size_t n) { return n ? static_cast<AColor*>(::operator new(n * sizeof(AColor))) : nullptr; }

  std::unique_ptr<AColor[], Free> data_;
  size_t size_ = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  PixelBuffer pixels;  // row by row from the top

  Image() = default;
  Image(int w, int h, const AColor& fill = AColor(0, 0, 0, 0))
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
  // An image whose every pixel the caller constructs (see PixelBuffer::Unwritten).
  static Image Unwritten(int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.pixels = PixelBuffer::Unwritten(static_cast<size_t>(w) * static_cast<size_t>(h));
    return img;
  }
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

// The lossless compressions written. (PIZ is left out: the encoder of the
// EXR library shifts signed integers past their range.)
enum class ExrCompression { None, Rle, Zips, Zip };

// String attributes for an EXR header or a PNG's text chunks, in order.
using ImageAttributes = std::vector<std::pair<std::string, std::string>>;

// The format for a file name by its extension (case-insensitive ".png",
// ".exr"); throws ImageError for any other.
ImageFormat FormatForPath(const std::string& path);

// Throws ImageError for an image the encoders refuse: empty, or over the
// image pixel limit (limits/Limits.h).
void CheckEncodable(const Image& image);

// Where an encoder's bytes go, in order: a staged output file, or memory.
// Write throws (ImageError or the sink's own error) when the bytes cannot
// be taken; the encoder then stops. Write is called from the encoding
// thread only.
//
// A sink may also take patches: an EXR's block table comes before the
// blocks and is known only once they are compressed, so the EXR encoder
// writes a placeholder table, streams the blocks and then patches the table
// in. A sink that cannot patch gets the compressed blocks held in memory
// until the table is known (the whole file's size in memory, as before).
struct ByteSink {
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, size_t size) = 0;
  // Whether Position and Patch work.
  virtual bool CanPatch() const { return false; }
  // The bytes taken so far, counted from the sink's first.
  virtual uint64_t Position() const { return 0; }
  // Overwrites size bytes at offset (counted as Position counts; the range
  // lies within what was written) without moving where the next Write goes.
  virtual void Patch(uint64_t offset, const void* data, size_t size);
};

// Collects the bytes in memory; takes patches.
struct MemorySink : ByteSink {
  std::vector<unsigned char> bytes;
  void Write(const void* data, size_t size) override;
  bool CanPatch() const override { return true; }
  uint64_t Position() const override { return bytes.size(); }
  void Patch(uint64_t offset, const void* data, size_t size) override;
};

// Encodes the image in the format into the sink; the attributes go into an
// EXR's header or a PNG's text chunks. An EXR is compressed on `threads`
// threads (0: one per core; the calling thread is one of them) and streamed
// block by block; a PNG has pngDepth (8 or 16) bits a sample. Throws
// ImageError.
void EncodeImage(ByteSink& sink, ImageFormat format, const Image& image, const ImageAttributes& attributes = {},
                 ExrCompression compression = ExrCompression::Zip, int threads = 0, int pngDepth = 8);

// An RGBA PNG of `depth` (8 or 16) bits a sample, each value v in 0..1 as
// round(v * 255) or round(v * 65535) (NaN and below 0 as 0, above 1 as 1),
// written row by row through zlib into the sink as it is compressed (the
// encoder holds two rows and 64 KiB of stream). Each attribute is a text
// chunk before the pixels: tEXt when its text is printable ASCII, else iTXt
// (UTF-8). Throws ImageError (also for a keyword that is not 1 to 79
// printable ASCII bytes, or a text with a NUL).
void EncodePngTo(ByteSink& sink, const Image& image, const ImageAttributes& attributes = {}, int depth = 8);

// Encodes the image in memory.
std::vector<unsigned char> EncodePng(const Image& image, const ImageAttributes& attributes = {}, int depth = 8);

// The tEXt and iTXt chunks of a PNG, in order (keyword, text); for tests
// and tools. Throws ImageError for bytes that are not a PNG's chunks.
ImageAttributes ReadPngText(const std::vector<unsigned char>& bytes);
// The EXR holds R, G, B and A as 32-bit floats and the attributes.
std::vector<unsigned char> EncodeExr(const Image& image, const ImageAttributes& attributes = {},
                                     ExrCompression compression = ExrCompression::Zip, int threads = 0);

// Writes the image by extension to a UTF-8 path. The bytes go to a fresh
// temporary file beside the target, which is renamed over it only when
// complete (the host's WriteFileAtomically), so a failed write never leaves a
// partial or damaged file, nor touches any other. The attributes go into an
// EXR's header or a PNG's text chunks.
void WriteImage(const std::string& path, const Image& image, const ImageAttributes& attributes = {},
                ExrCompression compression = ExrCompression::Zip, int threads = 0, int pngDepth = 8);

// Writes bytes to a UTF-8 path in the same way; throws ImageError with the
// file's name and the system's reason.
void WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes);

// Reads a whole file at a UTF-8 path through the host's bounded reader; a
// file over maxBytes is refused without reading past the bound. Throws
// ImageError with the host's message, which names the file.
std::vector<unsigned char> ReadBoundedFile(const std::string& path, uint64_t maxBytes);

// Decodes an EXR written by EncodeExr (its R, G, B and A, an absent A as 1;
// checked as DecodeLayeredExr checks); for tests and tools.
Image DecodeExr(const std::vector<unsigned char>& bytes);

// Draws text with a small built-in bitmap font, top-left at (x, y), each font
// pixel scale x scale image pixels. The font has printable ASCII only: any
// other byte (a control character, UTF-8) is drawn as '?'.
void DrawText(Image& image, int x, int y, const std::string& text, const AColor& colour, int scale = 1);
int TextWidth(const std::string& text, int scale = 1);

}  // namespace velquin::render

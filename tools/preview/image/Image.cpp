/*
 * Turns images into PNG or EXR bytes, reads EXR back, and draws simple text into an image.
 * WriteImage picks the format from the path, EncodeImage sends the encoded bytes to a ByteSink,
 * and the finished buffer then goes to disk in one atomic write. Both encoders pass through
 * CheckEncodable first. Failures found here are thrown as ImageError.
 */
#include "image/Image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "limits/Limits.h"
#include "hostsdk/files.h"
#include "stb_image_write.h"
#include "image/exr/MultiLayerExr.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include "stb_easy_font.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace velquin::render {

ImageFormat FormatForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The extension is compared without regard to case, so .PNG works. The lambda takes unsigned
  // char because tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".exr") return ImageFormat::Exr;
  throw ImageError("unknown image type '" + ext + "' for " + path + " (use .png or .exr)");
}

namespace {

unsigned char ToByte(float v) {
  // NaN and values below 0 become 0; values over 1 become 255.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Values are scaled linearly, with no transfer curve, and halves round up: 0.5 becomes 127.5 and
  // then 128.
  return static_cast<unsigned char>(std::lround(v * 255.0f));
}

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

void CheckEncodable(const Image& image) {
  if (image.width <= 0 || image.height <= 0) throw ImageError("cannot encode an empty image");
  // The product is formed in 64 bits, since two valid int sides can overflow an int: 65536 x 65536
  // is 2^32.
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  if (pixels > limits::kMaxImagePixels || image.pixels.size() != pixels) {
    throw ImageError("a " + std::to_string(image.width) + " x " + std::to_string(image.height) + " image (" +
                     std::to_string(pixels) + " pixels) is over the image limit of " +
                     std::to_string(limits::kMaxImagePixels) + " pixels");
  }
}

std::vector<unsigned char> EncodePng(const Image& image) {
  CheckEncodable(image);
  // The writer's sizes are ints: its filtered rows must stay within the limit.
  const uint64_t filtered = (4 * static_cast<uint64_t>(image.width) + 1) * static_cast<uint64_t>(image.height);
  // Each row is four bytes per pixel plus one filter byte, so a 100 x 50 image needs 401 * 50 =
  // 20050 bytes.
  if (filtered > limits::kMaxPngFilteredBytes) {
    throw ImageError("a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " image is too large for the PNG writer (" + std::to_string(filtered) + " bytes of rows, limit " +
                     std::to_string(limits::kMaxPngFilteredBytes) + ")");
  }
  std::vector<unsigned char> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (const AColor& c : image.pixels) {
    rgba.push_back(ToByte(c.r));
    rgba.push_back(ToByte(c.g));
    rgba.push_back(ToByte(c.b));
    rgba.push_back(ToByte(c.a));
  }
  std::vector<unsigned char> out;
  if (!stbi_write_png_to_func(AppendBytes, &out, image.width, image.height, 4, rgba.data(), image.width * 4) ||
      out.empty()) {
    throw ImageError("PNG encoding failed");
  }
  return out;
}

std::vector<unsigned char> EncodeExr(const Image& image, const ImageAttributes& attributes, ExrCompression compression,
                                     int threads) {
  MemorySink sink;
  EncodeImage(sink, ImageFormat::Exr, image, attributes, compression, threads);
  // The move is needed because a member of a local object would otherwise be copied on return.
  return std::move(sink.bytes);
}

Image DecodeExr(const std::vector<unsigned char>& bytes) {
  const DecodedExr exr = DecodeLayeredExr(bytes);
  // Channels are looked up by their bare names. Alpha is optional and reads as 1 where it is
  // absent; a missing R, G or B is an error.
  const auto r = exr.floats.find("R"), g = exr.floats.find("G"), b = exr.floats.find("B"), a = exr.floats.find("A");
  if (r == exr.floats.end() || g == exr.floats.end() || b == exr.floats.end()) {
    throw ImageError("EXR decoding failed: the file has no R, G and B channels");
  }
  Image image(exr.width, exr.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = AColor(r->second[i], g->second[i], b->second[i], a != exr.floats.end() ? a->second[i] : 1.0f);
  }
  return image;
}

void WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes) {
  MSTR error;
  // The leading :: selects the host SDK's function of the same name rather than this wrapper.
  if (!::WriteFileAtomically(WidePath(path).c_str(), bytes.data(), bytes.size(), &error)) {
    throw ImageError(NativePath(error.data()));
  }
}

std::vector<unsigned char> ReadBoundedFile(const std::string& path, uint64_t maxBytes) {
  std::vector<unsigned char> bytes;
  MSTR error;
  if (!::ReadFileBounded(WidePath(path).c_str(), maxBytes, bytes, &error)) throw ImageError(NativePath(error.data()));
  return bytes;
}

// The default for sinks that can only append; a sink that supports patching overrides it.
void ByteSink::Patch(uint64_t, const void*, size_t) { throw ImageError("this output cannot be patched"); }

void MemorySink::Write(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), p, p + size);
}

void MemorySink::Patch(uint64_t offset, const void* data, size_t size) {
  // The subtraction avoids the wrap that offset + size could suffer. With 10 bytes written, offset
  // 8 and size 3 fail because 3 > 2. A patch overwrites existing bytes and never extends the
  // buffer.
  if (offset > bytes.size() || size > bytes.size() - offset) throw ImageError("a patch past the bytes written");
  if (size) std::memcpy(bytes.data() + offset, data, size);
}

void EncodeImage(ByteSink& sink, ImageFormat format, const Image& image, const ImageAttributes& attributes,
                 ExrCompression compression, int threads) {
  // PNG is encoded whole and written in one piece; attributes, compression and threads have no
  // effect on it.
  if (format == ImageFormat::Png) {
    const std::vector<unsigned char> bytes = EncodePng(image);
    sink.Write(bytes.data(), bytes.size());
    return;
  }
  CheckEncodable(image);
  LayeredExr exr(image.width, image.height, threads);
  exr.AddColourView("", image, "A");
  for (const auto& [name, value] : attributes) exr.AddAttribute(name, value);
  exr.SetCompression(compression);
  exr.EncodeTo(sink);
}

void WriteImage(const std::string& path, const Image& image, const ImageAttributes& attributes,
                ExrCompression compression, int threads) {
  // An unknown extension fails here, before any encoding, and the target is not touched until the
  // encoded bytes are complete.
  const ImageFormat format = FormatForPath(path);
  MemorySink sink;
  EncodeImage(sink, format, image, attributes, compression, threads);
  WriteFileAtomically(path, sink.bytes);
}

namespace {

// The text with every byte the font lacks (outside printable ASCII) as '?'.
std::string Printable(const std::string& text) {
  std::string s = text;
  // The replacement goes byte by byte, so a two-byte UTF-8 letter shows as two question marks.
  // Line breaks are replaced as well, which keeps the text on one line.
  for (char& c : s) {
    if (c < 32 || c > 126) c = '?';
  }
  return s;
}

}  // namespace

// Paints the text in solid colour without blending; x and y are the top left of the text and may
// lie outside the image.
void DrawText(Image& image, int x, int y, const std::string& text, const AColor& colour, int scale) {
  // stb_easy_font emits axis-aligned quads, four vertices of 16 bytes each.
  std::vector<char> buffer(text.size() * 300 + 1000);
  std::string copy = Printable(text);
  const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(), static_cast<int>(buffer.size()));
  for (int q = 0; q < quads; ++q) {
    const float* v = reinterpret_cast<const float*>(buffer.data() + q * 64);
    // A vertex is four floats, so indices 0 and 1 are the first corner and 8 and 9 the third,
    // which lies diagonally opposite. Those two corners define the whole rectangle.
    const float x0 = v[0], y0 = v[1], x1 = v[8], y1 = v[9];
    const int px0 = x + static_cast<int>(std::lround(x0 * scale)), px1 = x + static_cast<int>(std::lround(x1 * scale));
    const int py0 = y + static_cast<int>(std::lround(y0 * scale)), py1 = y + static_cast<int>(std::lround(y1 * scale));
    // The far edges are exclusive, and clamping to the image drops the parts of a glyph that fall
    // outside it.
    for (int py = std::max(py0, 0); py < std::min(py1, image.height); ++py) {
      for (int px = std::max(px0, 0); px < std::min(px1, image.width); ++px) image.at(px, py) = colour;
    }
  }
}

int TextWidth(const std::string& text, int scale) {
  // The same replacement as in DrawText, so that the measured width belongs to the text actually
  // drawn.
  std::string copy = Printable(text);
  return stb_easy_font_width(copy.data()) * scale;
}

}  // namespace velquin::render

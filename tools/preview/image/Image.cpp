/*
 * Turns float RGBA images into PNG or EXR bytes, reads parts of such files back, and draws text
 * into images. Encoders write to a ByteSink and know nothing of files: WriteImage collects the
 * whole encoding in a MemorySink and only then hands it to the atomic file write. PNG is produced
 * here, each row passing through quantising, filtering and deflate into chunks, while EXR goes
 * through LayeredExr. Failures detected here are thrown as ImageError, and bytes already given to
 * a sink are not taken back.
 */
#include "image/Image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <zlib.h>

#include "limits/Limits.h"
#include "hostsdk/files.h"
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

// Only the last extension counts, in any case: "a.exr.PNG" is a PNG. A file named just ".png" has
// no extension by the filesystem library's rules and is refused.
ImageFormat FormatForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".exr") return ImageFormat::Exr;
  throw ImageError("unknown image type '" + ext + "' for " + path + " (use .png or .exr)");
}

namespace {

// The PNG's IDAT chunks, and zlib's level for them (its default: the
// fastest levels make data maps a third larger).
constexpr size_t kPngChunkBytes = 64 * 1024;
constexpr int kPngZipLevel = 6;

// A sample of `depth` bits: NaN and values below 0 become 0, values over 1
// the largest.
unsigned Quantise(float v, unsigned largest) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here and
  // never reaches lround.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return largest;
  // Halves round away from zero: 0.5 at 8 bits is 127.5 and becomes 128. The product is taken in
  // double so that 16-bit samples are not rounded twice.
  return static_cast<unsigned>(std::lround(static_cast<double>(v) * largest));
}

void AppendBig32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// One chunk: length, type, data and the CRC of type and data.
void WriteChunk(ByteSink& sink, const char* type, const unsigned char* data, size_t size) {
  // The bound is the PNG format's limit for a chunk length; it also ensures that the casts to 32
  // bits below lose nothing.
  if (size > 0x7fffffffu) throw ImageError("PNG encoding failed: a chunk is too large");
  std::vector<unsigned char> head;
  AppendBig32(head, static_cast<uint32_t>(size));
  head.insert(head.end(), type, type + 4);
  uLong crc = crc32(0L, head.data() + 4, 4);
  // An empty chunk must skip this call: given a null pointer, zlib's crc32 returns its initial
  // value, which would discard the CRC of the type and damage IEND.
  if (size) crc = crc32(crc, data, static_cast<uInt>(size));
  std::vector<unsigned char> tail;
  AppendBig32(tail, static_cast<uint32_t>(crc));
  sink.Write(head.data(), head.size());
  if (size) sink.Write(data, size);
  sink.Write(tail.data(), tail.size());
}

// A text chunk: tEXt for Latin-1 printable text (ASCII here), iTXt (UTF-8)
// for any other.
void WriteText(ByteSink& sink, const std::string& keyword, const std::string& text) {
  // PNG allows 1 to 79 keyword bytes and no space at either end. The NUL pushed after the keyword
  // marks its end, so the keyword itself can't hold one.
  const bool keywordOk = !keyword.empty() && keyword.size() <= 79 && keyword.front() != ' ' && keyword.back() != ' ' &&
                         std::all_of(keyword.begin(), keyword.end(), [](unsigned char c) { return c >= 32 && c <= 126; });
  if (!keywordOk) throw ImageError("bad PNG text keyword '" + keyword + "'");
  if (text.find('\0') != std::string::npos) throw ImageError("PNG text '" + keyword + "' holds a NUL byte");
  // A newline still counts as plain text, but a tab or any other control character sends the text
  // to iTXt. An empty text passes the test and becomes a tEXt chunk with nothing after the
  // keyword's NUL.
  const bool ascii = std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\n' || (c >= 32 && c <= 126); });
  std::vector<unsigned char> data(keyword.begin(), keyword.end());
  data.push_back(0);
  // iTXt: not compressed, no language tag, no translated keyword.
  if (!ascii) data.insert(data.end(), {0, 0, 0, 0});
  data.insert(data.end(), text.begin(), text.end());
  WriteChunk(sink, ascii ? "tEXt" : "iTXt", data.data(), data.size());
}

// The filtered row: the filter (none, sub, up, average, Paeth) whose bytes,
// read as signed, have the smallest sum of magnitudes, as most writers
// choose.
void FilterRow(const unsigned char* row, const unsigned char* prev, size_t size, size_t bpp,
               std::vector<unsigned char> (&candidates)[5], std::vector<unsigned char>& out) {
  // Each filter is tried on the whole row and the smallest sum wins; on a tie the lower filter
  // number stays, since only a strictly smaller sum replaces it.
  uint64_t best = UINT64_MAX;
  int chosen = 0;
  for (int f = 0; f < 5; ++f) {
    std::vector<unsigned char>& c = candidates[f];
    c.resize(size);
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
      // a is the same byte of the pixel to the left, b the one above and cc the one above left.
      // Left of the first pixel they count as 0. All three come from unfiltered rows, which a
      // decoder has rebuilt by the time it needs them.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], cc = i >= bpp ? prev[i - bpp] : 0;
      int predicted = 0;
      switch (f) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          // Paeth takes the neighbour nearest to a + b - cc, preferring a, then b, on ties. For a
          // = 10, b = 20, cc = 12 the estimate is 18, the distances are 8, 2 and 6, and b is
          // chosen.
          const int p = a + b - cc, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : cc);
          break;
        }
        default: break;
      }
      // The difference wraps modulo 256, and the decoder's addition wraps it back: 5 - 10 is
      // stored as 251, which the sum below reads as -5, a magnitude of 5.
      const unsigned char v = static_cast<unsigned char>(row[i] - predicted);
      c[i] = v;
      sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<signed char>(v))));
    }
    if (sum < best) best = sum, chosen = f;
  }
  // The filter's number leads the row, so each row gives deflate one byte more than rowBytes.
  out.assign(1, static_cast<unsigned char>(chosen));
  out.insert(out.end(), candidates[chosen].begin(), candidates[chosen].end());
}

// zlib's stream, ended however the encoding ends.
struct DeflateStream {
  z_stream z{};
  // Set only once deflateInit has succeeded, so the destructor never ends a stream that was not
  // started. It runs on a throw from the sink too.
  bool ready = false;
  ~DeflateStream() {
    if (ready) deflateEnd(&z);
  }
};

}  // namespace

void CheckEncodable(const Image& image) {
  if (image.width <= 0 || image.height <= 0) throw ImageError("cannot encode an empty image");
  // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. Comparing the buffer's size
  // with the product ensures that at(x, y) stays inside it for the encoders.
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  if (pixels > limits::kMaxImagePixels || image.pixels.size() != pixels) {
    throw ImageError("a " + std::to_string(image.width) + " x " + std::to_string(image.height) + " image (" +
                     std::to_string(pixels) + " pixels) is over the image limit of " +
                     std::to_string(limits::kMaxImagePixels) + " pixels");
  }
}

void EncodePngTo(ByteSink& sink, const Image& image, const ImageAttributes& attributes, int depth) {
  CheckEncodable(image);
  // Checked before the signature goes out, so a bad depth or an unencodable image leaves the sink
  // untouched.
  if (depth != 8 && depth != 16) throw ImageError("PNG depth " + std::to_string(depth) + " is not 8 or 16");
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  sink.Write(kSignature, sizeof kSignature);
  std::vector<unsigned char> header;
  AppendBig32(header, static_cast<uint32_t>(image.width));
  AppendBig32(header, static_cast<uint32_t>(image.height));
  // The depth, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {static_cast<unsigned char>(depth), 6, 0, 0, 0});
  WriteChunk(sink, "IHDR", header.data(), header.size());
  for (const auto& [name, value] : attributes) WriteText(sink, name, value);

  // Row by row through the filter and zlib, the stream in IDAT chunks of
  // kPngChunkBytes: the encoder holds two rows and one chunk.
  const size_t bpp = depth == 16 ? 8 : 4;
  const size_t rowBytes = bpp * static_cast<size_t>(image.width);
  const unsigned largest = depth == 16 ? 65535u : 255u;
  // prev starts as zeros because PNG filters treat the row above the first as all zero. The
  // candidate buffers live outside the loop so that each row reuses their memory.
  std::vector<unsigned char> row(rowBytes), prev(rowBytes, 0), filtered, candidates[5];
  std::vector<unsigned char> chunk(kPngChunkBytes);
  DeflateStream stream;
  if (deflateInit(&stream.z, kPngZipLevel) != Z_OK) throw ImageError("PNG encoding failed: zlib could not start");
  stream.ready = true;
  stream.z.next_out = chunk.data();
  stream.z.avail_out = static_cast<uInt>(chunk.size());
  // Compresses one piece of input. Output gathers in `chunk` across calls, so a chunk can hold
  // many rows or part of one; it is written when full, or at the end of the stream with whatever
  // it holds.
  const auto feed = [&](const unsigned char* data, size_t size, int flush) {
    stream.z.next_in = const_cast<unsigned char*>(data);
    stream.z.avail_in = static_cast<uInt>(size);
    for (;;) {
      const int result = deflate(&stream.z, flush);
      if (result == Z_STREAM_ERROR) throw ImageError("PNG encoding failed: zlib could not compress");
      if (stream.z.avail_out == 0 || (flush == Z_FINISH && result == Z_STREAM_END)) {
        const size_t full = chunk.size() - stream.z.avail_out;
        if (full) WriteChunk(sink, "IDAT", chunk.data(), full);
        stream.z.next_out = chunk.data();
        stream.z.avail_out = static_cast<uInt>(chunk.size());
      }
      // A row is done when zlib has taken all its input; output zlib still holds back comes out in
      // later calls. The final call has no input to watch and must repeat until zlib reports the
      // stream's end.
      if (flush == Z_FINISH ? result == Z_STREAM_END : stream.z.avail_in == 0 && stream.z.avail_out > 0) break;
    }
  };
  for (int y = 0; y < image.height; ++y) {
    unsigned char* w = row.data();
    for (int x = 0; x < image.width; ++x) {
      const AColor& c = image.at(x, y);
      for (float v : {c.r, c.g, c.b, c.a}) {
        const unsigned q = Quantise(v, largest);
        if (depth == 16) *w++ = static_cast<unsigned char>(q >> 8);  // big-endian
        *w++ = static_cast<unsigned char>(q);
      }
    }
    FilterRow(row.data(), prev.data(), rowBytes, bpp, candidates, filtered);
    feed(filtered.data(), filtered.size(), Z_NO_FLUSH);
    // The row just filtered becomes the row above for the next one, and the old buffer is
    // overwritten in full.
    row.swap(prev);
  }
  feed(nullptr, 0, Z_FINISH);
  WriteChunk(sink, "IEND", nullptr, 0);
}

std::vector<unsigned char> EncodePng(const Image& image, const ImageAttributes& attributes, int depth) {
  MemorySink sink;
  EncodePngTo(sink, image, attributes, depth);
  // The explicit move is needed: a member of a local object is not moved implicitly on return, so
  // the whole encoding would be copied.
  return std::move(sink.bytes);
}

ImageAttributes ReadPngText(const std::vector<unsigned char>& bytes) {
  ImageAttributes texts;
  auto big32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
  };
  if (bytes.size() < 8 || bytes[0] != 0x89 || bytes[1] != 'P') throw ImageError("PNG reading failed: not a PNG file");
  // A chunk takes at least 12 bytes: length, type and CRC. The check on size keeps `at` within the
  // file, so the unsigned subtraction can't wrap. The CRC is skipped without being compared.
  for (size_t at = 8; bytes.size() - at >= 12;) {
    const size_t size = big32(at);
    if (size > bytes.size() - at - 12) throw ImageError("PNG reading failed: a chunk runs past the file");
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const auto* data = reinterpret_cast<const char*>(&bytes[at + 8]);
    at += 12 + size;
    if (type != "tEXt" && type != "iTXt") continue;
    const std::string chunk(data, size);
    const size_t nul = chunk.find('\0');
    if (nul == std::string::npos) throw ImageError("PNG reading failed: a text chunk without a keyword");
    size_t text = nul + 1;
    if (type == "iTXt") {
      // Compression flag and method, then the language tag and translated keyword.
      if (chunk.size() < nul + 3 || chunk[nul + 1] != 0) throw ImageError("PNG reading failed: a compressed iTXt");
      // The language tag begins after the keyword's NUL and the two compression bytes, at nul + 3.
      // It and the translated keyword each end in a NUL, and the text is everything after the
      // second.
      const size_t language = chunk.find('\0', nul + 3);
      const size_t translated = language == std::string::npos ? language : chunk.find('\0', language + 1);
      if (translated == std::string::npos) throw ImageError("PNG reading failed: a damaged iTXt");
      text = translated + 1;
    }
    texts.emplace_back(chunk.substr(0, nul), chunk.substr(text));
  }
  return texts;
}

std::vector<unsigned char> EncodeExr(const Image& image, const ImageAttributes& attributes, ExrCompression compression,
                                     int threads) {
  MemorySink sink;
  EncodeImage(sink, ImageFormat::Exr, image, attributes, compression, threads);
  return std::move(sink.bytes);
}

Image DecodeExr(const std::vector<unsigned char>& bytes) {
  const DecodedExr exr = DecodeLayeredExr(bytes);
  // Channels are found by name, so their order in the file doesn't matter.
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
  // The leading :: selects the host's global function rather than this one of the same name.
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

// The default for sinks that leave CanPatch false; an encoder has to ask CanPatch before it relies
// on patching.
void ByteSink::Patch(uint64_t, const void*, size_t) { throw ImageError("this output cannot be patched"); }

void MemorySink::Write(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), p, p + size);
}

void MemorySink::Patch(uint64_t offset, const void* data, size_t size) {
  // Compared in two steps because offset + size could overflow. With 100 bytes held, a patch at 96
  // may have 4 bytes but not 5.
  if (offset > bytes.size() || size > bytes.size() - offset) throw ImageError("a patch past the bytes written");
  if (size) std::memcpy(bytes.data() + offset, data, size);
}

void EncodeImage(ByteSink& sink, ImageFormat format, const Image& image, const ImageAttributes& attributes,
                 ExrCompression compression, int threads, int pngDepth) {
  // PNG ignores compression and threads, and EXR ignores pngDepth. EncodePngTo does its own
  // CheckEncodable, so only the EXR path needs the call below.
  if (format == ImageFormat::Png) {
    EncodePngTo(sink, image, attributes, pngDepth);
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
                ExrCompression compression, int threads, int pngDepth) {
  // Settled first, so an unknown extension fails before any time goes into encoding.
  const ImageFormat format = FormatForPath(path);
  MemorySink sink;
  EncodeImage(sink, format, image, attributes, compression, threads, pngDepth);
  WriteFileAtomically(path, sink.bytes);
}

namespace {

// The text with every byte the font lacks (outside printable ASCII) as '?'.
std::string Printable(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    if (c < 32 || c > 126) c = '?';
  }
  return s;
}

}  // namespace

void DrawText(Image& image, int x, int y, const std::string& text, const AColor& colour, int scale) {
  // stb_easy_font emits axis-aligned quads, four vertices of 16 bytes each.
  std::vector<char> buffer(text.size() * 300 + 1000);
  std::string copy = Printable(text);
  const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(), static_cast<int>(buffer.size()));
  for (int q = 0; q < quads; ++q) {
    // A quad is 4 * 16 = 64 bytes. Each vertex is four floats wide, so v[0] and v[1] are the first
    // corner and v[8] and v[9] the third, diagonally opposite.
    const float* v = reinterpret_cast<const float*>(buffer.data() + q * 64);
    const float x0 = v[0], y0 = v[1], x1 = v[8], y1 = v[9];
    // The right and bottom edges are exclusive: at x = 6 and scale 2, a quad from 3 to 5 covers
    // columns 12 to 15. The loops below clip to the image, so text may start or run outside it.
    const int px0 = x + static_cast<int>(std::lround(x0 * scale)), px1 = x + static_cast<int>(std::lround(x1 * scale));
    const int py0 = y + static_cast<int>(std::lround(y0 * scale)), py1 = y + static_cast<int>(std::lround(y1 * scale));
    for (int py = std::max(py0, 0); py < std::min(py1, image.height); ++py) {
      for (int px = std::max(px0, 0); px < std::min(px1, image.width); ++px) image.at(px, py) = colour;
    }
  }
}

int TextWidth(const std::string& text, int scale) {
  // Measures the same substituted text that DrawText draws, so the two agree for non-ASCII input.
  std::string copy = Printable(text);
  return stb_easy_font_width(copy.data()) * scale;
}

}  // namespace velquin::render

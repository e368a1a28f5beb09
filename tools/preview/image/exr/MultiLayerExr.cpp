/*
 * Builds multi-channel scanline EXR files in its own code and reads such files back through
 * tinyexr. For writing, the Add methods collect named channels, each a pointer and stride over
 * 4-byte values. EncodeTo then sorts them by name, builds the header, gathers the lines block by
 * block, compresses the blocks on several threads and passes them to a byte sink with a table of
 * their offsets. Encoding leaves the channels as they are, so one object can be encoded again. For
 * reading, the header is checked before tinyexr parses it, the parsed sizes are compared with that
 * check, and the planes are copied into maps keyed by channel name.
 */
#include "image/exr/MultiLayerExr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image/exr/ExrBlocks.h"
#include "image/exr/ExrHeader.h"
#include "limits/Limits.h"
#include "parallel/Parallel.h"
#include "parallel/Threads.h"

#include "tinyexr.h"

namespace velquin::render {

namespace {

// Any other code gives an empty optional rather than an error; DecodeLayeredExr stores the result
// as it is.
std::optional<ExrCompression> FromTinyexr(int c) {
  switch (c) {
    case TINYEXR_COMPRESSIONTYPE_NONE: return ExrCompression::None;
    case TINYEXR_COMPRESSIONTYPE_RLE: return ExrCompression::Rle;
    case TINYEXR_COMPRESSIONTYPE_ZIPS: return ExrCompression::Zips;
    case TINYEXR_COMPRESSIONTYPE_ZIP: return ExrCompression::Zip;
    default: return std::nullopt;
  }
}

// Ranges of pixels for up to 8 threads and at most `threads`, none for less
// than a quarter million values, since starting a thread costs about a
// millisecond under Wine.
void ForPixelRanges(size_t n, int threads, const std::function<void(size_t, size_t)>& f) {
  // The floor is 262144 values, a 512 x 512 image. f can run on several threads at once, so it may
  // write only to elements inside the range it is given.
  ForRanges(n, std::min(ThreadsFor(threads), 8), size_t{1} << 18, f);
}

[[noreturn]] void Fail(const std::string& what, const char* err) {
  std::string msg = err ? err : "unknown error";
  // tinyexr allocated this text, so it is released here, after msg has its copy and before the
  // throw leaves the function.
  if (err) FreeEXRErrorMessage(err);
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  throw ImageError(what + ": " + msg);
}

}  // namespace

LayeredExr::LayeredExr(int width, int height, int threads)
    : width_(width), height_(height), threads_(threads), zipLevel_(exr::kZipLevel) {
  // With both sides at least 1, PixelCount is not zero, the header's inclusive corners are not
  // negative and EncodeTo has at least one block.
  if (width <= 0 || height <= 0) throw ImageError("cannot encode an empty image");
}

void LayeredExr::SetZipLevel(int level) {
  // The check comes before the assignment, so a refused level leaves the earlier one in force.
  if (level < 1 || level > 9) throw ImageError("bad zlib level " + std::to_string(level));
  zipLevel_ = level;
}

// The reference points into channels_ and holds only until the next call, which may reallocate the
// vector; callers finish one channel before they ask for another. Growth moves the channels, and
// their data pointers stay right because the values live on the heap, not inside Channel.
LayeredExr::Channel& LayeredExr::NewChannel(const std::string& name) {
  // EXR channel names are at most 255 bytes and unique in a part.
  if (name.empty() || name.size() > 255) throw ImageError("bad EXR channel name '" + name + "'");
  for (const Channel& c : channels_) {
    if (c.name == name) throw ImageError("EXR channel '" + name + "' added twice");
  }
  channels_.emplace_back();
  channels_.back().name = name;
  return channels_.back();
}

void LayeredExr::CheckLayer(const std::string& layer, const Image& image) const {
  // The pixel count is compared as well as the sides, since the copy and the views index the
  // pixels up to PixelCount without further checks.
  if (image.width != width_ || image.height != height_ || image.pixels.size() != PixelCount()) {
    throw ImageError("layer '" + layer + "' has another size");
  }
}

namespace {

// The channel names of a colour layer: layer.R, layer.G, layer.B, alpha.
std::vector<std::string> ColourNames(const std::string& layer, const std::string& alphaName) {
  // "Normal" with alpha "A" gives Normal.R, Normal.G, Normal.B and A: the alpha name gets no layer
  // prefix. The order must match the floats of an AColor, because AddColourView uses a name's
  // index as its float offset.
  const std::string prefix = layer.empty() ? "" : layer + ".";
  std::vector<std::string> names = {prefix + "R", prefix + "G", prefix + "B"};
  if (!alphaName.empty()) names.push_back(alphaName);
  return names;
}

// AddColourView walks the pixels as raw bytes, so padding in AColor would shift its reads. This
// checks the size only; the member order r, g, b, a is relied on too.
static_assert(sizeof(AColor) == 4 * sizeof(float), "an image's pixels are four packed floats");

}  // namespace

void LayeredExr::AddColour(const std::string& layer, const Image& image, const std::string& alphaName) {
  CheckLayer(layer, image);
  const std::vector<std::string> names = ColourNames(layer, alphaName);
  const size_t n = PixelCount();
  const bool alpha = names.size() == 4;
  // Left unfilled (new float[n]): the copy below writes every value.
  std::unique_ptr<float[]> out[4];
  // Without an alpha name there are three planes and out[3] stays null.
  for (size_t c = 0; c < names.size(); ++c) out[c].reset(new float[n]);
  const AColor* p = image.pixels.data();
  // One pass over the pixels, split across threads: the planes are fresh
  // memory, and faulting in their pages costs as much as the copy.
  ForPixelRanges(n, threads_, [&](size_t begin, size_t end) {
    float* r = out[0].get();
    float* g = out[1].get();
    float* b = out[2].get();
    float* a = alpha ? out[3].get() : nullptr;
    for (size_t i = begin; i < end; ++i) {
      r[i] = p[i].r;
      g[i] = p[i].g;
      b[i] = p[i].b;
      if (a) a[i] = p[i].a;
    }
  });
  for (size_t c = 0; c < names.size(); ++c) {
    Channel& channel = NewChannel(names[c]);
    // Moving the pointer keeps the buffer's address; data is set afterwards, from the plane the
    // channel now owns.
    channel.plane = std::move(out[c]);
    channel.data = reinterpret_cast<const unsigned char*>(channel.plane.get());
  }
}

void LayeredExr::AddColourView(const std::string& layer, const Image& image, const std::string& alphaName) {
  CheckLayer(layer, image);
  const std::vector<std::string> names = ColourNames(layer, alphaName);
  const auto* first = reinterpret_cast<const unsigned char*>(image.pixels.data());
  for (size_t c = 0; c < names.size(); ++c) {
    Channel& channel = NewChannel(names[c]);
    // Channel c starts c floats into the first pixel and steps a whole pixel at a time: blue (c =
    // 2) of pixel i lies at byte 8 + 16 * i.
    channel.data = first + c * sizeof(float);
    channel.stride = sizeof(AColor);
  }
}

void LayeredExr::AddFloat(const std::string& name, std::vector<float> values) {
  if (values.size() != PixelCount()) throw ImageError("channel '" + name + "' has another size");
  Channel& c = NewChannel(name);
  c.floats = std::move(values);
  // Taken after the move, so that it points into the channel's own vector and not into the
  // parameter.
  c.data = reinterpret_cast<const unsigned char*>(c.floats.data());
}

void LayeredExr::AddUint(const std::string& name, std::vector<uint32_t> values) {
  if (values.size() != PixelCount()) throw ImageError("channel '" + name + "' has another size");
  Channel& c = NewChannel(name);
  // This only selects the pixel type written in the header. The encoder copies the 4 bytes of
  // either type unconverted, which keeps ids exact.
  c.isUint = true;
  c.uints = std::move(values);
  c.data = reinterpret_cast<const unsigned char*>(c.uints.data());
}

// A replaced value keeps the attribute's first position in the header. Names and lengths are
// checked in Header, so a bad one throws while encoding and not here.
void LayeredExr::AddAttribute(const std::string& name, const std::string& value) {
  for (auto& [n, v] : attributes_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

// EncodeTo needs the finished header before it can place any block, since its length is part of
// each offset. The order given here must be the one the pixels are written in.
std::vector<unsigned char> LayeredExr::Header(const std::vector<const Channel*>& order) const {
  // Names over 31 bytes need the long-names flag.
  bool longNames = false;
  // One flag covers channel and attribute names alike: 31 bytes leave it clear, 32 set it.
  for (const Channel* c : order) longNames = longNames || c->name.size() > 31;
  for (const auto& [name, value] : attributes_) {
    if (name.empty() || name.size() > 255) throw ImageError("bad EXR attribute name '" + name + "'");
    // The file stores an attribute's size as a signed 32-bit number.
    if (value.size() > static_cast<size_t>(INT32_MAX)) throw ImageError("EXR attribute '" + name + "' is too long");
    longNames = longNames || name.size() > 31;
  }
  // The magic number, then the version field in little-endian order: version 2 in its low byte and
  // the flags above it, so 0x4 in the second byte is the long-names bit 0x400.
  std::vector<unsigned char> h = {0x76, 0x2f, 0x31, 0x01, 2, static_cast<unsigned char>(longNames ? 0x4 : 0), 0, 0};

  // Each channel: name, pixel type (0 UINT, 2 FLOAT), linear flag and three
  // reserved bytes, x and y sampling 1.
  std::vector<unsigned char> list;
  for (const Channel* c : order) {
    list.insert(list.end(), c->name.begin(), c->name.end());
    list.push_back(0);
    exr::AppendInt32(list, c->isUint ? 0 : 2);
    list.insert(list.end(), 4, 0);
    exr::AppendInt32(list, 1);
    exr::AppendInt32(list, 1);
  }
  // An empty name ends the channel list.
  list.push_back(0);
  exr::AppendAttribute(h, "channels", "chlist", list.data(), list.size());
  const unsigned char compression = exr::CompressionCode(compression_);
  exr::AppendAttribute(h, "compression", "compression", &compression, 1);
  std::vector<unsigned char> window;
  // The corners are inclusive: 1920 x 1080 gives 0, 0, 1919, 1079.
  for (int32_t v : {0, 0, width_ - 1, height_ - 1}) exr::AppendInt32(window, v);
  exr::AppendAttribute(h, "dataWindow", "box2i", window.data(), window.size());
  exr::AppendAttribute(h, "displayWindow", "box2i", window.data(), window.size());
  const unsigned char increasingY = 0;
  exr::AppendAttribute(h, "lineOrder", "lineOrder", &increasingY, 1);
  // The four bytes are 1.0f in little-endian order, so these attributes do not depend on the
  // host's byte order.
  const unsigned char one[4] = {0x00, 0x00, 0x80, 0x3f}, origin[8] = {};
  exr::AppendAttribute(h, "pixelAspectRatio", "float", one, 4);
  exr::AppendAttribute(h, "screenWindowCenter", "v2f", origin, 8);
  exr::AppendAttribute(h, "screenWindowWidth", "float", one, 4);
  for (const auto& [name, value] : attributes_) exr::AppendAttribute(h, name, "string", value.data(), value.size());
  // A zero byte where the next attribute's name would start ends the header.
  h.push_back(0);
  return h;
}

void LayeredExr::EncodeTo(ByteSink& sink) const {
  if (channels_.empty()) throw ImageError("cannot encode an EXR without channels");
  std::vector<const Channel*> order;
  for (const Channel& c : channels_) order.push_back(&c);
  // The comparison is by bytes, so capitals come before small letters: A, Normal.B, coverage.
  // Header and the block encoder share this one list; if they differed, values would be read back
  // under other channels' names.
  std::sort(order.begin(), order.end(), [](const Channel* a, const Channel* b) { return a->name < b->name; });
  const std::vector<unsigned char> header = Header(order);

  const int lines = exr::LinesPerBlock(compression_);
  // Rounded up: 100 lines at 16 a block make (100 + 15) / 16 = 7 blocks, the last with 4 lines.
  const size_t blocks = (static_cast<size_t>(height_) + static_cast<size_t>(lines) - 1) / static_cast<size_t>(lines);
  const size_t width = static_cast<size_t>(width_);
  const size_t rowBytes = width * 4 * order.size();
  // Each block's size is stored as a signed 32-bit number, so a block's raw size is held to that
  // range before any is built.
  if (rowBytes * static_cast<size_t>(lines) > static_cast<size_t>(INT32_MAX)) {
    throw ImageError("EXR encoding failed: a block of " + std::to_string(lines) + " lines of " + std::to_string(width_) +
                     " pixels in " + std::to_string(order.size()) + " channels is too large");
  }

  // A block's pixels as the file lays them out: line by line, each line
  // channel by channel, 4 little-endian bytes a value.
  auto encode = [&](size_t i, std::vector<unsigned char>& out, exr::BlockScratch& scratch) {
    const size_t y0 = i * static_cast<size_t>(lines);
    // The last block stops at the image's height and may be shorter than the others.
    const size_t y1 = std::min(static_cast<size_t>(height_), y0 + static_cast<size_t>(lines));
    scratch.raw.resize((y1 - y0) * rowBytes);
    unsigned char* w = scratch.raw.data();
    for (size_t y = y0; y < y1; ++y) {
      for (const Channel* c : order) {
        const unsigned char* v = c->data + y * width * c->stride;
        for (size_t x = 0; x < width; ++x, v += c->stride, w += 4) {
          uint32_t u;
          // Copying the bytes reads a float's bits as an integer without an aliasing cast, and the
          // shifts below then give little-endian output on any host.
          std::memcpy(&u, v, 4);
          w[0] = static_cast<unsigned char>(u);
          w[1] = static_cast<unsigned char>(u >> 8);
          w[2] = static_cast<unsigned char>(u >> 16);
          w[3] = static_cast<unsigned char>(u >> 24);
        }
      }
    }
    exr::CompressBlock(compression_, scratch.raw.data(), scratch.raw.size(), scratch, out, zipLevel_);
  };
  // Each block in the file: its first line, its size, its bytes.
  auto blockPrefix = [&](size_t i, size_t size) {
    std::vector<unsigned char> prefix;
    exr::AppendInt32(prefix, static_cast<int32_t>(i * static_cast<size_t>(lines)));
    exr::AppendInt32(prefix, static_cast<int32_t>(size));
    return prefix;
  };
  // The offsets count from the file's first byte; the first block follows
  // the table.
  std::vector<unsigned char> table;
  table.reserve(blocks * 8);
  uint64_t at = header.size() + blocks * 8;
  // Must run once per block in file order, since at is a running sum; the 8 is the block's prefix.
  // With a 400-byte header and 7 blocks the first offset is 456, and after 1000 compressed bytes
  // the next is 1464.
  auto place = [&](size_t size) {
    exr::AppendUint64(table, at);
    at += 8 + size;
  };

  if (sink.CanPatch()) {
    // The sink may already hold bytes. The patch position counts from the sink's start, while the
    // offsets in the table count from the header's first byte.
    const uint64_t start = sink.Position();
    sink.Write(header.data(), header.size());
    // Reserves the table's space in pieces of at most 64 KiB, so a long table needs no equally
    // long buffer of zeros.
    const std::vector<unsigned char> zeros(std::min<size_t>(blocks * 8, 1 << 16), 0);
    for (size_t left = blocks * 8; left > 0; left -= std::min(left, zeros.size())) {
      sink.Write(zeros.data(), std::min(left, zeros.size()));
    }
    exr::EncodeInOrder(blocks, threads_, workers_, encode, [&](size_t i, std::vector<unsigned char>& block) {
      const std::vector<unsigned char> prefix = blockPrefix(i, block.size());
      sink.Write(prefix.data(), prefix.size());
      sink.Write(block.data(), block.size());
      place(block.size());
    });
    // The table is complete only once every block has been placed; it has exactly the length
    // reserved above, so it overwrites nothing else.
    sink.Patch(start + header.size(), table.data(), table.size());
    return;
  }
  // A sink without patches: the blocks wait in memory for the table.
  std::vector<std::vector<unsigned char>> held(blocks);
  exr::EncodeInOrder(blocks, threads_, workers_, encode, [&](size_t i, std::vector<unsigned char>& block) {
    // The size is taken before the swap, which leaves block with the empty vector from held.
    place(block.size());
    held[i].swap(block);
  });
  sink.Write(header.data(), header.size());
  sink.Write(table.data(), table.size());
  for (size_t i = 0; i < blocks; ++i) {
    const std::vector<unsigned char> prefix = blockPrefix(i, held[i].size());
    sink.Write(prefix.data(), prefix.size());
    sink.Write(held[i].data(), held[i].size());
    // Swapping with a temporary releases the block's memory at once, where clear() would keep the
    // capacity.
    std::vector<unsigned char>().swap(held[i]);
  }
}

std::vector<unsigned char> LayeredExr::Encode() const {
  MemorySink sink;
  EncodeTo(sink);
  // A member of a local object is not moved implicitly on return; without std::move the whole file
  // would be copied.
  return std::move(sink.bytes);
}

std::vector<std::string> DecodedExr::Layers() const {
  std::vector<std::string> names;
  auto add = [&names](const std::string& channel) {
    // Splits at the last dot, so "Scene.Normal.R" belongs to layer "Scene.Normal" and a name
    // without a dot to the layer "".
    const size_t dot = channel.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : channel.substr(0, dot);
    // Searching the list, rather than using a set, keeps the order of first appearance and drops
    // repeats.
    if (std::find(names.begin(), names.end(), layer) == names.end()) names.push_back(layer);
  };
  std::vector<std::string> channels;
  for (const auto& f : floats) channels.push_back(f.first);
  for (const auto& u : uints) channels.push_back(u.first);
  // Float and uint channels come from separate maps, so their joined names are sorted again to
  // give one order over both.
  std::sort(channels.begin(), channels.end());
  for (const std::string& c : channels) add(c);
  return names;
}

namespace {

// tinyexr's header and image, freed however the decoding ends.
struct TinyexrHeader {
  EXRHeader h;
  // Initialised before any parsing, so the destructor can free the header even when parsing failed
  // or was not reached.
  TinyexrHeader() { InitEXRHeader(&h); }
  ~TinyexrHeader() { FreeEXRHeader(&h); }
  // A copy would hold the same pointers and free them a second time.
  TinyexrHeader(const TinyexrHeader&) = delete;
  TinyexrHeader& operator=(const TinyexrHeader&) = delete;
};
struct TinyexrImage {
  EXRImage i;
  bool loaded = false;  // a failed load frees what it allocated itself
  TinyexrImage() { InitEXRImage(&i); }
  ~TinyexrImage() {
    if (loaded) FreeEXRImage(&i);
  }
  TinyexrImage(const TinyexrImage&) = delete;
  TinyexrImage& operator=(const TinyexrImage&) = delete;
};

}  // namespace

DecodedExr DecodeLayeredExr(const std::vector<unsigned char>& bytes) {
  const exr::HeaderFacts facts = exr::CheckHeader(bytes.data(), bytes.size());
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS) {
    throw ImageError("EXR decoding failed: not an OpenEXR file");
  }
  TinyexrHeader header;
  const char* err = nullptr;
  if (ParseEXRHeaderFromMemory(&header.h, &version, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS) {
    Fail("EXR decoding failed", err);
  }
  // What tinyexr read must be what was checked.
  if (header.h.num_channels != static_cast<int>(facts.channels.size()) ||
      header.h.data_window.max_x - header.h.data_window.min_x + 1 != facts.width ||
      header.h.data_window.max_y - header.h.data_window.min_y + 1 != facts.height) {
    throw ImageError("EXR decoding failed: the header is inconsistent");
  }
  for (int c = 0; c < header.h.num_channels; ++c) {
    // Half values are widened to float as they load, which must be requested before the load. UINT
    // channels keep their type, so their values do not pass through float.
    if (header.h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.h.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
  }
  TinyexrImage image;
  // A failed load frees the planes through FreeEXRImage, which frees as many
  // as num_channels says; tinyexr sets it only on success.
  image.i.num_channels = header.h.num_channels;
  if (LoadEXRImageFromMemory(&image.i, &header.h, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS) {
    Fail("EXR decoding failed", err);
  }
  // Set before the next check, so that a throw there still frees the planes.
  image.loaded = true;
  if (image.i.width != facts.width || image.i.height != facts.height || image.i.images == nullptr) {
    throw ImageError("EXR decoding failed: the image is inconsistent");
  }
  DecodedExr out;
  out.width = image.i.width;
  out.height = image.i.height;
  out.compression = FromTinyexr(header.h.compression_type);
  // Widened before multiplying, so the product is not computed in int.
  const size_t n = static_cast<size_t>(image.i.width) * static_cast<size_t>(image.i.height);
  for (int c = 0; c < header.h.num_channels; ++c) {
    const std::string name = header.h.channels[c].name;
    // The requested type describes the planes in memory; pixel_types still says half for a channel
    // that was widened.
    if (header.h.requested_pixel_types[c] == TINYEXR_PIXELTYPE_UINT) {
      const auto* p = reinterpret_cast<const uint32_t*>(image.i.images[c]);
      out.uints[name].assign(p, p + n);
    } else {
      const auto* p = reinterpret_cast<const float*>(image.i.images[c]);
      out.floats[name].assign(p, p + n);
    }
  }
  for (int a = 0; a < header.h.num_custom_attributes; ++a) {
    const EXRAttribute& attr = header.h.custom_attributes[a];
    // Attributes of other types are skipped without an error.
    if (std::string(attr.type) != "string" || attr.size < 0) continue;
    // The length comes from the stored size and not from a terminating zero; an empty value still
    // gets its entry.
    out.attributes[attr.name] = attr.size > 0 && attr.value
                                    ? std::string(reinterpret_cast<const char*>(attr.value), static_cast<size_t>(attr.size))
                                    : std::string();
  }
  return out;
}

std::vector<unsigned char> ReadExrFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return ReadBoundedFile(path, 0);  // the host's reader says why it cannot be opened
  static const unsigned char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
  unsigned char first[4] = {};
  in.read(reinterpret_cast<char*>(first), sizeof first);
  // A file shorter than four bytes fails here too, through the count of bytes read.
  if (in.gcount() != static_cast<std::streamsize>(sizeof first) || std::memcmp(first, kMagic, sizeof first) != 0)
    throw ImageError(path + ": EXR decoding failed: not an OpenEXR file");
  in.close();
  return ReadBoundedFile(path, limits::kMaxExrFileBytes);
}

DecodedExr ReadLayeredExrFile(const std::string& path) {
  // Outside the try block because errors from reading already name the file; catching them below
  // would put the path in the message twice.
  const std::vector<unsigned char> bytes = ReadExrFileBytes(path);
  try {
    return DecodeLayeredExr(bytes);
  } catch (const ImageError& e) {
    throw ImageError(path + ": " + e.what());
  }
}

}  // namespace velquin::render

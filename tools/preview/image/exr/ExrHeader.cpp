#include "image/exr/ExrHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

#include "image/Image.h"
#include "limits/Limits.h"

namespace velquin::render::exr {

namespace {

[[noreturn]] void Refuse(const std::string& why) { throw ImageError("EXR decoding failed: " + why); }

// A cursor over the header's bytes that refuses to read past them.
struct Reader {
  const unsigned char* data;
  // at must not pass size: the subtractions size - at are unsigned and would wrap.
  size_t size, at = 0;

  // A NUL-terminated name of at most 255 bytes.
  std::string Name(const char* what) {
    // 256 covers 255 bytes and the NUL. At the end of the data the limit is 0, memchr finds
    // nothing and the name is refused.
    const size_t limit = std::min(size - at, size_t{256});
    const void* nul = std::memchr(data + at, 0, limit);
    if (!nul) Refuse(std::string("the header's ") + what + " is not terminated");
    const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (data + at));
    std::string s(reinterpret_cast<const char*>(data + at), length);
    at += length + 1;
    return s;
  }
  int32_t Int32() {
    if (size - at < 4) Refuse("the header is cut short");
    const uint32_t u = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                       static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    at += 4;
    int32_t v;
    // Copies the bit pattern, so FF FF FF FF reads as -1.
    std::memcpy(&v, &u, 4);
    return v;
  }
};

// Both corners are inclusive: 0 to 1919 is 1920 pixels wide.
struct Box {
  int32_t minX, minY, maxX, maxY;
};

Box ReadBox(const unsigned char* value, size_t size, const char* name) {
  if (size != 16) Refuse(std::string("the ") + name + " is not a box");
  Reader r{value, size};
  // Braces evaluate the reads from left to right; the field order depends on it.
  const Box b{r.Int32(), r.Int32(), r.Int32(), r.Int32()};
  for (int32_t v : {b.minX, b.minY, b.maxX, b.maxY}) {
    if (v < -limits::kMaxExrCoordinate || v > limits::kMaxExrCoordinate) {
      Refuse(std::string("the ") + name + " has a coordinate of " + std::to_string(v) + ", beyond " +
             std::to_string(limits::kMaxExrCoordinate));
    }
  }
  if (b.maxX < b.minX || b.maxY < b.minY) Refuse(std::string("the ") + name + " is empty");
  return b;
}

std::vector<HeaderChannel> ReadChannels(const unsigned char* value, size_t size) {
  Reader r{value, size};
  std::vector<HeaderChannel> channels;
  for (;;) {
    // Tested before the byte is looked at, since the list must end in a zero byte inside its own
    // attribute.
    if (r.at >= size) Refuse("the channel list is not terminated");
    if (value[r.at] == 0) break;
    if (channels.size() >= static_cast<size_t>(limits::kMaxExrChannels)) {
      Refuse("more than " + std::to_string(limits::kMaxExrChannels) + " channels");
    }
    HeaderChannel c;
    c.name = r.Name("channel name");
    c.type = r.Int32();
    // 0 is UINT, 1 half and 2 float.
    if (c.type < 0 || c.type > 2) Refuse("channel '" + c.name + "' has the unknown pixel type " + std::to_string(c.type));
    r.Int32();  // linear flag, reserved
    const int32_t xSampling = r.Int32(), ySampling = r.Int32();
    // CheckBlocks counts every channel at full width on every line, so subsampled ones would break
    // its sizes.
    if (xSampling != 1 || ySampling != 1) Refuse("channel '" + c.name + "' is subsampled");
    channels.push_back(std::move(c));
  }
  if (channels.empty()) Refuse("the file has no channels");
  return channels;
}

// The block table and each block's place and size: the decoder trusts an
// uncompressed block's size (reading past a short one), and rebuilds a table
// it finds damaged by scanning the file, so every block must be where the
// table says, for the lines it should hold, no larger than their pixels and,
// uncompressed, exactly their size.
void CheckBlocks(const unsigned char* data, size_t size, size_t tableAt, const HeaderFacts& facts, int32_t minY,
                 size_t lines) {
  size_t pixelBytes = 0;
  for (const HeaderChannel& c : facts.channels) pixelBytes += c.type == 1 ? 2 : 4;
  const size_t height = static_cast<size_t>(facts.height);
  const size_t blocks = (height + lines - 1) / lines;
  if (tableAt > size || (size - tableAt) / 8 < blocks) Refuse("the block table runs past the file");
  const size_t firstBlock = tableAt + blocks * 8;
  std::vector<unsigned char> inflated;
  Reader table{data, size, tableAt};
  for (size_t i = 0; i < blocks; ++i) {
    const uint64_t low = static_cast<uint32_t>(table.Int32()), high = static_cast<uint32_t>(table.Int32());
    const uint64_t offset = low | high << 32;
    const std::string which = "block " + std::to_string(i);
    if (offset < firstBlock || offset > size - 8) Refuse(which + " lies outside the file");
    Reader block{data, size, static_cast<size_t>(offset)};
    const int32_t y = block.Int32(), length = block.Int32();
    if (int64_t{y} != int64_t{minY} + static_cast<int64_t>(i * lines)) Refuse(which + " is not for its lines");
    const size_t expected = std::min(lines, height - i * lines) * static_cast<size_t>(facts.width) * pixelBytes;
    if (length <= 0 || static_cast<size_t>(length) > size - block.at) Refuse(which + " runs past the file");
    if (static_cast<size_t>(length) > expected || (facts.compression == 0 && static_cast<size_t>(length) != expected)) {
      Refuse(which + " has " + std::to_string(length) + " bytes for " + std::to_string(expected) + " bytes of pixels");
    }
    // The decoder takes a ZIP block that inflates short as it comes, the
    // rest of its pixels unset; a block smaller than its pixels is
    // compressed and must inflate to exactly them.
    if ((facts.compression == 2 || facts.compression == 3) && static_cast<size_t>(length) < expected) {
      inflated.resize(expected + 1);
      uLongf got = static_cast<uLongf>(inflated.size());
      if (uncompress(inflated.data(), &got, data + block.at, static_cast<uLong>(length)) != Z_OK || got != expected) {
        Refuse(which + " does not inflate to its " + std::to_string(expected) + " bytes of pixels");
      }
    }
  }
}

}  // namespace

HeaderFacts CheckHeader(const unsigned char* data, size_t size) {
  static const unsigned char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
  // The size is tested first, so that bytes 4 and 5 can be read and r may start at 8.
  if (size < 8 || std::memcmp(data, kMagic, 4) != 0) Refuse("not an OpenEXR file");
  if (data[4] != 2) Refuse("OpenEXR version " + std::to_string(data[4]) + " is not read");
  // Tiled, deep and multi-part files.
  if (data[5] & (0x2 | 0x8 | 0x10)) Refuse("only single-part scanline files are read");

  Reader r{data, size, 8};
  HeaderFacts facts;
  std::optional<Box> dataWindow;
  std::optional<int32_t> chunkCount;
  bool haveChannels = false, haveCompression = false;
  std::vector<std::string> seen;
  for (;;) {
    if (r.at >= size) Refuse("the header is not terminated");
    if (data[r.at] == 0) break;
    const std::string name = r.Name("attribute name");
    const std::string type = r.Name("attribute type");
    const int32_t length = r.Int32();
    if (length < 0 || static_cast<size_t>(length) > size - r.at) Refuse("attribute '" + name + "' runs past the file");
    const unsigned char* value = data + r.at;
    const size_t n = static_cast<size_t>(length);
    // Moves by the declared length whatever the branches below read, so unknown attributes are
    // skipped.
    r.at += n;
    // The decoder reads these too; a second one could tell it otherwise.
    for (const char* checked : {"channels", "compression", "dataWindow", "displayWindow", "chunkCount"}) {
      if (name != checked) continue;
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) Refuse("the header has two " + name + " attributes");
      seen.push_back(name);
    }
    if (name == "channels") {
      facts.channels = ReadChannels(value, n);
      haveChannels = true;
    } else if (name == "compression") {
      if (n != 1) Refuse("the compression is not one byte");
      facts.compression = value[0];
      haveCompression = true;
    } else if (name == "dataWindow") {
      dataWindow = ReadBox(value, n, "data window");
    } else if (name == "displayWindow") {
      // Checked for its bounds only; the image's size comes from the data window.
      ReadBox(value, n, "display window");
    } else if (name == "chunkCount") {
      if (n != 4) Refuse("the chunk count is not an int");
      Reader c{value, n};
      chunkCount = c.Int32();
    }
  }
  if (!haveChannels || !haveCompression || !dataWindow) Refuse("the header lacks its channels, compression or data window");
  // None, RLE, ZIPS and ZIP, as written here. The decoder's PIZ (and the
  // rest of its wavelet and Huffman code) reads past its buffers on damaged
  // blocks, so no other compression reaches it.
  if (facts.compression > 3) {
    Refuse("the compression " + std::to_string(facts.compression) + " is not read (only none, RLE, ZIPS and ZIP)");
  }

  const int64_t width = int64_t{dataWindow->maxX} - dataWindow->minX + 1;
  const int64_t height = int64_t{dataWindow->maxY} - dataWindow->minY + 1;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (width > limits::kMaxImageSide || height > limits::kMaxImageSide || pixels > limits::kMaxExrPixels) {
    Refuse("a " + std::to_string(width) + " x " + std::to_string(height) + " data window is over the limit of " +
           std::to_string(limits::kMaxImageSide) + " pixels a side and " + std::to_string(limits::kMaxExrPixels) +
           " pixels");
  }
  // Four bytes a sample even for half channels: 1920 x 1080 with 5 channels makes 41,472,000
  // bytes.
  const uint64_t decoded = pixels * facts.channels.size() * 4;
  if (decoded > limits::kMaxExrDecodedBytes) {
    Refuse(std::to_string(facts.channels.size()) + " channels of " + std::to_string(pixels) + " pixels (" +
           std::to_string(decoded) + " bytes decoded) are over the limit of " +
           std::to_string(limits::kMaxExrDecodedBytes) + " bytes");
  }
  // The decoder sizes its block table by the chunk count when there is one.
  const int64_t lines = facts.compression == 3 ? 16 : 1;
  // Rounded up: 1080 lines in blocks of 16 make 68.
  const int64_t blocks = (height + lines - 1) / lines;
  if (chunkCount && *chunkCount != blocks) {
    Refuse("the chunk count " + std::to_string(*chunkCount) + " is not the " + std::to_string(blocks) + " blocks of the image");
  }
  facts.width = static_cast<int>(width);
  facts.height = static_cast<int>(height);
  // r.at still stands on the zero byte that ended the header, so the table begins one byte later.
  CheckBlocks(data, size, r.at + 1, facts, dataWindow->minY, static_cast<size_t>(lines));
  return facts;
}

}  // namespace velquin::render::exr

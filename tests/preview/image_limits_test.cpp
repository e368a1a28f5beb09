// The image path's size checks: a sheet's size in 64 bits, and images over
// the pixel limit refused by the encoders and the contact sheet before any
// pixel is touched (the images here claim a size and hold no pixels); EXR
// files read back refused from their headers, and layer sheets from their
// cells, before anything is decoded or drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "image/ContactSheet.h"
#include "image/Image.h"
#include "image/LayerSheet.h"
#include "image/exr/MultiLayerExr.h"

namespace {

using velquin::render::ContactSheetSize;
using velquin::render::Image;

// The pixel limit, restated so that a wrong constant cannot agree with itself.
constexpr unsigned long long kImagePixelLimit = 140000000ull;

// The width and height are set by hand, so the pixel vector stays empty whatever size is claimed.
// A 16384 x 16384 image costs nothing to make here, and code that touched its pixels before
// checking the size would index into an empty vector.
Image claimed(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  return img;
}

// The sheet is min(cells, columns) cells wide, and each row is a cell's height plus a caption
// strip of 22 pixels. Eight cells of 384 x 288 in four columns give 4 * 384 = 1536 by 2 * (288 +
// 22) = 620.
TEST(ImageLimits, ContactSheetSizeHasNoIntOverflow) {
  struct Row {
    int cells, columns, w, h;
    unsigned long long width, height;
  };
  // The second row is the one that needs 64 bits: 65536 x 32812 is 2150367232 pixels, just past
  // INT_MAX. Three cells in four columns take the width of three, and no cells give a sheet of 0 x
  // 0 instead of a row with only a caption.
  const Row rows[] = {
      {8, 4, 384, 288, 1536, 620},
      {8, 4, 16384, 16384, 65536, 32812},
      {3, 4, 10, 10, 30, 32},
      {1, 4, 16384, 16384, 16384, 16406},
      {0, 4, 10, 10, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.cells) + " cells of " + std::to_string(r.w) + " x " + std::to_string(r.h));
    const velquin::render::SheetSize s = ContactSheetSize(r.cells, r.columns, r.w, r.h);
    EXPECT_EQ(s.width, r.width);
    EXPECT_EQ(s.height, r.height);
  }
}

// Each image must be refused by the check itself and by both encoders, so neither encoder can skip
// it.
TEST(ImageLimits, ImagesOverThePixelLimitAreRefused) {
  struct Row {
    const char* what;
    int w, h;
  };
  // The limit equals 14000 x 10000, so the first row exceeds it by a single line of pixels. The
  // product of the third row does not fit an int and could come out negative in 32 bits. The last
  // row is far below the limit and is refused because 100 pixels are claimed and none are held.
  const Row rows[] = {
      {"one pixel over", 14000, 10001},
      {"the largest sides", 16384, 16384},
      {"a sheet's width", 65536, 32812},
      {"pixels missing", 10, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Image img = claimed(r.w, r.h);
    EXPECT_THROW(velquin::render::CheckEncodable(img), velquin::render::ImageError);
    EXPECT_THROW(velquin::render::EncodePng(img), velquin::render::ImageError);
    EXPECT_THROW(velquin::render::EncodeExr(img), velquin::render::ImageError);
  }
  // Over the limit: the message names it.
  try {
    // Only the wording is looked at here; that this size throws is asserted by the second row of
    // the loop above.
    velquin::render::CheckEncodable(claimed(16384, 16384));
  } catch (const velquin::render::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(kImagePixelLimit)), std::string::npos) << e.what();
  }
  // This constructor makes the pixels as well, so the claimed size and the 12 pixels held agree
  // and the check lets the image through.
  EXPECT_NO_THROW(velquin::render::CheckEncodable(Image(4, 3)));
}

TEST(ImageLimits, ContactSheetOverThePixelLimitIsRefusedBeforeItIsMade) {
  // Eight copies are cheap because the images hold no pixels. There are as many captions as cells,
  // since a differing count also throws std::invalid_argument and would hide whether the size was
  // checked.
  const std::vector<Image> cells(8, claimed(16384, 16384));
  const std::vector<std::string> captions(8, "cell");
  EXPECT_THROW(velquin::render::ComposeContactSheet(cells, captions, 4), std::invalid_argument);
}

}  // namespace

// ---- EXR files read back: the header checked before decoding ----

namespace exrlimits {

using velquin::render::DecodedExr;
using velquin::render::Image;
using velquin::render::ImageError;
using velquin::render::LayeredExr;

// A small valid file: channels A, FaceIndex.id and the RGB of Normal.
std::vector<unsigned char> SmallExr(int channels = 0, const velquin::render::ImageAttributes& attributes = {},
                                    velquin::render::ExrCompression compression = velquin::render::ExrCompression::Zip) {
  // Without extras the file has five channels: A, FaceIndex.id and three for Normal. The count
  // passed in comes on top, so 20 makes 25 channels and 123 makes 128. The attributes are added to
  // the header as given, which lets a test write one that the encoder also writes or that
  // contradicts the image.
  LayeredExr exr(2, 2, 1);
  exr.SetCompression(compression);
  for (const auto& [name, value] : attributes) exr.AddAttribute(name, value);
  exr.AddColour("Normal", Image(2, 2, AColor(0.5f, 0.25f, 1, 1)), "A");
  exr.AddUint("FaceIndex.id", std::vector<uint32_t>(4, 7));
  for (int c = 0; c < channels; ++c) exr.AddFloat("Extra" + std::to_string(c) + ".R", std::vector<float>(4, 1.0f));
  return exr.Encode();
}

// The offset of attribute name's value in the header.
size_t ValueAt(const std::vector<unsigned char>& bytes, const std::string& name, const std::string& type) {
  // A header attribute is stored as its name, a NUL, its type, a NUL, a four-byte size and then
  // the value. Searching for name and type with both NULs keeps a longer name from matching by its
  // beginning, and the final 4 steps over the size. Subtracting 4 from the result therefore gives
  // the size field, which the test of a cut attribute patches.
  std::string key = name;
  key.push_back('\0');
  key += type;
  key.push_back('\0');
  const auto it = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  EXPECT_NE(it, bytes.end()) << name;
  return static_cast<size_t>(it - bytes.begin()) + key.size() + 4;
}

void PutInt(std::vector<unsigned char>& bytes, size_t at, int32_t v) {
  // EXR integers are little-endian. Going through uint32_t keeps the shifts well defined for
  // negative values: INT_MIN is written as the bytes 00 00 00 80.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<unsigned char>(u >> (8 * i));
}

std::vector<unsigned char> WithDataWindow(std::vector<unsigned char> bytes, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The box is stored as x min, y min, x max, y max, with both ends inclusive, so 0 to 16384 is
  // 16385 pixels wide. The bytes come in by value, so the caller's file is untouched, and the
  // blocks still hold the 2 x 2 image whatever the header claims.
  const size_t at = ValueAt(bytes, "dataWindow", "box2i");
  PutInt(bytes, at, x0);
  PutInt(bytes, at + 4, y0);
  PutInt(bytes, at + 8, x1);
  PutInt(bytes, at + 12, y1);
  return bytes;
}

TEST(ExrLimits, HeadersOutsideTheLimitsAreRefusedBeforeDecoding) {
  std::vector<unsigned char> tiled = SmallExr(), compression = SmallExr(), cut = SmallExr(), subsampled = SmallExr();
  // Uncompressed: two blocks of one line, 2 pixels of 5 channels (40 bytes)
  // after their line and size; the block table before them.
  std::vector<unsigned char> shortBlock = SmallExr(0, {}, velquin::render::ExrCompression::None), farBlock = shortBlock;
  // The last block starts 48 bytes before the end: four for its line, four for its size, 40 of
  // pixels. Its size field is thus at 44 from the end. The copy for farBlock was taken before this
  // patch, so each file has one defect.
  PutInt(shortBlock, shortBlock.size() - 44, 36);
  // Two blocks of 48 bytes end the file and two eight-byte offsets precede them. Adding 4 reaches
  // the upper half of the first offset, and a 1 there moves block 0 by 2^32 bytes.
  PutInt(farBlock, farBlock.size() - 2 * 48 - 16 + 4, 1);
  // Twelve bytes are the magic number, the version field and four letters of the first attribute's
  // name. They must be copied before the tiled flag is set below, or this file would be refused
  // for that flag instead.
  const std::vector<unsigned char> headerStart(tiled.begin(), tiled.begin() + 12);
  // Byte 5 is the second byte of the little-endian version field, so 0x2 there is bit 9, the flag
  // for tiled files.
  tiled[5] = 0x2;
  compression[ValueAt(compression, "compression", "compression")] = 7;
  // The size in front of the channel list becomes 1048576, far more than the bytes that follow it.
  PutInt(cut, ValueAt(cut, "channels", "chlist") - 4, 1 << 20);
  // The first channel's x sampling: after "A\0", its type, flags.
  PutInt(subsampled, ValueAt(subsampled, "channels", "chlist") + 2 + 8, 2);
  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  // Each file should fail on exactly one check. The 25-channel row has 16384 x 8192 = 134217728
  // pixels, which is under the pixel limit, but at four bytes a channel it needs 13421772800
  // bytes. The chunk count is 0x0fffffff read little-endian, against one block, since a ZIP block
  // holds up to 16 lines and the image has two.
  const Row rows[] = {
      {"data window at INT_MIN", WithDataWindow(SmallExr(), INT_MIN, 0, 1, 1), "coordinate of -2147483648"},
      {"data window ending at INT_MAX", WithDataWindow(SmallExr(), 0, 0, INT_MAX, 1), "coordinate of 2147483647"},
      {"wider than an image side", WithDataWindow(SmallExr(), 0, 0, 16384, 0), "16385 x 1 data window is over the limit"},
      {"more pixels than an image", WithDataWindow(SmallExr(), 0, 0, 16383, 9999), "16384 x 10000 data window"},
      {"empty data window", WithDataWindow(SmallExr(), 5, 0, 4, 1), "data window is empty"},
      {"a small file claiming gigabytes", WithDataWindow(SmallExr(20), 0, 0, 16383, 8191),
       "25 channels of 134217728 pixels (13421772800 bytes decoded) are over the limit of 3221225472 bytes"},
      {"too many channels", SmallExr(124), "more than 128 channels"},
      {"tiled", tiled, "only single-part scanline files are read"},
      {"a chunk count that is not the blocks'", SmallExr(0, {{"chunkCount", "\xff\xff\xff\x0f"}}),
       "the chunk count 268435455 is not the 1 blocks of the image"},
      {"a second data window", SmallExr(0, {{"dataWindow", std::string(16, '\0')}}), "the header has two dataWindow attributes"},
      {"unknown compression", compression, "the compression 7 is not read"},
      {"attribute past the end", cut, "attribute 'channels' runs past the file"},
      {"subsampled channel", subsampled, "channel 'A' is subsampled"},
      {"cut in the header", headerStart, "attribute name is not terminated"},
      {"not an EXR", {'P', 'K', 3, 4, 2, 0, 0, 0}, "not an OpenEXR file"},
      {"uncompressed block short of its pixels", shortBlock, "block 1 has 36 bytes for 40 bytes of pixels"},
      {"block outside the file", farBlock, "block 0 lies outside the file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      velquin::render::DecodeLayeredExr(r.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const ImageError& e) {
      // The reason may stand anywhere in the message, while the next check wants the prefix at its
      // very start: rfind from position 0 can match only there.
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("EXR decoding failed: ", 0), 0u) << e.what();
    }
  }
  // Five channels and 123 extras make exactly 128, the most that is read. FaceIndex.id is an
  // integer channel, which leaves 127 floats; one extra more is the refused row above.
  EXPECT_EQ(velquin::render::DecodeLayeredExr(SmallExr(123)).floats.size(), 127u);
}

// A damaged block: the decoder fails and frees what it allocated (the
// sanitizer builds check the freeing).
TEST(ExrLimits, DamagedBlocksAreErrors) {
  std::vector<unsigned char> bytes = SmallExr();
  // XOR with a nonzero value changes each byte for certain. The damage is at the end of the file,
  // behind the header, so the header checks pass and the failure has to come from decoding the
  // block.
  for (size_t i = bytes.size() - 12; i < bytes.size(); ++i) bytes[i] ^= 0x5a;
  EXPECT_THROW(velquin::render::DecodeLayeredExr(bytes), ImageError);
  // With its last 20 bytes gone, the file ends before the block does.
  bytes.resize(bytes.size() - 20);
  EXPECT_THROW(velquin::render::DecodeLayeredExr(bytes), ImageError);
}

// The file with its one block's data replaced by `raw` compressed with
// zlib (the block is the file's last bytes, after its table entry).
std::vector<unsigned char> WithZipBlock(std::vector<unsigned char> bytes, const std::vector<unsigned char>& raw) {
  auto intAt = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
  };
  size_t block = 0;
  for (size_t k = bytes.size() - 9; k > 8 && block == 0; --k) {
    if (k + 8 + intAt(k + 4) == bytes.size() && intAt(k - 8) == k && intAt(k - 4) == 0) block = k;
  }
  EXPECT_NE(block, 0u);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(size);
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  bytes.resize(block + 8);
  PutInt(bytes, block + 4, static_cast<int32_t>(size));
  bytes.insert(bytes.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return bytes;
}

// A ZIP block must inflate to exactly its lines' pixels: one that inflates
// short (or long) is refused, not read with the rest of its pixels unset.
TEST(ExrLimits, ZipBlocksInflateToTheirPixels) {
  const std::vector<unsigned char> good = SmallExr();
  // 2 x 2 pixels of A, FaceIndex.id and Normal's R, G and B: 4 bytes each.
  const size_t pixels = 2 * 2 * 5 * 4;
  EXPECT_EQ(velquin::render::DecodeLayeredExr(WithZipBlock(good, std::vector<unsigned char>(pixels, 0))).width, 2);
  for (size_t n : {pixels - 1, pixels / 2, pixels + 1}) {
    SCOPED_TRACE(n);
    try {
      velquin::render::DecodeLayeredExr(WithZipBlock(good, std::vector<unsigned char>(n, 0)));
      ADD_FAILURE() << "no error";
    } catch (const ImageError& e) {
      EXPECT_EQ(std::string(e.what()), "EXR decoding failed: block 0 does not inflate to its 80 bytes of pixels");
    }
  }
}

struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::vector<unsigned char>& bytes) {
    // The object's address keeps the names of files alive at the same time apart, as the next test
    // needs for its two.
    path = std::filesystem::temp_directory_path() /
           ("velquin-exr-limits-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".exr");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader can open the complete file at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

TEST(ExrLimits, FilesAreReadBoundedAndErrorsNameThem) {
  const TempFile good(SmallExr()), bad({'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'r'});
  EXPECT_EQ(velquin::render::ReadLayeredExrFile(good.path.string()).uints.at("FaceIndex.id"), std::vector<uint32_t>(4, 7));
  // Normal, FaceIndex.id and the coverage: three cells of 2 x 2.
  const Image sheet = velquin::render::ReadLayerSheet(good.path.string());
  EXPECT_EQ(sheet.width, 6);
  EXPECT_EQ(sheet.height, 2 + velquin::render::kCaptionHeight);
  struct Row {
    std::string path, message;
  };
  const std::string missing = (std::filesystem::temp_directory_path() / "velquin-no-such.exr").string();
  const Row rows[] = {
      {bad.path.string(), bad.path.string() + ": EXR decoding failed: not an OpenEXR file"},
      {missing, "Cannot open \"" + missing + "\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Both readers must report the same text for the same file. Only the beginning is compared, so
    // further detail may follow it.
    for (int reader = 0; reader < 2; ++reader) {
      try {
        if (reader == 0) velquin::render::ReadLayeredExrFile(r.path);
        else velquin::render::ReadLayerSheet(r.path);
        ADD_FAILURE() << "read";
      } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
      }
    }
  }
}

// Layers named Layer00 ... as the decoder gives them.
DecodedExr Layers(int count, int w, int h) {
  DecodedExr exr;
  exr.width = w;
  exr.height = h;
  const std::vector<float> plane(static_cast<size_t>(w) * static_cast<size_t>(h), 0.5f);
  for (int i = 0; i < count; ++i) {
    // Adding 100 and dropping the first digit pads the number to two digits: 7 becomes "107" and
    // then "07".
    const std::string layer = "Layer" + std::to_string(100 + i).substr(1) + ".";
    for (const char* c : {"R", "G", "B"}) exr.floats[layer + c] = plane;
  }
  return exr;
}

TEST(ExrLimits, LayerSheetsOverTheirLimitsAreRefusedBeforeTheyAreMade) {
  struct Row {
    const char* what;
    int layers, w, h;
    const char* message;  // empty: made
  };
  // Sheets have up to four columns, so 4096 x 4 = 16384 is the widest that fits and 4097 x 4 =
  // 16388 is refused. The caption strip counts towards the height: an image of 16384 lines,
  // allowed by itself, becomes 16406.
  const Row rows[] = {
      {"the most cells", 32, 2, 2, ""},
      {"one cell too many", 33, 2, 2, "33 layers are over the layer sheet's limit of 32"},
      {"four cells of the widest", 4, 4096, 1, ""},
      {"four cells too wide", 4, 4097, 1, "a layer sheet of 16388 x 23 pixels is over the limit of 16384 pixels a side"},
      {"too tall", 1, 1, 16384, "a layer sheet of 1 x 16406 pixels is over the limit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const DecodedExr exr = Layers(r.layers, r.w, r.h);
    try {
      const Image sheet = velquin::render::ComposeLayerSheet(exr);
      // Reaching this line is right only for rows with an empty message. In the handler below,
      // searching for an empty message succeeds in any text, so the check that the message is not
      // empty is what fails a row that should have been made.
      EXPECT_STREQ(r.message, "");
      EXPECT_EQ(sheet.width, std::min(r.layers, 4) * r.w);
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
      EXPECT_STRNE(r.message, "");
    }
  }
  // From a file: refused from its header, with the file's name.
  LayeredExr many(1, 1, 1);
  // At three colour channels a layer, 40 layers make 120 channels. That is within the 128 a file
  // may have, so the layer count is what refuses the file.
  for (int i = 0; i < 40; ++i) many.AddColour("L" + std::to_string(i), Image(1, 1));
  const TempFile file(many.Encode());
  try {
    velquin::render::ReadLayerSheet(file.path.string());
    ADD_FAILURE() << "made";
  } catch (const ImageError& e) {
    EXPECT_EQ(std::string(e.what()), file.path.string() + ": 40 layers are over the layer sheet's limit of 32");
  }
}

}  // namespace exrlimits

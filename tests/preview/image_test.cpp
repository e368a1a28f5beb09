// Image output: exact floats in EXR, clamped 8- and 16-bit samples and text
// chunks in PNG, and nothing left behind when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <zlib.h>

#include "image/ContactSheet.h"
#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "StbImage.h"

namespace velquin::render {
namespace {

namespace fs = std::filesystem;

// Returns the file's bytes unchanged: binary mode turns off newline translation, and the stream
// buffer iterators do not skip whitespace. A file that cannot be opened yields an empty vector, so
// the failure shows up later, in the decoder.
std::vector<unsigned char> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // The object's address goes into the name, so two TempDirs alive at once in this process get
    // different folders.
    path = fs::temp_directory_path() / ("velquin-image-test-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    // An address can come round again, so a folder left by a run that ended before its destructor
    // is cleared first; the tests that count directory entries need an empty start.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Image, ExrKeepsEveryFloatExactly) {
  Image img(3, 2);
  // 1e-30 and 1e6 lie outside the range of 16-bit half floats and 1/3 has no exact half, so
  // storing the channels as halves would fail here; 65504 is the largest finite half.
  const float values[] = {-1.25f, 0.0f, 1e-30f, 3.5f, -0.0f, 1.0f / 3.0f, 65504.0f, 1e6f};
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    // Pixel i starts at value i and wraps after eight: pixel 5 holds values 5, 6, 7 and 0. Six
    // pixels are thus enough to use every value, most of them in several channels.
    img.pixels[i] = AColor(values[i % 8], values[(i + 1) % 8], values[(i + 2) % 8], values[(i + 3) % 8]);
  }
  const Image back = DecodeExr(EncodeExr(img));
  ASSERT_EQ(back.width, 3);
  ASSERT_EQ(back.height, 2);
  for (size_t i = 0; i < img.pixels.size(); ++i) EXPECT_EQ(back.pixels[i], img.pixels[i]) << i;
}

TEST(Image, PngBytesAreClampedWithoutGamma) {
  struct Row {
    float value;
    unsigned char byte;
  };
  // 0.5 * 255 is 127.5 and must go up to 128; an sRGB curve would give about 188 instead. NaN
  // needs its own row because it compares false with both ends of the range, so a plain clamp
  // would let it through to the integer conversion.
  const Row rows[] = {{-0.5f, 0},  {0.0f, 0},    {0.5f, 128}, {1.0f / 255, 1}, {1.0f, 255},
                      {7.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Image img(1, 1, AColor(row.value, row.value, row.value, 1));
    const fs::path file = dir.path / "one.png";
    WriteImage(file.string(), img);
    const std::vector<unsigned char> bytes = ReadFile(file);
    int w = 0, h = 0, n = 0;
    // The final 4 makes stb_image hand out RGBA whatever the file stores, so px[3] can be read in
    // any case.
    unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(px[0], row.byte);
    EXPECT_EQ(px[1], row.byte);
    EXPECT_EQ(px[3], 255);
    stbi_image_free(px);
  }
}

TEST(Image, PngKeepsEachPixelsChannelsInPlace) {
  // Every byte of a 3 x 2 image differs, so a swapped channel, a flipped
  // row or a shifted pixel shows. Values k / 255 give byte k exactly.
  auto byteAt = [](int x, int y, int c) { return static_cast<unsigned char>(10 + 60 * c + 3 * y + x); };
  Image img(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      float v[4];
      for (int c = 0; c < 4; ++c) v[c] = byteAt(x, y, c) / 255.0f;
      img.at(x, y) = AColor(v[0], v[1], v[2], v[3]);
    }
  }
  const std::vector<unsigned char> bytes = EncodePng(img);
  int w = 0, h = 0, n = 0;
  // Asking for 0 channels keeps the file's own count, which makes the check of n below a check of
  // the PNG itself and the stride of 4 valid.
  unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  ASSERT_EQ(n, 4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Rows run from the top with interleaved channels: pixel (2, 1), channel 3 is at (1 * 3 + 2)
      // * 4 + 3 = 23, the last of 24 bytes, and must be 10 + 180 + 3 + 2 = 195.
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px[(y * 3 + x) * 4 + c], byteAt(x, y, c)) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  stbi_image_free(px);
}

// The chunks of a PNG (type and data), each checked against its CRC.
std::vector<std::pair<std::string, std::vector<unsigned char>>> PngChunks(const std::vector<unsigned char>& png) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> chunks;
  // The first chunk follows the 8-byte PNG signature.
  size_t at = 8;
  // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. A header chunk with 13
  // data bytes at offset 8 therefore puts the next one at 33.
  while (at + 12 <= png.size()) {
    // PNG integers are big-endian; the length counts the data alone.
    const uint32_t size = static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
                          static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
    const uint32_t crc = static_cast<uint32_t>(png[at + 8 + size]) << 24 |
                         static_cast<uint32_t>(png[at + 9 + size]) << 16 |
                         static_cast<uint32_t>(png[at + 10 + size]) << 8 | png[at + 11 + size];
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the size + 4 bytes.
    EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0L, png.data() + at + 4, size + 4))) << "chunk at " << at;
    chunks.emplace_back(std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                        std::vector<unsigned char>(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                   png.begin() + static_cast<std::ptrdiff_t>(at + 8 + size)));
    at += 12 + size;
  }
  // Holds only if the chunks fill the file exactly, with no stray bytes after the last one.
  EXPECT_EQ(at, png.size());
  return chunks;
}

TEST(Image, SixteenBitPngHoldsTheExrsValuesWithinOneStep) {
  // Noise over 0..1 (and past both ends), so that no filter makes the rows
  // alike and the stream spans several IDAT chunks.
  const int w = 97, h = 131;
  Image img(w, h);
  // A fixed seed with wrapping unsigned arithmetic gives the same number sequence on every run.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits of the state fit a float exactly, so the result is at least 0 and stays
    // below 1.
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  // Green is stretched to about -0.1 to 1.1 to exercise the clamp at both ends. The language
  // leaves the order of the four calls open, which does no harm: the expected values are read back
  // from the image's EXR.
  for (AColor& c : img.pixels) c = AColor(next(), next() * 1.2f - 0.1f, next(), next());
  img.at(0, 0) = AColor(0, 1, 0.5f, 1.0f / 65535);
  const Image exr = DecodeExr(EncodeExr(img));
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const std::vector<unsigned char> png = EncodePng(img, {}, depth);
    const auto chunks = PngChunks(png);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().first, "IHDR");
    // In the IHDR data, width and height take bytes 0 to 7, the bit depth is byte 8 and the colour
    // type byte 9.
    EXPECT_EQ(chunks.front().second[8], depth);
    EXPECT_EQ(chunks.front().second[9], 6);  // RGBA
    // The samples take 97 * 131 * 4 = 50828 bytes at 8 bits and twice that at 16. Only the deeper
    // image has to split into several IDAT chunks; the other needs at least one.
    EXPECT_GT(std::count_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.first == "IDAT"; }),
              depth == 16 ? 1 : 0);
    const double step = depth == 16 ? 65535.0 : 255.0;
    int x = 0, y = 0, n = 0;
    std::vector<double> values;
    if (depth == 16) {
      stbi_us* px = stbi_load_16_from_memory(png.data(), static_cast<int>(png.size()), &x, &y, &n, 4);
      ASSERT_NE(px, nullptr);
      // Copied into doubles so that both depths share the comparison below, and the decoder's
      // buffer can be freed at once.
      values.assign(px, px + static_cast<size_t>(w) * h * 4);
      stbi_image_free(px);
    } else {
      stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &x, &y, &n, 4);
      ASSERT_NE(px, nullptr);
      values.assign(px, px + static_cast<size_t>(w) * h * 4);
      stbi_image_free(px);
    }
    ASSERT_EQ(x, w);
    ASSERT_EQ(y, h);
    for (size_t i = 0; i < exr.pixels.size(); ++i) {
      const AColor& c = exr.pixels[i];
      const float want[4] = {c.r, c.g, c.b, c.a};
      for (int k = 0; k < 4; ++k) {
        const double clamped = std::clamp(static_cast<double>(want[k]), 0.0, 1.0);
        // Rounding to the nearest sample is off by at most half a step, about 0.00196 at 8 bits;
        // 1e-12 allows for the double arithmetic. Either neighbour of an exact tie passes.
        ASSERT_LE(std::abs(values[i * 4 + static_cast<size_t>(k)] / step - clamped), 0.5 / step + 1e-12)
            << "pixel " << i << " channel " << k;
      }
    }
    if (depth == 16) {
      EXPECT_EQ(values[3], 1.0);  // 1/65535 is one step, not rounded away
    }
  }
  EXPECT_THROW(EncodePng(img, {}, 12), ImageError);
}

TEST(Image, PngTextChunksCarryTheAttributes) {
  // The bytes c3 a9 in the last value are one UTF-8 letter, the only non-ASCII text here, so this
  // entry alone must become an iTXt chunk.
  const ImageAttributes attributes = {{"velquin/infoType", "Normal"},
                                      {"velquin/settings", "infoType=Normal coordSys=Object"},
                                      {"velquin/mesh", "caf\xc3\xa9/mesh.obj"}};
  for (int depth : {8, 16}) {
    const std::vector<unsigned char> png = EncodePng(Image(3, 2, AColor(0.5f, 0.5f, 1, 1)), attributes, depth);
    EXPECT_EQ(ReadPngText(png), attributes);
    std::vector<std::string> types;
    // PngChunks keeps file order, so the list also shows that the text follows the order of the
    // attributes, not that of sorted keywords.
    for (const auto& c : PngChunks(png)) types.push_back(c.first);
    // ASCII text as tEXt, UTF-8 as iTXt, both before the pixels.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "iTXt", "IDAT", "IEND"}));
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[2], 255);
    stbi_image_free(px);
  }
  // A PNG keyword has at most 79 bytes, so 80 letters are one too many; a leading space and
  // control characters are not allowed either.
  for (const std::string& keyword : std::vector<std::string>{"", " lead", "\x01", std::string(80, 'k')}) {
    EXPECT_THROW(EncodePng(Image(1, 1), {{keyword, "x"}}), ImageError) << keyword;
  }
  // The explicit length 3 keeps the zero byte in the string; without it the text would end after
  // "a". PNG text may not contain a zero byte.
  EXPECT_THROW(EncodePng(Image(1, 1), {{"k", std::string("a\0b", 3)}}), ImageError);
}

TEST(Image, AnExrWithoutAlphaReadsOpaque) {
  // Alpha is 0 here so that the 1 expected below can come only from the decoder's default, not
  // from the source image.
  Image rgb(3, 2, AColor(0.25f, 0.5f, 0.75f, 0.0f));
  LayeredExr exr(3, 2);
  exr.AddColour("", rgb);  // R, G, B only
  const std::vector<unsigned char> bytes = exr.Encode();
  ASSERT_EQ(DecodeLayeredExr(bytes).floats.count("A"), 0u);
  const Image back = DecodeExr(bytes);
  for (const AColor& c : back.pixels) EXPECT_EQ(c, AColor(0.25f, 0.5f, 0.75f, 1.0f));
  // With an A, its values.
  LayeredExr withA(3, 2);
  withA.AddColour("", rgb, "A");
  for (const AColor& c : DecodeExr(withA.Encode()).pixels) EXPECT_EQ(c.a, 0.0f);
}

TEST(Image, ExtensionChoosesTheFormat) {
  struct Row {
    const char* name;
    bool ok;
    ImageFormat format;
  };
  // Rows with ok false never have their format read; Png merely fills the field. "b.PNG" checks
  // that case does not matter.
  const Row rows[] = {{"a.png", true, ImageFormat::Png}, {"b.PNG", true, ImageFormat::Png}, {"c.exr", true, ImageFormat::Exr},
                      {"d.jpg", false, ImageFormat::Png}, {"noext", false, ImageFormat::Png}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.ok) EXPECT_EQ(FormatForPath(row.name), row.format);
    else EXPECT_THROW(FormatForPath(row.name), ImageError);
  }
}

TEST(Image, FailedWritesLeaveNoFile) {
  TempDir dir;
  const Image img(4, 4, AColor(1, 0, 0, 1));
  // Into a folder that does not exist.
  const fs::path missing = dir.path / "no-such-folder" / "out.png";
  EXPECT_THROW(WriteImage(missing.string(), img), ImageError);
  EXPECT_FALSE(fs::exists(missing));
  // Unknown type: nothing is written at all.
  EXPECT_THROW(WriteImage((dir.path / "out.bmp").string(), img), ImageError);
  // Also catches a temporary file left in the folder under some other name.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Image, WritingReplacesAnOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path / "out.exr";
  WriteImage(file.string(), Image(8, 8, AColor(1, 1, 1, 1)));
  // Size and colour both differ from the first write, so the values read back tell which image the
  // file holds.
  WriteImage(file.string(), Image(2, 2, AColor(-2, 0, 0, 1)));
  const Image back = DecodeExr(ReadFile(file));
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.at(1, 1), AColor(-2, 0, 0, 1));
  // One directory entry means that replacing the file left no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Text, BytesOutsideTheFontDrawAsQuestionMarks) {
  // UTF-8, control characters, DEL and bytes over 127 (layer names from a
  // file can hold any of them).
  const std::string rows[] = {"N\xc3\xb6rmal", std::string("a\0b", 3), "\x7f\x01\n\t", "\xff\xfe\x80"};
  for (const std::string& text : rows) {
    std::string shown = text;
    for (char& c : shown) {
      // The cast makes bytes over 127 compare as 128 to 255 whether or not char is signed. Each
      // byte is replaced by itself, so the two-byte letter in the first row becomes two question
      // marks.
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    SCOPED_TRACE(shown);
    Image drawn(200, 20), expected(200, 20);
    DrawText(drawn, 1, 1, text, AColor(1, 1, 1, 1), 2);
    DrawText(expected, 1, 1, shown, AColor(1, 1, 1, 1), 2);
    EXPECT_TRUE(std::equal(drawn.pixels.begin(), drawn.pixels.end(), expected.pixels.begin()));
    EXPECT_EQ(TextWidth(text, 2), TextWidth(shown, 2));
    EXPECT_GT(TextWidth(text), 0);
  }
}

TEST(ContactSheet, CellsSitUnderTheirCaptions) {
  std::vector<Image> cells;
  std::vector<std::string> captions;
  for (int i = 0; i < 8; ++i) {
    cells.emplace_back(40, 30, AColor(i / 8.0f, 0, 0, 1));
    captions.push_back("cell " + std::to_string(i));
  }
  const Image sheet = ComposeContactSheet(cells, captions, 4);
  EXPECT_EQ(sheet.width, 160);
  EXPECT_EQ(sheet.height, 2 * (30 + kCaptionHeight));
  for (int i = 0; i < 8; ++i) {
    // The centre of cell i, below its own caption: cell 5 is in column 1 of row 1, so x = 60 and y
    // = 45 + 2 * kCaptionHeight. The cells are opaque and eighths are exact floats, so the colour
    // can be compared exactly.
    const int x = (i % 4) * 40 + 20, y = (i / 4) * (30 + kCaptionHeight) + kCaptionHeight + 15;
    EXPECT_EQ(sheet.at(x, y), AColor(i / 8.0f, 0, 0, 1)) << i;
  }
  // Caption text is drawn in white somewhere in the first strip.
  bool ink = false;
  // Only the first cell's strip is searched. The cells have no green or blue, so white can come
  // only from the caption.
  for (int y = 0; y < kCaptionHeight; ++y) {
    for (int x = 0; x < 40; ++x) ink = ink || sheet.at(x, y) == AColor(1, 1, 1, 1);
  }
  EXPECT_TRUE(ink);
  EXPECT_THROW(ComposeContactSheet(cells, {"one"}, 4), std::invalid_argument);
}

// On any number of threads the sheet is the same pixels: captions that run
// into the next cell's strip, translucent cells over the background, a last
// row of fewer cells than columns.
TEST(ContactSheet, EveryThreadCountComposesTheSamePixels) {
  struct Row {
    int cells, columns, w, h;
  };
  const Row rows[] = {{8, 4, 40, 30}, {5, 3, 13, 70}, {1, 4, 300, 2}, {7, 2, 64, 33}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.cells) + " cells of " + std::to_string(r.w) + " x " + std::to_string(r.h));
    std::vector<Image> cells;
    std::vector<std::string> captions;
    for (int i = 0; i < r.cells; ++i) {
      Image cell(r.w, r.h);
      for (size_t k = 0; k < cell.pixels.size(); ++k) {
        // Values step by 13 modulo 101, and no width here is a multiple of 101, so neighbouring
        // rows differ and a row composed in the wrong place shows. The cell number shifts the
        // pattern, and v doubles as alpha to force blending.
        const float v = static_cast<float>((k * 13 + static_cast<size_t>(i)) % 101) / 100.0f;
        cell.pixels[k] = AColor(v, 1.0f - v, 0.5f, v);
      }
      cells.push_back(cell);
      captions.push_back("a caption longer than its cell, number " + std::to_string(i));
    }
    // Composed without a thread count, this sheet is the reference for the others.
    const Image one = ComposeContactSheet(cells, captions, r.columns);
    for (int threads : {2, 3, 8}) {
      const Image many = ComposeContactSheet(cells, captions, r.columns, threads);
      // The sizes must match before std::equal runs, since it is given no end for the second
      // range.
      ASSERT_EQ(many.width, one.width);
      ASSERT_EQ(many.height, one.height);
      EXPECT_TRUE(std::equal(many.pixels.begin(), many.pixels.end(), one.pixels.begin())) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace velquin::render

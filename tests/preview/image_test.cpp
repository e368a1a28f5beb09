// Image output: exact floats in EXR, clamped bytes in PNG, and nothing left
// behind when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "image/ContactSheet.h"
#include "image/Image.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace velquin::render {
namespace {

namespace fs = std::filesystem;

// The stream-buffer iterators copy raw bytes, whitespace included, and binary mode prevents
// line-end translation. A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("velquin-image-test-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    // An address can come up again in a later run, so a folder left by an interrupted one is
    // cleared first; the tests count the entries they find.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Image, ExrKeepsEveryFloatExactly) {
  Image img(3, 2);
  // Several values would not survive a half-float file: 1e6 is beyond its range, 1e-30 would
  // become zero and 1/3 would be rounded. The negative value and those over one show clamping.
  // Each pixel takes four consecutive values starting at its own index, so its channels differ
  // from each other.
  const float values[] = {-1.25f, 0.0f, 1e-30f, 3.5f, -0.0f, 1.0f / 3.0f, 65504.0f, 1e6f};
  for (size_t i = 0; i < img.pixels.size(); ++i) {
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
  // 0.5 * 255 is 127.5 and must round up to 128; truncation would give 127 and an sRGB curve a far
  // brighter byte. NaN fails every ordered comparison, so a plain clamp could let it through to
  // the integer conversion; the expected byte is 0.
  const Row rows[] = {{-0.5f, 0},  {0.0f, 0},    {0.5f, 128}, {1.0f / 255, 1}, {1.0f, 255},
                      {7.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Image img(1, 1, AColor(row.value, row.value, row.value, 1));
    const fs::path file = dir.path / "one.png";
    // Each row writes to the same name, so the byte read back is the current row's only if the
    // previous file was replaced.
    WriteImage(file.string(), img);
    const std::vector<unsigned char> bytes = ReadFile(file);
    int w = 0, h = 0, n = 0;
    // Asking for four channels fixes the layout, so px[3] is alpha whatever the file stores. The
    // buffer belongs to stb and goes back through stbi_image_free.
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
  // The bytes run from 10 to 195. Within a channel, 3 * y + x gives 0 to 5, and channels are 60
  // apart, so no two of the 24 are equal.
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
  // Zero asks for the channels the file really has, so the check on n shows that alpha was stored,
  // and the index arithmetic below relies on those four. Pixel (2, 1), channel 3, is byte (1 * 3 +
  // 2) * 4 + 3 = 23, the last one.
  unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  ASSERT_EQ(n, 4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px[(y * 3 + x) * 4 + c], byteAt(x, y, c)) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  stbi_image_free(px);
}

TEST(Image, ExtensionChoosesTheFormat) {
  struct Row {
    const char* name;
    bool ok;
    ImageFormat format;
  };
  // Case does not matter in the extension. In the rows that must throw, the format is a filler and
  // is not compared.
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
  // An empty folder proves three things at once: no out.bmp, no temporary file left over, and no
  // "no-such-folder" created on the way.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Image, WritingReplacesAnOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path / "out.exr";
  WriteImage(file.string(), Image(8, 8, AColor(1, 1, 1, 1)));
  // The second image is smaller, so bytes of the first would remain behind it if the file were
  // overwritten in place without being cut. The -2 comes back unchanged because EXR output does
  // not clamp.
  WriteImage(file.string(), Image(2, 2, AColor(-2, 0, 0, 1)));
  const Image back = DecodeExr(ReadFile(file));
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.at(1, 1), AColor(-2, 0, 0, 1));
  // One entry in the folder means that no helper file stays beside the finished image.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Text, BytesOutsideTheFontDrawAsQuestionMarks) {
  // UTF-8, control characters, DEL and bytes over 127 (layer names from a
  // file can hold any of them).
  const std::string rows[] = {"N\xc3\xb6rmal", std::string("a\0b", 3), "\x7f\x01\n\t", "\xff\xfe\x80"};
  for (const std::string& text : rows) {
    // The replacement is byte by byte, so a two-byte UTF-8 letter becomes two question marks and
    // the length stays the same. The embedded NUL must be drawn as well, not end the text.
    // Printable characters are 32 to 126.
    std::string shown = text;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    SCOPED_TRACE(shown);
    Image drawn(200, 20), expected(200, 20);
    DrawText(drawn, 1, 1, text, AColor(1, 1, 1, 1), 2);
    DrawText(expected, 1, 1, shown, AColor(1, 1, 1, 1), 2);
    // Two blank pictures would also be equal, and so would two zero widths; the last check of the
    // loop rules out text without any width.
    EXPECT_TRUE(std::equal(drawn.pixels.begin(), drawn.pixels.end(), expected.pixels.begin()));
    EXPECT_EQ(TextWidth(text, 2), TextWidth(shown, 2));
    EXPECT_GT(TextWidth(text), 0);
  }
}

TEST(ContactSheet, CellsSitUnderTheirCaptions) {
  std::vector<Image> cells;
  std::vector<std::string> captions;
  for (int i = 0; i < 8; ++i) {
    // Eighths are exact in binary, so the colours can be compared with equality after they are
    // copied into the sheet.
    cells.emplace_back(40, 30, AColor(i / 8.0f, 0, 0, 1));
    captions.push_back("cell " + std::to_string(i));
  }
  const Image sheet = ComposeContactSheet(cells, captions, 4);
  EXPECT_EQ(sheet.width, 160);
  EXPECT_EQ(sheet.height, 2 * (30 + kCaptionHeight));
  for (int i = 0; i < 8; ++i) {
    // This is the middle of cell i below its own caption. With the 22-pixel strip, cell 5 is in
    // column 1 and row 1: x = 40 + 20 = 60 and y = 52 + 22 + 15 = 89.
    const int x = (i % 4) * 40 + 20, y = (i / 4) * (30 + kCaptionHeight) + kCaptionHeight + 15;
    EXPECT_EQ(sheet.at(x, y), AColor(i / 8.0f, 0, 0, 1)) << i;
  }
  // Caption text is drawn in white somewhere in the first strip.
  bool ink = false;
  // The search covers the caption strip above the first cell only. No cell contains white, so a
  // white pixel there can come only from the text.
  for (int y = 0; y < kCaptionHeight; ++y) {
    for (int x = 0; x < 40; ++x) ink = ink || sheet.at(x, y) == AColor(1, 1, 1, 1);
  }
  EXPECT_TRUE(ink);
  // Eight cells with one caption are refused; the two lists must have the same length.
  EXPECT_THROW(ComposeContactSheet(cells, {"one"}, 4), std::invalid_argument);
}

}  // namespace
}  // namespace velquin::render

// The image path's size checks: a sheet's size in 64 bits, and images over
// the pixel limit refused by the encoders and the contact sheet before any
// pixel is touched (the images here claim a size and hold no pixels).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/ContactSheet.h"
#include "image/Image.h"

namespace {

using velquin::render::ContactSheetSize;
using velquin::render::Image;

// The pixel limit, restated so that a wrong constant cannot agree with itself.
constexpr unsigned long long kImagePixelLimit = 140000000ull;

Image claimed(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  return img;
}

TEST(ImageLimits, ContactSheetSizeHasNoIntOverflow) {
  struct Row {
    int cells, columns, w, h;
    unsigned long long width, height;
  };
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

TEST(ImageLimits, ImagesOverThePixelLimitAreRefused) {
  struct Row {
    const char* what;
    int w, h;
  };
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
    velquin::render::CheckEncodable(claimed(16384, 16384));
  } catch (const velquin::render::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(kImagePixelLimit)), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(velquin::render::CheckEncodable(Image(4, 3)));
}

TEST(ImageLimits, ContactSheetOverThePixelLimitIsRefusedBeforeItIsMade) {
  const std::vector<Image> cells(8, claimed(16384, 16384));
  const std::vector<std::string> captions(8, "cell");
  EXPECT_THROW(velquin::render::ComposeContactSheet(cells, captions, 4), std::invalid_argument);
}

}  // namespace

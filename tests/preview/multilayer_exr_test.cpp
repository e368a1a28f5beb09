// Multi-layer EXR: layers, exact 32-bit ids and header attributes read back
// as written, through our reader and through tinyexr's own; and the face
// number read back exactly from the map's FaceIndex colour.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "image/ContactSheet.h"
#include "image/FaceId.h"
#include "image/LayerSheet.h"
#include "image/exr/MultiLayerExr.h"
#include "tinyexr.h"

namespace velquin::render {
namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(FaceId, ByteScaleIsTheFloatNearestOneOver255) { EXPECT_EQ(Bits(kFaceByteScale), 0x3B808081u); }

TEST(FaceId, EveryColourDecodesToItsFace) {
  struct Row {
    uint32_t face;
    AColor colour;
  };
  const float k = kFaceByteScale;
  const Row rows[] = {{0, AColor(0, 0, 0, 1)},
                      {1, AColor(k, 0, 0, 1)},
                      {255, AColor(1, 0, 0, 1)},
                      {256, AColor(0, k, 0, 1)},
                      {65535, AColor(1, 1, 0, 1)},
                      {(1u << 24) - 1, AColor(1, 1, 1, 1)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.face);
    EXPECT_EQ(EncodeFaceId(row.face), row.colour);
    EXPECT_EQ(DecodeFaceId(row.colour), row.face);
  }
  // Every byte value in every channel, low and high.
  for (uint32_t b = 0; b < 256; ++b) {
    for (uint32_t face : {b, b << 8, b << 16, b * 0x010101u, 0xABCD00u | b}) {
      ASSERT_EQ(DecodeFaceId(EncodeFaceId(face)), face) << face;
    }
  }
}

TEST(FaceId, OnlyTheLow24BitsAreEncoded) {
  EXPECT_EQ(EncodeFaceId(1u << 24), AColor(0, 0, 0, 1));
  EXPECT_EQ(DecodeFaceId(EncodeFaceId(0xFF000102u)), 0x000102u);
}

TEST(FaceId, ColoursThatNoFaceGivesAreNoFace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.5 lies between two byte values; the others are out of range.
  for (const AColor& c : {AColor(0.5f, 0, 0, 1), AColor(0, -kFaceByteScale, 0, 1), AColor(0, 0, 1.5f, 1), AColor(nan, 0, 0, 1)}) {
    EXPECT_EQ(DecodeFaceId(c), kNoFace);
  }
}

TEST(FaceId, PixelsWithoutAnObjectHaveNoFace) {
  Image img(3, 1);
  img.pixels[0] = EncodeFaceId(7);
  img.pixels[1] = AColor(0, 0, 0, 0);
  img.pixels[2] = EncodeFaceId(0);
  EXPECT_EQ(DecodeFaceIds(img, {0, -1, 1}), (std::vector<uint32_t>{7, kNoFace, 0}));
}

// A 5 x 3 file with two colour layers, a coverage channel and ids.
struct Fixture {
  static constexpr int kW = 5, kH = 3;
  Image normal{kW, kH}, bary{kW, kH};
  std::vector<float> coverage;
  std::vector<uint32_t> ids;
  Fixture() {
    for (int i = 0; i < kW * kH; ++i) {
      normal.pixels[i] = AColor(i * 0.1f, -1.0f / (i + 1), 1e-30f * i, 1);
      bary.pixels[i] = AColor(0.25f, 0.5f, i * 1e6f, 1);
      coverage.push_back(i % 2 ? 1.0f : 0.25f);
    }
    ids = {0, 1, 255, 256, 65535, (1u << 24) - 1, kNoFace, 0x80000000u, 7, 7, 7, 7, 7, 7, 123456};
  }
  LayeredExr Exr(ExrCompression compression = ExrCompression::Zip) const {
    LayeredExr exr(kW, kH);
    exr.AddColour("Normal", normal);
    exr.AddColour("BaryCoords", bary);
    exr.AddFloat("A", coverage);
    exr.AddUint("FaceIndex.id", ids);
    exr.AddAttribute("velquin/infoType", "Normal,BaryCoords,FaceIndex");
    exr.AddAttribute("velquin/settings", "infoType=Normal wrapMode=Repeat");
    exr.SetCompression(compression);
    return exr;
  }
};

TEST(LayeredExr, EveryCompressionReadsBackExactly) {
  const Fixture f;
  for (ExrCompression c : {ExrCompression::None, ExrCompression::Rle, ExrCompression::Zips, ExrCompression::Zip}) {
    SCOPED_TRACE(static_cast<int>(c));
    const DecodedExr back = DecodeLayeredExr(f.Exr(c).Encode());
    EXPECT_EQ(back.compression, c);
    ASSERT_EQ(back.width, Fixture::kW);
    ASSERT_EQ(back.height, Fixture::kH);
    EXPECT_EQ(back.Layers(), (std::vector<std::string>{"", "BaryCoords", "FaceIndex", "Normal"}));
    ASSERT_EQ(back.uints.count("FaceIndex.id"), 1u);
    EXPECT_EQ(back.uints.at("FaceIndex.id"), f.ids);
    EXPECT_EQ(back.floats.at("A"), f.coverage);
    for (size_t i = 0; i < f.normal.pixels.size(); ++i) {
      EXPECT_EQ(back.floats.at("Normal.R")[i], f.normal.pixels[i].r);
      EXPECT_EQ(back.floats.at("Normal.G")[i], f.normal.pixels[i].g);
      EXPECT_EQ(back.floats.at("Normal.B")[i], f.normal.pixels[i].b);
      EXPECT_EQ(back.floats.at("BaryCoords.B")[i], f.bary.pixels[i].b);
    }
    EXPECT_EQ(back.attributes.at("velquin/infoType"), "Normal,BaryCoords,FaceIndex");
    EXPECT_EQ(back.attributes.at("velquin/settings"), "infoType=Normal wrapMode=Repeat");
  }
}

TEST(LayeredExr, TinyexrSeesSortedChannelsOfTheirTypesAndStringAttributes) {
  const std::vector<unsigned char> bytes = Fixture().Exr().Encode();
  EXRVersion version;
  ASSERT_EQ(ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()), TINYEXR_SUCCESS);
  EXPECT_EQ(version.multipart, 0);
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  ASSERT_EQ(ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &err), TINYEXR_SUCCESS);
  std::vector<std::string> names;
  for (int c = 0; c < header.num_channels; ++c) {
    names.push_back(header.channels[c].name);
    EXPECT_EQ(header.pixel_types[c], names.back() == "FaceIndex.id" ? TINYEXR_PIXELTYPE_UINT : TINYEXR_PIXELTYPE_FLOAT)
        << names.back();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "BaryCoords.B", "BaryCoords.G", "BaryCoords.R", "FaceIndex.id", "Normal.B",
                                             "Normal.G", "Normal.R"}));
  EXPECT_EQ(header.compression_type, TINYEXR_COMPRESSIONTYPE_ZIP);
  int strings = 0;
  for (int a = 0; a < header.num_custom_attributes; ++a) {
    if (std::string(header.custom_attributes[a].type) == "string") ++strings;
  }
  EXPECT_EQ(strings, 2);
  FreeEXRHeader(&header);
}

TEST(LayeredExr, SinglePassFilesCarryTheirAttributes) {
  Image img(4, 2, AColor(0.5f, 0.25f, -1, 1));
  img.at(3, 1) = AColor(0, 0, 0, 0);
  const std::vector<unsigned char> bytes = EncodeExr(img, {{"velquin/infoType", "Normal"}}, ExrCompression::Rle);
  const Image back = DecodeExr(bytes);
  for (size_t i = 0; i < img.pixels.size(); ++i) EXPECT_EQ(back.pixels[i], img.pixels[i]) << i;
  const DecodedExr layers = DecodeLayeredExr(bytes);
  EXPECT_EQ(layers.Layers(), std::vector<std::string>{""});
  EXPECT_EQ(layers.attributes.at("velquin/infoType"), "Normal");
  EXPECT_EQ(layers.compression, ExrCompression::Rle);
}

TEST(LayerSheet, ShowsEachLayerTheIdsAndTheCoverage) {
  const Fixture f;
  const Image sheet = ComposeLayerSheet(DecodeLayeredExr(f.Exr().Encode()));
  // BaryCoords, Normal, FaceIndex.id, A: four cells in one row.
  ASSERT_EQ(sheet.width, 4 * Fixture::kW);
  ASSERT_EQ(sheet.height, Fixture::kH + kCaptionHeight);
  for (int y = 0; y < Fixture::kH; ++y) {
    for (int x = 0; x < Fixture::kW; ++x) {
      const size_t i = static_cast<size_t>(y * Fixture::kW + x);
      const float a = f.coverage[i];
      EXPECT_EQ(sheet.at(3 * Fixture::kW + x, kCaptionHeight + y), AColor(a, a, a, 1)) << i;
      // Where the coverage is full the layer shows as it is.
      if (a == 1.0f) {
        EXPECT_EQ(sheet.at(Fixture::kW + x, kCaptionHeight + y), f.normal.pixels[i]) << i;
      }
    }
  }
  // No face: the sheet's background; two different ids: two colours.
  const AColor none = sheet.at(2 * Fixture::kW + 1, kCaptionHeight + 1);  // id kNoFace
  EXPECT_EQ(none, AColor(0.08f, 0.08f, 0.08f, 1.0f));
  EXPECT_NE(sheet.at(2 * Fixture::kW + 0, kCaptionHeight), sheet.at(2 * Fixture::kW + 1, kCaptionHeight));
  EXPECT_THROW(ComposeLayerSheet(DecodedExr()), ImageError);
}

TEST(LayeredExr, RefusesWhatCannotBeWritten) {
  LayeredExr exr(2, 2);
  EXPECT_THROW(LayeredExr(0, 2), ImageError);
  EXPECT_THROW(exr.Encode(), ImageError);  // no channels
  EXPECT_THROW(exr.AddColour("Normal", Image(3, 2)), ImageError);
  EXPECT_THROW(exr.AddFloat("A", std::vector<float>(3)), ImageError);
  EXPECT_THROW(exr.AddUint("", std::vector<uint32_t>(4)), ImageError);
  exr.AddFloat("A", std::vector<float>(4, 1.0f));
  EXPECT_THROW(exr.AddFloat("A", std::vector<float>(4)), ImageError);
  EXPECT_THROW(DecodeLayeredExr({1, 2, 3, 4}), ImageError);
}

}  // namespace
}  // namespace velquin::render

// Multi-layer EXR: layers, exact 32-bit ids and header attributes read back
// as written, through our reader and through tinyexr's own; and the face
// number read back exactly from the map's FaceIndex colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/ContactSheet.h"
#include "image/FaceId.h"
#include "image/LayerSheet.h"
#include "image/exr/ExrBlocks.h"
#include "image/exr/MultiLayerExr.h"
#include "parallel/WorkerPool.h"
#include "tinyexr.h"

namespace velquin::render {
namespace {

// Copies the bytes rather than casting the pointer, which the aliasing rules forbid. The tests use
// it to compare floats exactly and to build float patterns as raw 32-bit words.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Compared as bits, so a constant that is off by a single unit in the last place fails.
TEST(FaceId, ByteScaleIsTheFloatNearestOneOver255) { EXPECT_EQ(Bits(kFaceByteScale), 0x3B808081u); }

// Red holds the low byte of the face number, green the middle one and blue the high one. Face 256
// is 0x000100, so only green is set, to one step; 65535 is 0x00FFFF, so red and green are full and
// blue is 0.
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
    // Puts b alone in each byte, then in all three at once, then in the low byte under fixed upper
    // ones. For b = 1 the faces are 1, 256, 65536, 0x010101 and 0xABCD01.
    for (uint32_t face : {b, b << 8, b << 16, b * 0x010101u, 0xABCD00u | b}) {
      ASSERT_EQ(DecodeFaceId(EncodeFaceId(face)), face) << face;
    }
  }
}

// Numbers from 1 << 24 up wrap silently: 1 << 24 gets the colour of face 0, and 0xFF000102 comes
// back without its top byte. The colour alone therefore cannot tell such faces apart.
TEST(FaceId, OnlyTheLow24BitsAreEncoded) {
  EXPECT_EQ(EncodeFaceId(1u << 24), AColor(0, 0, 0, 1));
  EXPECT_EQ(DecodeFaceId(EncodeFaceId(0xFF000102u)), 0x000102u);
}

// Decoding must reject these colours, not round or clamp them to a neighbouring face. NaN needs
// its own case because every ordered comparison with it is false, so a check for "below 0 or above
// 1" would let it pass.
TEST(FaceId, ColoursThatNoFaceGivesAreNoFace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.5 lies between two byte values; the others are out of range.
  for (const AColor& c : {AColor(0.5f, 0, 0, 1), AColor(0, -kFaceByteScale, 0, 1), AColor(0, 0, 1.5f, 1), AColor(nan, 0, 0, 1)}) {
    EXPECT_EQ(DecodeFaceId(c), kNoFace);
  }
}

// Face 0 is opaque black, so black by itself does not mean "nothing here". The second argument
// gives an object index for each pixel: -1 yields kNoFace, while the last pixel, on object 1,
// stays face 0.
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
      // Values that a 16-bit half float would spoil: thirds and other endless fractions,
      // negatives, and steps of 1e-30 that would become 0. An exact match after reading proves the
      // file holds full floats.
      normal.pixels[i] = AColor(i * 0.1f, -1.0f / (i + 1), 1e-30f * i, 1);
      // Blue passes the largest half float, 65504, from i = 1 on.
      bary.pixels[i] = AColor(0.25f, 0.5f, i * 1e6f, 1);
      // Odd pixels are fully covered and even ones a quarter. The sheet tests rely on this to find
      // pixels where the layer shows unblended.
      coverage.push_back(i % 2 ? 1.0f : 0.25f);
    }
    // One id for each of the 15 pixels, row by row. The sheet test depends on the positions: ids 0
    // and 1 open the top row, and index 6, which is x = 1, y = 1, is kNoFace. 0x80000000 needs a
    // bit that the 24-bit face colour cannot carry.
    ids = {0, 1, 255, 256, 65535, (1u << 24) - 1, kNoFace, 0x80000000u, 7, 7, 7, 7, 7, 7, 123456};
  }
  // The channels are added in an order that is not alphabetical, so the tests that expect sorted
  // names and layers check real sorting.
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
    // These two stop the test on a wrong size, because the loop below indexes the channels without
    // a bounds check.
    ASSERT_EQ(back.width, Fixture::kW);
    ASSERT_EQ(back.height, Fixture::kH);
    // The layer is the part of the channel name before the dot. "A" has no dot and so gives the
    // empty name, which sorts first.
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

// Uses tinyexr's parser as an independent witness: a mistake made alike in our writer and our
// reader would cancel out in a round trip, but not here.
TEST(LayeredExr, TinyexrSeesSortedChannelsOfTheirTypesAndStringAttributes) {
  const std::vector<unsigned char> bytes = Fixture().Exr().Encode();
  EXRVersion version;
  ASSERT_EQ(ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()), TINYEXR_SUCCESS);
  EXPECT_EQ(version.multipart, 0);
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  // The version must be parsed first and the header initialised, since the header parser takes
  // both.
  ASSERT_EQ(ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &err), TINYEXR_SUCCESS);
  std::vector<std::string> names;
  for (int c = 0; c < header.num_channels; ++c) {
    names.push_back(header.channels[c].name);
    // names.back() is the channel pushed just above; only the id channel may be an integer one.
    EXPECT_EQ(header.pixel_types[c], names.back() == "FaceIndex.id" ? TINYEXR_PIXELTYPE_UINT : TINYEXR_PIXELTYPE_FLOAT)
        << names.back();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "BaryCoords.B", "BaryCoords.G", "BaryCoords.R", "FaceIndex.id", "Normal.B",
                                             "Normal.G", "Normal.R"}));
  EXPECT_EQ(header.compression_type, TINYEXR_COMPRESSIONTYPE_ZIP);
  int strings = 0;
  // Counts string attributes only, so a custom attribute of another type would not upset the
  // expected two.
  for (int a = 0; a < header.num_custom_attributes; ++a) {
    if (std::string(header.custom_attributes[a].type) == "string") ++strings;
  }
  EXPECT_EQ(strings, 2);
  // Releases what the parser allocated inside the header.
  FreeEXRHeader(&header);
}

TEST(LayeredExr, SinglePassFilesCarryTheirAttributes) {
  Image img(4, 2, AColor(0.5f, 0.25f, -1, 1));
  // A fully transparent pixel, so a reader that filled in alpha 1 would fail the comparison below.
  img.at(3, 1) = AColor(0, 0, 0, 0);
  const std::vector<unsigned char> bytes = EncodeExr(img, {{"velquin/infoType", "Normal"}}, ExrCompression::Rle);
  const Image back = DecodeExr(bytes);
  for (size_t i = 0; i < img.pixels.size(); ++i) EXPECT_EQ(back.pixels[i], img.pixels[i]) << i;
  // The same bytes through the layered reader: channels without a prefix form one layer with the
  // empty name.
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
  // Each cell is a caption strip with the image under it, so image row y lies at kCaptionHeight +
  // y, and cell n starts at x = n * kW.
  ASSERT_EQ(sheet.height, Fixture::kH + kCaptionHeight);
  for (int y = 0; y < Fixture::kH; ++y) {
    for (int x = 0; x < Fixture::kW; ++x) {
      const size_t i = static_cast<size_t>(y * Fixture::kW + x);
      const float a = f.coverage[i];
      // The fourth cell shows the coverage itself as opaque grey.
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
  // The first two pixels of the top row have ids 0 and 1.
  EXPECT_NE(sheet.at(2 * Fixture::kW + 0, kCaptionHeight), sheet.at(2 * Fixture::kW + 1, kCaptionHeight));
  // With no channels there is no cell to lay out, and that is an error, not an empty image.
  EXPECT_THROW(ComposeLayerSheet(DecodedExr()), ImageError);
}

TEST(LayerSheet, ABakesExactCoverageHasACellBesideItsAlpha) {
  const Fixture f;
  LayeredExr exr = f.Exr();
  // A bake: A whole over the padding, the exact coverage apart.
  std::vector<float> exact(f.coverage.size());
  // Marks pixels 1, 5, 9 and 13, a subset of the odd pixels where A is 1, so the two coverage
  // cells differ and cannot be swapped unnoticed.
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = i % 4 == 1 ? 1.0f : 0.0f;
  exr.AddFloat("coverage", exact);
  const Image sheet = ComposeLayerSheet(DecodeLayeredExr(exr.Encode()));
  // BaryCoords, Normal, FaceIndex.id, A, coverage: four cells a row.
  ASSERT_EQ(sheet.width, 4 * Fixture::kW);
  // Five cells at four a row wrap into a second row.
  ASSERT_EQ(sheet.height, 2 * (Fixture::kH + kCaptionHeight));
  for (int y = 0; y < Fixture::kH; ++y) {
    for (int x = 0; x < Fixture::kW; ++x) {
      const size_t i = static_cast<size_t>(y * Fixture::kW + x);
      const float a = f.coverage[i], c = exact[i];
      EXPECT_EQ(sheet.at(3 * Fixture::kW + x, kCaptionHeight + y), AColor(a, a, a, 1)) << i;
      // The fifth cell starts the second row at x = 0. Above its image lie the first caption, the
      // first image and its own caption: 2 * kCaptionHeight + kH.
      EXPECT_EQ(sheet.at(x, 2 * kCaptionHeight + Fixture::kH + y), AColor(c, c, c, 1)) << i;
    }
  }
}

// tinyexr's own encoder on the same channels: the bytes the streaming
// writer must reproduce.
std::vector<unsigned char> TinyexrBytes(int w, int h, const std::vector<std::pair<std::string, std::vector<uint32_t>>>& channels,
                                        const ImageAttributes& attributes, int compression) {
  // These vectors own what the header and image point to, so they must stay alive and keep their
  // size until the save call returns.
  std::vector<EXRChannelInfo> infos(channels.size());
  std::vector<int> types(channels.size());
  std::vector<unsigned char*> planes(channels.size());
  for (size_t i = 0; i < channels.size(); ++i) {
    std::snprintf(infos[i].name, sizeof infos[i].name, "%s", channels[i].first.c_str());
    // The type is chosen by the last letter: "FaceIndex.id" ends in d and is an integer channel,
    // "A" and "Normal.B" are floats. A float channel whose name ends in d would be written as
    // integers, and an empty name is not allowed.
    types[i] = channels[i].first.back() == 'd' ? TINYEXR_PIXELTYPE_UINT : TINYEXR_PIXELTYPE_FLOAT;
    // tinyexr takes non-const byte pointers. The words are passed as they are, so float channels
    // must already hold float bit patterns.
    planes[i] = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(channels[i].second.data()));
  }
  std::vector<EXRAttribute> attrs(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    std::snprintf(attrs[i].name, sizeof attrs[i].name, "%s", attributes[i].first.c_str());
    std::snprintf(attrs[i].type, sizeof attrs[i].type, "string");
    attrs[i].value = reinterpret_cast<unsigned char*>(const_cast<char*>(attributes[i].second.data()));
    attrs[i].size = static_cast<int>(attributes[i].second.size());
  }
  EXRImage image;
  InitEXRImage(&image);
  image.num_channels = static_cast<int>(channels.size());
  image.images = planes.data();
  image.width = w;
  image.height = h;
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = static_cast<int>(channels.size());
  header.channels = infos.data();
  header.pixel_types = types.data();
  // The type asked for in the file equals the type in memory, so tinyexr converts nothing to half.
  header.requested_pixel_types = types.data();
  header.compression_type = compression;
  header.num_custom_attributes = static_cast<int>(attrs.size());
  header.custom_attributes = attrs.empty() ? nullptr : attrs.data();
  unsigned char* memory = nullptr;
  const char* err = nullptr;
  const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
  // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
  // function that returns a vector.
  EXPECT_GT(size, 0u) << (err ? err : "");
  std::vector<unsigned char> out(memory, memory + size);
  // tinyexr allocates the buffer with malloc, so it is released with free, after the copy.
  std::free(memory);
  return out;
}

// A w x h test pattern per channel: flat areas (long runs), ramps and noise
// (blocks that do not compress and are stored as they are).
std::vector<uint32_t> Pattern(int w, int h, uint32_t seed) {
  std::vector<uint32_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Each seed starts a different sequence; the unsigned arithmetic wraps by definition, so the
  // pattern is the same on every platform.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t y = i / static_cast<size_t>(w);
    state = state * 1664525u + 1013904223u;
    // Rows repeat in threes: flat, ramp, noise. Row 0 is all 1.0, row 1 climbs 0, 0.125, 0.25 and
    // so on, and row 2 is raw generator words. As floats some of those words can be NaN, so the
    // tests compare bytes, not values.
    if (y % 3 == 0) v[i] = Bits(1.0f);
    else if (y % 3 == 1) v[i] = Bits(static_cast<float>(i % static_cast<size_t>(w)) * 0.125f);
    else v[i] = state;
  }
  return v;
}

TEST(LayeredExr, StreamedBytesAreTinyexrsOwn) {
  struct Row {
    int w, h, threads;
    ExrCompression compression;
    int tinyexr;
  };
  // The sizes hit uneven ends: ZIP packs 16 lines to a block, so 41 lines make blocks of 16, 16
  // and 9, and 100 lines end with a block of 4. The thread counts vary because they must not
  // change a byte.
  const Row rows[] = {
      {5, 3, 1, ExrCompression::None, TINYEXR_COMPRESSIONTYPE_NONE},
      {37, 41, 3, ExrCompression::Rle, TINYEXR_COMPRESSIONTYPE_RLE},
      {300, 7, 1, ExrCompression::Rle, TINYEXR_COMPRESSIONTYPE_RLE},
      {37, 41, 2, ExrCompression::Zips, TINYEXR_COMPRESSIONTYPE_ZIPS},
      {37, 41, 0, ExrCompression::Zip, TINYEXR_COMPRESSIONTYPE_ZIP},
      {64, 100, 5, ExrCompression::Zip, TINYEXR_COMPRESSIONTYPE_ZIP},
      {1, 1, 4, ExrCompression::Zip, TINYEXR_COMPRESSIONTYPE_ZIP},
  };
  const ImageAttributes attributes = {{"velquin/infoType", "Normal"}, {"velquin/settings", ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h) + ", compression " +
                 std::to_string(static_cast<int>(r.compression)) + ", threads " + std::to_string(r.threads));
    // Listed in name order, the order in which the file must hold them.
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> channels = {
        {"A", Pattern(r.w, r.h, 1)}, {"FaceIndex.id", Pattern(r.w, r.h, 2)}, {"Normal.B", Pattern(r.w, r.h, 3)}};
    LayeredExr exr(r.w, r.h, r.threads);
    // Added out of order: the file has them by name.
    exr.AddUint("FaceIndex.id", channels[1].second);
    std::vector<float> a(channels[0].second.size()), b(channels[2].second.size());
    // Copies bits, not values: assigning the integers to floats would convert them and lose the
    // pattern.
    std::memcpy(a.data(), channels[0].second.data(), a.size() * 4);
    std::memcpy(b.data(), channels[2].second.data(), b.size() * 4);
    exr.AddFloat("Normal.B", b);
    exr.AddFloat("A", a);
    for (const auto& [name, value] : attributes) exr.AddAttribute(name, value);
    exr.SetCompression(r.compression);
    // tinyexr deflates at zlib's default level.
    exr.SetZipLevel(6);
    // Comparing whole files also pins the header, the offset table and the block layout, not just
    // the pixels.
    EXPECT_EQ(exr.Encode(), TinyexrBytes(r.w, r.h, channels, attributes, r.tinyexr));
  }
}

// At the writer's own zlib level, ZIP and ZIPS files read back to the very
// values of tinyexr's files of the same channels.
TEST(LayeredExr, ZipFilesAtTheOwnLevelDecodeToTheSameValues) {
  const int w = 64, h = 100;
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> channels = {
      {"A", Pattern(w, h, 1)}, {"FaceIndex.id", Pattern(w, h, 2)}, {"Normal.B", Pattern(w, h, 3)}};
  // No zip level is set here, so the compressed bytes may differ from tinyexr's; only the decoded
  // values must agree.
  for (const auto& [compression, tinyexr] : {std::pair{ExrCompression::Zip, TINYEXR_COMPRESSIONTYPE_ZIP},
                                             std::pair{ExrCompression::Zips, TINYEXR_COMPRESSIONTYPE_ZIPS}}) {
    LayeredExr exr(w, h, 3);
    std::vector<float> a(channels[0].second.size()), b(channels[2].second.size());
    std::memcpy(a.data(), channels[0].second.data(), a.size() * 4);
    std::memcpy(b.data(), channels[2].second.data(), b.size() * 4);
    exr.AddFloat("A", a);
    exr.AddUint("FaceIndex.id", channels[1].second);
    exr.AddFloat("Normal.B", b);
    exr.SetCompression(compression);
    const std::vector<unsigned char> ours = exr.Encode();
    const DecodedExr mine = DecodeLayeredExr(ours), theirs = DecodeLayeredExr(TinyexrBytes(w, h, channels, {}, tinyexr));
    EXPECT_EQ(mine.compression, compression);
    // Together with the loop over tinyexr's channels, this rules out both missing and extra float
    // channels.
    ASSERT_EQ(mine.floats.size(), 2u);
    for (const auto& [name, values] : theirs.floats) {
      ASSERT_TRUE(mine.floats.count(name)) << name;
      // Compared as bytes because the noise rows can hold NaN, which is unequal to itself.
      EXPECT_EQ(std::memcmp(mine.floats.at(name).data(), values.data(), values.size() * 4), 0) << name;
    }
    EXPECT_EQ(mine.uints, theirs.uints);
    // Both files went through the same reader, so the ids are also checked against the source.
    EXPECT_EQ(mine.uints.at("FaceIndex.id"), channels[1].second);
  }
}

// Records what the encoder does with a sink.
struct RecordingSink : ByteSink {
  bool patchable = true;
  // Writes are counted from 1, so SIZE_MAX in practice means no failure.
  size_t failAtWrite = SIZE_MAX;
  MemorySink memory;
  size_t writes = 0, largestWrite = 0, patches = 0;
  void Write(const void* data, size_t size) override {
    // The failing write is counted but not stored. Only that one write throws and a later one
    // would succeed, so the count shows whether the encoder carried on after the error.
    if (++writes == failAtWrite) throw ImageError("disk full");
    largestWrite = std::max(largestWrite, size);
    memory.Write(data, size);
  }
  bool CanPatch() const override { return patchable; }
  uint64_t Position() const override { return memory.Position(); }
  void Patch(uint64_t offset, const void* data, size_t size) override {
    ++patches;
    memory.Patch(offset, data, size);
  }
};

TEST(LayeredExr, StreamsBlockByBlockIntoAnySink) {
  const int w = 256, h = 200;
  Image image(w, h);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const float v = static_cast<float>(i % 977) / 977.0f;
    image.pixels[i] = AColor(v, 1.0f - v, v * v, 1.0f);
  }
  for (bool patchable : {true, false}) {
    SCOPED_TRACE(patchable ? "patchable" : "write only");
    RecordingSink sink;
    // The sink that cannot be patched must end up with the same file, although the encoder cannot
    // go back to fill anything in.
    sink.patchable = patchable;
    // Bytes before the sink's start stay as they are.
    sink.memory.bytes = {'x', 'y'};
    EncodeImage(sink, ImageFormat::Exr, image, {{"velquin/infoType", "Normal"}}, ExrCompression::Zip, 4);
    // The file begins at sink position 2. Its inner offsets must count from its own start, or it
    // would differ from the file encoded into an empty buffer below.
    const std::vector<unsigned char> file(sink.memory.bytes.begin() + 2, sink.memory.bytes.end());
    // Four threads against one: the thread count must not show in the bytes.
    EXPECT_EQ(file, EncodeExr(image, {{"velquin/infoType", "Normal"}}, ExrCompression::Zip, 1));
    EXPECT_EQ(sink.patches, patchable ? 1u : 0u);
    // No write holds more than a block: 16 lines of four float channels.
    EXPECT_LE(sink.largestWrite, static_cast<size_t>(16 * w * 16));
    const Image back = DecodeExr(file);
    for (size_t i = 0; i < image.pixels.size(); ++i) ASSERT_EQ(back.pixels[i], image.pixels[i]) << i;
  }
}

TEST(LayeredExr, ViewsEncodeAsCopies) {
  const Fixture f;
  // The two also differ in thread count, so equal bytes cover that as well.
  LayeredExr copied(Fixture::kW, Fixture::kH), viewed(Fixture::kW, Fixture::kH, 2);
  copied.AddColour("Normal", f.normal, "A");
  viewed.AddColourView("Normal", f.normal, "A");
  EXPECT_EQ(viewed.Encode(), copied.Encode());
  EXPECT_THROW(viewed.AddColourView("Bary", Image(2, 2)), ImageError);
}

TEST(LayeredExr, ASinkThatFailsStopsTheEncoding) {
  Image image(64, 640, AColor(0.5f, 0.25f, 0, 1));
  for (int threads : {1, 4}) {
    // Fails at the very first write, soon after it, and well into the pixel data: ZIPS stores one
    // line to a block, so 640 lines make far more than 20 blocks.
    for (size_t failAt : {1u, 3u, 20u}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", failing write " + std::to_string(failAt));
      RecordingSink sink;
      sink.failAtWrite = failAt;
      try {
        EncodeImage(sink, ImageFormat::Exr, image, {}, ExrCompression::Zips, threads);
        ADD_FAILURE() << "no error";
      } catch (const ImageError& e) {
        // The sink's own exception must reach the caller with its message intact, also when
        // several threads compress.
        EXPECT_STREQ(e.what(), "disk full");
      }
      // Nothing may be written after the failure.
      EXPECT_EQ(sink.writes, failAt);
    }
  }
}

// Files compressed on a pool already running (a bake's, between its
// tiles) are the bytes of files compressed on their own threads, one after
// another on the same pool, and a sink that fails leaves the pool usable.
TEST(LayeredExr, FilesOnRunningWorkersAreTheirOwnThreadsBytes) {
  struct Row {
    int poolThreads, threads, w, h;
  };
  const Row rows[] = {{1, 0, 40, 33}, {3, 0, 256, 256}, {8, 2, 64, 300}, {8, 0, 7, 5}};
  for (const Row& r : rows) {
    SCOPED_TRACE("pool " + std::to_string(r.poolThreads) + ", threads " + std::to_string(r.threads) + ", " +
                 std::to_string(r.w) + " x " + std::to_string(r.h));
    WorkerPool pool(r.poolThreads);
    // Each round ends with a failed encoding, so the second and third files run on a pool that has
    // already seen one.
    for (int file = 0; file < 3; ++file) {
      Image image(r.w, r.h);
      for (size_t i = 0; i < image.pixels.size(); ++i) {
        // Shifting by the file number gives each file other pixels, so data left over from the
        // previous file would show.
        const float v = static_cast<float>((i * 7 + static_cast<size_t>(file)) % 991) / 991.0f;
        image.pixels[i] = AColor(v, 1.0f - v, v * v, 1.0f);
      }
      LayeredExr own(r.w, r.h, r.threads), shared(r.w, r.h, r.threads);
      own.AddColourView("Normal", image, "A");
      shared.AddColourView("Normal", image, "A");
      // The pool is declared outside this loop and so outlives every encoder that uses it.
      shared.UseWorkers(&pool);
      EXPECT_EQ(shared.Encode(), own.Encode());
      RecordingSink failing;
      // The first write succeeds, so the error strikes once encoding is under way.
      failing.failAtWrite = 2;
      EXPECT_THROW(shared.EncodeTo(failing), ImageError);
    }
  }
}

TEST(LayeredExr, LongNamesSetTheLongNamesFlag) {
  LayeredExr exr(2, 1);
  // The name has 42 characters; without the flag, EXR names are limited to 31.
  exr.AddFloat(std::string(40, 'n') + ".R", {1, 2});
  const std::vector<unsigned char> bytes = exr.Encode();
  // The version field is a little-endian integer in bytes 4 to 7, after the magic number. The
  // long-names flag 0x400 therefore appears as 0x4 in byte 5.
  EXPECT_EQ(bytes[5], 0x4);
  EXPECT_EQ(DecodeLayeredExr(bytes).floats.at(std::string(40, 'n') + ".R"), (std::vector<float>{1, 2}));
  EXPECT_EQ(Fixture().Exr().Encode()[5], 0);
}

TEST(LayeredExr, RefusesWhatCannotBeWritten) {
  LayeredExr exr(2, 2);
  EXPECT_THROW(LayeredExr(0, 2), ImageError);
  EXPECT_THROW(exr.Encode(), ImageError);  // no channels
  EXPECT_THROW(exr.AddColour("Normal", Image(3, 2)), ImageError);
  EXPECT_THROW(exr.AddFloat("A", std::vector<float>(3)), ImageError);
  EXPECT_THROW(exr.AddUint("", std::vector<uint32_t>(4)), ImageError);
  // Also shows that the refused "A" above left nothing behind, since its name is still free. The
  // next line then finds it taken.
  exr.AddFloat("A", std::vector<float>(4, 1.0f));
  EXPECT_THROW(exr.AddFloat("A", std::vector<float>(4)), ImageError);
  EXPECT_THROW(DecodeLayeredExr({1, 2, 3, 4}), ImageError);
}

}  // namespace
}  // namespace velquin::render

namespace velquin::render {
namespace {

// What a reader does to a ZIP or RLE block's bytes once inflated: sums the
// differences and interleaves the halves again.
std::vector<unsigned char> Unpredicted(const std::vector<unsigned char>& predicted) {
  const size_t n = predicted.size();
  std::vector<unsigned char> sums(n), out(n);
  // Each byte is the previous sum plus the stored difference less 128, modulo 256: stored 100, 130
  // gives 100, 102. With n = 0 the loop does not run and predicted[0] is never read.
  for (size_t i = 0; i < n; ++i) sums[i] = static_cast<unsigned char>(i == 0 ? predicted[0] : sums[i - 1] + predicted[i] - 128);
  // The first half holds the bytes of even index and gets the extra one when n is odd. For n = 5
  // it is 3 long, so out[1] is sums[3] and out[2] is sums[1].
  const size_t evens = (n + 1) / 2;
  for (size_t i = 0; i < n; ++i) out[i] = i % 2 ? sums[evens + i / 2] : sums[i / 2];
  return out;
}

TEST(ExrBlocks, PredictedBytesUndoToThePixelsAtEverySize) {
  uint32_t state = 7;
  std::vector<size_t> sizes;
  // Every small size, from empty up, covers each remainder that a loop working in steps of 16, 32
  // or 64 bytes can leave.
  for (size_t n = 0; n <= 130; ++n) sizes.push_back(n);
  for (size_t n : {1001u, 4096u, 4099u, 65536u + 33u}) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> raw(n);
    for (unsigned char& b : raw) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte, because the low bits of such a generator repeat after short periods.
      b = static_cast<unsigned char>(state >> 24);
    }
    std::vector<unsigned char> predicted(n);
    exr::Predict(raw.data(), n, predicted.data());
    EXPECT_EQ(Unpredicted(predicted), raw);
  }
}

}  // namespace
}  // namespace velquin::render

// Colour, mono and bump evaluation: what each info type returns and which
// shading-context queries it makes, across frames and the full-range flag.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "RecordingShadeContext.h"
#include "TestUtil.h"
#include "core/Evaluate.h"

namespace {

using velquin::EvalSettings;
using velquin_test::bitsOf;
using velquin_test::RecordingShadeContext;
using Calls = std::vector<std::string>;

// Wildcards for the table below: 99 lies outside the frames -1 to 3 and the flags 0 and 1 that
// rows use, so it cannot be mistaken for a real setting.
constexpr int kAnyFrame = 99;
constexpr int kAnyFlag = 99;

// One expected result, which holds for several settings where a wildcard stands: with both
// wildcards the row is evaluated ten times, five frames by two flags. The calls are the complete
// list of queries in order, so an empty list means the context must not be asked at all.
struct InfoRow {
  int infoType;
  int coordSys;  // kAnyFrame: the same for -1, 0, 1, 2, 3
  int fullRange;  // kAnyFlag: the same for false and true
  AColor expected;
  Calls calls;
};

// The fake answers: UVW (2.25, -0.25, 0.5) on channel 3, bary (0.2, 0.3, 0.5),
// box (-1, 0, 1), face 65535, IOR 1.5; VectorToNoScale gives (0, 0, -1) in
// the camera frame, (0.5, -0.5, 0.25) in the world frame and (-1, 1, 0.5) in
// the object frame.
const std::vector<InfoRow>& infoRows() {
  // Directions and box positions map from -1..1 to 0..1 by (v + 1) / 2, so the box answer (-1, 0,
  // 1) becomes (0, 0.5, 1). The exception is the normal's z in the camera frame with the flag off,
  // which stays at -1; with the flag on it becomes 0. A frame outside 0 to 2 gives a constant
  // without any query: (0.5, 0.5, 0) for the normal, but (0.5, 0.5, 0.5) for reflection and
  // refraction.
  static const std::vector<InfoRow> rows = {
      {-1, kAnyFrame, kAnyFlag, {0, 0, 0, 1}, {}},
      {8, kAnyFrame, kAnyFlag, {0, 0, 0, 1}, {}},
      {velquin::FaceIndex, kAnyFrame, kAnyFlag, {1, 1, 0, 1}, {"FaceNumber"}},
      {velquin::BaryCoords, kAnyFrame, kAnyFlag, {0.2f, 0.3f, 0.5f, 1}, {"BarycentricCoords"}},
      {velquin::UvwCoords, kAnyFrame, kAnyFlag, {0.25f, 0.75f, 0.5f, 1}, {"UVW(3)"}},
      {velquin::ObjectBoundingBox, kAnyFrame, kAnyFlag, {0, 0.5f, 1, 1}, {"PObjRelBox"}},
      {velquin::VertexData, kAnyFrame, kAnyFlag, {0, 0, 0, 1}, {"InMtlEditor"}},

      {velquin::Normal, 0, 0, {0.5f, 0.5f, -1, 1}, {"Normal", "VectorToNoScale(normal,0)"}},
      {velquin::Normal, 0, 1, {0.5f, 0.5f, 0, 1}, {"Normal", "VectorToNoScale(normal,0)"}},
      {velquin::Normal, 1, kAnyFlag, {0.75f, 0.25f, 0.625f, 1}, {"Normal", "VectorToNoScale(normal,1)"}},
      {velquin::Normal, 2, kAnyFlag, {0, 1, 0.75f, 1}, {"Normal", "VectorToNoScale(normal,2)"}},
      {velquin::Normal, -1, kAnyFlag, {0.5f, 0.5f, 0, 1}, {}},
      {velquin::Normal, 3, kAnyFlag, {0.5f, 0.5f, 0, 1}, {}},

      {velquin::ReflectVector, 0, kAnyFlag, {0.5f, 0.5f, 0, 1}, {"ReflectVector", "VectorToNoScale(reflect,0)"}},
      {velquin::ReflectVector, 1, kAnyFlag, {0.75f, 0.25f, 0.625f, 1},
       {"ReflectVector", "VectorToNoScale(reflect,1)"}},
      {velquin::ReflectVector, 2, kAnyFlag, {0, 1, 0.75f, 1}, {"ReflectVector", "VectorToNoScale(reflect,2)"}},
      {velquin::ReflectVector, -1, kAnyFlag, {0.5f, 0.5f, 0.5f, 1}, {}},
      {velquin::ReflectVector, 3, kAnyFlag, {0.5f, 0.5f, 0.5f, 1}, {}},

      {velquin::RefractVector, 0, kAnyFlag, {0.5f, 0.5f, 0, 1},
       {"GetIOR", "RefractVector(1.5)", "VectorToNoScale(refract,0)"}},
      {velquin::RefractVector, 1, kAnyFlag, {0.75f, 0.25f, 0.625f, 1},
       {"GetIOR", "RefractVector(1.5)", "VectorToNoScale(refract,1)"}},
      {velquin::RefractVector, 2, kAnyFlag, {0, 1, 0.75f, 1},
       {"GetIOR", "RefractVector(1.5)", "VectorToNoScale(refract,2)"}},
      {velquin::RefractVector, -1, kAnyFlag, {0.5f, 0.5f, 0.5f, 1}, {}},
      {velquin::RefractVector, 3, kAnyFlag, {0.5f, 0.5f, 0.5f, 1}, {}},
  };
  return rows;
}

TEST(EvalColor, InfoTypesByFrameAndFullRange) {
  for (const InfoRow& row : infoRows()) {
    // The wildcard includes -1 and 3, just outside the valid frames 0 to 2, to show that a bad
    // frame does not disturb info types that ignore it.
    const std::vector<int> frames =
        row.coordSys == kAnyFrame ? std::vector<int>{-1, 0, 1, 2, 3} : std::vector<int>{row.coordSys};
    const std::vector<int> flags = row.fullRange == kAnyFlag ? std::vector<int>{0, 1} : std::vector<int>{row.fullRange};
    for (int frame : frames) {
      for (int flag : flags) {
        SCOPED_TRACE(testing::Message() << "infoType " << row.infoType << ", coordSys " << frame
                                        << ", useFullCameraNormalRange " << flag);
        // Settings and context are built anew for each combination, so the recorded calls start
        // empty. The wrap mode is left at its default, which the UVW row needs to be repeat: 2.25
        // becomes 0.25.
        EvalSettings s;
        s.infoType = row.infoType;
        s.coordSys = frame;
        s.useFullCameraNormalRange = flag != 0;
        // Differs from the 0 used in the wrap test, so "UVW(3)" proves that the channel comes from
        // the settings.
        s.uvwChannel = 3;
        RecordingShadeContext sc;
        sc.faceNumber = 65535;
        // Only the VertexData row asks for this, so its black result is checked for the editor
        // case alone.
        sc.inMtlEditor = TRUE;
        EXPECT_EQ(velquin::EvalColor(s, sc), row.expected);
        // Comparing the whole list catches an extra, missing or reordered query even when the
        // colour is right.
        EXPECT_EQ(sc.calls, row.calls);
      }
    }
  }
}

TEST(EvalColor, FaceIndexBytesByExactBits) {
  // The multiply by 0x3B808081 differs in the last bit from a divide by 255
  // for bytes 3, 7, 51, 100, 200 and 254.
  struct Row {
    int face;
    std::uint32_t r, g, b;
  };
  // The lowest byte goes to red, the next to green and the third to blue: 0x64C833 gives red 0x33
  // (51), green 0xC8 (200) and blue 0x64 (100). Negative numbers are taken by their bit pattern,
  // so -256, or 0xFFFFFF00, gives red 0 and the other two 1.
  const Row rows[] = {
      {0, 0x00000000u, 0x00000000u, 0x00000000u},
      {1, 0x3B808081u, 0x00000000u, 0x00000000u},
      {255, 0x3F800000u, 0x00000000u, 0x00000000u},
      {256, 0x00000000u, 0x3B808081u, 0x00000000u},
      {65535, 0x3F800000u, 0x3F800000u, 0x00000000u},
      {0x030703, 0x3C40C0C2u, 0x3CE0E0E2u, 0x3C40C0C2u},
      {0x64C833, 0x3E4CCCCEu, 0x3F48C8CAu, 0x3EC8C8CAu},
      {0xFE0080, 0x3F008081u, 0x00000000u, 0x3F7EFF00u},
      {16777216, 0x00000000u, 0x00000000u, 0x00000000u},
      {0x7F0A0500, 0x00000000u, 0x3CA0A0A1u, 0x3D20A0A1u},  // top byte dropped
      {-1, 0x3F800000u, 0x3F800000u, 0x3F800000u},
      {-256, 0x00000000u, 0x3F800000u, 0x3F800000u},
  };
  EvalSettings s;
  s.infoType = velquin::FaceIndex;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "face " << row.face);
    RecordingShadeContext sc;
    sc.faceNumber = row.face;
    const AColor c = velquin::EvalColor(s, sc);
    // Bits are compared because a last-bit difference is just what these rows look for.
    EXPECT_EQ(bitsOf(c.r), row.r);
    EXPECT_EQ(bitsOf(c.g), row.g);
    EXPECT_EQ(bitsOf(c.b), row.b);
    EXPECT_EQ(c.a, 1.0f);
  }
}

TEST(EvalColor, UvwWrapsEachComponentByMode) {
  struct Row {
    int wrapMode;
    Point3 uvw;
    AColor expected;
  };
  // Clamp turns NaN into 0. Repeat subtracts the floor, so -1.25 becomes -1.25 + 2 = 0.75 and
  // whole numbers become 0. The unknown mode 3 leaves the values alone, as None does.
  const Row rows[] = {
      {velquin::Clamp, {-0.5f, 0.5f, 1.5f}, {0, 0.5f, 1, 1}},
      {velquin::Clamp, {std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f}, {0, 0.25f, 1, 1}},
      {velquin::Repeat, {2.25f, -0.25f, -1.25f}, {0.25f, 0.75f, 0.75f, 1}},
      {velquin::Repeat, {1.0f, -1.0f, -2.5f}, {0, 0, 0.5f, 1}},
      {velquin::None, {2.25f, -0.25f, 7.0f}, {2.25f, -0.25f, 7.0f, 1}},
      {3, {2.25f, -0.25f, 7.0f}, {2.25f, -0.25f, 7.0f, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "wrapMode " << row.wrapMode << ", uvw " << row.uvw);
    EvalSettings s;
    s.infoType = velquin::UvwCoords;
    s.wrapMode = row.wrapMode;
    s.uvwChannel = 0;
    RecordingShadeContext sc;
    sc.uvw = row.uvw;
    EXPECT_EQ(velquin::EvalColor(s, sc), row.expected);
    EXPECT_EQ(sc.calls, Calls{"UVW(0)"});
  }
}

TEST(EvalColor, BaryCoordsIgnoreWrapMode) {
  for (int mode : {int{velquin::None}, int{velquin::Clamp}, int{velquin::Repeat}, 3}) {
    SCOPED_TRACE(testing::Message() << "wrapMode " << mode);
    EvalSettings s;
    s.infoType = velquin::BaryCoords;
    s.wrapMode = mode;
    RecordingShadeContext sc;
    // Values outside 0..1 make wrapping visible: clamp would give (1, 0, 1) and repeat (0.5, 0.75,
    // 0).
    sc.bary = {1.5f, -0.25f, 2.0f};
    EXPECT_EQ(velquin::EvalColor(s, sc), AColor(1.5f, -0.25f, 2.0f, 1.0f));
  }
}

TEST(EvalMono, ExactProductWithOneThird) {
  struct Row {
    Point3 bary;
    std::uint32_t bits;
  };
  const Row rows[] = {
      {{0.25f, 0.5f, 1.0f}, 0x3F155556u},  // 1.75 x 0x3EAAAAAB; 1.75 / 3 is 0x3F155555
      {{1.0f, 1.0f, 1.0f}, 0x3F800000u},   // white gives exactly 1
      {{0.0f, 0.0f, 0.0f}, 0x00000000u},
      // Red and green are summed first: 1 + 5/8 ulp rounds up, and blue's
      // half ulp then ties up to 1 + 2 ulp. Summing in any other order gives
      // 1 + 1 ulp, and 0x3EAAAAAC.
      {{1.0f, 0x5p-26f, 0x1p-24f}, 0x3EAAAAAEu},
  };
  EvalSettings s;
  // Barycentric coordinates pass through unchanged, so each row's values are exactly the colour
  // that the mono result is computed from.
  s.infoType = velquin::BaryCoords;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "colour " << row.bary);
    RecordingShadeContext sc;
    sc.bary = row.bary;
    // The last row also fails if the sums are carried in a wider type than float, because its
    // result depends on rounding after each addition.
    EXPECT_EQ(bitsOf(velquin::EvalMono(s, sc)), row.bits);
  }
}

TEST(EvalMono, AlphaNeverEnters) {
  // An out-of-range info type gives (0, 0, 0, 1): the alpha of 1 must not count.
  EvalSettings s;
  s.infoType = -1;
  RecordingShadeContext sc;
  // The bit comparison also rules out negative zero, which would compare equal to 0 as a float.
  EXPECT_EQ(bitsOf(velquin::EvalMono(s, sc)), 0u);
}

TEST(EvalNormalPerturb, ZeroWithoutAskingTheContext) {
  // The fake's default answers are mostly nonzero, and the empty call list shows that none of them
  // was read.
  RecordingShadeContext sc;
  EXPECT_EQ(velquin::EvalNormalPerturb(sc), Point3(0, 0, 0));
  EXPECT_TRUE(sc.calls.empty());
}

}  // namespace

// Requirement flags, mapping bits, UV transform and tiling.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "core/Requirements.h"
#include "hostsdk/shading.h"

namespace {

using velquin::EvalSettings;

// Fields not passed in keep the defaults of EvalSettings. The last two parameters have defaults so
// that the mapping test can give only the info type and channel.
EvalSettings settingsFor(int infoType, int uvwChannel, int coordSys = 0, bool fullRange = false) {
  EvalSettings s;
  s.infoType = infoType;
  s.uvwChannel = uvwChannel;
  s.coordSys = coordSys;
  s.useFullCameraNormalRange = fullRange;
  return s;
}

TEST(Requirements, FlagsByInfoTypeWhateverTheFrame) {
  struct Row {
    int infoType;
    int uvwChannel;
    ULONG flags;
  };
  // For UvwCoords the channel picks the flag: 0 gives 0x10000, 1 gives 0x10, and the other
  // channels tried give none. The other rows hold the channel at 1, and the last two use info
  // types outside the named ones, which must ask for nothing.
  const Row rows[] = {
      {velquin::FaceIndex, 1, 0},
      {velquin::BaryCoords, 1, 0},
      {velquin::UvwCoords, 0, 0x10000},
      {velquin::UvwCoords, 1, 0x10},
      {velquin::UvwCoords, 2, 0},
      {velquin::UvwCoords, 99, 0},
      {velquin::UvwCoords, -1, 0},
      {velquin::Normal, 1, 0x408440},
      {velquin::ReflectVector, 1, 0x8400},
      {velquin::RefractVector, 1, 0x8400},
      {velquin::ObjectBoundingBox, 1, 0x40},
      {velquin::VertexData, 1, 0},
      {8, 1, 0},
      {-1, 1, 0},
  };
  for (const Row& row : rows) {
    // Each of the 14 rows runs under four frames and both range settings, 112 checks in all, so a
    // flag that came to depend on either setting would show up here.
    for (int frame : {0, 1, 2, 3}) {
      for (bool fullRange : {false, true}) {
        SCOPED_TRACE(testing::Message() << "infoType " << row.infoType << ", uvwChannel " << row.uvwChannel
                                        << ", coordSys " << frame << ", fullRange " << fullRange);
        EXPECT_EQ(velquin::LocalRequirements(settingsFor(row.infoType, row.uvwChannel, frame, fullRange)), row.flags);
      }
    }
  }
}

TEST(Requirements, MappingBitsFollowTheUvwChannelWhenItFits) {
  struct Row {
    int infoType;
    int uvwChannel;
    int size;
    int bitSet;  // -1: the array stays as it was
  };
  // The channel must be at least 0 and below the array's size: 63 fits in 64 bits, while 64 needs
  // 65. A channel that does not fit leaves the array alone and must not grow it.
  const Row rows[] = {
      {velquin::UvwCoords, 0, 100, 0},   {velquin::UvwCoords, 1, 100, 1},   {velquin::UvwCoords, 5, 100, 5},
      {velquin::UvwCoords, 70, 100, 70}, {velquin::UvwCoords, 63, 64, 63},  {velquin::UvwCoords, 64, 65, 64},
      {velquin::UvwCoords, 99, 64, -1},  {velquin::UvwCoords, 64, 64, -1},  {velquin::UvwCoords, 1, 1, -1},
      {velquin::UvwCoords, 0, 0, -1},    {velquin::UvwCoords, -1, 100, -1}, {velquin::FaceIndex, 1, 100, -1},
      {velquin::BaryCoords, 1, 100, -1}, {velquin::Normal, 1, 100, -1},     {velquin::VertexData, 1, 100, -1},
      {8, 1, 100, -1},                   {-1, 1, 100, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "infoType " << row.infoType << ", uvwChannel " << row.uvwChannel
                                    << ", size " << row.size);
    // Bits already set elsewhere must survive.
    BitArray mapreq(row.size);
    BitArray bumpreq(row.size);
    // Bit 3 exists only in arrays of four bits or more, so the rows of size 0 and 1 start with no
    // bit set.
    if (row.size > 3) {
      mapreq.Set(3);
      bumpreq.Set(3);
    }
    BitArray expected = mapreq;
    // No row may change the second array, so it is compared with its own earlier copy, not with a
    // column of the table.
    const BitArray bumpBefore = bumpreq;
    if (row.bitSet >= 0) expected.Set(row.bitSet);

    velquin::LocalMappingsRequired(settingsFor(row.infoType, row.uvwChannel), mapreq, bumpreq);

    EXPECT_EQ(mapreq.GetSize(), row.size);
    EXPECT_TRUE(mapreq == expected);
    EXPECT_TRUE(bumpreq == bumpBefore);
  }
}

TEST(Requirements, IdentityTransformAndTilingWhateverTheyHeld) {
  // The matrix starts with a scale and an offset, so a call that left it untouched would fail the
  // identity check.
  Matrix3 m(Point3(2, 0, 0), Point3(0, 3, 0), Point3(0, 0, 4), Point3(1, 2, 3));
  velquin::GetUVTransform(m);
  EXPECT_TRUE(m.IsIdentity());
  EXPECT_EQ(velquin::GetTextureTiling(), U_WRAP | V_WRAP);
  // The plain number pins the value itself, which the check above cannot do if the two constants
  // change.
  EXPECT_EQ(velquin::GetTextureTiling(), 3);
}

}  // namespace

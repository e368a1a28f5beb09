// Which parameters each information type uses, the rule behind the rollup's
// greying: the rollup's table, row by row, in every frame.
#include <gtest/gtest.h>

#include "VelquinOracle.h"
#include "params/ParamUse.h"

namespace velquin_test {
namespace {

TEST(ParamUse, FollowsTheTableOfEachInformationType) {
  struct Row {
    int infoType;
    bool wrapMode, coordSys, fullRangeInCamera, uvwChannel, dataChannel;
  };
  const Row rows[] = {
      {0, false, false, false, false, false},  // FaceIndex
      {1, false, false, false, false, false},  // BaryCoords
      {2, true, false, false, true, false},    // UvwCoords
      {3, false, true, true, false, false},    // Normal
      {4, false, true, false, false, false},   // ReflectVector
      {5, false, true, false, false, false},   // RefractVector
      {6, false, false, false, false, false},  // ObjectBoundingBox
      {7, true, false, false, false, true},    // VertexData
      {8, false, false, false, false, false},  // outside the enumeration
      {-1, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    for (int frame : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "infoType " << row.infoType << ", coordSys " << frame);
      EXPECT_TRUE(velquin::paramInUse(kInfoType, row.infoType, frame));
      EXPECT_EQ(velquin::paramInUse(kWrapMode, row.infoType, frame), row.wrapMode);
      EXPECT_EQ(velquin::paramInUse(kCoordSys, row.infoType, frame), row.coordSys);
      EXPECT_EQ(velquin::paramInUse(kFullRange, row.infoType, frame), row.fullRangeInCamera && frame == 0);
      EXPECT_EQ(velquin::paramInUse(kUvwChannel, row.infoType, frame), row.uvwChannel);
      EXPECT_EQ(velquin::paramInUse(kDataChannel, row.infoType, frame), row.dataChannel);
      EXPECT_FALSE(velquin::paramInUse(6, row.infoType, frame));
    }
  }
}

}  // namespace
}  // namespace velquin_test

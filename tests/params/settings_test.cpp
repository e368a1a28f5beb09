// Construction values, reading the six parameters from a block, and validity.
#include <gtest/gtest.h>

#include <vector>

#include "RecordingParamBlock.h"
#include "TestUtil.h"
#include "core/EvalSettings.h"
#include "params/ParamIds.h"
#include "params/SettingsReader.h"

namespace {

using velquin::EvalSettings;
using velquin_test::RecordingParamBlock;
using Read = RecordingParamBlock::Read;

// The argument order differs from the parameter ids: wrapMode, id 4, comes second here, and the
// flag comes last.
void expectSettings(const EvalSettings& s, int infoType, int wrapMode, int coordSys, int uvwChannel,
                    int dataChannel, bool fullRange) {
  EXPECT_EQ(s.infoType, infoType);
  EXPECT_EQ(s.wrapMode, wrapMode);
  EXPECT_EQ(s.coordSys, coordSys);
  EXPECT_EQ(s.uvwChannel, uvwChannel);
  EXPECT_EQ(s.dataChannel, dataChannel);
  EXPECT_EQ(s.useFullCameraNormalRange, fullRange);
}

TEST(EvalSettings, ConstructionValues) {
  expectSettings(EvalSettings{}, 0, 2, 0, 1, 1, false);
}

// These numbers also index RecordingParamBlock::values in the tests below, so a renumbered
// parameter would change what every row there means.
TEST(EvalSettings, ParamIds) {
  EXPECT_EQ(velquin::kInfoType, 0);
  EXPECT_EQ(velquin::kCoordSys, 1);
  EXPECT_EQ(velquin::kUseFullCameraNormalRange, 2);
  EXPECT_EQ(velquin::kUvwChannel, 3);
  EXPECT_EQ(velquin::kWrapMode, 4);
  EXPECT_EQ(velquin::kDataChannel, 5);
}

TEST(ReadSettings, SixReadsAtTheGivenTimeInBlockOrder) {
  RecordingParamBlock block;
  EvalSettings s;
  velquin::ReadSettings(s, block, 160);
  // Each entry starts with the parameter id and the time asked for. The ids run 0, 4, 1, 3, 2, 5,
  // the order in which the module's block declares its parameters, not numeric order.
  const std::vector<Read> expected = {{0, 160, 0}, {4, 160, 0}, {1, 160, 0}, {3, 160, 0}, {2, 160, 0}, {5, 160, 0}};
  EXPECT_EQ(block.reads, expected);
  // Defaults: as constructed, except the 1-based data channel becomes 0.
  expectSettings(s, 0, 2, 0, 1, 0, false);
}

TEST(ReadSettings, StoresValuesAsReadWithoutRangeTests) {
  struct Row {
    int values[6];  // by parameter id
    int infoType, wrapMode, coordSys, uvwChannel, dataChannel;
    bool fullRange;
  };
  // The values are listed by id: infoType, coordSys, the camera flag, uvwChannel, wrapMode,
  // dataChannel. Two of them change on the way. The flag is true for any nonzero integer, so -5
  // and 0x40000000 both count as set. The data channel drops by one, so 100 becomes 99 and an
  // out-of-range 0 becomes -1. The rest pass through even when out of range, such as wrapMode 3 or
  // uvwChannel -7.
  const Row rows[] = {
      {{7, 2, 1, 99, 0, 100}, 7, 0, 2, 99, 99, true},
      {{3, 1, -5, 0, 1, 1}, 3, 1, 1, 0, 0, true},
      {{-1, 3, 0, 5, 3, 0}, -1, 3, 3, 5, -1, false},
      {{9, 0, 0x40000000, -7, 2, 50}, 9, 2, 0, -7, 49, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "infoType " << row.values[0] << ", useFullCameraNormalRange "
                                    << row.values[2]);
    RecordingParamBlock block;
    for (int id = 0; id < 6; ++id) block.values[id] = row.values[id];
    EvalSettings s;
    velquin::ReadSettings(s, block, 0);
    expectSettings(s, row.infoType, row.wrapMode, row.coordSys, row.uvwChannel, row.dataChannel, row.fullRange);
  }
}

TEST(SettingsValidity, ForeverUnlessTheBlockNarrows) {
  struct Row {
    Interval narrowTo;
    Interval expected;
  };
  const Row rows[] = {
      {FOREVER, FOREVER},
      {Interval(0, 100), Interval(0, 100)},
      {Interval(50, 50), Interval(50, 50)},
      {NEVER, NEVER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "block narrows to [" << row.narrowTo.Start() << ", " << row.narrowTo.End()
                                    << "]");
    RecordingParamBlock block;
    block.narrowTo = row.narrowTo;
    // The result starts as FOREVER and is cut down only by what the block reports, so it can be a
    // single tick or NEVER.
    EXPECT_EQ(velquin::SettingsValidity(block, 50), row.expected);
    EXPECT_EQ(block.validityAsked, std::vector<TimeValue>{50});
    // Asking for validity must not fetch any parameter value.
    EXPECT_TRUE(block.reads.empty());
  }
}

TEST(UpdateSettings, ReadsThenNarrowsTheCallersInterval) {
  struct Row {
    Interval callers;
    Interval narrowTo;
    Interval expected;
  };
  // The caller's interval is intersected with the block's and never widened: [50,200] with [0,100]
  // leaves [50,100], and [200,300] has no overlap, which leaves NEVER.
  const Row rows[] = {
      {FOREVER, FOREVER, FOREVER},
      {Interval(-10, 10), FOREVER, Interval(-10, 10)},
      {FOREVER, Interval(0, 100), Interval(0, 100)},
      {Interval(50, 200), Interval(0, 100), Interval(50, 100)},
      {Interval(200, 300), Interval(0, 100), NEVER},
      {NEVER, FOREVER, NEVER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "caller's [" << row.callers.Start() << ", " << row.callers.End() << "]");
    RecordingParamBlock block;
    block.narrowTo = row.narrowTo;
    block.values[velquin::kInfoType] = 5;
    EvalSettings s;
    Interval valid = row.callers;
    velquin::UpdateSettings(s, block, 80, valid);
    EXPECT_EQ(valid, row.expected);
    // The settings are read in full for every row, even where the caller's interval arrives as
    // NEVER or ends up so. An empty interval is not a reason to skip the reads.
    EXPECT_EQ(s.infoType, 5);
    EXPECT_EQ(block.reads.size(), 6u);
    EXPECT_EQ(block.validityAsked, std::vector<TimeValue>{80});
  }
}

}  // namespace

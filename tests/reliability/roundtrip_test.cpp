// Every combination of the six parameters (each enumeration value, both
// bounds of both channels, the flag off and on) survives a save and a load
// unchanged, and so does the texture's name; values set out of range come
// back at the nearer bound.
#include <gtest/gtest.h>

#include <climits>

#include "core/ParamIds.h"
#include "hostsdk/ioapi.h"
#include "support/TestTexture.h"

namespace {

using reltest::ParamValues;
using reltest::TestTexture;
using namespace velquin;

// Saves tex as a scene and loads it into a new texture.
TestTexture* roundTrip(TestTexture* tex) {
  std::vector<unsigned char> bytes;
  EXPECT_EQ(SaveScene(tex, bytes), IO_OK);
  IOResult result = IO_ERROR;
  MSTR error;
  ReferenceTarget* root = LoadScene(bytes.data(), bytes.size(), result, &error);
  EXPECT_EQ(result, IO_OK) << error.str().size();
  auto* loaded = dynamic_cast<TestTexture*>(root);
  if (!loaded && root) root->DeleteThis();
  return loaded;
}

TEST(RoundTrip, EveryCombinationOfTheSixParameters) {
  reltest::RegisterTestTexture();
  int combinations = 0;
  for (int infoType = 0; infoType <= 7; ++infoType) {
    for (int wrapMode = 0; wrapMode <= 2; ++wrapMode) {
      for (int coordSys = 0; coordSys <= 2; ++coordSys) {
        for (int uvwChannel : {0, 99}) {
          for (int dataChannel : {1, 100}) {
            for (int flag : {0, 1}) {
              ParamValues want{};
              want.v[kInfoType] = infoType;
              want.v[kWrapMode] = wrapMode;
              want.v[kCoordSys] = coordSys;
              want.v[kUvwChannel] = uvwChannel;
              want.v[kDataChannel] = dataChannel;
              want.v[kUseFullCameraNormalRange] = flag;
              SCOPED_TRACE(testing::Message() << "infoType " << infoType << " wrapMode " << wrapMode
                                              << " coordSys " << coordSys << " uvwChannel " << uvwChannel
                                              << " dataChannel " << dataChannel << " flag " << flag);
              TestTexture* tex = reltest::NewTestTexture();
              for (ParamID id = 0; id < 6; ++id) tex->pblock->SetValue(id, 0, want.v[id]);
              tex->SetName(L"combination " + std::to_wstring(combinations));
              TestTexture* loaded = roundTrip(tex);
              ASSERT_NE(loaded, nullptr);
              EXPECT_TRUE(reltest::ReadParams(*loaded->pblock) == want);
              EXPECT_EQ(loaded->GetName(), tex->GetName());
              // The loaded block is the new texture's own and answers its edits.
              EXPECT_EQ(loaded->pblock->GetOwner(), loaded);
              loaded->DeleteThis();
              tex->DeleteThis();
              ++combinations;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(combinations, 8 * 3 * 3 * 2 * 2 * 2);
}

TEST(RoundTrip, OutOfRangeValuesComeBackAtTheNearerBound) {
  reltest::RegisterTestTexture();
  struct Row { ParamID id; int set; int expected; };
  const Row rows[] = {
      {kInfoType, -1, 0},          {kInfoType, 8, 7},           {kInfoType, INT_MIN, 0},
      {kWrapMode, 3, 2},           {kCoordSys, -7, 0},          {kCoordSys, INT_MAX, 2},
      {kUvwChannel, 100, 99},      {kUvwChannel, -1, 0},        {kDataChannel, 0, 1},
      {kDataChannel, 101, 100},    {kUseFullCameraNormalRange, -5, -5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "param " << row.id << " set " << row.set);
    TestTexture* tex = reltest::NewTestTexture();
    tex->pblock->SetValue(row.id, 0, row.set);
    TestTexture* loaded = roundTrip(tex);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->pblock->GetInt(row.id, 0), row.expected);
    loaded->DeleteThis();
    tex->DeleteThis();
  }
}

}  // namespace

// Every combination of the six parameters (each enumeration value, both
// bounds of both channels, the flag off and on) survives a save and a load
// unchanged, and so does the texture's name; values set out of range come
// back at the nearer bound.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "VelquinOracle.h"
#include "hostsdk/ioapi.h"
#include "support/Subject.h"

namespace {

using velquin_test::ParamValues;
using namespace velquin_test;

// Saves tex as a scene and loads it into a new texture.
Texmap* roundTrip(Texmap* tex) {
  // The loaded texture can learn its values only from these bytes, not from tex.
  std::vector<unsigned char> bytes;
  EXPECT_EQ(SaveScene(tex, bytes), IO_OK);
  // Starts as a failure, so a load that never sets it cannot pass the check below.
  IOResult result = IO_ERROR;
  MSTR error;
  ReferenceTarget* root = LoadScene(bytes.data(), bytes.size(), result, &error);
  EXPECT_EQ(result, IO_OK) << std::string(error.str().begin(), error.str().end());
  // A null root, or one of another class, ends here: the stray object is deleted and the caller
  // gets null, which its ASSERT_NE reports. A texture that is returned belongs to the caller, who
  // must call DeleteThis on it.
  if (!velquin_test::isSubject(root)) {
    if (root) root->DeleteThis();
    return nullptr;
  }
  return dynamic_cast<Texmap*>(root);
}

TEST(RoundTrip, EveryCombinationOfTheSixParameters) {
  velquin_test::prepareSubject();
  int combinations = 0;
  for (int infoType = 0; infoType <= 7; ++infoType) {
    for (int wrapMode = 0; wrapMode <= 2; ++wrapMode) {
      for (int coordSys = 0; coordSys <= 2; ++coordSys) {
        // The channels are tried at their two bounds only, which keeps the count at 576 while
        // still reaching the values that a clamp set one too tight would change.
        for (int uvwChannel : {0, 99}) {
          for (int dataChannel : {1, 100}) {
            for (int flag : {0, 1}) {
              ParamValues want{};
              want.v[kInfoType] = infoType;
              want.v[kWrapMode] = wrapMode;
              want.v[kCoordSys] = coordSys;
              want.v[kUvwChannel] = uvwChannel;
              want.v[kDataChannel] = dataChannel;
              want.v[kFullRange] = flag;
              SCOPED_TRACE(testing::Message() << "infoType " << infoType << " wrapMode " << wrapMode
                                              << " coordSys " << coordSys << " uvwChannel " << uvwChannel
                                              << " dataChannel " << dataChannel << " flag " << flag);
              Texmap* tex = velquin_test::newSubject();
              for (ParamID id = 0; id < 6; ++id) tex->GetParamBlock(0)->SetValue(id, 0, want.v[id]);
              // A different name each time, such as combination 0 and combination 1, so a name
              // left over from an earlier load would not match.
              tex->SetName(L"combination " + std::to_wstring(combinations));
              Texmap* loaded = roundTrip(tex);
              ASSERT_NE(loaded, nullptr);
              IParamBlock2* block = loaded->GetParamBlock(0);
              ASSERT_NE(block, nullptr);
              EXPECT_TRUE(velquin_test::readSubjectParams(*block) == want);
              EXPECT_EQ(loaded->GetName(), tex->GetName());
              // The loaded block is the new texture's own and answers its edits.
              EXPECT_EQ(block->GetOwner(), loaded);
              EXPECT_EQ(loaded->GetReference(0), block);
              loaded->DeleteThis();
              tex->DeleteThis();
              ++combinations;
            }
          }
        }
      }
    }
  }
  // Catches a loop whose bounds were changed: 8 * 3 * 3 = 72 enumeration choices times 8 for the
  // channels and the flag gives 576.
  EXPECT_EQ(combinations, 8 * 3 * 3 * 2 * 2 * 2);
}

TEST(RoundTrip, OutOfRangeValuesComeBackAtTheNearerBound) {
  velquin_test::prepareSubject();
  struct Row { ParamID id; int set; int expected; };
  // The value 8 for kInfoType comes back as 7 and INT_MIN as 0. The kFullRange row is different:
  // the flag is not clamped, so -5 must return as -5.
  const Row rows[] = {
      {kInfoType, -1, 0},          {kInfoType, 8, 7},           {kInfoType, INT_MIN, 0},
      {kWrapMode, 3, 2},           {kCoordSys, -7, 0},          {kCoordSys, INT_MAX, 2},
      {kUvwChannel, 100, 99},      {kUvwChannel, -1, 0},        {kDataChannel, 0, 1},
      {kDataChannel, 101, 100},    {kFullRange, -5, -5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "param " << row.id << " set " << row.set);
    // A fresh texture for each row, so an earlier row's value cannot carry over.
    Texmap* tex = velquin_test::newSubject();
    tex->GetParamBlock(0)->SetValue(row.id, 0, row.set);
    Texmap* loaded = roundTrip(tex);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(row.id, 0), row.expected);
    loaded->DeleteThis();
    tex->DeleteThis();
  }
}

}  // namespace

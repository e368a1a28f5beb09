// Texture creation through the class descriptor's Create.
#include <gtest/gtest.h>

#include "hostsdk/fpublish.h"
#include "module_fixture.h"
#include "probe.h"

namespace velquin_test {
namespace {

TEST(Create, LoadingFlagMakesNoDifference) {
  TexturePtr loading = createTexture(TRUE);
  TexturePtr fresh = createTexture(FALSE);
  ASSERT_TRUE(loading);
  ASSERT_TRUE(fresh);
  for (Texmap* tex : {loading.get(), fresh.get()}) {
    EXPECT_EQ(tex->ClassID(), kVelquinClassID);
    ASSERT_NE(tex->GetParamBlock(0), nullptr);
    EXPECT_EQ(readParams(*tex->GetParamBlock(0)), kDefaultParams);
  }
  EXPECT_EQ(observe(*loading), observe(*fresh));
}

TEST(Create, TwoCallsGiveTwoTexturesWithTwoBlocks) {
  TexturePtr a = createTexture();
  TexturePtr b = createTexture();
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a->GetParamBlock(0), b->GetParamBlock(0));
  a->GetParamBlock(0)->SetValue(kInfoType, 0, 4);
  EXPECT_EQ(b->GetParamBlock(0)->GetInt(kInfoType), 0);
}

// The interface descriptor registers itself with the class when the module
// starts; Create hands it over again on every call, and the class keeps it
// once.
TEST(Create, KeepsTheInterfacePublishedOnceHoweverOften) {
  ClassDesc2& cd = velquinDesc();
  TexturePtr a = createTexture();
  TexturePtr b = createTexture();
  ASSERT_EQ(cd.NumInterfaces(), 1);
  FPInterface* published = cd.GetInterfaceAt(0);
  EXPECT_EQ(cd.GetInterface(kVelquinInterface), published);
  EXPECT_EQ(cd.GetInterface(L"IVelquin"), published);
  EXPECT_EQ(a->GetInterface(FPINTERFACEDESC_ID), published);
}

TEST(Create, FailedAllocationGivesNullAndLeavesNothingBehind) {
  ClassDesc2& cd = velquinDesc();
  long blocks = HostHeapOperators::LiveBlocks();
  long objects = Animatable::LiveObjects();
  HostHeapOperators::FailNextAllocation();
  EXPECT_EQ(cd.Create(FALSE), nullptr);
  EXPECT_EQ(cd.NumInterfaces(), 1);
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
  EXPECT_EQ(Animatable::LiveObjects(), objects);
  // Only that one allocation failed.
  TexturePtr tex = createTexture();
  EXPECT_TRUE(tex);
}

}  // namespace
}  // namespace velquin_test

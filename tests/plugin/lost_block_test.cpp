// The texture when its block cannot be copied or is gone: Clone of a block
// that refuses to copy gives null and leaves nothing behind; a texture whose
// block the host deleted keeps evaluating its last settings, answers the
// defaults to scripts, and refuses Clone and Save without a crash.
#include <gtest/gtest.h>

#include "hostsdk/fpublish.h"
#include "hostsdk/ioapi.h"
#include "module_fixture.h"
#include "probe.h"

namespace velquin_test {
namespace {

// A block whose copy fails, as the host's does when its heap is full.
class UncopyableBlock : public IParamBlock2 {
 public:
  int GetInt(ParamID, TimeValue, int) override { return 0; }
  BOOL SetValue(ParamID, TimeValue, int, int) override { return FALSE; }
  void GetValidity(TimeValue, Interval&) override {}
  ParamID LastNotifyParamID() override { return -1; }
  RefTargetHandle Clone(RemapDir&) override { return nullptr; }
};

TEST(TextureClone, GivesNullAndLeavesNothingWhenTheBlockCannotBeCopied) {
  TexturePtr source = createTexture();
  source->ReplaceReference(0, new UncopyableBlock, TRUE);
  const long blocks = HostHeapOperators::LiveBlocks();
  RemapDir* remap = NewRemapDir();
  EXPECT_EQ(source->Clone(*remap), nullptr);
  remap->DeleteThis();
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
}

// A texture with its settings read once, then its block deleted by the host.
struct LostBlock {
  LostBlock() {
    IParamBlock2* block = tex->GetParamBlock(0);
    writeParams(*block, Params{3, 1, 0, 4, 1, 2});  // Normal in the world frame
    Interval valid = FOREVER;
    tex->Update(0, valid);
    settingsBefore = observe(*tex);
    block->DeleteThis();
  }
  TexturePtr tex = createTexture();
  std::wstring settingsBefore;
};

TEST(TextureWithoutBlock, LosesTheReferenceAndKeepsItsLastSettings) {
  LostBlock lost;
  EXPECT_EQ(lost.tex->GetReference(0), nullptr);
  EXPECT_EQ(lost.tex->GetParamBlock(0), nullptr);
  EXPECT_EQ(lost.tex->SubAnim(0), nullptr);
  for (TimeValue t : {0, 160}) {
    SCOPED_TRACE(t);
    Interval valid = FOREVER;
    lost.tex->Update(t, valid);
    EXPECT_EQ(valid, FOREVER);
    EXPECT_EQ(lost.tex->Validity(t), FOREVER);
    EXPECT_EQ(observe(*lost.tex), lost.settingsBefore);
  }
}

TEST(TextureWithoutBlock, ScriptsReadTheDefaultsAndStoreNothing) {
  LostBlock lost;
  auto* fpi = dynamic_cast<FPInterface*>(lost.tex->GetInterface(kVelquinInterface));
  ASSERT_NE(fpi, nullptr);
  struct Row {
    FunctionID getter, setter;
    int def;
  };
  for (const Row& row : {Row{0, 1, 0}, Row{2, 3, 2}, Row{4, 5, 0}}) {
    SCOPED_TRACE(row.getter);
    FPValue arg;
    arg.Load(TYPE_ENUM, 1);
    FPParams args;
    args.Append(arg);
    FPValue result;
    EXPECT_EQ(fpi->Invoke(row.setter, 0, result, &args), FPS_OK);
    FPParams none;
    EXPECT_EQ(fpi->Invoke(row.getter, 0, result, &none), FPS_OK);
    EXPECT_EQ(result.i, row.def);
  }
}

TEST(TextureWithoutBlock, CloneAndSaveFailCleanly) {
  LostBlock lost;
  const long blocks = HostHeapOperators::LiveBlocks();
  RemapDir* remap = NewRemapDir();
  EXPECT_EQ(lost.tex->Clone(*remap), nullptr);
  remap->DeleteThis();
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);

  MemorySave out;
  EXPECT_EQ(lost.tex->Save(&out), IO_ERROR);
  EXPECT_TRUE(out.Bytes().empty());
  EXPECT_EQ(out.OpenChunks(), 0);
}

TEST(TextureWithoutBlock, ResetGivesItANewBlockAtTheDefaults) {
  LostBlock lost;
  lost.tex->Reset();
  IParamBlock2* block = lost.tex->GetParamBlock(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(readParams(*block), kDefaultParams);
}

}  // namespace
}  // namespace velquin_test

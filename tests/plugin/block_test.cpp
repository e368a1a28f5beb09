// The parameter block the host builds from the module's descriptor, and the
// accessor that keeps its values in range.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace velquin_test {
namespace {

TEST(ParamBlock, NewBlockHoldsTheDefaults) {
  TexturePtr tex = createTexture();
  ASSERT_TRUE(tex);
  IParamBlock2* block = tex->GetParamBlock(0);
  ASSERT_NE(block, nullptr);
  // Nothing has been set yet, so these values come from the defaults in the descriptor as the host
  // applied them while building the block.
  EXPECT_EQ(readParams(*block), kDefaultParams) << describe(readParams(*block));
}

TEST(ParamBlock, DescriptorDeclaresTheSixParametersInOrder) {
  TexturePtr tex = createTexture();
  ParamBlockDesc2* desc = tex->GetParamBlock(0)->GetDesc();
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->ID, 0);
  EXPECT_EQ(desc->int_name, L"parameters");
  EXPECT_EQ(desc->flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
  EXPECT_EQ(desc->cd, &velquinDesc());
  EXPECT_EQ(desc->dlg_template, 102);
  EXPECT_EQ(desc->title, 3);

  struct Row {
    ParamID id;
    const wchar_t* name;
    ParamType2 type;
    StringResID localName;
    bool hasAccessor;
  };
  // Rows follow the position in the descriptor, which differs from the ids: kWrapMode is second
  // although its id is 4. The loop therefore uses GetParamDef(i), while the accessor is fetched by
  // id.
  const Row rows[] = {
      {kInfoType, L"", TYPE_INT, 0, true},
      {kWrapMode, L"", TYPE_INT, 0, true},
      {kCoordSys, L"", TYPE_INT, 0, true},
      {kUvwChannel, L"uvwChannel", TYPE_INT, 10, true},
      {kFullRange, L"useFullCameraNormalRange", TYPE_BOOL, 25, false},
      {kDataChannel, L"dataChannel", TYPE_INT, 27, true},
  };
  ASSERT_EQ(desc->Count(), 6);
  // Five parameters must share this one accessor object, and kFullRange must have none. That is
  // why kFullRange keeps any integer when set through the block.
  PBAccessor* shared = desc->GetParamDefByID(kInfoType)->accessor;
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    const ParamDef& def = desc->GetParamDef(i);
    EXPECT_EQ(def.ID, row.id);
    EXPECT_EQ(def.int_name, row.name);
    EXPECT_EQ(def.type, row.type);
    EXPECT_EQ(def.flags, 0);
    EXPECT_EQ(def.local_name, row.localName);
    EXPECT_EQ(def.accessor, row.hasAccessor ? shared : nullptr);
    EXPECT_TRUE(def.has_ui);
  }
  // Without this check a null accessor on all parameters would satisfy every comparison in the
  // loop.
  EXPECT_NE(shared, nullptr);
}

// One case for the clamp tests: the value handed in and the value expected back. The data channel
// counts from 1, so 0 becomes 1 and 101 becomes 100, whereas uvwChannel runs from 0 to 99.
struct ClampRow {
  ParamID id;
  int value;
  int stored;
};
// Below, above and at the bounds of every range; useFullCameraNormalRange
// takes any integer.
const ClampRow kClampRows[] = {
    {kInfoType, -1, 0},     {kInfoType, 8, 7},       {kInfoType, 0, 0},       {kInfoType, 7, 7},
    {kWrapMode, 3, 2},      {kWrapMode, -1, 0},      {kWrapMode, 1, 1},
    {kCoordSys, 3, 2},      {kCoordSys, -1, 0},      {kCoordSys, 2, 2},
    {kUvwChannel, 100, 99}, {kUvwChannel, -1, 0},    {kUvwChannel, 0, 0},     {kUvwChannel, 99, 99},
    {kDataChannel, 0, 1},   {kDataChannel, -3, 1},   {kDataChannel, 101, 100},
    {kDataChannel, 1, 1},   {kDataChannel, 100, 100},
    {kFullRange, 5, 5},     {kFullRange, -7, -7},
};

// Goes through the block, where a value can meet the set hook on the way in and the get hook on
// the way out. The accessor tests below exercise the hooks separately.
TEST(ParamBlock, SetValueStoresTheValueClampedIntoItsRange) {
  TexturePtr tex = createTexture();
  IParamBlock2* block = tex->GetParamBlock(0);
  for (const ClampRow& row : kClampRows) {
    SCOPED_TRACE(testing::Message() << "id " << row.id << " set to " << row.value);
    block->SetValue(row.id, 0, row.value);
    EXPECT_EQ(block->GetInt(row.id), row.stored);
  }
}

// Calls both hooks directly, with no block in between. Each edits the value in place and picks the
// range from the id, so the accessor taken from kInfoType serves every row. kFullRange has no
// range, so 5 and -7 come back unchanged.
TEST(Accessor, GetAndSetHooksClampAlike) {
  TexturePtr tex = createTexture();
  PBAccessor* accessor = tex->GetParamBlock(0)->GetDesc()->GetParamDefByID(kInfoType)->accessor;
  ASSERT_NE(accessor, nullptr);
  for (const ClampRow& row : kClampRows) {
    SCOPED_TRACE(testing::Message() << "id " << row.id << " value " << row.value);
    PB2Value set;
    set.i = row.value;
    accessor->Set(set, tex.get(), row.id, 0, 0);
    EXPECT_EQ(set.i, row.stored);

    PB2Value got;
    got.i = row.value;
    Interval valid = FOREVER;
    accessor->Get(got, tex.get(), row.id, 0, 0, valid);
    EXPECT_EQ(got.i, row.stored);
    // Clamping does not depend on time, so the get hook must leave the validity interval as wide
    // as it was.
    EXPECT_EQ(valid, FOREVER);
  }
}

// A class that only owns the test's own block descriptor.
class ProbeClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return L"probe"; }
  const MCHAR* NonLocalizedClassName() override { return L"probe"; }
  SClass_ID SuperClassID() override { return 0; }
  Class_ID ClassID() override { return Class_ID(1, 1); }
  const MCHAR* Category() override { return L""; }
};

// Hands reads to the module's accessor and lets writes through untouched,
// so a value can reach the block without the module's set hook.
class GetHookOnly : public PBAccessor {
 public:
  // The wrapped accessor is borrowed, not owned; it belongs to the module's descriptor and must
  // outlive this object.
  explicit GetHookOnly(PBAccessor* module) : module_(module) {}
  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) override {
    module_->Get(v, owner, id, tabIndex, t, valid);
  }

 private:
  PBAccessor* module_;
};

// Puts out-of-range values into a block whose accessor clamps only on reading. The defaults 50 and
// -3 must read back as 7 and 1, and a written 1000 as 100, which shows that the get hook alone
// keeps readers within range.
TEST(Accessor, ClampsAValueThatBypassedTheSetHook) {
  TexturePtr tex = createTexture();
  GetHookOnly accessor(tex->GetParamBlock(0)->GetDesc()->GetParamDefByID(kInfoType)->accessor);
  ProbeClassDesc cd;
  // The argument list is variadic: each parameter ends with its own p_end and a last p_end closes
  // the descriptor. A missing one would make the constructor read on into unrelated arguments.
  ParamBlockDesc2 desc(0, L"probe", 0, &cd, 0,
                       kInfoType, L"", TYPE_INT, 0, 0, p_accessor, &accessor, p_default, 50, p_end,
                       kDataChannel, L"dataChannel", TYPE_INT, 0, 0, p_accessor, &accessor, p_default, -3, p_end,
                       p_end);
  IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetInt(kInfoType), 7);
  EXPECT_EQ(block->GetInt(kDataChannel), 1);
  block->SetValue(kDataChannel, 0, 1000);
  EXPECT_EQ(block->GetInt(kDataChannel), 100);
  // The block was created without an owner, so the test deletes it itself, while the descriptor
  // and accessor on the stack still exist.
  block->DeleteThis();
}

}  // namespace
}  // namespace velquin_test

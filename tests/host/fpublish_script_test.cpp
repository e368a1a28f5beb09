// Scripting by name: published properties with enumeration names or
// numbers, block parameters by internal name, and errors that list the
// names a script could have used.
#include <gtest/gtest.h>

#include <string>

#include "hostsdk/fpublish.h"
#include "hostsdk/script.h"
#include "params_testkit.h"

using namespace velquin_test;

namespace {

// Drives the by-name script calls against a live object whose stored values can be read back. A
// rig builds a class with its parameter block and interface descriptors, registers the class and
// creates one owner. A property call goes through the published interface and ends in the owner's
// dispatch, which works on the block or on a plain field, while a parameter call works on the
// object's blocks directly. The table tests make a fresh rig per row, so no row sees values stored
// by another.
constexpr Interface_ID kScriptInterface(0x5c417001, 0x00000002);

// A block owner that publishes a mixin: three enumeration properties kept in
// the block's unnamed parameters, a plain integer property and a read-only one.
class ScriptableOwner : public BlockOwner, public FPMixinInterface {
 public:
  ScriptableOwner(TestClassDesc* cd, FPInterfaceDesc* desc) : BlockOwner(cd), desc_(desc) {}
  int level = 3;

  BaseInterface* GetInterface(Interface_ID id) override {
    // The cast selects the mixin part of an object that has two bases. Other ids are left to the
    // mixin's own lookup.
    if (id == kScriptInterface) return static_cast<FPMixinInterface*>(this);
    return FPMixinInterface::GetInterface(id);
  }
  FPInterfaceDesc* GetDesc() override { return desc_; }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override {
    // Ids 0 to 5 come in pairs, a getter and then its setter, over these three parameters. For id
    // 3, 3 / 2 = 1 selects kWrap and the odd id means store. The order has to agree with the
    // property list in ScriptRig.
    static const ParamID blockParam[] = {kInfo, kWrap, kFrame};
    if (fid >= 0 && fid <= 5) {
      const ParamID id = blockParam[fid / 2];
      if (fid % 2 == 0) {
        result.Load(TYPE_ENUM, block->GetInt(id));
      } else {
        // The new value is the first entry of the argument list, so p must point to a list holding
        // at least one value.
        block->SetValue(id, 0, (*p)[0].i);
      }
      return FPS_OK;
    }
    switch (fid) {
      case 6: result.Load(TYPE_INT, level); return FPS_OK;
      case 7: level = (*p)[0].i; return FPS_OK;
      // The property list gives FP_NO_FUNCTION as this getter's setter, which is what makes the
      // property read-only.
      case 8: result.Load(TYPE_INT, 30); return FPS_OK;
      default: return FPS_NO_SUCH_FUNCTION;
    }
  }

 private:
  // Not owned: the descriptor has to outlive the object.
  FPInterfaceDesc* desc_;
};

class ScriptClassDesc : public TestClassDesc {
 public:
  ScriptClassDesc() : TestClassDesc(0x5c, L"ScriptOwner") {}
  FPInterfaceDesc* iface = nullptr;
  // iface must be set before this runs, because the owner copies the pointer. The result leaves as
  // a ReferenceTarget address, so a caller has to cast the void pointer to that type before going
  // down to the owner.
  void* Create(BOOL loading) override {
    (void)loading;
    auto* owner = new ScriptableOwner(this, iface);
    MakeAutoParamBlocks(owner);
    return static_cast<ReferenceTarget*>(owner);
  }
};

struct ScriptRig {
  ScriptRig() {
    // The order matters: both descriptors are attached to cd before Create builds the object and
    // its blocks from them.
    blockDesc = makeSixParamDesc(&cd, &accessor, &proc);
    // A property row holds getter id, setter id, name, description id and type, plus an
    // enumeration id for TYPE_ENUM. An enumeration row holds its id, an item count and that many
    // name and value pairs.
    iface = std::make_unique<FPInterfaceDesc>(
        kScriptInterface, L"ITest", 0, &cd, FP_MIXIN,
        Args(properties,
                 0, 1, L"shape", 28, TYPE_ENUM, 0,
                 2, 3, L"fill", 28, TYPE_ENUM, 1,
                 4, 5, L"edge", 28, TYPE_ENUM, 2,
                 6, 7, L"level", 0, TYPE_INT,
                 8, FP_NO_FUNCTION, L"version", 0, TYPE_INT,
             enums,
                 0, 8, L"Point", 0, L"Line", 1, L"Triangle", 2, L"Square", 3,
                       L"Pentagon", 4, L"Hexagon", 5, L"Heptagon", 6, L"Octagon", 7,
                 1, 3, L"Empty", 0, L"Solid", 1, L"Hatched", 2,
                 2, 3, L"Sharp", 0, L"Round", 1, L"Bevel", 2,
             p_end));
    cd.iface = iface.get();
    ClassDirectory::Instance().Add(&cd);
    obj = static_cast<ScriptableOwner*>(static_cast<ReferenceTarget*>(cd.Create(FALSE)));
    // Drops anything recorded while the object was being created, so the tests count only their
    // own accesses.
    accessor.calls.clear();
  }
  // The object goes first, while its class is still registered and the descriptors it uses still
  // exist.
  ~ScriptRig() {
    obj->DeleteThis();
    ClassDirectory::Instance().Remove(&cd);
  }
  ScriptRig(const ScriptRig&) = delete;
  ScriptRig& operator=(const ScriptRig&) = delete;

  // Members are destroyed in reverse order, so cd stands first: the interface descriptor withdraws
  // itself from its class when it ends and needs cd alive.
  ScriptClassDesc cd;
  RecordingAccessor accessor;
  NullDlgProc proc;
  std::unique_ptr<VelquinParamBlockDesc> blockDesc;
  std::unique_ptr<FPInterfaceDesc> iface;
  ScriptableOwner* obj = nullptr;
};

TEST(ScriptProperty, NewObjectReadsItsDefaultsThroughTheGetters) {
  ScriptRig rig;
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"shape"), 0);
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"fill"), 2);
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"edge"), 0);
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"level"), 3);
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"version"), 30);
  // Writing to the block behind the property's back shows that the getter reads the parameter
  // itself and not a copy.
  rig.obj->block->SetValue(kWrap, 0, 1);
  EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", L"fill"), 1);
}

// Item names match without regard to case, as "bevel" shows. Numbers outside an enumeration's
// range are stored at the nearest end: shape "9" reads 7 and edge "-4" reads 0. The plain level
// property has no such limits and takes the lowest 32-bit value, written as -2147483647 - 1
// because 2147483648 does not fit an int.
TEST(ScriptProperty, ValuesByItemNameOrNumberReachTheSetter) {
  const struct {
    const MCHAR* prop;
    const MCHAR* value;
    int read;
  } rows[] = {
      {L"fill", L"Solid", 1}, {L"shape", L"Octagon", 7}, {L"shape", L"Point", 0},
      {L"edge", L"Round", 1}, {L"edge", L"bevel", 2},    {L"fill", L"0", 0},
      {L"shape", L"9", 7},    {L"edge", L"-4", 0},       {L"shape", L"+5", 5},
      {L"level", L"12", 12},  {L"level", L"-2147483648", -2147483647 - 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(PBArgReader::Narrow(row.prop) + " = " + PBArgReader::Narrow(row.value));
    ScriptRig rig;
    ScriptSetProperty(rig.obj, L"ITest", row.prop, row.value);
    EXPECT_EQ(ScriptGetProperty(rig.obj, L"ITest", row.prop), row.read);
  }
}

// Out-of-range channels are pulled to the nearest limit: 150 becomes 99 for uvwChannel, and 0
// becomes 1 for dataChannel. The flag accepts words in either case and keeps a number as given, so
// "5" reads 5 and not 1.
TEST(ScriptParam, NamedBlockParametersGoThroughTheAccessor) {
  const struct {
    const MCHAR* name;
    ParamID id;
    const MCHAR* value;
    int read;
    // Whether sets and gets of this parameter are recorded by the accessor.
    bool hooked;
  } rows[] = {
      {L"uvwChannel", kUvw, L"42", 42, true},
      {L"uvwChannel", kUvw, L"150", 99, true},
      {L"dataChannel", kData, L"0", 1, true},
      {L"dataChannel", kData, L"100", 100, true},
      {L"useFullCameraNormalRange", kFullRange, L"on", 1, false},
      {L"useFullCameraNormalRange", kFullRange, L"TRUE", 1, false},
      {L"useFullCameraNormalRange", kFullRange, L"off", 0, false},
      {L"useFullCameraNormalRange", kFullRange, L"5", 5, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(PBArgReader::Narrow(row.name) + " = " + PBArgReader::Narrow(row.value));
    ScriptRig rig;
    ScriptSetParam(rig.obj, row.name, row.value);
    EXPECT_EQ(rig.accessor.Count(true), row.hooked ? 1 : 0);
    EXPECT_EQ(ScriptGetParam(rig.obj, row.name), row.read);
    // Counted before the direct GetInt below, so that only the script's own read is included.
    EXPECT_EQ(rig.accessor.Count(false), row.hooked ? 1 : 0);
    EXPECT_EQ(rig.obj->block->GetInt(row.id), row.read);
  }
}

// Every refused access says what was wrong and which names are valid, and
// changes nothing.
TEST(ScriptErrors, UnknownNamesAreRefusedListingTheValidOnes) {
  using Call = void (*)(Animatable*);
  const struct {
    const char* label;
    Call call;
    std::vector<std::wstring> mentions;
  } rows[] = {
      {"unknown interface", [](Animatable* o) { ScriptGetProperty(o, L"INope", L"shape"); },
       {L"\"INope\"", L"valid interfaces: ITest"}},
      {"unknown property", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"bogus", L"1"); },
       {L"\"bogus\"", L"valid properties: shape, fill, edge, level, version"}},
      {"unknown item", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"fill", L"Sideways"); },
       {L"\"Sideways\"", L"ITest.fill", L"valid values: Empty, Solid, Hatched, or a number"}},
      {"empty item", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"edge", L""); },
       {L"valid values: Sharp, Round, Bevel"}},
      {"number out of 32 bits", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"shape", L"4294967296"); },
       {L"\"4294967296\"", L"valid values: Point, Line"}},
      {"read-only property", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"version", L"2"); },
       {L"ITest.version", L"read-only"}},
      {"text for an integer property", [](Animatable* o) { ScriptSetProperty(o, L"ITest", L"level", L"12x"); },
       {L"\"12x\"", L"not a number"}},
      {"unknown parameter", [](Animatable* o) { ScriptGetParam(o, L"uvw"); },
       {L"\"uvw\"", L"valid parameters: uvwChannel, useFullCameraNormalRange, dataChannel"}},
      {"unnamed parameter", [](Animatable* o) { ScriptSetParam(o, L"", L"1"); },
       {L"valid parameters: uvwChannel, useFullCameraNormalRange, dataChannel"}},
      {"text for an integer parameter", [](Animatable* o) { ScriptSetParam(o, L"uvwChannel", L"many"); },
       {L"\"many\"", L"\"uvwChannel\"", L"give a number"}},
      {"text for a flag", [](Animatable* o) { ScriptSetParam(o, L"useFullCameraNormalRange", L"maybe"); },
       {L"\"maybe\"", L"true, false, on, off, or a number"}},
      {"no object", [](Animatable*) { ScriptGetProperty(nullptr, L"ITest", L"shape"); }, {L"No object"}},
  };
  // 4294967296 is 2 to the 32nd, which would wrap to 0 and pass for Point if it were cut to 32
  // bits.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ScriptRig rig;
    try {
      row.call(rig.obj);
      ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
      const std::wstring message = e.message();
      for (const std::wstring& m : row.mentions) {
        EXPECT_NE(message.find(m), std::wstring::npos) << e.what();
      }
      EXPECT_EQ(PBArgReader::Narrow(message.c_str()), e.what());
    }
    EXPECT_EQ(rig.accessor.Count(true), 0) << "nothing was stored";
    // level lives outside the block, where the accessor cannot see a change, so it is checked
    // separately against its initial 3.
    EXPECT_EQ(rig.obj->level, 3);
  }
}

// The rig's destructor removes the class a second time, so removing one that is already gone has
// to be harmless.
TEST(ScriptErrors, ObjectOfAClassTheHostDoesNotKnowIsRefused) {
  ScriptRig rig;
  ClassDirectory::Instance().Remove(&rig.cd);
  EXPECT_THROW(ScriptGetProperty(rig.obj, L"ITest", L"shape"), ScriptError);
  // Block parameters need no class: they are found on the object's blocks.
  EXPECT_EQ(ScriptGetParam(rig.obj, L"uvwChannel"), 1);
}

}  // namespace

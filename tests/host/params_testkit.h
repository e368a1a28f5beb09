// Small pieces the block, publishing and scripting tests build on: a class
// descriptor, an owner that records what it hears, an accessor that records
// what it is asked, and a six-parameter descriptor laid out like a texture's.
#pragma once

#include <memory>
#include <vector>

#include "hostsdk/classdesc.h"
#include "hostsdk/paramblock.h"
#include "hostsdk/rollups.h"

namespace params_test {

// Parameter ids of the six-parameter block, as a texture map numbers them.
enum : ParamID { kInfo = 0, kFrame = 1, kFullRange = 2, kUvw = 3, kWrap = 4, kData = 5 };

template <class... A>
std::vector<PBArg> Args(A... a) {
  return {PBArg::From(a)...};
}

// Clamps ids 0, 1, 3, 4, 5 into their ranges and records every call.
class RecordingAccessor : public PBAccessor {
 public:
  struct Call {
    bool set;
    ParamID id;
    int value;  // as handed in, before the clamp
    int tab;
    TimeValue t;
    ReferenceMaker* owner;
  };
  std::vector<Call> calls;
  bool clampOnSet = true;  // false: Set lets values through unclamped

  void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tab, TimeValue t, Interval& valid) override {
    (void)valid;
    calls.push_back({false, id, v.i, tab, t, owner});
    clamp(v, id);
  }
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tab, TimeValue t) override {
    calls.push_back({true, id, v.i, tab, t, owner});
    if (clampOnSet) clamp(v, id);
  }
  int Count(bool set) const {
    int n = 0;
    for (const Call& c : calls) n += c.set == set;
    return n;
  }

  static void clamp(PB2Value& v, ParamID id) {
    static const int bounds[6][2] = {{0, 7}, {0, 2}, {0, 0}, {0, 99}, {0, 2}, {1, 100}};
    if (id < 0 || id > 5 || id == kFullRange) return;
    if (v.i < bounds[id][0]) v.i = bounds[id][0];
    else if (v.i > bounds[id][1]) v.i = bounds[id][1];
  }
};

class NullDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) override { return 0; }
  void DeleteThis() override {}
};

// An open parameter map that records what it is told to redraw.
class RecordingMap : public IParamMap2 {
 public:
  struct Redraw {
    ParamID id;
    int tab;
    bool operator==(const Redraw& o) const { return id == o.id && tab == o.tab; }
  };
  std::vector<Redraw> redraws;
  IParamBlock2* GetParamBlock() override { return nullptr; }
  void Enable(ParamID, BOOL, int) override {}
  HWND GetHWnd() override { return nullptr; }
  void Invalidate(ParamID id, int tab) override { redraws.push_back({id, tab}); }
};

class TestClassDesc;

// A target that keeps one block as reference 0 and records each message
// with the block's LastNotifyParamID at the time it arrives.
class BlockOwner : public ReferenceTarget {
 public:
  struct Heard {
    RefMessage message;
    ParamID lastId;
  };
  explicit BlockOwner(TestClassDesc* cd) : cd_(cd) {}

  IParamBlock2* block = nullptr;
  std::vector<Heard> heard;

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) block = dynamic_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return block && block->ID() == id ? block : nullptr; }
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    heard.push_back({message, block ? block->LastNotifyParamID() : ParamID(-2)});
    return REF_SUCCEED;
  }

 private:
  TestClassDesc* cd_;
};

// A class of block owners; each instance takes its own class id so several
// can sit in the class directory at once.
class TestClassDesc : public ClassDesc2 {
 public:
  static constexpr SClass_ID kSuperClass = 0x7e57;
  explicit TestClassDesc(ULONG idB = 1, const MCHAR* name = L"BlockOwner") : id_(0x7e570001, idB), name_(name) {}

  int IsPublic() override { return 1; }
  void* Create(BOOL loading) override {
    (void)loading;
    auto* owner = new BlockOwner(this);
    MakeAutoParamBlocks(owner);
    return static_cast<ReferenceTarget*>(owner);
  }
  const MCHAR* ClassName() override { return name_; }
  const MCHAR* NonLocalizedClassName() override { return name_; }
  const MCHAR* InternalName() override { return name_; }
  SClass_ID SuperClassID() override { return kSuperClass; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return L""; }

 private:
  Class_ID id_;
  const MCHAR* name_;
};

inline Class_ID BlockOwner::ClassID() { return cd_->ClassID(); }
inline SClass_ID BlockOwner::SuperClassID() { return cd_->SuperClassID(); }

// The six-parameter block "parameters": three unnamed enumerations, two
// named channels and a named flag, each tagged like a texture's.
inline std::vector<PBArg> SixParamArgs(PBAccessor* acc, ParamMap2UserDlgProc* proc) {
  return Args(
      // reference number; rollup template, title, test flags, rollup flags, procedure
      0,
      102, 3, 0, 0, proc,

      kInfo, L"", TYPE_INT, 0, 0,
          p_accessor, acc,
          p_range,    0, 7,
          p_default,  0,
          p_ui,       TYPE_INT_COMBOBOX, 1006, 8, 13, 14, 15, 12, 16, 17, 18, 26,
          p_end,

      kWrap, L"", TYPE_INT, 0, 0,
          p_accessor, acc,
          p_range,    0, 2,
          p_default,  2,
          p_ui,       TYPE_INT_COMBOBOX, 1007, 3, 19, 20, 21,
          p_end,

      kFrame, L"", TYPE_INT, 0, 0,
          p_accessor, acc,
          p_range,    0, 2,
          p_default,  0,
          p_ui,       TYPE_INT_COMBOBOX, 1005, 3, 22, 23, 24,
          p_end,

      kUvw, L"uvwChannel", TYPE_INT, 0, 10,
          p_accessor, acc,
          p_range,    0, 99,
          p_default,  1,
          p_ui,       TYPE_SPINNER, EDITTYPE_INT, 1021, 1022, 1.0f,
          p_end,

      kFullRange, L"useFullCameraNormalRange", TYPE_BOOL, 0, 25,
          p_default,  0,
          p_ui,       TYPE_SINGLECHEKBOX, 1011,
          p_end,

      kData, L"dataChannel", TYPE_INT, 0, 27,
          p_accessor, acc,
          p_range,    1, 100,
          p_default,  1,
          p_ui,       TYPE_SPINNER, EDITTYPE_INT, 1023, 1024, 1.0f,
          p_end,

      p_end);
}

inline std::unique_ptr<ParamBlockDesc2> MakeSixParamDesc(ClassDesc2* cd, PBAccessor* acc,
                                                         ParamMap2UserDlgProc* proc) {
  return std::make_unique<ParamBlockDesc2>(0, L"parameters", 0, cd, USHORT(P_AUTO_CONSTRUCT | P_AUTO_UI),
                                           SixParamArgs(acc, proc));
}

// A class with the six-parameter descriptor, listed in the class directory
// while it lives, and one owner made through it.
struct BlockRig {
  explicit BlockRig(ULONG idB = 1) : cd(idB) {
    desc = MakeSixParamDesc(&cd, &accessor, &proc);
    ClassDirectory::Instance().Add(&cd);
    owner = static_cast<BlockOwner*>(static_cast<ReferenceTarget*>(cd.Create(FALSE)));
    accessor.calls.clear();
  }
  ~BlockRig() {
    if (owner) owner->DeleteThis();
    ClassDirectory::Instance().Remove(&cd);
  }
  BlockRig(const BlockRig&) = delete;
  BlockRig& operator=(const BlockRig&) = delete;

  TestClassDesc cd;
  RecordingAccessor accessor;
  NullDlgProc proc;
  std::unique_ptr<ParamBlockDesc2> desc;
  BlockOwner* owner = nullptr;
};

}  // namespace params_test

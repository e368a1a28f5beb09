// Small pieces the block, publishing and scripting tests build on: a class
// descriptor, an owner that records what it hears, an accessor that records
// what it is asked, and the texture's own six-parameter block descriptor
// built with that accessor.
#pragma once

#include <memory>
#include <vector>

#include "VelquinOracle.h"
#include "hostsdk/classdesc.h"
#include "hostsdk/paramblock.h"
#include "hostsdk/rollups.h"
#include "params/VelquinParamBlockDesc.h"

namespace velquin_test {

// Short names of the oracle's parameter ids (kFullRange is the oracle's own).
enum : ParamID {
  kInfo = kInfoType,
  kFrame = kCoordSys,
  kUvw = kUvwChannel,
  kWrap = kWrapMode,
  kData = kDataChannel,
};

template <class... A>
std::vector<PBArg> Args(A... a) {
  return {PBArg::From(a)...};
}

// Clamps each parameter into its range (the tests' oracle) and records
// every call.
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
    for (const ParamRange& r : kParamRanges) {
      if (r.id != id) continue;
      if (v.i < r.low) v.i = r.low;
      else if (v.i > r.high) v.i = r.high;
    }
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

// The texture's block descriptor "parameters", with the test's accessor and
// dialog procedure in place of the module's.
inline std::unique_ptr<VelquinParamBlockDesc> makeSixParamDesc(ClassDesc2* cd, PBAccessor* acc,
                                                               ParamMap2UserDlgProc* proc) {
  return std::make_unique<VelquinParamBlockDesc>(cd, acc, proc);
}

// A class with the six-parameter descriptor, listed in the class directory
// while it lives, and one owner made through it.
struct BlockRig {
  explicit BlockRig(ULONG idB = 1) : cd(idB) {
    desc = makeSixParamDesc(&cd, &accessor, &proc);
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
  std::unique_ptr<VelquinParamBlockDesc> desc;
  BlockOwner* owner = nullptr;
};

}  // namespace velquin_test

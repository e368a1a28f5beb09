// The reference system: who references whom, change messages along the
// dependency graph, and cloning through a remap directory.
#include "hostsdk/references.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace {

std::atomic<long> gLiveObjects{0};

// Targets whose NotifyDependents is running on this thread; a message that
// comes round a reference loop stops here instead of recursing forever.
thread_local std::vector<ReferenceTarget*> tNotifying;

}  // namespace

// Animatable

Animatable::Animatable() { gLiveObjects.fetch_add(1); }
Animatable::~Animatable() { gLiveObjects.fetch_sub(1); }

void Animatable::DeleteThis() { delete this; }

void Animatable::GetClassName(MSTR& s, bool localized) {
  (void)localized;
  s = L"";
}

MSTR Animatable::SubAnimName(int i, bool localized) {
  (void)i;
  (void)localized;
  return MSTR();
}

long Animatable::LiveObjects() { return gLiveObjects.load(); }

// ReferenceMaker

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker() {
  // No SetReference here: the derived parts of this object are gone.
  for (size_t i = 0; i < held_.size(); ++i) releaseRecorded(static_cast<int>(i), TRUE);
  held_.clear();
}

// Drops the dependency recorded for reference `which` and deletes the target
// when deleteOld is set and nothing depends on it any more.
void ReferenceMaker::releaseRecorded(int which, BOOL deleteOld) {
  if (which < 0 || static_cast<size_t>(which) >= held_.size()) return;
  ReferenceTarget* old = held_[static_cast<size_t>(which)];
  held_[static_cast<size_t>(which)] = nullptr;
  if (!old) return;
  // A maker is one dependent of a target however many of its references
  // point there; it stops being one with the last of them.
  if (std::find(held_.begin(), held_.end(), old) == held_.end()) {
    auto& deps = old->dependents_;
    deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
  }
  if (deleteOld && old->dependents_.empty()) old->DeleteThis();
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle newtarg, BOOL deleteOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  const size_t slot = static_cast<size_t>(which);
  if (held_.size() <= slot) held_.resize(slot + 1, nullptr);
  ReferenceTarget* old = held_[slot];
  if (old == newtarg) {
    SetReference(which, newtarg);
    return REF_SUCCEED;
  }
  if (newtarg) {
    auto& deps = newtarg->dependents_;
    if (std::find(deps.begin(), deps.end(), this) == deps.end()) deps.push_back(this);
  }
  // The old target stays recorded (and alive) until the maker has let go of it.
  held_.push_back(old);
  held_[slot] = newtarg;
  SetReference(which, newtarg);
  releaseRecorded(static_cast<int>(held_.size() - 1), deleteOld);
  held_.pop_back();
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteAllRefs() {
  const int n = NumRefs();
  for (int i = 0; i < n; ++i) {
    if (static_cast<size_t>(i) < held_.size() && held_[static_cast<size_t>(i)]) {
      ReplaceReference(i, nullptr, TRUE);
    } else if (GetReference(i)) {
      SetReference(i, nullptr);
    }
  }
  // References recorded beyond what NumRefs reports now.
  for (size_t i = static_cast<size_t>(n < 0 ? 0 : n); i < held_.size(); ++i) {
    releaseRecorded(static_cast<int>(i), TRUE);
  }
  return REF_SUCCEED;
}

// ReferenceTarget

ReferenceTarget::ReferenceTarget() = default;

ReferenceTarget::~ReferenceTarget() {
  // Makers that still reference this target lose the reference rather than
  // keep a dangling pointer.
  while (!dependents_.empty()) {
    ReferenceMaker* maker = dependents_.back();
    dependents_.pop_back();
    // The slots are cleared before the message, so a maker that reacts by
    // replacing the reference cannot reach this target again.
    for (size_t i = 0; i < maker->held_.size(); ++i) {
      if (maker->held_[i] == this) {
        maker->held_[i] = nullptr;
        maker->SetReference(static_cast<int>(i), nullptr);
      }
    }
    PartID part = PART_ALL;
    maker->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, FALSE);
  }
}

RefResult ReferenceTarget::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                            RefMessage message, BOOL propagate) {
  (void)changeInt;
  (void)hTarget;
  (void)partID;
  (void)message;
  (void)propagate;
  return REF_SUCCEED;
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            BOOL propagate) {
  if (std::find(tNotifying.begin(), tNotifying.end(), this) != tNotifying.end()) return REF_SUCCEED;
  tNotifying.push_back(this);
  // A dependent may drop its reference (or be deleted) while it handles the
  // message, so work on a copy and skip makers that have left.
  const std::vector<ReferenceMaker*> makers = dependents_;
  for (ReferenceMaker* maker : makers) {
    if (std::find(dependents_.begin(), dependents_.end(), maker) == dependents_.end()) continue;
    PartID part = partID;
    const RefResult r = maker->NotifyRefChanged(changeInt, this, part, message, propagate);
    if (r == REF_SUCCEED && propagate) {
      if (auto* target = dynamic_cast<ReferenceTarget*>(maker)) target->NotifyDependents(changeInt, part, message, propagate);
    }
  }
  tNotifying.pop_back();
  return REF_SUCCEED;
}

RefTargetHandle ReferenceTarget::Clone(RemapDir& remap) {
  (void)remap;
  return nullptr;
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  // The host keeps nothing of its own on a plain target.
  (void)from;
  (void)to;
  (void)remap;
}

// RemapDir

RemapDir::~RemapDir() = default;

namespace {

class HostRemapDir : public RemapDir {
 public:
  RefTargetHandle FindMapping(RefTargetHandle from) override {
    auto it = map_.find(from);
    return it == map_.end() ? nullptr : it->second;
  }
  void AddEntry(RefTargetHandle hfrom, RefTargetHandle hto) override {
    if (hfrom) map_[hfrom] = hto;
  }
  RefTargetHandle CloneRef(RefTargetHandle oldTarg) override {
    if (!oldTarg) return nullptr;
    if (RefTargetHandle done = FindMapping(oldTarg)) return done;
    RefTargetHandle copy = oldTarg->Clone(*this);
    if (copy && !FindMapping(oldTarg)) AddEntry(oldTarg, copy);
    return copy;
  }
  void DeleteThis() override { delete this; }

 private:
  std::map<RefTargetHandle, RefTargetHandle> map_;
};

}  // namespace

RemapDir* NewRemapDir() { return new HostRemapDir(); }

RefTargetHandle CloneRefHierarchy(RefTargetHandle target) {
  RemapDir* remap = NewRemapDir();
  if (!remap) return nullptr;
  RefTargetHandle copy = remap->CloneRef(target);
  remap->DeleteThis();
  return copy;
}

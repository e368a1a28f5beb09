// The host's reference system: animatables, reference makers and targets,
// dependents and change messages, and the remap directory used by cloning.
#pragma once

#include <vector>

#include "hostsdk/interface.h"
#include "hostsdk/values.h"

class ISave;
class ILoad;
class ReferenceMaker;
class ReferenceTarget;
class IParamBlock2;
typedef short BlockID;
typedef ReferenceTarget* RefTargetHandle;
typedef ReferenceMaker* RefMakerHandle;

typedef UINT_PTR PartID;
typedef unsigned int RefMessage;

constexpr PartID PART_ALL = 0xffffffffu;
constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x0a;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_INVALID = 4 };
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// Anything the host animates, names, saves or lists in its track view.
class HOSTSDK_API Animatable : public InterfaceServer {
 public:
  Animatable();
  ~Animatable() override;

  // Ends the object; the default deletes it.
  virtual void DeleteThis();
  virtual void GetClassName(MSTR& s, bool localized);
  void GetClassName(MSTR& s) { GetClassName(s, true); }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() { return 0; }

  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int i) { (void)i; return nullptr; }
  virtual MSTR SubAnimName(int i, bool localized);
  MSTR SubAnimName(int i) { return SubAnimName(i, true); }

  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int i) { (void)i; return nullptr; }
  virtual IParamBlock2* GetParamBlockByID(BlockID id) { (void)id; return nullptr; }

  using InterfaceServer::GetInterface;
  // Older lookup by numeric id.
  virtual void* GetInterface(ULONG id) { (void)id; return nullptr; }

  // Host objects alive in this process (for leak checks).
  static long LiveObjects();
};

// An object that holds references to targets and hears their change messages.
class HOSTSDK_API ReferenceMaker : public Animatable {
 public:
  ReferenceMaker();
  // Releases every reference this maker still holds.
  ~ReferenceMaker() override;
  // References are recorded per object; a copy would hold targets that do
  // not know it. Objects are copied by Clone.
  ReferenceMaker(const ReferenceMaker&) = delete;
  ReferenceMaker& operator=(const ReferenceMaker&) = delete;

  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int i) { (void)i; return nullptr; }
  virtual void SetReference(int i, RefTargetHandle rtarg) { (void)i; (void)rtarg; }

  // Makes target reference i of this maker: records the dependency, hands the
  // target to SetReference and releases the target it replaces (which is
  // deleted when deleteOld is set and nothing else depends on it).
  RefResult ReplaceReference(int which, RefTargetHandle newtarg, BOOL deleteOld = TRUE);
  // Releases every reference (deleting targets left without dependents).
  RefResult DeleteAllRefs();

  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate) = 0;
  virtual int RemapRefOnLoad(int iref) { return iref; }

  // The object's own data; references are saved and restored by the host.
  virtual IOResult Save(ISave* isave) { (void)isave; return IO_OK; }
  virtual IOResult Load(ILoad* iload) { (void)iload; return IO_OK; }

 private:
  friend class ReferenceTarget;
  void releaseRecorded(int which, BOOL deleteOld);
  std::vector<ReferenceTarget*> held_;  // held_[i]: target recorded as reference i
};

class RemapDir;

// An object that others reference; it tells its dependents about changes.
class HOSTSDK_API ReferenceTarget : public ReferenceMaker {
 public:
  ReferenceTarget();
  ~ReferenceTarget() override;

  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  // Sends message to every dependent's NotifyRefChanged; a dependent that
  // answers REF_SUCCEED passes it on to its own dependents when propagate is set.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             BOOL propagate = TRUE);
  int NumDependents() const { return static_cast<int>(dependents_.size()); }
  ReferenceMaker* GetDependent(int i) const { return dependents_[static_cast<size_t>(i)]; }

  virtual RefTargetHandle Clone(RemapDir& remap);
  // Finishes a clone: copies what the host keeps for every target.
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

 private:
  friend class ReferenceMaker;
  std::vector<ReferenceMaker*> dependents_;
};

// Maps originals to their copies while an object graph is cloned.
class HOSTSDK_API RemapDir : public HostHeapOperators {
 public:
  virtual ~RemapDir();
  virtual RefTargetHandle FindMapping(RefTargetHandle from) = 0;
  virtual void AddEntry(RefTargetHandle hfrom, RefTargetHandle hto) = 0;
  // The copy of oldTarg, cloning it on first use.
  virtual RefTargetHandle CloneRef(RefTargetHandle oldTarg) = 0;
  virtual void DeleteThis() = 0;
};

HOSTSDK_API RemapDir* NewRemapDir();

// Clones target with a fresh remap directory.
HOSTSDK_API RefTargetHandle CloneRefHierarchy(RefTargetHandle target);

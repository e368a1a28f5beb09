// Small host objects for the reference, chunk and scene tests: a node with
// two references and some data, which records what the host asks of it, and
// a guard that checks no host object or heap block outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsdk/ioapi.h"
#include "hostsdk/references.h"

namespace velquin_test {

constexpr Class_ID NODE_CLASS_ID(0x7e57a001, 0x00000001);
constexpr SClass_ID NODE_SUPER_CLASS_ID = 0x0d00;

// What a node was asked, in order.
struct Call {
  enum Kind { SetRef, Notify } kind;
  int slot = -1;                // SetRef
  ReferenceTarget* target = nullptr;
  RefMessage message = 0;       // Notify
  PartID part = 0;
};

class Node : public ReferenceTarget {
 public:
  static constexpr int kRefs = 2;
  // Set by a test to see when a node is gone.
  bool* deleted = nullptr;
  // What NotifyRefChanged answers.
  RefResult answer = REF_SUCCEED;
  // Run inside NotifyRefChanged (after recording), once.
  void (*onNotify)(Node* self) = nullptr;
  // Save/Load answers IO_ERROR when set.
  bool failSave = false;
  bool failLoad = false;

  int value = 0;
  std::wstring label;
  std::vector<Call> calls;

  ~Node() override {
    if (deleted) *deleted = true;
  }
  Class_ID ClassID() override { return NODE_CLASS_ID; }
  SClass_ID SuperClassID() override { return NODE_SUPER_CLASS_ID; }
  int NumRefs() override { return kRefs; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < kRefs ? refs_[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    calls.push_back(Call{Call::SetRef, i, t, 0, 0});
    if (i >= 0 && i < kRefs) refs_[i] = t;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL) override {
    calls.push_back(Call{Call::Notify, -1, hTarget, message, partID});
    if (auto hook = onNotify) {
      onNotify = nullptr;
      hook(this);
    }
    return answer;
  }

  // Clones share nothing: each reference is cloned through the remap directory.
  RefTargetHandle Clone(RemapDir& remap) override {
    Node* copy = new Node;
    if (!copy) return nullptr;
    copy->value = value;
    copy->label = label;
    remap.AddEntry(this, copy);
    for (int i = 0; i < kRefs; ++i) {
      if (refs_[i]) copy->ReplaceReference(i, remap.CloneRef(refs_[i]));
    }
    BaseClone(this, copy, remap);
    return copy;
  }

  IOResult Save(ISave* isave) override {
    if (failSave) return IO_ERROR;
    isave->BeginChunk(0x0100);
    ULONG n = 0;
    const IOResult r = isave->Write(&value, sizeof value, &n);
    isave->EndChunk();
    if (r != IO_OK) return r;
    isave->BeginChunk(0x0101);
    const IOResult s = isave->WriteWString(label.c_str());
    isave->EndChunk();
    return s;
  }
  IOResult Load(ILoad* iload) override {
    if (failLoad) return IO_ERROR;
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
      IOResult item = IO_OK;
      if (iload->CurChunkID() == 0x0100) {
        ULONG n = 0;
        item = iload->Read(&value, sizeof value, &n);
      } else if (iload->CurChunkID() == 0x0101) {
        MSTR s;
        item = iload->ReadWStringChunk(s);
        label = s.str();
      }
      iload->CloseChunk();
      if (item != IO_OK) return item;
    }
    return r == IO_END ? IO_OK : r;
  }

  int SetRefCalls() const {
    int n = 0;
    for (const Call& c : calls) n += c.kind == Call::SetRef;
    return n;
  }
  std::vector<Call> Notifications() const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.kind == Call::Notify) out.push_back(c);
    }
    return out;
  }

 private:
  ReferenceTarget* refs_[kRefs] = {nullptr, nullptr};
};

// Fails the test when host objects or host-heap blocks are left over.
class LeakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = Animatable::LiveObjects();
    blocks_ = HostHeapOperators::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(Animatable::LiveObjects(), objects_) << "host objects left alive";
    EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks_) << "host heap blocks left allocated";
  }

 private:
  long objects_ = 0;
  long blocks_ = 0;
};

}  // namespace velquin_test

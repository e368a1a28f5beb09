// The reference system: replacing and releasing references, automatic
// deletion, change messages along dependents, cloning, the host heap and the
// map base.
#include <gtest/gtest.h>

#include "hostsdk/interface.h"
#include "hostsdk/mtlbase.h"
#include "../core/RecordingShadeContext.h"
#include "refs_objects.h"

namespace {

using velquin_test::Call;
using velquin_test::LeakCheck;
using velquin_test::Node;

// Adds nothing to LeakCheck but a group name. SetUp notes the counts of live host objects and heap
// blocks and TearDown compares them, so a test here must free what it creates, either directly or
// through the maker that holds it.
class References : public LeakCheck {};

TEST_F(References, ReplaceReferenceRecordsTheDependencyAndReachesSetReference) {
  Node* maker = new Node;
  Node* target = new Node;
  ASSERT_EQ(maker->ReplaceReference(1, target), REF_SUCCEED);

  ASSERT_EQ(maker->calls.size(), 1u);
  EXPECT_EQ(maker->calls[0].kind, Call::SetRef);
  EXPECT_EQ(maker->calls[0].slot, 1);
  EXPECT_EQ(maker->calls[0].target, target);
  EXPECT_EQ(maker->GetReference(1), target);
  ASSERT_EQ(target->NumDependents(), 1);
  EXPECT_EQ(target->GetDependent(0), maker);
  maker->DeleteThis();  // takes the target with it
}

TEST_F(References, IndexOutsideTheMakersReferencesFails) {
  Node* maker = new Node;
  Node* target = new Node;
  // The values sit just below the valid slots, just past them (kRefs is 2, so slots 0 and 1 exist)
  // and far outside.
  for (int which : {-1, Node::kRefs, 100}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(maker->ReplaceReference(which, target), REF_FAIL);
  }
  // Node records SetReference before checking the index itself, so an empty list shows that the
  // bad index was turned away before it reached the maker.
  EXPECT_TRUE(maker->calls.empty());
  EXPECT_EQ(target->NumDependents(), 0);
  // No link was made, so neither deletion takes the other node along and both are needed.
  maker->DeleteThis();
  target->DeleteThis();
}

// The old target may go only if deleteOld is TRUE and no other maker refers to it. The four rows
// cover both conditions in every combination.
TEST_F(References, ReplacedTargetIsDeletedOnlyWhenAskedAndUnshared) {
  struct Row { const char* name; BOOL deleteOld; bool sharedWithOther; bool expectDeleted; };
  const Row rows[] = {
      {"deleteOld, sole dependent", TRUE, false, true},
      {"deleteOld, other dependent", TRUE, true, false},
      {"keep, sole dependent", FALSE, false, false},
      {"keep, other dependent", FALSE, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool oldGone = false;
    Node* maker = new Node;
    Node* other = new Node;
    Node* old = new Node;
    old->deleted = &oldGone;
    Node* replacement = new Node;
    maker->ReplaceReference(0, old);
    if (r.sharedWithOther) other->ReplaceReference(0, old);

    EXPECT_EQ(maker->ReplaceReference(0, replacement, r.deleteOld), REF_SUCCEED);
    EXPECT_EQ(oldGone, r.expectDeleted);
    EXPECT_EQ(maker->GetReference(0), replacement);
    if (!oldGone) {
      EXPECT_EQ(old->NumDependents(), r.sharedWithOther ? 1 : 0);
      old->deleted = nullptr;
      // Once maker has let go, an unshared old node has no dependent left to free it. In the
      // shared row, deleting other further down takes it along.
      if (!r.sharedWithOther) old->DeleteThis();
    }
    maker->DeleteThis();
    other->DeleteThis();
  }
}

TEST_F(References, OneMakerInTwoSlotsStaysDependentUntilTheLastIsReleased) {
  Node* maker = new Node;
  bool gone = false;
  Node* target = new Node;
  target->deleted = &gone;
  maker->ReplaceReference(0, target);
  maker->ReplaceReference(1, target);
  // Dependents are counted by maker, not by slot: two slots of one maker make one entry.
  EXPECT_EQ(target->NumDependents(), 1);

  // Slot 1 still holds the target, so the single dependency must outlast this release. Dropping
  // the entry at the first release would leave slot 1 pointing at a target that no longer knows
  // its maker.
  maker->ReplaceReference(0, nullptr);
  EXPECT_FALSE(gone);
  EXPECT_EQ(target->NumDependents(), 1);
  maker->ReplaceReference(1, nullptr);
  EXPECT_TRUE(gone);
  maker->DeleteThis();
}

TEST_F(References, ReplacingWithTheSameTargetKeepsIt) {
  Node* maker = new Node;
  bool gone = false;
  Node* target = new Node;
  target->deleted = &gone;
  maker->ReplaceReference(0, target);
  // Asks for deletion of the old target while the same object is the new one. Releasing first and
  // attaching afterwards would bring the dependents to zero and delete the target before it could
  // be attached again.
  EXPECT_EQ(maker->ReplaceReference(0, target, TRUE), REF_SUCCEED);
  EXPECT_FALSE(gone);
  EXPECT_EQ(target->NumDependents(), 1);
  maker->DeleteThis();
  EXPECT_TRUE(gone);
}

TEST_F(References, DeleteAllRefsDeletesOnlyUnsharedTargets) {
  Node* maker = new Node;
  Node* other = new Node;
  bool soleGone = false, sharedGone = false;
  Node* sole = new Node;
  sole->deleted = &soleGone;
  Node* shared = new Node;
  shared->deleted = &sharedGone;
  maker->ReplaceReference(0, sole);
  maker->ReplaceReference(1, shared);
  other->ReplaceReference(0, shared);

  // Both slots end up null, but only sole loses its last dependent. The target in slot 1 survives
  // through other, which frees it at the end of the test.
  EXPECT_EQ(maker->DeleteAllRefs(), REF_SUCCEED);
  EXPECT_TRUE(soleGone);
  EXPECT_FALSE(sharedGone);
  EXPECT_EQ(maker->GetReference(0), nullptr);
  EXPECT_EQ(maker->GetReference(1), nullptr);
  EXPECT_EQ(shared->NumDependents(), 1);
  maker->DeleteThis();
  shared->deleted = nullptr;
  other->DeleteThis();
}

TEST_F(References, DeletingAMakerReleasesItsWholeSubgraph) {
  // root -> a -> b, root -> shared <- keeper
  Node* root = new Node;
  Node* a = new Node;
  Node* b = new Node;
  Node* shared = new Node;
  Node* keeper = new Node;
  root->ReplaceReference(0, a);
  a->ReplaceReference(0, b);
  root->ReplaceReference(1, shared);
  keeper->ReplaceReference(0, shared);
  // Taken once all five nodes exist, so the drop of three after root goes is made up of root, a
  // and b. Deletion runs down the chain because a was the only dependent of b, while keeper holds
  // shared back.
  const long before = Animatable::LiveObjects();

  root->DeleteThis();
  EXPECT_EQ(Animatable::LiveObjects(), before - 3);  // root, a, b
  EXPECT_EQ(shared->NumDependents(), 1);
  keeper->DeleteThis();
}

TEST_F(References, DeletingAReferencedTargetClearsTheMakersSlot) {
  Node* maker = new Node;
  Node* target = new Node;
  maker->ReplaceReference(1, target);
  // Drops the SetRef recorded when the target was attached, so the checks below see only what the
  // deletion causes.
  maker->calls.clear();

  target->DeleteThis();
  // The order matters: the slot is cleared first and the message comes second, so a maker handling
  // REFMSG_TARGET_DELETED already reads null from that slot.
  ASSERT_EQ(maker->calls.size(), 2u);
  EXPECT_EQ(maker->calls[0].kind, Call::SetRef);
  EXPECT_EQ(maker->calls[0].slot, 1);
  EXPECT_EQ(maker->calls[0].target, nullptr);
  EXPECT_EQ(maker->calls[1].kind, Call::Notify);
  EXPECT_EQ(maker->calls[1].message, REFMSG_TARGET_DELETED);
  EXPECT_EQ(maker->GetReference(1), nullptr);
  maker->DeleteThis();
}

// notification

class Notification : public LeakCheck {};

TEST_F(Notification, ChangeReachesEveryDependentWithTheChangedPart) {
  Node* target = new Node;
  Node* first = new Node;
  Node* second = new Node;
  first->ReplaceReference(0, target);
  second->ReplaceReference(1, target);

  target->NotifyDependents(FOREVER, 0x4, REFMSG_CHANGE);
  for (Node* dep : {first, second}) {
    const auto got = dep->Notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, REFMSG_CHANGE);
    EXPECT_EQ(got[0].part, PartID(0x4));
    // The handle passed along is the object that sent the message, not the dependent hearing it.
    EXPECT_EQ(got[0].target, target);
  }
  // The target outlives this deletion because second still refers to it; the next line then takes
  // it along.
  first->DeleteThis();
  second->DeleteThis();
}

// A message climbs past a dependent only if propagate is TRUE and that dependent answers
// REF_SUCCEED. Both REF_STOP and REF_DONTCARE keep it from top.
TEST_F(Notification, PropagationFollowsTheAnswersOfDependents) {
  struct Row { const char* name; RefResult middleAnswer; BOOL propagate; bool topHears; };
  const Row rows[] = {
      {"succeed, propagate", REF_SUCCEED, TRUE, true},
      {"succeed, no propagate", REF_SUCCEED, FALSE, false},
      {"stop", REF_STOP, TRUE, false},
      {"dont care", REF_DONTCARE, TRUE, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // top -> middle -> leaf
    Node* top = new Node;
    Node* middle = new Node;
    Node* leaf = new Node;
    top->ReplaceReference(0, middle);
    middle->ReplaceReference(0, leaf);
    middle->answer = r.middleAnswer;

    leaf->NotifyDependents(FOREVER, 0x10, REFMSG_CHANGE, r.propagate);
    // The middle node hears the message once in every row; its answer and the propagate flag only
    // decide what happens above it.
    EXPECT_EQ(middle->Notifications().size(), 1u);
    const auto got = top->Notifications();
    ASSERT_EQ(got.size(), r.topHears ? 1u : 0u);
    if (r.topHears) {
      // At the second hop the handle names middle, the object top refers to directly, and not leaf
      // where the change began. The part bits arrive unchanged.
      EXPECT_EQ(got[0].target, middle);
      EXPECT_EQ(got[0].part, PartID(0x10));
    }
    top->DeleteThis();
  }
}

// Each node is the other's dependent. The message goes from a to b, then from b to a, and must end
// there instead of reaching b a second time.
TEST_F(Notification, AMessageGoingRoundALoopEnds) {
  Node* a = new Node;
  Node* b = new Node;
  a->ReplaceReference(0, b);
  b->ReplaceReference(0, a);

  a->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(b->Notifications().size(), 1u);
  EXPECT_EQ(a->Notifications().size(), 1u);
  // Break the loop before the objects go.
  b->ReplaceReference(0, nullptr, FALSE);
  // The FALSE above kept a alive without dependents. Now a is the sole dependent of b, so this one
  // call frees both.
  a->DeleteThis();
}

TEST_F(Notification, ADependentThatLetsGoWhileNotifiedIsSafe) {
  Node* target = new Node;
  Node* leaving = new Node;
  Node* staying = new Node;
  leaving->ReplaceReference(0, target);
  staying->ReplaceReference(0, target);
  // Changes the target's dependents while they are being notified. The notification must neither
  // skip staying nor call it twice because the set shrank under it. Node clears the hook before
  // running it, so it fires once.
  leaving->onNotify = [](Node* self) { self->ReplaceReference(0, nullptr, FALSE); };

  target->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(leaving->Notifications().size(), 1u);
  EXPECT_EQ(staying->Notifications().size(), 1u);
  EXPECT_EQ(target->NumDependents(), 1);
  leaving->DeleteThis();
  staying->DeleteThis();
}

TEST_F(Notification, PlainTargetAnswersSucceed) {
  Node* self = new Node;
  ReferenceTarget* plain = self;
  PartID part = PART_ALL;
  // The qualified call bypasses Node's override and reaches the base class's own answer.
  EXPECT_EQ(plain->ReferenceTarget::NotifyRefChanged(FOREVER, nullptr, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
  self->DeleteThis();
}

// cloning

class Cloning : public LeakCheck {};

TEST_F(Cloning, HierarchyCopiesEachTargetOnceAndSharesNothingWithTheOriginal) {
  // root -> a, root -> b, a -> shared, b -> shared
  Node* root = new Node;
  Node* a = new Node;
  Node* b = new Node;
  Node* shared = new Node;
  root->value = 1;
  shared->value = 7;
  root->ReplaceReference(0, a);
  root->ReplaceReference(1, b);
  a->ReplaceReference(0, shared);
  b->ReplaceReference(0, shared);

  auto* copy = static_cast<Node*>(CloneRefHierarchy(root));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, root);
  EXPECT_EQ(copy->value, 1);
  auto* ca = static_cast<Node*>(copy->GetReference(0));
  auto* cb = static_cast<Node*>(copy->GetReference(1));
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(ca, a);
  EXPECT_NE(cb, b);
  // The diamond must stay a diamond. Node::Clone enters its copy in the remap directory, so when
  // the second parent asks for shared, CloneRef hands back the copy already made instead of making
  // another.
  EXPECT_EQ(ca->GetReference(0), cb->GetReference(0));
  EXPECT_NE(ca->GetReference(0), shared);
  EXPECT_EQ(static_cast<Node*>(ca->GetReference(0))->value, 7);

  // The two graphs have no node in common, so deleting the original leaves the copy whole to be
  // deleted by itself.
  root->DeleteThis();
  copy->DeleteThis();
}

TEST_F(Cloning, DefaultCloneGivesNullAndRemapDirKeepsEntries) {
  Node* target = new Node;
  Node* other = new Node;
  RemapDir* remap = NewRemapDir();
  ASSERT_NE(remap, nullptr);
  EXPECT_EQ(remap->FindMapping(target), nullptr);
  remap->AddEntry(target, other);
  EXPECT_EQ(remap->FindMapping(target), other);
  EXPECT_EQ(remap->CloneRef(target), other);  // already copied: not cloned again
  EXPECT_EQ(remap->CloneRef(nullptr), nullptr);
  // Qualified to get past Node::Clone: a class that does not override Clone yields null, not a
  // partial copy.
  EXPECT_EQ(target->ReferenceTarget::Clone(*remap), nullptr);
  remap->DeleteThis();
  // A remap entry does not own its nodes, so both are still there to delete after the directory
  // has gone.
  target->DeleteThis();
  other->DeleteThis();
}

// host heap

class HostHeap : public LeakCheck {};

TEST_F(HostHeap, FailedAllocationGivesNullConstructsNothingAndOnlyOnce) {
  const long objects = Animatable::LiveObjects();
  const long blocks = HostHeapOperators::LiveBlocks();
  HostHeapOperators::FailNextAllocation();
  // When a non-throwing operator new returns null, the new expression skips the constructor and
  // yields null. The unchanged object count below confirms that no Node was built.
  Node* failed = new Node;
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(Animatable::LiveObjects(), objects);
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);

  // The forced failure is used up by one allocation, so this one succeeds.
  Node* next = new Node;
  ASSERT_NE(next, nullptr);
  // One block for the whole node: its string and vector members allocate through the standard
  // allocator, not the host heap.
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks + 1);
  EXPECT_EQ(Animatable::LiveObjects(), objects + 1);
  next->DeleteThis();
}

TEST(OutOfRange, CarriesItsMessageInBothForms) {
  const OutOfRangeException e(L"index 3 \u00e9");
  EXPECT_STREQ(e.message(), L"index 3 \u00e9");
  // The accented letter has no ASCII form, so the narrow text carries a question mark in its place
  // while the wide text keeps it.
  EXPECT_STREQ(e.what(), "index 3 ?");
  // A null message is accepted and reads back as an empty string.
  const OutOfRangeException empty(nullptr);
  EXPECT_STREQ(empty.message(), L"");
}

class Probe : public BaseInterface {
 public:
  Interface_ID GetID() override { return Interface_ID(0x1234, 0x5678); }
};

// The last row differs from the probe's id only in its second part, so a lookup comparing just the
// first part would fail here.
TEST(BaseInterfaceLookup, AnswersItsOwnIdOnly) {
  Probe probe;
  struct Row { Interface_ID id; bool self; };
  const Row rows[] = {
      {Interface_ID(0x1234, 0x5678), true},
      {BASEINTERFACE_ID, true},
      {FPINTERFACE_ID, false},
      {Interface_ID(0x1234, 0x5679), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.id.PartA() << "," << r.id.PartB());
    EXPECT_EQ(probe.GetInterface(r.id), r.self ? &probe : nullptr);
  }
  // A bare InterfaceServer has no interface of its own and answers null even to the id every
  // BaseInterface accepts.
  InterfaceServer server;
  EXPECT_EQ(server.GetInterface(BASEINTERFACE_ID), nullptr);
}

// map base

class TestMap : public Texmap {
 public:
  ULONG local = 0;
  // A negative value means the map asks for no channel.
  int localMapChannel = -1;
  std::vector<Texmap*> subs;
  // Runs parallel to subs. The accessors below index both without a bounds check, so a test must
  // give it an entry for every sub-map, null ones included.
  std::vector<int> on;
  AColor color;

  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  AColor EvalColor(ShadeContext&) override { return color; }
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(); }
  ULONG LocalRequirements(int) override { return local; }
  void LocalMappingsRequired(int, BitArray& mapreq, BitArray&) override {
    if (localMapChannel >= 0) mapreq.Set(localMapChannel);
  }
  int NumSubTexmaps() override { return static_cast<int>(subs.size()); }
  Texmap* GetSubTexmap(int i) override { return subs[static_cast<size_t>(i)]; }
  int SubTexmapOn(int i) override { return on[static_cast<size_t>(i)]; }
};

class MapBase : public LeakCheck {};

TEST_F(MapBase, RequirementsGatherEnabledSubMaps) {
  TestMap* top = new TestMap;
  TestMap* enabled = new TestMap;
  TestMap* disabled = new TestMap;
  top->local = 0x1;
  enabled->local = 0x10;
  disabled->local = 0x100;
  top->localMapChannel = 1;
  enabled->localMapChannel = 2;
  disabled->localMapChannel = 3;
  // The middle slot is switched on but empty, so the walk over the sub-maps has to check for null
  // as well as for the switch.
  top->subs = {enabled, nullptr, disabled};
  top->on = {1, 1, 0};

  // Every map has its own bit, so the sum shows who contributed: 0x1 from top and 0x10 from
  // enabled make 0x11, and the 0x100 of disabled must be absent.
  EXPECT_EQ(top->Requirements(0), 0x11u);
  BitArray mapreq(8), bumpreq(8);
  top->MappingsRequired(0, mapreq, bumpreq);
  EXPECT_EQ(mapreq[1], 1);
  EXPECT_EQ(mapreq[2], 1);
  EXPECT_EQ(mapreq[3], 0);
  EXPECT_TRUE(bumpreq.IsEmpty());
  // The sub-maps are plain pointers in a vector, not references, so deleting top does not free
  // them.
  for (TestMap* m : {top, enabled, disabled}) m->DeleteThis();
}

TEST_F(MapBase, NameAndSlotTypeSurviveSaveAndLoadAndAssignment) {
  TestMap* source = new TestMap;
  source->SetName(L"Stone \u00e9");
  source->InitSlotType(MAPSLOT_ENVIRON);
  MemorySave out;
  // An enclosing chunk is written around the base class's data; the loading side has to open it
  // before calling MtlBase::Load.
  out.BeginChunk(0x4000);
  ASSERT_EQ(source->MtlBase::Save(&out), IO_OK);
  out.EndChunk();

  TestMap* loaded = new TestMap;
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(in.OpenChunk(), IO_OK);
  ASSERT_EQ(loaded->MtlBase::Load(&in), IO_OK);
  EXPECT_EQ(loaded->GetName(), L"Stone \u00e9");
  EXPECT_EQ(loaded->MapSlotType(5), MAPSLOT_ENVIRON);

  TestMap* assigned = new TestMap;
  // The cast selects MtlBase's assignment, so only the base part is copied and the members of
  // TestMap stay as they were.
  static_cast<MtlBase&>(*assigned) = *source;
  EXPECT_EQ(assigned->GetName(), L"Stone \u00e9");
  EXPECT_EQ(assigned->MapSlotType(0), MAPSLOT_ENVIRON);
  for (TestMap* m : {source, loaded, assigned}) m->DeleteThis();
}

TEST_F(MapBase, LoadSkipsForeignChunksAndAcceptsNone) {
  struct Row { const char* name; std::vector<USHORT> chunks; };
  const Row rows[] = {{"no chunk", {}}, {"foreign only", {0x1234, 0x0001}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemorySave out;
    for (USHORT id : r.chunks) {
      out.BeginChunk(id);
      // The payload is a well-formed string, so a loader that ignored chunk ids could take it for
      // the name and overwrite the one set below.
      out.WriteWString(L"foreign");
      out.EndChunk();
    }
    TestMap* map = new TestMap;
    map->SetName(L"kept");
    MemoryLoad in(out.Bytes().data(), out.Bytes().size());
    // Running out of chunks counts as success, even when there were none at all, and leaves the
    // name as it was.
    EXPECT_EQ(map->MtlBase::Load(&in), IO_OK);
    EXPECT_EQ(map->GetName(), L"kept");
    map->DeleteThis();
  }
}

TEST_F(MapBase, DefaultsOfTheSubMapViewAndMono) {
  TestMap* map = new TestMap;
  ISubMap* view = map;
  EXPECT_EQ(view->GetRefTarget(), map);
  EXPECT_EQ(view->MapSlotType(3), MAPSLOT_TEXTURE);
  EXPECT_EQ(view->SetDlgThing(nullptr), FALSE);
  // The result must be the address of the ISubMap part, which can differ from the address of the
  // whole map, hence the comparison with view and not with map.
  EXPECT_EQ(map->GetInterface(I_SUBMAP), static_cast<void*>(view));
  EXPECT_EQ(map->GetInterface(ULONG(0x1234)), nullptr);
  EXPECT_EQ(map->SuperClassID(), TEXMAP_CLASS_ID);
  map->color = AColor(0.3f, 0.6f, 0.9f, 1.0f);
  velquin_test::RecordingShadeContext sc;
  // TestMap leaves EvalMono to its base class. The expected value is the mean of red, green and
  // blue, (0.3 + 0.6 + 0.9) / 3 = 0.6; counting alpha in would give 0.7.
  EXPECT_FLOAT_EQ(map->EvalMono(sc), 0.6f);
  map->DeleteThis();
}

}  // namespace

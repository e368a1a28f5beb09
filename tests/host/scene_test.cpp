// Scene files: an object graph saved with its references and loaded into new
// objects made by their class descriptor; damaged files give clean errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/DamagedCopies.h"
#include "hostsdk/classdesc.h"
#include "hostsdk/ioapi.h"
#include "refs_objects.h"

namespace {

using velquin_test::Damage;
using velquin_test::forEachDamagedCopy;
using velquin_test::LeakCheck;
using velquin_test::Node;
using velquin_test::NODE_CLASS_ID;
using velquin_test::NODE_SUPER_CLASS_ID;
using Bytes = std::vector<unsigned char>;

// Declines saved reference 1 on load, as an object that no longer keeps it does.
class DecliningNode : public Node {
 public:
  // An answer of -1 tells the loader to drop the reference, and any other index is kept as it was
  // saved.
  int RemapRefOnLoad(int iref) override { return iref == 1 ? -1 : iref; }
};

// The loader finds this descriptor through ClassDirectory and calls Create for each saved object.
// A test sets the flags before loading to shape the nodes that Create returns.
class NodeDesc : public ClassDesc {
 public:
  bool defaultChild = false;  // Create puts a fresh child in reference 0, as maps do with their blocks
  bool failLoad = false;      // created nodes refuse their data
  bool declineRef1 = false;   // created nodes decline reference 1 on load
  int created = 0;

  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    Node* node = declineRef1 ? new DecliningNode : new Node;
    // When an allocation is made to fail, new gives null here, and Create passes that on without
    // counting an object.
    if (!node) return nullptr;
    // Counts the nodes handed to the loader and not the default children, so it can be compared
    // with the number of saved objects.
    ++created;
    node->failLoad = failLoad;
    if (defaultChild) {
      Node* child = new Node;
      // No saved node in the tests has the value -1, so it marks a child that came from Create.
      child->value = -1;
      node->ReplaceReference(0, child);
    }
    // Attaching the default child is logged as well, so the log is emptied and later counts show
    // only what the loader did.
    node->calls.clear();
    return node;
  }
  const MCHAR* ClassName() override { return L"Test node"; }
  const MCHAR* NonLocalizedClassName() override { return L"Test node"; }
  SClass_ID SuperClassID() override { return NODE_SUPER_CLASS_ID; }
  Class_ID ClassID() override { return NODE_CLASS_ID; }
  const MCHAR* Category() override { return L""; }
};

class Scene : public LeakCheck {
 protected:
  void SetUp() override {
    LeakCheck::SetUp();
    // The directory gets the address of a member of the fixture, so the descriptor has to be taken
    // out again before the fixture ends.
    ClassDirectory::Instance().Add(&desc_);
  }
  void TearDown() override {
    // The steps run in the reverse order of SetUp, so the leak check comes last, after the
    // descriptor has left the directory.
    ClassDirectory::Instance().Remove(&desc_);
    LeakCheck::TearDown();
  }

  // The new node has no dependents, so the caller must either attach it to another node or end it
  // with DeleteThis.
  static Node* node(int value, const wchar_t* label) {
    Node* n = new Node;
    n->value = value;
    n->label = label;
    return n;
  }
  // root -> a, root -> b, a -> shared, b -> shared (in its second slot)
  static Node* diamond() {
    // Four objects are reached over four references, and shared has two dependents. Ending root is
    // enough to release them all. The accented letter checks that labels outside ASCII survive
    // saving.
    Node* root = node(1, L"root");
    Node* a = node(2, L"a");
    Node* b = node(3, L"b \u00e9");
    Node* shared = node(4, L"shared");
    root->ReplaceReference(0, a);
    root->ReplaceReference(1, b);
    a->ReplaceReference(0, shared);
    b->ReplaceReference(1, shared);
    return root;
  }
  // The casts are not checked, so t must be a Node that is not null, and slot i must hold a Node
  // or nothing. An empty slot gives null.
  static Node* ref(ReferenceTarget* t, int i) { return static_cast<Node*>(static_cast<Node*>(t)->GetReference(i)); }

  Bytes save(ReferenceTarget* root) {
    Bytes bytes;
    MSTR error;
    // EXPECT is used because the fatal ASSERT cannot return from a function that gives back a
    // value. After a failure the bytes are returned all the same.
    EXPECT_EQ(SaveScene(root, bytes, &error), IO_OK) << std::string(error.str().begin(), error.str().end());
    return bytes;
  }

  NodeDesc desc_;
};

// Each wide character is cut down to one char, which is enough for the ASCII fragments the tests
// search for.
std::string narrow(const MSTR& s) { return std::string(s.str().begin(), s.str().end()); }

TEST_F(Scene, RoundTripRestoresDataAndSharedReferences) {
  Node* original = diamond();
  const Bytes bytes = save(original);
  // The original is gone before the load, so nothing in the loaded graph can point back into it.
  original->DeleteThis();

  // The result starts as the opposite of what is expected, so the loader must really set it. The
  // failure tests start with IO_OK for the same reason.
  IOResult result = IO_ERROR;
  MSTR error;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result, &error);
  ASSERT_EQ(result, IO_OK) << narrow(error);
  ASSERT_NE(loaded, nullptr);
  // The shared node was saved once and is created once, which makes 4 and not 5.
  EXPECT_EQ(desc_.created, 4);
  Node* root = static_cast<Node*>(loaded);
  Node* a = ref(root, 0);
  Node* b = ref(root, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(root->value, 1);
  EXPECT_EQ(root->label, L"root");
  EXPECT_EQ(a->value, 2);
  EXPECT_EQ(b->label, L"b \u00e9");
  // Both parents must hold the same object, not two equal copies.
  EXPECT_EQ(ref(a, 0), ref(b, 1));
  ASSERT_NE(ref(a, 0), nullptr);
  EXPECT_EQ(ref(a, 0)->value, 4);
  EXPECT_EQ(ref(a, 1), nullptr);
  EXPECT_EQ(ref(a, 0)->NumDependents(), 2);
  // References arrive through SetReference, once each.
  EXPECT_EQ(root->SetRefCalls(), 2);
  EXPECT_EQ(a->SetRefCalls(), 1);
  // The loader keeps no reference to the root, so the caller owns it and ends it.
  EXPECT_EQ(root->NumDependents(), 0);
  loaded->DeleteThis();
}

TEST_F(Scene, LoadedReferenceReplacesAndReleasesWhatCreateMade) {
  desc_.defaultChild = true;
  Node* original = node(1, L"root");
  original->ReplaceReference(0, node(5, L"saved child"));
  const Bytes bytes = save(original);
  original->DeleteThis();

  IOResult result = IO_ERROR;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result);
  ASSERT_EQ(result, IO_OK);
  ASSERT_NE(ref(loaded, 0), nullptr);
  // Create put a child with the value -1 in slot 0, and the saved child with 5 must have taken its
  // place.
  EXPECT_EQ(ref(loaded, 0)->value, 5);
  loaded->DeleteThis();  // the leak check shows the default child went too
}

TEST_F(Scene, NullReferenceKeepsWhatCreateMade) {
  desc_.defaultChild = true;
  Node* original = node(1, L"root");
  const Bytes bytes = save(original);
  original->DeleteThis();

  IOResult result = IO_ERROR;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result);
  ASSERT_EQ(result, IO_OK);
  ASSERT_NE(ref(loaded, 0), nullptr);
  // The saved root had nothing in slot 0, and an empty saved reference does not clear the slot, so
  // the child from Create stays.
  EXPECT_EQ(ref(loaded, 0)->value, -1);
  loaded->DeleteThis();
}

TEST_F(Scene, SavingFailsCleanly) {
  struct Row { const char* name; bool loop; bool failSave; };
  const Row rows[] = {{"reference loop", true, false}, {"object cannot save", false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Node* root = diamond();
    Node* a = ref(root, 0);
    // This closes the ring root, a, shared, root, which has no order in which every object could
    // follow the ones it refers to.
    if (r.loop) ref(a, 0)->ReplaceReference(0, root);
    if (r.failSave) ref(a, 0)->failSave = true;
    // The buffer starts with content to show that a failed save empties it and does not leave old
    // or partial bytes.
    Bytes bytes = {1, 2, 3};
    MSTR error;
    EXPECT_EQ(SaveScene(root, bytes, &error), IO_ERROR);
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(bytes.empty());
    // The ring has to be cut before root is ended, and root must survive the cut because the next
    // line still uses it.
    if (r.loop) ref(a, 0)->ReplaceReference(0, nullptr, FALSE);
    root->DeleteThis();
  }
  Bytes bytes;
  // A null root is refused as well, here without an error string being passed.
  EXPECT_EQ(SaveScene(nullptr, bytes), IO_ERROR);
}

TEST_F(Scene, TruncationAtEveryOffsetIsACleanError) {
  Node* original = diamond();
  const Bytes full = save(original);
  original->DeleteThis();
  // Each copy is cut short at a different length, and no prefix of the file may pass for a smaller
  // but valid scene.
  forEachDamagedCopy(full, Damage::Truncate, [](const unsigned char* data, size_t size) {
    IOResult result = IO_OK;
    MSTR error;
    ReferenceTarget* loaded = LoadScene(data, size, result, &error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(result, IO_ERROR);
    EXPECT_FALSE(error.isNull());
    // If a load succeeds against expectation, the graph is still released, so that one failure
    // does not also show up as a leak.
    if (loaded) loaded->DeleteThis();
  });
}

TEST_F(Scene, EverySingleBitFlipLoadsOrFailsCleanly) {
  Node* original = diamond();
  const Bytes full = save(original);
  original->DeleteThis();
  int loadedCount = 0, failedCount = 0;
  // Either outcome is allowed for a flipped bit, but the result, the pointer and the message have
  // to agree with each other.
  forEachDamagedCopy(full, Damage::FlipBit, [&](const unsigned char* data, size_t size) {
    IOResult result = IO_OK;
    MSTR error;
    ReferenceTarget* loaded = LoadScene(data, size, result, &error);
    if (loaded) {
      EXPECT_EQ(result, IO_OK);
      ++loadedCount;
      loaded->DeleteThis();
    } else {
      EXPECT_EQ(result, IO_ERROR);
      EXPECT_FALSE(error.isNull());
      ++failedCount;
    }
  });
  // Flips inside the objects' own data load; flips in the structure do not.
  EXPECT_GT(loadedCount, 0);
  EXPECT_GT(failedCount, 0);
}

// A scene file built by hand: the layout the host writes, so that damage the
// writer never produces can be tried.
struct Rec {
  // The defaults describe a plain node without references, so Rec{} is the smallest valid object.
  SClass_ID sid = NODE_SUPER_CLASS_ID;
  Class_ID cid = NODE_CLASS_ID;
  // Each entry is the position of the target object in the file, with -1 for an empty slot, and
  // its index here is the slot. For example, {-1, 1} leaves slot 0 empty and puts object 1 in slot
  // 1.
  std::vector<int> refs;
  bool foreignChunk = false;
  int refCount = -1;  // the count the reference table states; -1: as many as it holds
};

// Writes the lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
void put32(MemorySave& s, unsigned v) {
  ULONG n = 0;
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  s.Write(b, 4, &n);
}

// The object count is a separate argument, not recs.size(), so a test can announce more or fewer
// objects than follow. The defaults for magic and version are the ones the loader accepts.
Bytes craft(const std::vector<Rec>& recs, unsigned count, unsigned magic = 0x4E535156, unsigned version = 1) {
  MemorySave s;
  s.BeginChunk(0x0001);
  put32(s, magic);
  put32(s, version);
  put32(s, count);
  s.EndChunk();
  s.BeginChunk(0x0002);
  // Each object is a chunk of its own holding its class ids, an empty chunk and its reference
  // table, in that order. Every BeginChunk needs its EndChunk, or the chunks that follow would end
  // up nested in the wrong place.
  for (const Rec& r : recs) {
    s.BeginChunk(0x0010);
    // The extra chunk comes ahead of the ones the reader looks for, so the reader has to step over
    // it to find them.
    if (r.foreignChunk) {
      s.BeginChunk(0x7777);
      put32(s, 42);
      s.EndChunk();
    }
    s.BeginChunk(0x0011);
    put32(s, r.sid);
    put32(s, r.cid.PartA());
    put32(s, r.cid.PartB());
    s.EndChunk();
    s.BeginChunk(0x0012);
    s.EndChunk();
    s.BeginChunk(0x0013);
    // With refs {1} and refCount 2 the table states two entries but holds one. With refCount -1
    // the stated count matches the entries.
    put32(s, static_cast<unsigned>(r.refCount < 0 ? static_cast<int>(r.refs.size()) : r.refCount));
    for (int i : r.refs) put32(s, static_cast<unsigned>(i));
    s.EndChunk();
    s.EndChunk();
  }
  s.EndChunk();
  return s.Bytes();
}

TEST_F(Scene, HandMadeFilesThatFollowTheLayoutLoad) {
  struct Row { const char* name; Bytes bytes; };
  Rec withForeign;
  withForeign.refs = {1, -1};
  withForeign.foreignChunk = true;
  const Row rows[] = {
      {"two objects", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {-1, 1}, false}, Rec{}}, 2)},
      {"foreign chunk in an object", craft({withForeign, Rec{}}, 2)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IOResult result = IO_ERROR;
    MSTR error;
    ReferenceTarget* loaded = LoadScene(r.bytes.data(), r.bytes.size(), result, &error);
    ASSERT_EQ(result, IO_OK) << narrow(error);
    // The rows keep their one child in different slots, the first in slot 1 and the second in slot
    // 0, so either slot will do.
    EXPECT_NE(ref(loaded, 0) ? ref(loaded, 0) : ref(loaded, 1), nullptr);
    loaded->DeleteThis();
  }
}

TEST_F(Scene, DamagedStructureIsACleanErrorWithAMessage) {
  // No descriptor for this id is in the directory, and the error must quote its first part,
  // written as 0x0000dead.
  const Class_ID unknown(0xdead, 0xbeef);
  struct Row { const char* name; Bytes bytes; const char* mentions; };
  // Each row breaks one rule of the layout, and the last column is text its message must contain.
  // That shows the file was refused for the expected reason and not by some other check along the
  // way.
  const Row rows[] = {
      {"unknown class", craft({Rec{NODE_SUPER_CLASS_ID, unknown, {}, false}}, 1), "0x0000dead"},
      {"unknown class below the root",
       craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {1}, false}, Rec{NODE_SUPER_CLASS_ID, unknown, {}, false}}, 2),
       "unknown class"},
      {"reference past the last object", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {5}, false}, Rec{}}, 2),
       "object 5"},
      // The header's count is the bound. A third object it does not announce
      // stops a reader that let reference 2 through before it indexes past two.
      {"reference equal to the object count",
       craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {2}, false}, Rec{}, Rec{}}, 2),
       "object 0: reference 0 names object 2, but there are 2"},
      {"negative reference", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {-2}, false}}, 1), "reference"},
      {"self reference", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {0}, false}}, 1), "loop"},
      {"loop", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {1}, false},
                      Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {0}, false}}, 2), "loop"},
      {"object not reached from the root", craft({Rec{}, Rec{}}, 2), "not reached"},
      {"reference table counting one more than it holds",
       craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {1}, false, 2}, Rec{}}, 2), "reference table is damaged"},
      {"more references than the object has",
       craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {-1, -1, 1}, false}, Rec{}}, 2), "reference 2"},
      {"fewer objects than announced", craft({Rec{}}, 2), "announces"},
      {"more objects than announced", craft({Rec{}, Rec{}}, 1), "more objects"},
      {"no objects", craft({}, 0), "count"},
      {"huge object count", craft({Rec{}}, 0xffffffffu), "count"},
      {"wrong magic", craft({Rec{}}, 1, 0x12345678), "not a scene"},
      {"newer format", craft({Rec{}}, 1, 0x4E535156, 2), "version 2"},
      {"not chunks at all", Bytes{'h', 'e', 'l', 'l', 'o'}, "damaged"},
      {"empty", Bytes{}, "empty"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    IOResult result = IO_OK;
    MSTR error;
    ReferenceTarget* loaded = LoadScene(r.bytes.data(), r.bytes.size(), result, &error);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(result, IO_ERROR);
    // On a mismatch the whole message is printed, which tells which check answered instead.
    EXPECT_NE(narrow(error).find(r.mentions), std::string::npos) << narrow(error);
    if (loaded) loaded->DeleteThis();
  }
}

TEST_F(Scene, ObjectsOnlyADeclinedReferenceNamedAreReleased) {
  struct Row { const char* name; Bytes bytes; };
  const Row rows[] = {
      {"declined object", craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {-1, 1}, false}, Rec{}}, 2)},
      {"declined object with a child of its own",
       craft({Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {-1, 1}, false}, Rec{NODE_SUPER_CLASS_ID, NODE_CLASS_ID, {2}, false},
              Rec{}},
             3)},
  };
  // Every node created from here on declines slot 1, but the grandchild in the second row sits in
  // slot 0 and is still attached to its parent.
  desc_.declineRef1 = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Counted anew for each row, because each row loads and releases a graph of its own.
    const long before = Animatable::LiveObjects();
    IOResult result = IO_ERROR;
    MSTR error;
    ReferenceTarget* loaded = LoadScene(r.bytes.data(), r.bytes.size(), result, &error);
    ASSERT_EQ(result, IO_OK) << narrow(error);
    EXPECT_EQ(ref(loaded, 1), nullptr);
    // In the second row object 1 holds object 2, so letting go of the declined object has to
    // release both.
    EXPECT_EQ(Animatable::LiveObjects(), before + 1) << "only the root is left";
    loaded->DeleteThis();
  }
}

TEST_F(Scene, ObjectsThatFailWhileLoadingAreAllReleased) {
  struct Row { const char* name; bool failLoad; bool failAllocation; const char* mentions; };
  const Row rows[] = {
      {"data refused", true, false, "data"},
      {"allocation fails", false, true, "could not create"},
  };
  Node* original = diamond();
  const Bytes bytes = save(original);
  original->DeleteThis();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    desc_.failLoad = r.failLoad;
    // Nodes already own a child from Create when the load fails, so the cleanup has to release
    // those children too.
    desc_.defaultChild = true;
    // The failure is set up right before the load, so that it strikes while the loader is creating
    // objects.
    if (r.failAllocation) HostHeapOperators::FailNextAllocation();
    IOResult result = IO_OK;
    MSTR error;
    EXPECT_EQ(LoadScene(bytes.data(), bytes.size(), result, &error), nullptr);
    EXPECT_EQ(result, IO_ERROR);
    EXPECT_NE(narrow(error).find(r.mentions), std::string::npos) << narrow(error);
  }
}

namespace fs = std::filesystem;

class SceneFiles : public Scene {
 protected:
  void SetUp() override {
    Scene::SetUp();
    // The directory carries the name of the running test, so tests do not touch each other's
    // files. It is removed first in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() /
           (std::string("velquin_scene_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "scene.vqs").wstring();
  }
  void TearDown() override {
    std::error_code ec;
    // The form with an error code does not throw, so a file that cannot be removed does not keep
    // Scene::TearDown from running.
    fs::remove_all(dir_, ec);
    Scene::TearDown();
  }
  fs::path dir_;
  std::wstring file_;
};

TEST_F(SceneFiles, SaveToFileAndLoadBack) {
  Node* original = diamond();
  ASSERT_EQ(SaveSceneFile(file_.c_str(), original), IO_OK);
  original->DeleteThis();
  IOResult result = IO_ERROR;
  ReferenceTarget* loaded = LoadSceneFile(file_.c_str(), result);
  ASSERT_EQ(result, IO_OK);
  ASSERT_NE(ref(loaded, 1), nullptr);
  // Slot 1 of the root is b, and slot 1 of b is the shared node, so the label is read across two
  // levels of references.
  EXPECT_EQ(ref(ref(loaded, 1), 1)->label, L"shared");
  loaded->DeleteThis();
}

TEST_F(SceneFiles, AFailedSaveLeavesThePreviousFile) {
  Node* first = diamond();
  ASSERT_EQ(SaveSceneFile(file_.c_str(), first), IO_OK);
  Bytes before;
  ASSERT_EQ(ReadFileBytes(file_.c_str(), before, nullptr), IO_OK);

  // The object that refuses sits two levels below the root, so the error arises inside the graph
  // and not at its top.
  ref(ref(first, 0), 0)->failSave = true;
  // With a changed value, a file that was rewritten even in part would differ from the earlier
  // bytes.
  first->value = 99;
  MSTR error;
  EXPECT_EQ(SaveSceneFile(file_.c_str(), first, &error), IO_ERROR);
  EXPECT_FALSE(error.isNull());
  Bytes after;
  ASSERT_EQ(ReadFileBytes(file_.c_str(), after, nullptr), IO_OK);
  EXPECT_EQ(after, before);
  first->DeleteThis();
}

TEST_F(SceneFiles, MissingFileIsAnErrorWithAMessage) {
  IOResult result = IO_OK;
  MSTR error;
  // SetUp has just created the directory empty, so this name cannot exist in it.
  EXPECT_EQ(LoadSceneFile((dir_ / "absent.vqs").wstring().c_str(), result, &error), nullptr);
  EXPECT_EQ(result, IO_ERROR);
  EXPECT_FALSE(error.isNull());
}

// parameter blocks as references

constexpr Class_ID OWNER_CLASS_ID(0x7e57a002, 0x00000001);

// Only the class id differs from a Node. It leads the loader to BlockOwnerDesc, whose Create gives
// the owner its block.
class BlockOwner : public Node {
 public:
  Class_ID ClassID() override { return OWNER_CLASS_ID; }
};

class BlockOwnerDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    BlockOwner* owner = new BlockOwner;
    // The owner leaves here with its block already in reference 0, both when a test calls Create
    // and when the loader does.
    if (owner) MakeAutoParamBlocks(owner);
    return owner;
  }
  const MCHAR* ClassName() override { return L"Block owner"; }
  const MCHAR* NonLocalizedClassName() override { return L"Block owner"; }
  SClass_ID SuperClassID() override { return NODE_SUPER_CLASS_ID; }
  Class_ID ClassID() override { return OWNER_CLASS_ID; }
  const MCHAR* Category() override { return L""; }
};

// Works like Scene, but the objects own a parameter block, which is saved and loaded as an
// ordinary reference.
class SceneWithBlocks : public LeakCheck {
 protected:
  static constexpr ParamID kCount = 1;
  static constexpr ParamID kFlag = 2;

  void SetUp() override {
    LeakCheck::SetUp();
    ClassDirectory::Instance().Add(&desc_);
  }
  void TearDown() override {
    ClassDirectory::Instance().Remove(&desc_);
    LeakCheck::TearDown();
  }
  static IParamBlock2* blockOf(ReferenceTarget* owner) {
    // Null if slot 0 is empty or holds something other than a parameter block.
    return dynamic_cast<IParamBlock2*>(static_cast<Node*>(owner)->GetReference(0));
  }

  BlockOwnerDesc desc_;
  // Declared after desc_ because it takes that member's address, and members are constructed in
  // order and destroyed in reverse. The 0 after P_AUTO_CONSTRUCT is the reference slot that
  // blockOf reads.
  ParamBlockDesc2 blockDesc_{0, L"params", 0, &desc_, P_AUTO_CONSTRUCT, 0,
                             kCount, L"count", TYPE_INT, 0, 0, p_default, 4, p_end,
                             kFlag, L"flag", TYPE_BOOL, 0, 0, p_default, 0, p_end,
                             p_end};
};

TEST_F(SceneWithBlocks, BlockSavedAsReferenceZeroComesBackWithItsValues) {
  auto* original = static_cast<ReferenceTarget*>(static_cast<Animatable*>(desc_.Create(FALSE)));
  ASSERT_NE(blockOf(original), nullptr);
  // 9 and 1 differ from the defaults 4 and 0, so finding them after the load proves that they came
  // from the file.
  blockOf(original)->SetValue(kCount, 0, 9);
  blockOf(original)->SetValue(kFlag, 0, 1);
  Bytes bytes;
  ASSERT_EQ(SaveScene(original, bytes), IO_OK);
  original->DeleteThis();

  IOResult result = IO_ERROR;
  MSTR error;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result, &error);
  ASSERT_EQ(result, IO_OK) << narrow(error);
  IParamBlock2* block = blockOf(loaded);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetDesc(), &blockDesc_);
  EXPECT_EQ(block->GetInt(kCount), 9);
  EXPECT_EQ(block->GetInt(kFlag), 1);
  EXPECT_EQ(block->GetOwner(), loaded);
  // The block reports changes to its new owner.
  static_cast<Node*>(loaded)->calls.clear();
  block->SetValue(kCount, 0, 3);
  ASSERT_EQ(static_cast<Node*>(loaded)->Notifications().size(), 1u);
  EXPECT_EQ(static_cast<Node*>(loaded)->Notifications()[0].message, REFMSG_CHANGE);
  loaded->DeleteThis();  // the leak check shows the block Create made was released
}

TEST_F(SceneWithBlocks, ObjectOfAnotherSuperClassWhereTheOwnerKeepsItsBlockIsRefused) {
  // Object 1 is a second owner; the root's reference 0 is the block its Create made.
  const Bytes bytes = craft({Rec{NODE_SUPER_CLASS_ID, OWNER_CLASS_ID, {1, -1}, false},
                             Rec{NODE_SUPER_CLASS_ID, OWNER_CLASS_ID, {}, false}},
                            2);
  IOResult result = IO_OK;
  MSTR error;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result, &error);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(result, IO_ERROR);
  EXPECT_NE(narrow(error).find("object 0: reference 0 names object 1 of super class"), std::string::npos)
      << narrow(error);
  if (loaded) loaded->DeleteThis();
}

TEST_F(SceneWithBlocks, DamagedBlockDataNeverCrashes) {
  auto* original = static_cast<ReferenceTarget*>(static_cast<Animatable*>(desc_.Create(FALSE)));
  blockOf(original)->SetValue(kCount, 0, 9);
  Bytes full;
  ASSERT_EQ(SaveScene(original, full), IO_OK);
  original->DeleteThis();
  forEachDamagedCopy(full, Damage::FlipBit, [](const unsigned char* data, size_t size) {
    IOResult result = IO_OK;
    ReferenceTarget* loaded = LoadScene(data, size, result);
    // A flip may land in a value or in the structure, so both outcomes are allowed, but the result
    // must agree with whether an object came back.
    EXPECT_EQ(result, loaded ? IO_OK : IO_ERROR);
    if (loaded) loaded->DeleteThis();
  });
}

}  // namespace

// The texture object in the host's reference system: names, sub-animatables
// and references, interface lookup, saving and loading, cloning, reset,
// change notification, update.
#include <gtest/gtest.h>

#include <vector>

#include "WriteFailure.h"
#include "hostsdk/fpublish.h"
#include "hostsdk/ioapi.h"
#include "module_fixture.h"
#include "probe.h"

namespace velquin_test {
namespace {

TEST(TextureNames, ClassAndSubAnimNames) {
  TexturePtr tex = createTexture();
  MSTR name;
  tex->GetClassName(name, false);
  EXPECT_EQ(name, L"Velquin");
  tex->GetClassName(name, true);
  EXPECT_EQ(name, L"Velquin");  // string 2
  EXPECT_EQ(tex->SubAnimName(0, false), L"Parameters");
  EXPECT_EQ(tex->SubAnimName(0, true), L"Parameters");  // string 7
  // Indices on both sides of the one valid index must give an empty name.
  for (int i : {1, -1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tex->SubAnimName(i, true), L"");
    EXPECT_EQ(tex->SubAnimName(i, false), L"");
  }
  EXPECT_EQ(tex->SuperClassID(), 0xC10u);
  EXPECT_EQ(tex->ClassID(), kVelquinClassID);
}

TEST(TextureReferences, TheBlockIsTheOnlySubAnimBlockAndReference) {
  TexturePtr tex = createTexture();
  IParamBlock2* block = tex->GetParamBlock(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(tex->NumSubs(), 1);
  EXPECT_EQ(tex->NumRefs(), 1);
  EXPECT_EQ(tex->NumParamBlocks(), 1);
  EXPECT_EQ(static_cast<ISubMap*>(tex.get())->NumSubTexmaps(), 0);
  struct Row {
    int index;
    bool isBlock;
  };
  for (const Row& row : {Row{0, true}, Row{1, false}, Row{-1, false}}) {
    SCOPED_TRACE(row.index);
    // The getters return different pointer types, so the addresses are compared as void*. That
    // works only while those base classes start at the same address as the block itself.
    void* expected = row.isBlock ? block : nullptr;
    EXPECT_EQ(static_cast<void*>(tex->SubAnim(row.index)), expected);
    EXPECT_EQ(static_cast<void*>(tex->GetReference(row.index)), expected);
    EXPECT_EQ(static_cast<void*>(tex->GetParamBlock(row.index)), expected);
    // The block's id equals its index, 0, so the same rows serve for the lookup by id.
    EXPECT_EQ(static_cast<void*>(tex->GetParamBlockByID(static_cast<BlockID>(row.index))), expected);
  }
  EXPECT_EQ(tex->RemapRefOnLoad(0), 0);
}

TEST(TextureReferences, SetReferenceBeyondZeroIsIgnored) {
  TexturePtr tex = createTexture();
  TexturePtr other = createTexture();
  IParamBlock2* block = tex->GetParamBlock(0);
  // Offers a real block of another texture, so a store into slot 0 by mistake would change the
  // pointer checked next.
  tex->SetReference(1, other->GetParamBlock(0));
  EXPECT_EQ(tex->GetReference(0), block);
  EXPECT_EQ(tex->GetReference(1), nullptr);
}

TEST(TextureInterfaces, SameAnswersThroughTheTextureAndThroughIVelquin) {
  TexturePtr tex = createTexture();
  BaseInterface* view = tex->GetInterface(kVelquinInterface);
  ASSERT_NE(view, nullptr);
  FPInterface* desc = velquinDesc().GetInterface(L"IVelquin");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(velquinDesc().GetInterface(kVelquinInterface), desc);

  struct Row {
    Interface_ID id;
    BaseInterface* expected;
  };
  // Three ids lead to the texture's own interface part, one to the descriptor shared through the
  // class, and the last two must find nothing.
  const Row rows[] = {
      {kVelquinInterface, view},
      {FPMIXININTERFACE_ID, view},
      {FPINTERFACE_ID, view},
      {FPINTERFACEDESC_ID, desc},
      {Interface_ID(0x51340541, 0), nullptr},
      {Interface_ID(0x12345678, 0x9abcdef0), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.id.PartA() << ", " << row.id.PartB());
    EXPECT_EQ(tex->GetInterface(row.id), row.expected);
    // The interface part must answer like the texture, because a caller may hold either pointer
    // and ask it for the other.
    EXPECT_EQ(view->GetInterface(row.id), row.expected);
  }
  EXPECT_EQ(static_cast<FPInterface*>(view)->GetDesc(), desc);
  EXPECT_EQ(view->GetID(), kVelquinInterface);
}

TEST(TextureLifetime, DeletingThroughAnyViewEndsTheWholeObject) {
  enum View { AsTexmap, AsSubMap, AsInterface };
  for (View view : {AsTexmap, AsSubMap, AsInterface}) {
    SCOPED_TRACE(static_cast<int>(view));
    // Both counts are taken before Create, so the comparison at the end covers the texture, its
    // block and anything else the creation allocated.
    long objects = Animatable::LiveObjects();
    long blocks = HostHeapOperators::LiveBlocks();
    // Held as a raw pointer because the test itself deletes the object; a TexturePtr would delete
    // it a second time.
    Texmap* tex = static_cast<Texmap*>(velquinDesc().Create(FALSE));
    ASSERT_NE(tex, nullptr);
    switch (view) {
      case AsTexmap: tex->DeleteThis(); break;
      // Deleting through a secondary base relies on its virtual destructor to run the destructor
      // of the whole object. The same holds for the interface view in the next case.
      case AsSubMap: delete static_cast<ISubMap*>(tex); break;
      case AsInterface: delete tex->GetInterface(kVelquinInterface); break;
    }
    EXPECT_EQ(Animatable::LiveObjects(), objects);
    EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
  }
}

// Six values away from every default.
constexpr Params kEdited{5, 2, 1, 42, 1, 77};

TEST(TextureSaving, RoundTripThroughAFileKeepsEveryParameter) {
  TexturePtr tex = createTexture();
  writeParams(*tex->GetParamBlock(0), kEdited);
  tex->SetName(L"probe map");
  // Declared before the save, so the file is removed even when an ASSERT below leaves the test
  // early.
  TempFile file(L"velquin-roundtrip");
  MSTR error;
  ASSERT_EQ(SaveSceneFile(file.path(), tex.get(), &error), IO_OK) << error.data();

  IOResult result = IO_ERROR;
  ReferenceTarget* loadedTarget = LoadSceneFile(file.path(), result, &error);
  ASSERT_EQ(result, IO_OK) << error.data();
  // The cast gives null when the loaded object is not a Texmap, and the next line then stops the
  // test. Otherwise the TexturePtr takes over the loaded object.
  TexturePtr loaded(dynamic_cast<Texmap*>(loadedTarget));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ClassID(), kVelquinClassID);
  EXPECT_EQ(loaded->GetName(), L"probe map");
  ASSERT_NE(loaded->GetParamBlock(0), nullptr);
  // A different block with equal values shows that the settings came from the file and not through
  // a shared pointer.
  EXPECT_NE(loaded->GetParamBlock(0), tex->GetParamBlock(0));
  EXPECT_EQ(readParams(*loaded->GetParamBlock(0)), kEdited) << describe(readParams(*loaded->GetParamBlock(0)));
  // The cache is not saved: until its first update the loaded texture holds
  // the construction values.
  EXPECT_EQ(observe(*loaded), observe(*createTexture()));
}

TEST(TextureSaving, WritesExactlyOneChunk0x4000) {
  TexturePtr tex = createTexture();
  MemorySave save;
  ASSERT_EQ(tex->Save(&save), IO_OK);
  EXPECT_EQ(save.OpenChunks(), 0);
  MemoryLoad load(save.Bytes().data(), save.Bytes().size());
  ASSERT_EQ(load.OpenChunk(), IO_OK);
  EXPECT_EQ(load.CurChunkID(), 0x4000);
  EXPECT_EQ(load.CloseChunk(), IO_OK);
  // IO_END directly after the first chunk is closed proves that no second top-level chunk follows.
  EXPECT_EQ(load.OpenChunk(), IO_END);
}

// A write that fails anywhere in the texture's data (its name, its slot)
// fails the whole save, as a full disk must.
TEST(TextureSaving, AFailedWriteIsAnError) {
  TexturePtr tex = createTexture();
  tex->SetName(L"probe map");
  // Made without a limit, it lets the save succeed and counts its writes. That count sets the
  // number of rounds below.
  FailingSave counting;
  ASSERT_EQ(tex->Save(&counting), IO_OK);
  // With no writes the loop would not run and the test would pass without checking anything.
  ASSERT_GT(counting.Writes(), 0);
  // good is the number of writes that succeed before one fails. With three writes the rounds use
  // 0, 1 and 2, so each write is the failing one once.
  for (int good = 0; good < counting.Writes(); ++good) {
    SCOPED_TRACE(testing::Message() << "write " << good + 1 << " of " << counting.Writes() << " fails");
    FailingSave failing(good);
    EXPECT_EQ(tex->Save(&failing), IO_ERROR);
  }
}

TEST(TextureLoading, SkipsForeignChunksAndAcceptsEmptyData) {
  // The texture's own chunk, as a texture named "written" saves it...
  TexturePtr writer = createTexture();
  // This name is what tells whether the chunk was read: a texture called "before" changes its name
  // only if the loader took the data in.
  writer->SetName(L"written");
  MemorySave own;
  ASSERT_EQ(writer->Save(&own), IO_OK);

  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
    const wchar_t* nameAfter;
  };
  // ...wrapped in a foreign chunk, where it must not be read.
  MemorySave foreign;
  // The payload is a complete chunk of the texture's own kind. A loader that stepped into foreign
  // chunks instead of skipping them whole would find it and take the name "written".
  foreign.BeginChunk(0x1234);
  ULONG written = 0;
  foreign.Write(own.Bytes().data(), static_cast<ULONG>(own.Bytes().size()), &written);
  foreign.EndChunk();
  // An id just one above the texture's own 0x4000, so the loader must compare the whole id.
  foreign.BeginChunk(0x4001);
  foreign.Write("xyz", 3, &written);
  foreign.EndChunk();

  std::vector<unsigned char> foreignThenOwn = foreign.Bytes();
  // Appended at the top level, outside any foreign chunk, so here the loader must find it after
  // skipping two others.
  foreignThenOwn.insert(foreignThenOwn.end(), own.Bytes().begin(), own.Bytes().end());

  const Row rows[] = {
      {"only foreign chunks", foreign.Bytes(), L"before"},
      {"no chunk at all", {}, L"before"},
      {"foreign chunks, then the texture's", foreignThenOwn, L"written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TexturePtr tex = createTexture();
    tex->SetName(L"before");
    MemoryLoad load(row.bytes.data(), row.bytes.size());
    // Data without the texture's chunk still counts as a successful load, and the name set above
    // stays.
    EXPECT_EQ(tex->Load(&load), IO_OK);
    EXPECT_EQ(tex->GetName(), row.nameAfter);
  }
}

TEST(TextureLoading, DamagedDataIsAnError) {
  TexturePtr writer = createTexture();
  MemorySave own;
  ASSERT_EQ(writer->Save(&own), IO_OK);
  // A chunk header whose length runs past the end of the data.
  std::vector<unsigned char> cut(own.Bytes().begin(), own.Bytes().end() - 1);
  TexturePtr tex = createTexture();
  MemoryLoad load(cut.data(), cut.size());
  // A single missing byte must give an error, unlike the empty data in the test above, which loads
  // with IO_OK.
  EXPECT_EQ(tex->Load(&load), IO_ERROR);
}

// Settings rows for clone and update; each shows in the probe (probe.h).
const Params kSettingRows[] = {
    {2, 0, 0, 5, 0, 1},   // UvwCoords, channel 5, no wrap
    {2, 0, 0, 0, 1, 1},   // UvwCoords, channel 0, clamp
    {3, 0, 1, 1, 2, 1},   // Normal, camera, full range
    {3, 1, 0, 1, 2, 1},   // Normal, world
    {5, 2, 0, 1, 2, 1},   // RefractVector, object
    {7, 0, 0, 1, 1, 4},   // VertexData, channel 4 (mesh channel 3), clamp
    {7, 0, 0, 1, 2, 1},   // VertexData, channel 1 (mesh channel 0), repeat
    {6, 0, 0, 1, 2, 1},   // ObjectBoundingBox
};

TEST(TextureUpdate, RefreshesTheCacheFromTheBlock) {
  // The temporary texture lives until the end of this statement, which is long enough because
  // observe returns a string of its own.
  const std::wstring initial = observe(*createTexture());
  for (const Params& row : kSettingRows) {
    SCOPED_TRACE(describe(row));
    TexturePtr tex = createTexture();
    writeParams(*tex->GetParamBlock(0), row);
    // A change reaches evaluation only at the next Update.
    EXPECT_EQ(observe(*tex), initial);
    // A bounded interval shows whether Update widens what it is given; the FOREVER passed to the
    // twin shows whether it narrows it. Time 0 even lies outside 5 to 10, and the interval must
    // still come back as it was.
    Interval valid(5, 10);
    tex->Update(0, valid);
    EXPECT_EQ(valid, Interval(5, 10));
    EXPECT_EQ(tex->Validity(0), FOREVER);

    TexturePtr twin = createTexture();
    writeParams(*twin->GetParamBlock(0), row);
    Interval forever = FOREVER;
    // Updated at another time than the first texture, yet both must observe alike, since the
    // parameters do not vary with time.
    twin->Update(100, forever);
    EXPECT_EQ(forever, FOREVER);
    EXPECT_EQ(observe(*tex), observe(*twin));
    // Without this check an Update that did nothing would pass, because both textures would then
    // show the initial values.
    EXPECT_NE(observe(*tex), initial);
  }
}

TEST(TextureUpdate, ObservationsOfKnownSettings) {
  struct Row {
    Params params;
    const wchar_t* observed;
  };
  // The texts are exact, so changes to the query order or to the format in observe show up here.
  // The probe's normal is (0, 0, -1): 0.5 * (n + 1) turns x and y into 0.5, while the camera
  // normal without full range keeps -1 in blue. The RefractVector row maps blue as well, giving 0.
  // Data channel 4 reads mesh channel 3, whose vertices hold 1.1 + 3 = 4.1.
  const Row rows[] = {
      {kDefaultParams,
       L"queries: FaceNumber; colour (0, 0, 0, 1); requirements 0x0; mappings; bump bits 0"},
      {{2, 0, 0, 5, 0, 1},
       L"queries: UVW(5); colour (1.25, -0.25, 0.5, 1); requirements 0x0; mappings 5; bump bits 0"},
      {{3, 0, 0, 1, 2, 1},
       L"queries: Normal VectorToNoScale(0); colour (0.5, 0.5, -1, 1); requirements 0x408440; mappings; "
       L"bump bits 0"},
      {{5, 2, 0, 1, 2, 1},
       L"queries: GetIOR RefractVector(1.5) VectorToNoScale(2); colour (0.5, 0.5, 0, 1); requirements 0x8400; "
       L"mappings; bump bits 0"},
      {{7, 0, 0, 1, 0, 4},
       L"queries: InMtlEditor NodeID BarycentricCoords FaceNumber GetRenderInstance(0); colour (4.1, 4.1, 4.1, 1); "
       L"requirements 0x0; mappings; bump bits 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(describe(row.params));
    TexturePtr tex = createTexture();
    writeParams(*tex->GetParamBlock(0), row.params);
    Interval valid = FOREVER;
    // Has to come before observe, because values written to the block reach evaluation only
    // through Update.
    tex->Update(0, valid);
    EXPECT_EQ(observe(*tex), row.observed);
  }
}

TEST(TextureClone, CopiesBlockAndCacheAndSharesNothing) {
  for (const Params& row : kSettingRows) {
    SCOPED_TRACE(describe(row));
    TexturePtr source = createTexture();
    source->SetName(L"source");
    writeParams(*source->GetParamBlock(0), row);
    Interval valid = FOREVER;
    source->Update(0, valid);
    // The block moves on after the update: the clone must copy the cache,
    // not rebuild it from the block.
    source->GetParamBlock(0)->SetValue(kInfoType, 0, 1);
    // Taken after the block changed. For the first row the cache still asks for UVW(5) although
    // the block already says infoType 1, so a clone that rebuilt its cache would differ.
    const std::wstring sourceCache = observe(*source);

    RemapDir* remap = NewRemapDir();
    TexturePtr clone(static_cast<Texmap*>(source->Clone(*remap)));
    // The remap directory is released before the clone is examined, so the clone must not depend
    // on it.
    remap->DeleteThis();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->ClassID(), kVelquinClassID);
    EXPECT_EQ(clone->GetName(), L"source");
    EXPECT_EQ(observe(*clone), sourceCache);

    IParamBlock2* sourceBlock = source->GetParamBlock(0);
    IParamBlock2* cloneBlock = clone->GetParamBlock(0);
    ASSERT_NE(cloneBlock, nullptr);
    EXPECT_NE(cloneBlock, sourceBlock);
    EXPECT_EQ(readParams(*cloneBlock), readParams(*sourceBlock));

    // No row uses channel 60, so if both textures shared one block, the source would show the
    // change in the next check.
    cloneBlock->SetValue(kUvwChannel, 0, 60);
    EXPECT_EQ(sourceBlock->GetInt(kUvwChannel), row.uvwChannel);
  }
}

TEST(TextureClone, GivesNullWhenTheCopyCannotBeAllocated) {
  TexturePtr source = createTexture();
  // Counted before the remap directory exists; it is deleted again before the comparison, so only
  // leftovers of the failed clone could change the number.
  long blocks = HostHeapOperators::LiveBlocks();
  RemapDir* remap = NewRemapDir();
  // Armed after NewRemapDir, so that the failure falls on an allocation made by Clone and not on
  // the directory.
  HostHeapOperators::FailNextAllocation();
  EXPECT_EQ(source->Clone(*remap), nullptr);
  remap->DeleteThis();
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
  EXPECT_EQ(readParams(*source->GetParamBlock(0)), kDefaultParams);
}

TEST(TextureReset, ReturnsTheBlockToItsDefaultsAndLeavesTheCache) {
  TexturePtr tex = createTexture();
  // Row 5 is VertexData, channel 4, clamp. It goes into the cache through Update, and kEdited then
  // goes into the block alone. Cache, block and defaults thus all differ, and the checks can tell
  // which of them Reset touched.
  writeParams(*tex->GetParamBlock(0), kSettingRows[5]);
  Interval valid = FOREVER;
  tex->Update(0, valid);
  writeParams(*tex->GetParamBlock(0), kEdited);
  const std::wstring cache = observe(*tex);
  tex->Reset();
  // The block is fetched again after Reset instead of being kept from before, so the check also
  // holds if Reset installs a new one.
  EXPECT_EQ(readParams(*tex->GetParamBlock(0)), kDefaultParams) << describe(readParams(*tex->GetParamBlock(0)));
  EXPECT_EQ(observe(*tex), cache);
}

// A rollup of the block, as the host's rollup code registers it, that
// records every redraw it is asked for.
class RecordingParamMap : public IParamMap2 {
 public:
  // The map only borrows the block, which belongs to the texture and must outlive it.
  explicit RecordingParamMap(IParamBlock2* block) : block_(block) {}
  IParamBlock2* GetParamBlock() override { return block_; }
  void Enable(ParamID, BOOL, int) override {}
  HWND GetHWnd() override { return nullptr; }
  void Invalidate(ParamID id, int tabIndex) override { redraws.push_back({id, tabIndex}); }
  struct Redraw {
    ParamID id;
    int tab;
    bool operator==(const Redraw& o) const { return id == o.id && tab == o.tab; }
  };
  std::vector<Redraw> redraws;

 private:
  IParamBlock2* block_;
};

// Registers a recording rollup for the texture's block with the class descriptor, which is where
// the texture's change handling finds the rollup to redraw.
class ChangeNotification : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = createTexture();
    block = tex->GetParamBlock(0);
    map = std::make_unique<RecordingParamMap>(block);
    velquinDesc().RegisterParamMap(block->GetDesc(), map.get());
  }
  // Runs before the members are destroyed, so the descriptor drops its pointer while the map still
  // exists. A pointer left registered would dangle in later tests, as the descriptor is shared.
  void TearDown() override { velquinDesc().UnregisterParamMap(map.get()); }
  TexturePtr tex;
  IParamBlock2* block = nullptr;
  std::unique_ptr<RecordingParamMap> map;
};

TEST_F(ChangeNotification, ABlockChangeRedrawsOnlyThatParameter) {
  for (ParamID id : {kUvwChannel, kInfoType, kDataChannel, kFullRange}) {
    SCOPED_TRACE(id);
    // Clears the redraws of the previous round, so the size of 1 counts this change alone.
    map->redraws.clear();
    block->SetValue(id, 0, 3);
    ASSERT_EQ(map->redraws.size(), 1u);
    EXPECT_EQ(map->redraws[0].id, id);
    EXPECT_EQ(map->redraws[0].tab, -1);
  }
}

TEST_F(ChangeNotification, OtherMessagesAndTargetsRedrawNothing) {
  TexturePtr other = createTexture();
  struct Row {
    const char* what;
    RefTargetHandle target;
    RefMessage message;
  };
  // Each row departs from a change of the texture's own block in sender or in message. The
  // messages are handed straight to NotifyRefChanged, so REFMSG_TARGET_DELETED arrives here while
  // the block is still alive.
  const Row rows[] = {
      {"change from another block", other->GetParamBlock(0), REFMSG_CHANGE},
      {"change from another texture", other.get(), REFMSG_CHANGE},
      {"another message from the block", block, REFMSG_TARGET_DELETED},
      {"an unknown message from the block", block, 0x7fff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    map->redraws.clear();
    PartID part = PART_ALL;
    // A message that the texture disregards must still report success to its sender.
    EXPECT_EQ(tex->NotifyRefChanged(FOREVER, row.target, part, row.message, TRUE), REF_SUCCEED);
    EXPECT_TRUE(map->redraws.empty());
  }
  PartID part = PART_ALL;
  EXPECT_EQ(tex->NotifyRefChanged(FOREVER, block, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
}

}  // namespace
}  // namespace velquin_test

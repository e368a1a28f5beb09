// Parameter blocks: values behind the accessor hooks, change messages, reset,
// clone, saving and loading (also of damaged data), and the class services
// that build blocks and tell open rollups to redraw.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "hostsdk/ioapi.h"
#include "params_testkit.h"

using namespace velquin_test;

namespace {

// One parameter id with a value. The same pair serves as an expected value, as a value to set and
// as an entry written into a values chunk.
struct Value {
  ParamID id;
  int value;
};

// The defaults of the six-parameter block, in declaration order.
const Value kDefaults[] = {{kInfo, 0}, {kWrap, 2}, {kFrame, 0}, {kUvw, 1}, {kFullRange, 0}, {kData, 1}};

// Values inside every range and different from every default.
const Value kEdited[] = {{kInfo, 7}, {kWrap, 1}, {kFrame, 2}, {kUvw, 42}, {kFullRange, 1}, {kData, 100}};

// The reference to an array of six makes the compiler reject a table of another length. GetInt
// runs the get hook of parameters that have an accessor, so calling this adds to the recorded
// calls. Tests that look at the call list must do so first, or count only the set calls.
void expectValues(IParamBlock2* block, const Value (&values)[6]) {
  for (const Value& v : values) {
    SCOPED_TRACE("parameter " + std::to_string(v.id));
    EXPECT_EQ(block->GetInt(v.id), v.value);
  }
}

// Each SetValue sends its own change message and runs the set hook where there is one. After this
// call the owner has heard six messages, which tests must clear or add to their expected counts.
void setValues(IParamBlock2* block, const Value (&values)[6]) {
  for (const Value& v : values) block->SetValue(v.id, 0, v.value);
}

// No chunk may be left open after saving, since an unfinished chunk would make the bytes useless
// as the good sample that other tests cut up and damage.
std::vector<unsigned char> saved(IParamBlock2* block) {
  MemorySave out;
  EXPECT_EQ(block->Save(&out), IO_OK);
  EXPECT_EQ(out.OpenChunks(), 0);
  return out.Bytes();
}

// An empty block made through the host's class for blocks, as a scene reader does.
IParamBlock2* emptyBlock() {
  // Create returns a void pointer, so it is first cast back to ReferenceTarget and only then, with
  // a run-time check, to the block type. The result is null when the class is not listed. No one
  // references the new block, so the caller has to end it with DeleteThis.
  ClassDesc* cd = ClassDirectory::Instance().Find(PARAMETER_BLOCK2_CLASS_ID, PARAMBLOCK2_CLASS_ID);
  if (!cd) return nullptr;
  return dynamic_cast<IParamBlock2*>(static_cast<ReferenceTarget*>(cd->Create(TRUE)));
}

// The reader starts at the first byte on each call. The block keeps whatever state the load leaves
// it in, so callers can examine it after a failure too.
IOResult load(IParamBlock2* block, const std::vector<unsigned char>& bytes) {
  MemoryLoad in(bytes.data(), bytes.size());
  return block->Load(&in);
}

// Saved data is a header chunk, then a values chunk: the parts, by the
// header chunk's little-endian length after its 16-bit id.
using Bytes = std::vector<unsigned char>;
// The chunk header takes 6 bytes, a 16-bit id and a 32-bit length, and the length counts only what
// follows it. Length bytes 34 12 00 00 in hex mean 0x1234, or 4660, so the part ends at offset
// 4666. The top byte is widened before its shift because moving it into the sign bit of an int
// could give a negative number. The input must be a complete saved block, as the length is not
// checked.
Bytes headerPart(const Bytes& good) {
  const size_t end = 6 + (good[2] | good[3] << 8 | good[4] << 16 | static_cast<size_t>(good[5]) << 24);
  return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(end));
}
// All that follows the header chunk is returned, which is just the values chunk when the input is
// one saved block.
Bytes valuesPart(const Bytes& good) {
  return Bytes(good.begin() + static_cast<std::ptrdiff_t>(headerPart(good).size()), good.end());
}
// The parts are put together unchanged and in the given order, so a test can repeat, leave out or
// append chunks without touching their insides.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The saved block's header chunk followed by a values chunk that says it
// holds `count` entries and holds `entries`.
Bytes withValues(const Bytes& good, ULONG count, const std::vector<Value>& entries) {
  // The header part already includes its own id and length, so it is written raw, outside
  // BeginChunk and EndChunk. Wrapping it would nest it in a second chunk.
  const Bytes header = headerPart(good);
  MemorySave out;
  ULONG n = 0;
  out.Write(header.data(), static_cast<ULONG>(header.size()), &n);
  out.BeginChunk(0x0110);
  // The count is written as given and not taken from entries.size(), which lets a test make the
  // two disagree.
  out.Write(&count, sizeof count, &n);
  for (const Value& v : entries) {
    // An entry is stored as a 16-bit id followed directly by the value. Writing them one at a time
    // keeps the padding of the Value struct out of the data.
    const short id = static_cast<short>(v.id);
    out.Write(&id, sizeof id, &n);
    out.Write(&v.value, sizeof v.value, &n);
  }
  out.EndChunk();
  return out.Bytes();
}

// The block must have a descriptor, so call this only after a load that succeeded. Both bounds are
// inclusive, and a parameter without a range passes with any value. The values are read with
// GetInt, so the check covers what a reader of the block sees, after the get hook.
bool everyValueInRange(IParamBlock2* block) {
  ParamBlockDesc2* desc = block->GetDesc();
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& def = desc->GetParamDef(i);
    const int v = block->GetInt(def.ID);
    if (def.has_range && (v < def.range_low || v > def.range_high)) return false;
  }
  return true;
}

// The owner's block must be tied to the rig's descriptor and point back to its owner. Reading the
// defaults runs get hooks, which is why the last check counts set calls only.
TEST(ParamBlock, AutoBlockIsReferenceZeroOfItsOwnerWithDefaults) {
  BlockRig rig;
  IParamBlock2* block = rig.owner->block;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetDesc(), rig.desc.get());
  EXPECT_EQ(block->ID(), 0);
  EXPECT_EQ(block->GetOwner(), rig.owner);
  EXPECT_EQ(block->ClassID(), PARAMBLOCK2_CLASS_ID);
  EXPECT_EQ(block->SuperClassID(), PARAMETER_BLOCK2_CLASS_ID);
  expectValues(block, kDefaults);
  EXPECT_EQ(rig.accessor.Count(true), 0) << "defaults are stored without the set hook";
}

TEST(ParamBlock, OwnerIsTheMakerItWasBuiltForWhileThatStillReferencesIt) {
  BlockRig rig;
  IParamBlock2* block = rig.owner->block;
  BlockOwner other(&rig.cd);
  // The second owner takes the block before the first lets go, so the block has a dependent
  // throughout.
  other.ReplaceReference(0, block);
  // The owner lets go and takes the block again, so it is no longer the
  // block's first dependent.
  rig.owner->ReplaceReference(0, nullptr);
  // While its maker does not reference it, the block reports the dependent that is left.
  EXPECT_EQ(block->GetOwner(), &other);
  rig.owner->ReplaceReference(0, block);
  // The maker now comes second in the list of dependents. GetOwner must still return it, so taking
  // the first dependent would be wrong.
  ASSERT_EQ(block->NumDependents(), 2);
  EXPECT_EQ(block->GetDependent(0), &other);
  EXPECT_EQ(block->GetOwner(), rig.owner);
  other.ReplaceReference(0, nullptr);
}

// The stored value stays the same over the three reads, yet each must reach the accessor with its
// own time, the negative one included. A cached result would show up as a missing call.
TEST(ParamBlock, GetRunsTheAccessorOnEveryRead) {
  BlockRig rig;
  IParamBlock2* block = rig.owner->block;
  for (TimeValue t : {0, 160, -20}) block->GetInt(kUvw, t);
  block->GetInt(kFullRange);  // no accessor: no call

  ASSERT_EQ(rig.accessor.calls.size(), 3u);
  const TimeValue times[] = {0, 160, -20};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    const RecordingAccessor::Call& c = rig.accessor.calls[k];
    EXPECT_FALSE(c.set);
    EXPECT_EQ(c.id, kUvw);
    // The accessor is handed the stored value, here the default 1.
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.tab, 0);
    EXPECT_EQ(c.t, times[k]);
    EXPECT_EQ(c.owner, rig.owner);
  }
}

TEST(ParamBlock, SetRunsTheAccessorThenStores) {
  // The hook receives the value as given, and what is stored is the value after it has clamped.
  // For example, kInfo ranges from 0 to 7, so 8 is passed to the hook and stored as 7, while kData
  // starts at 1, so 0 becomes 1. kFullRange has neither accessor nor range and keeps 5 as it is.
  const struct {
    ParamID id;
    int given;
    int stored;
    bool hooked;
  } rows[] = {
      {kInfo, -1, 0, true},   {kInfo, 8, 7, true},    {kWrap, 3, 2, true},     {kFrame, -1, 0, true},
      {kUvw, 100, 99, true},  {kUvw, 0, 0, true},     {kData, 0, 1, true},     {kData, -3, 1, true},
      {kData, 101, 100, true}, {kData, 100, 100, true}, {kFullRange, 5, 5, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("parameter " + std::to_string(row.id) + " set to " + std::to_string(row.given));
    BlockRig rig;
    IParamBlock2* block = rig.owner->block;
    EXPECT_EQ(block->SetValue(row.id, 30, row.given), TRUE);
    if (row.hooked) {
      // The calls are checked before GetInt below, because that read adds a get call for the
      // hooked parameters. A fresh rig per row makes calls[0] the call of this set.
      ASSERT_EQ(rig.accessor.calls.size(), 1u);
      const RecordingAccessor::Call& c = rig.accessor.calls[0];
      EXPECT_TRUE(c.set);
      EXPECT_EQ(c.id, row.id);
      EXPECT_EQ(c.value, row.given);
      EXPECT_EQ(c.t, 30);
      EXPECT_EQ(c.owner, rig.owner);
    } else {
      EXPECT_TRUE(rig.accessor.calls.empty());
    }
    EXPECT_EQ(block->GetInt(row.id), row.stored);
  }
}

TEST(ParamBlock, ValueThatBypassedTheSetHookReadsBackClamped) {
  BlockRig rig;
  IParamBlock2* block = rig.owner->block;
  // With clamping off in the set hook, 500 gets past it for a parameter that ranges from 1 to 100,
  // and -9 for one from 0 to 7. The reads must still give 100 and 0, so readers do not depend on
  // how a value got in.
  rig.accessor.clampOnSet = false;
  block->SetValue(kData, 0, 500);
  block->SetValue(kInfo, 0, -9);
  EXPECT_EQ(block->GetInt(kData), 100);
  EXPECT_EQ(block->GetInt(kInfo), 0);
}

TEST(ParamBlock, UnknownParameterOrTableIndexIsRefusedAndChangesNothing) {
  // None of the parameters is a table, so 0 is the only valid table index, and the last two rows
  // pair a known id with an index on either side of it.
  const struct {
    const char* label;
    ParamID id;
    int tab;
  } rows[] = {{"unknown id", 9, 0}, {"negative id", -1, 0}, {"table index 1", kUvw, 1}, {"table index -1", kUvw, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    BlockRig rig;
    IParamBlock2* block = rig.owner->block;
    EXPECT_EQ(block->SetValue(row.id, 0, 50, row.tab), FALSE);
    // A refused read answers 0, although the default of kUvw is 1, and it must not reach the
    // accessor.
    EXPECT_EQ(block->GetInt(row.id, 0, row.tab), 0);
    EXPECT_TRUE(rig.owner->heard.empty());
    // This has to come before expectValues, whose reads run the get hooks and would fill the list.
    EXPECT_TRUE(rig.accessor.calls.empty());
    expectValues(block, kDefaults);
  }
}

TEST(ParamBlock, ChangeMessageReachesTheDependentWithTheChangedId) {
  // The edited values differ from the defaults, so each set is a real change. With a new rig per
  // parameter, the owner must have heard exactly one message.
  for (const Value& v : kEdited) {
    SCOPED_TRACE("parameter " + std::to_string(v.id));
    BlockRig rig;
    rig.owner->block->SetValue(v.id, 0, v.value);
    ASSERT_EQ(rig.owner->heard.size(), 1u);
    EXPECT_EQ(rig.owner->heard[0].message, REFMSG_CHANGE);
    // lastId is the parameter id as recorded when the message arrived, so the block has to set it
    // before it notifies.
    EXPECT_EQ(rig.owner->heard[0].lastId, v.id);
    EXPECT_EQ(rig.owner->block->LastNotifyParamID(), v.id);
  }
}

TEST(ParamBlock, ValidityIsLeftAsItIs) {
  BlockRig rig;
  // The intervals cover no limit, a span around time 15, the empty interval and a span that ends
  // before 15. A block that narrowed the interval to the current time would change the first two.
  const Interval intervals[] = {FOREVER, Interval(10, 20), NEVER, Interval(-5, 0)};
  for (const Interval& given : intervals) {
    SCOPED_TRACE(std::to_string(given.Start()) + ".." + std::to_string(given.End()));
    Interval valid = given;
    rig.owner->block->GetValidity(15, valid);
    EXPECT_EQ(valid, given);
  }
}

TEST(ParamBlock, ClassResetRestoresDefaultsThroughTheSetHooksAndRedraws) {
  BlockRig rig;
  RecordingMap map;
  // The map is a local declared after the rig, so it is destroyed first. It is unregistered at the
  // end so that the class is not left with a pointer to it.
  rig.cd.RegisterParamMap(rig.desc.get(), &map);
  IParamBlock2* block = rig.owner->block;
  setValues(block, kEdited);
  // Setting the edited values has already recorded set calls and six messages. Both lists are
  // cleared so that what follows comes from the reset alone.
  rig.accessor.calls.clear();
  rig.owner->heard.clear();

  rig.cd.Reset(rig.owner, TRUE, TRUE);
  expectValues(block, kDefaults);
  EXPECT_EQ(rig.owner->block, block) << "the block is reset, not replaced";
  // One set-hook call per parameter with an accessor, with its default.
  std::vector<Value> hooked;
  for (const RecordingAccessor::Call& c : rig.accessor.calls) {
    if (c.set) hooked.push_back({c.id, c.value});
  }
  // Five calls, not six, because kFullRange has no accessor. They must come in declaration order.
  ASSERT_EQ(hooked.size(), 5u);
  const Value expected[] = {{kInfo, 0}, {kWrap, 2}, {kFrame, 0}, {kUvw, 1}, {kData, 1}};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(hooked[k].id, expected[k].id);
    EXPECT_EQ(hooked[k].value, expected[k].value);
  }
  // The whole reset sends a single message instead of one per parameter, and -1 in it stands for
  // no particular parameter.
  ASSERT_EQ(rig.owner->heard.size(), 1u);
  EXPECT_EQ(rig.owner->heard[0].message, REFMSG_CHANGE);
  EXPECT_EQ(rig.owner->heard[0].lastId, -1) << "a reset changes every parameter, not the last one set";
  EXPECT_EQ(block->LastNotifyParamID(), -1);
  EXPECT_EQ(map.redraws, (std::vector<RecordingMap::Redraw>{{-1, -1}}));
  rig.cd.UnregisterParamMap(&map);
}

TEST(ParamBlock, ClassResetWithoutHooksOrRedrawStoresDefaultsDirectly) {
  BlockRig rig;
  RecordingMap map;
  rig.cd.RegisterParamMap(rig.desc.get(), &map);
  setValues(rig.owner->block, kEdited);
  // The edits above ran the set hooks, so the record is emptied before the reset that must not run
  // them.
  rig.accessor.calls.clear();

  rig.cd.Reset(rig.owner, FALSE, FALSE);
  // Only set calls are counted, and the map must not have been asked to redraw. The defaults must
  // be in place all the same.
  EXPECT_EQ(rig.accessor.Count(true), 0);
  EXPECT_TRUE(map.redraws.empty());
  expectValues(rig.owner->block, kDefaults);
  rig.cd.UnregisterParamMap(&map);
}

TEST(ParamBlock, ClassResetGivesAnOwnerWithoutBlockANewOne) {
  BlockRig rig;
  // Letting go of reference 0 clears the owner's block pointer, which leaves the reset nothing to
  // work on. It then has to build a block with defaults.
  rig.owner->ReplaceReference(0, nullptr);
  ASSERT_EQ(rig.owner->block, nullptr);
  rig.cd.Reset(rig.owner, TRUE, TRUE);
  ASSERT_NE(rig.owner->block, nullptr);
  expectValues(rig.owner->block, kDefaults);
}

TEST(ParamBlock, CloneCopiesValuesAndStaysIndependent) {
  BlockRig rig;
  IParamBlock2* original = rig.owner->block;
  setValues(original, kEdited);

  // The clone shares the descriptor of the original but has no dependent of its own yet. Its
  // values must be the edited ones, not fresh defaults.
  auto* copy = dynamic_cast<IParamBlock2*>(CloneRefHierarchy(original));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, original);
  EXPECT_EQ(copy->GetDesc(), rig.desc.get());
  expectValues(copy, kEdited);

  BlockOwner other(&rig.cd);
  // The copy takes as its owner the object that references it, not the owner of the block it was
  // cloned from.
  other.ReplaceReference(0, copy);
  EXPECT_EQ(copy->GetOwner(), &other);

  // Changes are made in both directions, as shared storage would show in at least one of the two
  // reads.
  original->SetValue(kUvw, 0, 5);
  EXPECT_EQ(copy->GetInt(kUvw), 42);
  copy->SetValue(kData, 0, 7);
  EXPECT_EQ(original->GetInt(kData), 100);
  // Seven is six messages from setValues plus one for setting kUvw to 5. Setting kData on the copy
  // must not add an eighth.
  EXPECT_EQ(rig.owner->heard.size(), 7u) << "the original's owner hears only the original's changes";
}

TEST(ParamBlock, SaveAndLoadRoundTripEveryValue) {
  BlockRig rig;
  setValues(rig.owner->block, kEdited);
  const std::vector<unsigned char> bytes = saved(rig.owner->block);

  // The empty block has no descriptor and gets it from the load, which finds it through the
  // owner's class. The rig therefore has to stay alive until the load is done.
  IParamBlock2* loaded = emptyBlock();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetDesc(), nullptr);
  EXPECT_EQ(loaded->GetInt(kUvw), 0) << "an empty block answers without a descriptor";
  ASSERT_EQ(load(loaded, bytes), IO_OK);
  EXPECT_EQ(loaded->GetDesc(), rig.desc.get());
  expectValues(loaded, kEdited);
  // Nothing references the loaded block, so the test has to delete it itself.
  loaded->DeleteThis();
}

TEST(ParamBlock, SavedOutOfRangeValueIsReadBackClamped) {
  BlockRig rig;
  // Without clamping in the set hook, 1000 is stored for a parameter that ranges from 0 to 99.
  // After saving and loading, the read must give 99, so out-of-range data from a file does not
  // reach a reader.
  rig.accessor.clampOnSet = false;
  rig.owner->block->SetValue(kUvw, 0, 1000);
  const std::vector<unsigned char> bytes = saved(rig.owner->block);

  IParamBlock2* loaded = emptyBlock();
  ASSERT_EQ(load(loaded, bytes), IO_OK);
  EXPECT_EQ(loaded->GetInt(kUvw), 99);
  loaded->DeleteThis();
}

TEST(ParamBlock, SceneRoundTripRestoresTheBlockAsReferenceZero) {
  BlockRig rig;
  setValues(rig.owner->block, kEdited);
  std::vector<unsigned char> bytes;
  MSTR error;
  ASSERT_EQ(SaveScene(rig.owner, bytes, &error), IO_OK) << PBArgReader::Narrow(error.data());

  IOResult result = IO_ERROR;
  // The result comes back through the third argument, and the root as a plain ReferenceTarget that
  // is cast to the owner class before use.
  ReferenceTarget* root = LoadScene(bytes.data(), bytes.size(), result, &error);
  ASSERT_EQ(result, IO_OK) << PBArgReader::Narrow(error.data());
  auto* owner = dynamic_cast<BlockOwner*>(root);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(owner->block, nullptr);
  expectValues(owner->block, kEdited);
  // The block must belong to the newly loaded owner. The rig's owner, which is of the same class,
  // is still alive at this point.
  EXPECT_EQ(owner->block->GetOwner(), owner);
  owner->DeleteThis();
}

TEST(ParamBlock, LoadRefusesDataItCannotPlace) {
  BlockRig rig;
  const std::vector<unsigned char> good = saved(rig.owner->block);
  const std::vector<Value> edited(std::begin(kEdited), std::end(kEdited));
  std::vector<unsigned char> otherClass;
  {
    // This rig lives only in the inner scope, while its bytes are kept outside. They are well
    // formed, but the class they refer to can no longer be looked up.
    BlockRig elsewhere(2);
    otherClass = saved(elsewhere.owner->block);
  }  // its class has left the directory

  MemorySave foreignOnly;
  foreignOnly.BeginChunk(0x4242);
  foreignOnly.EndChunk();

  MemorySave valuesFirst;
  valuesFirst.BeginChunk(0x0110);
  // A count of zero with no entries makes this chunk valid in itself, so its place before any
  // header is the only reason to refuse it.
  const ULONG none = 0;
  ULONG n = 0;
  valuesFirst.Write(&none, sizeof none, &n);
  valuesFirst.EndChunk();

  // Apart from the empty and foreign data, the rows spoil one thing at a time. The block has six
  // parameters, so counts of 5, 7 and 0 each disagree with the six entries that follow. The cut
  // chunk header has 3 of its 6 bytes, and it must cause a refusal even though a complete block
  // comes before it.
  const struct {
    const char* label;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"no data", {}},
      {"only a foreign chunk", foreignOnly.Bytes()},
      {"values before the header", valuesFirst.Bytes()},
      {"owner class not known", otherClass},
      {"saved twice", joined({good, good})},
      {"two headers before the values", joined({headerPart(good), good})},
      {"two values chunks", joined({good, valuesPart(good)})},
      {"a cut chunk header after the values", joined({good, {0x42, 0x42, 0x00}})},
      {"values count smaller than the entries it holds", withValues(good, 5, edited)},
      {"values count larger than the entries it holds", withValues(good, 7, edited)},
      {"values count zero with entries", withValues(good, 0, edited)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    IParamBlock2* block = emptyBlock();
    EXPECT_EQ(load(block, row.bytes), IO_ERROR);
    // A load is all or nothing. The descriptor may be set for good only once all the data has been
    // accepted, since some rows fail after a complete and valid block.
    EXPECT_EQ(block->GetDesc(), nullptr) << "a failed load leaves the block as it was";
    block->DeleteThis();
  }
}

TEST(ParamBlock, LoadPlacesValuesByIdAndSkipsIdsItDoesNotKnow) {
  BlockRig rig;
  const std::vector<unsigned char> good = saved(rig.owner->block);
  // The third row holds seven entries, one of them with id 9, which the block does not declare.
  // That entry must be passed over whole, or the ids and values after it would be read out of
  // step.
  const struct {
    const char* label;
    std::vector<Value> entries;
  } rows[] = {
      {"in saved order", {std::begin(kEdited), std::end(kEdited)}},
      {"in reverse order", {std::rbegin(kEdited), std::rend(kEdited)}},
      {"with an unknown id between",
       {{kInfo, 7}, {kWrap, 1}, {9, 55}, {kFrame, 2}, {kUvw, 42}, {kFullRange, 1}, {kData, 100}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    IParamBlock2* block = emptyBlock();
    // The count matches the number of entries in each row, so only their order and ids are
    // unusual.
    ASSERT_EQ(load(block, withValues(good, static_cast<ULONG>(row.entries.size()), row.entries)), IO_OK);
    expectValues(block, kEdited);
    block->DeleteThis();
  }
}

TEST(ParamBlock, LoadSkipsForeignChunksBetweenItsOwn) {
  BlockRig rig;
  setValues(rig.owner->block, kEdited);
  MemorySave out;
  // The foreign chunk in front carries data that has to be skipped by its length to reach the
  // header. The one at the end is empty and must not be taken for damage.
  out.BeginChunk(0x7777);
  const int junk = 12345;
  ULONG n = 0;
  out.Write(&junk, sizeof junk, &n);
  out.EndChunk();
  rig.owner->block->Save(&out);
  out.BeginChunk(0x7778);
  out.EndChunk();

  IParamBlock2* loaded = emptyBlock();
  ASSERT_EQ(load(loaded, out.Bytes()), IO_OK);
  expectValues(loaded, kEdited);
  loaded->DeleteThis();
}

// Truncated at every length and with every single bit flipped, saved data
// loads to a clean error, or to a block whose every value is in range.
TEST(ParamBlock, DamagedDataLoadsCleanlyOrInRange) {
  BlockRig rig;
  setValues(rig.owner->block, kEdited);
  const std::vector<unsigned char> good = saved(rig.owner->block);

  int refused = 0;
  // The loop stops one byte short of the full size, as the uncut data is the valid case. Length 0,
  // no data at all, is included.
  for (size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE("truncated to " + std::to_string(len) + " bytes");
    const std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    IParamBlock2* block = emptyBlock();
    if (load(block, cut) == IO_OK) {
      EXPECT_TRUE(everyValueInRange(block));
    } else {
      ++refused;
      EXPECT_EQ(block->GetDesc(), nullptr);
    }
    block->DeleteThis();
  }
  EXPECT_EQ(refused, static_cast<int>(good.size())) << "every truncation loses data and must be refused";

  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    SCOPED_TRACE("bit " + std::to_string(bit) + " flipped");
    std::vector<unsigned char> flipped = good;
    // Bits are counted through the whole buffer: bit 19 is in byte 19 / 8 = 2, with mask 1 << 3 =
    // 8. A new copy is taken each time, so exactly one bit differs from the good data.
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    IParamBlock2* block = emptyBlock();
    // Some flips still give loadable data, for instance one inside a value. If kUvw, saved as 42,
    // has its bit of weight 64 flipped, it becomes 106 and must read as 99. That is why either
    // outcome is accepted here, unlike for the truncations.
    if (load(block, flipped) == IO_OK) {
      EXPECT_TRUE(everyValueInRange(block));
    }
    block->DeleteThis();
  }
}

TEST(ParamBlock, SavingABlockWithoutDescriptorFails) {
  // A block that was never loaded or built has no descriptor, and so no parameters to write.
  // Saving must report an error and not write data that a later load would refuse.
  IParamBlock2* block = emptyBlock();
  ASSERT_NE(block, nullptr);
  MemorySave out;
  EXPECT_EQ(block->Save(&out), IO_ERROR);
  block->DeleteThis();
}

TEST(ParamBlockClass, HostClassOfBlocksIsInTheDirectory) {
  ClassDesc* cd = ClassDirectory::Instance().Find(PARAMETER_BLOCK2_CLASS_ID, PARAMBLOCK2_CLASS_ID);
  ASSERT_NE(cd, nullptr);
  // The number is written out and not taken from the constant, so a change of the constant would
  // fail here.
  EXPECT_EQ(cd->SuperClassID(), 0x82u);
  EXPECT_EQ(cd->IsPublic(), 0);
  // The loading flag makes no difference: in both cases the class gives an empty block that has
  // yet to get its descriptor.
  for (BOOL loading : {TRUE, FALSE}) {
    auto* block = dynamic_cast<IParamBlock2*>(static_cast<ReferenceTarget*>(cd->Create(loading)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->ClassID(), PARAMBLOCK2_CLASS_ID);
    EXPECT_EQ(block->GetDesc(), nullptr);
    block->DeleteThis();
  }
}

TEST(ParamBlockClass, CreateParameterBlockNeedsADescriptor) {
  // With no descriptor there is nothing to build, and the result is null, not an exception.
  EXPECT_EQ(CreateParameterBlock2(nullptr, nullptr), nullptr);
}

TEST(ParamBlockClass, FailedBlockAllocationStopsTheOwnersConstruction) {
  BlockRig rig;
  BlockOwner owner(&rig.cd);
  // The failure is armed only after the rig and the second owner exist, so that it hits the
  // building of the block. The exception must reach the caller and leave the owner without a
  // half-made block.
  HostHeapOperators::FailNextAllocation();
  EXPECT_THROW(rig.cd.MakeAutoParamBlocks(&owner), std::bad_alloc);
  EXPECT_EQ(owner.block, nullptr);
}

TEST(ParamBlockClass, BlockForAReferenceTheOwnerLacksIsRefusedWithoutLeaking) {
  TestClassDesc cd;
  // With P_AUTO_CONSTRUCT the first argument is the reference number, here 3, and the parameter
  // starts with the 0 after it. The owner has no reference 3 to hold the block.
  ParamBlockDesc2 desc(0, L"stray", 0, &cd, P_AUTO_CONSTRUCT, Args(3, 0, L"n", TYPE_INT, 0, 0, p_end, p_end));
  BlockOwner owner(&cd);
  // The count is taken once the owner exists, so any surplus after the throw can only be a block
  // left behind by the failed call.
  const long before = Animatable::LiveObjects();
  EXPECT_THROW(cd.MakeAutoParamBlocks(&owner), std::invalid_argument);
  EXPECT_EQ(Animatable::LiveObjects(), before);
  EXPECT_EQ(owner.block, nullptr);
}

TEST(ParamBlockClass, InvalidateUITellsOnlyTheOpenMapsOfThatDescriptor) {
  BlockRig rig;
  // The second descriptor belongs to the same class, so the maps can be told apart only by their
  // descriptor.
  ParamBlockDesc2 otherDesc(1, L"other", 0, &rig.cd, 0, Args(0, L"n", TYPE_INT, 0, 0, p_end, p_end));
  RecordingMap mine, theirs, closed;
  rig.cd.RegisterParamMap(rig.desc.get(), &mine);
  rig.cd.RegisterParamMap(&otherDesc, &theirs);
  // This map has the right descriptor but is taken out again before any redraw, so it must hear
  // nothing.
  rig.cd.RegisterParamMap(rig.desc.get(), &closed);
  rig.cd.UnregisterParamMap(&closed);

  // One redraw is asked for through the class and one through the descriptor. Both must reach the
  // same map, in this order and with their parameter id and table index unchanged.
  rig.cd.InvalidateUI(rig.desc.get(), kWrap, -1);
  rig.desc->InvalidateUI(kUvw, 0);
  EXPECT_EQ(mine.redraws, (std::vector<RecordingMap::Redraw>{{kWrap, -1}, {kUvw, 0}}));
  EXPECT_TRUE(theirs.redraws.empty());
  EXPECT_TRUE(closed.redraws.empty());
  // The class keeps the maps by pointer, and these are locals, so they are unregistered before
  // they go out of scope.
  rig.cd.UnregisterParamMap(&mine);
  rig.cd.UnregisterParamMap(&theirs);
}

#ifndef _WIN32
// The Windows build has rollup windows, and its strings are read in the
// loader tests from a module's string table.
TEST(ParamBlockClass, NativeBuildHasNoRollupsOrResourceStrings) {
  BlockRig rig;
  // Both services answer null in this build, so callers have to handle a missing rollup or string.
  EXPECT_EQ(rig.cd.CreateParamDlgs(nullptr, nullptr, rig.owner), nullptr);
  EXPECT_EQ(rig.cd.GetRsrcString(1), nullptr);
}
#endif

}  // namespace

// Damaged and foreign data for a saved texture: cut at every byte, with one
// bit flipped at every position, data of other programs, and saves that
// fail. Each load ends in a clean error or in a texture whose parameters are
// all within their ranges; the bytes live in a buffer of their exact size,
// so AddressSanitizer sees any read past the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/DamagedCopies.h"
#include "../support/WriteFailure.h"
#include "VelquinOracle.h"
#include "hostsdk/ioapi.h"
#include "support/Subject.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velquin_test::Damage;
using velquin_test::forEachDamagedCopy;

// A saved texture with every parameter away from its default.
Bytes savedScene() {
  Texmap* tex = velquin_test::newSubject();
  tex->SetName(L"damaged");
  const int values[6] = {5, 2, 1, 42, 0, 77};
  for (ParamID id = 0; id < 6; ++id) tex->GetParamBlock(0)->SetValue(id, 0, values[id]);
  Bytes bytes;
  EXPECT_EQ(SaveScene(tex, bytes), IO_OK);
  tex->DeleteThis();
  return bytes;
}

// Outcome of one load: a clean error, or a texture in range.
enum class Outcome { Error, Loaded, Broken };

Outcome load(const unsigned char* data, size_t size) {
  IOResult result = IO_OK;
  MSTR error;
  ReferenceTarget* root = LoadScene(data, size, result, &error);
  if (!root) return result != IO_OK && error.Length() > 0 ? Outcome::Error : Outcome::Broken;
  Outcome outcome = Outcome::Broken;
  if (velquin_test::isSubject(root)) {
    outcome = result == IO_OK && velquin_test::paramsInRange(*dynamic_cast<Texmap*>(root)) ? Outcome::Loaded
                                                                                       : Outcome::Broken;
  } else {
    // Damage can turn the root into another known class (a block): that
    // is a load, but not of a texture; it must still end cleanly.
    outcome = result == IO_OK ? Outcome::Loaded : Outcome::Broken;
  }
  root->DeleteThis();
  return outcome;
}

Outcome loadCopy(const Bytes& bytes) {
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.empty() ? 1 : bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return load(exact.get(), bytes.size());
}

class DamagedFiles : public testing::Test {
 protected:
  void SetUp() override { velquin_test::prepareSubject(); }
};

TEST_F(DamagedFiles, EveryTruncationIsACleanError) {
  const Bytes whole = savedScene();
  ASSERT_GT(whole.size(), 40u);
  const long objectsBefore = Animatable::LiveObjects();
  // The scene's chunks nest to the end, so no prefix is a whole scene.
  forEachDamagedCopy(whole, Damage::Truncate,
                     [](const unsigned char* data, size_t size) { EXPECT_EQ(load(data, size), Outcome::Error); });
  EXPECT_EQ(Animatable::LiveObjects(), objectsBefore);
  EXPECT_EQ(loadCopy(whole), Outcome::Loaded);
}

TEST_F(DamagedFiles, EverySingleBitFlipLoadsCleanly) {
  const Bytes whole = savedScene();
  const long objectsBefore = Animatable::LiveObjects();
  int errors = 0, loads = 0;
  forEachDamagedCopy(whole, Damage::FlipBit, [&](const unsigned char* data, size_t size) {
    const Outcome o = load(data, size);
    EXPECT_NE(o, Outcome::Broken);
    (o == Outcome::Error ? errors : loads)++;
  });
  EXPECT_EQ(Animatable::LiveObjects(), objectsBefore);
  // Both kinds occur: flips in values load (clamped), flips in structure fail.
  EXPECT_GT(errors, 0);
  EXPECT_GT(loads, 0);
}

// The texture's own data (what its Save writes) damaged in the same ways.
TEST_F(DamagedFiles, TextureDataCutOrFlippedNeverCrashesLoad) {
  Texmap* tex = velquin_test::newSubject();
  tex->SetName(L"a name long enough to be cut in many places");
  MemorySave out;
  ASSERT_EQ(tex->Save(&out), IO_OK);
  const Bytes whole = out.Bytes();
  auto loadTexture = [](const unsigned char* data, size_t size) {
    Texmap* t = velquin_test::newSubject();
    MemoryLoad in(data, size);
    const IOResult r = t->Load(&in);
    t->DeleteThis();
    return r;
  };
  EXPECT_EQ(loadTexture(whole.data(), whole.size()), IO_OK);
  const auto loadsCleanly = [&](const unsigned char* data, size_t size) {
    const IOResult r = loadTexture(data, size);
    EXPECT_TRUE(r == IO_OK || r == IO_ERROR);
  };
  forEachDamagedCopy(whole, Damage::Truncate, loadsCleanly);
  forEachDamagedCopy(whole, Damage::FlipBit, loadsCleanly);
  tex->DeleteThis();
}

TEST_F(DamagedFiles, ForeignDataIsRefusedWithAMessage) {
  const Bytes scene = savedScene();
  struct Row { const char* what; Bytes bytes; };
  const Row rows[] = {
      {"empty", {}},
      {"one byte", {0x01}},
      {"a PNG signature", {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
      {"text", Bytes{'v', ' ', '0', ' ', '0', ' ', '0', '\n', 'f', ' ', '1', ' ', '1', ' ', '1', '\n'}},
      {"a chunk claiming 4 GiB", {0x01, 0x00, 0xff, 0xff, 0xff, 0xff, 0, 0}},
      {"only foreign chunks", {0x34, 0x12, 2, 0, 0, 0, 'h', 'i', 0x78, 0x56, 0, 0, 0, 0}},
      {"zeros", Bytes(64, 0)},
      {"0xff", Bytes(64, 0xff)},
      {"the scene twice", [&] { Bytes b = scene; b.insert(b.end(), scene.begin(), scene.end()); return b; }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = loadCopy(row.bytes);
    if (std::string(row.what) == "the scene twice") {
      EXPECT_NE(o, Outcome::Broken);
    } else {
      EXPECT_EQ(o, Outcome::Error);
    }
  }
}

// Scene data written chunk by chunk, for structures a save never makes.
class SceneWriter {
 public:
  explicit SceneWriter(unsigned count) {
    out_.BeginChunk(0x0001);  // header: magic, format version, object count
    putU32(0x4E535156);
    putU32(1);
    putU32(count);
    out_.EndChunk();
    out_.BeginChunk(0x0002);  // the objects
  }
  void Object(SClass_ID sid, const Class_ID& cid, const Bytes& data, const std::vector<int>& refs) {
    out_.BeginChunk(0x0010);
    out_.BeginChunk(0x0011);
    putU32(sid);
    putU32(cid.PartA());
    putU32(cid.PartB());
    out_.EndChunk();
    out_.BeginChunk(0x0012);
    ULONG n = 0;
    out_.Write(data.data(), static_cast<ULONG>(data.size()), &n);
    out_.EndChunk();
    out_.BeginChunk(0x0013);
    putU32(static_cast<unsigned>(refs.size()));
    for (int r : refs) putU32(static_cast<unsigned>(r));
    out_.EndChunk();
    out_.EndChunk();
  }
  Bytes Finish() {
    out_.EndChunk();
    return out_.Bytes();
  }

 private:
  void putU32(unsigned v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    ULONG n = 0;
    out_.Write(b, 4, &n);
  }
  MemorySave out_;
};

// A damaged reference table can name, as a texture's block, an object of
// another kind. The texture would take it for its block; the load must
// refuse it instead.
TEST_F(DamagedFiles, ReferenceToAnObjectOfTheWrongKindIsRefused) {
  Texmap* tex = velquin_test::newSubject();
  MemorySave texData, blockData;
  ASSERT_EQ(tex->Save(&texData), IO_OK);
  ASSERT_EQ(tex->GetParamBlock(0)->Save(&blockData), IO_OK);
  const SClass_ID texSid = tex->SuperClassID();
  const Class_ID texCid = tex->ClassID();
  tex->DeleteThis();

  struct Row { const char* what; std::vector<std::vector<int>> refs; };
  const Row rows[] = {
      {"texture's block is another texture", {{1}, {2}, {}}},
      {"texture's block is a texture that holds the block", {{2}, {}, {1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SceneWriter scene(3);
    // Objects 0 and 1 are textures, object 2 a block; the refs say who holds whom.
    scene.Object(texSid, texCid, texData.Bytes(), row.refs[0]);
    if (row.refs[1].empty()) {
      scene.Object(PARAMETER_BLOCK2_CLASS_ID, PARAMBLOCK2_CLASS_ID, blockData.Bytes(), {});
      scene.Object(texSid, texCid, texData.Bytes(), row.refs[2]);
    } else {
      scene.Object(texSid, texCid, texData.Bytes(), row.refs[1]);
      scene.Object(PARAMETER_BLOCK2_CLASS_ID, PARAMBLOCK2_CLASS_ID, blockData.Bytes(), row.refs[2]);
    }
    const long objectsBefore = Animatable::LiveObjects();
    EXPECT_NE(loadCopy(scene.Finish()), Outcome::Broken);
    EXPECT_EQ(Animatable::LiveObjects(), objectsBefore);
  }
}

// A file whose save fails keeps its previous contents, and no temporary is
// left beside it.
class FailedSave : public testing::Test {
 protected:
  void SetUp() override {
    velquin_test::prepareSubject();
    dir_ = std::filesystem::temp_directory_path() /
           ("velquin-failed-save-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "scene.vqs";
    std::ofstream(path_, std::ios::binary) << "previous contents";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t filesInDir() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_, path_;
};

// An object holding a texture whose own data cannot be saved.
class UnsavableHolder : public ReferenceTarget {
 public:
  Texmap* tex = nullptr;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? tex : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) tex = static_cast<Texmap*>(t);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_DONTCARE;
  }
  IOResult Save(ISave*) override { return IO_ERROR; }
};

TEST_F(FailedSave, ObjectThatCannotSaveLeavesTheFile) {
  auto* holder = new UnsavableHolder;
  holder->ReplaceReference(0, velquin_test::newSubject());
  MSTR error;
  EXPECT_EQ(SaveSceneFile(path_.wstring().c_str(), holder, &error), IO_ERROR);
  EXPECT_GT(error.Length(), 0);
  EXPECT_EQ(contents(), "previous contents");
  EXPECT_EQ(filesInDir(), 1u);
  holder->DeleteThis();
}

TEST_F(FailedSave, FailedWriteLeavesTheFile) {
  Texmap* tex = velquin_test::newSubject();
  MSTR error;
  {
    const velquin_test::ScopedWriteFailure failing(path_, contents().size());
    EXPECT_EQ(SaveSceneFile(path_.wstring().c_str(), tex, &error), IO_ERROR);
  }
  EXPECT_GT(error.Length(), 0);
  EXPECT_EQ(contents(), "previous contents");
  EXPECT_EQ(filesInDir(), 1u);
  tex->DeleteThis();
}

TEST_F(FailedSave, NoObjectLeavesTheFile) {
  MSTR error;
  EXPECT_EQ(SaveSceneFile(path_.wstring().c_str(), nullptr, &error), IO_ERROR);
  EXPECT_EQ(contents(), "previous contents");
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(FailedSave, SuccessfulSaveReplacesTheFileWholly) {
  Texmap* tex = velquin_test::newSubject();
  tex->GetParamBlock(0)->SetValue(velquin_test::kUvwChannel, 0, 17);
  ASSERT_EQ(SaveSceneFile(path_.wstring().c_str(), tex, nullptr), IO_OK);
  tex->DeleteThis();
  EXPECT_EQ(filesInDir(), 1u);
  IOResult result = IO_ERROR;
  ReferenceTarget* root = LoadSceneFile(path_.wstring().c_str(), result, nullptr);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(velquin_test::isSubject(root));
  EXPECT_EQ(dynamic_cast<Texmap*>(root)->GetParamBlock(0)->GetInt(velquin_test::kUvwChannel, 0), 17);
  root->DeleteThis();
}

}  // namespace

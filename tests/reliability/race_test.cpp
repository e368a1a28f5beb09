// Render threads evaluate textures while the main thread edits them through
// the block and the scripting interface. Edits reach the block only; the
// cached settings change at the next Update, so every thread must see
// exactly what one thread saw before the edits began. Under ThreadSanitizer
// this is the check that evaluation and editing share no data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "VelquinOracle.h"
#include "hostsdk/script.h"
#include "support/Subject.h"

namespace {


std::uint32_t bitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A mesh with vertex-data channel 0 for the VertexData samples; shared by
// every thread and only read.
struct SharedMesh : RenderGlobalContext {
  Mesh mesh;
  RenderInstance instance;
  SharedMesh() {
    mesh.setNumVerts(64);
    mesh.setVDataSupport(0);
    for (int v = 0; v < 64; ++v) mesh.vertexFloat(0)[v] = 0.03f * static_cast<float>(v) - 0.5f;
    mesh.setNumFaces(62);
    for (int f = 0; f < 62; ++f) mesh.faces[f].setVerts(f, f + 1, f + 2);
    instance.mesh = &mesh;
  }
  RenderInstance* GetRenderInstance(int nodeId) override { return nodeId == 0 ? &instance : nullptr; }
};

// One context per thread; Set() moves it to the next sample.
class SampleContext : public ShadeContext {
 public:
  void Set(int i) { i_ = i; }
  int NodeID() override { return 0; }
  int FaceNumber() override { return i_ % 70; }  // past the mesh's last face too
  Point3 BarycentricCoords() override { return {0.25f, 0.5f, 0.25f}; }
  Point3 UVW(int channel) override { return {0.37f * i_ - 50.0f, 0.11f * channel, -0.73f * i_}; }
  Point3 Normal() override { return {0.01f * i_, -0.5f, 0.25f}; }
  Point3 ReflectVector() override { return {-0.5f, 0.02f * i_, 0.75f}; }
  float GetIOR() override { return 1.0f + 0.001f * i_; }
  Point3 RefractVector(float ior) override { return {ior - 1.0f, 0.3f, -0.6f}; }
  Point3 PObjRelBox() override { return {-1.0f + 0.002f * i_, 0.0f, 0.5f}; }
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override { return v * (1.0f + 0.5f * to); }

 private:
  int i_ = 0;
};

constexpr int kSamples = 4000;

std::vector<std::uint32_t> evaluateAll(Texmap& tex, RenderGlobalContext* globals) {
  SampleContext sc;
  sc.globContext = globals;
  std::vector<std::uint32_t> out;
  out.reserve(kSamples * 2);
  for (int i = 0; i < kSamples; ++i) {
    sc.Set(i);
    const AColor c = tex.EvalColor(sc);
    out.push_back(bitsOf(c.r) ^ (bitsOf(c.g) << 1) ^ (bitsOf(c.b) << 2) ^ (bitsOf(c.a) << 3));
    out.push_back(bitsOf(tex.EvalMono(sc)));
    (void)tex.LocalRequirements(0);
  }
  return out;
}

TEST(Race, EditsThroughBlockAndScriptNeverReachEvaluation) {
  SharedMesh globals;
  // One texture per information type, each updated once before rendering.
  velquin_test::prepareSubject();
  const MCHAR* const iface = velquin_test::subjectInterfaceName();
  std::vector<Texmap*> textures;
  for (int infoType = 0; infoType < 8; ++infoType) {
    Texmap* tex = velquin_test::newSubject();
    IParamBlock2* block = tex->GetParamBlock(0);
    block->SetValue(velquin_test::kInfoType, 0, infoType);
    block->SetValue(velquin_test::kCoordSys, 0, infoType % 3);
    block->SetValue(velquin_test::kDataChannel, 0, 1);
    Interval valid = FOREVER;
    tex->Update(0, valid);
    textures.push_back(tex);
  }
  std::vector<std::vector<std::uint32_t>> reference;
  for (Texmap* tex : textures) reference.push_back(evaluateAll(*tex, &globals));

  const int perType = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 8);
  const int threadCount = perType * 8;
  std::vector<std::vector<std::uint32_t>> results(static_cast<size_t>(threadCount));
  std::atomic<int> running{threadCount};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      Texmap& tex = *textures[static_cast<size_t>(t % 8)];
      results[static_cast<size_t>(t)] = evaluateAll(tex, &globals);
      running.fetch_sub(1);
    });
  }

  // The main thread edits while the render threads run (and at least a few
  // rounds, however fast they finish).
  static const MCHAR* const kInfoNames[] = {L"FaceIndex", L"Normal", L"VertexData", L"7", L"-3"};
  static const MCHAR* const kWrapNames[] = {L"None", L"Clamp", L"Repeat", L"9"};
  int edits = 0;
  for (int round = 0; round < 20 || running.load() > 0; ++round) {
    for (Texmap* tex : textures) {
      IParamBlock2* block = tex->GetParamBlock(0);
      block->SetValue(velquin_test::kUvwChannel, 0, round % 120 - 10);
      block->SetValue(velquin_test::kFullRange, 0, round & 1);
      EXPECT_GE(block->GetInt(velquin_test::kDataChannel, 0), 1);
      ScriptSetParam(tex, L"dataChannel", round % 2 ? L"100" : L"0");
      EXPECT_LE(ScriptGetParam(tex, L"uvwChannel"), 99);
      ScriptSetProperty(tex, iface, L"infoType", kInfoNames[round % 5]);
      ScriptSetProperty(tex, iface, L"wrapMode", kWrapNames[round % 4]);
      ScriptSetProperty(tex, iface, L"coordSys", round % 3 ? L"World" : L"Object");
      EXPECT_LE(ScriptGetProperty(tex, iface, L"infoType"), 7);
      ++edits;
    }
  }
  for (std::thread& th : threads) th.join();

  EXPECT_GT(edits, 0);
  for (int t = 0; t < threadCount; ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t << ", infoType " << t % 8);
    EXPECT_TRUE(results[static_cast<size_t>(t)] == reference[static_cast<size_t>(t % 8)]);
  }
  // The edits did land in the blocks, and the next Update takes them: the
  // UVW channel now asked for is the block's.
  for (Texmap* tex : textures) {
    ScriptSetProperty(tex, iface, L"infoType", L"UvwCoords");
    Interval valid = FOREVER;
    tex->Update(0, valid);
    IParamBlock2* block = tex->GetParamBlock(0);
    BitArray mapreq(100), bumpreq(100);
    tex->LocalMappingsRequired(0, mapreq, bumpreq);
    EXPECT_EQ(mapreq[block->GetInt(velquin_test::kUvwChannel, 0)], 1);
  }
  for (Texmap* tex : textures) tex->DeleteThis();
}

}  // namespace

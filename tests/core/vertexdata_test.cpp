// The vertex-data branch: its conditions in order, interpolation, wrapping,
// and indices that lie outside the mesh.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingParamBlock.h"
#include "RecordingShadeContext.h"
#include "TestUtil.h"
#include "core/Evaluate.h"
#include "params/ParamIds.h"
#include "params/SettingsReader.h"

namespace {

using velquin::EvalSettings;
using velquin_test::bitsOf;
using velquin_test::RecordingShadeContext;
using Calls = std::vector<std::string>;

// Hands out one render instance for one node id and records the lookups in
// the shading context's log, so the whole chain of queries is in one list.
class RecordingGlobalContext : public RenderGlobalContext {
 public:
  explicit RecordingGlobalContext(std::vector<std::string>& log) : log_(log) {}
  int nodeWithInstance = 4;
  RenderInstance instance;

  RenderInstance* GetRenderInstance(int nodeId) override {
    log_.push_back("GetRenderInstance(" + std::to_string(nodeId) + ")");
    return nodeId == nodeWithInstance ? &instance : nullptr;
  }

 private:
  std::vector<std::string>& log_;
};

// A triangle mesh of two faces over four vertices, carrying vertex-data
// channel `channel` with the values 0.2, 0.4, 0.6, 0.8. Past their ends the
// face array holds a third, valid face and the channel a fifth value, so a
// read one past the last face or value gives a colour instead of the black
// an out-of-range index must give.
struct VertexDataScene {
  explicit VertexDataScene(int channel = 0) : rgc(sc.calls) {
    mesh.setNumVerts(5);
    mesh.setNumFaces(3);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[1].setVerts(3, 2, 1);
    mesh.faces[2].setVerts(3, 3, 3);
    mesh.numFaces = 2;
    mesh.setVDataSupport(channel);
    float* values = mesh.vertexFloat(channel);
    values[0] = 0.2f;
    values[1] = 0.4f;
    values[2] = 0.6f;
    values[3] = 0.8f;
    values[4] = 1.0f;
    mesh.GetVD(channel)->dnum = 4;
    rgc.instance.mesh = &mesh;
    sc.globContext = &rgc;
    sc.nodeId = 4;
    sc.faceNumber = 0;
    sc.bary = {0.5f, 0.25f, 0.25f};
    settings.infoType = velquin::VertexData;
    settings.wrapMode = velquin::None;
    settings.dataChannel = channel;
  }
  // The settings hold a channel, so the scene outlives any copy of them.
  VertexDataScene(const VertexDataScene&) = delete;

  AColor eval() { return velquin::EvalColor(settings, sc); }

  Mesh mesh;
  RecordingShadeContext sc;
  RecordingGlobalContext rgc;
  EvalSettings settings;
};

const Calls kFullChain = {"InMtlEditor", "NodeID", "GetRenderInstance(4)", "BarycentricCoords", "FaceNumber"};

TEST(VertexData, ConditionsInOrderStopAtTheFirstFailure) {
  struct Row {
    const char* what;
    std::function<void(VertexDataScene&)> spoil;
    Calls calls;
  };
  const Row rows[] = {
      {"in the material editor", [](VertexDataScene& v) { v.sc.inMtlEditor = TRUE; }, {"InMtlEditor"}},
      {"no render global context", [](VertexDataScene& v) { v.sc.globContext = nullptr; }, {"InMtlEditor"}},
      {"negative node id", [](VertexDataScene& v) { v.sc.nodeId = -1; }, {"InMtlEditor", "NodeID"}},
      {"no render instance", [](VertexDataScene& v) { v.sc.nodeId = 5; },
       {"InMtlEditor", "NodeID", "GetRenderInstance(5)"}},
      {"no mesh", [](VertexDataScene& v) { v.rgc.instance.mesh = nullptr; },
       {"InMtlEditor", "NodeID", "GetRenderInstance(4)"}},
      {"unsupported channel", [](VertexDataScene& v) { v.settings.dataChannel = 1; },
       {"InMtlEditor", "NodeID", "GetRenderInstance(4)"}},
      {"channel without values", [](VertexDataScene& v) { v.mesh.setNumVerts(0); },
       {"InMtlEditor", "NodeID", "GetRenderInstance(4)"}},
      {"face index past the faces", [](VertexDataScene& v) { v.sc.faceNumber = 2; }, kFullChain},
      {"negative face index", [](VertexDataScene& v) { v.sc.faceNumber = -1; }, kFullChain},
      {"first vertex index past the values", [](VertexDataScene& v) { v.mesh.faces[0].v[0] = 4; }, kFullChain},
      {"second vertex index past the values", [](VertexDataScene& v) { v.mesh.faces[0].v[1] = 4; }, kFullChain},
      {"third vertex index past the values", [](VertexDataScene& v) { v.mesh.faces[0].v[2] = 4; }, kFullChain},
      {"vertex index wrapped negative", [](VertexDataScene& v) { v.mesh.faces[0].v[0] = 0xFFFFFFFFu; }, kFullChain},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VertexDataScene v;
    row.spoil(v);
    EXPECT_EQ(v.eval(), AColor(0, 0, 0, 1));
    EXPECT_EQ(v.sc.calls, row.calls);
  }
}

TEST(VertexData, InterpolatesInTheGivenOrderOfSums) {
  // (0.5 x 0.2 + 0.25 x 0.4) + 0.25 x 0.6 is 0x3EB33334; summing the last
  // two products first would give 0x3EB33333.
  VertexDataScene v;
  const AColor c = v.eval();
  EXPECT_EQ(bitsOf(c.r), 0x3EB33334u);
  EXPECT_EQ(c, AColor(c.r, c.r, c.r, 1.0f));
  EXPECT_EQ(v.sc.calls, kFullChain);
}

TEST(VertexData, CornersGiveTheirVertexValues) {
  struct Row {
    int face;
    Point3 bary;
    float expected;
  };
  const Row rows[] = {
      {0, {1, 0, 0}, 0.2f},
      {0, {0, 0, 1}, 0.6f},
      {1, {1, 0, 0}, 0.8f},  // face 1 starts at vertex 3
      {1, {0, 0, 1}, 0.4f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "face " << row.face << ", bary " << row.bary);
    VertexDataScene v;
    v.sc.faceNumber = row.face;
    v.sc.bary = row.bary;
    EXPECT_EQ(v.eval(), AColor(row.expected, row.expected, row.expected, 1.0f));
  }
}

TEST(VertexData, WrapsTheInterpolatedValue) {
  struct Row {
    float value;  // all three vertices
    int wrapMode;
    float expected;
  };
  const Row rows[] = {
      {1.5f, velquin::None, 1.5f},    {1.5f, velquin::Clamp, 1.0f},   {1.5f, velquin::Repeat, 0.5f},
      {-0.25f, velquin::None, -0.25f}, {-0.25f, velquin::Clamp, 0.0f}, {-0.25f, velquin::Repeat, 0.75f},
      {-1.25f, velquin::Repeat, 0.75f}, {2.0f, 3, 2.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "value " << row.value << ", wrapMode " << row.wrapMode);
    VertexDataScene v;
    float* values = v.mesh.vertexFloat(0);
    values[0] = values[1] = values[2] = row.value;
    v.sc.bary = {1, 0, 0};
    v.settings.wrapMode = row.wrapMode;
    EXPECT_EQ(v.eval(), AColor(row.expected, row.expected, row.expected, 1.0f));
  }
}

TEST(VertexData, SamplesTheSettingsChannel) {
  // The 1-based parameter 1 reaches the settings as channel 0; channel 3 here
  // checks that the branch reads no other.
  VertexDataScene v(3);
  v.sc.bary = {0, 1, 0};
  EXPECT_EQ(v.eval(), AColor(0.4f, 0.4f, 0.4f, 1.0f));
  v.settings.dataChannel = 0;
  EXPECT_EQ(v.eval(), AColor(0, 0, 0, 1));
}

TEST(VertexData, ParameterOneSamplesHostChannelZeroAfterTheFirstRead) {
  // Before any read the settings hold channel 1, which this mesh lacks.
  VertexDataScene v(0);
  v.settings = EvalSettings{};
  v.settings.infoType = velquin::VertexData;
  v.sc.bary = {0, 0, 1};
  EXPECT_EQ(v.eval(), AColor(0, 0, 0, 1));

  velquin_test::RecordingParamBlock block;
  block.values[velquin::kInfoType] = velquin::VertexData;
  block.values[velquin::kWrapMode] = velquin::None;
  block.values[velquin::kDataChannel] = 1;
  velquin::ReadSettings(v.settings, block, 0);
  EXPECT_EQ(v.eval(), AColor(0.6f, 0.6f, 0.6f, 1.0f));
}

}  // namespace

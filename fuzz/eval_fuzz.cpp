// Evaluation over arbitrary settings, shading-context answers and render
// meshes: out-of-range face and vertex indices, NaN and infinities, empty
// meshes, missing render instances. Besides the sanitizers' checks it holds
// the promises a renderer relies on: alpha is 1, wrapped values lie in 0..1,
// and the requirement queries touch only the asked-for channel bit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTargets.h"
#include "core/Evaluate.h"
#include "core/Requirements.h"

namespace {

using velquin_fuzz::require;

// Any bit pattern: NaNs, infinities, denormals and -0 included.
float anyFloat(FuzzedDataProvider& in) {
  const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
  float f;
  static_assert(sizeof f == sizeof bits, "32-bit float");
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

Point3 anyPoint(FuzzedDataProvider& in) {
  const float x = anyFloat(in);
  const float y = anyFloat(in);
  return Point3(x, y, anyFloat(in));
}

// Mostly small numbers (so indices often hit), sometimes anything.
int smallOrAny(FuzzedDataProvider& in, int small) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, small) : in.ConsumeIntegral<int>();
}

// Every answer is drawn before evaluation, so what the context returns does
// not depend on the order of the queries.
class FuzzedContext : public ShadeContext {
 public:
  explicit FuzzedContext(FuzzedDataProvider& in)
      : inMtlEditor_(in.ConsumeBool()),
        nodeId_(smallOrAny(in, 3)),
        face_(smallOrAny(in, 40)),
        bary_(anyPoint(in)),
        uvw_(anyPoint(in)),
        normal_(anyPoint(in)),
        reflect_(anyPoint(in)),
        ior_(anyFloat(in)),
        refract_(anyPoint(in)),
        box_(anyPoint(in)),
        toFrame_(anyFloat(in)) {}

  BOOL InMtlEditor() override { return inMtlEditor_; }
  int NodeID() override { return nodeId_; }
  int FaceNumber() override { return face_; }
  Point3 BarycentricCoords() override { return bary_; }
  Point3 UVW(int channel) override { (void)channel; return uvw_; }
  Point3 Normal() override { return normal_; }
  Point3 ReflectVector() override { return reflect_; }
  float GetIOR() override { return ior_; }
  Point3 RefractVector(float ior) override { (void)ior; return refract_; }
  Point3 PObjRelBox() override { return box_; }
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override {
    (void)to;
    return v * toFrame_;
  }

 private:
  BOOL inMtlEditor_;
  int nodeId_;
  int face_;
  Point3 bary_, uvw_, normal_, reflect_;
  float ior_;
  Point3 refract_, box_;
  float toFrame_;
};

// Node 0 reaches the mesh, node 1 an instance without a mesh; others nothing.
class FuzzedGlobals : public RenderGlobalContext {
 public:
  RenderInstance withMesh;
  RenderInstance withoutMesh;
  RenderInstance* GetRenderInstance(int nodeId) override {
    if (nodeId == 0) return &withMesh;
    if (nodeId == 1) return &withoutMesh;
    return nullptr;
  }
};

void buildMesh(FuzzedDataProvider& in, Mesh& mesh) {
  mesh.setNumVerts(in.ConsumeIntegralInRange<int>(0, 16));
  const int channels = in.ConsumeIntegralInRange<int>(0, 4);
  for (int c = 0; c < channels; ++c) {
    if (in.ConsumeBool()) mesh.setVDataSupport(c);
  }
  // Vertex count may change after the channels were made: they follow it.
  if (in.ConsumeBool()) mesh.setNumVerts(in.ConsumeIntegralInRange<int>(0, 16));
  for (int c = 0; c < channels; ++c) {
    float* values = mesh.vertexFloat(c);
    if (!values) continue;
    for (int v = 0; v < mesh.numVerts; ++v) values[v] = anyFloat(in);
  }
  mesh.setNumFaces(in.ConsumeIntegralInRange<int>(0, 40));
  for (int f = 0; f < mesh.numFaces; ++f) {
    for (DWORD& v : mesh.faces[f].v) {
      v = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 17) : in.ConsumeIntegral<DWORD>();
    }
  }
}

bool inUnit(float x) { return std::isnan(x) || (x >= 0.0f && x <= 1.0f); }

}  // namespace

extern "C" int VelquinEvalFuzzOne(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  velquin::EvalSettings settings;
  settings.infoType = smallOrAny(in, 8);
  settings.wrapMode = smallOrAny(in, 3);
  settings.coordSys = smallOrAny(in, 3);
  settings.uvwChannel = smallOrAny(in, 100);
  settings.dataChannel = smallOrAny(in, 4);
  settings.useFullCameraNormalRange = in.ConsumeBool();

  Mesh mesh;
  buildMesh(in, mesh);
  FuzzedGlobals globals;
  globals.withMesh.mesh = &mesh;
  FuzzedContext sc(in);
  if (in.ConsumeBool()) sc.globContext = &globals;

  const AColor c = velquin::EvalColor(settings, sc);
  require(c.a == 1.0f, "alpha is 1");
  const bool wrapped = settings.wrapMode == velquin::Clamp || settings.wrapMode == velquin::Repeat;
  if (wrapped && (settings.infoType == velquin::UvwCoords || settings.infoType == velquin::VertexData)) {
    require(inUnit(c.r) && inUnit(c.g) && inUnit(c.b), "wrapped values lie in 0..1");
  }
  if (settings.infoType == velquin::VertexData) require(c.r == c.g || std::isnan(c.r), "vertex data is grey");
  (void)velquin::EvalMono(settings, sc);
  const Point3 bump = velquin::EvalNormalPerturb(sc);
  require(bump.x == 0.0f && bump.y == 0.0f && bump.z == 0.0f, "the map perturbs no normal");

  (void)velquin::LocalRequirements(settings);
  const int bits = in.ConsumeIntegralInRange<int>(0, 130);
  BitArray mapreq(bits), bumpreq(bits);
  for (int i = 0; i < bits; ++i) {
    if (in.ConsumeBool()) mapreq.Set(i);
  }
  const BitArray mapBefore = mapreq;
  const BitArray bumpBefore = bumpreq;
  velquin::LocalMappingsRequired(settings, mapreq, bumpreq);
  require(bumpreq == bumpBefore, "no bump mapping channel is asked for");
  for (int i = 0; i < bits; ++i) {
    if (i != settings.uvwChannel) require(mapreq[i] == mapBefore[i], "only the UVW channel's bit may change");
  }
  return 0;
}

/*
 * Evaluates a texture once against a fixed scene and writes the queries it made, the colour it
 * returned and the requirements it states into one line of text. The shading context logs into a
 * vector owned by observe, while the render context, reached through globContext, keeps its own
 * log and supplies a mesh of one face. The answers are constants, so two differing lines mean two
 * textures that behave differently.
 */
#include "probe.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace velquin_test {
namespace {

// Six significant digits hide float rounding, so 1.1f + 3 prints as 4.1 and can be compared as
// text.
std::wstring number(float f) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%.6g", static_cast<double>(f));
  return text;
}

// A mesh of one face over vertices 0, 1, 2, with vertex-data channels 0..9;
// every vertex of channel c holds 1.1 + c, so the sampled grey names the
// channel and shows the wrap (None keeps it, Clamp gives 1, Repeat 0.1).
class ProbeRender : public RenderGlobalContext {
 public:
  ProbeRender() {
    mesh_.setNumVerts(3);
    mesh_.setNumFaces(1);
    mesh_.faces[0].setVerts(0, 1, 2);
    for (int c = 0; c < 10; ++c) {
      mesh_.setVDataSupport(c, TRUE);
      float* values = mesh_.vertexFloat(c);
      for (int v = 0; v < 3; ++v) values[v] = 1.1f + static_cast<float>(c);
    }
    instance_.mesh = &mesh_;
  }
  RenderInstance* GetRenderInstance(int nodeId) override {
    log.push_back(L"GetRenderInstance(" + std::to_wstring(nodeId) + L")");
    return &instance_;
  }
  std::vector<std::wstring> log;

 private:
  // instance_ points at this mesh, so a copied ProbeRender would still refer to the mesh of the
  // original.
  Mesh mesh_;
  RenderInstance instance_;
};

class ProbeShadeContext : public ShadeContext {
 public:
  explicit ProbeShadeContext(std::vector<std::wstring>& log) : log_(log) {}
  BOOL InMtlEditor() override {
    record(L"InMtlEditor");
    return FALSE;
  }
  int NodeID() override {
    record(L"NodeID");
    return 0;
  }
  int FaceNumber() override {
    record(L"FaceNumber");
    return 0;
  }
  Point3 BarycentricCoords() override {
    record(L"BarycentricCoords");
    return Point3(1, 0, 0);
  }
  Point3 UVW(int channel) override {
    record(L"UVW(" + std::to_wstring(channel) + L")");
    // One coordinate lies above 1 and one below 0, so wrapping shows on both sides; 0.5 lies
    // inside the range.
    return Point3(1.25f, -0.25f, 0.5f);
  }
  Point3 Normal() override {
    record(L"Normal");
    return Point3(0, 0, -1);
  }
  Point3 ReflectVector() override {
    record(L"ReflectVector");
    return Point3(0, 0, -1);
  }
  float GetIOR() override {
    record(L"GetIOR");
    return 1.5f;
  }
  Point3 RefractVector(float ior) override {
    record(L"RefractVector(" + number(ior) + L")");
    return Point3(0, 0, -1);
  }
  Point3 PObjRelBox() override {
    record(L"PObjRelBox");
    return Point3(0, 0, 0);
  }
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override {
    // The vector comes back unchanged, so the requested frame shows only in the log.
    record(L"VectorToNoScale(" + std::to_wstring(static_cast<int>(to)) + L")");
    return v;
  }

 private:
  void record(const std::wstring& query) { log_.push_back(query); }
  std::vector<std::wstring>& log_;
};

}  // namespace

std::wstring observe(Texmap& texture) {
  std::vector<std::wstring> log;
  ProbeRender render;
  ProbeShadeContext sc(log);
  // Must be set before EvalColor, because the VertexData type asks the render context for its
  // mesh.
  sc.globContext = &render;
  AColor c = texture.EvalColor(sc);

  std::wostringstream s;
  s << L"queries:";
  for (const std::wstring& q : log) s << L" " << q;
  // The render log follows the other one, so GetRenderInstance prints last whenever it was called.
  for (const std::wstring& q : render.log) s << L" " << q;
  s << L"; colour (" << number(c.r) << L", " << number(c.g) << L", " << number(c.b) << L", " << number(c.a)
    << L")";
  s << L"; requirements 0x" << std::hex << texture.LocalRequirements(0) << std::dec;
  BitArray mapreq(100), bumpreq(100);
  texture.LocalMappingsRequired(0, mapreq, bumpreq);
  s << L"; mappings";
  for (int i = 0; i < mapreq.GetSize(); ++i) {
    if (mapreq[i]) s << L" " << i;
  }
  s << L"; bump bits " << bumpreq.NumberSet();
  return s.str();
}

}  // namespace velquin_test

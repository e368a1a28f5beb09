// What the renderer offers a map at a shading sample: the shading context,
// the render global context with its render instances, and the render mesh.
#pragma once

#include <vector>

#include "hostsdk/values.h"

// Requirement flags a map returns from LocalRequirements.
constexpr ULONG MTLREQ_UV = 0x10;              // mapping channel 1
constexpr ULONG MTLREQ_XYZ = 0x40;             // object coordinates
constexpr ULONG MTLREQ_PHONG = 0x400;          // interpolated normals
constexpr ULONG MTLREQ_VIEW_DEP = 0x8000;      // result depends on the view
constexpr ULONG MTLREQ_UV2 = 0x10000;          // mapping channel 0
constexpr ULONG MTLREQ_WORLDCOORDS = 0x400000; // world coordinates

// Texture tiling flags.
constexpr int U_WRAP = 1;
constexpr int V_WRAP = 2;

enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

struct Face {
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  DWORD flags = 0;
  void setVerts(int a, int b, int c) {
    v[0] = static_cast<DWORD>(a);
    v[1] = static_cast<DWORD>(b);
    v[2] = static_cast<DWORD>(c);
  }
};

// One per-vertex data channel: dnum 32-bit floats at data.
struct PerData {
  int dnum = 0;
  void* data = nullptr;
};

// A triangle mesh as the renderer hands it to maps: vertices, faces and
// optional per-vertex float channels.
class HOSTSDK_API Mesh {
 public:
  int numVerts = 0;
  int numFaces = 0;
  Point3* verts = nullptr;
  Face* faces = nullptr;

  Mesh();
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh& other);
  // Moves take the other's storage without copying it; the other is left
  // empty.
  Mesh(Mesh&& other) noexcept;
  Mesh& operator=(Mesh&& other) noexcept;
  ~Mesh();

  void setNumVerts(int n);
  void setNumFaces(int n);
  Point3& getVert(int i) { return verts[i]; }
  void setVert(int i, const Point3& p) { verts[i] = p; }

  // Vertex-data channels, numbered from 0. A supported channel holds one
  // float per vertex and follows setNumVerts.
  void setVDataSupport(int chan, BOOL on = TRUE);
  BOOL vDataSupport(int chan);
  int numVDataChannels() const { return static_cast<int>(vdSupport_.size()); }
  PerData* GetVD(int chan);
  float* vertexFloat(int chan);

 private:
  void syncPointers();

  std::vector<Point3> vertStore_;
  std::vector<Face> faceStore_;
  std::vector<bool> vdSupport_;
  std::vector<std::vector<float>> vdStore_;
  std::vector<PerData> vd_;
};

class HOSTSDK_API RenderInstance {
 public:
  virtual ~RenderInstance();
  Mesh* mesh = nullptr;
};

class HOSTSDK_API RenderGlobalContext {
 public:
  virtual ~RenderGlobalContext();
  virtual RenderInstance* GetRenderInstance(int nodeId);
};

// The renderer's view of one shading sample. Every query has a harmless
// default, so a renderer (or a test) overrides only what it provides.
class HOSTSDK_API ShadeContext {
 public:
  RenderGlobalContext* globContext = nullptr;

  virtual ~ShadeContext();
  virtual BOOL InMtlEditor() { return FALSE; }
  virtual int NodeID() { return -1; }  // -1: no render instance
  virtual int FaceNumber() { return 0; }
  virtual Point3 BarycentricCoords() { return Point3(); }
  virtual Point3 UVW(int channel) { (void)channel; return Point3(); }
  virtual Point3 Normal() { return Point3(0, 0, 1); }
  virtual Point3 ReflectVector() { return Point3(0, 0, 1); }
  virtual float GetIOR() { return 1.0f; }
  virtual Point3 RefractVector(float ior) { (void)ior; return Point3(0, 0, -1); }
  virtual Point3 PObjRelBox() { return Point3(); }
  virtual Point3 VectorToNoScale(const Point3& v, RefFrame to) { (void)to; return v; }
};

// The renderer's shading context: what a map can ask about one sample, with
// the host's conventions (camera space looks down -z; vectors returned in
// camera space; VectorToNoScale carries them to world or object space
// without scaling).
#pragma once

#include <memory>
#include <vector>

#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::render {

// An object as the render threads read it: its transforms into camera space
// and only the shading data the request asked for.
struct PreparedObject {
  const SceneObject* source = nullptr;
  Matrix3 cameraFromObject;
  Matrix3 normalToCamera;        // inverse transpose of cameraFromObject
  Matrix3 objectFromCameraNoScale;  // camera -> world -> object, scaling removed
  // The camera's position in object space, for the side of a face, and
  // whether cameraFromObject mirrors (turns the faces' winding over).
  Point3 eyeObject;
  bool mirrored = false;
  // Shading normals per face corner (null: flat face normals).
  const std::vector<Point3>* normals = nullptr;
  const std::vector<FaceIndices>* normalFaces = nullptr;
  std::vector<Point3> ownNormals;  // smooth normals computed for this render
  std::vector<FaceIndices> ownNormalFaces;
  bool hasBox = false;
  Box3 box;
  std::vector<const MapChannel*> maps;  // by channel number; null when not prepared
};

// Heap bytes of a PreparedScene of the scene for the request, as an upper
// estimate: the objects and, for MTLREQ_PHONG without the file's normals,
// the smooth normals and the mesh copy they are computed from.
unsigned long long EstimatePreparedBytes(const Scene& scene, const ShadingRequest& request);

// The render global context: render instance i holds object i's mesh.
class PreviewGlobalContext : public RenderGlobalContext {
 public:
  explicit PreviewGlobalContext(const Scene& scene);
  RenderInstance* GetRenderInstance(int nodeId) override;

 private:
  std::vector<RenderInstance> instances_;
};

class PreparedScene {
 public:
  PreparedScene(const Scene& scene, const ShadingRequest& request);
  const Scene& scene() const { return scene_; }
  const PreparedObject& object(size_t i) const { return objects_[i]; }
  size_t size() const { return objects_.size(); }
  Matrix3 worldFromCamera() const { return worldFromCamera_; }
  RenderGlobalContext* globalContext() { return scene_.mtlEditor ? nullptr : &global_; }

 private:
  const Scene& scene_;
  Matrix3 worldFromCamera_;
  std::vector<PreparedObject> objects_;
  PreviewGlobalContext global_;
};

// One per render thread; Set() moves it to the next sample. What belongs to
// the face (its corners in object and camera space, its geometric normal and
// side, its corner normals in camera space turned as asked, its
// texture vertices) is computed once per face, on the first query that needs
// it, and kept while the samples stay on that face; each query then does
// only its per-sample arithmetic.
class PreviewShadeContext : public ShadeContext {
 public:
  // With flipBackFaces a face seen from behind answers its normal turned
  // towards the viewer; without, its own.
  PreviewShadeContext(PreparedScene& scene, float ior, bool flipBackFaces = true);

  // The sample: object index, face within that object's mesh, and its
  // barycentric coordinates in the face. Inline: it runs once per sample.
  void Set(int object, int face, const Point3& bary) {
    if (object != objectIndex_ || face != face_) MoveToFace(object, face);
    bary_ = bary;
    normalReady_ = false;
  }
  // Views every sample from straight above its surface, as a UV bake does:
  // the view direction is the shading normal's opposite, so no sample sees
  // the back of its face. Off by default.
  void SetViewAlongNormal(bool on) {
    viewAlongNormal_ = on;
    ready_ = 0;  // the normals prepared for the face depend on the side
    normalReady_ = false;
  }

  BOOL InMtlEditor() override;
  int NodeID() override;
  int FaceNumber() override;
  Point3 BarycentricCoords() override;
  Point3 UVW(int channel) override;
  Point3 Normal() override;
  Point3 ReflectVector() override;
  float GetIOR() override;
  Point3 RefractVector(float ior) override;
  Point3 PObjRelBox() override;
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override;

  // Derived per sample: the point in camera and object space; per face:
  // whether the camera sees the back of the face.
  Point3 PointCamera();
  Point3 PointObject();
  bool BackFace();

 private:
  // What is cached for the current face, as bits of ready_.
  enum : unsigned { kCorners = 1, kSide = 2, kGeometry = 4, kNormals = 8, kUvw = 16 };

  // Inline: every per-sample answer is one of these. From the first corner,
  // so that a constant attribute comes out exactly.
  Point3 Interpolate(const Point3& a, const Point3& b, const Point3& c) const {
    return a + (b - a) * bary_.y + (c - a) * bary_.z;
  }
  void MoveToFace(int object, int face);
  const Point3* Corners();  // object space
  void PrepareSide();
  void PrepareGeometry();
  void PrepareNormals();

  PreparedScene& scene_;
  float ior_;
  bool flipBackFaces_;
  bool mtlEditor_;
  Matrix3 worldFromCamera_;
  const PreparedObject* obj_ = nullptr;
  int objectIndex_ = -1;
  int face_ = -1;
  Point3 bary_;
  bool viewAlongNormal_ = false;

  unsigned ready_ = 0;
  Point3 corners_[3];        // object space
  Point3 cornersCamera_[3];
  Point3 normalCamera_;      // unit geometric normal, outwards
  bool backFace_ = false;
  Point3 cornerNormals_[3];  // camera space, turned as flipBackFaces_ asks; flat faces use the first
  // The sample's shading normal, kept once asked for: every map of a
  // traversal asks at the same sample, many through several queries.
  bool normalReady_ = false;
  Point3 normal_;
  int uvwChannel_ = -1;
  const MapChannel* uvwMap_ = nullptr;
  Point3 uvwCorners_[3];
};

}  // namespace velquin::render

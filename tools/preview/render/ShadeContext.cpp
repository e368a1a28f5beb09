/*
 * Prepares a scene for shading and then answers a map's questions about one surface point at a
 * time. A ShadingRequest says which data is wanted, and PreparedScene builds its per-object tables
 * from it once: matrices, normals, boxes and channel lookups. PreviewShadeContext reads those
 * tables; its Set picks object, face and barycentric weights, and must come before the geometry
 * queries. Normals and ray directions are worked out in camera space, with the camera at the
 * origin, so a point's position doubles as its view direction. The tables point into the caller's
 * scene, which has to stay alive and unresized meanwhile.
 */
#include "render/ShadeContext.h"

#include <cmath>

#include "render/Transform.h"

namespace velquin::render {

ShadingRequest ShadingRequest::All() {
  ShadingRequest r;
  r.flags = MTLREQ_UV | MTLREQ_XYZ | MTLREQ_PHONG | MTLREQ_VIEW_DEP | MTLREQ_UV2 | MTLREQ_WORLDCOORDS;
  for (int c = 0; c < 100; ++c) r.mapChannels.push_back(c);
  return r;
}

// Merges the flag bits with the bit array, listing a channel at most once and in ascending order:
// MTLREQ_UV with only bit 3 set in mapreq gives channels 1 and 3.
ShadingRequest RequestFrom(ULONG flags, const BitArray& mapreq) {
  ShadingRequest r;
  r.flags = flags;
  for (int c = 0; c < 100; ++c) {
    const bool byFlag = (c == 0 && (flags & MTLREQ_UV2)) || (c == 1 && (flags & MTLREQ_UV));
    if (byFlag || mapreq[c]) r.mapChannels.push_back(c);
  }
  return r;
}

PreviewGlobalContext::PreviewGlobalContext(const Scene& scene) : instances_(scene.objects.size()) {
  for (size_t i = 0; i < instances_.size(); ++i) {
    // The host hands maps a mutable mesh; the render only reads it.
    instances_[i].mesh = const_cast<Mesh*>(&scene.objects[i].mesh);
  }
}

// The id is an index into the scene's objects. The -1 that NodeID reports for the material
// editor's sample is out of range and gives null.
RenderInstance* PreviewGlobalContext::GetRenderInstance(int nodeId) {
  if (nodeId < 0 || static_cast<size_t>(nodeId) >= instances_.size()) return nullptr;
  return &instances_[static_cast<size_t>(nodeId)];
}

PreparedScene::PreparedScene(const Scene& scene, const ShadingRequest& request)
    : scene_(scene), worldFromCamera_(WithoutScale(scene.camera.WorldFromCamera())), global_(scene) {
  const Matrix3 cameraFromWorld = scene.camera.CameraFromWorld();
  // Sized before the loop because entries can hold pointers into themselves, which a reallocation
  // would leave dangling.
  objects_.resize(scene.objects.size());
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& src = scene.objects[i];
    PreparedObject& p = objects_[i];
    p.source = &src;
    // Vectors are rows, so products apply from left to right: object to world, then world to
    // camera.
    p.cameraFromObject = src.worldFromObject * cameraFromWorld;
    p.normalToCamera = NormalMatrix(p.cameraFromObject);
    p.objectFromCameraNoScale = worldFromCamera_ * Inverse(WithoutScale(src.worldFromObject));
    if (request.flags & MTLREQ_PHONG) {
      if (!src.normals.empty()) {
        p.normals = &src.normals;
        p.normalFaces = &src.normalFaces;
      } else {
        SceneObject tmp;
        tmp.mesh = src.mesh;
        ComputeSmoothNormals(tmp);
        p.ownNormals = std::move(tmp.normals);
        p.ownNormalFaces = std::move(tmp.normalFaces);
        p.normals = &p.ownNormals;  // objects_ is never resized after this loop
        p.normalFaces = &p.ownNormalFaces;
      }
    }
    if (request.flags & MTLREQ_XYZ) {
      p.box = ObjectBox(src);
      p.hasBox = !p.box.Empty();
    }
    // One slot per channel number lets UVW look a channel up directly. A slot stays null when the
    // channel was not requested or the object lacks it.
    p.maps.assign(100, nullptr);
    for (int c : request.mapChannels) {
      if (c < 0 || c >= 100) continue;
      auto it = src.maps.find(c);
      if (it != src.maps.end()) p.maps[static_cast<size_t>(c)] = &it->second;
    }
  }
}

PreviewShadeContext::PreviewShadeContext(PreparedScene& scene, float ior, bool flipBackFaces)
    : scene_(scene), ior_(ior), flipBackFaces_(flipBackFaces) {
  globContext = scene.globalContext();
}

// The indices are not checked: object and face must exist. The weights should sum to one, as
// Interpolate never reads bary.x.
void PreviewShadeContext::Set(int object, int face, const Point3& bary) {
  objectIndex_ = object;
  obj_ = &scene_.object(static_cast<size_t>(object));
  face_ = face;
  bary_ = bary;
}

BOOL PreviewShadeContext::InMtlEditor() { return scene_.scene().mtlEditor ? TRUE : FALSE; }

int PreviewShadeContext::NodeID() { return scene_.scene().mtlEditor ? -1 : objectIndex_; }

int PreviewShadeContext::FaceNumber() { return face_; }

Point3 PreviewShadeContext::BarycentricCoords() { return bary_; }

// The weight of a is implied as 1 - y - z: corner values 2, 4 and 6 at weights (0.5, 0.25, 0.25)
// give 2 + 0.5 + 1 = 3.5.
Point3 PreviewShadeContext::Interpolate(const Point3& a, const Point3& b, const Point3& c) const {
  // From the first corner, so that a constant attribute comes out exactly.
  return a + (b - a) * bary_.y + (c - a) * bary_.z;
}

Point3 PreviewShadeContext::UVW(int channel) {
  if (channel < 0 || channel >= 100) return Point3();
  const MapChannel* map = obj_->maps[static_cast<size_t>(channel)];
  if (!map) return Point3();
  const FaceIndices& tf = map->tfaces[static_cast<size_t>(face_)];
  return Interpolate(map->tverts[tf[0]], map->tverts[tf[1]], map->tverts[tf[2]]);
}

Point3 PreviewShadeContext::PointObject() {
  const Mesh& mesh = obj_->source->mesh;
  const Face& f = mesh.faces[face_];
  return Interpolate(mesh.verts[f.v[0]], mesh.verts[f.v[1]], mesh.verts[f.v[2]]);
}

Point3 PreviewShadeContext::PointCamera() { return obj_->cameraFromObject.PointTransform(PointObject()); }

// Transforms the corners before taking the cross product, so uneven scaling needs no separate
// normal matrix.
Point3 PreviewShadeContext::GeometricNormalCamera() {
  const Mesh& mesh = obj_->source->mesh;
  const Face& f = mesh.faces[face_];
  const Matrix3& m = obj_->cameraFromObject;
  const Point3 a = m.PointTransform(mesh.verts[f.v[0]]);
  const Point3 b = m.PointTransform(mesh.verts[f.v[1]]);
  const Point3 c = m.PointTransform(mesh.verts[f.v[2]]);
  return CrossProd(b - a, c - a).Normalize();
}

// A positive dot product means the normal points along the view ray, away from the camera. The
// face's own normal decides, not the interpolated one, so the answer is the same over the whole
// triangle.
bool PreviewShadeContext::BackFace() { return DotProd(GeometricNormalCamera(), PointCamera()) > 0.0f; }

Point3 PreviewShadeContext::Normal() {
  Point3 n;
  // Set only when MTLREQ_PHONG was requested. Interpolating between unit vectors shortens them,
  // hence the normalising at the end.
  if (obj_->normals) {
    const std::vector<Point3>& normals = *obj_->normals;
    const FaceIndices& nf = (*obj_->normalFaces)[static_cast<size_t>(face_)];
    n = obj_->normalToCamera.VectorTransform(Interpolate(normals[nf[0]], normals[nf[1]], normals[nf[2]])).Normalize();
  } else {
    n = GeometricNormalCamera();
  }
  // As the host does for two-sided shading, the normal may face the viewer.
  return flipBackFaces_ && BackFace() ? -n : n;
}

// Either sign of the normal gives the same result, since n enters twice. Looking along (0, 0, -1)
// at normal (0, 0, 1), the dot product is -1 and the reflection (0, 0, 1).
Point3 PreviewShadeContext::ReflectVector() {
  const Point3 v = PointCamera().Normalize();
  const Point3 n = Normal();
  return (v - n * (2.0f * DotProd(n, v))).Normalize();
}

float PreviewShadeContext::GetIOR() { return ior_; }

Point3 PreviewShadeContext::RefractVector(float ior) {
  const Point3 v = PointCamera().Normalize();
  // The ray bends at the side it meets, whichever way the normal is kept.
  const Point3 n = !flipBackFaces_ && BackFace() ? -Normal() : Normal();
  // An index that is zero, negative or not finite becomes 1, which lets the ray pass straight on.
  const float relative = ior > 0.0f && std::isfinite(ior) ? ior : 1.0f;
  // Entering through the front the ray goes from air into the material.
  const float eta = BackFace() ? relative : 1.0f / relative;
  const float c = -DotProd(n, v);
  // k is the squared cosine of the refracted angle. Leaving a material of index 1.5, eta is 1.5
  // and k drops below zero past about 41.8 degrees.
  const float k = 1.0f - eta * eta * (1.0f - c * c);
  if (k < 0.0f) return ReflectVector();  // total internal reflection
  return (v * eta + n * (eta * c - std::sqrt(k))).Normalize();
}

Point3 PreviewShadeContext::PObjRelBox() {
  if (!obj_->hasBox) return Point3();
  const Point3 p = PointObject();
  const Box3& b = obj_->box;
  // Maps lo..hi to -1..1, so 1 in a range from -2 to 2 gives 0.5. An axis without extent, like a
  // flat grid's z, gives 0 instead of dividing by zero; the clamp catches rounding.
  auto rel = [](float v, float lo, float hi) {
    if (!(hi > lo)) return 0.0f;
    const float r = (v - lo) / (hi - lo) * 2.0f - 1.0f;
    return r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r);
  };
  return Point3(rel(p.x, b.min.x, b.max.x), rel(p.y, b.min.y, b.max.y), rel(p.z, b.min.z, b.max.z));
}

// v is expected in camera space, and a frame other than world or object returns it unchanged.
Point3 PreviewShadeContext::VectorToNoScale(const Point3& v, RefFrame to) {
  switch (to) {
    case REF_WORLD: return scene_.worldFromCamera().VectorTransform(v);
    case REF_OBJECT: return obj_->objectFromCameraNoScale.VectorTransform(v);
    default: return v;
  }
}

}  // namespace velquin::render

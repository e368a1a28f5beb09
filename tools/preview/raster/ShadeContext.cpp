#include "raster/ShadeContext.h"

#include <algorithm>
#include <cmath>

#include "scene/Transform.h"

namespace velquin::render {

ShadingRequest ShadingRequest::All() {
  ShadingRequest r;
  r.flags = MTLREQ_UV | MTLREQ_XYZ | MTLREQ_PHONG | MTLREQ_VIEW_DEP | MTLREQ_UV2 | MTLREQ_WORLDCOORDS;
  for (int c = 0; c < 100; ++c) r.mapChannels.push_back(c);
  return r;
}

ShadingRequest ShadingRequest::Combine(const std::vector<ShadingRequest>& requests) {
  ShadingRequest r;
  for (const ShadingRequest& q : requests) {
    r.flags |= q.flags;
    r.mapChannels.insert(r.mapChannels.end(), q.mapChannels.begin(), q.mapChannels.end());
  }
  std::sort(r.mapChannels.begin(), r.mapChannels.end());
  r.mapChannels.erase(std::unique(r.mapChannels.begin(), r.mapChannels.end()), r.mapChannels.end());
  return r;
}

ShadingRequest RequestFrom(ULONG flags, const BitArray& mapreq) {
  ShadingRequest r;
  r.flags = flags;
  for (int c = 0; c < 100; ++c) {
    const bool byFlag = (c == 0 && (flags & MTLREQ_UV2)) || (c == 1 && (flags & MTLREQ_UV));
    if (byFlag || mapreq[c]) r.mapChannels.push_back(c);
  }
  return r;
}

unsigned long long EstimatePreparedBytes(const Scene& scene, const ShadingRequest& request) {
  using u64 = unsigned long long;
  const bool smooth = (request.flags & MTLREQ_PHONG) != 0;
  u64 bytes = scene.objects.size() * sizeof(RenderInstance);
  for (const SceneObject& obj : scene.objects) {
    const u64 faces = static_cast<u64>(std::max(obj.mesh.numFaces, 0));
    const u64 verts = static_cast<u64>(std::max(obj.mesh.numVerts, 0));
    bytes += sizeof(PreparedObject) + 100 * sizeof(void*);
    if (smooth && obj.normals.empty()) {
      u64 meshBytes = verts * sizeof(Point3) + faces * sizeof(Face);
      for (int c = 0; c < obj.mesh.numVDataChannels(); ++c) meshBytes += verts * sizeof(float);
      bytes += meshBytes + verts * sizeof(Point3) + faces * sizeof(FaceIndices);
    }
  }
  return bytes;
}

PreviewGlobalContext::PreviewGlobalContext(const Scene& scene) : instances_(scene.objects.size()) {
  for (size_t i = 0; i < instances_.size(); ++i) {
    // The host hands maps a mutable mesh; the render only reads it.
    instances_[i].mesh = const_cast<Mesh*>(&scene.objects[i].mesh);
  }
}

RenderInstance* PreviewGlobalContext::GetRenderInstance(int nodeId) {
  if (nodeId < 0 || static_cast<size_t>(nodeId) >= instances_.size()) return nullptr;
  return &instances_[static_cast<size_t>(nodeId)];
}

PreparedScene::PreparedScene(const Scene& scene, const ShadingRequest& request)
    : scene_(scene), worldFromCamera_(WithoutScale(scene.camera.WorldFromCamera())), global_(scene) {
  const Matrix3 cameraFromWorld = scene.camera.CameraFromWorld();
  objects_.resize(scene.objects.size());
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const SceneObject& src = scene.objects[i];
    PreparedObject& p = objects_[i];
    p.source = &src;
    p.cameraFromObject = src.worldFromObject * cameraFromWorld;
    p.normalToCamera = NormalMatrix(p.cameraFromObject);
    p.objectFromCameraNoScale = worldFromCamera_ * Inverse(WithoutScale(src.worldFromObject));
    p.eyeObject = Inverse(p.cameraFromObject).GetTrans();
    const Matrix3& m = p.cameraFromObject;
    p.mirrored = DotProd(m.GetRow(0), CrossProd(m.GetRow(1), m.GetRow(2))) < 0.0f;
    if (request.flags & MTLREQ_PHONG) {
      if (!src.normals.empty()) {
        p.normals = &src.normals;
        p.normalFaces = &src.normalFaces;
      } else {
        SmoothNormals(src, p.ownNormals, p.ownNormalFaces);
        p.normals = &p.ownNormals;  // objects_ is never resized after this loop
        p.normalFaces = &p.ownNormalFaces;
      }
    }
    if (request.flags & MTLREQ_XYZ) {
      p.box = ObjectBox(src);
      p.hasBox = !p.box.Empty();
    }
    p.maps.assign(100, nullptr);
    for (int c : request.mapChannels) {
      if (c < 0 || c >= 100) continue;
      auto it = src.maps.find(c);
      if (it != src.maps.end()) p.maps[static_cast<size_t>(c)] = &it->second;
    }
  }
}

PreviewShadeContext::PreviewShadeContext(PreparedScene& scene, float ior, bool flipBackFaces)
    : scene_(scene),
      ior_(ior),
      flipBackFaces_(flipBackFaces),
      mtlEditor_(scene.scene().mtlEditor),
      worldFromCamera_(scene.worldFromCamera()) {
  globContext = scene.globalContext();
}

void PreviewShadeContext::MoveToFace(int object, int face) {
  objectIndex_ = object;
  obj_ = &scene_.object(static_cast<size_t>(object));
  face_ = face;
  ready_ = 0;
  normalReady_ = false;
}

BOOL PreviewShadeContext::InMtlEditor() { return mtlEditor_ ? TRUE : FALSE; }

int PreviewShadeContext::NodeID() { return mtlEditor_ ? -1 : objectIndex_; }

int PreviewShadeContext::FaceNumber() { return face_; }

Point3 PreviewShadeContext::BarycentricCoords() { return bary_; }

const Point3* PreviewShadeContext::Corners() {
  if (!(ready_ & kCorners)) {
    const Mesh& mesh = obj_->source->mesh;
    const Face& f = mesh.faces[face_];
    for (int i = 0; i < 3; ++i) corners_[i] = mesh.verts[f.v[i]];
    ready_ |= kCorners;
  }
  return corners_;
}

// The camera sees the back of a face when the face's normal points away from
// it: the same for every point of the face, and decided in object space,
// where the corners already are. A mirroring transform leaves the outside
// of an object outside, as it does for the shading normals; a face turned
// over in the mesh has its front on its corner order's back.
void PreviewShadeContext::PrepareSide() {
  const Point3* p = Corners();
  backFace_ = (DotProd(CrossProd(p[1] - p[0], p[2] - p[0]), p[0] - obj_->eyeObject) > 0.0f) !=
              FaceTurned(*obj_->source, static_cast<size_t>(face_));
  ready_ |= kSide;
}

void PreviewShadeContext::PrepareGeometry() {
  const Point3* p = Corners();
  const Matrix3& m = obj_->cameraFromObject;
  for (int i = 0; i < 3; ++i) cornersCamera_[i] = m.PointTransform(p[i]);
  const Point3 &a = cornersCamera_[0], &b = cornersCamera_[1], &c = cornersCamera_[2];
  // A mirroring transform turns the camera-space winding over, as does a
  // face turned over in the mesh.
  const bool turned = obj_->mirrored != FaceTurned(*obj_->source, static_cast<size_t>(face_));
  normalCamera_ = CrossProd(b - a, c - a).Normalize() * (turned ? -1.0f : 1.0f);
  ready_ |= kGeometry;
}

void PreviewShadeContext::PrepareNormals() {
  // As the host does for two-sided shading, the normal may face the viewer.
  const float side = flipBackFaces_ && BackFace() ? -1.0f : 1.0f;
  if (obj_->normals) {
    const std::vector<Point3>& normals = *obj_->normals;
    const FaceIndices& nf = (*obj_->normalFaces)[static_cast<size_t>(face_)];
    for (int i = 0; i < 3; ++i) cornerNormals_[i] = obj_->normalToCamera.VectorTransform(normals[nf[i]]) * side;
  } else {
    if (!(ready_ & kGeometry)) PrepareGeometry();
    cornerNormals_[0] = normalCamera_ * side;
  }
  ready_ |= kNormals;
}

bool PreviewShadeContext::BackFace() {
  // Seen from straight above its surface, no sample sees a face's back.
  if (viewAlongNormal_) return false;
  if (!(ready_ & kSide)) PrepareSide();
  return backFace_;
}

Point3 PreviewShadeContext::UVW(int channel) {
  if (channel < 0 || channel >= 100) return Point3();
  if (!(ready_ & kUvw) || channel != uvwChannel_) {
    uvwChannel_ = channel;
    uvwMap_ = obj_->maps[static_cast<size_t>(channel)];
    if (uvwMap_) {
      const FaceIndices& tf = uvwMap_->tfaces[static_cast<size_t>(face_)];
      for (int i = 0; i < 3; ++i) uvwCorners_[i] = uvwMap_->tverts[tf[i]];
    }
    ready_ |= kUvw;
  }
  if (!uvwMap_) return Point3();
  return Interpolate(uvwCorners_[0], uvwCorners_[1], uvwCorners_[2]);
}

Point3 PreviewShadeContext::PointObject() {
  const Point3* p = Corners();
  return Interpolate(p[0], p[1], p[2]);
}

Point3 PreviewShadeContext::PointCamera() {
  if (!(ready_ & kGeometry)) PrepareGeometry();
  return Interpolate(cornersCamera_[0], cornersCamera_[1], cornersCamera_[2]);
}

Point3 PreviewShadeContext::Normal() {
  if (normalReady_) return normal_;
  if (!(ready_ & kNormals)) PrepareNormals();
  // Smooth: the corner normals in camera space, interpolated; flat: the face's.
  normal_ = obj_->normals ? Interpolate(cornerNormals_[0], cornerNormals_[1], cornerNormals_[2]).Normalize()
                          : cornerNormals_[0];
  normalReady_ = true;
  return normal_;
}

// The view direction and the normal are unit vectors, so the reflected and
// the refracted directions are too, without normalising them again.
Point3 PreviewShadeContext::ReflectVector() {
  const Point3 n = Normal();
  const Point3 v = viewAlongNormal_ ? -n : PointCamera().Normalize();
  return v - n * (2.0f * DotProd(n, v));
}

float PreviewShadeContext::GetIOR() { return ior_; }

Point3 PreviewShadeContext::RefractVector(float ior) {
  // The ray bends at the side it meets, whichever way the normal is kept.
  const Point3 n = !flipBackFaces_ && BackFace() ? -Normal() : Normal();
  const Point3 v = viewAlongNormal_ ? -n : PointCamera().Normalize();
  const float relative = ior > 0.0f && std::isfinite(ior) ? ior : 1.0f;
  // Entering through the front the ray goes from air into the material.
  const float eta = BackFace() ? relative : 1.0f / relative;
  const float c = -DotProd(n, v);
  const float k = 1.0f - eta * eta * (1.0f - c * c);
  if (k < 0.0f) return ReflectVector();  // total internal reflection
  return v * eta + n * (eta * c - std::sqrt(k));
}

Point3 PreviewShadeContext::PObjRelBox() {
  if (!obj_->hasBox) return Point3();
  const Point3 p = PointObject();
  const Box3& b = obj_->box;
  auto rel = [](float v, float lo, float hi) {
    if (!(hi > lo)) return 0.0f;
    const float r = (v - lo) / (hi - lo) * 2.0f - 1.0f;
    return r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r);
  };
  return Point3(rel(p.x, b.min.x, b.max.x), rel(p.y, b.min.y, b.max.y), rel(p.z, b.min.z, b.max.z));
}

Point3 PreviewShadeContext::VectorToNoScale(const Point3& v, RefFrame to) {
  switch (to) {
    case REF_WORLD: return worldFromCamera_.VectorTransform(v);
    case REF_OBJECT: return obj_->objectFromCameraNoScale.VectorTransform(v);
    default: return v;
  }
}

}  // namespace velquin::render

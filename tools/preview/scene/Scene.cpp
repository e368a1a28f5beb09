/*
 * Does the geometry groundwork for a render: camera matrices, bounding boxes, shading normals and
 * index checks. FrameBox turns a box into a Camera, whose WorldFromCamera builds the view axes
 * that CameraFromWorld then inverts. Both normal builders start from FaceNormal and write a normal
 * list with a matching index list into the object or the caller's vectors. They index the mesh
 * directly, so its face indices must already be in range. ValidateObject checks that, counts first
 * and then indices.
 */
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace velquin::render {

Matrix3 Camera::WorldFromCamera() const {
  Point3 back = (position - target).Normalize();  // camera +z points away from the view
  Point3 right = CrossProd(up, back);
  // An up vector parallel to the view gives a zero cross product, so another axis stands in. The
  // default camera takes this path: back and up are both (0,0,1), y gives right = (1,0,0), and
  // trueUp becomes (0,1,0).
  if (right.LengthSquared() == 0.0f) right = CrossProd(Point3(0, 1, 0), back);
  if (right.LengthSquared() == 0.0f) right = CrossProd(Point3(1, 0, 0), back);
  right = right.Normalize();
  const Point3 trueUp = CrossProd(back, right).Normalize();
  return Matrix3(right, trueUp, back, position);
}

Matrix3 Camera::CameraFromWorld() const {
  // The inverse of a rigid transform: transposed axes, rotated translation.
  const Matrix3 w = WorldFromCamera();
  const Point3 r = w.GetRow(0), u = w.GetRow(1), b = w.GetRow(2), p = w.GetTrans();
  Matrix3 m(Point3(r.x, u.x, b.x), Point3(r.y, u.y, b.y), Point3(r.z, u.z, b.z), Point3());
  // Set last, because it needs the finished rotation: the camera's own position must land on the
  // origin.
  m.SetTrans(-m.VectorTransform(p));
  return m;
}

void Box3::Add(const Point3& p) {
  // The first point replaces the inverted start values; merged with them, a lone point (5,5,5)
  // would give a box from 1 to 5.
  if (Empty()) {
    min = max = p;
    return;
  }
  min = Point3(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
  max = Point3(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

Box3 ObjectBox(const SceneObject& obj) {
  Box3 box;
  for (int i = 0; i < obj.mesh.numVerts; ++i) box.Add(obj.mesh.verts[i]);
  return box;
}

Box3 WorldBox(const Scene& scene) {
  Box3 box;
  for (const SceneObject& obj : scene.objects) {
    // Transforms each vertex rather than the corners of the object's box, which keeps the result
    // tight under rotation.
    for (int i = 0; i < obj.mesh.numVerts; ++i) box.Add(obj.worldFromObject.PointTransform(obj.mesh.verts[i]));
  }
  return box;
}

Camera FrameBox(const Box3& box, const Point3& direction, const Point3& up, float fovDegrees, float aspect) {
  Camera cam;
  cam.up = up;
  cam.fovDegrees = fovDegrees;
  // Nothing to frame: position and target keep their defaults, but up and field of view are
  // already set.
  if (box.Empty()) return cam;
  const Point3 centre = (box.min + box.max) * 0.5f;
  // Half the diagonal is the radius of a sphere around the box. The floor keeps a single-point box
  // from putting the camera on its target, which would leave no view direction.
  const float radius = std::max((box.max - box.min).Length() * 0.5f, 1e-6f);
  const double halfV = fovDegrees * 3.14159265358979323846 / 360.0;
  const double halfH = std::atan(std::tan(halfV) * aspect);
  // The narrower half angle decides, so an aspect below 1 moves the camera back. With 60 degrees
  // at aspect 1 the half angle is 30, its sine 0.5, and the distance twice the radius.
  const double half = std::min(halfV, halfH);
  const float dist = static_cast<float>(radius / std::sin(half));
  Point3 dir = direction.Normalize();
  if (dir.LengthSquared() == 0.0f) dir = Point3(0, 0, -1);
  cam.target = centre;
  cam.position = centre - dir * dist;
  return cam;
}

Point3 FaceNormal(const Mesh& mesh, int f) {
  const Face& face = mesh.faces[f];
  const Point3 a = mesh.verts[face.v[0]], b = mesh.verts[face.v[1]], c = mesh.verts[face.v[2]];
  return CrossProd(b - a, c - a);
}

Point3 CornerNormalShare(const Mesh& mesh, int f, int k, bool turned) {
  const Face& face = mesh.faces[f];
  const Point3 at = mesh.verts[face.v[k]];
  const Point3 u = mesh.verts[face.v[(k + 1) % 3]] - at, v = mesh.verts[face.v[(k + 2) % 3]] - at;
  const Point3 n = FaceNormal(mesh, f);
  const float length = n.Length();
  // Written as a negated comparison so that a NaN length is rejected too.
  if (!(length > 0.0f) || !std::isfinite(length)) return Point3(0, 0, 0);
  // The angle between the corner's edges, sound for slivers too.
  const float angle = std::atan2(CrossProd(u, v).Length(), DotProd(u, v));
  return n * ((turned ? -angle : angle) / length);
}

// The outputs may be the object's own vectors, as in ComputeSmoothNormals, so sums build up in a
// local vector and the object's existing normals are never read.
void SmoothNormals(const SceneObject& obj, std::vector<Point3>& normals, std::vector<FaceIndices>& normalFaces) {
  const Mesh& mesh = obj.mesh;
  std::vector<Point3> sum(static_cast<size_t>(mesh.numVerts));
  for (int f = 0; f < mesh.numFaces; ++f) {
    const bool turned = FaceTurned(obj, static_cast<size_t>(f));
    for (int k = 0; k < 3; ++k) sum[mesh.faces[f].v[k]] += CornerNormalShare(mesh, f, k, turned);
  }
  // A vertex whose faces have no area together (all degenerate, as at a
  // pole of a UV sphere, or facing away from each other) has no normal of
  // its own: it points away from the middle of the object, or up.
  const Box3 box = ObjectBox(obj);
  const Point3 middle = box.Empty() ? Point3() : (box.min + box.max) * 0.5f;
  for (size_t v = 0; v < sum.size(); ++v) {
    Point3 n = sum[v].Normalize();
    // Negated so that NaN also falls through to the next choice; a vertex exactly at the middle
    // ends up with +z.
    if (!(std::fabs(n.LengthSquared() - 1.0f) < 1e-3f)) n = (mesh.verts[v] - middle).Normalize();
    if (!(std::fabs(n.LengthSquared() - 1.0f) < 1e-3f)) n = Point3(0, 0, 1);
    sum[v] = n;
  }
  normals = std::move(sum);
  // There is one normal per vertex, so the normal indices are the mesh's own.
  normalFaces.resize(static_cast<size_t>(mesh.numFaces));
  for (int f = 0; f < mesh.numFaces; ++f) {
    const Face& face = mesh.faces[f];
    normalFaces[static_cast<size_t>(f)] = {face.v[0], face.v[1], face.v[2]};
  }
}

void ComputeSmoothNormals(SceneObject& obj) { SmoothNormals(obj, obj.normals, obj.normalFaces); }

void ComputeFaceNormals(SceneObject& obj) {
  const Mesh& mesh = obj.mesh;
  obj.normals.resize(static_cast<size_t>(mesh.numFaces));
  obj.normalFaces.resize(static_cast<size_t>(mesh.numFaces));
  for (int f = 0; f < mesh.numFaces; ++f) {
    obj.normals[static_cast<size_t>(f)] = FaceNormal(mesh, f).Normalize() * (FaceTurned(obj, static_cast<size_t>(f)) ? -1.0f : 1.0f);
    // All three corners share the face's single normal, face 4 getting {4, 4, 4}, so neighbours
    // never blend.
    const DWORD i = static_cast<DWORD>(f);
    obj.normalFaces[static_cast<size_t>(f)] = {i, i, i};
  }
}

namespace {

// Reads faces[f] without a size check, so f1 must not exceed the list's size. With a count of zero
// every index is reported.
std::string CheckIndices(const std::vector<FaceIndices>& faces, size_t count, size_t f0, size_t f1, const std::string& what) {
  for (size_t f = f0; f < f1; ++f) {
    for (DWORD v : faces[f]) {
      if (v >= count) return what + " face " + std::to_string(f) + " refers to missing vertex " + std::to_string(v);
    }
  }
  return {};
}

}  // namespace

std::string ValidateCounts(const SceneObject& obj) {
  const size_t faces = static_cast<size_t>(obj.mesh.numFaces);
  // Both lists empty means no normals, which is valid; normals without index faces fail if the
  // mesh has faces.
  if (!obj.normals.empty() || !obj.normalFaces.empty()) {
    if (obj.normalFaces.size() != faces) {
      return "normal channel has " + std::to_string(obj.normalFaces.size()) + " faces, the mesh " + std::to_string(faces);
    }
  }
  if (!obj.turnedFaces.empty() && obj.turnedFaces.size() != faces) {
    return "turned-face list has " + std::to_string(obj.turnedFaces.size()) + " faces, the mesh " + std::to_string(faces);
  }
  // Mapping channels get no such exemption: one present in the map needs a face for every mesh
  // face.
  for (const auto& [chan, map] : obj.maps) {
    if (map.tfaces.size() != faces) {
      return "mapping channel " + std::to_string(chan) + " has " + std::to_string(map.tfaces.size()) + " faces, the mesh " +
             std::to_string(faces);
    }
  }
  return {};
}

// Relies on ValidateCounts having passed, since the channels are indexed by mesh face number. Mesh
// indices are checked over the whole range before any channel, so the fault returned need not be
// on the lowest bad face.
std::string ValidateFaces(const SceneObject& obj, size_t f0, size_t f1) {
  const Mesh& mesh = obj.mesh;
  for (size_t f = f0; f < f1; ++f) {
    for (DWORD v : mesh.faces[f].v) {
      if (v >= static_cast<DWORD>(mesh.numVerts)) {
        return "face " + std::to_string(f) + " refers to missing vertex " + std::to_string(v);
      }
    }
  }
  if (!obj.normalFaces.empty()) {
    std::string err = CheckIndices(obj.normalFaces, obj.normals.size(), f0, f1, "normal channel");
    if (!err.empty()) return err;
  }
  for (const auto& [chan, map] : obj.maps) {
    std::string err = CheckIndices(map.tfaces, map.tverts.size(), f0, f1, "mapping channel " + std::to_string(chan));
    if (!err.empty()) return err;
  }
  return {};
}

std::string ValidateObject(const SceneObject& obj) {
  std::string err = ValidateCounts(obj);
  return err.empty() ? ValidateFaces(obj, 0, static_cast<size_t>(obj.mesh.numFaces)) : err;
}

}  // namespace velquin::render

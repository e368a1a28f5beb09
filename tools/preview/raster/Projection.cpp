/*
 * Turns a target face and barycentrics into a world-space surface point, casts from there into a
 * source tree, and expresses the source's normal in the target's tangent frame as a colour.
 * PrepareProjection runs once per target object and checks the cage before anything indexes it;
 * Project then reads that setup for each texel. Surfaces keep pointers into their objects instead
 * of copying meshes, so the objects must stay alive and unmoved. Points, normals and tangents
 * share one interpolation, which keeps them consistent at a given face and barycentrics.
 */
#include "raster/Projection.h"

#include <cmath>
#include <string>

#include "scene/Transform.h"

namespace velquin::render {

namespace {

// From the first corner, as the shading context interpolates, so that a
// constant attribute comes out exactly.
Point3 Interpolate(const Point3& a, const Point3& b, const Point3& c, const Point3& bary) {
  // bary.x is not read: the first corner's weight is implied as 1 - y - z, so the weights are
  // taken to sum to one.
  return a + (b - a) * bary.y + (c - a) * bary.z;
}

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Needs just the object and its transform, so it also works for the cage surface, which has no
// normals.
Point3 WorldPoint(const WorldSurface& s, int face, const Point3& bary) {
  const Mesh& mesh = s.object->mesh;
  const Face& f = mesh.faces[face];
  const Matrix3& m = s.worldFromObject;
  return Interpolate(m.PointTransform(mesh.verts[f.v[0]]), m.PointTransform(mesh.verts[f.v[1]]),
                     m.PointTransform(mesh.verts[f.v[2]]), bary);
}

std::string Layout(const Mesh& mesh) {
  return std::to_string(mesh.numVerts) + " vertices and " + std::to_string(mesh.numFaces) + " faces";
}

std::string Corners(const Face& f) {
  return std::to_string(f.v[0]) + " " + std::to_string(f.v[1]) + " " + std::to_string(f.v[2]);
}

// Project looks up the cage with the target's own face number and barycentrics, so both meshes
// must agree face by face. Comparing the counts first keeps the loop within both face arrays.
void CheckCage(const SceneObject& target, const SceneObject& cage) {
  const Mesh &t = target.mesh, &c = cage.mesh;
  const std::string why = ": a cage needs the target's vertices and faces, in the same order";
  if (t.numVerts != c.numVerts || t.numFaces != c.numFaces) {
    throw ProjectionError("cage '" + cage.name + "' has " + Layout(c) + ", target '" + target.name + "' " +
                          Layout(t) + why);
  }
  for (int f = 0; f < t.numFaces; ++f) {
    const Face &a = t.faces[f], &b = c.faces[f];
    // A rotated corner order such as 1 2 0 against 0 1 2 is refused too, because barycentrics
    // weigh corners by position.
    if (a.v[0] != b.v[0] || a.v[1] != b.v[1] || a.v[2] != b.v[2]) {
      throw ProjectionError("cage '" + cage.name + "' face " + std::to_string(f) + " has corners " + Corners(b) +
                            ", target '" + target.name + "' " + Corners(a) + why);
    }
  }
}

}  // namespace

WorldSurface MakeWorldSurface(const SceneObject& obj) {
  WorldSurface s;
  s.object = &obj;
  s.worldFromObject = obj.worldFromObject;
  s.normalToWorld = NormalMatrix(obj.worldFromObject);
  const Matrix3& m = obj.worldFromObject;
  // The determinant of the three rows: scaling by (-1, 1, 1) gives -1, so the winding is turned
  // over.
  s.mirrored = DotProd(m.GetRow(0), CrossProd(m.GetRow(1), m.GetRow(2))) < 0.0f;
  if (!obj.normals.empty()) {
    s.normals = &obj.normals;
    s.normalFaces = &obj.normalFaces;
  } else {
    // The computed normals live in a heap object that the surface shares. Moving the shared
    // pointer leaves that object in place, so the two raw pointers stay valid, in copies of the
    // surface as well.
    auto own = std::make_shared<SceneObject>();
    SmoothNormals(obj, own->normals, own->normalFaces);
    s.normals = &own->normals;
    s.normalFaces = &own->normalFaces;
    s.computedNormals = std::move(own);
  }
  return s;
}

std::vector<WorldSurface> MakeWorldSurfaces(const Scene& scene) {
  std::vector<WorldSurface> out;
  out.reserve(scene.objects.size());
  for (const SceneObject& obj : scene.objects) out.push_back(MakeWorldSurface(obj));
  return out;
}

SurfacePoint SurfaceAt(const WorldSurface& s, int face, const Point3& bary) {
  SurfacePoint p;
  p.position = WorldPoint(s, face, bary);
  const FaceIndices& nf = (*s.normalFaces)[static_cast<size_t>(face)];
  const std::vector<Point3>& normals = *s.normals;
  const Matrix3& m = s.normalToWorld;
  p.normal = Interpolate(m.VectorTransform(normals[nf[0]]), m.VectorTransform(normals[nf[1]]),
                         m.VectorTransform(normals[nf[2]]), bary)
                 .Normalize();
  // A normalised vector has squared length near 1, so 0.5 separates it from a zero one; the finite
  // test catches a division by zero.
  if (!Finite(p.normal) || p.normal.LengthSquared() < 0.5f) {
    const Mesh& mesh = s.object->mesh;
    const Face& f = mesh.faces[face];
    const Matrix3& w = s.worldFromObject;
    const Point3 a = w.PointTransform(mesh.verts[f.v[0]]), b = w.PointTransform(mesh.verts[f.v[1]]),
                 c = w.PointTransform(mesh.verts[f.v[2]]);
    // Mirroring x takes corners (0,0,0), (1,0,0), (0,1,0) to a cross product along -z; the factor
    // -1 turns it back to +z, the side the unmirrored face had.
    p.normal = CrossProd(b - a, c - a).Normalize() * (s.mirrored ? -1.0f : 1.0f);
  }
  return p;
}

ProjectionSetup PrepareProjection(const SceneObject& target, const ProjectionOptions& options) {
  ProjectionSetup setup;
  if (options.cage) CheckCage(target, *options.cage);
  setup.target = MakeWorldSurface(target);
  if (options.cage) {
    // Normal pointers stay null here, so SurfaceAt must not be called on the cage.
    setup.cage.object = options.cage;
    setup.cage.worldFromObject = options.cage->worldFromObject;
  }
  // A NaN distance fails this comparison as well and takes the default.
  if (options.distance > 0.0f) {
    setup.distance = options.distance;
  } else {
    Box3 box;
    // Measured on transformed vertices, so the object's scale counts: a world diagonal of 10 gives
    // a distance of 0.2.
    for (int i = 0; i < target.mesh.numVerts; ++i) box.Add(target.worldFromObject.PointTransform(target.mesh.verts[i]));
    setup.distance = box.Empty() ? 0.0f : kDefaultProjectionShare * (box.max - box.min).Length();
  }
  return setup;
}

ProjectionHit Project(const ProjectionSetup& setup, const Bvh& source, int face, const Point3& bary) {
  ProjectionHit hit;
  hit.target = SurfaceAt(setup.target, face, bary);
  if (setup.cage.object) {
    const Point3 from = WorldPoint(setup.cage, face, bary);
    const Point3 along = hit.target.position - from;
    const float length = along.Length();
    // A cage point on the target searches nowhere but there.
    if (length > 0.0f && std::isfinite(length)) {
      // The direction is unit length, so t is in world units: the target point lies at t = length,
      // and a cage 0.1 away searches up to 0.1 beyond it.
      hit.source = source.Intersect(Ray{from, along / length, 0.0f, 2.0f * length});
      return hit;
    }
    hit.source = source.IntersectBothWays(hit.target.position, hit.target.normal, 0.0f);
    return hit;
  }
  hit.source = source.IntersectBothWays(hit.target.position, hit.target.normal, setup.distance);
  return hit;
}

TangentFrame TangentFrameAt(const WorldSurface& surface, const TangentChannel& tangents, int face, const Point3& bary) {
  TangentFrame frame;
  frame.normal = SurfaceAt(surface, face, bary).normal;
  const FaceIndices& tf = tangents.tangentFaces[static_cast<size_t>(face)];
  const Tangent &t0 = tangents.tangents[tf[0]], &t1 = tangents.tangents[tf[1]], &t2 = tangents.tangents[tf[2]];
  // Tangents lie along the surface, so they take the plain transform and not the inverse transpose
  // used for normals.
  const Point3 t = surface.worldFromObject.VectorTransform(Interpolate(t0.direction, t1.direction, t2.direction, bary));
  const Point3& n = frame.normal;
  frame.tangent = (t - n * DotProd(n, t)).Normalize();
  // A tangent parallel to the normal, or one that interpolates to zero, leaves no direction after
  // the projection; any perpendicular keeps the frame orthonormal.
  if (!Finite(frame.tangent) || frame.tangent.LengthSquared() < 0.5f) frame.tangent = AnyPerpendicular(n);
  // Corners may disagree on the sign: +1, +1, -1 at (0.2, 0.2, 0.6) gives -0.2, hence -1. Exactly
  // zero counts as positive.
  const float sign = t0.sign + (t1.sign - t0.sign) * bary.y + (t2.sign - t0.sign) * bary.z;
  const float w = (sign < 0.0f ? -1.0f : 1.0f) * (surface.mirrored ? -1.0f : 1.0f);
  frame.bitangent = CrossProd(n, frame.tangent) * w;
  return frame;
}

// Three dot products invert the frame because its axes are orthonormal.
Point3 ToTangentSpace(const TangentFrame& frame, const Point3& nWorld) {
  return Point3(DotProd(nWorld, frame.tangent), DotProd(nWorld, frame.bitangent), DotProd(nWorld, frame.normal));
}

// Maps each component from -1..1 to 0..1 without clamping: (0, 0.6, 0.8) becomes (0.5, 0.8, 0.9),
// or (0.5, 0.2, 0.9) with green down.
Point3 EncodeTangentNormal(const Point3& nTangent, GreenAxis green) {
  const float g = green == GreenAxis::Down ? -nTangent.y : nTangent.y;
  return Point3(0.5f + 0.5f * nTangent.x, 0.5f + 0.5f * g, 0.5f + 0.5f * nTangent.z);
}

// The normal is read at the hit's face and barycentrics, the frame at the texel's own; swapping
// the pairs would index the wrong mesh.
Point3 TangentNormalColour(const WorldSurface& target, const TangentChannel& tangents, int face, const Point3& bary,
                           const WorldSurface& source, const BvhHit& hit, GreenAxis green) {
  const Point3 n = SurfaceAt(source, hit.face, hit.bary).normal;
  return EncodeTangentNormal(ToTangentSpace(TangentFrameAt(target, tangents, face, bary), n), green);
}

}  // namespace velquin::render

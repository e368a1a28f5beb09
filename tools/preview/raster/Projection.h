// Projection baking: for a texel of a low-resolution target mesh, the ray
// from the target's surface that finds a high-resolution source surface,
// and the source normal in the target's tangent space. Pure functions over
// plain structs; the bake rasteriser supplies (face, barycentrics) of each
// texel, and the map is then evaluated at the source hit as a camera render
// would evaluate it there.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "raster/Bvh.h"
#include "scene/Scene.h"
#include "scene/Tangents.h"

namespace velquin::render {

// The share of the target's world bounding-box diagonal that rays search
// either way when no distance is given.
constexpr float kDefaultProjectionShare = 0.02f;

// How rays look for the source.
struct ProjectionOptions {
  // How far rays search along the target's normal, outward and inward, in
  // world units; <= 0: kDefaultProjectionShare of the target's diagonal.
  float distance = 0.0f;
  // A cage: a mesh with the target's vertices and faces in the same order
  // (usually the target pushed outward). Rays then run from the cage's
  // point towards the target's and on past it by the same length; the
  // distance is not used. Null: no cage.
  const SceneObject* cage = nullptr;
};

// A cage whose layout is not the target's.
struct ProjectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A world-space point of a surface with its unit shading normal.
struct SurfacePoint {
  Point3 position;
  Point3 normal;
};

// An object's surface in world space, for many lookups: its transforms and
// its shading normals (its own, or smooth normals computed for it when it
// has none, as a render does). Copies share the computed normals.
struct WorldSurface {
  const SceneObject* object = nullptr;
  Matrix3 worldFromObject;
  Matrix3 normalToWorld;  // inverse transpose of worldFromObject
  bool mirrored = false;  // worldFromObject turns the faces' winding over
  const std::vector<Point3>* normals = nullptr;
  const std::vector<FaceIndices>* normalFaces = nullptr;
  std::shared_ptr<const SceneObject> computedNormals;
};

// The object must outlive the surface.
WorldSurface MakeWorldSurface(const SceneObject& obj);
// One per scene object, by index.
std::vector<WorldSurface> MakeWorldSurfaces(const Scene& scene);

// The point at barycentrics `bary` of face `face` (weights of corners v[0],
// v[1], v[2]; interpolated from the first corner, as the shading context
// does) and its interpolated shading normal, unit length; a normal that
// interpolates to zero falls back to the face's own.
SurfacePoint SurfaceAt(const WorldSurface& surface, int face, const Point3& bary);

// Rays for one target object, ready to cast.
struct ProjectionSetup {
  WorldSurface target;
  float distance = 0.0f;  // the search distance either way (no cage)
  // The cage's positions (object null: no cage); its normals are not used.
  WorldSurface cage;
};

// Prepares the rays for `target`. Throws ProjectionError when the cage's
// vertex count, face count or any face's corners differ from the target's.
ProjectionSetup PrepareProjection(const SceneObject& target, const ProjectionOptions& options);

// What one texel's ray found.
struct ProjectionHit {
  SurfacePoint target;  // where the ray left the target
  // The source surface: object (an index into the source scene), face,
  // barycentrics, t, side. source.Hit() false: the ray missed. Without a
  // cage t is signed along the target's normal (negative: found inward);
  // with one it is the distance from the cage point.
  BvhHit source;
};

// Casts the ray of the target's texel at (face, bary) through the source's
// tree: along the target's normal both ways (the nearer hit winning,
// outward on a tie), or from the cage point through the target point.
ProjectionHit Project(const ProjectionSetup& setup, const Bvh& source, int face, const Point3& bary);

// An orthonormal tangent frame in world space.
struct TangentFrame {
  Point3 tangent, bitangent, normal;
};

// The target's tangent frame at (face, bary): the interpolated shading
// normal N, the interpolated tangent made perpendicular to N and unit
// length (T), and B = w (N x T) with the tangents' sign w (turned over by a
// mirroring transform, so that B still follows the UVs).
TangentFrame TangentFrameAt(const WorldSurface& surface, const TangentChannel& tangents, int face, const Point3& bary);

// A world-space unit vector in the frame: (n.T, n.B, n.N).
Point3 ToTangentSpace(const TangentFrame& frame, const Point3& nWorld);

// Which way a normal map's green channel points: up (+v, the default) or
// down (-v, green negated).
enum class GreenAxis { Up, Down };

// A tangent-space unit normal as a colour: 0.5 + 0.5 n, green negated for
// GreenAxis::Down.
Point3 EncodeTangentNormal(const Point3& nTangent, GreenAxis green = GreenAxis::Up);

// The source's shading normal at `hit` in the target's tangent frame at
// (face, bary), as a colour: what a tangent-space normal bake writes for a
// texel whose ray hit. `source` is the hit object's surface.
Point3 TangentNormalColour(const WorldSurface& target, const TangentChannel& tangents, int face, const Point3& bary,
                           const WorldSurface& source, const BvhHit& hit, GreenAxis green = GreenAxis::Up);

}  // namespace velquin::render

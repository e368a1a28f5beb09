// A bounding-volume hierarchy over the world-space triangles of a scene, for
// rays that look for surfaces (projection baking). Built top-down with the
// binned surface-area heuristic on the render's worker pool; the tree and
// every answer depend only on the scene, never on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/WorkerPool.h"
#include "scene/Scene.h"

namespace velquin::render {

// A ray: points origin + t * direction for t in [tMin, tMax]. The direction
// need not be unit length; t is measured in its lengths.
struct Ray {
  Point3 origin;
  Point3 direction;
  float tMin = 0.0f;
  float tMax = std::numeric_limits<float>::infinity();
};

// The nearest surface a ray meets. bary holds the weights of the face's
// corners v[0], v[1], v[2] in that order, summing to exactly 1 (the third is
// computed from the other two), as a camera render's sample has them.
struct BvhHit {
  int object = -1;  // index into Scene::objects; -1: no hit
  int face = -1;    // face within that object's mesh
  Point3 bary;
  float t = 0.0f;
  // The ray met the outside of the face: the side its shading normals face
  // (a mirroring transform keeps the outside outside).
  bool front = false;

  bool Hit() const { return object >= 0; }
};

// One node: 32 bytes. An interior node's children are nodes first and
// first + 1; a leaf holds references [first, first + count).
struct BvhNode {
  float min[3];
  uint32_t first;
  float max[3];
  uint16_t count;  // 0: interior
  uint16_t axis;   // interior: the axis it was split along
};
static_assert(sizeof(BvhNode) == 32, "nodes are kept compact");

// A triangle: face `face` of object `object`.
struct BvhTriangleRef {
  uint32_t object;
  uint32_t face;
};
static_assert(sizeof(BvhTriangleRef) == 8, "references are kept compact");

// The watertight ray-triangle test: the hit of the ray with triangle (p0,
// p1, p2) within [ray.tMin, ray.tMax], with bary the weights of p0, p1, p2.
// Rays through a shared edge or vertex of a closed mesh never pass between
// its faces. Only t and bary of `hit` are written; false: no hit.
bool IntersectTriangle(const Ray& ray, const Point3& p0, const Point3& p1, const Point3& p2, BvhHit& hit);

class Bvh {
 public:
  // Builds over every face of every object of the scene (world space:
  // worldFromObject applied). The scene may change or go once this returns.
  // Throws std::invalid_argument for a malformed mesh (a face index out of
  // range) and for more than limits::kMaxSearchTreeTriangles triangles.
  Bvh(const Scene& scene, WorkerPool& pool, const ProgressSpan& progress = {});

  // The nearest hit within [ray.tMin, ray.tMax]; of hits at the same t, the
  // one of lower (object, face).
  BvhHit Intersect(const Ray& ray) const;

  // The nearest surface within `distance` of `origin` along `direction`
  // (unit length) either way: outward along +direction and inward along
  // -direction, the nearer |t| winning, outward on a tie. The hit's t is
  // signed (negative: found inward) and its `front` says which side of the
  // face the ray that found it met.
  BvhHit IntersectBothWays(const Point3& origin, const Point3& direction, float distance) const;

  const std::vector<BvhNode>& nodes() const { return nodes_; }
  // Triangles left out because a corner is not a finite number: no ray
  // can find them.
  size_t notFinite() const { return notFinite_; }
  const std::vector<BvhTriangleRef>& triangles() const { return refs_; }
  // World-space corners of a triangle.
  void Corners(const BvhTriangleRef& ref, Point3& p0, Point3& p1, Point3& p2) const;

 private:
  struct ObjectData {
    std::vector<Point3> verts;  // world space
    std::vector<FaceIndices> faces;
    bool mirrored = false;
  };
  bool Front(const BvhHit& hit, const Point3& direction) const;

  std::vector<ObjectData> objects_;
  std::vector<BvhNode> nodes_;
  std::vector<BvhTriangleRef> refs_;
  size_t notFinite_ = 0;
};

// The Bvh's peak heap use while it builds and after, in bytes, as an upper
// estimate, for `triangles` faces over `vertices` mesh vertices.
unsigned long long EstimateBvhBytes(unsigned long long triangles, unsigned long long vertices);
unsigned long long EstimateBvhBytes(const Scene& scene);

}  // namespace velquin::render

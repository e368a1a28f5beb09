// The search tree: its nearest hits against every triangle tried in turn,
// rays through shared edges and vertices, the search both ways, the side a
// ray meets, and the same tree and hits for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "TestScenes.h"
#include "raster/Bvh.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

// The nearest hit by trying every triangle of the scene, with the tree's
// rule for equal distances (the lower object and face).
BvhHit BruteForce(const Scene& scene, const Ray& ray) {
  BvhHit best;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const SceneObject& obj = scene.objects[o];
    for (int f = 0; f < obj.mesh.numFaces; ++f) {
      const Face& face = obj.mesh.faces[f];
      const Matrix3& m = obj.worldFromObject;
      BvhHit h;
      if (!IntersectTriangle(ray, m.PointTransform(obj.mesh.verts[face.v[0]]),
                             m.PointTransform(obj.mesh.verts[face.v[1]]), m.PointTransform(obj.mesh.verts[face.v[2]]),
                             h)) {
        continue;
      }
      if (best.Hit() && h.t >= best.t) continue;  // scene order: the first of equal t is the lowest
      best = h;
      best.object = static_cast<int>(o);
      best.face = f;
    }
  }
  return best;
}

// Meshes of every kind the tree must take: closed, open, mirrored, with
// degenerate pole faces, a soup of random triangles, and an exact copy of
// another object (whose hits tie with it at every t).
Scene MixedScene() {
  Scene scene;
  SceneObject sphere = MakeSphere("sphere", 1.0f, 24, 12);
  sphere.worldFromObject = ScaleMatrix(Point3(1.0f, 1.5f, 0.8f)) * TranslationMatrix(Point3(-1.5f, 0, 0));
  scene.objects.push_back(sphere);
  SceneObject box = MakeBox("box", Point3(1, 1, 1));
  box.worldFromObject = ScaleMatrix(Point3(-1, 1, 1)) * RotationMatrix(2, 30) * TranslationMatrix(Point3(1.5f, 0, 0));
  scene.objects.push_back(box);
  SceneObject torus = MakeTorus("torus", 1.0f, 0.3f, 32, 12);
  torus.worldFromObject = RotationMatrix(0, 60) * TranslationMatrix(Point3(0, 1.5f, 0.5f));
  scene.objects.push_back(torus);
  scene.objects.push_back(MakeGrid("ground", 6, 6, 8, 8));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-3.0f, 3.0f);
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  for (DWORD i = 0; i < 200; ++i) {
    const Point3 c(pos(rng), pos(rng), pos(rng) * 0.5f);
    for (int k = 0; k < 3; ++k) verts.push_back(c + Point3(pos(rng), pos(rng), pos(rng)) * 0.1f);
    faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  scene.objects.push_back(fixtures::FlatMesh(verts, faces));
  scene.objects.push_back(scene.objects[2]);  // the torus again, in the same place
  return scene;
}

std::vector<Ray> RandomRays(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-4.0f, 4.0f), dir(-1.0f, 1.0f), unit(0.0f, 1.0f);
  std::vector<Ray> rays;
  for (size_t i = 0; i < n; ++i) {
    Ray r;
    r.origin = Point3(pos(rng), pos(rng), pos(rng));
    r.direction = Point3(dir(rng), dir(rng), dir(rng));
    // Some along an axis, whose inverse direction has infinities.
    if (i % 7 == 0) r.direction = Point3(0, 0, r.direction.z < 0 ? -1.0f : 1.0f);
    if (i % 11 == 0) r.direction.x = 0.0f;
    // Some in the planes of the ground grid's cells, which are the planes
    // of box sides too, with either sign of zero.
    if (i % 13 == 0) {
      r.origin.x = -3.0f + 0.75f * static_cast<float>(rng() % 9);
      r.direction.x = i % 2 ? -0.0f : 0.0f;
    }
    if (i % 3 == 0) r.tMin = unit(rng);
    if (i % 5 == 0) r.tMax = r.tMin + 4.0f * unit(rng);
    rays.push_back(r);
  }
  return rays;
}

void ExpectSameHit(const BvhHit& a, const BvhHit& b) {
  EXPECT_EQ(a.object, b.object);
  EXPECT_EQ(a.face, b.face);
  if (a.Hit() && b.Hit()) {
    EXPECT_EQ(std::memcmp(&a.t, &b.t, sizeof a.t), 0) << a.t << " vs " << b.t;
    EXPECT_EQ(std::memcmp(&a.bary, &b.bary, sizeof a.bary), 0);
  }
}

TEST(BvhTest, NearestHitIsTheOneEveryTriangleTriedFinds) {
  const Scene scene = MixedScene();
  WorkerPool pool(4);
  const Bvh bvh(scene, pool);
  size_t hits = 0, ties = 0;
  for (const Ray& ray : RandomRays(3000, 1)) {
    const BvhHit expected = BruteForce(scene, ray);
    const BvhHit got = bvh.Intersect(ray);
    SCOPED_TRACE(testing::Message() << "ray from (" << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z
                                    << ") along (" << ray.direction.x << ", " << ray.direction.y << ", "
                                    << ray.direction.z << ")");
    ExpectSameHit(got, expected);
    hits += got.Hit();
    ties += got.object == 2;  // the torus's copy (object 5) never wins
    EXPECT_NE(got.object, 5);
  }
  EXPECT_GT(hits, 400u);
  EXPECT_GT(ties, 15u);
}

TEST(BvhTest, BarycentricsRebuildTheHitPointAndSumToOne) {
  const Scene scene = MixedScene();
  WorkerPool pool(2);
  const Bvh bvh(scene, pool);
  for (const Ray& ray : RandomRays(2000, 2)) {
    const BvhHit h = bvh.Intersect(ray);
    if (!h.Hit()) continue;
    EXPECT_EQ(h.bary.x + h.bary.y + h.bary.z, 1.0f);
    const SceneObject& obj = scene.objects[static_cast<size_t>(h.object)];
    const Face& f = obj.mesh.faces[h.face];
    const Matrix3& m = obj.worldFromObject;
    const Point3 p = m.PointTransform(obj.mesh.verts[f.v[0]]) * h.bary.x +
                     m.PointTransform(obj.mesh.verts[f.v[1]]) * h.bary.y +
                     m.PointTransform(obj.mesh.verts[f.v[2]]) * h.bary.z;
    EXPECT_LT((p - (ray.origin + ray.direction * h.t)).Length(), 1e-4f);
  }
}

// Rays aimed exactly at shared vertices and edges of closed and open meshes
// never pass between the faces.
TEST(BvhTest, RaysThroughSharedEdgesAndVerticesAlwaysHit) {
  Scene scene;
  scene.objects.push_back(MakeSphere("sphere", 1.0f, 16, 8));
  WorkerPool pool(2);
  const Bvh sphere(scene, pool);
  const Mesh& mesh = scene.objects[0].mesh;
  for (int f = 0; f < mesh.numFaces; ++f) {
    for (int i = 0; i < 3; ++i) {
      const Point3 a = mesh.verts[mesh.faces[f].v[i]], b = mesh.verts[mesh.faces[f].v[(i + 1) % 3]];
      for (const Point3& target : {a, (a + b) * 0.5f, a * 0.25f + b * 0.75f}) {
        SCOPED_TRACE(testing::Message() << "face " << f << " corner " << i);
        EXPECT_TRUE(sphere.Intersect(Ray{Point3(0.01f, -0.02f, 0.03f), target}).Hit());
      }
    }
  }
  Scene flat;
  flat.objects.push_back(MakeGrid("grid", 4, 4, 7, 5));
  const Bvh grid(flat, pool);
  const Mesh& g = flat.objects[0].mesh;
  for (int f = 0; f < g.numFaces; ++f) {
    for (int i = 0; i < 3; ++i) {
      const Point3 a = g.verts[g.faces[f].v[i]], b = g.verts[g.faces[f].v[(i + 1) % 3]];
      for (const Point3& target : {a, (a + b) * 0.5f}) {
        // An edge on the grid's border has no face beyond it to catch a ray
        // that rounding puts just outside.
        const bool border = (std::fabs(a.x) == 2 && a.x == b.x) || (std::fabs(a.y) == 2 && a.y == b.y);
        if (border && target != a) continue;
        for (const Point3& from : {Point3(0.3f, 0.7f, 3.0f), Point3(-5.0f, 1.0f, 1.0f), target + Point3(0, 0, 2)}) {
          EXPECT_TRUE(grid.Intersect(Ray{from, target - from}).Hit()) << "face " << f << " corner " << i;
        }
      }
    }
  }
}

// Two planes facing +z, at z = above and z = -below (0: none), seen from the
// origin both ways along +z.
TEST(BvhTest, SearchBothWaysTakesTheNearerSideAndOutwardOnATie) {
  struct Row {
    float above, below, distance;
    bool hit;
    float t;
    bool front;
  };
  const Row rows[] = {
      {0.3f, 0.5f, 1.0f, true, 0.3f, false},   // outward, from below the plane
      {0.5f, 0.25f, 1.0f, true, -0.25f, true},  // inward, onto the plane's top
      {0.5f, 0.5f, 1.0f, true, 0.5f, false},   // a tie goes outward
      {2.0f, 0.5f, 1.0f, true, -0.5f, true},   // outward is beyond reach
      {0.0f, 0.75f, 1.0f, true, -0.75f, true},
      {2.0f, 3.0f, 1.0f, false, 0.0f, false},  // both beyond reach
      {0.0f, 0.0f, 1.0f, false, 0.0f, false},
  };
  WorkerPool pool(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "above " << row.above << " below " << row.below);
    Scene scene;
    for (float z : {row.above, -row.below}) {
      if (z == 0.0f) continue;
      SceneObject plane = MakeGrid("plane", 2, 2, 1, 1);
      plane.worldFromObject = TranslationMatrix(Point3(0, 0, z));
      scene.objects.push_back(plane);
    }
    const Bvh bvh(scene, pool);
    const BvhHit h = bvh.IntersectBothWays(Point3(0.1f, 0.2f, 0), Point3(0, 0, 1), row.distance);
    ASSERT_EQ(h.Hit(), row.hit);
    if (!row.hit) continue;
    EXPECT_FLOAT_EQ(h.t, row.t);
    EXPECT_EQ(h.front, row.front);
  }
}

TEST(BvhTest, FrontIsTheOutsideOfTheFaceMirroredOrNot) {
  struct Row {
    const char* name;
    Matrix3 worldFromObject;
    Point3 origin;
    bool front;
  };
  const Row rows[] = {
      {"from outside", Matrix3(), Point3(0, 0, 3), true},
      {"from inside", Matrix3(), Point3(0, 0, 0.1f), false},
      {"mirrored, from outside", ScaleMatrix(Point3(-1, 1, 1)), Point3(0, 0, 3), true},
      {"mirrored, from inside", ScaleMatrix(Point3(1, -2, 1)), Point3(0, 0, 0.1f), false},
  };
  WorkerPool pool(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    scene.objects.push_back(MakeBox("box", Point3(1, 1, 1)));
    scene.objects[0].worldFromObject = row.worldFromObject;
    const Bvh bvh(scene, pool);
    const BvhHit h = bvh.Intersect(Ray{row.origin, Point3(0.05f, 0.02f, -1)});
    ASSERT_TRUE(h.Hit());
    EXPECT_EQ(h.front, row.front);
  }
}

// Large enough that the top levels are split on the pool before the
// subtrees are built.
TEST(BvhTest, OneThreadAndManyBuildTheSameTreeAndHits) {
  Scene scene;
  scene.objects.push_back(MakeSphere("sphere", 2.0f, 256, 160));
  scene.objects.push_back(MakeTorus("torus", 2.5f, 0.5f, 64, 32));
  WorkerPool one(1), many(8);
  const Bvh a(scene, one), b(scene, many);
  ASSERT_EQ(a.nodes().size(), b.nodes().size());
  EXPECT_EQ(std::memcmp(a.nodes().data(), b.nodes().data(), a.nodes().size() * sizeof(BvhNode)), 0);
  ASSERT_EQ(a.triangles().size(), b.triangles().size());
  EXPECT_EQ(std::memcmp(a.triangles().data(), b.triangles().data(), a.triangles().size() * sizeof(BvhTriangleRef)), 0);
  std::vector<BvhHit> hits(2000);
  const std::vector<Ray> rays = RandomRays(hits.size(), 3);
  many.Run(rays.size(), [&](size_t i, int) { hits[i] = b.Intersect(rays[i]); });
  for (size_t i = 0; i < rays.size(); ++i) ExpectSameHit(a.Intersect(rays[i]), hits[i]);
  EXPECT_GE(EstimateBvhBytes(scene), a.nodes().size() * sizeof(BvhNode) + a.triangles().size() * sizeof(BvhTriangleRef));
}

// Every node's box holds what lies below it (its children's boxes, or its
// leaf's triangles), and every triangle is in exactly one leaf: the tree
// checked against the triangles themselves, not against another build.
void ExpectBoxesHoldTheirContents(const Bvh& bvh, size_t triangles) {
  const std::vector<BvhNode>& nodes = bvh.nodes();
  ASSERT_FALSE(nodes.empty());
  const auto holds = [](const BvhNode& n, const Point3& lo, const Point3& hi) {
    for (int a = 0; a < 3; ++a) {
      if (lo[a] < n.min[a] || hi[a] > n.max[a]) return false;
    }
    return true;
  };
  std::vector<int> seen(triangles, 0);
  size_t badBoxes = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const BvhNode& n = nodes[i];
    if (n.count == 0) {
      for (uint32_t c : {n.first, n.first + 1}) {
        ASSERT_LT(c, nodes.size());
        const BvhNode& child = nodes[c];
        badBoxes += !holds(n, Point3(child.min[0], child.min[1], child.min[2]),
                           Point3(child.max[0], child.max[1], child.max[2]));
      }
      continue;
    }
    for (uint32_t k = n.first; k < n.first + n.count; ++k) {
      ASSERT_LT(k, bvh.triangles().size());
      const BvhTriangleRef& ref = bvh.triangles()[k];
      ASSERT_LT(ref.face, triangles);
      ++seen[ref.face];
      Point3 p[3];
      bvh.Corners(ref, p[0], p[1], p[2]);
      for (const Point3& c : p) badBoxes += !holds(n, c, c);
    }
  }
  EXPECT_EQ(badBoxes, 0u) << "boxes that leave out part of what is below them";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(triangles));
}

// More triangles than are binned in one piece, so that the root's bins are
// gathered in chunks on the pool and merged: a grid of small triangles in
// which chunks 1 and 3 (of the build's chunk size) are lifted above and
// below the rest, chunk 2 lies apart along -x and the last, partial chunk
// holds the far rows. Each of them alone makes one side of the boxes above
// it, so a chunk left out of the merge leaves boxes too small and rays
// pass by its triangles.
TEST(BvhTest, ChunkedBinningOfALargeRangeKeepsEveryChunksTriangles) {
  constexpr DWORD kChunk = 1u << 14, kColumns = 256;
  constexpr DWORD kTriangles = 4 * kChunk + 5000;  // past the size binned in chunks
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  for (DWORD i = 0; i < kTriangles; ++i) {
    const DWORD chunk = i / kChunk;
    const float z = chunk == 1 ? 1.0f : chunk == 3 ? -1.0f : 0.0f;
    const float x = static_cast<float>(i % kColumns) - (chunk == 2 ? kColumns + 2.0f : 0.0f);
    const float y = static_cast<float>(i / kColumns);
    for (const Point3& c : {Point3(0.1f, 0.1f, 0), Point3(0.9f, 0.1f, 0), Point3(0.1f, 0.9f, 0)}) {
      verts.push_back(Point3(x, y, z) + c);
    }
    faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  Scene scene;
  scene.objects.push_back(fixtures::FlatMesh(verts, faces));
  WorkerPool pool(4);
  const Bvh bvh(scene, pool);
  ExpectBoxesHoldTheirContents(bvh, kTriangles);

  // Rays down onto the grid and slanted across it, against every triangle.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> px(-260.0f, 260.0f), py(0.0f, kTriangles / kColumns + 1.0f),
      slope(-0.3f, 0.3f);
  size_t perChunk[5] = {};
  for (int i = 0; i < 800; ++i) {
    const Ray ray{Point3(px(rng), py(rng), 3.0f), Point3(i % 2 ? slope(rng) : 0.0f, i % 2 ? slope(rng) : 0.0f, -1)};
    const BvhHit expected = BruteForce(scene, ray);
    SCOPED_TRACE(testing::Message() << "ray from (" << ray.origin.x << ", " << ray.origin.y << ")");
    ExpectSameHit(bvh.Intersect(ray), expected);
    if (expected.Hit()) ++perChunk[static_cast<DWORD>(expected.face) / kChunk];
  }
  for (size_t c = 0; c < 5; ++c) EXPECT_GT(perChunk[c], 5u) << "chunk " << c << " is hit by too few rays";
}

TEST(BvhTest, EmptySceneMissesAndMalformedMeshIsRefused) {
  WorkerPool pool(1);
  const Bvh empty(Scene{}, pool);
  EXPECT_FALSE(empty.Intersect(Ray{Point3(), Point3(0, 0, 1)}).Hit());
  Scene bad;
  bad.objects.push_back(fixtures::FlatMesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}, {{0, 1, 3}}));
  EXPECT_THROW(Bvh(bad, pool), std::invalid_argument);
}

}  // namespace
}  // namespace velquin::render

// Tangent frames per corner: the directions and signs UV layouts give,
// mixed mirrored islands, angle weighting, faces without UV area, tangents
// given per vertex, fallbacks for every axis, and refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "scene/Shapes.h"
#include "scene/Tangents.h"

namespace velquin::render {
namespace {

// A grid in the XY plane (u along +x, v along +y) with its channel-1 UVs
// remapped.
SceneObject GridWithUvs(const std::function<Point3(const Point3&)>& remap, int cells = 3) {
  SceneObject obj = MakeGrid("grid", 2, 2, cells, cells);
  // Only channel 1 changes; positions, normals and the channel's face indices stay as made, so a
  // row's result depends on its UVs alone.
  for (Point3& uv : obj.maps[1].tverts) uv = remap(uv);
  return obj;
}

void ExpectNear(const Point3& a, const Point3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TangentsTest, UvLayoutsGiveTheirDirectionAndSign) {
  // The tangent follows growing u. The sign is +1 where v grows along z cross tangent, and -1
  // where it grows the other way. "Turned a quarter" has u = y and v = 1 - x: the tangent is (0,
  // 1, 0), z cross it is (-1, 0, 0), and v grows along -x too, so +1. Swapping u and v keeps that
  // tangent but has v grow along +x, hence -1. Stretching changes lengths only, and directions are
  // unit.
  struct Row {
    const char* name;
    std::function<Point3(const Point3&)> remap;
    Point3 tangent;
    float sign;
  };
  const Row rows[] = {
      {"as made", [](const Point3& p) { return p; }, Point3(1, 0, 0), 1.0f},
      {"u mirrored", [](const Point3& p) { return Point3(1 - p.x, p.y, 0); }, Point3(-1, 0, 0), -1.0f},
      {"v mirrored", [](const Point3& p) { return Point3(p.x, 1 - p.y, 0); }, Point3(1, 0, 0), -1.0f},
      {"turned a quarter", [](const Point3& p) { return Point3(p.y, 1 - p.x, 0); }, Point3(0, 1, 0), 1.0f},
      {"u and v swapped", [](const Point3& p) { return Point3(p.y, p.x, 0); }, Point3(0, 1, 0), -1.0f},
      {"stretched", [](const Point3& p) { return Point3(3 * p.x, 0.5f * p.y, 0); }, Point3(1, 0, 0), 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SceneObject obj = GridWithUvs(row.remap);
    const TangentChannel t = ComputeTangents(obj, 1);
    EXPECT_EQ(ValidateTangents(obj, t), "");
    EXPECT_EQ(t.mapChannel, 1);
    for (const FaceIndices& f : t.tangentFaces) {
      for (DWORD i : f) {
        ExpectNear(t.tangents[i].direction, row.tangent, 1e-5f);
        EXPECT_EQ(t.tangents[i].sign, row.sign);
      }
    }
  }
}

TEST(TangentsTest, CurvedSurfaceTangentsAreUnitAndPerpendicularToTheirNormal) {
  const SceneObject obj = MakeSphere("sphere", 1.5f, 24, 12);
  const TangentChannel t = ComputeTangents(obj, 1);
  ASSERT_EQ(ValidateTangents(obj, t), "");
  for (size_t f = 0; f < t.tangentFaces.size(); ++f) {
    for (size_t i = 0; i < 3; ++i) {
      const Tangent& tan = t.tangents[t.tangentFaces[f][i]];
      // Tangents and normals have index lists of their own; the same face and corner in both lists
      // gives the pair that belongs together.
      const Point3 n = obj.normals[obj.normalFaces[f][i]];
      EXPECT_NEAR(tan.direction.Length(), 1.0f, 1e-5f);
      EXPECT_NEAR(DotProd(tan.direction, n), 0.0f, 1e-5f);
      EXPECT_EQ(std::fabs(tan.sign), 1.0f);
    }
  }
  // Away from the poles and the seam, u runs around the z axis.
  const Point3 p = obj.mesh.verts[obj.mesh.faces[100].v[0]];
  const Tangent& tan = t.tangents[t.tangentFaces[100][0]];
  // A small turn about z moves p along (-p.y, p.x, 0), so a corner at (1.5, 0, 0) would have the
  // tangent (0, 1, 0).
  ExpectNear(tan.direction, Point3(-p.y, p.x, 0).Normalize(), 1e-3f);
}

TEST(TangentsTest, FacesWithoutUvAreaTakeTheirNeighboursFramesOrAFallback) {
  // Every UV in one place: no face has a frame of its own.
  const SceneObject flat = GridWithUvs([](const Point3&) { return Point3(0.5f, 0.5f, 0); });
  const TangentChannel a = ComputeTangents(flat, 1);
  // The fallback must be unit, lie in the grid's plane and have sign +1. Which way it points
  // within the plane is left open.
  for (const Tangent& tan : a.tangents) {
    EXPECT_NEAR(tan.direction.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(tan.direction.z, 0.0f, 1e-6f);
    EXPECT_EQ(tan.sign, 1.0f);
  }
  // A sliver face on corners of good faces (and UVs on a line) adopts them.
  SceneObject grid = MakeGrid("grid", 2, 2, 2, 2);
  const Face first = grid.mesh.faces[0];
  Mesh& mesh = grid.mesh;
  Mesh bigger = mesh;
  bigger.setNumFaces(mesh.numFaces + 1);
  // The old faces are copied again after the resize, so the test doesn't depend on what
  // setNumFaces keeps.
  for (int f = 0; f < mesh.numFaces; ++f) bigger.faces[f] = mesh.faces[f];
  // The second vertex is used twice, which gives a face without area on two corners of face 0.
  bigger.faces[mesh.numFaces].setVerts(static_cast<int>(first.v[0]), static_cast<int>(first.v[1]), static_cast<int>(first.v[1]));
  // `mesh` refers to grid.mesh, so its numFaces grows here; the new face's index, the old count,
  // has to be used before this.
  grid.mesh = bigger;
  // Normals and map channels are indexed per face, so the added face needs an entry in each list.
  grid.normalFaces.push_back({0, 0, 0});
  for (int c : {0, 1, 2}) {
    const FaceIndices& tf = grid.maps[c].tfaces[0];
    // The new entry is built from tf before push_back can move the list that tf points into. It
    // repeats a corner as the mesh face does, so its UV area is zero as well.
    grid.maps[c].tfaces.push_back({tf[0], tf[1], tf[1]});
  }
  const TangentChannel b = ComputeTangents(grid, 1);
  ASSERT_EQ(ValidateTangents(grid, b), "");
  // The last face is the added sliver; its corners take face 0's frame, which is +x with sign +1.
  for (DWORD i : b.tangentFaces.back()) {
    ExpectNear(b.tangents[i].direction, Point3(1, 0, 0), 1e-6f);
    EXPECT_EQ(b.tangents[i].sign, 1.0f);
  }
}

TEST(TangentsTest, GivenTangentsAreKeptAndUnusableOnesComputed) {
  const SceneObject obj = MakeGrid("grid", 2, 2, 2, 2);
  // Neither the length of 2 nor the sign of -0.5 is in final form: the result is expected to be
  // (0, 1, 0) with sign -1.
  std::vector<Tangent> given(static_cast<size_t>(obj.mesh.numVerts), Tangent{Point3(0, 2, 0), -0.5f});
  given[4] = Tangent{Point3(0, 0, 0), 1.0f};         // zero
  given[5] = Tangent{Point3(0, 0, 3), 1.0f};         // along the normal
  given[6] = Tangent{Point3(NAN, 0, 0), 1.0f};       // not finite
  const TangentChannel t = TangentsFromVertices(obj, given, 1);
  ASSERT_EQ(ValidateTangents(obj, t), "");
  for (size_t f = 0; f < t.tangentFaces.size(); ++f) {
    for (size_t i = 0; i < 3; ++i) {
      // Given tangents are numbered by mesh vertex and results by tangentFaces, so the vertex is
      // looked up to know which outcome this corner should have.
      const DWORD v = obj.mesh.faces[f].v[i];
      const Tangent& tan = t.tangents[t.tangentFaces[f][i]];
      SCOPED_TRACE(testing::Message() << "vertex " << v);
      // The choice is made per vertex: a face with one unusable corner still keeps the given
      // tangents at its others.
      const bool computed = v == 4 || v == 5 || v == 6;
      ExpectNear(tan.direction, computed ? Point3(1, 0, 0) : Point3(0, 1, 0), 1e-6f);
      EXPECT_EQ(tan.sign, computed ? 1.0f : -1.0f);
    }
  }
}

// An object of triangles given corner by corner: positions and channel-1
// UVs, every normal +z unless given.
SceneObject Triangles(const std::vector<Point3>& corners, const std::vector<Point3>& uvs,
                      const Point3& normal = Point3(0, 0, 1)) {
  SceneObject obj;
  obj.name = "triangles";
  const int n = static_cast<int>(corners.size());
  obj.mesh.setNumVerts(n);
  obj.mesh.setNumFaces(n / 3);
  for (int i = 0; i < n; ++i) obj.mesh.verts[i] = corners[static_cast<size_t>(i)];
  MapChannel& map = obj.maps[1];
  map.tverts = uvs;
  obj.normals = {normal};
  for (int f = 0; f < n / 3; ++f) {
    obj.mesh.faces[f].setVerts(3 * f, 3 * f + 1, 3 * f + 2);
    const DWORD a = static_cast<DWORD>(3 * f);
    map.tfaces.push_back({a, a + 1, a + 2});
    obj.normalFaces.push_back({0, 0, 0});
  }
  return obj;
}

const Tangent& CornerTangent(const TangentChannel& t, size_t f, size_t i) { return t.tangents[t.tangentFaces[f][i]]; }

TEST(TangentsTest, MirroredAndUnmirroredFacesAtOneCornerKeepTheirOwnFrames) {
  // A fold down the middle: u runs along +x on the left half and along -x
  // on the right; the corners on the fold have one position, normal and UV
  // on both sides.
  const SceneObject obj = GridWithUvs([](const Point3& p) { return Point3(1 - std::fabs(2 * p.x - 1), p.y, 0); }, 2);
  const TangentChannel t = ComputeTangents(obj, 1);
  ASSERT_EQ(ValidateTangents(obj, t), "");
  size_t onFold = 0;
  for (size_t f = 0; f < t.tangentFaces.size(); ++f) {
    Point3 centre(0, 0, 0);
    for (int i = 0; i < 3; ++i) centre += obj.mesh.verts[obj.mesh.faces[f].v[i]] * (1.0f / 3);
    const bool right = centre.x > 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "face " << f << " corner " << i);
      onFold += obj.mesh.verts[obj.mesh.faces[f].v[i]].x == 0.0f;
      ExpectNear(CornerTangent(t, f, i).direction, Point3(right ? -1.0f : 1.0f, 0, 0), 1e-6f);
      EXPECT_EQ(CornerTangent(t, f, i).sign, right ? -1.0f : 1.0f);
    }
  }
  EXPECT_GT(onFold, 4u);
}

TEST(TangentsTest, FacesAtACornerAddTheirTangentsByTheCornersAngle) {
  // Two faces meet at the origin with the same UV there: one with a right
  // angle and u along +x, one with 45 degrees, twice the area and u along
  // +y. Weighted by angle the corner's tangent is (2, 1) / sqrt 5; by
  // count it would be (1, 1) / sqrt 2, by area (1, 2) / sqrt 5.
  const SceneObject obj = Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, -1, 0}, {0, -2, 0}},
                                    {{0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}, {0.5f, 1.5f, 0},
                                     {0.5f, 0.5f, 0}, {-0.5f, 1.5f, 0}, {-1.5f, 0.5f, 0}});
  const TangentChannel t = ComputeTangents(obj, 1);
  ASSERT_EQ(ValidateTangents(obj, t), "");
  const Point3 shared = Point3(2, 1, 0) * (1.0f / std::sqrt(5.0f));
  for (size_t f : {0u, 1u}) {
    ExpectNear(CornerTangent(t, f, 0).direction, shared, 1e-6f);
    EXPECT_EQ(CornerTangent(t, f, 0).sign, 1.0f);
    for (size_t i : {1u, 2u}) ExpectNear(CornerTangent(t, f, i).direction, f == 0 ? Point3(1, 0, 0) : Point3(0, 1, 0), 1e-6f);
  }
}

TEST(TangentsTest, AFaceWithoutUvAreaTakesAMirroredNeighboursFrame) {
  // The grid's u runs along -x (its frames have sign -1); a sliver face on
  // two of its corners has UVs on a line.
  SceneObject grid = GridWithUvs([](const Point3& p) { return Point3(1 - p.x, p.y, 0); }, 2);
  const Face first = grid.mesh.faces[0];
  Mesh bigger = grid.mesh;
  bigger.setNumFaces(grid.mesh.numFaces + 1);
  for (int f = 0; f < grid.mesh.numFaces; ++f) bigger.faces[f] = grid.mesh.faces[f];
  bigger.faces[grid.mesh.numFaces].setVerts(static_cast<int>(first.v[0]), static_cast<int>(first.v[1]),
                                            static_cast<int>(first.v[1]));
  grid.mesh = bigger;
  grid.normalFaces.push_back({0, 0, 0});
  for (int c : {0, 1, 2}) {
    const FaceIndices& tf = grid.maps[c].tfaces[0];
    grid.maps[c].tfaces.push_back({tf[0], tf[1], tf[1]});
  }
  const TangentChannel t = ComputeTangents(grid, 1);
  ASSERT_EQ(ValidateTangents(grid, t), "");
  for (size_t i = 0; i < 3; ++i) {
    ExpectNear(CornerTangent(t, t.tangentFaces.size() - 1, i).direction, Point3(-1, 0, 0), 1e-6f);
    EXPECT_EQ(CornerTangent(t, t.tangentFaces.size() - 1, i).sign, -1.0f);
  }
}

TEST(TangentsTest, AGivenTangentNearlyAlongTheNormalIsComputedInstead) {
  const SceneObject obj = MakeGrid("grid", 2, 2, 1, 1);
  struct Row {
    Point3 given;
    bool kept;
  };
  // The normal is +z; the limit is a cosine of 0.999 (2.6 degrees).
  const Row rows[] = {{{0.02f, 0, 1}, false},  {{0.02f, 0, -1}, false}, {{0, 0.03f, 1}, false},
                      {{0.06f, 0, 1}, true},   {{0, 1, 1}, true},       {{0, 2, 0}, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.given.x << ", " << row.given.y << ", " << row.given.z);
    const std::vector<Tangent> given(static_cast<size_t>(obj.mesh.numVerts), Tangent{row.given, -1.0f});
    const TangentChannel t = TangentsFromVertices(obj, given, 1);
    ASSERT_EQ(ValidateTangents(obj, t), "");
    const Tangent& got = CornerTangent(t, 0, 0);
    ExpectNear(got.direction, row.kept ? row.given.Normalize() : Point3(1, 0, 0), 1e-6f);
    EXPECT_EQ(got.sign, row.kept ? -1.0f : 1.0f);
  }
}

TEST(TangentsTest, TheFallbackTangentIsPerpendicularForEveryAxis) {
  struct Row {
    Point3 normal, tangent;
  };
  const float h = std::sqrt(0.5f);
  const Row rows[] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}},
                      {{0, -1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}},
                      {{h, h, 0}, {h, -h, 0}}, {{-0.95f, 0, 0.3122499f}, {0, 1, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.normal.x << ", " << row.normal.y << ", " << row.normal.z);
    ExpectNear(AnyPerpendicular(row.normal), row.tangent, 1e-6f);
    // A face without UV area facing that way takes it, sign +1.
    const SceneObject obj = Triangles({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}},
                                      row.normal);
    const TangentChannel t = ComputeTangents(obj, 1);
    for (size_t i = 0; i < 3; ++i) {
      ExpectNear(CornerTangent(t, 0, i).direction, row.tangent, 1e-6f);
      EXPECT_EQ(CornerTangent(t, 0, i).sign, 1.0f);
    }
  }
}

TEST(TangentsTest, ATurnedFaceTakesTheSignSeenFromItsFront) {
  // The grid mirrored in x with its corner order kept, as a mirroring node
  // places it: u now runs along -x, v still along +y, the front still +z.
  SceneObject obj = MakeGrid("grid", 2, 2, 2, 2);
  for (int v = 0; v < obj.mesh.numVerts; ++v) obj.mesh.verts[v].x = -obj.mesh.verts[v].x;
  obj.turnedFaces.assign(static_cast<size_t>(obj.mesh.numFaces), 1);
  const TangentChannel t = ComputeTangents(obj, 1);
  ASSERT_EQ(ValidateTangents(obj, t), "");
  // sign x cross(+z, -x) = +y: the bitangent follows v.
  for (const Tangent& tan : t.tangents) {
    ExpectNear(tan.direction, Point3(-1, 0, 0), 1e-6f);
    EXPECT_EQ(tan.sign, -1.0f);
  }
}

TEST(TangentsTest, MissingChannelAndWrongCountsAreRefused) {
  const SceneObject obj = MakeGrid("grid", 2, 2, 2, 2);
  EXPECT_THROW(ComputeTangents(obj, 7), std::invalid_argument);
  EXPECT_THROW(TangentsFromVertices(obj, std::vector<Tangent>(3), 1), std::invalid_argument);
  TangentChannel t = ComputeTangents(obj, 1);
  t.tangentFaces.pop_back();
  EXPECT_NE(ValidateTangents(obj, t), "");
  // Start from a whole channel again, so that the bad index is the one thing to refuse.
  t = ComputeTangents(obj, 1);
  // An index equal to the count is the first one past the end.
  t.tangentFaces[0][1] = static_cast<DWORD>(t.tangents.size());
  EXPECT_NE(ValidateTangents(obj, t).find("missing tangent"), std::string::npos);
}

}  // namespace
}  // namespace velquin::render

// Projection baking on meshes with known answers: a coarse sphere onto a
// fine one, a flat quad over a height field (in tangent space, with its UVs
// turned and green down), cages, and rays that find nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "raster/Projection.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

// Checks the projection step by itself, without baking an image. PrepareProjection turns a target
// and an optional cage into a setup, Project sends a ray from a barycentric point of a target face
// into the source's Bvh, and SurfaceAt or TangentNormalColour reads the source where it was hit.
// The Bvh and the world surfaces have to come from the same scene, because a hit's face and
// barycentrics are used to look up the surface. Without a cage a hit's t is signed along the
// target's normal; with one it is measured from the cage inwards.
constexpr float kPi = 3.14159265358979323846f;

// Barycentrics spread over a face, corners and edges included.
std::vector<Point3> FaceSamples() {
  std::vector<Point3> out;
  const int n = 6;
  for (int i = 0; i <= n; ++i) {
    // Stopping at i + j = n keeps the first weight from going below zero, apart from rounding.
    // With n = 6 this gives 28 points per face, the three corners among them.
    for (int j = 0; i + j <= n; ++j) {
      const float b1 = static_cast<float>(i) / n, b2 = static_cast<float>(j) / n;
      out.push_back(Point3(1.0f - (b1 + b2), b1, b2));
    }
  }
  return out;
}

Scene SceneOf(SceneObject obj) {
  Scene scene;
  scene.objects.push_back(std::move(obj));
  return scene;
}

float AngleDegrees(const Point3& a, const Point3& b) {
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos would return
  // NaN and spoil the maximum it feeds.
  return std::acos(std::clamp(DotProd(a.Normalize(), b.Normalize()), -1.0f, 1.0f)) * 180.0f / kPi;
}

TEST(ProjectionTest, CoarseSphereFindsTheFineSpheresRadialNormals) {
  const SceneObject target = MakeSphere("coarse", 1.0f, 24, 12);
  const Scene source = SceneOf(MakeSphere("fine", 1.0f, 256, 128));
  WorkerPool pool(4);
  const Bvh bvh(source, pool);
  const std::vector<WorldSurface> surfaces = MakeWorldSurfaces(source);
  const ProjectionSetup setup = PrepareProjection(target, {});
  // The default reach is 2 % of the diagonal of the target's bounds. A sphere of radius 1 has a
  // box of 2 x 2 x 2 with diagonal sqrt(12), so the reach is about 0.069, more than the coarse
  // facets sink below the true sphere.
  EXPECT_NEAR(setup.distance, 0.02f * std::sqrt(12.0f), 1e-5f);
  float worst = 0;
  for (int f = 0; f < target.mesh.numFaces; ++f) {
    // Faces with two corners at a pole have no area, so there is no surface on them to sample.
    if (FaceNormal(target.mesh, f).LengthSquared() == 0.0f) continue;  // pole slivers
    for (const Point3& bary : FaceSamples()) {
      const ProjectionHit hit = Project(setup, bvh, f, bary);
      ASSERT_TRUE(hit.source.Hit()) << "face " << f;
      // t is negative when the source lies on the inner side, so its size is what the reach
      // limits.
      EXPECT_LE(std::fabs(hit.source.t), setup.distance);
      // The source scene has a single object, hence surface 0.
      const SurfacePoint s = SurfaceAt(surfaces[0], hit.source.face, hit.source.bary);
      EXPECT_NEAR(s.position.Length(), 1.0f, 1e-3f);
      // Found along the target's interpolated normal.
      EXPECT_LT((s.position - (hit.target.position + hit.target.normal * hit.source.t)).Length(), 1e-5f);
      // The sphere is centred on the origin, so the position itself is the exact normal to compare
      // with. The worst angle is kept over all samples and tested once at the end.
      worst = std::max(worst, AngleDegrees(s.normal, s.position));
    }
  }
  EXPECT_LT(worst, 0.5f);
}

// A height field over [-1, 1]^2 rising and falling by 0.03, its normals
// the analytic ones.
float Height(float x, float y) { return 0.03f * std::sin(2.0f * x) * std::cos(1.5f * y); }
// The partial derivatives of Height: 0.03 * 2 = 0.06 in x and 0.03 * -1.5 = -0.045 in y. The
// normal is (-hx, -hy, 1), normalized.
Point3 FieldNormal(float x, float y) {
  const float hx = 0.06f * std::cos(2.0f * x) * std::cos(1.5f * y);
  const float hy = -0.045f * std::sin(2.0f * x) * std::sin(1.5f * y);
  return Point3(-hx, -hy, 1.0f).Normalize();
}

SceneObject HeightField(int cells) {
  SceneObject obj = MakeGrid("field", 2, 2, cells, cells);
  // The flat grid's normals have to go first, so that the ones pushed below are numbered like the
  // vertices.
  obj.normals.clear();
  for (int i = 0; i < obj.mesh.numVerts; ++i) {
    Point3& p = obj.mesh.verts[i];
    // Only z changes; x and y keep the grid's layout, so Height and FieldNormal see the same
    // point.
    p.z = Height(p.x, p.y);
    obj.normals.push_back(FieldNormal(p.x, p.y));
  }
  // There is one normal per vertex, so the normal faces need vertex numbering. Borrowing the UV
  // faces works only as long as the grid numbers its UVs in the same order as its vertices.
  obj.normalFaces = obj.maps[1].tfaces;
  return obj;
}

TEST(ProjectionTest, QuadOverHeightFieldGivesTheFieldsNormalsInTangentSpace) {
  struct Row {
    const char* name;
    std::function<Point3(const Point3&)> remapUv;
    GreenAxis green;
    float cageLift;  // 0: no cage
    // Gives the field's normal in the target's tangent frame. Turning the UVs swaps the
    // components, and green down then negates the second one: (n.x, n.y) becomes (n.y, -n.x) and
    // finally (n.y, n.x).
    std::function<Point3(const Point3&)> expected;  // from the field's normal
  };
  const auto asMade = [](const Point3& uv) { return uv; };
  const auto turned = [](const Point3& uv) { return Point3(uv.y, 1 - uv.x, 0); };  // u along +y, v along -x
  const Row rows[] = {
      {"green up", asMade, GreenAxis::Up, 0, [](const Point3& n) { return n; }},
      {"green down", asMade, GreenAxis::Down, 0, [](const Point3& n) { return Point3(n.x, -n.y, n.z); }},
      {"UVs turned", turned, GreenAxis::Up, 0, [](const Point3& n) { return Point3(n.y, -n.x, n.z); }},
      {"UVs turned, green down", turned, GreenAxis::Down, 0, [](const Point3& n) { return Point3(n.y, n.x, n.z); }},
      {"through a cage", asMade, GreenAxis::Up, 0.1f, [](const Point3& n) { return n; }},
  };
  // The fine grid, with cells 0.01 wide, keeps the error of interpolating between analytic normals
  // below the 2e-4 tolerance.
  const Scene source = SceneOf(HeightField(200));
  WorkerPool pool(4);
  const Bvh bvh(source, pool);
  const std::vector<WorldSurface> surfaces = MakeWorldSurfaces(source);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneObject target = MakeGrid("quad", 2, 2, 1, 1);
    for (Point3& uv : target.maps[1].tverts) uv = row.remapUv(uv);
    // Copied after the UVs were changed, and with the target's vertices and faces, which a cage
    // has to share.
    SceneObject cage = target;
    cage.worldFromObject = TranslationMatrix(Point3(0, 0, row.cageLift));
    ProjectionOptions options;
    // The options keep only a pointer, so the cage must outlive the calls that use them.
    if (row.cageLift > 0) options.cage = &cage;
    const ProjectionSetup setup = PrepareProjection(target, options);
    const TangentChannel tangents = ComputeTangents(target, 1);
    // Count hits above and below the quad, so that the test fails if the field was only ever
    // reached from one side.
    int outward = 0, inward = 0;
    for (int f = 0; f < target.mesh.numFaces; ++f) {
      for (const Point3& bary : FaceSamples()) {
        const ProjectionHit hit = Project(setup, bvh, f, bary);
        ASSERT_TRUE(hit.source.Hit());
        const SurfacePoint s = SurfaceAt(surfaces[0], hit.source.face, hit.source.bary);
        // The quad's normal is +z and the cage is lifted straight up, so a ray must not drift
        // sideways, with or without a cage.
        EXPECT_NEAR(s.position.x, hit.target.position.x, 1e-5f);
        EXPECT_NEAR(s.position.y, hit.target.position.y, 1e-5f);
        (s.position.z > 0 ? outward : inward) += 1;
        const Point3 got = TangentNormalColour(setup.target, tangents, f, bary, surfaces[0], hit.source, row.green);
        // The expected normal is worked out at the point that was hit and not read from the mesh,
        // so the interpolation is tested too.
        const Point3 e = row.expected(FieldNormal(s.position.x, s.position.y));
        // Packs -1..1 into 0..1, the form in which the colour is returned.
        const Point3 want(0.5f + 0.5f * e.x, 0.5f + 0.5f * e.y, 0.5f + 0.5f * e.z);
        EXPECT_NEAR(got.x, want.x, 2e-4f);
        EXPECT_NEAR(got.y, want.y, 2e-4f);
        EXPECT_NEAR(got.z, want.z, 2e-4f);
      }
    }
    EXPECT_GT(outward, 5);
    EXPECT_GT(inward, 5);
  }
}

// Each row changes one thing of a cage that otherwise fits.
TEST(ProjectionTest, CageOfAnotherLayoutIsRefused) {
  struct Row {
    const char* name;
    std::function<void(SceneObject&)> change;
    const char* message;
  };
  // Face 3's corner k made another of the grid's vertices.
  const auto corner = [](int k) {
    // k is captured by value because the returned function is called long after corner has
    // returned.
    return [k](SceneObject& c) {
      DWORD& v = c.mesh.faces[3].v[k];
      // Wraps around, so the index stays valid and only the mismatch with the target can cause the
      // refusal: 8 of 9 vertices becomes 0.
      v = (v + 1) % static_cast<DWORD>(c.mesh.numVerts);
    };
  };
  const Row rows[] = {
      {"one face more",
       [](SceneObject& c) {
         // Copied before the resize, which may move the face array.
         const Face first = c.mesh.faces[0];
         c.mesh.setNumFaces(c.mesh.numFaces + 1);
         // The added face repeats face 0, so its corners are valid and the face count is the only
         // difference.
         c.mesh.faces[c.mesh.numFaces - 1] = first;
       },
       "cage 'cage' has 9 vertices and 9 faces, target 'quad' 9 vertices and 8 faces"},
      {"one face fewer", [](SceneObject& c) { c.mesh.setNumFaces(c.mesh.numFaces - 1); }, "9 vertices and 7 faces"},
      {"one vertex more", [](SceneObject& c) { c.mesh.setNumVerts(c.mesh.numVerts + 1); }, "10 vertices and 8 faces"},
      {"one vertex fewer", [](SceneObject& c) { c.mesh.setNumVerts(c.mesh.numVerts - 1); }, "8 vertices and 8 faces"},
      {"first corner", corner(0), "face 3 has corners"},
      {"second corner", corner(1), "face 3 has corners"},
      {"third corner", corner(2), "face 3 has corners"},
      {"corners in another order",
       [](SceneObject& c) {
         Face& f = c.mesh.faces[3];
         // The same triangle with the same winding, only starting at another corner. It is still
         // refused, since barycentric weights belong to corners by position.
         f.setVerts(static_cast<int>(f.v[1]), static_cast<int>(f.v[2]), static_cast<int>(f.v[0]));
       },
       "face 3 has corners"},
  };
  const SceneObject target = MakeGrid("quad", 2, 2, 2, 2);
  {
    SceneObject fits = MakeGrid("cage", 2, 2, 2, 2);
    ProjectionOptions options;
    options.cage = &fits;
    // The unchanged cage is accepted, so each refusal below comes from the one change its row
    // makes.
    EXPECT_NO_THROW(PrepareProjection(target, options));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneObject cage = MakeGrid("cage", 2, 2, 2, 2);
    row.change(cage);
    ProjectionOptions options;
    options.cage = &cage;
    // Caught by hand, because the message is checked as well as the type.
    try {
      PrepareProjection(target, options);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const ProjectionError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("a cage needs the target's vertices and faces"), std::string::npos);
    }
  }
}

TEST(ProjectionTest, RaysThatFindNothingAreMisses) {
  struct Row {
    const char* name;
    float sourceZ;      // a plane facing +z at this height
    float distance;     // 0: the default (2 % of the quad's diagonal, 0.057)
    float cageLift;     // 0: no cage
    bool hit;
    float t;
  };
  // Without a cage the reach goes both ways from the quad, so a plane at -0.3 is found with t =
  // -0.3. With a cage lifted by 0.2 the ray starts there and goes as far below the quad as the
  // cage is above it. A plane at -0.15 is found at t = 0.2 + 0.15 = 0.35, one at -0.25 lies past
  // the end, and one at 0.3 is behind the start.
  const Row rows[] = {
      {"beyond the distance", 0.5f, 0.4f, 0, false, 0},
      {"within the distance", 0.5f, 0.6f, 0, true, 0.5f},
      {"below, within", -0.3f, 0.6f, 0, true, -0.3f},
      {"beyond the default", 0.1f, 0, 0, false, 0},
      {"within the default", 0.05f, 0, 0, true, 0.05f},
      {"past the cage's reach", -0.25f, 0, 0.2f, false, 0},
      {"within the cage's reach", -0.15f, 0, 0.2f, true, 0.35f},
      {"behind the cage", 0.3f, 0, 0.2f, false, 0},
      {"far away", 100.0f, 1.0f, 0, false, 0},
  };
  WorkerPool pool(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Twice as wide as the quad, so rays from the quad's corners cannot slip past its border and
    // only the height decides.
    SceneObject plane = MakeGrid("plane", 4, 4, 3, 3);
    plane.worldFromObject = TranslationMatrix(Point3(0, 0, row.sourceZ));
    const Scene source = SceneOf(plane);
    const Bvh bvh(source, pool);
    const SceneObject target = MakeGrid("quad", 2, 2, 1, 1);
    SceneObject cage = target;
    cage.worldFromObject = TranslationMatrix(Point3(0, 0, row.cageLift));
    ProjectionOptions options;
    options.distance = row.distance;
    if (row.cageLift > 0) options.cage = &cage;
    const ProjectionSetup setup = PrepareProjection(target, options);
    for (const Point3& bary : FaceSamples()) {
      const ProjectionHit hit = Project(setup, bvh, 1, bary);
      ASSERT_EQ(hit.source.Hit(), row.hit);
      if (row.hit) {
        // t is compared only on a hit; in the other rows the expected value is a placeholder.
        EXPECT_NEAR(hit.source.t, row.t, 1e-5f);
      }
    }
  }
}

TEST(ProjectionTest, MirroredTargetKeepsItsNormalOutsideAndBitangentAlongV) {
  SceneObject target = MakeGrid("quad", 2, 2, 1, 1);
  // Mirroring in x reverses the winding of the faces, so a normal taken from the winding alone
  // would point to -z.
  target.worldFromObject = ScaleMatrix(Point3(-1, 1, 1));
  const WorldSurface surface = MakeWorldSurface(target);
  const TangentFrame frame = TangentFrameAt(surface, ComputeTangents(target, 1), 0, Point3(0.2f, 0.3f, 0.5f));
  EXPECT_NEAR(DotProd(frame.normal, Point3(0, 0, 1)), 1.0f, 1e-6f);
  EXPECT_NEAR(DotProd(frame.tangent, Point3(-1, 0, 0)), 1.0f, 1e-6f);  // u runs along -x now
  // The normal crossed with the tangent is now (0, -1, 0), the opposite of what is expected. The
  // bitangent has to follow v and not a fixed right-handed rule.
  EXPECT_NEAR(DotProd(frame.bitangent, Point3(0, 1, 0)), 1.0f, 1e-6f);
}

// A given tangent with nothing across the normal (along it, against it, or
// none) still gives an orthonormal frame around the normal.
TEST(ProjectionTest, ATangentAlongTheNormalStillGivesAFrame) {
  struct Row {
    const char* name;
    // Deliberately not of unit length in some rows: the frame must normalize what it is given and
    // cope with zero.
    Point3 direction;
    Matrix3 worldFromObject;
  };
  const Row rows[] = {
      {"along the normal", Point3(0, 0, 1), Matrix3()},
      {"against the normal", Point3(0, 0, -2), Matrix3()},
      {"none", Point3(0, 0, 0), Matrix3()},
      {"along the normal, turned", Point3(0, 0, 1), RotationMatrix(1, 90)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneObject target = MakeGrid("quad", 2, 2, 1, 1);
    target.worldFromObject = row.worldFromObject;
    TangentChannel tangents;
    tangents.tangents.push_back(Tangent{row.direction, 1.0f});
    // All corners of all faces use the single tangent above, so interpolating between them gives
    // nothing usable either.
    tangents.tangentFaces.assign(static_cast<size_t>(target.mesh.numFaces), FaceIndices{0, 0, 0});
    const WorldSurface surface = MakeWorldSurface(target);
    for (const Point3& bary : FaceSamples()) {
      const TangentFrame frame = TangentFrameAt(surface, tangents, 1, bary);
      // The matrices here are the identity or a rotation, so the normal can be transformed like a
      // direction.
      const Point3 normal = row.worldFromObject.VectorTransform(Point3(0, 0, 1));
      EXPECT_NEAR(DotProd(frame.normal, normal), 1.0f, 1e-6f);
      // Which way the tangent points around the normal is left open; only unit lengths and right
      // angles are required. Without a substitute direction, normalizing a zero vector could not
      // give length 1.
      EXPECT_NEAR(frame.tangent.Length(), 1.0f, 1e-6f);
      EXPECT_NEAR(frame.bitangent.Length(), 1.0f, 1e-6f);
      EXPECT_NEAR(DotProd(frame.tangent, frame.normal), 0.0f, 1e-6f);
      EXPECT_NEAR(DotProd(frame.bitangent, frame.normal), 0.0f, 1e-6f);
      EXPECT_NEAR(DotProd(frame.tangent, frame.bitangent), 0.0f, 1e-6f);
    }
  }
}

}  // namespace
}  // namespace velquin::render

// Projection baking: the maps of a detailed source evaluated where rays from
// a simple target's texels meet it, rays that miss, a cage of another
// layout, and tangent-space normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "TestScenes.h"
#include "raster/Bake.h"
#include "CoreMap.h"
#include "raster/ShadeContext.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

// Runs whole bakes through BakeToMemory and checks the returned tiles against geometry whose
// answer can be worked out by hand. A test wraps one object as the target, usually another as the
// source, sets the size with Small, and mostly goes through BakeFrom, which ties the source and
// the maps' shading requests to its own copy of the options. Results are read back per texel:
// coverage says whether a texel was filled, faceIds and the layers say with what, and stats counts
// the misses. Layers come in the order the maps were passed, so the layer indices used here depend
// on that order.
constexpr float kPi = 3.14159265358979f;

Scene SceneOf(SceneObject obj) {
  Scene scene;
  scene.camera = fixtures::FrontCamera();
  scene.objects.push_back(std::move(obj));
  return scene;
}

CoreMap MapOf(int infoType) {
  CoreMap map;
  map.settings.infoType = infoType;
  map.settings.coordSys = velquin::Object;
  return map;
}

// Takes the options by value, so a test can reuse its own set for a second bake with one value
// changed. Only the address of the source is stored, so the source has to live until the bake
// returns. The request is the union of what the maps ask for; a map that needs more than its
// Request() says has to be baked without this helper.
BakeResult BakeFrom(const Scene& target, const Scene& source, std::vector<CoreMap*> maps, BakeOptions o) {
  o.source = &source;
  std::vector<ShadingRequest> requests;
  for (CoreMap* m : maps) requests.push_back(m->Request());
  o.request = ShadingRequest::Combine(requests);
  std::vector<MapEvaluator*> pointers(maps.begin(), maps.end());
  return BakeToMemory(target, pointers, o);
}

// Padding is off so that texel counts are not mixed up with filled borders; a test that wants
// padding sets it afterwards.
BakeOptions Small(int w, int h, int threads = 1) {
  BakeOptions o;
  o.width = w;
  o.height = h;
  o.padding = 0;
  o.threads = threads;
  return o;
}

// Undoes the packing of a unit vector into colours, 0..1 back to -1..1: (0.5, 0.5, 1) becomes (0,
// 0, 1).
Point3 Decode(const AColor& c) { return Point3(2 * c.r - 1, 2 * c.g - 1, 2 * c.b - 1); }

// Reads a face index stored as three bytes, red lowest: red 1/255 and green 2/255 give 1 + 2 * 256
// = 513. The rounding matters, because a product such as 2.9999998 would lose a whole step if it
// were cut off.
int DecodeFace(const AColor& c) {
  return static_cast<int>(std::lround(c.r * 255.0f)) | static_cast<int>(std::lround(c.g * 255.0f)) << 8 |
         static_cast<int>(std::lround(c.b * 255.0f)) << 16;
}

TEST(ProjectionBake, LowSphereTakesTheHighSpheresRadialNormalsAndFaces) {
  const Scene target = SceneOf(MakeSphere("low", 1.0f, 16, 8));
  const Scene source = SceneOf(MakeSphere("high", 1.0f, 128, 64));
  CoreMap normal = MapOf(velquin::Normal), face = MapOf(velquin::FaceIndex);
  // Records the object-space point being shaded as a colour, unscaled, so negative coordinates
  // have to survive in the layer.
  fixtures::ProbeMap point([](ShadeContext& sc) {
    const Point3 p = static_cast<PreviewShadeContext&>(sc).PointObject();
    return AColor(p.x, p.y, p.z, 1);
  });
  const int w = 128, h = 64;
  BakeOptions o = Small(w, h);
  o.source = &source;
  // The probe reads the shade context directly, so everything is requested here instead of going
  // through BakeFrom.
  o.request = ShadingRequest::All();
  const BakeResult r = BakeToMemory(target, {&normal, &face, &point}, o);
  ASSERT_EQ(r.tiles.size(), 1u);
  const BakeTile& tile = r.tiles[0];
  EXPECT_EQ(r.stats.texelsMissed, 0u);
  const SceneObject& high = source.objects[0];
  size_t covered = 0, beyondTarget = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      // Skipped texels hold no surface, and normalizing their layers would give meaningless
      // vectors.
      if (!tile.coverage[i]) continue;
      ++covered;
      // The source's point there, radially.
      const AColor& p = tile.layers[2].at(x, y);
      const Point3 radial = Point3(p.r, p.g, p.b).Normalize();
      const Point3 n = Decode(tile.layers[0].at(x, y)).Normalize();
      // A dot product above cos(0.5 degrees) means that the two unit vectors are less than half a
      // degree apart. On a sphere around the origin the direction to a point is also its true
      // normal.
      ASSERT_GT(DotProd(n, radial), std::cos(0.5f * kPi / 180)) << "texel " << x << ", " << y;
      // The face id is the source's face there.
      const int f = DecodeFace(tile.layers[1].at(x, y));
      // The id written by the map and the one the bake keeps in the tile are produced separately
      // and must name the same face. The bound below it has to be asserted before the id is used
      // as an index.
      ASSERT_EQ(static_cast<uint32_t>(f), tile.faceIds[i]);
      ASSERT_LT(f, high.mesh.numFaces);
      // An id at or past the target's face count cannot have come from the target, so these texels
      // prove that the source was read.
      if (f >= target.objects[0].mesh.numFaces) ++beyondTarget;
      const Face& sf = high.mesh.faces[static_cast<size_t>(f)];
      const Point3 centroid =
          (high.mesh.verts[sf.v[0]] + high.mesh.verts[sf.v[1]] + high.mesh.verts[sf.v[2]]) * (1.0f / 3);
      // A division into 128 by 64 makes cells of about 2.8 degrees each way, so the centroid of
      // the face that was hit has to lie within 4 degrees of the hit point.
      ASSERT_GT(DotProd(centroid.Normalize(), radial), std::cos(4.0f * kPi / 180)) << "texel " << x << ", " << y;
    }
  }
  // At least 7372 of the 8192 texels must have been checked, otherwise the loop could pass by
  // skipping nearly everything.
  EXPECT_GT(covered, static_cast<size_t>(w * h * 9 / 10));
  EXPECT_GT(beyondTarget, covered / 2);
}

TEST(ProjectionBake, OneThreadAndAllGiveTheSameBits) {
  const Scene target = SceneOf(MakeSphere("low", 1.0f, 12, 6));
  const Scene source = SceneOf(MakeSphere("high", 1.02f, 96, 48));
  CoreMap normal = MapOf(velquin::Normal), uvw = MapOf(velquin::UvwCoords);
  // A thread count of 0 stands for all threads, against a single one.
  BakeOptions one = Small(96, 48, 1), all = Small(96, 48, 0);
  // Padding is turned on so that the filled borders are compared as well.
  one.padding = all.padding = 3;
  const BakeResult a = BakeFrom(target, source, {&normal, &uvw}, one);
  const BakeResult b = BakeFrom(target, source, {&normal, &uvw}, all);
  ASSERT_EQ(a.tiles.size(), 1u);
  ASSERT_EQ(b.tiles.size(), 1u);
  EXPECT_EQ(a.tiles[0].coverage, b.tiles[0].coverage);
  EXPECT_EQ(a.tiles[0].faceIds, b.tiles[0].faceIds);
  for (size_t m = 0; m < 2; ++m) {
    const auto& pa = a.tiles[0].layers[m].pixels;
    const auto& pb = b.tiles[0].layers[m].pixels;
    // The sizes must match first, since memcmp reads the same number of bytes from both buffers.
    ASSERT_EQ(pa.size(), pb.size());
    // Compares bits and not values: equal NaNs pass, while 0 and -0 differ.
    EXPECT_EQ(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(AColor)), 0);
  }
}

TEST(ProjectionBake, TexelsWhoseRaysMissAreCountedAndLeftEmpty) {
  // A 2 x 2 quad over a source that lies under its left half only.
  const Scene target = SceneOf(MakeGrid("quad", 2, 2, 1, 1));
  Scene source = SceneOf(MakeGrid("half", 0.98f, 2.2f, 1, 1));
  // The source is 0.98 wide and moved by -0.51, so it spans x from -1 to -0.02. The centre of
  // texel column 7 lies at -0.0625 and finds it; column 8 at +0.0625 does not. The height of 2.2
  // reaches past the quad, so rows play no part, and the offset of 0.05 is within the ray distance
  // of 0.2.
  source.objects[0].worldFromObject = TranslationMatrix(Point3(-0.51f, 0, 0.05f));
  CoreMap normal = MapOf(velquin::Normal);
  BakeOptions o = Small(16, 16);
  o.projection.distance = 0.2f;
  const BakeResult r = BakeFrom(target, source, {&normal}, o);
  const BakeTile& tile = r.tiles.at(0);
  size_t covered = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t c = tile.coverage[static_cast<size_t>(y * 16 + x)];
      EXPECT_EQ(c, x < 8 ? 1 : 0) << x << ", " << y;
      covered += c;
      if (!c) {
        // Alpha 0 marks a missed texel as empty in the layer too, not only in the coverage.
        EXPECT_EQ(tile.layers[0].at(x, y).a, 0.0f);
      }
    }
  }
  // Half of the texels, 8 columns of 16 rows.
  EXPECT_EQ(covered, 128u);
  EXPECT_EQ(r.stats.texelsMissed, 128u);
  // Too short a ray finds nothing at all.
  o.projection.distance = 0.01f;
  // The source is 0.05 away, so a reach of 0.01 misses for all 16 * 16 texels.
  EXPECT_EQ(BakeFrom(target, source, {&normal}, o).stats.texelsMissed, 256u);
}

// A source triangle with a corner that is not a finite number cannot be
// found: the texels over it miss (left empty, counted), and the bake counts
// the triangles so that the miss can be put down to them. The NaN and the
// infinity alike; the other triangles are found as before.
TEST(ProjectionBake, SourceTrianglesThatAreNotFiniteAreCountedAndNeverFound) {
  const Scene target = SceneOf(MakeGrid("quad", 2, 2, 1, 1));
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    Scene source = SceneOf(MakeGrid("source", 2, 2, 2, 2));
    source.objects[0].worldFromObject = TranslationMatrix(Point3(0, 0, 0.05f));
    SceneObject& obj = source.objects[0];
    size_t touching = 0;
    // Counts the faces that use vertex 0, the one spoiled below, instead of assuming how the grid
    // is triangulated.
    for (int f = 0; f < obj.mesh.numFaces; ++f) touching += obj.mesh.faces[f].v[0] == 0 || obj.mesh.faces[f].v[1] == 0 || obj.mesh.faces[f].v[2] == 0;
    ASSERT_GT(touching, 0u);
    // One bad coordinate is enough; x and z stay finite.
    obj.mesh.verts[0].y = bad;
    CoreMap normal = MapOf(velquin::Normal);
    BakeOptions o = Small(16, 16);
    o.projection.distance = 0.2f;
    const BakeResult r = BakeFrom(target, source, {&normal}, o);
    // The count is of triangles and not of vertices: one bad vertex spoils every face that shares
    // it.
    EXPECT_EQ(r.stats.sourceNotFinite, touching);
    size_t covered = 0;
    for (uint8_t c : r.tiles.at(0).coverage) covered += c;
    EXPECT_GT(r.stats.texelsMissed, 0u);
    // Each of the 256 texels is either covered or counted as missed, never both and never neither.
    // Coverage is 0 or 1 here, so its sum is a count.
    EXPECT_EQ(covered + r.stats.texelsMissed, 256u);
    for (size_t i = 0; i < 256; ++i) {
      if (!r.tiles[0].coverage[i]) {
        EXPECT_EQ(r.tiles[0].layers[0].pixels[i].a, 0.0f);
      }
    }
  }
  // A finite source: nothing counted.
  Scene fine = SceneOf(MakeGrid("source", 2, 2, 2, 2));
  // The same placement and distance as above, so the misses above can only come from the bad
  // vertex.
  fine.objects[0].worldFromObject = TranslationMatrix(Point3(0, 0, 0.05f));
  CoreMap normal = MapOf(velquin::Normal);
  BakeOptions o = Small(16, 16);
  o.projection.distance = 0.2f;
  const BakeResult r = BakeFrom(target, fine, {&normal}, o);
  EXPECT_EQ(r.stats.sourceNotFinite, 0u);
  EXPECT_EQ(r.stats.texelsMissed, 0u);
}

TEST(ProjectionBake, ACageOfAnotherLayoutIsRefused) {
  const Scene target = SceneOf(MakeSphere("low", 1.0f, 12, 6));
  const Scene source = SceneOf(MakeSphere("high", 1.0f, 48, 24));
  // One division more than the target's 6, so the cage cannot be matched to the target vertex by
  // vertex.
  const SceneObject cage = MakeSphere("cage", 1.1f, 12, 7);
  CoreMap normal = MapOf(velquin::Normal);
  BakeOptions o = Small(8, 8);
  o.projection.cage = &cage;
  EXPECT_THROW(BakeFrom(target, source, {&normal}, o), ProjectionError);
  const SceneObject fits = MakeSphere("cage", 1.1f, 12, 6);
  // The same shape with the target's divisions is accepted, which shows that the layout was the
  // reason for the refusal.
  o.projection.cage = &fits;
  EXPECT_EQ(BakeFrom(target, source, {&normal}, o).stats.texelsMissed, 0u);
}

// A height field over [-1.5, 1.5]^2 of flat faces: a ridge along x = 0 and
// a slope in y, h = 0.1 + 0.3 |x| + 0.2 y, its faces' normals the analytic
// ones of each side.
SceneObject Ridge() {
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  const int n = 6;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      // Seven columns 0.5 apart put i = 3 exactly on x = 0, so the crease runs along edges and no
      // face straddles both slopes. The field reaches 0.5 past the quad on each side, so texels
      // near its border still find it.
      const float x = -1.5f + 3.0f * i / n, y = -1.5f + 3.0f * j / n;
      verts.push_back(Point3(x, y, 0.1f + 0.3f * std::fabs(x) + 0.2f * y));
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // A row holds n + 1 = 7 vertices, so c lies one row above a. For j = 1, i = 2 the corners
      // are 9, 10, 16 and 17.
      const DWORD a = static_cast<DWORD>(j * (n + 1) + i), b = a + 1, c = a + n + 1, d = c + 1;
      // Both triangles run counter-clockwise seen from +z, which makes the cross products below
      // point up.
      faces.push_back({a, b, d});
      faces.push_back({a, d, c});
    }
  }
  SceneObject obj = fixtures::FlatMesh(verts, faces);
  for (size_t f = 0; f < faces.size(); ++f) {
    const Point3 &a = verts[faces[f][0]], &b = verts[faces[f][1]], &c = verts[faces[f][2]];
    obj.normals.push_back(CrossProd(b - a, c - a).Normalize());
    const DWORD k = static_cast<DWORD>(f);
    // All three corners share the face's own normal, so nothing is blended across edges. Using f
    // as the index relies on the normal list being empty before this loop.
    obj.normalFaces.push_back({k, k, k});
  }
  return obj;
}

// The normal of z = h(x, y) is (-dh/dx, -dh/dy, 1), normalized. The slope in x changes sign at 0;
// no texel centre falls there, the nearest being at 1/32 on either side.
Point3 RidgeNormal(float x) { return Point3(x > 0 ? -0.3f : 0.3f, -0.2f, 1).Normalize(); }

TEST(ProjectionBake, TangentSpaceNormalsOfAHeightFieldFollowTheUvs) {
  const Scene source = SceneOf(Ridge());
  struct Row {
    const char* name;
    bool rotated;  // UVs turned 90 degrees: u along +y, v along -x
    GreenAxis green;
  };
  for (const Row& row : {Row{"plain", false, GreenAxis::Up}, Row{"rotated", true, GreenAxis::Up},
                         Row{"green down", false, GreenAxis::Down}}) {
    SCOPED_TRACE(row.name);
    SceneObject quad = MakeGrid("quad", 2, 2, 1, 1);
    if (row.rotated) {
      // The new u is the old v and the new v is one minus the old u.
      for (Point3& t : quad.maps[1].tverts) t = Point3(t.y, 1 - t.x, 0);
    }
    const Scene target = SceneOf(quad);
    CoreMap normal = MapOf(velquin::Normal);
    BakeOptions o = Small(32, 32);
    // Over the quad the field runs from -0.1 to 0.6, all within this reach.
    o.projection.distance = 1.0f;
    // Names the layer to convert to tangent space; the normal map is the only one, so 0.
    o.tangentNormalLayer = 0;
    o.green = row.green;
    const BakeResult r = BakeFrom(target, source, {&normal}, o);
    const BakeTile& tile = r.tiles.at(0);
    EXPECT_EQ(r.stats.texelsMissed, 0u);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        ASSERT_EQ(tile.coverage[static_cast<size_t>(y * 32 + x)], 1);
        // The texel's point on the quad.
        const float u = (x + 0.5f) / 32, v = 1 - (y + 0.5f) / 32;
        // With turned UVs v = 1 - (x + 1) / 2, which gives x = 1 - 2v. The y of the point is not
        // needed, since the expected normal depends on x alone.
        const float px = row.rotated ? 1 - 2 * v : 2 * u - 1;
        const Point3 n = RidgeNormal(px);
        // With the tangent along +y and the bitangent along -x, the components of n become n.y and
        // -n.x.
        Point3 t = row.rotated ? Point3(n.y, -n.x, n.z) : n;
        if (row.green == GreenAxis::Down) t.y = -t.y;
        const Point3 got = Decode(tile.layers[0].at(x, y));
        ASSERT_NEAR(got.x, t.x, 1e-5) << x << ", " << y;
        ASSERT_NEAR(got.y, t.y, 1e-5) << x << ", " << y;
        ASSERT_NEAR(got.z, t.z, 1e-5) << x << ", " << y;
      }
    }
  }
}

TEST(ProjectionBake, ACancelIsSeenWhileTheSearchTreeIsBuilt) {
  // The progress report that throws is the first one: it must come while
  // the source's search tree is built, not only once the texels are baked.
  const Scene target = SceneOf(MakeSphere("low", 1.0f, 16, 8));
  const Scene source = SceneOf(MakeSphere("high", 1.02f, 64, 32));
  CoreMap normal = MapOf(velquin::Normal);
  BakeOptions o = Small(32, 16, 2);
  o.projection.distance = 0.1f;
  std::string stage, stageAtCancel;
  o.stage = [&](const char* name) { stage = name; };
  // The stage is copied before throwing, so it holds the name current at the report that stopped
  // the bake. The options are copied into BakeFrom, but the lambdas refer to the test's own
  // strings and still write to them.
  o.progress = [&](double) {
    stageAtCancel = stage;
    throw std::runtime_error("cancelled");
  };
  EXPECT_THROW(BakeFrom(target, source, {&normal}, o), std::runtime_error);
  EXPECT_EQ(stageAtCancel, "building the search tree");
}

TEST(ProjectionBake, APlainTangentSpaceBakeIsFlat) {
  const Scene target = SceneOf(MakeSphere("s", 1.0f, 16, 8));
  CoreMap normal = MapOf(velquin::Normal);
  BakeOptions o = Small(32, 16);
  // There is no source in this bake, so the request is set here and BakeFrom is not used.
  o.request = normal.Request();
  o.tangentNormalLayer = 0;
  const BakeResult r = BakeToMemory(target, {&normal}, o);
  const BakeTile& tile = r.tiles.at(0);
  for (size_t i = 0; i < tile.coverage.size(); ++i) {
    if (!tile.coverage[i]) continue;
    const AColor& c = tile.layers[0].pixels[i];
    // A surface's own normal in its own tangent frame is (0, 0, 1), stored as (0.5, 0.5, 1)
    // however the sphere curves.
    ASSERT_NEAR(c.r, 0.5f, 1e-5);
    ASSERT_NEAR(c.g, 0.5f, 1e-5);
    ASSERT_NEAR(c.b, 1.0f, 1e-5);
  }
}

}  // namespace
}  // namespace velquin::render

// Baking into UV space: coverage at texel centres, the surface point each
// texel is shaded at, overlaps, padding, UDIM tiles and thread counts.
#include "raster/Bake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "TestScenes.h"
#include "raster/CoreMap.h"
#include "raster/Dilate.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

// A mesh of faces given by their UV corners (positions equal to the UVs in
// the z = 0 plane), each face with three vertices of its own.
SceneObject UvMesh(const std::vector<std::array<Point3, 3>>& uvFaces) {
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  MapChannel uv;
  for (const auto& f : uvFaces) {
    const DWORD b = static_cast<DWORD>(verts.size());
    for (const Point3& p : f) {
      verts.push_back(p);
      uv.tverts.push_back(p);
    }
    faces.push_back({b, b + 1, b + 2});
    uv.tfaces.push_back({b, b + 1, b + 2});
  }
  SceneObject obj = fixtures::FlatMesh(verts, faces);
  obj.maps[1] = std::move(uv);
  return obj;
}

// Two faces over the UV rectangle [u0, u1] x [v0, v1], split along its diagonal.
std::vector<std::array<Point3, 3>> UvQuad(float u0, float v0, float u1, float v1) {
  return {{Point3(u0, v0, 0), Point3(u1, v0, 0), Point3(u1, v1, 0)},
          {Point3(u0, v0, 0), Point3(u1, v1, 0), Point3(u0, v1, 0)}};
}

Scene SceneOf(SceneObject obj) {
  Scene scene;
  scene.camera = fixtures::FrontCamera();
  scene.objects.push_back(std::move(obj));
  return scene;
}

BakeOptions SmallBake(int width, int height, int padding = 0) {
  BakeOptions o;
  o.width = width;
  o.height = height;
  o.padding = padding;
  o.threads = 1;
  return o;
}

// The face number a FaceIndex colour encodes.
int DecodeFace(const AColor& c) {
  return static_cast<int>(std::lround(c.r * 255.0f)) | static_cast<int>(std::lround(c.g * 255.0f)) << 8 |
         static_cast<int>(std::lround(c.b * 255.0f)) << 16;
}

CoreMap FaceIndexMap() {
  CoreMap map;
  map.settings.infoType = velquin::FaceIndex;
  return map;
}

BakeResult BakeOne(const Scene& scene, CoreMap& map, BakeOptions options) {
  options.request = map.Request();
  return BakeToMemory(scene, {&map}, options);
}

// Whether the point lies strictly inside the triangle, at least eps from each edge.
bool InsideBy(const std::array<Point3, 3>& t, double x, double y, double eps) {
  double sign = 0;
  for (int i = 0; i < 3; ++i) {
    const Point3& a = t[static_cast<size_t>(i)];
    const Point3& b = t[static_cast<size_t>((i + 1) % 3)];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const double d = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / len;
    if (sign == 0) sign = d > 0 ? 1 : -1;
    if (d * sign < eps) return false;
  }
  return true;
}

TEST(Bake, QuadWithUvsZeroToOneCoversEveryTexelOnceAtItsCentre) {
  struct Row {
    int width, height;
  };
  for (const Row& row : {Row{8, 8}, Row{7, 5}, Row{64, 32}, Row{1, 1}, Row{33, 65}}) {
    SCOPED_TRACE(::testing::Message() << row.width << " x " << row.height);
    const Scene scene = SceneOf(UvMesh(UvQuad(0, 0, 1, 1)));
    fixtures::ProbeMap uvw([](ShadeContext& sc) {
      const Point3 p = sc.UVW(1);
      return AColor(p.x, p.y, static_cast<float>(sc.FaceNumber()), 1);
    });
    BakeOptions opt = SmallBake(row.width, row.height);
    const BakeResult r = BakeToMemory(scene, {&uvw}, opt);
    ASSERT_EQ(r.tiles.size(), 1u);
    EXPECT_EQ(r.tiles[0].number, 1001);
    EXPECT_EQ(r.stats.overlappingTexels, 0u);  // nothing double-covered on the shared diagonal
    EXPECT_EQ(r.stats.trianglesOutside, 0u);
    const Image& img = r.tiles[0].layers.at(0);
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) {
        SCOPED_TRACE(::testing::Message() << "texel " << x << ", " << y);
        ASSERT_EQ(r.tiles[0].coverage[static_cast<size_t>(y * row.width + x)], 1);
        const AColor& c = img.at(x, y);
        // u to the right, v up, sampled at the texel centre.
        EXPECT_NEAR(c.r, (x + 0.5) / row.width, 1e-6);
        EXPECT_NEAR(c.g, 1.0 - (y + 0.5) / row.height, 1e-6);
        EXPECT_EQ(c.a, 1.0f);
      }
    }
  }
}

TEST(Bake, FaceIndexDecodesToTheFaceUnderEachTexel) {
  // A 4 x 3 grid of cells over 0..1, two faces each.
  std::vector<std::array<Point3, 3>> faces;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      const auto q = UvQuad(i / 4.0f, j / 3.0f, (i + 1) / 4.0f, (j + 1) / 3.0f);
      faces.insert(faces.end(), q.begin(), q.end());
    }
  }
  const Scene scene = SceneOf(UvMesh(faces));
  CoreMap map = FaceIndexMap();
  const int w = 61, h = 47;
  const BakeResult r = BakeOne(scene, map, SmallBake(w, h));
  ASSERT_EQ(r.tiles.size(), 1u);
  const Image& img = r.tiles[0].layers[0];
  int checked = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = 1.0 - (y + 0.5) / h;
      for (size_t f = 0; f < faces.size(); ++f) {
        if (!InsideBy(faces[f], u, v, 1e-4)) continue;
        ASSERT_EQ(DecodeFace(img.at(x, y)), static_cast<int>(f)) << "texel " << x << ", " << y;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, w * h * 9 / 10);
  EXPECT_EQ(r.stats.overlappingTexels, 0u);
}

// A cube whose six sides are unwrapped into the cells of a 3 x 2 grid.
SceneObject UnwrappedCube() {
  SceneObject cube = MakeBox("cube", Point3(2, 2, 2));
  MapChannel uv;
  for (int s = 0; s < 6; ++s) {
    const float u0 = static_cast<float>(s % 3) / 3.0f + 0.02f,
                u1 = static_cast<float>(s % 3 + 1) / 3.0f - 0.02f;
    const float v0 = static_cast<float>(s / 3) / 2.0f + 0.02f,
                v1 = static_cast<float>(s / 3 + 1) / 2.0f - 0.02f;
    const DWORD b = static_cast<DWORD>(uv.tverts.size());
    uv.tverts.insert(uv.tverts.end(),
                     {Point3(u0, v0, 0), Point3(u1, v0, 0), Point3(u1, v1, 0), Point3(u0, v1, 0)});
    uv.tfaces.push_back({b, b + 1, b + 2});
    uv.tfaces.push_back({b, b + 2, b + 3});
  }
  cube.maps[1] = std::move(uv);
  return cube;
}

TEST(Bake, CubeNormalsInTheObjectFrameGiveTheSixAxisColoursInTheirIslands) {
  // MakeBox's sides in order: -z, +z, -y, +y, -x, +x.
  const Point3 axes[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  struct Row {
    int infoType;
    float sign;  // a viewer straight above: reflection along the normal, refraction straight through
  };
  for (const Row& row :
       {Row{velquin::Normal, 1}, Row{velquin::ReflectVector, 1}, Row{velquin::RefractVector, -1}}) {
    SCOPED_TRACE(row.infoType);
    Scene scene = SceneOf(UnwrappedCube());
    // Turned in the world and seen from a camera that sees some sides from behind.
    scene.objects[0].worldFromObject =
        RotationMatrix(2, 40.0f) * RotationMatrix(0, 25.0f) * TranslationMatrix(Point3(1, 2, 0));
    CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.coordSys = velquin::Object;
    const int w = 96, h = 64;
    const BakeResult r = BakeOne(scene, map, SmallBake(w, h));
    const BakeTile& tile = r.tiles.at(0);
    EXPECT_EQ(r.stats.overlappingTexels, 0u);
    std::vector<int> counts(6, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int side = (x * 3 / w) + 3 * ((h - 1 - y) * 2 / h);
        if (!tile.coverage[static_cast<size_t>(y * w + x)]) continue;
        ++counts[static_cast<size_t>(side)];
        const Point3 n = axes[side] * row.sign;
        const AColor& c = tile.layers[0].at(x, y);
        ASSERT_NEAR(c.r, (n.x + 1) / 2, 1e-5) << "texel " << x << ", " << y;
        ASSERT_NEAR(c.g, (n.y + 1) / 2, 1e-5) << "texel " << x << ", " << y;
        ASSERT_NEAR(c.b, (n.z + 1) / 2, 1e-5) << "texel " << x << ", " << y;
      }
    }
    // Each island: 32 x 32 texels of cell minus the margins.
    for (int s = 0; s < 6; ++s) EXPECT_GT(counts[static_cast<size_t>(s)], 600) << "side " << s;
  }
}

TEST(Bake, AViewerAboveTheSurfaceSeesTheFrontOfFacesTheCameraSeesFromBehind) {
  // Faces wound so that they face away from the front camera (normal -z).
  std::vector<std::array<Point3, 3>> faces = UvQuad(0, 0, 1, 1);
  for (auto& f : faces) std::swap(f[1], f[2]);
  Scene scene = SceneOf(UvMesh(faces));
  scene.objects[0].worldFromObject =
      TranslationMatrix(Point3(-0.5f, -0.5f, 0));  // centred in the camera's view
  struct Row {
    int infoType;
    AColor camera,
        baked;  // a camera render that flips back faces turns the normal towards it; the bake does not
  };
  const Row rows[] = {
      {velquin::Normal, AColor(0.5f, 0.5f, 1, 1), AColor(0.5f, 0.5f, 0, 1)},
      {velquin::ReflectVector, AColor(0.5f, 0.5f, 1, 1), AColor(0.5f, 0.5f, 0, 1)},
      {velquin::RefractVector, AColor(0.5f, 0.5f, 0, 1), AColor(0.5f, 0.5f, 1, 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.infoType);
    CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.coordSys = velquin::Camera;
    map.settings.useFullCameraNormalRange = true;
    RenderOptions ropt = fixtures::SmallOptions(9, 9);
    ropt.request = map.Request();
    ropt.backFaces = BackFaceMode::Flip;
    const Image seen = Render(scene, map, ropt);
    const BakeResult r = BakeOne(scene, map, SmallBake(4, 4));
    auto closeTo = [](const AColor& a, const AColor& b) {
      return std::fabs(a.r - b.r) < 1e-5f && std::fabs(a.g - b.g) < 1e-5f && std::fabs(a.b - b.b) < 1e-5f &&
             a.a == b.a;
    };
    EXPECT_TRUE(closeTo(seen.at(4, 4), row.camera))
        << seen.at(4, 4).r << " " << seen.at(4, 4).g << " " << seen.at(4, 4).b;
    for (const AColor& c : r.tiles.at(0).layers[0].pixels) {
      ASSERT_TRUE(closeTo(c, row.baked)) << c.r << " " << c.g << " " << c.b;
    }
  }
}

// Chebyshev distance from texel (x, y) to the square [a, b) x [a, b).
int SquareDistance(int x, int y, int a, int b) {
  const int dx = x < a ? a - x : (x >= b ? x - b + 1 : 0);
  const int dy = y < a ? a - y : (y >= b ? y - b + 1 : 0);
  return std::max(dx, dy);
}

TEST(Bake, PaddingGrowsAnIslandByExactlyKTexels) {
  // UVs 0.25..0.5 at 32 x 32: the island is texels 8..15 in both directions.
  for (int k : {0, 1, 3, 8}) {
    SCOPED_TRACE(k);
    const Scene scene = SceneOf(UvMesh(UvQuad(0.25f, 0.5f, 0.5f, 0.75f)));
    fixtures::ProbeMap constant([](ShadeContext&) { return AColor(0.25f, 0.5f, 0.75f, 1); });
    const BakeResult r = BakeToMemory(scene, {&constant}, SmallBake(32, 32, k));
    const BakeTile& tile = r.tiles.at(0);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        SCOPED_TRACE(::testing::Message() << "texel " << x << ", " << y);
        const int d = SquareDistance(x, y, 8, 16);
        const AColor& c = tile.layers[0].at(x, y);
        EXPECT_EQ(tile.coverage[static_cast<size_t>(y * 32 + x)], d == 0 ? 1 : 0);
        // Covered and padded texels are whole; only the coverage tells them apart.
        if (d <= k)
          EXPECT_EQ(c, AColor(0.25f, 0.5f, 0.75f, 1));
        else
          EXPECT_EQ(c, AColor(0, 0, 0, 0));
      }
    }
  }
}

TEST(Bake, APaddedIslandKeepsItsPaddingWhenAlphaIsHonoured) {
  // A reader that premultiplies (or composites over black) sees every
  // covered and padded texel at its full colour, and nothing beyond.
  const Scene scene = SceneOf(UvMesh(UvQuad(0.25f, 0.5f, 0.5f, 0.75f)));
  CoreMap map = FaceIndexMap();
  const int k = 3;
  const BakeResult r = BakeOne(scene, map, SmallBake(32, 32, k));
  const BakeTile& tile = r.tiles.at(0);
  size_t kept = 0, covered = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const size_t i = static_cast<size_t>(y * 32 + x);
      const AColor& c = tile.layers[0].pixels[i];
      const AColor premultiplied(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
      const int d = SquareDistance(x, y, 8, 16);
      if (d <= k) {
        EXPECT_EQ(premultiplied, c) << x << ", " << y;
        EXPECT_EQ(c.a, 1.0f) << x << ", " << y;
        const int face = DecodeFace(premultiplied);
        EXPECT_TRUE(face == 0 || face == 1) << face;
        ++kept;
      } else {
        EXPECT_EQ(premultiplied, AColor(0, 0, 0, 0)) << x << ", " << y;
      }
      covered += tile.coverage[i];
      EXPECT_EQ(tile.coverage[i], d == 0 ? 1 : 0) << x << ", " << y;
    }
  }
  EXPECT_EQ(kept, static_cast<size_t>((8 + 2 * k) * (8 + 2 * k)));
  EXPECT_EQ(covered, 64u);
}

TEST(Bake, PaddingNeverOverwritesCoveredTexels) {
  // Two islands two texels apart; padding wider than the gap.
  std::vector<std::array<Point3, 3>> faces = UvQuad(0.125f, 0.25f, 0.375f, 0.75f);
  const auto right = UvQuad(0.4375f, 0.25f, 0.6875f, 0.75f);
  faces.insert(faces.end(), right.begin(), right.end());
  const Scene scene = SceneOf(UvMesh(faces));
  CoreMap map = FaceIndexMap();
  const BakeResult none = BakeOne(scene, map, SmallBake(32, 32, 0));
  const BakeResult padded = BakeOne(scene, map, SmallBake(32, 32, 5));
  const BakeTile &a = none.tiles.at(0), &b = padded.tiles.at(0);
  EXPECT_EQ(a.coverage, b.coverage);
  int gap = 0;
  for (size_t i = 0; i < a.coverage.size(); ++i) {
    if (a.coverage[i]) {
      EXPECT_EQ(a.layers[0].pixels[i], b.layers[0].pixels[i]) << "texel " << i;
    } else if (i / 32 >= 8 && i / 32 < 24 && i % 32 >= 12 && i % 32 < 14) {
      // The gap takes values of one island or the other, never a blend.
      const int face = DecodeFace(b.layers[0].pixels[i]);
      EXPECT_TRUE(face >= 0 && face <= 3) << face;
      EXPECT_EQ(b.layers[0].pixels[i].a, 1.0f);
      ++gap;
    }
  }
  EXPECT_EQ(gap, 2 * 16);
}

TEST(Bake, PaddingCopiesTheFirstStraightNeighbourFirst) {
  using P = PaddingTexel;
  struct Row {
    std::vector<uint8_t> covered;
    int width, height, steps;
    std::vector<PaddingTexel> expected;
  };
  const Row rows[] = {
      // The centre of a 3 x 3 grid: every other texel copies it.
      {{0, 0, 0, 0, 1, 0, 0, 0, 0},
       3,
       3,
       1,
       {P{0, 4}, P{1, 4}, P{2, 4}, P{3, 4}, P{5, 4}, P{6, 4}, P{7, 4}, P{8, 4}}},
      // Between two covered texels the left one comes first.
      {{1, 0, 1}, 3, 1, 1, {P{1, 0}}},
      // Two steps reach two texels, the island's own texel behind both.
      {{1, 0, 0, 0}, 4, 1, 2, {P{1, 0}, P{2, 0}}},
      // Texels on the right and left edges are not beside the next row's
      // first or the previous row's last, in either step.
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 4, 3, 1, {P{0, 4}, P{1, 4}, P{5, 4}, P{8, 4}, P{9, 4}}},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       4,
       3,
       2,
       {P{0, 4}, P{1, 4}, P{5, 4}, P{8, 4}, P{9, 4}, P{2, 4}, P{6, 4}, P{10, 4}}},
      {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 4, 3, 1, {P{2, 7}, P{3, 7}, P{6, 7}, P{10, 7}, P{11, 7}}},
      // Nothing covered, or no steps: no padding.
      {{0, 0, 0, 0}, 2, 2, 3, {}},
      {{1, 0, 0, 0}, 2, 2, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.width << " x " << row.height << ", " << row.steps << " steps");
    const std::vector<PaddingTexel> got = PaddingSources(row.covered, row.width, row.height, row.steps);
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].texel, row.expected[i].texel) << i;
      EXPECT_EQ(got[i].source, row.expected[i].source) << i;
    }
  }
}

TEST(Bake, UdimTilesReceiveTheirTriangles) {
  // Face 0 in 1001, face 1 in 1002, face 2 in 1011, face 3 across 1003 and
  // 1004, face 4 beyond the tenth column (left out), face 5 at negative v.
  const std::vector<std::array<Point3, 3>> faces = {
      {Point3(0.1f, 0.1f, 0), Point3(0.9f, 0.1f, 0), Point3(0.1f, 0.9f, 0)},
      {Point3(1.1f, 0.1f, 0), Point3(1.9f, 0.1f, 0), Point3(1.1f, 0.9f, 0)},
      {Point3(0.1f, 1.1f, 0), Point3(0.9f, 1.1f, 0), Point3(0.1f, 1.9f, 0)},
      {Point3(2.5f, 0.1f, 0), Point3(3.5f, 0.1f, 0), Point3(2.5f, 0.9f, 0)},
      {Point3(10.1f, 0.1f, 0), Point3(10.9f, 0.1f, 0), Point3(10.1f, 0.9f, 0)},
      {Point3(0.1f, -0.9f, 0), Point3(0.9f, -0.9f, 0), Point3(0.1f, -0.1f, 0)},
  };
  const Scene scene = SceneOf(UvMesh(faces));
  CoreMap map = FaceIndexMap();
  struct Row {
    bool udim;
    std::vector<std::pair<int, std::set<int>>> tiles;  // tile number, faces seen in it
    size_t outside;
  };
  const Row rows[] = {
      {true, {{1001, {0}}, {1002, {1}}, {1003, {3}}, {1004, {3}}, {1011, {2}}}, 2},
      {false, {{1001, {0}}}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.udim);
    BakeOptions opt = SmallBake(16, 16, 2);
    opt.udim = row.udim;
    const BakeResult r = BakeOne(scene, map, opt);
    EXPECT_EQ(r.stats.trianglesOutside, row.outside);
    ASSERT_EQ(r.tiles.size(), row.tiles.size());
    for (size_t t = 0; t < r.tiles.size(); ++t) {
      EXPECT_EQ(r.tiles[t].number, row.tiles[t].first);
      std::set<int> seen;
      for (size_t i = 0; i < r.tiles[t].coverage.size(); ++i) {
        if (r.tiles[t].coverage[i]) seen.insert(DecodeFace(r.tiles[t].layers[0].pixels[i]));
      }
      EXPECT_EQ(seen, row.tiles[t].second) << "tile " << r.tiles[t].number;
    }
  }
}

// Without udim tile 1001 is the output even when no triangle reaches it:
// it comes back empty, every triangle counted outside.
TEST(Bake, WithoutUdimTheTileIsBakedWhenEveryUvIsOutsideIt) {
  const Scene scene = SceneOf(UvMesh({
      {Point3(1.1f, 0.1f, 0), Point3(1.9f, 0.1f, 0), Point3(1.1f, 0.9f, 0)},
      {Point3(0.1f, -0.9f, 0), Point3(0.9f, -0.9f, 0), Point3(0.1f, -0.1f, 0)},
      {Point3(-3.0f, 2.0f, 0), Point3(-2.0f, 2.0f, 0), Point3(-3.0f, 3.0f, 0)},
  }));
  CoreMap map = FaceIndexMap();
  for (int padding : {0, 2}) {
    SCOPED_TRACE(padding);
    const BakeResult r = BakeOne(scene, map, SmallBake(8, 8, padding));
    EXPECT_EQ(r.stats.trianglesOutside, 3u);
    ASSERT_EQ(r.tiles.size(), 1u);
    EXPECT_EQ(r.tiles[0].number, kUdimFirst);
    ASSERT_EQ(r.tiles[0].coverage.size(), 64u);
    EXPECT_EQ(std::count(r.tiles[0].coverage.begin(), r.tiles[0].coverage.end(), 0), 64);
    ASSERT_EQ(r.tiles[0].layers.size(), 1u);
    for (const AColor& c : r.tiles[0].layers[0].pixels) EXPECT_EQ(c.a, 0.0f);
  }
}

TEST(Bake, PassesBakedInTurnShareTheCoverageAndMatchOneBakeOfBoth) {
  // Faces in tiles 1001 and 1012, padded, so coverage and padding both count.
  std::vector<std::array<Point3, 3>> faces = UvQuad(0.1f, 0.2f, 0.6f, 0.9f);
  for (const auto& f : UvQuad(1.3f, 1.1f, 1.8f, 1.7f)) faces.push_back(f);
  const Scene scene = SceneOf(UvMesh(faces));
  CoreMap faceIndex = FaceIndexMap();
  CoreMap normal;
  normal.settings.infoType = velquin::Normal;
  normal.settings.coordSys = 2;
  BakeOptions opt = SmallBake(24, 20, 3);
  opt.udim = true;
  // Each pass on its own with its own request, as the program bakes them.
  const BakeResult first = BakeOne(scene, faceIndex, opt);
  const BakeResult second = BakeOne(scene, normal, opt);
  const BakeResult both = BakeToMemory(scene, {&faceIndex, &normal}, opt);
  ASSERT_EQ(first.tiles.size(), 2u);
  ASSERT_EQ(second.tiles.size(), both.tiles.size());
  ASSERT_EQ(first.tiles.size(), both.tiles.size());
  for (size_t t = 0; t < both.tiles.size(); ++t) {
    SCOPED_TRACE(both.tiles[t].number);
    EXPECT_EQ(first.tiles[t].number, both.tiles[t].number);
    EXPECT_EQ(second.tiles[t].number, both.tiles[t].number);
    EXPECT_EQ(first.tiles[t].coverage, both.tiles[t].coverage);
    EXPECT_EQ(second.tiles[t].coverage, both.tiles[t].coverage);
    const Image* alone[2] = {&first.tiles[t].layers[0], &second.tiles[t].layers[0]};
    for (size_t m = 0; m < 2; ++m) {
      const Image& a = *alone[m];
      const Image& b = both.tiles[t].layers[m];
      ASSERT_EQ(a.pixels.size(), b.pixels.size());
      EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(AColor)), 0) << m;
    }
  }
}

TEST(Bake, OverlapsGoToTheLastFaceAndAreCounted) {
  std::vector<std::array<Point3, 3>> faces = UvQuad(0, 0, 1, 1);
  const auto again = UvQuad(0, 0, 0.5f, 1);  // over the left half
  faces.insert(faces.end(), again.begin(), again.end());
  const Scene scene = SceneOf(UvMesh(faces));
  CoreMap map = FaceIndexMap();
  const BakeResult r = BakeOne(scene, map, SmallBake(16, 16));
  EXPECT_EQ(r.stats.overlappingTexels, 8u * 16u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) EXPECT_GE(DecodeFace(r.tiles[0].layers[0].at(x, y)), x < 8 ? 2 : 0);
  }
}

TEST(Bake, HugeTrianglesAreClippedWithoutGapsOrOverlaps) {
  // UVs far beyond the tile (a ground plane tiled a hundred times).
  const Scene scene = SceneOf(UvMesh(UvQuad(-50, -50, 51, 51)));
  fixtures::ProbeMap uvw([](ShadeContext& sc) {
    const Point3 p = sc.UVW(1);
    return AColor(p.x, p.y, 0, 1);
  });
  for (int size : {64, 1024}) {
    SCOPED_TRACE(size);
    const BakeResult r = BakeToMemory(scene, {&uvw}, SmallBake(size, size));
    EXPECT_EQ(r.stats.overlappingTexels, 0u);
    EXPECT_EQ(r.stats.trianglesOutside, 2u);
    const BakeTile& tile = r.tiles.at(0);
    EXPECT_EQ(std::count(tile.coverage.begin(), tile.coverage.end(), 1), size * size);
    for (int y = 0; y < size; y += 7) {
      for (int x = 0; x < size; x += 5) {
        ASSERT_NEAR(tile.layers[0].at(x, y).r, (x + 0.5) / size, 1e-4);
        ASSERT_NEAR(tile.layers[0].at(x, y).g, 1 - (y + 0.5) / size, 1e-4);
      }
    }
  }
}

TEST(Bake, OneTraversalGivesEveryLayerTheBitsOfItsOwnBakeOnEveryThreadCount) {
  // Every info type at once, and each alone on one thread; the FaceIndex
  // layer must also name the face the bake lists at each texel.
  std::vector<CoreMap> maps(8);
  std::vector<MapEvaluator*> pointers;
  std::vector<ShadingRequest> requests;
  for (int info = 0; info < 8; ++info) {
    maps[static_cast<size_t>(info)].settings.infoType = info;
    maps[static_cast<size_t>(info)].settings.coordSys = info % 3;
    maps[static_cast<size_t>(info)].settings.dataChannel = 0;
    pointers.push_back(&maps[static_cast<size_t>(info)]);
    requests.push_back(maps[static_cast<size_t>(info)].Request());
  }
  struct Row {
    const char* name;
    Scene scene;
    size_t overlapping;  // known for the quads: the second covers the first's left half
  };
  std::vector<std::array<Point3, 3>> quads = UvQuad(0, 0, 1, 1);
  for (const auto& f : UvQuad(0, 0, 0.5f, 1)) quads.push_back(f);
  Row rows[] = {{"default scene in UDIM tiles", DefaultScene(1.0f), 0}, {"overlapping quads", SceneOf(UvMesh(quads)), 100 * 150}};
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BakeOptions opt = SmallBake(200, 150, 4);
    opt.udim = true;
    opt.request = ShadingRequest::Combine(requests);
    std::vector<BakeResult> alone;
    for (MapEvaluator* map : pointers) alone.push_back(BakeToMemory(row.scene, {map}, opt));
    for (int threads : {1, cores}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      opt.threads = threads;
      const BakeResult all = BakeToMemory(row.scene, pointers, opt);
      if (row.overlapping) {
        EXPECT_EQ(all.stats.overlappingTexels, row.overlapping);
      } else {
        EXPECT_GT(all.stats.overlappingTexels, 0u);  // every object of the scene has UVs over 0..1
      }
      for (size_t m = 0; m < pointers.size(); ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(all.tiles.size(), alone[m].tiles.size());
        EXPECT_EQ(all.stats.overlappingTexels, alone[m].stats.overlappingTexels);
        for (size_t t = 0; t < all.tiles.size(); ++t) {
          const BakeTile &a = all.tiles[t], &b = alone[m].tiles[t];
          EXPECT_EQ(a.number, b.number);
          EXPECT_EQ(a.coverage, b.coverage);
          EXPECT_EQ(a.faceIds, b.faceIds);
          EXPECT_EQ(std::memcmp(a.layers[m].pixels.data(), b.layers[0].pixels.data(), a.layers[m].pixels.size() * sizeof(AColor)), 0);
        }
      }
      for (const BakeTile& tile : all.tiles) {
        for (size_t i = 0; i < tile.coverage.size(); ++i) {
          if (!tile.coverage[i]) continue;
          ASSERT_EQ(DecodeFace(tile.layers[velquin::FaceIndex].pixels[i]), static_cast<int>(tile.faceIds[i])) << "texel " << i;
          // The quads: the later faces over the left half win.
          if (row.overlapping && i % 200 < 100) {
            ASSERT_GE(tile.faceIds[i], 2u) << "texel " << i;
          }
        }
      }
    }
  }
}

TEST(Bake, AnOverlappingTexelCountsOnceHoweverManyFacesCoverIt) {
  // The same face one, two and three times over the same texels.
  const std::array<Point3, 3> face = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)};
  CoreMap map = FaceIndexMap();
  size_t covered = 0;
  for (size_t copies = 1; copies <= 3; ++copies) {
    SCOPED_TRACE(copies);
    const BakeResult r = BakeOne(SceneOf(UvMesh(std::vector<std::array<Point3, 3>>(copies, face))), map, SmallBake(16, 16));
    const size_t texels = static_cast<size_t>(std::count(r.tiles[0].coverage.begin(), r.tiles[0].coverage.end(), 1));
    if (copies == 1) covered = texels;
    EXPECT_EQ(texels, covered);
    EXPECT_EQ(r.stats.overlappingTexels, copies == 1 ? 0u : covered);
  }
  EXPECT_GT(covered, 100u);
}

TEST(Bake, UvsTooLargeForAnyTileAreLeftOutSoundly) {
  // Finite UVs whose texel coordinates lie beyond every integer type.
  const float huge = 1e30f;
  struct Row {
    const char* name;
    std::array<Point3, 3> face;
  };
  const Row rows[] = {
      {"far right", {Point3(huge, 0, 0), Point3(huge, 1, 0), Point3(huge * 2, 0, 0)}},
      {"far left and down", {Point3(-huge, -huge, 0), Point3(-huge, 0, 0), Point3(0, -huge, 0)}},
      {"spanning everything", {Point3(-huge, -huge, 0), Point3(huge, -huge, 0), Point3(0, huge, 0)}},
  };
  CoreMap map = FaceIndexMap();
  for (bool udim : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.name << (udim ? ", udim" : ""));
      BakeOptions opt = SmallBake(8, 8);
      opt.udim = udim;
      const Scene scene = SceneOf(UvMesh({row.face, {Point3(0, 0, 0), Point3(0.5f, 0, 0), Point3(0, 0.5f, 0)}}));
      const BakeResult r = BakeOne(scene, map, opt);
      EXPECT_EQ(r.stats.trianglesOutside, 1u);
      ASSERT_FALSE(r.tiles.empty());
      EXPECT_EQ(r.tiles[0].number, kUdimFirst);
      EXPECT_GT(EstimateBakeBytes(scene, opt, 1), 0u);
    }
  }
}

TEST(Bake, MemoryEstimateCoversOneTileAndGrowsWithTheJob) {
  const Scene scene = DefaultScene(1.0f);
  BakeOptions small = SmallBake(256, 256);
  const unsigned long long base = EstimateBakeBytes(scene, small, 1);
  EXPECT_GE(base, 256ull * 256ull * sizeof(AColor));
  BakeOptions large = SmallBake(4096, 4096);
  EXPECT_GE(EstimateBakeBytes(scene, large, 1), 4096ull * 4096ull * (sizeof(AColor) + 1));
  EXPECT_GT(EstimateBakeBytes(scene, small, 3), base + 2 * 256ull * 256ull * sizeof(AColor) - 1);
  Scene twice = scene;
  twice.objects.insert(twice.objects.end(), scene.objects.begin(), scene.objects.end());
  EXPECT_GT(EstimateBakeBytes(twice, small, 1), base);
}

TEST(Bake, AMeshWithoutTheChannelIsRefusedByName) {
  struct Row {
    std::vector<int> channels;
    int bake;
    std::string message;
  };
  const Row rows[] = {
      {{1}, 2, "test: no mapping channel 2 to bake (the mesh has mapping channel 1)"},
      {{0, 1, 2}, 3, "test: no mapping channel 3 to bake (the mesh has mapping channels 0, 1, 2)"},
      {{}, 1, "test: no mapping channel 1 to bake (the mesh has no mapping channels)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    SceneObject obj = UvMesh(UvQuad(0, 0, 1, 1));
    const MapChannel uv = obj.maps[1];
    obj.maps.clear();
    for (int c : row.channels) obj.maps[c] = uv;
    const Scene scene = SceneOf(obj);
    CoreMap map = FaceIndexMap();
    BakeOptions opt = SmallBake(8, 8);
    opt.channel = row.bake;
    try {
      BakeOne(scene, map, opt);
      ADD_FAILURE() << "no error";
    } catch (const BakeError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

}  // namespace
}  // namespace velquin::render

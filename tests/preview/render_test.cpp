// Tiny renders whose every pixel can be worked out by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <cstring>
#include <functional>
#include <set>

#include "TestScenes.h"
#include "raster/Binning.h"
#include "raster/CoreMap.h"
#include "raster/Raster.h"
#include "raster/Render.h"
#include "raster/WorkerPool.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

using fixtures::FlatMesh;
using fixtures::FrontCamera;
using fixtures::HitOnPlane;
using fixtures::ProbeMap;
using fixtures::SmallOptions;

// A quad from (x0, y0) to (x1, y1) in the z = 0 plane: two triangles, UVs
// 0..1 in channel 1.
SceneObject Quad(float x0, float y0, float x1, float y1) {
  SceneObject obj = FlatMesh({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  MapChannel uv;
  uv.tverts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  uv.tfaces = {{0, 1, 2}, {0, 2, 3}};
  obj.maps[1] = uv;
  return obj;
}

Scene OneObject(SceneObject obj, const Camera& cam = FrontCamera()) {
  Scene scene;
  scene.objects.push_back(std::move(obj));
  scene.camera = cam;
  return scene;
}

TEST(Render, CameraFacingQuadHasTheCameraAxisAsItsNormalExactly) {
  // Both the file's normals and the computed smooth ones.
  for (bool computed : {false, true}) {
    SCOPED_TRACE(computed ? "computed normals" : "given normals");
    SceneObject quad = Quad(-6, -6, 6, 6);
    if (!computed) {
      quad.normals = {{0, 0, 1}};
      quad.normalFaces = {{0, 0, 0}, {0, 0, 0}};
    }
    ProbeMap map([](ShadeContext& sc) {
      const Point3 n = sc.Normal();
      return AColor(n.x, n.y, n.z, 1);
    });
    const Image img = Render(OneObject(quad), map, SmallOptions(16, 12));
    for (const AColor& c : img.pixels) ASSERT_EQ(c, AColor(0, 0, 1, 1));
  }
}

TEST(Render, FaceNumbersAreWholeAndBelongToTheFaceUnderThePixelCentre) {
  // A 4 x 3 grid of cells, each split along the diagonal from its lower left.
  const int cells = 4, rowsOfCells = 3;
  const float size = 1.5f;
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  for (int j = 0; j <= rowsOfCells; ++j) {
    for (int i = 0; i <= cells; ++i) verts.push_back({(i - cells / 2.0f) * size, (j - rowsOfCells / 2.0f) * size, 0});
  }
  auto at = [&](int i, int j) { return static_cast<DWORD>(j * (cells + 1) + i); };
  for (int j = 0; j < rowsOfCells; ++j) {
    for (int i = 0; i < cells; ++i) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});  // below the diagonal
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});  // above it
    }
  }
  const Camera cam = FrontCamera();
  const int w = 64, h = 48;
  ProbeMap map([](ShadeContext& sc) { return AColor(static_cast<float>(sc.FaceNumber()), 0, 0, 1); });
  const Image img = Render(OneObject(FlatMesh(verts, faces), cam), map, SmallOptions(w, h));
  std::set<int> seen;
  int checked = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const AColor c = img.at(px, py);
      const Point3 p = HitOnPlane(cam, w, h, px, py);
      const float u = p.x / size + cells / 2.0f, v = p.y / size + rowsOfCells / 2.0f;
      const bool inside = u > 0 && v > 0 && u < cells && v < rowsOfCells;
      if (!inside) {
        if (u < -0.01f || v < -0.01f || u > cells + 0.01f || v > rowsOfCells + 0.01f) {
          EXPECT_EQ(c.a, 0.0f);
        }
        continue;
      }
      ASSERT_EQ(c.r, std::floor(c.r)) << "blended face value at " << px << "," << py;
      const int i = static_cast<int>(u), j = static_cast<int>(v);
      const float fu = u - i, fv = v - j;
      if (std::fabs(fu - fv) < 1e-3f || fu < 1e-3f || fv < 1e-3f) continue;  // on an edge
      const int expected = (j * cells + i) * 2 + (fv > fu ? 1 : 0);
      EXPECT_EQ(static_cast<int>(c.r), expected) << "pixel " << px << "," << py;
      seen.insert(expected);
      ++checked;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(cells * rowsOfCells * 2));
  EXPECT_GT(checked, w * h / 4);
}

TEST(Render, UvRampFollowsThePlaneLinearly) {
  const Camera cam = FrontCamera();
  const int w = 40, h = 30;
  ProbeMap map([](ShadeContext& sc) {
    const Point3 uv = sc.UVW(1);
    return AColor(uv.x, uv.y, uv.z, 1);
  });
  const Image img = Render(OneObject(Quad(-4, -3, 4, 3), cam), map, SmallOptions(w, h));
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const Point3 p = HitOnPlane(cam, w, h, px, py);
      const AColor c = img.at(px, py);
      if (std::fabs(p.x) > 3.99f || std::fabs(p.y) > 2.99f) continue;
      SCOPED_TRACE(::testing::Message() << "pixel " << px << "," << py);
      EXPECT_NEAR(c.r, (p.x + 4) / 8, 1e-5);
      EXPECT_NEAR(c.g, (p.y + 3) / 6, 1e-5);
      EXPECT_EQ(c.b, 0.0f);
    }
  }
}

TEST(Render, PerspectiveCorrectInterpolationOnATiltedQuad) {
  // Tilted away from the camera, the UV midpoint is not the screen midpoint;
  // u follows the point hit on the quad, not the screen position.
  SceneObject quad = Quad(-2, -2, 2, 2);
  quad.worldFromObject = RotationMatrix(0, -60.0f);
  ProbeMap map([](ShadeContext& sc) {
    const Point3 uv = sc.UVW(1);
    return AColor(uv.x, uv.y, 0, 1);
  });
  const Camera cam = FrontCamera(8.0f);
  const int w = 48, h = 48;
  const Image img = Render(OneObject(quad, cam), map, SmallOptions(w, h));
  // Ray-plane intersection for every pixel centre.
  const Matrix3 objectFromWorld = Inverse(quad.worldFromObject);
  const double t = std::tan(cam.fovDegrees * 3.14159265358979323846 / 360.0);
  int checked = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const Point3 dir(static_cast<float>((2.0 * (px + 0.5) / w - 1.0) * t), static_cast<float>((1.0 - 2.0 * (py + 0.5) / h) * t), -1.0f);
      const Point3 o = objectFromWorld.PointTransform(cam.position);
      const Point3 d = objectFromWorld.VectorTransform(dir);
      const float s = -o.z / d.z;
      const Point3 hit = o + d * s;
      if (std::fabs(hit.x) > 1.95f || std::fabs(hit.y) > 1.95f) continue;
      const AColor c = img.at(px, py);
      ASSERT_NEAR(c.r, (hit.x + 2) / 4, 1e-5) << px << "," << py;
      ASSERT_NEAR(c.g, (hit.y + 2) / 4, 1e-5) << px << "," << py;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

TEST(Render, BoundingBoxPositionRunsFromMinusOneToOne) {
  // An off-centre quad; its box is flat in z, which reads 0.
  const Camera cam = FrontCamera();
  const int w = 64, h = 48;
  ProbeMap map([](ShadeContext& sc) {
    const Point3 p = sc.PObjRelBox();
    return AColor(p.x, p.y, p.z, 1);
  });
  const Image img = Render(OneObject(Quad(-1, -2, 3, 1), cam), map, SmallOptions(w, h));
  float lowest[2] = {2, 2}, highest[2] = {-2, -2};
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const AColor c = img.at(px, py);
      if (c.a == 0.0f) continue;
      const Point3 p = HitOnPlane(cam, w, h, px, py);
      SCOPED_TRACE(::testing::Message() << "pixel " << px << "," << py);
      EXPECT_NEAR(c.r, (p.x + 1) / 4 * 2 - 1, 1e-5);
      EXPECT_NEAR(c.g, (p.y + 2) / 3 * 2 - 1, 1e-5);
      EXPECT_EQ(c.b, 0.0f);
      lowest[0] = std::min(lowest[0], c.r);
      lowest[1] = std::min(lowest[1], c.g);
      highest[0] = std::max(highest[0], c.r);
      highest[1] = std::max(highest[1], c.g);
    }
  }
  // The corner pixels come within a pixel of the box corners.
  EXPECT_LT(lowest[0], -0.9f);
  EXPECT_LT(lowest[1], -0.9f);
  EXPECT_GT(highest[0], 0.9f);
  EXPECT_GT(highest[1], 0.9f);
}

TEST(Render, VertexDataInterpolatesOverOneTriangleThroughTheRenderInstance) {
  SceneObject tri = FlatMesh({{-3, -2, 0}, {3, -2, 0}, {0, 3, 0}}, {{0, 1, 2}});
  tri.mesh.setVDataSupport(0);
  float* d = tri.mesh.vertexFloat(0);
  d[0] = 0.2f;
  d[1] = 0.4f;
  d[2] = 0.6f;
  // Reads the channel the way a map does: global context, node, instance, mesh.
  ProbeMap map([](ShadeContext& sc) {
    if (sc.InMtlEditor() || !sc.globContext || sc.NodeID() < 0) return AColor(-1, 0, 0, 1);
    RenderInstance* inst = sc.globContext->GetRenderInstance(sc.NodeID());
    if (!inst || !inst->mesh || !inst->mesh->vDataSupport(0)) return AColor(-2, 0, 0, 1);
    const float* v = static_cast<const float*>(inst->mesh->GetVD(0)->data);
    const Face& f = inst->mesh->faces[sc.FaceNumber()];
    const Point3 b = sc.BarycentricCoords();
    return AColor(b.x * v[f.v[0]] + b.y * v[f.v[1]] + b.z * v[f.v[2]], b.x + b.y + b.z, 0, 1);
  });
  const Camera cam = FrontCamera();
  const int w = 48, h = 40;
  const Image img = Render(OneObject(tri, cam), map, SmallOptions(w, h));
  int checked = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const AColor c = img.at(px, py);
      if (c.a == 0.0f) continue;
      const Point3 p = HitOnPlane(cam, w, h, px, py);
      // Barycentrics of p in the triangle, worked out in the plane.
      const float l2 = (p.y + 2) / 5;
      const float l1 = (p.x + 3 - 3 * l2) / 6;
      const float l0 = 1 - l1 - l2;
      SCOPED_TRACE(::testing::Message() << "pixel " << px << "," << py);
      EXPECT_NEAR(c.r, 0.2f * l0 + 0.4f * l1 + 0.6f * l2, 1e-5);
      EXPECT_NEAR(c.g, 1.0f, 1e-6);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(RenderMaps, ACallersPoolGivesTheSameBitsRenderAfterRender) {
  CoreMap normal, faces;
  normal.settings.infoType = Normal;
  faces.settings.infoType = FaceIndex;
  const std::vector<MapEvaluator*> maps = {&normal, &faces};
  const Scene scene = DefaultScene(4.0f / 3.0f);
  RenderOptions opt = SmallOptions(200, 150, 1);
  opt.samples = 4;
  opt.ids = true;
  const RenderLayers alone = RenderMaps(scene, maps, opt);
  WorkerPool pool(3);
  opt.pool = &pool;
  opt.threads = 1;  // not read: the pool's size counts
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const RenderLayers onPool = RenderMaps(scene, maps, opt);
    ASSERT_EQ(onPool.layers.size(), maps.size());
    for (size_t m = 0; m < maps.size(); ++m) {
      ASSERT_EQ(onPool.layers[m].pixels.size(), alone.layers[m].pixels.size());
      EXPECT_EQ(std::memcmp(onPool.layers[m].pixels.data(), alone.layers[m].pixels.data(),
                            alone.layers[m].pixels.size() * sizeof(AColor)),
                0)
          << "layer " << m;
    }
    EXPECT_EQ(onPool.objectIds, alone.objectIds);
    EXPECT_EQ(onPool.faceIds, alone.faceIds);
  }
  // A dismissed pool takes no more renders.
  pool.Dismiss();
  EXPECT_THROW(RenderMaps(scene, maps, opt), std::logic_error);
}

TEST(RenderMaps, EveryLayerHasTheBitsOfItsOwnRenderOnEveryThreadCount) {
  // Every query the map can make, folded into one colour; the object and
  // face under each sample; and the evaluation core with every info type.
  ProbeMap everything([](ShadeContext& sc) {
    const Point3 n = sc.Normal(), r = sc.ReflectVector(), t = sc.RefractVector(sc.GetIOR());
    const Point3 uv = sc.UVW(1), box = sc.PObjRelBox(), w = sc.VectorToNoScale(n, REF_OBJECT);
    return AColor(n.x + r.y + t.z + static_cast<float>(sc.FaceNumber()), uv.x + box.y + w.z, sc.BarycentricCoords().x,
                  static_cast<float>(sc.NodeID()));
  });
  ProbeMap ids([](ShadeContext& sc) {
    return AColor(static_cast<float>(sc.NodeID()), static_cast<float>(sc.FaceNumber()), 0, 1);
  });
  std::vector<MapEvaluator*> maps = {&everything, &ids};
  std::vector<CoreMap> core(8);
  for (int info = 0; info < 8; ++info) {
    CoreMap& m = core[static_cast<size_t>(info)];
    m.settings.infoType = info;
    m.settings.coordSys = info % 3;
    m.settings.dataChannel = 0;
    maps.push_back(&m);
  }
  // A quad before a larger one, seen straight on: pixel (10, 10), below the
  // diagonals, shows the front one's first face, pixel (1, 10), above
  // them, the back one's second.
  Scene quads;
  quads.camera = FrontCamera();
  quads.objects.push_back(Quad(-5, -5, 5, 5));
  quads.objects.push_back(Quad(-1, -1, 1, 1));
  quads.objects.back().worldFromObject = TranslationMatrix(Point3(0, 0, 1));
  struct Row {
    const char* name;
    Scene scene;
    int width, height, samples;
  };
  const Row rows[] = {{"default scene", DefaultScene(4.0f / 3.0f), 200, 150, 1},
                      {"default scene, 4 samples", DefaultScene(4.0f / 3.0f), 200, 150, 4},
                      {"two quads", quads, 20, 20, 1}};
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RenderOptions opt = SmallOptions(row.width, row.height, 1);
    opt.samples = row.samples;
    std::vector<Image> alone;
    for (MapEvaluator* map : maps) alone.push_back(Render(row.scene, *map, opt));
    opt.ids = true;
    for (int threads : {1, 3, cores}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      opt.threads = threads;
      const RenderLayers all = RenderMaps(row.scene, maps, opt);
      ASSERT_EQ(all.layers.size(), maps.size());
      for (size_t m = 0; m < maps.size(); ++m) {
        ASSERT_EQ(all.layers[m].pixels.size(), alone[m].pixels.size()) << m;
        EXPECT_EQ(std::memcmp(all.layers[m].pixels.data(), alone[m].pixels.data(), alone[m].pixels.size() * sizeof(AColor)), 0)
            << "layer " << m;
      }
      // At one sample the ids are what the id map saw.
      ASSERT_EQ(all.objectIds.size(), alone[1].pixels.size());
      ASSERT_EQ(all.faceIds.size(), alone[1].pixels.size());
      for (size_t i = 0; i < all.objectIds.size() && row.samples == 1; ++i) {
        const AColor& c = alone[1].pixels[i];
        ASSERT_EQ(all.objectIds[i], c.a == 0.0f ? -1 : static_cast<int32_t>(c.r)) << "pixel " << i;
        ASSERT_EQ(all.faceIds[i], c.a == 0.0f ? kNoFace : static_cast<uint32_t>(c.g)) << "pixel " << i;
      }
      if (row.scene.objects.size() == 2) {
        const size_t centre = 10 * 20 + 10, side = 10 * 20 + 1;
        EXPECT_EQ(all.objectIds[centre], 1);
        EXPECT_EQ(all.faceIds[centre], 0u);
        EXPECT_EQ(all.objectIds[side], 0);
        EXPECT_EQ(all.faceIds[side], 1u);
        EXPECT_EQ(all.layers[1].pixels[centre], AColor(1, 0, 0, 1));
      }
    }
  }
}

TEST(Render, EachCoveredPixelIsShadedOnce) {
  // Two triangles sharing a diagonal that runs through pixel centres.
  const Camera cam = FrontCamera();
  fixtures::CountingMap map;
  const int w = 32, h = 32;
  const Image img = Render(OneObject(Quad(-10, -10, 10, 10), cam), map, SmallOptions(w, h, 4));
  EXPECT_EQ(map.calls.load(), static_cast<long>(w * h));
  for (const AColor& c : img.pixels) ASSERT_EQ(c, AColor(1, 1, 1, 1));
}

TEST(Render, SamplesAverageStratifiedPositions) {
  // Half of a pixel column covered: the edge pixels average to fractions.
  const Camera cam = FrontCamera();
  ProbeMap map([](ShadeContext&) { return AColor(1, 1, 1, 1); });
  RenderOptions opt = SmallOptions(16, 16);
  opt.samples = 16;
  const Image img = Render(OneObject(Quad(-100, -100, 0, 100), cam), map, opt);
  // The quad's right edge x = 0 falls on the boundary between columns 7 and 8.
  EXPECT_EQ(img.at(7, 5), AColor(1, 1, 1, 1));
  EXPECT_EQ(img.at(8, 5), AColor(0, 0, 0, 0));
  opt.samples = 1;
  const Image sharp = Render(OneObject(Quad(-100, -100, 0.1f, 100), cam), map, opt);
  opt.samples = 16;
  const Image soft = Render(OneObject(Quad(-100, -100, 0.1f, 100), cam), map, opt);
  EXPECT_EQ(sharp.at(8, 5).a, 0.0f);
  EXPECT_GT(soft.at(8, 5).a, 0.0f);
  EXPECT_LT(soft.at(8, 5).a, 1.0f);
}

TEST(Render, GeometryBehindAndBesideTheCameraIsClippedWithoutCracks) {
  // A ground plane that runs under and behind the camera: everything below
  // the horizon is covered and belongs to a face of the plane.
  SceneObject ground = MakeGrid("ground", 400, 400, 20, 20);
  Camera cam;
  cam.position = Point3(0, 0, 1);
  cam.target = Point3(0, 10, 1);
  cam.up = Point3(0, 0, 1);
  cam.fovDegrees = 90;
  ProbeMap map([](ShadeContext& sc) { return AColor(static_cast<float>(sc.FaceNumber()), 0, 0, 1); });
  const int w = 64, h = 64;
  const Image img = Render(OneObject(ground, cam), map, SmallOptions(w, h, 4));
  for (int py = h / 2 + 1; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const AColor c = img.at(px, py);
      ASSERT_EQ(c.a, 1.0f) << "uncovered pixel " << px << "," << py;
      ASSERT_EQ(c.r, std::floor(c.r));
      ASSERT_LT(c.r, 800.0f);
    }
  }
  for (int px = 0; px < w; ++px) EXPECT_EQ(img.at(px, 0).a, 0.0f);
}

Point3 Cross(const Point3& u, const Point3& v) {
  return Point3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}
double Dot(const Point3& u, const Point3& v) {
  return static_cast<double>(u.x) * v.x + static_cast<double>(u.y) * v.y + static_cast<double>(u.z) * v.z;
}

// Where the ray through the centre of pixel (px, py) of a FrontCamera meets
// the plane through `on` with normal `n`; false when the plane lies behind
// the camera or along the ray.
bool HitPlane(const Camera& cam, int w, int h, int px, int py, const Point3& on, const Point3& n,
              Point3& hit) {
  const double t = std::tan(cam.fovDegrees * 3.14159265358979323846 / 360.0);
  const double aspect = static_cast<double>(w) / h;
  const Point3 dir(static_cast<float>((2.0 * (px + 0.5) / w - 1.0) * t * aspect),
                   static_cast<float>((1.0 - 2.0 * (py + 0.5) / h) * t), -1.0f);
  const double along = Dot(dir, n);
  if (std::fabs(along) < 1e-12) return false;
  const double s = Dot(on - cam.position, n) / along;
  if (s <= 0) return false;
  hit = cam.position + dir * static_cast<float>(s);
  return true;
}

// Barycentric coordinates of p (in the triangle's plane) in triangle v.
Point3 BarycentricOf(const Point3 (&v)[3], const Point3& p) {
  const Point3 n = Cross(v[1] - v[0], v[2] - v[0]);
  const double nn = Dot(n, n);
  return Point3(static_cast<float>(Dot(Cross(v[2] - v[1], p - v[1]), n) / nn),
                static_cast<float>(Dot(Cross(v[0] - v[2], p - v[2]), n) / nn),
                static_cast<float>(Dot(Cross(v[1] - v[0], p - v[0]), n) / nn));
}

// Renders face v (UVW corners uvw in channel 1) and compares every pixel
// clear of its edges with the plane's barycentrics and UVW at the point
// under the pixel centre; the first wrong pixel ends the check.
void ExpectThePlanesValues(const Point3 (&v)[3], const Point3 (&uvw)[3]) {
  SceneObject tri = FlatMesh({v[0], v[1], v[2]}, {{0, 1, 2}});
  MapChannel channel;
  channel.tverts = {uvw[0], uvw[1], uvw[2]};
  channel.tfaces = {{0, 1, 2}};
  tri.maps[1] = channel;
  ProbeMap baryMap([](ShadeContext& sc) {
    const Point3 b = sc.BarycentricCoords();
    return AColor(b.x, b.y, b.z, static_cast<float>(sc.FaceNumber()) + 1);
  });
  ProbeMap uvwMap([](ShadeContext& sc) {
    const Point3 t = sc.UVW(1);
    return AColor(t.x, t.y, t.z, 1);
  });
  const Camera cam = FrontCamera();
  const int w = 48, h = 40;
  const Image bary = Render(OneObject(tri, cam), baryMap, SmallOptions(w, h));
  const Image uv = Render(OneObject(tri, cam), uvwMap, SmallOptions(w, h));
  const Point3 normal = Cross(v[1] - v[0], v[2] - v[0]);
  int checked = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      Point3 p;
      if (!HitPlane(cam, w, h, px, py, v[0], normal, p)) continue;
      const Point3 l = BarycentricOf(v, p);
      const float margin = 1e-3f;
      const bool inside = l.x > margin && l.y > margin && l.z > margin;
      const bool outside = l.x < -margin || l.y < -margin || l.z < -margin;
      if (!inside && !outside) continue;  // on an edge
      SCOPED_TRACE(::testing::Message() << "pixel " << px << "," << py << ", plane barycentrics " << l.x
                                        << " " << l.y << " " << l.z);
      const AColor b = bary.at(px, py), t = uv.at(px, py);
      if (outside) {
        ASSERT_EQ(b.a, 0.0f);
        continue;
      }
      ASSERT_EQ(b.a, 1.0f) << "face 0 covers the pixel";
      ASSERT_NEAR(b.r, l.x, 1e-4);
      ASSERT_NEAR(b.g, l.y, 1e-4);
      ASSERT_NEAR(b.b, l.z, 1e-4);
      const Point3 expected = uvw[0] * l.x + uvw[1] * l.y + uvw[2] * l.z;
      ASSERT_NEAR(t.r, expected.x, 1e-4);
      ASSERT_NEAR(t.g, expected.y, 1e-4);
      ASSERT_NEAR(t.b, expected.z, 1e-4);
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

TEST(Render, ClippedFaceKeepsTheBarycentricsAndUvwOfItsPlane) {
  // A corner made by clipping carries its position in the original face, so
  // a face cut by the guard band or the near plane reads like one never cut.
  struct Row {
    const char* name;
    Point3 v[3];
  };
  const Row rows[] = {
      {"inside the view (not clipped)", {{-3, -2.5f, 0}, {3.5f, -1, 0}, {-0.5f, 3, 0}}},
      {"cut by the guard band", {{-90, -70, 0}, {120, -40, 0}, {-20, 110, 0}}},
      {"cut by the guard band, other winding", {{-90, -70, 0}, {-20, 110, 0}, {120, -40, 0}}},
      // A corner just in front of the camera, far to one side, lands far
      // outside the fixed-point range unless that side's plane cuts it off.
      {"cut by the left guard plane close to the camera", {{-50, 0, 9.99f}, {3, -2, 0}, {2, 3, -5}}},
      {"cut by the right guard plane close to the camera", {{50, 0, 9.99f}, {-2, 3, -5}, {-3, -2, 0}}},
      {"cut by the top guard plane close to the camera", {{0, 50, 9.99f}, {-2, -3, 0}, {3, -2, -5}}},
      {"cut by the bottom guard plane close to the camera", {{0, -50, 9.99f}, {3, 2, -5}, {-2, 3, 0}}},
      // Floors under the camera that run behind it.
      {"cut by the near plane, two corners behind", {{-6, -2, 30}, {9, -2, 24}, {1, -2, -40}}},
      {"cut by the near plane, one corner behind", {{-30, -2, -20}, {2, -2, 25}, {35, -2, -35}}},
  };
  const Point3 uvw[3] = {{0.1f, 0.7f, 0.3f}, {0.9f, 0.2f, 0.5f}, {0.4f, 0.45f, 1.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectThePlanesValues(row.v, uvw);
  }
}

TEST(Render, NearerSurfaceWinsAndTiesGoToTheFirstInSceneOrder) {
  SceneObject front = Quad(-1, -1, 1, 1);
  front.worldFromObject = TranslationMatrix(Point3(0, 0, 1));
  // Both triangles twice over: faces 2 and 3 lie exactly on faces 0 and 1.
  SceneObject doubled = FlatMesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}});
  struct Row {
    const char* name;
    std::vector<SceneObject> objects;
    int centreNode, sideNode;  // object under pixel (10, 10) and under (1, 10)
  };
  const Row rows[] = {
      {"nearer object listed second", {Quad(-5, -5, 5, 5), front}, 1, 0},
      {"nearer object listed first", {front, Quad(-5, -5, 5, 5)}, 0, 1},
      {"coplanar objects", {Quad(-5, -5, 5, 5), Quad(-5, -5, 5, 5)}, 0, 0},
      {"coplanar faces of one object", {doubled}, 0, 0},
  };
  ProbeMap map([](ShadeContext& sc) {
    return AColor(static_cast<float>(sc.NodeID()), static_cast<float>(sc.FaceNumber()), 0, 1);
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    scene.camera = FrontCamera();
    scene.objects = row.objects;
    const Image img = Render(scene, map, SmallOptions(20, 20));
    EXPECT_EQ(img.at(10, 10).r, static_cast<float>(row.centreNode));
    EXPECT_EQ(img.at(1, 10).r, static_cast<float>(row.sideNode));
    for (const AColor& c : img.pixels) ASSERT_LT(c.g, 2.0f) << "a face after an equal one drawn over it";
  }
}

// Where the ray through a point of the image, in pixels, meets the plane
// z = planeZ, for a FrontCamera at z = 10.
Point3 HitAt(const Camera& cam, int width, int height, double x, double y, float planeZ) {
  const double t = std::tan(cam.fovDegrees * 3.14159265358979323846 / 360.0);
  const double aspect = static_cast<double>(width) / height;
  const double nx = 2.0 * x / width - 1.0, ny = 1.0 - 2.0 * y / height;
  const double d = cam.position.z - planeZ;
  return Point3(static_cast<float>(nx * t * aspect * d), static_cast<float>(ny * t * d), planeZ);
}

TEST(Render, ObjectIdsNameTheObjectUnderEachPixelsFirstSample) {
  // A quad in front of a larger one; the ids name what lies under each
  // pixel's first sample, on the boundaries too.
  Scene scene;
  scene.camera = FrontCamera();
  scene.objects.push_back(Quad(-2, -2, 2, 2));
  SceneObject front = Quad(-1, -1, 1, 1);
  front.worldFromObject = TranslationMatrix(Point3(0, 0, 1));
  scene.objects.push_back(front);
  ProbeMap map([](ShadeContext& sc) { return AColor(static_cast<float>(sc.NodeID()), 0, 0, 1); });
  const int w = 20, h = 20;
  for (int samples : {1, 4}) {
    SCOPED_TRACE(testing::Message() << samples << " samples");
    RenderOptions opt = SmallOptions(w, h);
    opt.samples = samples;
    std::vector<int32_t> ids(3, 7);
    opt.objectIds = &ids;
    const Image img = Render(scene, map, opt);
    opt.objectIds = nullptr;
    opt.ids = true;
    const RenderLayers layers = RenderMaps(scene, {}, opt);
    EXPECT_TRUE(layers.layers.empty());
    // RenderMaps' ids are those at the pixel centre: the first sample's at one sample.
    if (samples == 1) {
      EXPECT_EQ(layers.objectIds, ids);
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(w * h));
    const std::pair<int, int> first = SampleOffsets(samples)[0];
    int seen[3] = {0, 0, 0}, mixed = 0;  // background, object 0, object 1; pixels with more than one
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const double x = px + static_cast<double>(first.first) / kSubPixel, y = py + static_cast<double>(first.second) / kSubPixel;
        const Point3 onFront = HitAt(scene.camera, w, h, x, y, 1), onBack = HitAt(scene.camera, w, h, x, y, 0);
        // Samples within a hair of an edge are left to the fill rule.
        auto inside = [](const Point3& p, float half) {
          const float d = std::max(std::fabs(p.x), std::fabs(p.y)) - half;
          return std::fabs(d) < 1e-4f ? 2 : d < 0 ? 1 : 0;
        };
        const int inFront = inside(onFront, 1), inBack = inside(onBack, 2);
        if (inFront == 2 || (inFront == 0 && inBack == 2)) continue;
        const int32_t expected = inFront ? 1 : inBack ? 0 : -1;
        EXPECT_EQ(ids[static_cast<size_t>(py * w + px)], expected) << "pixel " << px << "," << py;
        ++seen[expected + 1];
        // Pixels whose samples do not all agree: the boundaries.
        const AColor& c = img.at(px, py);
        mixed += (c.a != 0.0f && c.a != 1.0f) || (c.a == 1.0f && c.r != std::floor(c.r));
      }
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    if (samples > 1) {
      EXPECT_GT(mixed, 0);
    }
  }
}

TEST(RenderMaps, IdsAreThoseAtThePixelCentreOnEverySampleCount) {
  // A grid of cells, each split along its diagonal, at a size whose edges
  // cross many pixels: at 4 and 9 samples the face numbers and objects are
  // those at the pixel centre, checked against the geometry, and bit for bit
  // those of one sample, also where the first sample lies in another face.
  const int cells = 4, rowsOfCells = 3;
  const float size = 1.5f;
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  for (int j = 0; j <= rowsOfCells; ++j) {
    for (int i = 0; i <= cells; ++i) verts.push_back({(i - cells / 2.0f) * size, (j - rowsOfCells / 2.0f) * size, 0});
  }
  auto at = [&](int i, int j) { return static_cast<DWORD>(j * (cells + 1) + i); };
  for (int j = 0; j < rowsOfCells; ++j) {
    for (int i = 0; i < cells; ++i) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  const Scene scene = OneObject(FlatMesh(verts, faces));
  const int w = 64, h = 48;
  // The face under the point (x, y) of the image, -2 near an edge.
  auto faceAt = [&](double x, double y) {
    const Point3 p = HitAt(scene.camera, w, h, x, y, 0);
    const float u = p.x / size + cells / 2.0f, v = p.y / size + rowsOfCells / 2.0f;
    if (u < -1e-3f || v < -1e-3f || u > cells + 1e-3f || v > rowsOfCells + 1e-3f) return -1;
    const int i = static_cast<int>(u), j = static_cast<int>(v);
    const float fu = u - i, fv = v - j;
    if (std::fabs(fu - fv) < 1e-3f || fu < 1e-3f || fv < 1e-3f || fu > 1 - 1e-3f || fv > 1 - 1e-3f) return -2;
    return (j * cells + i) * 2 + (fv > fu ? 1 : 0);
  };
  RenderOptions opt = SmallOptions(w, h, 3);
  opt.ids = true;
  const RenderLayers one = RenderMaps(scene, {}, opt);
  int exact = 0, elsewhere = 0;
  for (int samples : {4, 9}) {
    opt.samples = samples;
    const RenderLayers many = RenderMaps(scene, {}, opt);
    EXPECT_EQ(many.faceIds, one.faceIds) << samples << " samples";
    EXPECT_EQ(many.objectIds, one.objectIds) << samples << " samples";
    const std::pair<int, int> first = SampleOffsets(samples)[0];
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const size_t i = static_cast<size_t>(py * w + px);
        const int atCentre = faceAt(px + 0.5, py + 0.5);
        if (atCentre >= 0) {
          EXPECT_EQ(many.faceIds[i], static_cast<uint32_t>(atCentre)) << "pixel " << px << "," << py;
          ++exact;
        } else if (atCentre == -1) {
          EXPECT_EQ(many.faceIds[i], kNoFace) << "pixel " << px << "," << py;
        }
        const int atFirst = faceAt(px + static_cast<double>(first.first) / kSubPixel,
                                   py + static_cast<double>(first.second) / kSubPixel);
        if (atFirst >= 0 && atCentre >= 0 && atFirst != atCentre) ++elsewhere;
      }
    }
  }
  EXPECT_GT(exact, w * h / 2);
  EXPECT_GT(elsewhere, 0);  // pixels whose first sample lies in another face than their centre
}

TEST(Render, TheLongestAcceptedRowsAndColumnsRender) {
  // One pixel high or wide at the largest accepted side, every pixel
  // covered by a quad far larger than the view.
  for (const auto& [w, h] : {std::pair<int, int>{kMaxImageSide, 1}, std::pair<int, int>{1, kMaxImageSide}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    ProbeMap map([](ShadeContext& sc) { return AColor(static_cast<float>(sc.FaceNumber()), 0, 0, 1); });
    RenderOptions opt = SmallOptions(w, h, 4);
    opt.ids = true;
    const RenderLayers r = RenderMaps(OneObject(Quad(-1e6f, -1e6f, 1e6f, 1e6f)), {&map}, opt);
    ASSERT_EQ(r.layers.size(), 1u);
    ASSERT_EQ(r.layers[0].width, w);
    ASSERT_EQ(r.layers[0].height, h);
    for (size_t i = 0; i < r.layers[0].pixels.size(); ++i) {
      ASSERT_EQ(r.layers[0].pixels[i].a, 1.0f) << "pixel " << i;
      ASSERT_EQ(r.objectIds[i], 0) << "pixel " << i;
      ASSERT_EQ(static_cast<float>(r.faceIds[i]), r.layers[0].pixels[i].r) << "pixel " << i;
    }
  }
}

TEST(Render, MaterialEditorSampleHasNoRenderInstance) {
  ProbeMap map([](ShadeContext& sc) {
    return AColor(static_cast<float>(sc.InMtlEditor()), static_cast<float>(sc.NodeID()), sc.globContext ? 1.0f : 0.0f, 1);
  });
  const Image img = Render(MtlEditorScene(1.0f), map, SmallOptions(24, 24));
  EXPECT_EQ(img.at(12, 12), AColor(1, -1, 0, 1));
  EXPECT_EQ(img.at(0, 0).a, 0.0f);
}

TEST(Render, BadOptionsAreRejected) {
  ProbeMap map([](ShadeContext&) { return AColor(); });
  const Scene scene = OneObject(Quad(-1, -1, 1, 1));
  struct Row {
    int width, height, samples;
  };
  for (const Row& row : {Row{0, 10, 1}, Row{10, -1, 1}, Row{kMaxImageSide + 1, 10, 1}, Row{10, 10, 0}, Row{10, 10, kMaxSamples + 1}}) {
    SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height << " samples " << row.samples);
    RenderOptions opt = SmallOptions(row.width, row.height);
    opt.samples = row.samples;
    EXPECT_THROW(Render(scene, map, opt), std::invalid_argument);
  }
  SceneObject broken = FlatMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
  EXPECT_THROW(Render(OneObject(broken), map, SmallOptions(8, 8)), std::invalid_argument);
}

TEST(Render, ObjectsWhoseIndicesRunPastTheirDataAreRejected) {
  struct Row {
    const char* name;
    std::function<void(SceneObject&)> spoil;
    std::string message;
  };
  const Row rows[] = {
      {"vertex index equal to the vertex count", [](SceneObject& o) { o.mesh.faces[1].v[2] = 4; },
       "test: face 1 refers to missing vertex 4"},
      {"normal index equal to the normal count",
       [](SceneObject& o) {
         o.normals = {{0, 0, 1}};
         o.normalFaces = {{0, 0, 0}, {0, 1, 0}};
       },
       "test: normal channel face 1 refers to missing vertex 1"},
      {"UVW index equal to the UVW count", [](SceneObject& o) { o.maps[1].tfaces[0][1] = 4; },
       "test: mapping channel 1 face 0 refers to missing vertex 4"},
      {"normal faces fewer than the faces",
       [](SceneObject& o) {
         o.normals = {{0, 0, 1}};
         o.normalFaces = {{0, 0, 0}};
       },
       "test: normal channel has 1 faces, the mesh 2"},
      {"UVW faces more than the faces", [](SceneObject& o) { o.maps[1].tfaces.push_back({0, 1, 2}); },
       "test: mapping channel 1 has 3 faces, the mesh 2"},
  };
  ProbeMap map([](ShadeContext&) { return AColor(1, 1, 1, 1); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SceneObject quad = Quad(-1, -1, 1, 1);
    row.spoil(quad);
    try {
      Render(OneObject(quad), map, SmallOptions(8, 8));
      ADD_FAILURE() << "rendered";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(Render, ProgressEndsAtOne) {
  ProbeMap map([](ShadeContext&) { return AColor(1, 1, 1, 1); });
  std::vector<double> reported;
  RenderOptions opt = SmallOptions(128, 128, 2);
  opt.progress = [&](double f) { reported.push_back(f); };
  Render(OneObject(Quad(-1, -1, 1, 1)), map, opt);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 1.0);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_GE(reported[i], reported[i - 1]);
}

TEST(Render, MapExceptionsReachTheCaller) {
  ProbeMap map([](ShadeContext&) -> AColor { throw std::runtime_error("map failed"); });
  EXPECT_THROW(Render(OneObject(Quad(-1, -1, 1, 1)), map, SmallOptions(64, 64, 4)), std::runtime_error);
}

TEST(Render, AProgressCallbackThatThrowsCancelsOnEveryThreadCount) {
  // Thrown at the first report, half way and at the last one: the render
  // stops and the exception reaches the caller; at the first report no
  // sample has been shaded yet.
  struct Cancelled {};
  const int most = static_cast<int>(std::max(8u, std::thread::hardware_concurrency()));
  const Scene scene = OneObject(Quad(-6, -6, 6, 6));
  for (double at : {0.0, 0.5, 1.0}) {
    for (int threads = 1; threads <= most; ++threads) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, cancelled at " << at);
      fixtures::CountingMap map;
      RenderOptions opt = SmallOptions(96, 64, threads);
      opt.progress = [at](double f) {
        if (f >= at) throw Cancelled{};
      };
      EXPECT_THROW(Render(scene, map, opt), Cancelled);
      if (at == 0.0) {
        EXPECT_EQ(map.calls.load(), 0);
      }
    }
  }
}

TEST(Render, CancellingStopsTheThreadsPromptly) {
  // The map holds every sample until the render's pool knows it is
  // cancelled; then each thread finishes the tile it holds and takes no
  // other, so at most one tile per thread is shaded, however the threads
  // are scheduled.
  struct Cancelled {};
  const Scene scene = OneObject(Quad(-20, -20, 20, 20));
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    fixtures::CountingMap map;
    RenderOptions opt = SmallOptions(512, 512, threads);
    opt.pool = &pool;
    opt.progress = [&](double) {
      if (map.calls.load() == 0) return;
      throw Cancelled{};
    };
    ProbeMap held([&](ShadeContext& sc) {
      const AColor c = map.Eval(sc);
      while (!pool.Halted()) std::this_thread::yield();
      return c;
    });
    EXPECT_THROW(Render(scene, held, opt), Cancelled);
    EXPECT_GT(map.calls.load(), 0L);
    EXPECT_LE(map.calls.load(), static_cast<long>(threads) * kTile * kTile);
  }
}

TEST(Render, AConstantAttributeInterpolatesExactly) {
  // The same value at every corner: every covered pixel reads exactly that
  // value, and the barycentrics sum to exactly 1, on triangles of every shape
  // and on faces cut by the clip planes (the ground plane under the camera).
  struct Row {
    const char* name;
    Scene scene;
  };
  Camera low;
  low.position = Point3(0, 0, 1);
  low.target = Point3(0, 10, 1);
  low.up = Point3(0, 0, 1);
  low.fovDegrees = 90;
  SceneObject thin = FlatMesh({{-7, -0.3f, 0}, {7, 0.1f, 0}, {0.5f, 0.2f, 0}}, {{0, 1, 2}});
  SceneObject fan = FlatMesh({{0, 0, 0}, {5, 1, 0}, {3, 4, 0}, {-2, 5, 0}, {-5, -1, 0}, {1, -5, 0}},
                             {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}});
  SceneObject tilted = Quad(-3, -3, 3, 3);
  tilted.worldFromObject = RotationMatrix(0, -50.0f);
  const Row rows[] = {
      {"quad", OneObject(Quad(-3.3f, -2.1f, 2.7f, 3.1f))},
      {"thin triangle", OneObject(thin)},
      {"fan", OneObject(fan)},
      {"tilted quad", OneObject(tilted, FrontCamera(6.0f))},
      {"clipped ground", OneObject(MakeGrid("ground", 400, 400, 7, 5), low)},
  };
  for (const Row& row : rows) {
    for (float value : {1.0f, 0.3f, 0.7f, 123.456f}) {
      SCOPED_TRACE(::testing::Message() << row.name << ", value " << value);
      Scene scene = row.scene;
      for (SceneObject& obj : scene.objects) {
        MapChannel constant;
        constant.tverts = {{value, value, value}};
        constant.tfaces.assign(static_cast<size_t>(obj.mesh.numFaces), {0, 0, 0});
        obj.maps[1] = constant;
      }
      ProbeMap map([](ShadeContext& sc) {
        const Point3 uv = sc.UVW(1), b = sc.BarycentricCoords();
        return AColor(uv.x, uv.y, uv.z, b.x + b.y + b.z);
      });
      RenderOptions opt = SmallOptions(97, 61, 3);
      opt.background = AColor(value, value, value, 1.0f);  // uncovered samples agree too
      const Image img = Render(scene, map, opt);
      for (const AColor& c : img.pixels) ASSERT_EQ(c, AColor(value, value, value, 1.0f));
    }
  }
}

SceneObject WoundQuad(bool backwards) {
  SceneObject quad = Quad(-6, -6, 6, 6);
  if (backwards) {
    for (int f = 0; f < quad.mesh.numFaces; ++f) std::swap(quad.mesh.faces[f].v[1], quad.mesh.faces[f].v[2]);
    for (FaceIndices& tf : quad.maps[1].tfaces) std::swap(tf[1], tf[2]);
  }
  return quad;
}

TEST(Render, BackFacesAreKeptFlippedOrCulled) {
  struct Row {
    BackFaceMode mode;
    bool backwards;
    AColor expected;  // the normal's z and coverage, everywhere
    unsigned long long inView, culled;
  };
  const Row rows[] = {
      {BackFaceMode::Keep, false, AColor(0, 0, 1, 1), 2, 0},  {BackFaceMode::Keep, true, AColor(0, 0, -1, 1), 2, 0},
      {BackFaceMode::Flip, false, AColor(0, 0, 1, 1), 2, 0},  {BackFaceMode::Flip, true, AColor(0, 0, 1, 1), 2, 0},
      {BackFaceMode::Cull, false, AColor(0, 0, 1, 1), 2, 0},  {BackFaceMode::Cull, true, AColor(0, 0, 0, 0), 0, 2},
  };
  for (const Row& row : rows) {
    for (bool given : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(row.mode) << (row.backwards ? ", backwards" : "")
                                        << (given ? ", normals given" : ", flat normals"));
      SceneObject quad = WoundQuad(row.backwards);
      if (given) {
        quad.normals = {{0, 0, row.backwards ? -1.0f : 1.0f}};
        quad.normalFaces = {{0, 0, 0}, {0, 0, 0}};
      }
      ProbeMap map([](ShadeContext& sc) {
        const Point3 n = sc.Normal();
        return AColor(n.x, n.y, n.z, 1);
      });
      RenderOptions opt = SmallOptions(16, 12);
      opt.backFaces = row.mode;
      RenderStats stats;
      opt.stats = &stats;
      opt.request.flags &= given ? ~ULONG{0} : ~MTLREQ_PHONG;
      const Image img = Render(OneObject(quad), map, opt);
      for (const AColor& c : img.pixels) ASSERT_EQ(c, row.expected);
      EXPECT_EQ(stats.inView, row.inView);
      EXPECT_EQ(stats.culled, row.culled);
    }
  }
}

TEST(Render, ReflectionAndRefractionOfABackFaceDoNotDependOnHowItsNormalIsKept) {
  // Seen from behind through a tilted quad: the ray reflects and bends at
  // the side it meets, the same whether the normal is kept or flipped.
  SceneObject quad = WoundQuad(true);
  quad.worldFromObject = RotationMatrix(0, -35.0f);
  ProbeMap map([](ShadeContext& sc) {
    const Point3 r = sc.ReflectVector(), t = sc.RefractVector(1.3f);
    return AColor(r.x + 10 * t.x, r.y + 10 * t.y, r.z + 10 * t.z, 1);
  });
  RenderOptions opt = SmallOptions(24, 20);
  opt.backFaces = BackFaceMode::Flip;
  const Image flipped = Render(OneObject(quad), map, opt);
  opt.backFaces = BackFaceMode::Keep;
  const Image kept = Render(OneObject(quad), map, opt);
  for (size_t i = 0; i < kept.pixels.size(); ++i) ASSERT_EQ(kept.pixels[i], flipped.pixels[i]) << i;
  EXPECT_EQ(kept.at(12, 10).a, 1.0f);
}

TEST(Render, FacesOutOfViewAreCountedByWhy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    SceneObject obj;
    RenderStats expected;
    const char* warning;  // words of NothingInView, or empty
  };
  auto stats = [](unsigned long long inView, unsigned long long degenerate, unsigned long long nonFinite,
                  unsigned long long outside) {
    RenderStats s;
    s.inView = inView;
    s.degenerate = degenerate;
    s.nonFinite = nonFinite;
    s.outside = outside;
    return s;
  };
  const Row rows[] = {
      {"in view", Quad(-1, -1, 1, 1), stats(2, 0, 0, 0), ""},
      {"collinear", FlatMesh({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, {{0, 1, 2}, {1, 2, 3}, {0, 0, 0}}), stats(0, 3, 0, 0),
       "3 degenerate"},
      {"not finite", FlatMesh({{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {1e30f, 1e30f, 1e30f}}, {{0, 1, 2}, {0, 1, 3}}),
       stats(0, 0, 1, 1), "1 not finite"},
      {"behind the camera", FlatMesh({{0, 0, 20}, {1, 0, 20}, {0, 1, 20}}, {{0, 1, 2}}), stats(0, 0, 0, 1), "1 out of the view"},
      {"beside the view", FlatMesh({{50, 0, 0}, {51, 0, 0}, {50, 1, 0}}, {{0, 1, 2}}), stats(0, 0, 0, 1), "1 out of the view"},
      {"mixed", FlatMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {0, 1, 3}}), stats(1, 1, 0, 0), ""},
      {"too small", FlatMesh({{0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0}}, {{0, 1, 2}}), stats(1, 0, 0, 0),
       "1 too small to cover a sample"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixtures::CountingMap map;
    RenderOptions opt = SmallOptions(32, 24, 2);
    RenderStats got;
    opt.stats = &got;
    Render(OneObject(row.obj), map, opt);
    EXPECT_EQ(got.inView, row.expected.inView);
    EXPECT_EQ(got.degenerate, row.expected.degenerate);
    EXPECT_EQ(got.nonFinite, row.expected.nonFinite);
    EXPECT_EQ(got.outside, row.expected.outside);
    const std::string warning = NothingInView(got);
    if (*row.warning) {
      EXPECT_NE(warning.find(row.warning), std::string::npos) << warning;
    } else {
      EXPECT_EQ(warning, "");
    }
  }
}

TEST(Render, ManySamplesPerPixelAreShadedInBoundedBlocks) {
  // More samples than one tile's buffer holds: every sample is still shaded
  // once, and the object index is kept.
  fixtures::CountingMap map;
  RenderOptions opt = SmallOptions(40, 33, 3);
  opt.samples = 257;
  std::vector<int32_t> ids;
  opt.objectIds = &ids;
  const Image img = Render(OneObject(Quad(-20, -20, 20, 20)), map, opt);
  EXPECT_EQ(map.calls.load(), 40L * 33 * 257);
  for (const AColor& c : img.pixels) ASSERT_EQ(c, AColor(1, 1, 1, 1));
  ASSERT_EQ(ids.size(), size_t{40 * 33});
  for (int32_t id : ids) ASSERT_EQ(id, 0);
}

TEST(Render, MemoryEstimateOfStackedFacesStaysBounded) {
  // A hundred thousand faces stacked over a 4096 x 4096 image: every face on
  // every tile would be 1.6 G bin entries; the batches keep the estimate
  // (and the render) far below that.
  std::vector<Point3> verts;
  std::vector<FaceIndices> faces;
  for (DWORD i = 0; i < 100000; ++i) {
    const float z = static_cast<float>(i) * 1e-5f;
    verts.insert(verts.end(), {{-50, -50, z}, {50, -50, z}, {0, 80, z}});
    faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  RenderOptions opt = SmallOptions(4096, 4096, 16);
  const unsigned long long bytes = EstimateRenderBytes(OneObject(FlatMesh(verts, faces)), opt);
  EXPECT_LT(bytes, 1ull << 30);
  EXPECT_GT(bytes, 4096ull * 4096 * sizeof(AColor));
}

}  // namespace
}  // namespace velquin::render

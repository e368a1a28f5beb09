// glTF meshes rendered with the evaluation core: a face a mirroring node
// turns over keeps the file's corner order (barycentric coordinates, UVW and
// vertex data follow the file), and its front stays where the file put it,
// for culling, flipping and flat normals alike.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "GltfFixture.h"
#include "TestScenes.h"
#include "mesh/MeshLoader.h"
#include "raster/Bake.h"
#include "raster/CoreMap.h"
#include "raster/Projection.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

namespace fs = std::filesystem;
using velquin_test::GltfFixture;

// One triangle, (0, 0) (4, 0) (0, 4) in the file, facing +z there, with a
// UV set and a scalar; placed by `node`.
struct MirroredTriangle {
  const Point3 uv[3] = {{0.125f, 0.25f, 0}, {0.875f, 0.375f, 0}, {0.5f, 0.75f, 0}};
  const float data[3] = {0.125f, 0.5f, 0.875f};
  fs::path file;

  explicit MirroredTriangle(const std::string& node) {
    GltfFixture g;
    const int pos = g.Floats({0, 0, 0, 4, 0, 0, 0, 4, 0}, "VEC3");
    const int tex = g.Floats({uv[0].x, uv[0].y, uv[1].x, uv[1].y, uv[2].x, uv[2].y}, "VEC2");
    const int value = g.Floats({data[0], data[1], data[2]}, "SCALAR");
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" +
               std::to_string(tex) + ",\"_VALUE\":" + std::to_string(value) + "}}]}]";
    g.nodes = "[" + node + "]";
    file = fs::temp_directory_path() / ("velquin-mirror-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".gltf");
    g.WriteEmbedded(file);
  }
  ~MirroredTriangle() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

// The scene of the file seen from (0, 0, z).
Scene SceneOf(const fs::path& file, float z) {
  Scene scene;
  scene.objects.push_back(LoadMesh(file.string()));
  scene.camera = fixtures::FrontCamera(z > 0 ? z : -z);
  scene.camera.position = Point3(0, 0, z);
  return scene;
}

Image RenderCore(const Scene& scene, int infoType, BackFaceMode backFaces = BackFaceMode::Keep, int coordSys = 0) {
  CoreMap map;
  map.settings.infoType = infoType;
  map.settings.wrapMode = velquin::None;
  map.settings.uvwChannel = 1;
  map.settings.dataChannel = 0;
  map.settings.coordSys = coordSys;
  RenderOptions opt = fixtures::SmallOptions(48, 48);
  opt.request = map.Request();
  opt.backFaces = backFaces;
  return Render(scene, map, opt);
}

size_t Covered(const Image& img) {
  size_t n = 0;
  for (const AColor& c : img.pixels) n += c.a > 0.0f;
  return n;
}

TEST(GltfRender, MirroredFacesKeepTheFilesCornerOrder) {
  // Mirrored in x and moved into view: file vertex 1 lands at (-2, -2).
  const MirroredTriangle tri("{\"mesh\":0,\"translation\":[2,-2,0],\"scale\":[-1,1,1]}");
  const Scene scene = SceneOf(tri.file, 10);
  const SceneObject& obj = scene.objects[0];
  const Image bary = RenderCore(scene, velquin::BaryCoords);
  const Image uvw = RenderCore(scene, velquin::UvwCoords);
  const Image data = RenderCore(scene, velquin::VertexData);
  ASSERT_GT(Covered(bary), 100u);
  // The sample where the second barycentric is largest lies nearest file
  // vertex 1, and the sample's UVW and vertex data are the file's values
  // weighted by the barycentrics, in the file's order.
  size_t best = 0;
  for (size_t i = 0; i < bary.pixels.size(); ++i) {
    const AColor& b = bary.pixels[i];
    if (b.a == 0.0f) continue;
    if (b.g > bary.pixels[best].g) best = i;
    Point3 uv(0, 0, 0);
    float value = 0;
    const float w[3] = {b.r, b.g, b.b};
    for (int k = 0; k < 3; ++k) {
      const DWORD v = obj.mesh.faces[0].v[k];
      EXPECT_EQ(v, static_cast<DWORD>(k));
      uv += tri.uv[k] * w[k];
      value += tri.data[k] * w[k];
    }
    ASSERT_NEAR(uvw.pixels[i].r, uv.x, 1e-5f) << i;
    ASSERT_NEAR(uvw.pixels[i].g, uv.y, 1e-5f) << i;
    ASSERT_NEAR(data.pixels[i].r, value, 1e-5f) << i;
  }
  const Point3 hit = fixtures::HitOnPlane(scene.camera, bary.width, bary.height, static_cast<int>(best % 48),
                                          static_cast<int>(best / 48));
  EXPECT_LT((hit - Point3(-2, -2, 0)).Length(), 0.5f);
  EXPECT_GT(bary.pixels[best].g, 0.9f);
}

TEST(GltfRender, CullUnderAMirrorRemovesTheFacesSeenFromBehind) {
  // The file's front faces +z; mirroring in x keeps it there, though the
  // corners now turn the other way on the screen.
  for (const char* node : {"{\"mesh\":0,\"translation\":[2,-2,0],\"scale\":[-1,1,1]}",
                           "{\"mesh\":0,\"translation\":[-2,-2,0]}"}) {
    SCOPED_TRACE(node);
    const MirroredTriangle tri(node);
    const Scene front = SceneOf(tri.file, 10), back = SceneOf(tri.file, -10);
    const size_t seen = Covered(RenderCore(front, velquin::FaceIndex));
    EXPECT_GT(seen, 100u);
    EXPECT_EQ(Covered(RenderCore(front, velquin::FaceIndex, BackFaceMode::Cull)), seen);
    EXPECT_EQ(Covered(RenderCore(back, velquin::FaceIndex, BackFaceMode::Cull)), 0u);
  }
}

TEST(GltfRender, TurnedFacesShadeWithTheirFrontsNormal) {
  // The object-space normal of the mirrored face is the file's +z: in the
  // loaded normals, in smooth normals computed from the faces, and in the
  // flat normal of a render that asks for no interpolated normals.
  const MirroredTriangle tri("{\"mesh\":0,\"translation\":[2,-2,0],\"scale\":[-1,1,1]}");
  Scene scene = SceneOf(tri.file, 10);
  SceneObject& obj = scene.objects[0];
  ASSERT_EQ(obj.turnedFaces, std::vector<uint8_t>{1});
  EXPECT_EQ(obj.normals[obj.normalFaces[0][0]], Point3(0, 0, 1));
  SceneObject smooth = obj;
  ComputeSmoothNormals(smooth);
  EXPECT_EQ(smooth.normals[smooth.normalFaces[0][0]], Point3(0, 0, 1));
  SceneObject flat = obj;
  ComputeFaceNormals(flat);
  EXPECT_EQ(flat.normals[flat.normalFaces[0][0]], Point3(0, 0, 1));
  // A bake's surface of the object without normals makes the same.
  SceneObject none = obj;
  none.normals.clear();
  none.normalFaces.clear();
  const WorldSurface surface = MakeWorldSurface(none);
  EXPECT_EQ(SurfaceAt(surface, 0, Point3(1.0f / 3, 1.0f / 3, 1.0f / 3)).normal, Point3(0, 0, 1));
  for (bool interpolated : {true, false}) {
    SCOPED_TRACE(interpolated);
    fixtures::ProbeMap probe([](ShadeContext& sc) {
      const Point3 n = sc.Normal();
      return AColor(n.x, n.y, n.z, 1.0f);
    });
    RenderOptions opt = fixtures::SmallOptions(24, 24);
    opt.request.flags = interpolated ? MTLREQ_PHONG : 0;
    opt.backFaces = BackFaceMode::Keep;
    const Image img = Render(scene, probe, opt);
    size_t covered = 0;
    for (const AColor& c : img.pixels) {
      if (c.a == 0.0f) continue;
      ++covered;
      ASSERT_NEAR(c.b, 1.0f, 1e-5f);  // camera space: towards the camera
    }
    EXPECT_GT(covered, 20u);
  }
}

// A 4 x 2 rectangle in z = 0 facing +z as two UV islands: the left half
// with u along +x, the right half mirrored (u along -x); v runs up the
// rectangle. The same mesh as a glTF with TANGENT, as a glTF without (both
// placed by `node`), and as an OBJ.
struct TwoIslands {
  fs::path gltfWith, gltfWithout, obj;

  explicit TwoIslands(const std::string& node) {
    const float pos[8][2] = {{-2, -1}, {0, -1}, {0, 1}, {-2, 1}, {0, -1}, {2, -1}, {2, 1}, {0, 1}};
    const uint16_t faces[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    std::vector<float> p, n, uv, t;
    std::string text;
    for (int i = 0; i < 8; ++i) {
      const float x = pos[i][0], y = pos[i][1];
      const float u = i < 4 ? 0.05f + 0.2f * (x + 2) : 0.95f - 0.2f * x;
      const float v = 0.1f + 0.4f * (y + 1);  // up the image
      p.insert(p.end(), {x, y, 0});
      n.insert(n.end(), {0, 0, 1});
      uv.insert(uv.end(), {u, 1 - v});  // glTF: v = 0 at the top
      // What a tangent-space tool writes: +u, the bitangent up the image.
      t.insert(t.end(), {i < 4 ? 1.0f : -1.0f, 0, 0, i < 4 ? 1.0f : -1.0f});
      text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\nvt " + std::to_string(u) + " " +
              std::to_string(v) + "\n";
    }
    text += "vn 0 0 1\n";
    for (int f = 0; f < 4; ++f) {
      text += "f";
      for (int k = 0; k < 3; ++k) {
        const std::string c = std::to_string(faces[3 * f + k] + 1);
        text += " " + c + "/" + c + "/1";
      }
      text += "\n";
    }
    const std::string stem = "velquin-islands-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    gltfWith = fs::temp_directory_path() / (stem + "-t.gltf");
    gltfWithout = fs::temp_directory_path() / (stem + ".gltf");
    obj = fs::temp_directory_path() / (stem + ".obj");
    for (bool tangents : {true, false}) {
      GltfFixture g;
      const int pa = g.Floats(p, "VEC3"), na = g.Floats(n, "VEC3"), ua = g.Floats(uv, "VEC2");
      const int ta = g.Floats(t, "VEC4");
      const int ia = g.Add(std::vector<uint16_t>(faces, faces + 12), GltfFixture::kUShort, "SCALAR");
      g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"NORMAL\":" +
                 std::to_string(na) + ",\"TEXCOORD_0\":" + std::to_string(ua) +
                 (tangents ? ",\"TANGENT\":" + std::to_string(ta) : std::string()) +
                 "},\"indices\":" + std::to_string(ia) + "}]}]";
      g.nodes = "[" + node + "]";
      g.WriteEmbedded(tangents ? gltfWith : gltfWithout);
    }
    std::ofstream(obj) << text;
  }
  ~TwoIslands() {
    std::error_code ec;
    for (const fs::path& f : {gltfWith, gltfWithout, obj}) fs::remove(f, ec);
  }
};

// A tangent-space bake of the file's mesh from a source just above it
// whose normals lean towards +x and +y, rows from v = 0 up when `vDown`.
BakeTile TangentBake(const fs::path& file, bool vDown) {
  Scene target;
  target.objects.push_back(LoadMesh(file.string()));
  SceneObject bumps = MakeGrid("bumps", 4.4f, 2.4f, 4, 2);
  bumps.worldFromObject = TranslationMatrix(Point3(0, 0, 0.05f));
  bumps.normals.clear();
  for (int v = 0; v < bumps.mesh.numVerts; ++v) {
    const Point3& q = bumps.mesh.verts[v];
    bumps.normals.push_back(Point3(0.3f + 0.1f * q.x, 0.25f + 0.1f * q.y, 1).Normalize());
  }
  for (int f = 0; f < bumps.mesh.numFaces; ++f) {
    const Face& face = bumps.mesh.faces[f];
    bumps.normalFaces[static_cast<size_t>(f)] = {face.v[0], face.v[1], face.v[2]};
  }
  Scene source;
  source.objects.push_back(std::move(bumps));
  CoreMap normal;
  normal.settings.infoType = velquin::Normal;
  BakeOptions o;
  o.width = 40;
  o.height = 20;
  o.padding = 0;
  o.threads = 1;
  o.source = &source;
  o.projection.distance = 0.2f;
  o.tangentNormalLayer = 0;
  o.request = normal.Request();
  BakeResult r = BakeToMemory(target, {&normal}, o);
  EXPECT_EQ(r.tiles.size(), 1u);
  BakeTile tile = std::move(r.tiles.at(0));
  if (vDown) {
    Image& img = tile.layers[0];
    for (int y = 0; y < img.height / 2; ++y) {
      for (int x = 0; x < img.width; ++x) std::swap(img.at(x, y), img.at(x, img.height - 1 - y));
    }
    for (int y = 0; y < img.height / 2; ++y) {
      for (int x = 0; x < img.width; ++x) {
        std::swap(tile.coverage[static_cast<size_t>(y * img.width + x)],
                  tile.coverage[static_cast<size_t>((img.height - 1 - y) * img.width + x)]);
      }
    }
  }
  return tile;
}

TEST(GltfRender, TangentMapsOfAGltfWithAndWithoutTangentsAndOfTheObjAgree) {
  // As the file places it, and mirrored in x by its node (the corner order
  // kept, the faces turned over).
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "as placed");
    const TwoIslands files(mirrored ? "{\"mesh\":0,\"scale\":[-1,1,1]}" : "{\"mesh\":0}");
    const BakeTile with = TangentBake(files.gltfWith, true);
    const BakeTile without = TangentBake(files.gltfWithout, true);
    const BakeTile obj = TangentBake(files.obj, false);
    const BakeTile& ref = mirrored ? with : obj;
    const Image& img = ref.layers[0];
    size_t covered = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const size_t i = static_cast<size_t>(y * img.width + x);
        for (const BakeTile* other : {&with, &without, &obj}) ASSERT_EQ(other->coverage[i], ref.coverage[i]) << x << ", " << y;
        if (!ref.coverage[i]) continue;
        ++covered;
        // The source leans up the image and towards +x: along +u in the
        // left island, against it in the right one (u runs the other way),
        // and the other way round under the mirror.
        const AColor& c = img.at(x, y);
        ASSERT_GT(c.g, 0.55f) << x << ", " << y;
        ASSERT_EQ(c.r > 0.5f, (x < img.width / 2) != mirrored) << x << ", " << y;
        for (const BakeTile* other : {&with, &without, &obj}) {
          if (mirrored && other == &obj) continue;  // the OBJ is not mirrored
          const AColor& d = other->layers[0].at(x, y);
          ASSERT_NEAR(d.r, c.r, 1e-5f) << x << ", " << y;
          ASSERT_NEAR(d.g, c.g, 1e-5f) << x << ", " << y;
          ASSERT_NEAR(d.b, c.b, 1e-5f) << x << ", " << y;
        }
      }
    }
    EXPECT_EQ(covered, 2u * 16 * 16);
  }
}

}  // namespace
}  // namespace velquin::render

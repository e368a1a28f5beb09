// glTF meshes rendered with the evaluation core: a face a mirroring node
// turns over keeps the file's corner order (barycentric coordinates, UVW and
// vertex data follow the file), and its front stays where the file put it,
// for culling, flipping and flat normals alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "GltfFixture.h"
#include "TestScenes.h"
#include "mesh/MeshLoader.h"
#include "CoreMap.h"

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

}  // namespace
}  // namespace velquin::render

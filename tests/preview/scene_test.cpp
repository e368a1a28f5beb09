// The scene model: smooth normals (unit length, weighted by corner angle,
// the same for any triangulation) and the camera that frames a box.
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/MeshLoader.h"
#include "scene/Shapes.h"

namespace velquin::render {
namespace {

// Smooth normals are unit length whatever the faces' sizes: a box of long
// and short sides, and a sphere of many small faces.
TEST(Scene, SmoothNormalsAreUnitLength) {
  struct Row {
    const char* name;
    SceneObject obj;
  };
  Row rows[] = {
      {"box 10 x 0.5 x 3", MakeBox("box", Point3(10, 0.5f, 3))},
      {"sphere of radius 40", MakeSphere("sphere", 40, 24, 12)},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComputeSmoothNormals(row.obj);
    ASSERT_EQ(row.obj.normalFaces.size(), static_cast<size_t>(row.obj.mesh.numFaces));
    for (const FaceIndices& face : row.obj.normalFaces) {
      for (DWORD n : face) ASSERT_NEAR(row.obj.normals[n].Length(), 1.0f, 1e-5f) << "normal " << n;
    }
  }
}

// Every corner of a box has three right angles, one on each side: its
// smooth normal is the diagonal, whichever way each side's diagonal runs
// (by area, a corner on the cut would take the side twice).
TEST(Scene, SmoothNormalsWeighTheFacesByTheirCornersAngles) {
  SceneObject box = MakeBox("box", Point3(2, 4, 6));
  ComputeSmoothNormals(box);
  for (int v = 0; v < box.mesh.numVerts; ++v) {
    const Point3& p = box.mesh.verts[v];
    const Point3 want = Point3(p.x > 0 ? 1.0f : -1.0f, p.y > 0 ? 1.0f : -1.0f, p.z > 0 ? 1.0f : -1.0f).Normalize();
    const Point3 got = box.normals[static_cast<size_t>(v)];
    EXPECT_NEAR(got.x, want.x, 1e-6f) << v;
    EXPECT_NEAR(got.y, want.y, 1e-6f) << v;
    EXPECT_NEAR(got.z, want.z, 1e-6f) << v;
  }
  // A turned face adds its front.
  SceneObject turned = MakeGrid("grid", 2, 2, 1, 1);
  turned.turnedFaces.assign(static_cast<size_t>(turned.mesh.numFaces), 1);
  EXPECT_EQ(CornerNormalShare(turned.mesh, 0, 0, true).Normalize(), Point3(0, 0, -1));
  ComputeSmoothNormals(turned);
  EXPECT_EQ(turned.normals[0], Point3(0, 0, -1));
}

// A hexagonal prism without a bottom, its top a hexagon of radius 1 at
// z = 1, every face in smoothing group 1, the top cut into triangles
// `top` (OBJ face lines; one line: the loader cuts it).
std::string Prism(const std::string& top) {
  const double pi = 3.14159265358979323846;
  std::string obj;
  for (int z : {1, 0}) {
    for (int i = 0; i < 6; ++i) {
      obj += "v " + std::to_string(std::cos(i * pi / 3)) + " " + std::to_string(std::sin(i * pi / 3)) + " " +
             std::to_string(z) + "\n";
    }
  }
  obj += "s 1\n";
  for (int i = 1; i <= 6; ++i) {
    const int j = i % 6 + 1;
    obj += "f " + std::to_string(i + 6) + " " + std::to_string(j + 6) + " " + std::to_string(j) + " " + std::to_string(i) + "\n";
  }
  return obj + top;
}

TEST(Scene, ASmoothPolygonGivesTheSameNormalsHoweverItIsCut) {
  const char* tops[] = {
      "f 1 2 3 4 5 6\n",
      "f 1 2 3\nf 1 3 4\nf 1 4 5\nf 1 5 6\n",
      "f 4 5 6\nf 4 6 1\nf 4 1 2\nf 4 2 3\n",
      "f 1 2 3\nf 3 4 5\nf 5 6 1\nf 1 3 5\n",
  };
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("velquin-prism-" + std::to_string(reinterpret_cast<uintptr_t>(&tops)) + ".obj");
  // At a top corner: the top's 120 degrees along +z and the two sides' 90
  // degrees each, whose normals add to sqrt 3 along the corner's radius.
  const float pi = 3.14159265f;
  for (const char* top : tops) {
    SCOPED_TRACE(top);
    std::ofstream(file) << Prism(top);
    SceneObject loaded = LoadMesh(file.string());
    SceneObject computed = loaded;
    computed.normals.clear();
    computed.normalFaces.clear();
    ComputeSmoothNormals(computed);
    for (const SceneObject* obj : {&loaded, &computed}) {
      for (size_t f = 0; f < obj->normalFaces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
          const DWORD v = obj->mesh.faces[f].v[k];
          const Point3 p = obj->mesh.verts[v];
          const Point3 radial = Point3(p.x, p.y, 0).Normalize();
          const Point3 want = p.z > 0.5f ? (Point3(0, 0, 2 * pi / 3) + radial * (pi / 2 * std::sqrt(3.0f))).Normalize()
                                         : radial;
          const Point3 got = obj->normals[obj->normalFaces[f][static_cast<size_t>(k)]];
          ASSERT_NEAR(got.x, want.x, 2e-6f) << "vertex " << v;
          ASSERT_NEAR(got.y, want.y, 2e-6f) << "vertex " << v;
          ASSERT_NEAR(got.z, want.z, 2e-6f) << "vertex " << v;
        }
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// Where a world point lands in the image of `camera` at `aspect`: (-1, 1) on
// both axes across the image, and whether it lies in front of the camera.
bool InImage(const Camera& camera, float aspect, const Point3& world, std::string& where) {
  const Point3 p = camera.CameraFromWorld().PointTransform(world);
  const double tanHalf = std::tan(camera.fovDegrees * 3.14159265358979323846 / 360.0);
  const double depth = -p.z;
  const double x = p.x / (depth * tanHalf * aspect), y = p.y / (depth * tanHalf);
  where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") at depth " + std::to_string(depth);
  const double slack = 1e-4;
  return depth > 0 && std::fabs(x) <= 1 + slack && std::fabs(y) <= 1 + slack;
}

// A framed cube keeps all its corners in the image, seen from the axes,
// along diagonals and from odd directions, in wide and tall images.
TEST(Scene, FramedBoxKeepsEveryCornerInTheImage) {
  Box3 box;
  box.Add(Point3(-1, -2, 0.5f));
  box.Add(Point3(1, 0, 2.5f));
  const Point3 directions[] = {{0, 0, -1}, {1, 0, 0},          {-1, -1, -1},
                               {1, -1, 1}, {-0.4f, -0.5f, -1}, {0.3f, 1, -0.2f}};
  const float aspects[] = {1.0f, 16.0f / 9.0f, 0.5f};
  const float fovs[] = {20.0f, 40.0f, 90.0f};
  for (const Point3& direction : directions) {
    for (float aspect : aspects) {
      for (float fov : fovs) {
        SCOPED_TRACE("direction (" + std::to_string(direction.x) + ", " + std::to_string(direction.y) + ", " +
                     std::to_string(direction.z) + "), aspect " + std::to_string(aspect) + ", fov " +
                     std::to_string(fov));
        const Camera camera = FrameBox(box, direction, Point3(0, 0, 1), fov, aspect);
        for (int k = 0; k < 8; ++k) {
          const Point3 corner(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                              k & 4 ? box.max.z : box.min.z);
          std::string where;
          EXPECT_TRUE(InImage(camera, aspect, corner, where)) << "corner " << k << " lands at " << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velquin::render

// The scene model: smooth normals and the camera that frames a box.
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

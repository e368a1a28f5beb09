// The ear clipper on its own: polygons with corners on a straight line,
// whose triangles must cover the polygon with none of them flat.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/Polygon.h"

namespace velquin::render {
namespace {

double Area(const Point3& a, const Point3& b, const Point3& c) {
  return 0.5 * ((static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y));
}

// A corner on the line between its neighbours is never cut off as an ear
// of its own (a flat triangle), and no ear spans it on its long edge.
TEST(Polygon, CornersOnAStraightLineGiveNoFlatTriangle) {
  struct Row {
    const char* name;
    std::vector<Point3> corners;
  };
  const Row rows[] = {
      {"the first corner on a side", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, 0, 0}}},
      {"a corner on each side of a square",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}}},
      {"a run of corners along one side", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {2, 1, 0}}},
      {"wound the other way", {{-1, 0, 0}, {-1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
      {"a corner on the diagonal of a triangle", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}}},
      {"concave L with corners along its inner sides",
       {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.5f, 1, 0}, {1, 1, 0}, {1, 1.5f, 0}, {1, 2, 0}, {0, 2, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t n = row.corners.size();
    double polygon = 0;
    for (size_t i = 0; i < n; ++i) polygon += Area(Point3(0, 0, 0), row.corners[i], row.corners[(i + 1) % n]);
    std::vector<uint32_t> triangles;
    EXPECT_TRUE(TriangulatePolygon(row.corners, triangles));
    ASSERT_EQ(triangles.size(), 3 * (n - 2));
    double covered = 0;
    std::vector<int> used(n, 0);
    for (size_t t = 0; t < triangles.size(); t += 3) {
      ASSERT_LT(triangles[t], n);
      ASSERT_LT(triangles[t + 1], n);
      ASSERT_LT(triangles[t + 2], n);
      const double area = Area(row.corners[triangles[t]], row.corners[triangles[t + 1]], row.corners[triangles[t + 2]]);
      // Wound as the polygon is, and not flat.
      EXPECT_GT(area * polygon, 1e-3 * polygon * polygon)
          << "triangle " << t / 3 << ": " << triangles[t] << " " << triangles[t + 1] << " " << triangles[t + 2];
      covered += area;
      for (size_t k = 0; k < 3; ++k) ++used[triangles[t + k]];
    }
    EXPECT_NEAR(covered, polygon, 1e-9 * std::fabs(polygon));
    for (size_t i = 0; i < n; ++i) EXPECT_GT(used[i], 0) << "corner " << i << " is in no triangle";
  }
}

}  // namespace
}  // namespace velquin::render

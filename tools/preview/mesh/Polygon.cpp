#include "mesh/Polygon.h"

#include <cmath>

namespace velquin::render {

namespace {

struct Point2 {
  double x, y;
};

// Twice the signed area of (a, b, c): positive when they turn left.
double Turn(const Point2& a, const Point2& b, const Point2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Same(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// p in the closed triangle (a, b, c), which turns left; a corner's own
// position (a polygon may pass through a point twice) does not count.
bool Inside(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
  if (Same(p, a) || Same(p, b) || Same(p, c)) return false;
  return Turn(a, b, p) >= 0 && Turn(b, c, p) >= 0 && Turn(c, a, p) >= 0;
}

}  // namespace

bool TriangulatePolygon(const std::vector<Point3>& corners, std::vector<uint32_t>& triangles) {
  const size_t n = corners.size();
  if (n < 3) return false;
  if (n == 3) {
    triangles.insert(triangles.end(), {0, 1, 2});
    return true;
  }
  // The plane: across the largest axis of the Newell normal, with the
  // projection turned so that the polygon winds to the left.
  double normal[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Point3& a = corners[i];
    const Point3& b = corners[(i + 1) % n];
    normal[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
    normal[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
    normal[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
  }
  int axis = 2;
  if (std::fabs(normal[0]) > std::fabs(normal[axis])) axis = 0;
  if (std::fabs(normal[1]) > std::fabs(normal[axis])) axis = 1;
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const double flip = normal[axis] < 0 ? -1.0 : 1.0;
  std::vector<Point2> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = {corners[i][u], flip * corners[i][v]};

  std::vector<uint32_t> prev(n), next(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<uint32_t>((i + n - 1) % n);
    next[i] = static_cast<uint32_t>((i + 1) % n);
  }
  // Only reflex corners can lie inside an ear: a convex polygon is clipped
  // in linear time.
  std::vector<char> reflex(n), removed(n, 0);
  std::vector<uint32_t> reflexList;
  auto updateReflex = [&](uint32_t i) {
    const bool r = Turn(p[prev[i]], p[i], p[next[i]]) <= 0;
    if (r && !reflex[i]) reflexList.push_back(i);
    reflex[i] = r;
  };
  for (uint32_t i = 0; i < n; ++i) updateReflex(i);
  auto isEar = [&](uint32_t i) {
    if (reflex[i]) return false;
    const uint32_t a = prev[i], c = next[i];
    for (uint32_t r : reflexList) {
      if (removed[r] || !reflex[r] || r == a || r == i || r == c) continue;
      if (Inside(p[r], p[a], p[i], p[c])) return false;
    }
    return true;
  };

  bool simple = true;
  uint32_t i = 0;
  size_t left = n, sinceEar = 0;
  while (left > 3) {
    const bool ear = isEar(i);
    if (!ear && ++sinceEar <= left) {
      i = next[i];
      continue;
    }
    // No ear in a whole round: self-intersecting or degenerate. The corner
    // at hand is cut off all the same, so that every corner is used.
    if (!ear) simple = false;
    const uint32_t a = prev[i], c = next[i];
    triangles.insert(triangles.end(), {a, i, c});
    removed[i] = 1;
    next[a] = c;
    prev[c] = a;
    --left;
    sinceEar = 0;
    updateReflex(a);
    updateReflex(c);
    i = c;
  }
  triangles.insert(triangles.end(), {prev[i], i, next[i]});
  return simple;
}

}  // namespace velquin::render

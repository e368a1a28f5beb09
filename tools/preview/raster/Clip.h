// Polygon clipping against a set of planes, shared by the camera (its
// homogeneous near and guard planes) and the bake (a guard box around one
// UV tile). A plane set is anything with `double operator()(const ClipVert&,
// int plane) const`, the signed distance of a vertex to the plane (inside
// when >= 0).
#pragma once

#include <cstdint>
#include <vector>

#include "hostsdk/shading.h"

namespace velquin::render {

// A vertex in homogeneous clip space (the bake's texel grid has w = 1) with
// its barycentric position in the original face.
struct ClipVert {
  double x, y, w;
  Point3 bary;
};

inline bool LexLess(const ClipVert& a, const ClipVert& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.w < b.w;
}

// The crossing of edge (p, q) with a plane, always computed from the
// lexicographically smaller end so that two faces sharing the edge get the
// same point (and keep their shared edge watertight).
template <class Planes>
ClipVert Intersect(const ClipVert& p, const ClipVert& q, int plane, const Planes& planes) {
  const bool swap = LexLess(q, p);
  const ClipVert& a = swap ? q : p;
  const ClipVert& b = swap ? p : q;
  const double da = planes(a, plane), db = planes(b, plane);
  const double t = da / (da - db);
  ClipVert r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.w = a.w + (b.w - a.w) * t;
  // Barycentrics follow the edge in the same direction on both faces.
  r.bary = a.bary + (b.bary - a.bary) * static_cast<float>(t);
  return r;
}

// Sutherland-Hodgman clipping of a convex polygon against one plane.
template <class Planes>
void ClipPolygon(std::vector<ClipVert>& poly, std::vector<ClipVert>& scratch, int plane, const Planes& planes) {
  scratch.clear();
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const ClipVert& p = poly[i];
    const ClipVert& q = poly[(i + 1) % n];
    const bool pin = planes(p, plane) >= 0, qin = planes(q, plane) >= 0;
    if (pin) scratch.push_back(p);
    if (pin != qin) scratch.push_back(Intersect(p, q, plane, planes));
  }
  poly.swap(scratch);
}

// Clips the polygon against the planes whose bits are set in `mask`, in
// plane order, until fewer than three corners are left.
template <class Planes>
void ClipToPlanes(std::vector<ClipVert>& poly, std::vector<ClipVert>& scratch, uint32_t mask, int planeCount,
                  const Planes& planes) {
  for (int p = 0; p < planeCount && poly.size() >= 3; ++p) {
    if (mask & (1u << p)) ClipPolygon(poly, scratch, p, planes);
  }
}

// The corners of an unclipped face: each at its own vertex.
inline Point3 CornerBary(int i) { return Point3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f); }

}  // namespace velquin::render

// Triangles of a polygon by ear clipping, in the plane the polygon lies in
// most nearly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hostsdk/values.h"

namespace velquin::render {

// Appends the n - 2 triangles of the polygon with the given corners, as
// triples of corner numbers wound as the polygon is, to `triangles`. A
// simple polygon, convex or not, is covered exactly. Returns false when the
// polygon is self-intersecting or degenerate: its triangles then cover it as
// well as they can. Each ear test searches only the reflex corners near the
// ear, but the time still grows faster than n (bench/preview/polygon_bench),
// which is why callers bound n.
bool TriangulatePolygon(const std::vector<Point3>& corners, std::vector<uint32_t>& triangles);

// What TriangulatePolygon works in, kept from one polygon to the next: a
// loop over many polygons then allocates only when they grow, not for each
// one (threads that allocate at once queue at the heap under Wine).
class PolygonScratch {
 public:
  PolygonScratch();
  ~PolygonScratch();
  PolygonScratch(const PolygonScratch&) = delete;
  PolygonScratch& operator=(const PolygonScratch&) = delete;

 private:
  friend bool TriangulatePolygon(const std::vector<Point3>&, std::vector<uint32_t>&, PolygonScratch&);
  struct Store;
  std::unique_ptr<Store> store_;
};

// The same, working in `scratch`.
bool TriangulatePolygon(const std::vector<Point3>& corners, std::vector<uint32_t>& triangles,
                        PolygonScratch& scratch);

}  // namespace velquin::render

// Triangle coverage in fixed point. Vertices are snapped to 1/16384 pixel and
// edge functions are evaluated exactly in 64-bit integers, so two triangles
// that share an edge see exactly opposite edge values there; the top-left
// rule then gives every sample on the shared edge to exactly one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace velquin::render {

constexpr int kSubPixelBits = 14;
constexpr int64_t kSubPixel = int64_t{1} << kSubPixelBits;

// Fixed-point coordinates stay within this magnitude: the guard bands keep
// them far inside it, and the edge functions' products within 64 bits.
constexpr double kMaxFixed = double{1 << 30};

// A coordinate already in subpixels to the nearest whole subpixel, halves
// away from zero, so that a shape and its mirror image snap alike. Values
// beyond kMaxFixed (only a clip of enormous coordinates, whose rounding
// errors can exceed the guard band, makes them; NaN too) are held at it, so
// that the conversion is always defined.
inline int32_t RoundToSubPixel(double v) {
  if (!(v > -kMaxFixed)) return -static_cast<int32_t>(kMaxFixed);
  if (!(v < kMaxFixed)) return static_cast<int32_t>(kMaxFixed);
  return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5);
}

// A screen triangle in fixed point, oriented so that its area is positive.
struct RasterTri {
  int64_t x[3], y[3];
  int64_t area2;  // twice the area, > 0
  // Edge i is opposite vertex i: E_i(p) = a_i * p.x + b_i * p.y + c_i.
  int64_t a[3], b[3], c[3];
  // Whether a sample exactly on edge i belongs to this triangle.
  bool owns[3];
  bool swapped;  // vertices 1 and 2 were exchanged to make the area positive
};

// Sets up the triangle from fixed-point vertices; false for a degenerate one.
inline bool SetupRasterTri(const int64_t (&x)[3], const int64_t (&y)[3], RasterTri& t) {
  for (int i = 0; i < 3; ++i) {
    t.x[i] = x[i];
    t.y[i] = y[i];
  }
  t.swapped = false;
  auto area = [&] { return (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]); };
  t.area2 = area();
  if (t.area2 == 0) return false;
  if (t.area2 < 0) {
    std::swap(t.x[1], t.x[2]);
    std::swap(t.y[1], t.y[2]);
    t.swapped = true;
    t.area2 = -t.area2;
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;  // edge from vertex j to vertex k
    t.a[i] = t.y[j] - t.y[k];
    t.b[i] = t.x[k] - t.x[j];
    t.c[i] = t.x[j] * t.y[k] - t.y[j] * t.x[k];
    // Top-left rule in this orientation: the edge's inner side decides, so an
    // edge and its reversed twin in the neighbouring triangle never agree.
    t.owns[i] = t.a[i] > 0 || (t.a[i] == 0 && t.b[i] > 0);
  }
  return true;
}

// Edge values of a sample point p (fixed point); all >= 0 when inside.
inline bool Covers(const RasterTri& t, int64_t px, int64_t py, int64_t (&e)[3]) {
  for (int i = 0; i < 3; ++i) {
    e[i] = t.a[i] * px + t.b[i] * py + t.c[i];
    if (e[i] < 0 || (e[i] == 0 && !t.owns[i])) return false;
  }
  return true;
}

// Visits every covered sample of the pixels in [x0, x1) x [y0, y1):
// visit(px, py, sampleIndex, e) with the three edge values. Sample s of pixel
// (px, py) lies at (px * kSubPixel + offsets[s].first, py * kSubPixel + offsets[s].second).
template <class Visit>
void CoverTriangle(const RasterTri& t, int x0, int y0, int x1, int y1, const std::vector<std::pair<int, int>>& offsets,
                   Visit&& visit) {
  const int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  // Pixels whose sample area [p, p + 1) can meet the bounding box.
  const int px0 = static_cast<int>(std::max<int64_t>(x0, std::max<int64_t>(minX, 0) >> kSubPixelBits));
  const int px1 = static_cast<int>(std::min<int64_t>(x1 - 1, maxX >> kSubPixelBits));
  const int py0 = static_cast<int>(std::max<int64_t>(y0, std::max<int64_t>(minY, 0) >> kSubPixelBits));
  const int py1 = static_cast<int>(std::min<int64_t>(y1 - 1, maxY >> kSubPixelBits));
  const int n = static_cast<int>(offsets.size());
  int64_t e[3];
  for (int py = py0; py <= py1; ++py) {
    for (int px = px0; px <= px1; ++px) {
      for (int s = 0; s < n; ++s) {
        const int64_t sx = (int64_t{px} << kSubPixelBits) + offsets[static_cast<size_t>(s)].first;
        const int64_t sy = (int64_t{py} << kSubPixelBits) + offsets[static_cast<size_t>(s)].second;
        if (Covers(t, sx, sy, e)) visit(px, py, s, e);
      }
    }
  }
}

}  // namespace velquin::render

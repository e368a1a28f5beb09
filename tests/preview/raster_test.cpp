// Coverage under the fill rule: every sample inside a mesh of triangles
// that share edges and vertices belongs to exactly one triangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "raster/Raster.h"
#include "raster/Render.h"

namespace velquin::render {
namespace {

struct FixedTri {
  int64_t x[3], y[3];
};

// Counts, per sample of a w x h image, how many triangles cover it.
std::vector<int> Coverage(const std::vector<FixedTri>& tris, int w, int h, int samples) {
  const auto offsets = SampleOffsets(samples);
  std::vector<int> count(static_cast<size_t>(w * h * samples), 0);
  for (const FixedTri& t : tris) {
    RasterTri rt;
    if (!SetupRasterTri(t.x, t.y, rt)) continue;
    CoverTriangle(rt, 0, 0, w, h, offsets, [&](int px, int py, int s, const int64_t(&)[3]) {
      ++count[static_cast<size_t>((py * w + px) * samples + s)];
    });
  }
  return count;
}

// A fan of triangles around a centre, on a circle; the union is a convex
// polygon, and the test checks samples well inside it.
std::vector<FixedTri> Fan(int64_t cx, int64_t cy, double radius, int n, double phase, bool alternateWinding) {
  std::vector<FixedTri> tris;
  std::vector<std::pair<int64_t, int64_t>> rim;
  for (int i = 0; i < n; ++i) {
    const double a = phase + 2.0 * 3.14159265358979323846 * i / n;
    rim.emplace_back(cx + static_cast<int64_t>(std::llround(radius * std::cos(a))),
                     cy + static_cast<int64_t>(std::llround(radius * std::sin(a))));
  }
  for (int i = 0; i < n; ++i) {
    const auto& p = rim[static_cast<size_t>(i)];
    const auto& q = rim[static_cast<size_t>((i + 1) % n)];
    if (alternateWinding && i % 2) {
      tris.push_back({{cx, q.first, p.first}, {cy, q.second, p.second}});
    } else {
      tris.push_back({{cx, p.first, q.first}, {cy, p.second, q.second}});
    }
  }
  return tris;
}

TEST(FillRule, SharedEdgesAndVerticesOnSampleCentresAreCoveredOnce) {
  // A 6 x 6 grid of cells, 4 pixels each, every vertex on a pixel centre, so
  // that rows and columns of samples lie exactly on the shared edges.
  const int w = 32, h = 32, cell = 4;
  std::vector<FixedTri> tris;
  auto centre = [&](int p) { return static_cast<int64_t>(p) * kSubPixel + kSubPixel / 2; };
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 6; ++i) {
      const int64_t x0 = centre(2 + i * cell), x1 = centre(2 + (i + 1) * cell);
      const int64_t y0 = centre(2 + j * cell), y1 = centre(2 + (j + 1) * cell);
      // Alternate the diagonal so both diagonal directions are shared.
      if ((i + j) % 2) {
        tris.push_back({{x0, x1, x1}, {y0, y0, y1}});
        tris.push_back({{x0, x1, x0}, {y0, y1, y1}});
      } else {
        tris.push_back({{x0, x1, x0}, {y0, y0, y1}});
        tris.push_back({{x1, x1, x0}, {y0, y1, y1}});
      }
    }
  }
  const std::vector<int> count = Coverage(tris, w, h, 1);
  for (int py = 3; py < 2 + 6 * cell; ++py) {
    for (int px = 3; px < 2 + 6 * cell; ++px) {
      SCOPED_TRACE(testing::Message() << "pixel " << px << "," << py);
      EXPECT_EQ(count[static_cast<size_t>(py * w + px)], 1);
    }
  }
  // Outside the grid nothing is drawn.
  EXPECT_EQ(count[0], 0);
  EXPECT_EQ(count[static_cast<size_t>(w * h - 1)], 0);
}

TEST(FillRule, LoneTriangleOwnsSamplesOnItsTopAndLeftEdgesOnly) {
  // Each triangle has one edge along a row or column of pixel centres (y
  // grows downwards, so the top edge has the smallest y). The samples strictly
  // between the edge's ends are checked, in both windings.
  auto centre = [](int p) { return static_cast<int64_t>(p) * kSubPixel + kSubPixel / 2; };
  struct Row {
    const char* name;
    int x[3], y[3];      // pixel whose centre each vertex sits on
    bool alongRow;       // the edge runs along pixel row `line`, else along column `line`
    int line;
    bool covered;
  };
  const Row rows[] = {
      {"horizontal top edge", {2, 10, 6}, {2, 2, 10}, true, 2, true},
      {"horizontal bottom edge", {6, 2, 10}, {2, 10, 10}, true, 10, false},
      {"vertical left edge", {2, 2, 10}, {2, 10, 6}, false, 2, true},
      {"vertical right edge", {10, 10, 2}, {2, 10, 6}, false, 10, false},
  };
  for (const Row& row : rows) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (reversed ? ", reversed winding" : ""));
      FixedTri t;
      for (int i = 0; i < 3; ++i) {
        const int v = reversed ? 2 - i : i;
        t.x[i] = centre(row.x[v]);
        t.y[i] = centre(row.y[v]);
      }
      const std::vector<int> count = Coverage({t}, 16, 16, 1);
      for (int k = 3; k <= 9; ++k) {
        const int px = row.alongRow ? k : row.line, py = row.alongRow ? row.line : k;
        EXPECT_EQ(count[static_cast<size_t>(py * 16 + px)], row.covered ? 1 : 0) << "pixel " << px << "," << py;
      }
    }
  }
}

TEST(FillRule, FansCoverEveryInnerSampleOnce) {
  struct Row {
    const char* name;
    int64_t cx, cy;  // fixed point
    int triangles;
    double phase;
    bool alternateWinding;
    int samples;
  };
  const Row rows[] = {
      {"centre on a pixel centre, 8 spokes", 20 * kSubPixel + kSubPixel / 2, 20 * kSubPixel + kSubPixel / 2, 8, 0.0, false, 1},
      {"axis-aligned spokes, mixed winding", 20 * kSubPixel + kSubPixel / 2, 20 * kSubPixel + kSubPixel / 2, 4, 0.0, true, 1},
      {"off-centre, 13 spokes, 16 samples", 20 * kSubPixel + 2371, 19 * kSubPixel + 12877, 13, 0.3, true, 16},
      {"many thin spokes", 20 * kSubPixel, 20 * kSubPixel, 64, 0.1, false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double radius = 15.0 * kSubPixel;
    const auto tris = Fan(row.cx, row.cy, radius, row.triangles, row.phase, row.alternateWinding);
    const std::vector<int> count = Coverage(tris, 40, 40, row.samples);
    const auto offsets = SampleOffsets(row.samples);
    // Inside the inscribed circle of the rim polygon (less a margin).
    const double inner = radius * std::cos(3.14159265358979323846 / row.triangles) - 2.0 * kSubPixel;
    int checked = 0;
    for (int py = 0; py < 40; ++py) {
      for (int px = 0; px < 40; ++px) {
        for (int s = 0; s < row.samples; ++s) {
          const double sx = px * kSubPixel + offsets[static_cast<size_t>(s)].first - row.cx;
          const double sy = py * kSubPixel + offsets[static_cast<size_t>(s)].second - row.cy;
          if (sx * sx + sy * sy >= inner * inner) continue;
          ++checked;
          ASSERT_EQ(count[static_cast<size_t>((py * 40 + px) * row.samples + s)], 1) << "pixel " << px << "," << py;
        }
      }
    }
    EXPECT_GT(checked, 100);
  }
}

TEST(FillRule, RandomSharedEdgesNeverOverlapOrCrack) {
  // Quads with a random inner point split into four triangles; neighbours
  // share the quad edges.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> jitter(-kSubPixel, kSubPixel);
  const int n = 5, cell = 6;
  std::vector<std::vector<std::pair<int64_t, int64_t>>> grid(n + 1);
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const bool border = i == 0 || j == 0 || i == n || j == n;
      grid[static_cast<size_t>(j)].emplace_back((2 + i * cell) * kSubPixel + (border ? 0 : jitter(rng)),
                                                (2 + j * cell) * kSubPixel + (border ? 0 : jitter(rng)));
    }
  }
  std::vector<FixedTri> tris;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const auto a = grid[j][i], b = grid[j][i + 1], c = grid[j + 1][i + 1], d = grid[j + 1][i];
      const int64_t mx = (a.first + b.first + c.first + d.first) / 4, my = (a.second + b.second + c.second + d.second) / 4;
      for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, d}, std::pair{d, a}}) {
        tris.push_back({{mx, p.first, q.first}, {my, p.second, q.second}});
      }
    }
  }
  const int size = 2 + n * cell + 2;
  const std::vector<int> count = Coverage(tris, size, size, 4);
  for (int py = 2; py < 2 + n * cell; ++py) {
    for (int px = 2; px < 2 + n * cell; ++px) {
      for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(count[static_cast<size_t>((py * size + px) * 4 + s)], 1) << "pixel " << px << "," << py << " sample " << s;
      }
    }
  }
}

TEST(FixedPoint, RoundsHalvesAwayFromZeroOnEitherSide) {
  struct Row {
    double subpixels;
    int32_t expected;
  };
  const Row rows[] = {{0.0, 0},   {2.3, 2},   {2.5, 3},   {2.7, 3},   {-2.3, -2}, {-2.5, -3},
                      {-2.7, -3}, {0.49, 0},  {-0.49, 0}, {0.5, 1},   {-0.5, -1}, {1e8 + 0.5, 100000001},
                      {-1e8 - 0.5, -100000001}, {1e20, 1 << 30}, {-1e20, -(1 << 30)}};
  for (const Row& row : rows) EXPECT_EQ(RoundToSubPixel(row.subpixels), row.expected) << row.subpixels;
}

TEST(SampleOffsets, OneSampleIsThePixelCentreAndMoreAreStratified) {
  EXPECT_EQ(SampleOffsets(1), (std::vector<std::pair<int, int>>{{kSubPixel / 2, kSubPixel / 2}}));
  for (int n : {2, 4, 7, 16}) {
    SCOPED_TRACE(n);
    const auto offsets = SampleOffsets(n);
    ASSERT_EQ(offsets.size(), static_cast<size_t>(n));
    // One sample per column of width 1/n.
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(offsets[static_cast<size_t>(i)].first * n / kSubPixel, i);
      EXPECT_GE(offsets[static_cast<size_t>(i)].second, 0);
      EXPECT_LT(offsets[static_cast<size_t>(i)].second, kSubPixel);
    }
  }
}

}  // namespace
}  // namespace velquin::render

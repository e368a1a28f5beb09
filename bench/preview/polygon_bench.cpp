// Time of triangulating one large polygon, for shapes that are hard for ear
// clipping: a spiral band (few ears, all far from where the walk is), every
// corner at one point (no ear at all), a star with random radii (half the
// corners reflex) and a circle (no reflex corner). Median of the runs.
// Usage: polygon_bench [corners] [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mesh/Polygon.h"

namespace {

using velquin::render::TriangulatePolygon;

std::vector<Point3> Spiral(size_t n) {
  // Out along r = 1 + theta / (2 pi), back along the same curve 0.4 inside:
  // a band wound about ten times.
  const size_t half = n / 2;
  const double turns = 10, step = turns * 2 * 3.14159265358979 / static_cast<double>(half);
  std::vector<Point3> p;
  for (size_t i = 0; i < half; ++i) {
    const double t = step * i, r = 1 + t / (2 * 3.14159265358979);
    p.emplace_back(static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t)), 0.0f);
  }
  for (size_t i = half; i-- > 0;) {
    const double t = step * i, r = 0.6 + t / (2 * 3.14159265358979);
    p.emplace_back(static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t)), 0.0f);
  }
  return p;
}

std::vector<Point3> Star(size_t n, bool randomRadii) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> radius(0.5, 1.0);
  std::vector<Point3> p;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * 3.14159265358979 * i / n, r = randomRadii ? radius(random) : 1.0;
    p.emplace_back(static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t)), 0.0f);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 1000000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct Shape {
    const char* name;
    std::vector<Point3> corners;
  };
  const Shape shapes[] = {
      {"spiral band", Spiral(n)},
      {"one point", std::vector<Point3>(n, Point3(1, 2, 3))},
      {"star, random radii", Star(n, true)},
      {"circle", Star(n, false)},
  };
  std::printf("%zu corners, median of %d runs\n", n, runs);
  for (const Shape& s : shapes) {
    std::vector<double> times;
    bool simple = false;
    for (int r = 0; r < runs; ++r) {
      std::vector<uint32_t> triangles;
      const auto t0 = std::chrono::steady_clock::now();
      simple = TriangulatePolygon(s.corners, triangles);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("  %-20s %.3f s%s\n", s.name, times[times.size() / 2], simple ? "" : " (reported not simple)");
  }
  return 0;
}

// The search tree of projection baking on a UV sphere of about a million
// triangles: build time by thread count, and rays per second for the
// projection rays of a coarse sphere's texels and for random rays through
// the sphere, against trying every triangle for the same rays.
//
//   velquin_bvh_bench [--triangles N] [--repeat N] [--threads N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "parallel/Threads.h"
#include "BestTime.h"
#include "raster/Projection.h"
#include "scene/Shapes.h"

using namespace velquin::render;

namespace {

// The projection rays of a coarse sphere: a few samples in every face.
struct Texel {
  int face;
  // Weights of the face's three corners, which sum to 1.
  Point3 bary;
};

}  // namespace

int main(int argc, char** argv) {
  int triangles = 1000000, repeat = 3, threads = 0;
  // Options are read in pairs, so a last argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (opt == "--triangles")
      triangles = value;
    else if (opt == "--repeat")
      repeat = value;
    else if (opt == "--threads")
      threads = value;
    else {
      std::fprintf(stderr, "usage: velquin_bvh_bench [--triangles N] [--repeat N] [--threads N]\n");
      return 2;
    }
  }
  // A million triangles give sqrt(250000) = 500 rings and 1000000 / (2 * 500) = 1000 segments. The
  // lower bounds keep a tiny or zero count from dividing by zero below.
  const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 4.0)));
  const int segments = std::max(3, triangles / (2 * rings));
  Scene source;
  source.objects.push_back(MakeSphere("fine", 1.0f, segments, rings));
  const SceneObject target = MakeSphere("coarse", 1.0f, 128, 64);
  const int cores = ThreadsFor(0);
  // The count 1 must come first, because its build time is the divisor for every speed-up printed
  // after it.
  const std::vector<int> counts = threads > 0 ? std::vector<int>{1, threads} : std::vector<int>{1, 4, cores};

  std::printf("search tree: %d triangles, best of %d\n", source.objects[0].mesh.numFaces, repeat);
  std::printf("estimate %.1f MiB\n", static_cast<double>(EstimateBvhBytes(source)) / (1 << 20));
  std::printf("%8s %10s %10s\n", "threads", "build s", "speed-up");
  double serial = 0;
  for (int t : counts) {
    WorkerPool pool(t);
    // The pool is started outside the timed part, but the tree is local to the lambda, so freeing
    // it counts towards the build time.
    const double s = Best(repeat, [&] {
      const Bvh bvh(source, pool);
      if (bvh.nodes().empty()) std::abort();
    });
    if (t == 1) serial = s;
    std::printf("%8d %10.3f %10.2f\n", t, s, serial / s);
  }

  WorkerPool all(counts.back());
  const Bvh bvh(source, all);
  std::printf("%zu nodes (%.1f MiB), %zu references\n", bvh.nodes().size(),
              static_cast<double>(bvh.nodes().size() * sizeof(BvhNode)) / (1 << 20), bvh.triangles().size());

  std::vector<Texel> texels;
  for (int f = 0; f < target.mesh.numFaces; ++f) {
    // Three samples lean towards one corner each and the fourth is the face's centre.
    for (const Point3& b : {Point3(0.6f, 0.2f, 0.2f), Point3(0.2f, 0.6f, 0.2f), Point3(0.2f, 0.2f, 0.6f),
                            Point3(1 / 3.0f, 1 / 3.0f, 1 / 3.0f)}) {
      texels.push_back({f, b});
    }
  }
  // A fixed seed, so that repeated runs trace the same rays.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<Ray> random(texels.size());
  for (Ray& r : random) {
    // Origins lie in a cube reaching 3 from the centre on each axis. Each ray aims at a point
    // within 0.5 on each axis, at most sqrt(0.75) = 0.87 from the centre, so its line passes
    // through the unit sphere.
    r.origin = Point3(unit(rng), unit(rng), unit(rng)) * 3.0f;
    r.direction = (Point3(unit(rng), unit(rng), unit(rng)) * 0.5f - r.origin).Normalize();
  }
  const ProjectionSetup setup = PrepareProjection(target, {});
  std::printf("%8s %14s %14s\n", "threads", "projection/s", "random/s");
  for (int t : counts) {
    WorkerPool pool(t);
    std::atomic<size_t> found{0};
    const double p = Best(repeat, [&] {
      // Only whole chunks of 256 are traced: 1000 texels would make 3 chunks, or 768 rays. Each
      // chunk counts in its own n and touches the shared atomic once, which keeps contention out
      // of the timing.
      pool.Run(texels.size() / 256, [&](size_t chunk, int) {
        size_t n = 0;
        for (size_t i = chunk * 256; i < (chunk + 1) * 256; ++i) {
          n += Project(setup, bvh, texels[i].face, texels[i].bary).source.Hit();
        }
        found += n;
      });
    });
    const double r = Best(repeat, [&] {
      pool.Run(random.size() / 256, [&](size_t chunk, int) {
        size_t n = 0;
        for (size_t i = chunk * 256; i < (chunk + 1) * 256; ++i) n += bvh.Intersect(random[i]).Hit();
        found += n;
      });
    });
    // Rounded down to the rays really traced. One figure serves both rates, since there are as
    // many random rays as texels.
    const double rays = static_cast<double>(texels.size() / 256 * 256);
    std::printf("%8d %14.3e %14.3e\n", t, rays / p, rays / r);
  }

  // The baseline: every triangle for each of a few random rays, one thread.
  const Mesh& mesh = source.objects[0].mesh;
  // Few rays are enough, as each one is tested against the whole mesh: about 64 million tests at
  // the default size.
  const size_t few = 64;
  const double brute = Best(1, [&] {
    size_t n = 0;
    for (size_t i = 0; i < few; ++i) {
      BvhHit best, h;
      for (int f = 0; f < mesh.numFaces; ++f) {
        const Face& face = mesh.faces[f];
        // Faces come in no order of distance, so the nearest hit so far is kept and the loop can't
        // stop at the first.
        if (IntersectTriangle(random[i], mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]], h) &&
            (!best.Hit() || h.t < best.t)) {
          best = h;
          best.object = 0;
        }
      }
      n += best.Hit();
    }
    // A ray adds at most one hit, so this can't fire; the test gives the loop's result a use.
    if (n > few) std::abort();
  });
  const double tree = Best(repeat, [&] {
    size_t n = 0;
    for (const Ray& r : random) n += bvh.Intersect(r).Hit();
    if (n > random.size()) std::abort();
  });
  // Both times are divided by their own ray counts, so the rates compare although the tree traces
  // far more rays.
  const double bruteRate = static_cast<double>(few) / brute, treeRate = static_cast<double>(random.size()) / tree;
  std::printf("random rays, one thread: tree %.3e/s, every triangle %.3e/s, ratio %.0f\n", treeRate, bruteRate,
              treeRate / bruteRate);
  return 0;
}

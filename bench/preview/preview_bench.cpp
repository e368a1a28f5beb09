// Renders a generated mesh of about a million triangles at 2048 x 2048, one
// sample per pixel, with the evaluation core as the map and with a constant
// colour, on 1 and 8 threads (and all cores): time, samples per second,
// peak memory, the map's cost over pure rasterising, parallel efficiency.
//
//   velquin_preview_bench [--size N] [--triangles N] [--repeat N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "render/CoreMap.h"
#include "render/Shapes.h"

using namespace velquin::render;

namespace {

struct ConstantMap : MapEvaluator {
  AColor Eval(ShadeContext&) override { return AColor(0.5f, 0.25f, 0.125f, 1.0f); }
};

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Best of `repeat` renders, in seconds.
double TimeRender(const Scene& scene, MapEvaluator& map, RenderOptions opt, int repeat) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Image img = Render(scene, map, opt);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    if (img.pixels.empty()) std::abort();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 2048, triangles = 1000000, repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (opt == "--size") size = value;
    else if (opt == "--triangles") triangles = value;
    else if (opt == "--repeat") repeat = value;
    else {
      std::fprintf(stderr, "usage: velquin_preview_bench [--size N] [--triangles N] [--repeat N]\n");
      return 2;
    }
  }
  // A sphere of segments x rings quads, two triangles each, filling the view.
  const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 4.0)));
  const int segments = std::max(3, triangles / (2 * rings));
  Scene scene;
  scene.objects.push_back(MakeSphere("bench", 1.0f, segments, rings));
  AddDemoVertexData(scene.objects[0]);
  scene.camera = FrameBox(ObjectBox(scene.objects[0]), Point3(0, 1, -0.3f), Point3(0, 0, 1), 40.0f, 1.0f);
  const long tris = scene.objects[0].mesh.numFaces;
  const double afterScene = PeakMiB();

  CoreMap core;
  core.settings.infoType = velquin::Normal;  // the typical sample: world normal
  core.settings.coordSys = velquin::World;
  ConstantMap constant;
  RenderOptions opt;
  opt.width = opt.height = size;
  opt.request = core.Request();

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("preview render: %ld triangles, %d x %d, 1 sample per pixel, best of %d\n", tris, size, size, repeat);
  std::printf("%8s %12s %12s %14s %14s %8s\n", "threads", "map s", "constant s", "map samples/s", "const samples/s", "ratio");
  double map1 = 0, map8 = 0;
  for (int threads : {1, 8, cores}) {
    opt.threads = threads;
    const double m = TimeRender(scene, core, opt, repeat);
    const double c = TimeRender(scene, constant, opt, repeat);
    const double samples = static_cast<double>(size) * size;
    std::printf("%8d %12.3f %12.3f %14.3e %14.3e %8.3f\n", threads, m, c, samples / m, samples / c, m / c);
    if (threads == 1) map1 = m;
    if (threads == 8) map8 = m;
  }
  std::printf("parallel efficiency on 8 threads: %.3f\n", map1 / (8.0 * map8));
  std::printf("peak memory: %.1f MiB (scene alone %.1f MiB; %.1f bytes per pixel + triangle above the scene)\n",
              PeakMiB(), afterScene, (PeakMiB() - afterScene) * 1048576.0 / (static_cast<double>(size) * size + tris));
  return 0;
}

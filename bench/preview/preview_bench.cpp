// The preview renderer's benchmark (native, the evaluation core as the
// map): what the map and the shading context cost per covered pixel on a
// fill-bound scene and on a million triangles, then the render's thread
// scaling and peak memory on the million triangles, and what eight maps
// from one traversal cost beside one (goal: at most 2.5 times).
//
//   velquin_preview_bench [--size N] [--triangles N] [--rounds N] [--threads N]
//                         [--infoType N] [--coordSys N] [--scene fill|sphere|passes|all]
// (thread scaling and peak memory only with all scenes; the passes alone
// with --scene passes).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "parallel/Threads.h"
#include "MapCost.h"
#include "CoreMap.h"

using namespace velquin::render;
using namespace velquin::bench;

namespace {

const char* const kUsage =
    "velquin_preview_bench [--size N] [--triangles N] [--rounds N] [--threads N] [--infoType N] [--coordSys N]"
    " [--scene fill|sphere|passes|all]";

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Renders with each thread count in turn, rotating the order per round, and
// returns the median time of each.
std::vector<double> ThreadTimes(const Scene& scene, MapEvaluator& map, RenderOptions opt, const std::vector<int>& counts,
                                int rounds) {
  std::vector<std::vector<double>> times(counts.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < counts.size(); ++k) {
      const size_t i = (static_cast<size_t>(r) + k) % counts.size();
      opt.threads = counts[i];
      const auto start = std::chrono::steady_clock::now();
      const Image img = Render(scene, map, opt);
      times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (img.pixels.empty()) return {};
    }
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(Median(t));
  return medians;
}

// Renders one map, then `passes` copies of it through RenderMaps, in
// interleaved rounds; prints the medians and their ratio.
void PrintPasses(const Scene& scene, MapEvaluator& map, const RenderOptions& opt, int passes, int rounds) {
  const std::vector<MapEvaluator*> one = {&map}, many(static_cast<size_t>(passes), &map);
  std::vector<double> times[2];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int i = (r + k) % 2;
      const auto start = std::chrono::steady_clock::now();
      const RenderLayers layers = RenderMaps(scene, i == 0 ? one : many, opt);
      times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (layers.layers.empty()) return;
    }
  }
  const double t1 = Median(times[0]), tn = Median(times[1]);
  std::printf("\n%d maps from one traversal on the sphere (%d triangles, medians of %d interleaved rounds)\n",
              passes, scene.objects[0].mesh.numFaces, rounds);
  std::printf("%10s %10s %10s\n", "1 map s", "8 maps s", "ratio");
  std::printf("%10.3f %10.3f %10.2f   (goal: at most 2.5)\n", t1, tn, tn / t1);
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions o;
  if (!ParseBenchOptions(argc, argv, 1, o, kUsage) || !o.rest.empty()) return 2;
  CoreMap core;
  core.settings = o.settings;
  RenderOptions opt;
  opt.width = opt.height = o.size;
  opt.threads = o.threads;
  opt.request = core.Request();

  const Scene fill = FillBoundScene();
  const Scene million = MillionScene(o.triangles);
  const double afterScene = PeakMiB();
  std::printf("%d x %d, 1 sample per pixel, %d thread%s; info type %d, coordinate system %d\n", o.size, o.size, o.threads,
              o.threads == 1 ? "" : "s", o.settings.infoType, o.settings.coordSys);
  if (o.scene == "passes") {
    PrintPasses(million, core, opt, 8, o.rounds ? o.rounds : 5);
    return 0;
  }
  PrintMapCosts("the evaluation core, linked in", core, o, opt, fill, million);
  if (o.scene != "all") return 0;

  const int cores = ThreadsFor(0);
  const std::vector<int> counts = {1, 8, cores};
  const std::vector<double> t = ThreadTimes(million, core, opt, counts, o.rounds ? o.rounds : 5);
  std::printf("\nthread scaling on the sphere (medians of interleaved rounds)\n%8s %10s %12s\n", "threads", "s", "efficiency");
  for (size_t i = 0; i < counts.size(); ++i) {
    std::printf("%8d %10.3f %12.3f\n", counts[i], t[i], t[0] / (counts[i] * t[i]));
  }
  PrintPasses(million, core, opt, 8, o.rounds ? o.rounds : 5);
  const double pixels = static_cast<double>(o.size) * o.size;
  std::printf("peak memory: %.1f MiB (scenes alone %.1f MiB; %.1f bytes per pixel + triangle above them)\n", PeakMiB(),
              afterScene, (PeakMiB() - afterScene) * 1048576.0 / (pixels + million.objects[0].mesh.numFaces));
  return 0;
}

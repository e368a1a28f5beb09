// Bakes a generated mesh of about a million triangles into its UV space at
// 4096 x 4096 and renders the same mesh from a camera at the same size, with
// the evaluation core as the map: time of each and their ratio (goal: the
// bake within 1.5 times the render), and the ratio per shaded sample, since
// the bake shades every texel its UVs cover and the render only the pixels
// the mesh covers; then what eight maps from one traversal cost beside one,
// for the bake and for the camera (goal: at most 2.5 times each).
//
//   velquin_bake_bench [--size N] [--triangles N] [--repeat N] [--threads N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "parallel/Threads.h"
#include "BestTime.h"
#include "raster/Bake.h"
#include "CoreMap.h"
#include "scene/Shapes.h"

using namespace velquin::render;

int main(int argc, char** argv) {
  int size = 4096, triangles = 1000000, repeat = 3, threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (opt == "--size")
      size = value;
    else if (opt == "--triangles")
      triangles = value;
    else if (opt == "--repeat")
      repeat = value;
    else if (opt == "--threads")
      threads = value;
    else {
      std::fprintf(stderr,
                   "usage: velquin_bake_bench [--size N] [--triangles N] [--repeat N] [--threads N]\n");
      return 2;
    }
  }
  // A UV sphere of segments x rings quads, two triangles each: its UVs cover
  // the whole texture, and the camera sees it filling most of the view.
  const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 4.0)));
  const int segments = std::max(3, triangles / (2 * rings));
  Scene scene;
  scene.objects.push_back(MakeSphere("bench", 1.0f, segments, rings));
  scene.camera = FrameBox(ObjectBox(scene.objects[0]), Point3(0, 1, -0.3f), Point3(0, 0, 1), 40.0f, 1.0f);
  const long tris = scene.objects[0].mesh.numFaces;

  CoreMap core;
  core.settings.infoType = velquin::Normal;  // the typical bake: an object-space normal map
  core.settings.coordSys = velquin::Object;
  RenderOptions render;
  render.width = render.height = size;
  render.request = core.Request();
  BakeOptions bake;
  bake.width = bake.height = size;
  bake.request = core.Request();

  // What each shades: the texels the UVs cover, the pixels the mesh covers.
  std::vector<int32_t> ids;
  render.objectIds = &ids;
  Render(scene, core, render);
  render.objectIds = nullptr;
  const double pixels =
      static_cast<double>(std::count_if(ids.begin(), ids.end(), [](int32_t id) { return id >= 0; }));
  const BakeResult once = BakeToMemory(scene, {&core}, bake);
  const double texels =
      static_cast<double>(std::count(once.tiles.at(0).coverage.begin(), once.tiles.at(0).coverage.end(), 1));

  const int cores = ThreadsFor(0);
  std::printf("bake vs camera render: %ld triangles, %d x %d, best of %d\n", tris, size, size, repeat);
  std::printf("shaded: bake %.0f texels (%.1f%%), render %.0f pixels (%.1f%%)\n", texels,
              100.0 * texels / (static_cast<double>(size) * size), pixels,
              100.0 * pixels / (static_cast<double>(size) * size));
  std::printf("%8s %10s %10s %14s %14s %8s %14s\n", "threads", "bake s", "render s", "bake texels/s",
              "render px/s", "ratio", "per sample");
  for (int t : threads > 0 ? std::vector<int>{threads} : std::vector<int>{8, cores}) {
    render.threads = bake.threads = t;
    const double b = Best(repeat, [&] {
      if (BakeToMemory(scene, {&core}, bake).tiles.empty()) std::abort();
    });
    const double r = Best(repeat, [&] {
      if (Render(scene, core, render).pixels.empty()) std::abort();
    });
    std::printf("%8d %10.3f %10.3f %14.3e %14.3e %8.3f %14.3f\n", t, b, r, texels / b, pixels / r, b / r,
                (b / texels) / (r / pixels));
  }

  // One map against eight copies of it, each shaded at the same samples.
  const std::vector<MapEvaluator*> one = {&core}, eight(8, &core);
  std::printf("\n1 map vs 8 maps from one traversal, best of %d\n%8s %10s %10s %8s %10s %10s %8s\n", repeat, "threads",
              "bake 1 s", "bake 8 s", "ratio", "render 1 s", "render 8 s", "ratio");
  for (int t : threads > 0 ? std::vector<int>{threads} : std::vector<int>{1, cores}) {
    render.threads = bake.threads = t;
    auto bakeTime = [&](const std::vector<MapEvaluator*>& maps) {
      return Best(repeat, [&] {
        if (Bake(scene, maps, bake, [](BakeTile&) {}).trianglesOutside > static_cast<size_t>(tris)) std::abort();
      });
    };
    auto renderTime = [&](const std::vector<MapEvaluator*>& maps) {
      return Best(repeat, [&] {
        if (RenderMaps(scene, maps, render).layers.size() != maps.size()) std::abort();
      });
    };
    const double b1 = bakeTime(one), b8 = bakeTime(eight), r1 = renderTime(one), r8 = renderTime(eight);
    std::printf("%8d %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f\n", t, b1, b8, b8 / b1, r1, r8, r8 / r1);
  }
  return 0;
}

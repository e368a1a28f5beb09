// A render of a million triangles at 4096 x 4096 on every core, twice in one
// process: prints the time, the peak memory and the heap in use after each
// render, and fails when the second render leaves more memory behind than
// the first, or when the heap seen during a render (sampled at every
// progress report) rises above the renderer's own estimate. A benchmark-like program (figures are printed, never judged by
// time); the test command runs it in the native build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "raster/Render.h"
#include "scene/Shapes.h"
#include "support/HeapUsage.h"
#include "support/Subject.h"

namespace {

// The real texture behind the renderer's map interface.
struct TextureMap : velquin::render::MapEvaluator {
  Texmap* texture = nullptr;
  AColor Eval(ShadeContext& sc) override { return texture->EvalColor(sc); }
};

constexpr int kSide = 4096;
constexpr long long kHeapSlack = 1 << 20;  // allocator bookkeeping, not a leak
// Peak resident memory depends on where thread stacks and allocator arenas
// land in each render (tens of MiB either way): only a gross rise counts.
constexpr long long kPeakRisePercent = 25;

}  // namespace

int main() {
  using namespace velquin::render;
  Scene scene;
  // 1000 segments by 501 rings: just over a million triangles (the count is
  // printed), with vertex data so every sample reads the mesh.
  scene.objects.push_back(MakeSphere("million", 1.0f, 1000, 501));
  AddDemoVertexData(scene.objects.back());
  const Box3 box = WorldBox(scene);
  scene.camera = FrameBox(box, Point3(-0.3f, -1.0f, -0.4f), Point3(0, 0, 1), 40.0f, 1.0f);
  const long long triangles = scene.objects.back().mesh.numFaces;

  // Vertex data from the first channel (counted from 1 in the block).
  Texmap* texture = velquin_test::newSubject();
  texture->GetParamBlock(0)->SetValue(velquin_test::kInfoType, 0, 7);
  texture->GetParamBlock(0)->SetValue(velquin_test::kDataChannel, 0, 1);
  Interval valid = FOREVER;
  texture->Update(0, valid);
  TextureMap map;
  map.texture = texture;
  RenderOptions options;
  options.width = kSide;
  options.height = kSide;
  options.threads = 0;

  std::printf("render soak: %lld triangles at %d x %d, %u threads\n", triangles, kSide, kSide,
              std::thread::hardware_concurrency());
  const long long estimate = static_cast<long long>(EstimateRenderBytes(scene, options));
  long long heap[2] = {0, 0}, peak[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    const long long before = velquin_test::heapBytesInUse();
    long long seen = 0;
    options.progress = [&](double) { seen = std::max(seen, velquin_test::heapBytesInUse() - before); };
    const auto start = std::chrono::steady_clock::now();
    Image image = Render(scene, map, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Measured with the image still held, the same in both runs.
    heap[run] = velquin_test::heapBytesInUse();
    peak[run] = velquin_test::peakResidentKiB();
    long long covered = 0;
    for (const AColor& c : image.pixels) covered += c.a > 0.0f;
    std::printf("  render %d: %.2f s, %lld pixels covered, heap in use %.1f MiB, peak resident %.1f MiB\n", run + 1,
                seconds, covered, static_cast<double>(heap[run]) / (1 << 20), static_cast<double>(peak[run]) / 1024);
    if (covered == 0) {
      std::printf("FAILED: the render covered no pixel\n");
      return 1;
    }
    std::printf("  render %d: heap during the render up to %.1f MiB above the scene, estimate %.1f MiB\n", run + 1,
                static_cast<double>(seen) / (1 << 20), static_cast<double>(estimate) / (1 << 20));
    if (seen > estimate) {
      std::printf("FAILED: the render took more heap than its estimate\n");
      return 1;
    }
  }
  const long long heapGrowth = heap[1] - heap[0];
  const long long peakGrowth = peak[1] - peak[0];
  std::printf("  growth from render 1 to render 2: heap %lld bytes, peak resident %lld KiB\n", heapGrowth, peakGrowth);
  if (heapGrowth > kHeapSlack || peakGrowth > peak[0] * kPeakRisePercent / 100) {
    std::printf("FAILED: memory grew between two renders of the same scene\n");
    return 1;
  }
  texture->DeleteThis();
  return 0;
}

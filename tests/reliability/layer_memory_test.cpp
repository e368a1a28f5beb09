// The renderer's and the bake's memory estimates against the heap they
// really take with several layers: the heap above what was in use before
// the job, sampled while the job runs (in the progress reports, in the
// map's evaluations on the render threads, and in the bake's sink with a
// finished tile held), must stay within the estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "raster/Bake.h"
#include "CoreMap.h"
#include "raster/Render.h"
#include "scene/Shapes.h"
#include "support/HeapUsage.h"

namespace velquin::render {
namespace {

// The highest heap use above a base seen by any thread.
class HeapWatch {
 public:
  HeapWatch() : base_(velquin_test::heapBytesInUse()) {}
  void Sample() {
    const long long now = velquin_test::heapBytesInUse() - base_;
    long long seen = seen_.load();
    while (now > seen && !seen_.compare_exchange_weak(seen, now)) {
    }
  }
  long long seen() const { return seen_.load(); }

 private:
  long long base_;
  std::atomic<long long> seen_{0};
};

// The evaluation core, sampling the heap every few hundred evaluations.
struct WatchedMap : MapEvaluator {
  CoreMap core;
  HeapWatch* watch = nullptr;
  std::atomic<unsigned> calls{0};
  AColor Eval(ShadeContext& sc) override {
    if (calls.fetch_add(1) % 512 == 0) watch->Sample();
    return core.Eval(sc);
  }
};

Scene Sphere() {
  Scene scene;
  scene.objects.push_back(MakeSphere("sphere", 1.0f, 240, 120));  // 57 600 triangles
  AddDemoVertexData(scene.objects.back());
  scene.camera = FrameBox(WorldBox(scene), Point3(-0.3f, -1.0f, -0.4f), Point3(0, 0, 1), 40.0f, 1.0f);
  return scene;
}

std::vector<WatchedMap> Maps(size_t n, HeapWatch& watch) {
  std::vector<WatchedMap> maps(n);
  for (size_t m = 0; m < n; ++m) {
    maps[m].core.settings.infoType = static_cast<int>(m % 8);
    maps[m].core.settings.dataChannel = 0;
    maps[m].watch = &watch;
  }
  return maps;
}

TEST(LayerMemory, RendersOfSeveralLayersStayWithinTheirEstimate) {
  const Scene scene = Sphere();
  struct Row {
    size_t layers;
    int samples;
    bool ids;
  };
  const Row rows[] = {{1, 1, false}, {8, 1, false}, {8, 1, true}, {3, 4, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.layers << " layers, " << row.samples << " samples" << (row.ids ? ", ids" : ""));
    RenderOptions options;
    options.width = 640;
    options.height = 480;
    options.samples = row.samples;
    options.threads = 4;
    options.ids = row.ids;
    const long long estimate = static_cast<long long>(EstimateRenderBytes(scene, options, row.layers));
    HeapWatch watch;
    std::vector<WatchedMap> maps = Maps(row.layers, watch);
    std::vector<MapEvaluator*> pointers;
    for (WatchedMap& m : maps) pointers.push_back(&m);
    options.progress = [&](double) { watch.Sample(); };
    const RenderLayers out = RenderMaps(scene, pointers, options);
    watch.Sample();  // with the layers held
    ASSERT_EQ(out.layers.size(), row.layers);
    EXPECT_GE(watch.seen(), static_cast<long long>(row.layers * 640 * 480 * sizeof(AColor)));
    EXPECT_LE(watch.seen(), estimate);
  }
}

TEST(LayerMemory, BakesOfSeveralLayersStayWithinTheirEstimate) {
  const Scene scene = Sphere();
  struct Row {
    size_t layers;
    bool udim;
    int padding;
  };
  const Row rows[] = {{1, false, 4}, {8, false, 4}, {8, true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.layers << " layers" << (row.udim ? ", udim" : "") << ", padding " << row.padding);
    BakeOptions options;
    options.width = options.height = 512;
    options.udim = row.udim;
    options.padding = row.padding;
    options.threads = 4;
    const long long estimate = static_cast<long long>(EstimateBakeBytes(scene, options, row.layers));
    HeapWatch watch;
    std::vector<WatchedMap> maps = Maps(row.layers, watch);
    std::vector<MapEvaluator*> pointers;
    for (WatchedMap& m : maps) pointers.push_back(&m);
    options.progress = [&](double) { watch.Sample(); };
    size_t tiles = 0;
    Bake(scene, pointers, options, [&](BakeTile&) {
      watch.Sample();
      ++tiles;
    });
    EXPECT_EQ(tiles, 1u);
    EXPECT_GE(watch.seen(), static_cast<long long>(row.layers * 512 * 512 * sizeof(AColor)));
    EXPECT_LE(watch.seen(), estimate);
  }
}

}  // namespace
}  // namespace velquin::render

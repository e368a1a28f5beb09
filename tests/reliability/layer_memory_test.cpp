// The renderer's and the bake's memory estimates against the heap they
// really take with several layers: the heap above what was in use before
// the job, sampled while the job runs (in the progress reports, in the
// map's evaluations on the render threads, and in the bake's sink with a
// finished tile held), must stay within the estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "raster/Bake.h"
#include "raster/Bvh.h"
#include "raster/WorkerPool.h"
#include "raster/CoreMap.h"
#include "../preview/GltfFixture.h"
#include "mesh/MeshLoader.h"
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

// The search tree of a bake's source against its estimate, kept and while
// it builds: objects of many triangles and of few, on one thread and on
// several (the top of the tree is split in parallel above 65 536).
TEST(LayerMemory, SearchTreesStayWithinTheirEstimate) {
  Scene scene;
  scene.objects.push_back(MakeSphere("large", 1.0f, 600, 300));  // 360 000 triangles
  scene.objects.push_back(MakeSphere("small", 0.5f, 24, 12));
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    const long long estimate = static_cast<long long>(EstimateBvhBytes(scene));
    HeapWatch watch;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) watch.Sample();
    });
    {
      const Bvh bvh(scene, pool);
      watch.Sample();  // kept
      done = true;
      sampler.join();
      EXPECT_EQ(bvh.triangles().size(), 360000u + 24u * 12u * 2u);
    }
    EXPECT_GT(watch.seen(), 0);
    EXPECT_LE(watch.seen(), estimate);
    RecordProperty("tree on " + std::to_string(threads) + " threads: heap / estimate",
                   std::to_string(watch.seen()) + " / " + std::to_string(estimate));
  }
}

// Bakes that look beyond the texel's own point: tangent-space normals alone
// (the target's tangents), and projection from a source of many more
// triangles (its search tree and surfaces), with and without tangents.
TEST(LayerMemory, RedirectedBakesStayWithinTheirEstimate) {
  const Scene target = Sphere();
  Scene source;
  source.objects.push_back(MakeSphere("detail", 1.02f, 480, 240));  // 230 400 triangles
  source.camera = target.camera;
  struct Row {
    const char* name;
    bool source, tangents;
  };
  // Tangents alone on the detailed sphere at a small size, so that they
  // are most of the bake.
  const Row rows[] = {{"tangents", false, true}, {"source", true, false}, {"source and tangents", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Scene& baked = row.source ? target : source;
    BakeOptions options;
    options.width = options.height = row.source ? 256 : 64;
    options.threads = 4;
    if (row.source) {
      options.source = &source;
      options.projection.distance = 0.1f;
    }
    if (row.tangents) options.tangentNormalLayer = 0;
    const long long estimate = static_cast<long long>(EstimateBakeBytes(baked, options, 1));
    HeapWatch watch;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) watch.Sample();
    });
    std::vector<WatchedMap> maps = Maps(1, watch);
    maps[0].core.settings.infoType = 3;  // Normal
    std::vector<MapEvaluator*> pointers{&maps[0]};
    options.progress = [&](double) { watch.Sample(); };
    Bake(baked, pointers, options, [&](BakeTile&) { watch.Sample(); });
    done = true;
    sampler.join();
    EXPECT_GT(watch.seen(), 0);
    EXPECT_LE(watch.seen(), estimate);
    RecordProperty(std::string(row.name) + ": heap / estimate", std::to_string(watch.seen()) + " / " + std::to_string(estimate));
  }
}

// Mesh loads against the estimate their reader checks before it allocates
// (LoadedMesh::estimatedBytes): the heap above what was in use before the
// load, sampled by a thread of its own while the load runs, in its progress
// reports and with the object held after it, stays within the estimate.
// OBJ files of each kind of array the reader makes, on one thread and on
// several (pieces of their own).
TEST(LayerMemory, MeshLoadsStayWithinTheirEstimate) {
  constexpr int kQuads = 40000;
  auto grid = [](const char* vertexExtra, const char* header, const char* (*corner)(int), bool groups) {
    std::string text;
    const int side = 201;
    for (int i = 0; i < side * side; ++i) {
      text += "v " + std::to_string(i % side) + " " + std::to_string(i / side) + " " + std::to_string(i % 7) + vertexExtra + "\n";
    }
    text += "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";
    text += header;
    for (int q = 0; q < kQuads; ++q) {
      const int x = q % (side - 1), y = q / (side - 1), a = y * side + x + 1;
      if (groups) text += "s " + std::to_string(q % 3 + 1) + "\n";
      const int c[4] = {a, a + 1, a + side + 1, a + side};
      text += "f";
      for (int k = 0; k < 4; ++k) text += " " + std::to_string(c[k]) + corner(k);
      text += "\n";
    }
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"tiny faces", [] {
         std::string t = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
         for (int i = 0; i < 4 * kQuads; ++i) t += "f 1 2 3\n";
         return t;
       }()},
      {"flat quads", grid("", "", [](int) { return ""; }, false)},
      {"quads with vt and vn", grid("", "", [](int k) { return k == 0 ? "/1/1" : k == 1 ? "/2/1" : "/3/1"; }, false)},
      {"coloured, smoothed", grid(" 0.5 0.25 1", "s 1\n", [](int) { return ""; }, false)},
      {"several smoothing groups", grid("", "", [](int) { return ""; }, true)},
  };
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("velquin-mesh-memory-" + std::to_string(reinterpret_cast<uintptr_t>(&rows)) + ".obj"))
                               .string();
  for (const Row& row : rows) {
    std::ofstream(path, std::ios::binary) << row.text;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      MeshLoadOptions options;
      options.threads = threads;
      long long seen = 0, estimate = 0;
      {
        HeapWatch watch;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
          while (!done.load()) watch.Sample();
        });
        options.progress = [&](double) { watch.Sample(); };
        const LoadedMesh loaded = ReadMesh(path, options);
        watch.Sample();  // with the object held
        done = true;
        sampler.join();
        seen = watch.seen();
        estimate = static_cast<long long>(loaded.estimatedBytes);
        EXPECT_GE(loaded.object.mesh.numFaces, 2 * kQuads);
      }
      EXPECT_GT(seen, 0);
      EXPECT_LE(seen, estimate);
      RecordProperty(std::string(row.name) + " " + std::to_string(threads) + " threads: heap / estimate",
                     std::to_string(seen) + " / " + std::to_string(estimate));
    }
  }
  std::filesystem::remove(path);
}

// The same for glTF: a grid with normals, UVs and a colour, placed three
// times, as a .glb (its buffer in the file) and as a .gltf with a .bin.
TEST(LayerMemory, GltfLoadsStayWithinTheirEstimate) {
  velquin_test::GltfFixture g;
  constexpr int kSide = 301;
  std::vector<float> pos, nrm, uv, col;
  std::vector<uint32_t> idx;
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      pos.insert(pos.end(), {static_cast<float>(i), static_cast<float>(j), 0.0f});
      nrm.insert(nrm.end(), {0.0f, 0.0f, 1.0f});
      uv.insert(uv.end(), {i / 300.0f, j / 300.0f});
      col.insert(col.end(), {0.5f, 0.25f, 1.0f, 1.0f});
    }
  }
  for (int j = 0; j + 1 < kSide; ++j) {
    for (int i = 0; i + 1 < kSide; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * kSide + i);
      idx.insert(idx.end(), {a, a + 1, a + kSide, a + 1, a + kSide + 1, a + kSide});
    }
  }
  const int p = g.Floats(pos, "VEC3"), n = g.Floats(nrm, "VEC3"), t = g.Floats(uv, "VEC2"), c = g.Floats(col, "VEC4");
  const int ix = g.Add(idx, velquin_test::GltfFixture::kUInt, "SCALAR");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
             ",\"TEXCOORD_0\":" + std::to_string(t) + ",\"COLOR_0\":" + std::to_string(c) + "},\"indices\":" +
             std::to_string(ix) + "}]}]";
  g.sceneNodes = "[0,0,0]";
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(&g));
  const std::filesystem::path glb = dir / ("velquin-memory-" + tag + ".glb"), gltf = dir / ("velquin-memory-" + tag + ".gltf");
  g.WriteGlb(glb);
  g.WriteExternal(gltf);
  for (const std::filesystem::path& file : {glb, gltf}) {
    SCOPED_TRACE(file.string());
    long long seen = 0, estimate = 0;
    {
      HeapWatch watch;
      std::atomic<bool> done{false};
      std::thread sampler([&] {
        while (!done.load()) watch.Sample();
      });
      MeshLoadOptions options;
      options.threads = 4;
      options.progress = [&](double) { watch.Sample(); };
      const LoadedMesh loaded = ReadMesh(file.string(), options);
      watch.Sample();
      done = true;
      sampler.join();
      seen = watch.seen();
      estimate = static_cast<long long>(loaded.estimatedBytes);
      EXPECT_EQ(loaded.object.mesh.numFaces, 3 * 2 * 300 * 300);
    }
    EXPECT_GT(seen, 0);
    EXPECT_LE(seen, estimate);
    RecordProperty(file.extension().string() + ": heap / estimate", std::to_string(seen) + " / " + std::to_string(estimate));
  }
  std::filesystem::remove(glb);
  std::filesystem::remove(gltf);
  std::filesystem::remove(dir / ("velquin-memory-" + tag + ".bin"));
}

}  // namespace
}  // namespace velquin::render

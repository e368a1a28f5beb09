/*
 * Splits the time of a rendered frame into the plain render, the shading context's answers and the
 * map's own arithmetic. MeasureMapCost counts the covered samples, then renders one scene with
 * three evaluators that each do more than the one before, so subtracting neighbours isolates each
 * layer. The differences become nanoseconds per covered sample, set beside the same map timed
 * outside the renderer on fixed answers. PrintMapCosts does this for the chosen scenes.
 * ParseBenchOptions also sets the default info type, so it has to run before the measuring.
 */
#include "MapCost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::bench {

using namespace velquin::render;

Scene FillBoundScene() {
  Scene scene;
  // Eight triangles, tilted so that the normal is not the camera axis, seen
  // from close enough that they overfill the frame.
  SceneObject grid = MakeGrid("fill", 4.0f, 4.0f, 2, 2);
  AddDemoVertexData(grid);
  grid.worldFromObject = RotationMatrix(0, 20.0f);
  scene.objects.push_back(std::move(grid));
  scene.camera.position = Point3(0, 0, 2.5f);
  scene.camera.target = Point3(0, 0, 0);
  scene.camera.up = Point3(0, 1, 0);
  scene.camera.fovDegrees = 40.0f;
  return scene;
}

Scene MillionScene(int triangles) {
  // segments x rings quads, two triangles each.
  const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 4.0)));
  // Gives about twice as many segments as rings: 1000000 triangles make sqrt(250000) = 500 rings
  // and 1000000 / 1000 = 1000 segments. Tiny requests are held at 2 rings and 3 segments, so a
  // request for 4 triangles yields 6 quads.
  const int segments = std::max(3, triangles / (2 * rings));
  Scene scene;
  scene.objects.push_back(MakeSphere("sphere", 1.0f, segments, rings));
  AddDemoVertexData(scene.objects[0]);
  scene.camera = FrameBox(ObjectBox(scene.objects[0]), Point3(0, 1, -0.3f), Point3(0, 0, 1), 40.0f, 1.0f);
  return scene;
}

AColor ConstantMap::Eval(ShadeContext&) { return AColor(0.5f, 0.25f, 0.125f, 1.0f); }

AColor QueryMap::Eval(ShadeContext& sc) {
  Point3 p;
  const RefFrame frame = static_cast<RefFrame>(settings.coordSys);
  switch (settings.infoType) {
    case FaceIndex: p.x = static_cast<float>(sc.FaceNumber()); break;
    case BaryCoords: p = sc.BarycentricCoords(); break;
    case UvwCoords: p = sc.UVW(settings.uvwChannel); break;
    case Normal: p = sc.VectorToNoScale(sc.Normal(), frame); break;
    case ReflectVector: p = sc.VectorToNoScale(sc.ReflectVector(), frame); break;
    case RefractVector: p = sc.VectorToNoScale(sc.RefractVector(sc.GetIOR()), frame); break;
    case ObjectBoundingBox: p = sc.PObjRelBox(); break;
    case VertexData: {
      // The queries before the map reads the mesh's values itself.
      if (sc.InMtlEditor() || !sc.globContext) break;
      const RenderInstance* inst = sc.globContext->GetRenderInstance(sc.NodeID());
      p = sc.BarycentricCoords();
      // The face number and the lookup's outcome are folded into x so that each query's result is
      // used; the sum itself has no meaning.
      p.x += static_cast<float>(sc.FaceNumber()) + (inst ? 1.0f : 0.0f);
      break;
    }
    default: break;
  }
  return AColor(p.x, p.y, p.z, 1.0f);
}

namespace {

// Counts the samples that reach the map.
struct CountingMap : MapEvaluator {
  // Atomic, so the count stays exact if Render evaluates on several threads. Relaxed order is
  // enough because only the total is read, after Render has returned.
  std::atomic<long long> calls{0};
  AColor Eval(ShadeContext&) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return AColor();
  }
};

// Ready-made answers that vary with the sample, reached through virtual
// calls like the renderer's context.
class ReadyContext : public ShadeContext {
 public:
  int sample = 0;
  int FaceNumber() override { return sample; }
  Point3 BarycentricCoords() override { return Vary(); }
  Point3 UVW(int) override { return Vary(); }
  Point3 Normal() override { return Vary(); }
  Point3 ReflectVector() override { return Vary(); }
  float GetIOR() override { return 1.5f; }
  Point3 RefractVector(float) override { return Vary(); }
  Point3 PObjRelBox() override { return Vary(); }
  Point3 VectorToNoScale(const Point3& v, RefFrame) override { return v; }

 private:
  // The mask keeps x within 0 to 1.023 however far sample runs: sample 1030 becomes 6 and gives
  // 0.006.
  Point3 Vary() const { return Point3(0.001f * static_cast<float>(sample & 1023), 0.25f, -0.5f); }
};

// The map's cost per sample on the ready-made answers, in nanoseconds.
double ReferenceNs(MapEvaluator& map) {
  constexpr int kSamples = 1 << 18;
  ReadyContext ready;
  ShadeContext* volatile launder = &ready;  // no devirtualising the queries
  ShadeContext& sc = *launder;
  float sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSamples; ++i) {
    ready.sample = i;
    sum += map.Eval(sc).r;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (sum == -1.0f) std::abort();  // keeps the results alive
  return ns / kSamples;
}

// Sorts its own copy, leaving the caller's rounds in order. An even count averages the two middle
// values, so 1, 2, 3, 10 gives 2.5; v must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double RenderMs(const Scene& scene, MapEvaluator& map, const RenderOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const Image image = Render(scene, map, options);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (image.pixels.empty()) std::abort();
  return ms;
}

}  // namespace

MapCost MeasureMapCost(const std::string& name, const Scene& scene, MapEvaluator& map, const EvalSettings& settings,
                       RenderOptions options, int rounds) {
  ConstantMap constant;
  QueryMap queries;
  queries.settings = settings;
  // The order matters: indices 0, 1 and 2 are constant, queries and map, and the differences below
  // rely on each side adding work to the one before it.
  MapEvaluator* sides[3] = {&constant, &queries, &map};
  MapCost cost;
  cost.scene = name;
  {
    CountingMap counter;
    // An untimed pass, kept apart so that the atomic counter does not slow the frames being
    // measured.
    Render(scene, counter, options);
    cost.covered = counter.calls.load();
  }
  // perPixel divides by this count, so an empty frame has to stop here.
  if (cost.covered == 0) throw std::runtime_error(name + ": no pixel is covered");
  // One warm-up render per side, then rounds in a rotating order so that
  // each side runs first, second and last equally often.
  for (MapEvaluator* side : sides) RenderMs(scene, *side, options);
  std::vector<double> times[3], contextDiff, mapDiff, reference;
  for (int r = 0; r < rounds; ++r) {
    double t[3];
    for (int k = 0; k < 3; ++k) {
      // Round 0 runs sides 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. The balance is
      // exact when rounds is a multiple of 3, as the defaults 21 and 9 are.
      const int side = (r + k) % 3;
      t[side] = RenderMs(scene, *sides[side], options);
    }
    for (int s = 0; s < 3; ++s) times[s].push_back(t[s]);
    // Subtracting within a round cancels load that the three frames shared; noise can still make a
    // difference negative.
    contextDiff.push_back(t[1] - t[0]);
    mapDiff.push_back(t[2] - t[1]);
    reference.push_back(ReferenceNs(map));
  }
  cost.constantMs = Median(times[0]);
  cost.queryMs = Median(times[1]);
  cost.mapMs = Median(times[2]);
  // For example, a difference of 4 ms over 4000000 covered pixels is 4 * 0.25 = 1 ns each.
  const double perPixel = 1e6 / static_cast<double>(cost.covered);  // ms per frame to ns per pixel
  cost.contextNs = Median(contextDiff) * perPixel;
  cost.mapNs = Median(mapDiff) * perPixel;
  // Both shares are fractions of the map's frame and need not add up to 1; what is left is roughly
  // the constant render.
  cost.mapShare = Median(mapDiff) / cost.mapMs;
  cost.contextShare = Median(contextDiff) / cost.mapMs;
  cost.referenceNs = Median(reference);
  return cost;
}

namespace {

void PrintMapCostHeader(const char* mapName) {
  std::printf("map: %s; medians of interleaved rounds (constant, context queries only, map)\n", mapName);
  std::printf("(ns per covered pixel; ready ns: the map per sample on ready-made answers)\n");
  std::printf("%-12s %10s %11s %10s %9s %11s %9s %10s %10s %9s %9s\n", "scene", "covered px", "constant ms", "queries ms",
              "map ms", "context ns", "map ns", "ctx share", "map share", "ready ns", "ctx/ready");
}

void PrintMapCost(const MapCost& c) {
  std::printf("%-12s %10lld %11.2f %10.2f %9.2f %11.2f %9.2f %10.3f %10.3f %9.2f %9.2f\n", c.scene.c_str(), c.covered,
              c.constantMs, c.queryMs, c.mapMs, c.contextNs, c.mapNs, c.contextShare, c.mapShare, c.referenceNs,
              c.contextNs / c.referenceNs);
}

void PrintFillGoals(const MapCost& f) {
  const double ratio = f.contextNs / f.referenceNs;
  std::printf("goals on the fill-bound frame: the map's own share %.3f <= 0.10 (%s); the context's answers %.2f x the\n"
              "map on ready-made answers <= 2 (%s)\n",
              f.mapShare, f.mapShare <= 0.10 ? "met" : "not met", ratio, ratio <= 2.0 ? "met" : "not met");
}

}  // namespace

void PrintMapCosts(const char* mapName, MapEvaluator& map, const BenchOptions& o, const RenderOptions& options,
                   const Scene& fill, const Scene& sphere) {
  PrintMapCostHeader(mapName);
  // Any scene name but sphere passes here and any but fill passes the test below, so all and
  // passes run both.
  if (o.Fill()) {
    const MapCost f = MeasureMapCost("fill-bound", fill, map, o.settings, options, o.rounds ? o.rounds : 21);
    PrintMapCost(f);
    PrintFillGoals(f);
  }
  if (o.Sphere()) {
    // Named after the mesh's real face count, since MillionScene rounds and may miss the requested
    // number.
    const std::string name = std::to_string(sphere.objects[0].mesh.numFaces) + " tris";
    PrintMapCost(MeasureMapCost(name, sphere, map, o.settings, options, o.rounds ? o.rounds : 9));
  }
}

bool ParseBenchOptions(int argc, char** argv, int first, BenchOptions& out, const char* usage) {
  out.settings.infoType = Normal;  // the typical sample: the world normal
  out.settings.coordSys = World;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      out.rest.push_back(arg);
      continue;
    }
    // Every option takes a value, and the next argument is consumed as one even if it starts with
    // dashes.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\nusage: %s\n", argv[0], arg.c_str(), usage);
      return false;
    }
    const std::string text = argv[++i];
    const int value = std::atoi(text.c_str());
    // A scene name outside this list matches no branch and ends in the unknown option error.
    if (arg == "--scene" && (text == "fill" || text == "sphere" || text == "passes" || text == "all")) out.scene = text;
    else if (arg == "--size") out.size = value;
    else if (arg == "--triangles") out.triangles = value;
    else if (arg == "--rounds") out.rounds = value;
    else if (arg == "--threads") out.threads = value;
    else if (arg == "--infoType") out.settings.infoType = value;
    else if (arg == "--coordSys") out.settings.coordSys = value;
    else {
      std::fprintf(stderr, "%s: unknown option %s\nusage: %s\n", argv[0], arg.c_str(), usage);
      return false;
    }
  }
  return true;
}

}  // namespace velquin::bench

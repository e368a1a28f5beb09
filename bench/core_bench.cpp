// EvalColor per info type against a baseline that makes the same virtual
// shading-context calls and does the arithmetic inline; prints the time per
// sample, the ratio to the baseline (goal <= 1.10) and the heap allocations
// made while evaluating (goal 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "alloc_count.h"
#include "core/Evaluate.h"

namespace {

constexpr int kBatch = 1024;  // samples per benchmark iteration
constexpr int kInfoTypes = 8;
const char* const kInfoNames[kInfoTypes] = {"FaceIndex",     "BaryCoords",    "UvwCoords",         "Normal",
                                            "ReflectVector", "RefractVector", "ObjectBoundingBox", "VertexData"};

// Answers for a batch of samples, chosen by the current sample index.
struct SampleTable {
  std::vector<int> face;
  std::vector<Point3> bary, vec;
  SampleTable() {
    for (int i = 0; i < kBatch; ++i) {
      const float u = static_cast<float>(i) / kBatch;
      face.push_back((i * 7919) % 64);
      bary.push_back({u, 0.5f * (1.0f - u), 0.5f * (1.0f - u)});
      vec.push_back({2.0f * u - 1.0f, 3.0f * u - 1.5f, -0.75f * u});
    }
  }
};

class BenchRenderContext : public RenderGlobalContext {
 public:
  RenderInstance instance;
  RenderInstance* GetRenderInstance(int nodeId) override { return nodeId == 0 ? &instance : nullptr; }
};

// A render-time shading context whose every query is a virtual call.
class BenchShadeContext : public ShadeContext {
 public:
  explicit BenchShadeContext(const SampleTable& table) : t_(table) {
    mesh_.setNumVerts(64);
    mesh_.setNumFaces(64);
    mesh_.setVDataSupport(0);
    float* values = mesh_.vertexFloat(0);
    for (int v = 0; v < 64; ++v) values[v] = 0.05f * v - 1.0f;
    for (int f = 0; f < 64; ++f) mesh_.faces[f].setVerts(f, (f + 1) % 64, (f + 7) % 64);
    rgc_.instance.mesh = &mesh_;
    globContext = &rgc_;
  }
  int sample = 0;

  BOOL InMtlEditor() override { return FALSE; }
  int NodeID() override { return 0; }
  int FaceNumber() override { return t_.face[sample]; }
  Point3 BarycentricCoords() override { return t_.bary[sample]; }
  Point3 UVW(int channel) override { return t_.vec[sample] * static_cast<float>(channel + 1); }
  Point3 Normal() override { return t_.vec[sample]; }
  Point3 ReflectVector() override { return t_.vec[sample]; }
  float GetIOR() override { return 1.5f; }
  Point3 RefractVector(float ior) override { return t_.vec[sample] * ior; }
  Point3 PObjRelBox() override { return t_.vec[sample]; }
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override { return to == REF_CAMERA ? v : -v; }

 private:
  const SampleTable& t_;
  Mesh mesh_;
  BenchRenderContext rgc_;
};

// The baseline: the same queries in the same order and the same checks, with
// the arithmetic written out in one function.
inline float baselineRepeat(float x) {
  if (x >= 0.0f) return std::fmod(x, 1.0f) + 0.0f;
  return std::fmod(1.0f + std::fmod(x, 1.0f), 1.0f);
}

AColor baselineColor(const velquin::EvalSettings& s, ShadeContext& sc) {
  constexpr float k = 0x1.010102p-8f;
  AColor c(0.0f, 0.0f, 0.0f, 1.0f);
  switch (s.infoType) {
    case 0: {
      const std::uint32_t f = static_cast<std::uint32_t>(sc.FaceNumber());
      c.r = static_cast<float>(f & 0xFFu) * k;
      c.g = static_cast<float>((f >> 8) & 0xFFu) * k;
      c.b = static_cast<float>((f >> 16) & 0xFFu) * k;
      break;
    }
    case 1: {
      const Point3 p = sc.BarycentricCoords();
      c.r = p.x; c.g = p.y; c.b = p.z;
      break;
    }
    case 2: {
      const Point3 p = sc.UVW(s.uvwChannel);
      c.r = baselineRepeat(p.x); c.g = baselineRepeat(p.y); c.b = baselineRepeat(p.z);
      break;
    }
    case 3: {
      Point3 t;
      if (s.coordSys >= 0 && s.coordSys <= 2) {
        t = sc.VectorToNoScale(sc.Normal(), static_cast<RefFrame>(s.coordSys));
        c.b = s.coordSys != 0 || s.useFullCameraNormalRange ? (t.z + 1.0f) * 0.5f : t.z;
      }
      c.r = (t.x + 1.0f) * 0.5f; c.g = (t.y + 1.0f) * 0.5f;
      break;
    }
    case 4: {
      Point3 t;
      if (s.coordSys >= 0 && s.coordSys <= 2) t = sc.VectorToNoScale(sc.ReflectVector(), static_cast<RefFrame>(s.coordSys));
      c.r = (t.x + 1.0f) * 0.5f; c.g = (t.y + 1.0f) * 0.5f; c.b = (t.z + 1.0f) * 0.5f;
      break;
    }
    case 5: {
      Point3 t;
      if (s.coordSys >= 0 && s.coordSys <= 2) {
        const float ior = sc.GetIOR();
        t = sc.VectorToNoScale(sc.RefractVector(ior), static_cast<RefFrame>(s.coordSys));
      }
      c.r = (t.x + 1.0f) * 0.5f; c.g = (t.y + 1.0f) * 0.5f; c.b = (t.z + 1.0f) * 0.5f;
      break;
    }
    case 6: {
      const Point3 p = sc.PObjRelBox();
      c.r = (p.x + 1.0f) * 0.5f; c.g = (p.y + 1.0f) * 0.5f; c.b = (p.z + 1.0f) * 0.5f;
      break;
    }
    case 7: {
      if (sc.InMtlEditor() || !sc.globContext) break;
      const int node = sc.NodeID();
      if (node < 0) break;
      RenderInstance* inst = sc.globContext->GetRenderInstance(node);
      if (!inst || !inst->mesh || !inst->mesh->vDataSupport(s.dataChannel)) break;
      const PerData* vd = inst->mesh->GetVD(s.dataChannel);
      if (!vd || !vd->data) break;
      const float* values = static_cast<const float*>(vd->data);
      const Point3 b = sc.BarycentricCoords();
      const int f = sc.FaceNumber();
      if (f < 0 || f >= inst->mesh->numFaces) break;
      const Face& face = inst->mesh->faces[f];
      const DWORD n = static_cast<DWORD>(vd->dnum);
      if (face.v[0] >= n || face.v[1] >= n || face.v[2] >= n) break;
      const float v = baselineRepeat((b.x * values[face.v[0]] + b.y * values[face.v[1]]) + b.z * values[face.v[2]]);
      c.r = c.g = c.b = v;
      break;
    }
    default:
      break;
  }
  return c;
}

velquin::EvalSettings settingsFor(int infoType) {
  velquin::EvalSettings s;
  s.infoType = infoType;
  s.wrapMode = velquin::Repeat;
  s.coordSys = velquin::World;
  s.uvwChannel = 1;
  s.dataChannel = 0;
  return s;
}

const SampleTable& table() {
  static const SampleTable t;
  return t;
}

using EvalFn = AColor (*)(const velquin::EvalSettings&, ShadeContext&);

// The renderer reaches a texture's EvalColor through a virtual call, once per
// sample, so both sides are called through a laundered function pointer: the
// baseline cannot be inlined into the loop or have its branch hoisted out of
// it. The context is laundered too, so neither side can devirtualise its
// queries.
void runBatch(benchmark::State& state, EvalFn eval) {
  const velquin::EvalSettings s = settingsFor(static_cast<int>(state.range(0)));
  BenchShadeContext ctx(table());
  ShadeContext* sc = &ctx;
  benchmark::DoNotOptimize(sc);
  benchmark::DoNotOptimize(eval);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      ctx.sample = i;
      AColor c = eval(s, *sc);
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(kInfoNames[state.range(0)]);
}

void registerBenchmarks() {
  for (int type = 0; type < kInfoTypes; ++type) {
    benchmark::RegisterBenchmark("BM_EvalColor", runBatch, &velquin::EvalColor)->Arg(type);
    benchmark::RegisterBenchmark("BM_Baseline", runBatch, &baselineColor)->Arg(type);
  }
}

struct Paired {
  double coreNs, baselineNs;  // median time per sample
};

// Times one batch of each side back to back, many times over, alternating
// which goes first, so both see the same load; a shared machine's drift
// then cancels out of the ratio of the medians.
Paired measurePaired(int infoType, int rounds) {
  using Clock = std::chrono::steady_clock;
  const velquin::EvalSettings s = settingsFor(infoType);
  BenchShadeContext ctx(table());
  ShadeContext* sc = &ctx;
  EvalFn fns[2] = {&velquin::EvalColor, &baselineColor};
  benchmark::DoNotOptimize(sc);
  benchmark::DoNotOptimize(fns);
  std::vector<double> times[2];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int side = (round + k) % 2;
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        ctx.sample = i;
        AColor c = fns[side](s, *sc);
        benchmark::DoNotOptimize(c);
      }
      times[side].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch);
    }
  }
  for (std::vector<double>& t : times) std::nth_element(t.begin(), t.begin() + rounds / 2, t.end());
  return {times[0][rounds / 2], times[1][rounds / 2]};
}

// Heap allocations made by EvalColor and EvalMono over a batch of samples.
long long allocationsDuring(int infoType) {
  const velquin::EvalSettings s = settingsFor(infoType);
  BenchShadeContext ctx(table());
  const long long before = velquin_bench::AllocationCount();
  float sum = 0.0f;
  for (int i = 0; i < kBatch; ++i) {
    ctx.sample = i;
    sum += velquin::EvalColor(s, ctx).r + velquin::EvalMono(s, ctx);
  }
  const long long after = velquin_bench::AllocationCount();
  benchmark::DoNotOptimize(sum);
  return after - before;
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  constexpr int kRounds = 4000;
  std::printf("\npaired runs, median of %d batches of %d samples\n", kRounds, kBatch);
  std::printf("%-18s %12s %12s %8s %8s\n", "info type", "core ns", "baseline ns", "ratio", "allocs");
  bool allMet = true;
  for (int type = 0; type < kInfoTypes; ++type) {
    const Paired p = measurePaired(type, kRounds);
    const long long allocs = allocationsDuring(type);
    const double ratio = p.coreNs / p.baselineNs;
    allMet = allMet && ratio <= 1.10 && allocs == 0;
    std::printf("%-18s %12.3f %12.3f %8.3f %8lld\n", kInfoNames[type], p.coreNs, p.baselineNs, ratio, allocs);
  }
  // Shows the counter is live: the benchmark library itself allocates.
  std::printf("allocations counted in this process so far: %lld\n", velquin_bench::AllocationCount());
  std::printf("goals (ratio <= 1.10, 0 allocations): %s\n", allMet ? "met" : "not met");
  return 0;
}

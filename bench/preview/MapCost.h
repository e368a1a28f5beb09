// What the map costs inside a render, measured honestly: the map, a map
// that only asks the shading context the same questions, and a constant
// map are rendered in one interleaved run (the three sides in a rotating
// order, many rounds), and the medians of the per-round differences give the
// cost per covered pixel of the shading context's answers and of the map's
// own work, beside the map's cost on a context of ready-made answers. Shared
// by the native benchmark (the core as the map) and the
// Windows one (the shipped module under Wine).
#pragma once

#include <string>
#include <vector>

#include "core/EvalSettings.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::bench {

// A few large triangles that cover the whole frame: the render is bound by
// filling pixels, not by geometry.
render::Scene FillBoundScene();
// The benchmark sphere of about `triangles` triangles, filling the view.
render::Scene MillionScene(int triangles);

// Answers with a constant colour and asks the context nothing.
struct ConstantMap : render::MapEvaluator {
  AColor Eval(ShadeContext&) override;
};

// Asks the shading context what the map asks it for these settings, in the
// same order, and returns the answers without the map's own arithmetic.
struct QueryMap : render::MapEvaluator {
  EvalSettings settings;
  AColor Eval(ShadeContext& sc) override;
};

struct MapCost {
  std::string scene;
  long long covered = 0;  // pixels a face covers
  double constantMs = 0, queryMs = 0, mapMs = 0;  // medians of the frame times
  double contextNs = 0, mapNs = 0;  // per covered pixel: the context's answers, the map's own work
  // The map evaluated outside the renderer on a context whose answers are
  // ready-made values (as core_bench does), per sample: the yardstick for
  // what the renderer's context may cost (goal: contextNs <= 2 * referenceNs).
  double referenceNs = 0;
  double mapShare = 0;      // the map's own work as a share of the map's frame
  double contextShare = 0;  // the context's answers as a share of the map's frame
};

// Renders `scene` with the three maps in `rounds` interleaved rounds.
MapCost MeasureMapCost(const std::string& name, const render::Scene& scene, render::MapEvaluator& map,
                       const EvalSettings& settings, render::RenderOptions options, int rounds);

struct BenchOptions;

// Measures and prints the cost table of the scenes the options choose, with
// the goals on the fill-bound frame: the map's own share <= 0.10, the
// context's answers <= twice the map's cost on ready-made answers.
void PrintMapCosts(const char* mapName, render::MapEvaluator& map, const BenchOptions& o,
                   const render::RenderOptions& options, const render::Scene& fill, const render::Scene& sphere);

// Benchmark options shared by both programs: --size N --triangles N
// --rounds N --threads N --infoType N --coordSys N --scene fill|sphere|all.
// Returns false after printing the usage for an unknown option.
struct BenchOptions {
  int size = 2048;
  int triangles = 1000000;
  int rounds = 0;  // 0: per scene, enough for stable medians
  int threads = 1;
  std::string scene = "all";
  bool Fill() const { return scene != "sphere"; }
  bool Sphere() const { return scene != "fill"; }
  EvalSettings settings;
  std::vector<std::string> rest;  // arguments that are not options
};
bool ParseBenchOptions(int argc, char** argv, int first, BenchOptions& out, const char* usage);

}  // namespace velquin::bench

// The preview's benchmarks under Wine, with the shipped module loaded
// through the host's plug-in loader as velquin-preview loads it.
//
//   velquin_module_bench map [--size N] [--triangles N] [--rounds N] [--threads N]
//                            [--infoType N] [--coordSys N] [--scene fill|sphere|all]
//       the map's and the shading context's cost per covered pixel, for the
//       module's texture and for the evaluation core linked in;
//   velquin_module_bench phases MESH.obj OUT.exr [--size N] [--threads N]
//       the program's job in its phases (module, mesh, render, image), each
//       timed on its own.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "MapCost.h"
#include "app/AppError.h"
#include "app/TextureHost.h"
#include "CoreMap.h"
#include "image/Image.h"
#include "mesh/MeshLoader.h"

using namespace velquin;
using namespace velquin::bench;
using velquin::preview::TextureHost;
using velquin::preview::TexmapEvaluator;

namespace {

const char* const kUsage =
    "velquin_module_bench map [--size N] [--triangles N] [--rounds N] [--threads N] [--infoType N] [--coordSys N]\n"
    "       [--scene fill|sphere|all]\n"
    "       velquin_module_bench phases MESH.obj OUT.exr [--size N] [--threads N]";

std::wstring ModuleBesideProgram() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + L"Velquin.dlt";
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The texture with the benchmark's settings, as a script sets them.
void Configure(TextureHost& host, const EvalSettings& s) {
  host.Create();
  host.SetProperty("infoType", std::to_string(s.infoType));
  host.SetProperty("coordSys", std::to_string(s.coordSys));
}

int RunMap(const BenchOptions& o) {
  TextureHost host(ModuleBesideProgram());
  Configure(host, o.settings);
  TexmapEvaluator module(host.texture());
  render::CoreMap core;
  core.settings = o.settings;
  render::RenderOptions opt;
  opt.width = opt.height = o.size;
  opt.threads = o.threads;
  opt.request = host.Prepare(0);

  const render::Scene fill = FillBoundScene();
  const render::Scene million = MillionScene(o.triangles);
  std::printf("%d x %d, 1 sample per pixel, %d thread%s; info type %d, coordinate system %d\n", o.size, o.size, o.threads,
              o.threads == 1 ? "" : "s", o.settings.infoType, o.settings.coordSys);
  struct Side {
    const char* name;
    render::MapEvaluator* map;
  };
  for (const Side& side : {Side{"the module's texture (Velquin.dlt)", &module}, Side{"the evaluation core, linked in", &core}}) {
    PrintMapCosts(side.name, *side.map, o, opt, fill, million);
    std::printf("\n");
  }
  return 0;
}

int RunPhases(const BenchOptions& o) {
  if (o.rest.size() != 2) {
    std::fprintf(stderr, "usage: %s\n", kUsage);
    return 2;
  }
  const Clock::time_point start = Clock::now();
  TextureHost host(ModuleBesideProgram());
  Configure(host, o.settings);
  render::RenderOptions opt;
  opt.width = opt.height = o.size;
  opt.threads = o.threads;
  opt.request = host.Prepare(0);
  const double moduleS = Seconds(start);

  Clock::time_point t = Clock::now();
  render::Scene scene;
  scene.objects.push_back(render::LoadMesh(o.rest[0]));
  // Framed as velquin-preview frames a mesh file.
  scene.camera = render::FrameBox(render::WorldBox(scene), Point3(-0.4f, -0.5f, -1.0f), Point3(0, 1, 0), 40.0f, 1.0f);
  const double meshS = Seconds(t);

  t = Clock::now();
  TexmapEvaluator map(host.texture());
  const render::Image image = render::Render(scene, map, opt);
  const double renderS = Seconds(t);

  t = Clock::now();
  render::WriteImage(o.rest[1], image);
  const double imageS = Seconds(t);
  std::printf("%-28s %8s\n", "phase", "s");
  std::printf("%-28s %8.3f\n", "module load, texture set-up", moduleS);
  std::printf("%-28s %8.3f\n", "mesh read", meshS);
  std::printf("%-28s %8.3f\n", "render", renderS);
  std::printf("%-28s %8.3f\n", "image write", imageS);
  std::printf("%-28s %8.3f\n", "in the process", Seconds(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  BenchOptions o;
  if ((mode != "map" && mode != "phases") || !ParseBenchOptions(argc, argv, 2, o, kUsage)) {
    std::fprintf(stderr, "usage: %s\n", kUsage);
    return 2;
  }
  try {
    if (mode == "map") return o.rest.empty() ? RunMap(o) : 2;
    return RunPhases(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velquin_module_bench: %s\n", e.what());
    return 1;
  }
}

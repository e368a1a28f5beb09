// velquin-preview's --bake-uv: the texture baked into the mesh's UV space
// instead of a camera view, written as one image per UV tile.
#pragma once

#include <string>

#include "CLI/CLI.hpp"
#include "app/Progress.h"
#include "render/MapEvaluator.h"
#include "render/Render.h"
#include "render/Scene.h"

namespace velquin::preview {

struct BakeCommand {
  int channel = 1;
  bool udim = false;
  int padding = 4;
  std::string object;  // empty: every object of the scene
  CLI::App* app = nullptr;
  CLI::Option* option = nullptr;

  bool requested() const { return option && option->count() > 0; }
};

// Registers --bake-uv, --udim, --padding and --bake-object; call it after the
// camera-render options it excludes (--all, --samples, --backfaces, --passes,
// --pick) are registered.
void AddBakeOptions(CLI::App& app, BakeCommand& bake);

// Bakes the map (set up for the render options' request, threads and IOR)
// and writes the images to `output`, or with --udim to output's name with
// the tile number before the extension. Returns the exit code; throws
// AppError.
int RunBake(const BakeCommand& bake, const render::Scene& scene, render::MapEvaluator& map,
            const render::RenderOptions& ropt, const std::string& output, ProgressBar& bar);

// "dir/name.exr" and tile 1002: "dir/name.1002.exr".
std::string UdimPath(const std::string& output, int tile);

}  // namespace velquin::preview

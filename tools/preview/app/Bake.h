// velquin-preview's --bake-uv: the texture baked into the mesh's UV space
// instead of a camera view, written as one image per UV tile.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CLI/CLI.hpp"
#include "app/Passes.h"
#include "app/Progress.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"
#include "scene/Scene.h"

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
// camera-render options it excludes (--all, --samples, --backfaces, --pick)
// are registered.
void AddBakeOptions(CLI::App& app, BakeCommand& bake);

// Bakes the map (set up for the render options' request, threads and IOR)
// and writes the images to `output`, or with --udim to output's name with
// the tile number before the extension. With `passes`, each information
// type is baked in turn with the same texel coverage: an EXR output gets one
// multi-layer file per tile with a layer per pass, a PNG output one file per
// pass and tile (out.Normal.png, with --udim out.Normal.1002.png). Returns
// the exit code; throws AppError.
int RunBake(const BakeCommand& bake, const std::vector<int>& passes, PassJob& job, const std::string& output,
            ProgressBar& bar);

// The files a bake may write besides `output` itself that could be one of
// `others`: with --udim the tiles whose numbers appear in one of their file
// names (there are a thousand tiles in all), with `passes` to PNG each
// pass's file (named as RunBake names them).
std::vector<std::string> BakeFiles(const BakeCommand& bake, const std::vector<int>& passes,
                                   const std::vector<EnumItem>& infoTypes, const std::string& output,
                                   const std::vector<std::string>& others);

// The baked texture's size from --width and --height (0 where not given):
// square unless both are given, 1024 x 1024 when neither is.
std::pair<int, int> BakeSize(int width, int height);

// "dir/name.exr" and tile 1002: "dir/name.1002.exr".
std::string UdimPath(const std::string& output, int tile);

}  // namespace velquin::preview

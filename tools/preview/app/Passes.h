// Several information types from one run: --passes renders each chosen type
// and writes one multi-layer EXR (or one PNG per pass); --pick prints what
// every pass holds at one pixel. Also the header attributes that every EXR
// of the program carries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "app/TextureHost.h"
#include "render/Image.h"
#include "render/Render.h"
#include "render/Scene.h"

namespace velquin::preview {

// The eight information types in their enumeration order.
extern const char* const kInfoTypes[8];

struct PassOptions {
  std::vector<int> types;  // the chosen information types, in the order given
  std::vector<int> pick;   // X, Y
  bool json = false;
  std::string layerSheet;  // an EXR whose layers to show
  const CLI::App* app = nullptr;  // the command line, to see whether -o was given

  bool Active() const { return !types.empty() || !pick.empty(); }
};

// Adds --passes, --pick and --json to the command line.
void AddPassOptions(CLI::App& app, PassOptions& options);

// "Normal" for 3, and the types of a comma list ("all" for every type);
// throws AppError (usage) for an unknown name.
std::vector<int> ParsePassList(const std::string& text);

// The header attributes of an EXR holding these information types:
// velquin/infoType (the names, comma-separated) and velquin/settings (every
// setting as name=value, space-separated).
render::ImageAttributes ExrAttributes(TextureHost& host, const std::vector<int>& types);

// What a pass run needs from the program.
struct PassJob {
  const render::Scene& scene;
  TextureHost& host;
  render::MapEvaluator& map;
  render::RenderOptions options;  // size, samples, threads, ior; request and objectIds are set per pass
  TimeValue time = 0;
  std::function<void(const render::ShadingRequest&)> check;  // warns about what the scene lacks
};

// Writes a contact sheet of the layers of the EXR file input to output.
// Throws AppError.
void WriteLayerSheet(const std::string& input, const std::string& output);

// Renders the passes and writes and prints what the options ask for.
// Throws AppError.
void RunPasses(const PassOptions& options, PassJob& job, const std::string& output);

}  // namespace velquin::preview

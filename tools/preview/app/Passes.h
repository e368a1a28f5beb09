// Several information types from one run: --passes renders each chosen type
// and writes one multi-layer EXR (or one PNG per pass); --pick prints what
// every pass holds at one pixel. Also the header attributes that every EXR
// of the program carries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "app/TextureHost.h"
#include "image/Image.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::preview {

// The code of the enumeration item called `name`, or -1.
int CodeOf(const std::vector<EnumItem>& items, const std::string& name);
// The name of the enumeration item with `code`, or the number as text.
std::string NameOf(const std::vector<EnumItem>& items, int code);

struct PassOptions {
  std::string list;        // --passes as given
  bool listed = false;     // whether --passes was given
  std::vector<int> types;  // the chosen information types, in the order given, once parsed
  std::vector<int> pick;   // X, Y
  bool json = false;
  std::string layerSheet;  // an EXR whose layers to show
  const CLI::App* app = nullptr;  // the command line, to see whether -o was given

  bool Active() const { return listed || !pick.empty(); }
};

// Adds --passes, --pick and --json to the command line.
void AddPassOptions(CLI::App& app, PassOptions& options);

// The codes of a comma list of the information types the texture publishes
// (`infoTypes`, "all" for every one), names compared without case; throws
// AppError (usage) for an unknown name.
std::vector<int> ParsePassList(const std::string& text, const std::vector<EnumItem>& infoTypes);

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
  std::vector<EnumItem> infoTypes;  // as the texture publishes them
};

// The file name of one pass's PNG: out.png and Normal give out.Normal.png.
std::string PassPath(const std::string& output, const std::string& typeName);

// Sets the texture's information type, updates it, and returns what it asks
// of the renderer (after the job's check has seen it).
render::ShadingRequest PreparePass(PassJob& job, int type);

// One multi-layer EXR: a colour layer per pass (the first also carrying the
// coverage as A), FaceIndex.id when FaceIndex is among the types, and the
// attributes.
void WritePassesExr(const std::vector<EnumItem>& infoTypes, const std::vector<int>& types, const std::vector<render::Image>& images,
                    const std::vector<uint32_t>& faceIds, const std::string& output,
                    const render::ImageAttributes& attributes);

// Writes a contact sheet of the layers of the EXR file input to output.
// Throws AppError.
void WriteLayerSheet(const std::string& input, const std::string& output);

// Every file RunPasses writes besides `output` itself: one per pass for a
// PNG output (types parsed already).
std::vector<std::string> PassFiles(const PassOptions& options, const std::vector<EnumItem>& infoTypes,
                                   const std::string& output);

// Renders the passes and writes and prints what the options ask for.
// Throws AppError.
void RunPasses(const PassOptions& options, PassJob& job, const std::string& output);

}  // namespace velquin::preview

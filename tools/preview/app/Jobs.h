// What each mode of the program makes, worked out from the plan before any
// work: the information types rendered and how they are laid out, the files
// written, the shape the limits check and the peak memory estimate.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/InfoTypes.h"
#include "app/JobLimits.h"
#include "app/Plan.h"
#include "image/exr/MultiLayerExr.h"
#include "raster/Bake.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::preview {

// "1 pass", "2 passes".
std::string Plural(size_t n, const char* one, const char* many);

// The summary's load part: "load 12 triangles in 0.010 s".
std::string LoadText(size_t triangles, double seconds);

// What a bake's statistics tell the user, in order: texels whose rays
// missed the source (and the source's triangles no ray can find), UVs
// beyond the tiles, overlapping UVs, and a bake of `files` files that
// covers nothing.
std::vector<std::string> BakeWarnings(const RunPlan& plan, const render::BakeStats& stats, size_t coveredTexels,
                                      size_t files);

// Columns of the contact sheet.
constexpr int kSheetColumns = 4;

// A camera render's output: one image, a contact sheet of every type, one
// multi-layer EXR with a layer per pass, or a PNG per pass.
enum class CameraLayout { Single, Sheet, LayeredExr, PngPerPass };

struct CameraJob {
  CameraLayout layout = CameraLayout::Single;
  std::vector<int> types;  // a map each, in order; empty for Single: the texture as set
  bool writes = true;      // false for --pick without -o
  bool pick = false;
  int width = 640, height = 480;  // of each image (sheet cell, pass)

  size_t maps() const { return types.empty() ? 1 : types.size(); }
};

// The camera job of the plan; infoTypes as the texture publishes them
// (for --all and --passes). Throws AppError (usage) for a bad pass list or
// a pick outside the image.
CameraJob PlanCameraJob(const RunPlan& plan, const std::vector<EnumItem>& infoTypes);

// A bake's output: a file per tile, with passes a multi-layer EXR per tile
// or a PNG per pass and tile.
struct BakeJob {
  std::vector<int> types;  // the passes; empty: the texture as set
  bool layered = false;    // passes into one EXR per tile
  int width = 1024, height = 1024;

  size_t maps() const { return types.empty() ? 1 : types.size(); }
  bool pngPerPass() const { return !types.empty() && !layered; }
};

// The baked texture's size from --width and --height (0 where not given):
// square unless both are given, 1024 x 1024 when neither is.
std::pair<int, int> BakeSize(int width, int height);

BakeJob PlanBakeJob(const RunPlan& plan, const std::vector<EnumItem>& infoTypes);

// The files a camera job writes (-o, or a PNG per pass beside it).
std::vector<std::string> CameraFiles(const RunPlan& plan, const CameraJob& job,
                                     const std::vector<EnumItem>& infoTypes);

// The file of one pass (empty: the only one) of one tile.
std::string BakeFilePath(const RunPlan& plan, const std::string& pass, int tile);

// The files a bake may write besides -o itself that could be one of
// `others`: with --udim the tiles whose numbers appear in one of their file
// names (there are a thousand tiles in all), with passes to PNG each
// pass's file.
std::vector<std::string> BakeFiles(const RunPlan& plan, const BakeJob& job,
                                   const std::vector<EnumItem>& infoTypes,
                                   const std::vector<std::string>& others);

// The UV tiles the triangles of mapping channel `channel` reach (by their
// UV bounds, so at least the tiles the bake makes): without udim the one
// tile 1001.
std::vector<int> UdimTilesReached(const render::Scene& scene, int channel, bool udim);

// The attributes that say how a file was made, beside the texture's own
// (ExrAttributes), each a string of space-separated name=value pairs: for
// a camera render velquin/render (size, samples, ior, backFaces, time, up,
// camera, fov), for a bake of UV tile `tile` velquin/bake (channel, size,
// tile, udim, padding, alpha, coverage channel, normalSpace, green,
// uvOrigin as `uvOrigin` says, projection, rayDistance, samples); and the
// files read, as given: velquin/mesh, velquin/bakeSource, velquin/bakeCage.
render::ImageAttributes RenderAttributes(const RunPlan& plan, const CameraJob& job);
render::ImageAttributes BakeAttributes(const RunPlan& plan, const BakeJob& job, const std::string& uvOrigin, int tile);

// The EXR channel of a bake that holds the exact coverage.
using render::kCoverageChannel;

// The shapes the limits check.
JobShape CameraShape(const RunPlan& plan, const CameraJob& job);
JobShape BakeShape(const RunPlan& plan, const BakeJob& job, size_t tiles);

// The peak estimates: the renderer's (or the bake's) for every map, with
// the ids when the options ask for them, the images the run keeps besides,
// and the encoder's buffers.
uint64_t CameraPeakBytes(const render::Scene& scene, const CameraJob& job,
                         const render::RenderOptions& options, render::ImageFormat format);
uint64_t BakePeakBytes(const render::Scene& scene, const BakeJob& job, const render::BakeOptions& options,
                       render::ImageFormat format);

}  // namespace velquin::preview

/*
 * Works out what a camera render or a bake will make, from the parsed options and the enumeration
 * items the texture publishes. A plan is first turned into a job (types, layout, size), and the
 * other functions derive from plan and job the file names, the attributes written into the files,
 * the shape for the limit checks and the peak memory. They all take the map count from the job, so
 * the checks, the estimates and the output agree. Nothing here renders or writes, and no state is
 * kept between calls.
 */
#include "app/Jobs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <tuple>

#include "app/AppError.h"
#include "app/Paths.h"
#include "image/ContactSheet.h"

namespace velquin::preview {

namespace {

constexpr int kBakeSide = 1024;  // the bake's default width and height

bool IsExr(const std::string& path) { return render::FormatForPath(path) == render::ImageFormat::Exr; }

}  // namespace

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string LoadText(size_t triangles, double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, " in %.3f s", seconds);
  return "load " + Plural(triangles, "triangle", "triangles") + text;
}

// Builds each message only when its count is above zero, choosing singular or plural wording, so a
// bake with nothing to tell gives an empty list. The hints depend on the plan: a cage replaces the
// ray distance, and --udim is suggested only where it is not already in use.
std::vector<std::string> BakeWarnings(const RunPlan& plan, const render::BakeStats& stats, size_t coveredTexels,
                                      size_t files) {
  std::vector<std::string> out;
  if (stats.sourceNotFinite > 0) {
    out.push_back(Plural(stats.sourceNotFinite, "triangle", "triangles") + " of " + plan.bakeFrom +
                  (stats.sourceNotFinite == 1 ? " has" : " have") +
                  " a corner that is not a finite number; no ray finds " +
                  (stats.sourceNotFinite == 1 ? "it" : "them"));
  }
  if (stats.texelsMissed > 0) {
    const std::string widen = plan.cage.empty() ? "--ray-distance widens the search" : "a --cage further out widens the search";
    // When the source has triangles that are not finite, the message names them as a possible
    // cause before the wider search, since no distance would make a ray find them.
    out.push_back(Plural(stats.texelsMissed, "texel's ray finds", "texels' rays find") + " no surface of " +
                  plan.bakeFrom + "; they are left empty (" +
                  (stats.sourceNotFinite > 0 ? "the triangles that are not finite may lie there, or " + widen : widen) +
                  ")");
  }
  if (stats.trianglesOutside > 0) {
    out.push_back(Plural(stats.trianglesOutside, "triangle has", "triangles have") +
                  (plan.udim ? " UVs beyond the UDIM tiles (u 0..10, v 0..100); their texels there are left out"
                             : " UVs outside 0..1; their texels there are left out (--udim bakes UDIM tiles)"));
  }
  if (stats.overlappingTexels > 0) {
    out.push_back(Plural(stats.overlappingTexels, "texel is", "texels are") +
                  " covered by more than one triangle (overlapping UVs); the last face in order wins");
  }
  // Texels the UVs cover whose rays all missed are told of above: the UVs
  // are not to blame for them.
  if (files > 0 && coveredTexels == 0 && stats.texelsMissed == 0) {
    out.push_back("the bake covers no texel of mapping channel " + std::to_string(plan.bakeChannel) + ": " +
                  (stats.trianglesOutside > 0
                       ? "its UVs lie outside the tile (--udim bakes UDIM tiles)"
                       : "its UVs enclose no texel centre (UVs collapsed to lines or points, "
                         "a texture too small for the islands, or the wrong --bake-uv channel)"));
  }
  return out;
}

// Settles types and layout together: --all takes precedence over a pass list and gives a sheet,
// while passes go into one EXR or into a PNG each, by the extension of the output. With none of
// these the job keeps its defaults, an empty type list and one image.
CameraJob PlanCameraJob(const RunPlan& plan, const std::vector<EnumItem>& infoTypes) {
  CameraJob job;
  const bool passes = plan.passesGiven || plan.pick;
  if (plan.all) {
    job.layout = CameraLayout::Sheet;
    job.types = AllCodes(infoTypes);
  } else if (passes) {
    // A pick without a pass list covers every published type.
    job.types = plan.passesGiven ? ParsePassList(plan.passes, infoTypes) : AllCodes(infoTypes);
    job.layout = IsExr(plan.output) ? CameraLayout::LayeredExr : CameraLayout::PngPerPass;
  }
  job.pick = plan.pick;
  // --pick alone shows every pass and writes a file only when -o asks for one.
  job.writes = !plan.pick || plan.Given("--output");
  job.width = ImageWidth(plan);
  job.height = ImageHeight(plan);
  // Pixels count from 0, so a 640 x 480 image takes picks from 0,0 to 639,479. Checked against the
  // job's size, which is therefore set first.
  if (plan.pick &&
      (plan.pickX < 0 || plan.pickY < 0 || plan.pickX >= job.width || plan.pickY >= job.height)) {
    throw AppError(kExitUsage, "--pick " + std::to_string(plan.pickX) + "," + std::to_string(plan.pickY) +
                                   ": outside the " + std::to_string(job.width) + " x " +
                                   std::to_string(job.height) + " image");
  }
  return job;
}

// A side of 0 takes the other side's value, and the default only when both are 0: (512, 0) gives
// 512 x 512, (512, 256) stays as it is and (0, 0) gives 1024 x 1024.
std::pair<int, int> BakeSize(int width, int height) {
  return {width ? width : (height ? height : kBakeSide), height ? height : (width ? width : kBakeSide)};
}

BakeJob PlanBakeJob(const RunPlan& plan, const std::vector<EnumItem>& infoTypes) {
  BakeJob job;
  if (plan.passesGiven) job.types = ParsePassList(plan.passes, infoTypes);
  // An EXR without a pass list is not layered: it holds the texture as set, and its type list
  // stays empty.
  job.layered = !job.types.empty() && IsExr(plan.output);
  std::tie(job.width, job.height) = BakeSize(plan.width, plan.height);
  return job;
}

// One file per type in the order of the job's types, named after the published item, when each
// pass has its own PNG; otherwise the output path alone. A job that writes nothing has no files,
// even though the plan still holds an output path.
std::vector<std::string> CameraFiles(const RunPlan& plan, const CameraJob& job,
                                     const std::vector<EnumItem>& infoTypes) {
  if (!job.writes) return {};
  if (job.layout != CameraLayout::PngPerPass) return {plan.output};
  std::vector<std::string> files;
  for (int type : job.types) files.push_back(PassPath(plan.output, NameOf(infoTypes, type)));
  return files;
}

// The pass goes into the name first and the tile number is then applied to that result. Without
// --udim the tile is ignored.
std::string BakeFilePath(const RunPlan& plan, const std::string& pass, int tile) {
  const std::string name = pass.empty() ? plan.output : PassPath(plan.output, pass);
  return plan.udim ? UdimPath(name, tile) : name;
}

// Lists only names that could clash with `others`, by reading tile numbers out of those names
// rather than building the paths of every tile.
std::vector<std::string> BakeFiles(const RunPlan& plan, const BakeJob& job,
                                   const std::vector<EnumItem>& infoTypes,
                                   const std::vector<std::string>& others) {
  std::vector<std::string> names;
  if (job.pngPerPass()) {
    for (int type : job.types) names.push_back(NameOf(infoTypes, type));
  } else {
    // One empty name stands for the file without a pass, so the loop below still runs once per
    // tile.
    names.emplace_back();
  }
  std::set<int> tiles;
  // Without --udim this single entry only makes the loop below run once; the number does not reach
  // the file name.
  if (!plan.udim) tiles.insert(render::kUdimFirst);
  const int lastTile = render::kUdimFirst + render::kUdimColumns * render::kUdimRows - 1;
  for (const std::string& other : plan.udim ? others : std::vector<std::string>{}) {
    // Takes the name after the last slash or backslash; with neither, find_last_of gives npos, and
    // adding 1 wraps to 0, which keeps the whole string.
    std::stringstream parts(other.substr(other.find_last_of("/\\") + 1));
    std::string part;
    while (std::getline(parts, part, '.')) {
      // A tile number has to be a whole part between dots: "wood.1012.exr" yields 1012,
      // "wood_1012.exr" nothing. Exactly four digits also means that stoi below can neither throw
      // nor overflow.
      if (part.size() != 4 ||
          !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
        continue;
      const int tile = std::stoi(part);
      if (tile >= render::kUdimFirst && tile <= lastTile) tiles.insert(tile);
    }
  }
  std::vector<std::string> files;
  for (int tile : tiles) {
    for (const std::string& name : names) {
      const std::string file = BakeFilePath(plan, name, tile);
      // The output path itself is left out, as the caller already knows it; without passes or
      // --udim the result is therefore empty.
      if (file != plan.output) files.push_back(file);
    }
  }
  return files;
}

// Marks each tile touched by a triangle's UV bounding box, in ascending order without repeats. A
// box can touch a tile that the triangle itself misses, so the result may be too large but not too
// small. Objects without the channel add nothing.
std::vector<int> UdimTilesReached(const render::Scene& scene, int channel, bool udim) {
  if (!udim) return {render::kUdimFirst};
  std::set<int> tiles;
  // Clamped as a double before the cast, because converting a value beyond int's range is
  // undefined. A coordinate exactly on the far edge, such as u = 10 with ten columns, falls into
  // the last column.
  const auto tileOf = [](float x, int count) {
    return static_cast<int>(
        std::clamp(std::floor(static_cast<double>(x)), 0.0, static_cast<double>(count - 1)));
  };
  for (const render::SceneObject& obj : scene.objects) {
    const auto found = obj.maps.find(channel);
    if (found == obj.maps.end()) continue;
    const render::MapChannel& uv = found->second;
    for (const render::FaceIndices& tf : uv.tfaces) {
      float u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
      bool finite = true;
      for (DWORD i : tf) {
        // An index past the vertices drops the whole triangle, by the same flag as a coordinate
        // that is not finite.
        if (i >= uv.tverts.size()) {
          finite = false;
          break;
        }
        const Point3& p = uv.tverts[i];
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        u0 = std::min(u0, p.x), u1 = std::max(u1, p.x), v0 = std::min(v0, p.y), v1 = std::max(v1, p.y);
      }
      // Wholly beyond the tiles: left out by the bake.
      if (!finite || u1 < 0 || v1 < 0 || u0 > render::kUdimColumns || v0 > render::kUdimRows) continue;
      // Bounds of u 0.2..1.3 and v 1.1..1.4 give columns 0 and 1 in row 1, so with ten columns the
      // tiles 1011 and 1012. A box ending exactly at 1.0 also counts the next tile.
      for (int tv = tileOf(v0, render::kUdimRows); tv <= tileOf(v1, render::kUdimRows); ++tv) {
        for (int tu = tileOf(u0, render::kUdimColumns); tu <= tileOf(u1, render::kUdimColumns); ++tu) {
          tiles.insert(render::kUdimFirst + tu + render::kUdimColumns * tv);
        }
      }
      // With every tile marked, the object's remaining triangles cannot add one.
      if (tiles.size() == static_cast<size_t>(render::kUdimColumns * render::kUdimRows)) break;
    }
  }
  return {tiles.begin(), tiles.end()};
}

namespace {

// The files read, by the names given.
void AddFilesRead(const RunPlan& plan, render::ImageAttributes& attributes) {
  if (!plan.mesh.empty()) attributes.emplace_back("velquin/mesh", plan.mesh);
  if (!plan.bakeFrom.empty()) attributes.emplace_back("velquin/bakeSource", plan.bakeFrom);
  if (!plan.cage.empty()) attributes.emplace_back("velquin/bakeCage", plan.cage);
}

}  // namespace

// Records the settings as used: the size comes from the job, with defaults filled in, and camera
// and fov read "scene" where the plan gives none. Camera numbers are joined by commas without
// spaces, because a space separates the pairs.
render::ImageAttributes RenderAttributes(const RunPlan& plan, const CameraJob& job) {
  std::ostringstream s;
  s << "size=" << job.width << "x" << job.height << " samples=" << plan.samples << " ior=" << plan.ior
    << " backFaces="
    << (plan.backFaces == render::BackFaceMode::Cull ? "cull"
        : plan.backFaces == render::BackFaceMode::Flip ? "flip"
                                                        : "keep")
    << " time=" << plan.time << " up=" << (plan.up == UpAxis::X ? "x" : plan.up == UpAxis::Z ? "z" : "y")
    << " camera=";
  if (plan.camera.empty()) s << "scene";
  for (size_t i = 0; i < plan.camera.size(); ++i) s << (i ? "," : "") << plan.camera[i];
  s << " fov=";
  if (plan.fov > 0) {
    s << plan.fov;
  } else {
    s << "scene";
  }
  render::ImageAttributes attributes = {{"velquin/render", s.str()}};
  AddFilesRead(plan, attributes);
  return attributes;
}

render::ImageAttributes BakeAttributes(const RunPlan& plan, const BakeJob& job, const std::string& uvOrigin, int tile) {
  std::ostringstream s;
  s << "channel=" << plan.bakeChannel << " size=" << job.width << "x" << job.height << " tile=" << tile
    << " udim=" << (plan.udim ? "true" : "false") << " padding=" << plan.padding
    << " alpha=" << (plan.coverageAlpha ? "coverage" : "whole") << " coverage=" << kCoverageChannel
    << " normalSpace=" << (plan.tangentNormals ? "tangent" : "object");
  // Green along +v is OpenGL's convention, along -v DirectX's.
  s << " green=" << (plan.tangentNormals ? (plan.greenDown ? "down" : "up") : "none") << " uvOrigin=" << uvOrigin
    << " projection=" << (plan.bakeFrom.empty() ? "none" : plan.cage.empty() ? "rays" : "cage") << " rayDistance=";
  // A ray distance applies only when rays search a source without a cage; in that case 0 or less
  // is written as "auto".
  if (plan.bakeFrom.empty() || !plan.cage.empty()) {
    s << "none";
  } else if (plan.rayDistance > 0) {
    s << plan.rayDistance;
  } else {
    s << "auto";  // the share of the baked mesh's diagonal
  }
  s << " samples=1";
  render::ImageAttributes attributes = {{"velquin/bake", s.str()}};
  AddFilesRead(plan, attributes);
  return attributes;
}

// The column count is set for every layout but counts only for a sheet. It is the same constant
// that CameraPeakBytes uses, so the pixel limit and the memory estimate measure the same sheet.
JobShape CameraShape(const RunPlan& plan, const CameraJob& job) {
  JobShape shape;
  shape.width = job.width;
  shape.height = job.height;
  shape.images = job.maps();
  shape.sheet = job.layout == CameraLayout::Sheet;
  shape.columns = kSheetColumns;
  shape.samples = plan.samples;
  shape.force = plan.force;
  return shape;
}

JobShape BakeShape(const RunPlan& plan, const BakeJob& job, size_t tiles) {
  JobShape shape;
  shape.width = job.width;
  shape.height = job.height;
  // Each tile has an image per pass: 3 tiles with 2 passes make 6. No tiles still count as one, so
  // the size of a bake that reaches none is checked too. Samples keep their default of 1.
  shape.images = static_cast<uint64_t>(std::max<size_t>(tiles, 1)) * job.maps();
  shape.force = plan.force;
  return shape;
}

namespace {

// A file of the job's size, one colour layer without ids.
EncodedFile OneFile(render::ImageFormat format, int width, int height, int threads) {
  EncodedFile file;
  file.format = format;
  file.width = static_cast<uint64_t>(width);
  file.height = static_cast<uint64_t>(height);
  file.threads = threads;
  file.pngDepth = 16;  // the deeper PNG: its estimate is a few rows either way
  return file;
}

}  // namespace

// Adds the renderer's estimate for all maps, whatever else the layout keeps in memory, and the
// encoder's buffers for the largest file open at one time.
uint64_t CameraPeakBytes(const render::Scene& scene, const CameraJob& job,
                         const render::RenderOptions& options, render::ImageFormat format) {
  uint64_t bytes = render::EstimateRenderBytes(scene, options, job.maps());
  EncodedFile file = OneFile(format, job.width, job.height, options.threads.Count());
  switch (job.layout) {
    case CameraLayout::Single:
      return bytes + EncoderBytes(file);
    case CameraLayout::Sheet: {
      // The sheet is composed from the cells, which stay until it is written.
      const render::SheetSize size =
          render::ContactSheetSize(static_cast<int>(job.maps()), kSheetColumns, job.width, job.height);
      const uint64_t sheetPixels = size.width * size.height;
      file.width = size.width;
      file.height = size.height;
      // The composed sheet is added on top of the cells, and the encoder is measured at the
      // sheet's size rather than a cell's.
      return bytes + sheetPixels * sizeof(AColor) + EncoderBytes(file);
    }
    case CameraLayout::LayeredExr:
      // Every pass is a layer of the one file, so the encoder's blocks grow with the pass count,
      // and the id channel is counted as well.
      file.colourLayers = job.maps();
      file.ids = true;
      return bytes + EncoderBytes(file);
    case CameraLayout::PngPerPass:
      return bytes + EncoderBytes(file);  // one file at a time
  }
  return bytes;
}

uint64_t BakePeakBytes(const render::Scene& scene, const BakeJob& job, const render::BakeOptions& options,
                       render::ImageFormat format) {
  // One tile at a time: its layers in the bake's estimate, and its file (or
  // one of its pass files) in the encoder.
  EncodedFile file = OneFile(format, job.width, job.height, options.threads);
  // Set for either format; EncoderBytes counts the coverage channel only for an EXR.
  file.coverage = true;
  // Otherwise a file holds a single colour layer, and with a PNG per pass the encoder is counted
  // once, while the bake's own estimate still covers every map.
  if (job.layered) {
    file.colourLayers = job.maps();
    file.ids = true;
  }
  return render::EstimateBakeBytes(scene, options, job.maps()) + EncoderBytes(file);
}

}  // namespace velquin::preview

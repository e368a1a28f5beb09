/*
 * Bakes the texture into a mesh's UV space and writes the result as one image per UV tile, with
 * passes stored as EXR layers or as separate files. AddBakeOptions binds the command line to a
 * BakeCommand, which must therefore outlive the parsing; RunBake turns it and the pass job into
 * render options and runs the renderer once per pass. BakeFiles predicts the paths a run may
 * write, and shares the naming helpers with RunBake so that both arrive at the same names. Result
 * lines are held back until the whole bake has succeeded.
 */
#include "app/Bake.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "raster/Bake.h"
#include "image/FaceId.h"
#include "image/exr/MultiLayerExr.h"

namespace velquin::preview {

namespace {

constexpr int kBakeSide = 1024;  // the bake's default width and height

void Warn(const std::string& text) { std::fprintf(stderr, "velquin-preview: warning: %s\n", text.c_str()); }

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The scene reduced to the named object; the camera stays.
render::Scene OnlyObject(const render::Scene& scene, const std::string& name) {
  // Collects the names passed over, for the error message if no object matches. With duplicate
  // names the first object wins.
  std::string names;
  for (const render::SceneObject& obj : scene.objects) {
    if (obj.name == name) {
      // Only the fields copied here reach the bake; a field added to Scene keeps its default under
      // --bake-object unless it is copied too.
      render::Scene one;
      one.camera = scene.camera;
      one.mtlEditor = scene.mtlEditor;
      one.objects.push_back(obj);
      return one;
    }
    names += (names.empty() ? "" : ", ") + obj.name;
  }
  throw AppError(kExitUsage, "--bake-object: no object '" + name + "' in the scene (it has " + names + ")");
}

// The file of one pass (empty: the only one) of one tile.
std::string BakeFilePath(const BakeCommand& bake, const std::string& output, const std::string& pass, int tile) {
  // The pass goes in before the tile, so out.png with pass Normal and tile 1002 becomes
  // out.Normal.png and then out.Normal.1002.png.
  const std::string name = pass.empty() ? output : PassPath(output, pass);
  return bake.udim ? UdimPath(name, tile) : name;
}

// False without passes too, since a single image then goes to the output name itself.
bool PassPerFile(const std::vector<int>& passes, const std::string& output) {
  return !passes.empty() && render::FormatForPath(output) != render::ImageFormat::Exr;
}

}  // namespace

void AddBakeOptions(CLI::App& app, BakeCommand& bake) {
  bake.app = &app;
  bake.option =
      app.add_option("--bake-uv", bake.channel,
                     "bake into the UV space of mapping channel N (default 1) instead of a camera view;\n"
                     "put the mesh before it or give N")
          ->expected(0, 1)
          ->default_str("1")
          ->check([](const std::string& value) -> std::string {
            // The channel is optional, so a mesh path after --bake-uv can be taken for it; hence
            // the hint in the message. stoi stops at the first character that is no digit, so "3x"
            // parses as 3 with one character used, and the length test rejects it.
            int n = -1;
            try {
              size_t used = 0;
              n = std::stoi(value, &used);
              if (used != value.size()) n = -1;
            } catch (const std::exception&) {
            }
            return n >= 0 && n <= 99 ? ""
                                     : "takes a mapping channel 0..99, not '" + value +
                                           "' (give the mesh before --bake-uv)";
          })
          ->excludes("--all")
          ->excludes("--samples")
          ->excludes("--backfaces")
          ->excludes("--pick");
  app.add_flag("--udim", bake.udim, "bake UVs beyond 0..1 into UDIM tiles, written as <name>.<tile>.<ext>")
      ->needs(bake.option);
  app.add_option("--padding", bake.padding, "texels by which a bake extends each UV island (default 4)")
      ->check(CLI::Range(0, render::kMaxPadding))
      ->needs(bake.option);
  app.add_option("--bake-object", bake.object, "bake only the named object of the scene")->needs(bake.option);
}

std::string UdimPath(const std::string& output, int tile) {
  const std::filesystem::path path(output);
  // stem() drops only the last extension, so a pass name already inserted before it survives.
  std::filesystem::path name = path.stem();
  name += "." + std::to_string(tile);
  name += path.extension();
  return (path.parent_path() / name).string();
}

std::vector<std::string> BakeFiles(const BakeCommand& bake, const std::vector<int>& passes,
                                   const std::vector<EnumItem>& infoTypes, const std::string& output,
                                   const std::vector<std::string>& others) {
  std::vector<std::string> names;
  if (PassPerFile(passes, output)) {
    for (int type : passes) names.push_back(NameOf(infoTypes, type));
  } else {
    // The empty name stands for the one file without a pass in its name.
    names.emplace_back();
  }
  std::set<int> tiles;
  // Without --udim the tile number never reaches the path; one entry just makes the loop below run
  // once.
  if (!bake.udim) tiles.insert(render::kUdimFirst);
  const int lastTile = render::kUdimFirst + render::kUdimColumns * render::kUdimRows - 1;
  for (const std::string& other : bake.udim ? others : std::vector<std::string>{}) {
    // Only the file name counts, not its directories. "wood.1002.png" splits into wood, 1002 and
    // png, of which 1002 alone has four digits.
    std::stringstream parts(other.substr(other.find_last_of("/\\") + 1));
    std::string part;
    while (std::getline(parts, part, '.')) {
      if (part.size() != 4 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
        continue;
      // Four digits are certain here, so stoi can neither fail nor overflow.
      const int tile = std::stoi(part);
      if (tile >= render::kUdimFirst && tile <= lastTile) tiles.insert(tile);
    }
  }
  std::vector<std::string> files;
  for (int tile : tiles) {
    for (const std::string& name : names) {
      const std::string file = BakeFilePath(bake, output, name, tile);
      if (file != output) files.push_back(file);
    }
  }
  return files;
}

// Zero means not given: 512 and 0 give 512 x 512, 0 and 0 give 1024 x 1024.
std::pair<int, int> BakeSize(int width, int height) {
  return {width ? width : (height ? height : kBakeSide), height ? height : (width ? width : kBakeSide)};
}

int RunBake(const BakeCommand& bake, const std::vector<int>& passes, PassJob& job, const std::string& output,
            ProgressBar& bar) {
  const render::RenderOptions& ropt = job.options;
  render::BakeOptions options;
  // Asks the parser whether the option was typed, so that BakeSize gets 0 for an absent one and
  // not whatever size ropt holds.
  const auto given = [&](const char* name) { return bake.app->count(name) > 0; };
  std::tie(options.width, options.height) =
      BakeSize(given("--width") ? ropt.width : 0, given("--height") ? ropt.height : 0);
  options.channel = bake.channel;
  options.udim = bake.udim;
  options.padding = bake.padding;
  options.threads = ropt.threads;
  options.ior = ropt.ior;
  options.request = ropt.request;
  const render::Scene selected = bake.object.empty() ? render::Scene() : OnlyObject(job.scene, bake.object);
  // A reference, so that baking the whole scene does not copy it; selected stays empty in that
  // case.
  const render::Scene& baked = bake.object.empty() ? job.scene : selected;
  const bool layered = !passes.empty() && !PassPerFile(passes, output);

  // The files written so far, and their lines, printed once the bake is done.
  std::vector<std::string> files, lines;
  const auto report = [&](const std::string& path, const render::BakeTile& tile) {
    size_t covered = 0;
    for (uint8_t c : tile.coverage) covered += c;
    files.push_back(path);
    lines.push_back(path + ": " + std::to_string(options.width) + " x " + std::to_string(options.height) +
                    " texels, UV tile " + std::to_string(tile.number) + ", " + std::to_string(covered) + " covered");
  };
  // Marks a failed write as an output error; otherwise the last handler below would report it as a
  // failed bake.
  const auto guarded = [](const std::function<void()>& write) {
    try {
      write();
    } catch (const std::exception& e) {
      throw AppError(kExitOutput, e.what());
    }
  };
  // Without passes, or with PNG, each tile is written as soon as it is
  // baked, so only one is held; a layered EXR keeps every pass of every
  // tile until the last pass is baked.
  std::vector<render::BakeTile> tiles;
  const auto bakeOnce = [&](int pass, int count) {
    // Maps one pass's progress onto the whole run: halfway through the second of four passes is (1
    // + 0.5) / 4 = 0.375. pass and count are captured by value because options outlives this call.
    // A requested stop is thrown from here.
    options.progress = [&bar, pass, count](double f) {
      OnProgressReport();
      bar.Update((pass + f) / count);
    };
    // Starts again at the first tile for every pass. The first pass stores whole tiles; later ones
    // add their layer to them and must deliver the same tiles in the same order.
    size_t next = 0;
    return render::Bake(baked, {&job.map}, options, [&](render::BakeTile& tile) {
      if (layered) {
        if (pass == 0) tiles.push_back(std::move(tile));
        else if (next < tiles.size() && tiles[next].number == tile.number)
          tiles[next++].layers.push_back(std::move(tile.layers.at(0)));
        else
          throw std::logic_error("the passes cover different UV tiles");
        return;
      }
      const std::string path =
          BakeFilePath(bake, output, passes.empty() ? "" : NameOf(job.infoTypes, passes[pass]), tile.number);
      guarded([&] { render::WriteImage(path, tile.layers.at(0)); });
      report(path, tile);
    });
  };
  const auto start = std::chrono::steady_clock::now();
  render::BakeStats stats;
  try {
    if (passes.empty()) {
      stats = bakeOnce(0, 1);
    } else {
      // Remembered so that the information type can be put back after the passes.
      const int chosen = job.host.GetProperty("infoType");
      const int count = static_cast<int>(passes.size());
      for (int p = 0; p < count; ++p) {
        options.request = PreparePass(job, passes[p]);
        stats = bakeOnce(p, count);
      }
      job.host.SetProperty("infoType", std::to_string(chosen));
    }
    if (layered) {
      const auto faceIndex = std::find(passes.begin(), passes.end(), CodeOf(job.infoTypes, "FaceIndex"));
      const bool hasFaceIndex = faceIndex != passes.end();
      const render::ImageAttributes attributes = ExrAttributes(job.host, passes);
      for (render::BakeTile& tile : tiles) {
        std::vector<uint32_t> faceIds;
        if (hasFaceIndex) {
          // Face numbers where a triangle covers the texel; none in padding.
          std::vector<int32_t> covering(tile.coverage.size());
          for (size_t i = 0; i < covering.size(); ++i) covering[i] = tile.coverage[i] ? 0 : -1;
          // bakeOnce appends one layer per pass, so a pass's place in the list is also its layer's
          // index.
          const size_t at = static_cast<size_t>(faceIndex - passes.begin());
          faceIds = render::DecodeFaceIds(tile.layers.at(at), covering);
        }
        const std::string path = BakeFilePath(bake, output, "", tile.number);
        guarded([&] { WritePassesExr(job.infoTypes, passes, tile.layers, faceIds, path, attributes); });
        report(path, tile);
        // Frees this tile's layers before the next file is built; report has to read the tile
        // first.
        tile = render::BakeTile();
      }
    }
  } catch (const CancelError&) {
    // A cancelled bake leaves no tile of it behind.
    bar.Finish();
    for (const std::string& file : files) {
      // The overload with an error code does not throw, so a file that cannot be removed does not
      // replace the cancellation.
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(Widen(file)), ignored);
    }
    throw;
  } catch (const AppError&) {
    // Caught ahead of std::exception, from which AppError derives, so that its own exit code is
    // kept.
    bar.Finish();
    throw;
  } catch (const render::BakeError& e) {
    bar.Finish();
    throw AppError(kExitInput, e.what());
  } catch (const std::exception& e) {
    bar.Finish();
    throw AppError(kExitRender, std::string("bake failed: ") + e.what());
  }
  bar.Finish();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  // Includes the time spent writing the images.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (stats.trianglesOutside > 0) {
    Warn(Plural(stats.trianglesOutside, "triangle has", "triangles have") +
         (bake.udim ? " UVs beyond the UDIM tiles (u 0..10, v 0..100); their texels there are left out"
                    : " UVs outside 0..1; their texels there are left out (--udim bakes UDIM tiles)"));
  }
  if (stats.overlappingTexels > 0) {
    Warn(Plural(stats.overlappingTexels, "texel is", "texels are") +
         " covered by more than one triangle (overlapping UVs); the last face in order wins");
  }
  // Tested after the warnings, so that a note about triangles outside the tiles appears before
  // this error.
  if (files.empty())
    throw AppError(kExitRender, "no triangle covers a texel of any UDIM tile; nothing written");
  // Counts texels per file written: two tiles of 1024 x 1024 with three passes to PNG make six
  // files and 6291456 texels, while a layered EXR counts each tile once.
  const double texels = static_cast<double>(options.width) * options.height * static_cast<double>(files.size());
  std::printf("baked mapping channel %d: %.3f s, %.3g texels/s\n", options.channel, seconds,
              seconds > 0 ? texels / seconds : 0.0);
  return kExitOk;
}

}  // namespace velquin::preview

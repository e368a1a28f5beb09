/*
 * Renders the chosen information types one after another through a single host texture, then
 * prints the values at one pixel, writes the images, or both. RunPasses drives this: it checks the
 * options, has RenderPasses set infoType, prepare and render for each type, and hands the
 * collected images to PickReport and to the EXR or PNG output. The texture's infoType is state
 * shared by all passes, so the EXR header's settings are read only after RenderPasses has put the
 * earlier value back. WriteLayerSheet is a separate path that reads an EXR and renders no scene.
 */
#include "app/Passes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Progress.h"
#include "image/FaceId.h"
#include "image/LayerSheet.h"
#include "image/exr/MultiLayerExr.h"

namespace velquin::preview {

// The first match wins and case matters, unlike in ParsePassList. Callers search a type list for
// the result, so a missing item is simply not found there as long as no published code is itself
// -1.
int CodeOf(const std::vector<EnumItem>& items, const std::string& name) {
  for (const EnumItem& item : items) {
    if (item.name == name) return item.code;
  }
  return -1;
}

// The fallback keeps labels and file names possible for an unlisted code: 7 becomes "7".
std::string NameOf(const std::vector<EnumItem>& items, int code) {
  for (const EnumItem& item : items) {
    if (item.code == code) return item.name;
  }
  return std::to_string(code);
}

namespace {


std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Join(const std::vector<EnumItem>& infoTypes, const std::vector<int>& types, const char* separator) {
  std::string out;
  for (int t : types) out += (out.empty() ? "" : separator) + NameOf(infoTypes, t);
  return out;
}

// Every chosen pass rendered, with what the face-id channel and the picker
// need: the object under each pixel centre and the face number there.
struct Passes {
  // Parallel to images: images[p] is the render of types[p]. The extra id render adds an entry to
  // neither.
  std::vector<int> types;
  std::vector<render::Image> images;
  // Filled by one render only. A value outside the scene's object list counts as no object.
  std::vector<int32_t> objectIds;
  std::vector<uint32_t> faceIds;  // empty unless asked for or with a FaceIndex pass
};

// With `ids` the face numbers come along, from the FaceIndex pass or from
// one more FaceIndex render when there is none among the passes.
Passes RenderPasses(const std::vector<int>& types, bool ids, PassJob& job) {
  Passes out;
  out.types = types;
  const int faceIndex = CodeOf(job.infoTypes, "FaceIndex");
  const bool hasFaceIndex = std::find(types.begin(), types.end(), faceIndex) != types.end();
  const bool withIds = ids || hasFaceIndex;
  // Face numbers are exact only at the pixel centres: with several samples
  // per pixel they too come from one more FaceIndex render, of one sample.
  const bool extraIdRender = withIds && (!hasFaceIndex || job.options.samples > 1);
  // Normal and FaceIndex at 4 samples make three renders, the last one for the ids; at 1 sample
  // the FaceIndex pass serves and there are two.
  const int renders = static_cast<int>(types.size()) + (extraIdRender ? 1 : 0);
  // PreparePass overwrites the property for each render, so the value found here is kept to be
  // restored after the loop.
  const int chosen = job.host.GetProperty("infoType");
  ProgressBar bar;
  // Every handler closes the bar before the exception goes on. CancelError and AppError come first
  // so that they leave unchanged; any other standard exception becomes a render failure.
  try {
    for (int i = 0; i < renders; ++i) {
      const bool idRender = i == static_cast<int>(types.size());
      // In the extra round i equals types.size(), where types[i] must not be read.
      const int type = idRender ? faceIndex : types[i];
      // A fresh copy each time, so that the single sample and the objectIds pointer of one render
      // do not carry over to the next.
      render::RenderOptions ropt = job.options;
      ropt.request = PreparePass(job, type);
      if (idRender) ropt.samples = 1;
      // The object per pixel from the render the ids come from, else the first.
      const bool idSource = extraIdRender ? idRender : (withIds ? type == faceIndex : i == 0);
      // Just one render gets the buffer. When face numbers are wanted it is the one they are
      // decoded from, because DecodeFaceIds needs both from the same image.
      ropt.objectIds = idSource ? &out.objectIds : nullptr;
      // The fraction f of one render is scaled to the whole run: halfway through the second of
      // four, (1 + 0.5) / 4 gives 0.375.
      ropt.progress = [&bar, i, renders](double f) {
        OnProgressReport();
        bar.Update((i + f) / renders);
      };
      render::Image image = render::Render(job.scene, job.map, ropt);
      // Stands before the image is used, so a render during which a cancel arrived is not kept as
      // a pass.
      ThrowIfCancelled();
      // Has to come before the move below, which takes the pixels out of image.
      if (withIds && type == faceIndex && idSource) out.faceIds = render::DecodeFaceIds(image, out.objectIds);
      if (!idRender) out.images.push_back(std::move(image));
    }
  } catch (const CancelError&) {
    bar.Finish();
    throw;
  } catch (const AppError&) {
    bar.Finish();
    throw;
  } catch (const std::exception& e) {
    bar.Finish();
    throw AppError(kExitRender, std::string("render failed: ") + e.what());
  }
  bar.Finish();
  job.host.SetProperty("infoType", std::to_string(chosen));
  // Every pass sees the same geometry: the last render's counts tell.
  if (job.options.stats && !job.scene.mtlEditor) {
    const std::string nothing = render::NothingInView(*job.options.stats);
    if (!nothing.empty()) std::fprintf(stderr, "velquin-preview: warning: %s\n", nothing.c_str());
  }
  return out;
}

std::string FloatText(float v) {
  char buffer[32];
  // Nine significant digits are enough to read any finite float back exactly.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

// JSON has no notation for NaN or infinity, hence null.
std::string JsonFloat(float v) { return std::isfinite(v) ? FloatText(v) : "null"; }

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Needs at least one pass and a pixel inside the image; RunPasses checks the range before it
// renders.
std::string PickReport(const Passes& passes, const PassJob& job, int x, int y, bool json) {
  const render::Scene& scene = job.scene;
  const render::Image& first = passes.images.front();
  // Pixels are stored row by row from the top: in an image 640 wide, x 10 and y 2 give 2 * 640 +
  // 10 = 1290. The casts come before the product so that it is not computed in int.
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(first.width) + static_cast<size_t>(x);
  const int32_t object = i < passes.objectIds.size() ? passes.objectIds[i] : -1;
  const bool hasObject = object >= 0 && static_cast<size_t>(object) < scene.objects.size();
  const bool hasFace = !passes.faceIds.empty() && passes.faceIds[i] != render::kNoFace;
  const float coverage = first.pixels[i].a;
  std::ostringstream s;
  if (json) {
    s << "{\"x\": " << x << ", \"y\": " << y << ", \"object\": " << (hasObject ? JsonString(scene.objects[object].name) : "null")
      << ", \"faceId\": " << (hasFace ? std::to_string(passes.faceIds[i]) : "null") << ", \"coverage\": " << JsonFloat(coverage)
      << ", \"passes\": {";
    for (size_t p = 0; p < passes.types.size(); ++p) {
      const AColor& c = passes.images[p].pixels[i];
      s << (p ? ", " : "") << "\"" << NameOf(job.infoTypes, passes.types[p]) << "\": [" << JsonFloat(c.r) << ", " << JsonFloat(c.g) << ", "
        << JsonFloat(c.b) << "]";
    }
    s << "}}\n";
    return s.str();
  }
  s << "pixel " << x << "," << y << ": ";
  s << (hasObject ? "object " + scene.objects[object].name : std::string("no object"));
  if (hasFace) s << ", face " << passes.faceIds[i];
  s << ", coverage " << FloatText(coverage) << "\n";
  for (size_t p = 0; p < passes.types.size(); ++p) {
    const AColor& c = passes.images[p].pixels[i];
    char name[24];
    // Pads the name to 19 characters so that the values line up; the buffer holds at most 23.
    std::snprintf(name, sizeof name, "%-19s", NameOf(job.infoTypes, passes.types[p]).c_str());
    s << "  " << name << FloatText(c.r) << " " << FloatText(c.g) << " " << FloatText(c.b) << "\n";
  }
  return s.str();
}

}  // namespace

std::string PassPath(const std::string& output, const std::string& typeName) {
  std::filesystem::path p(output);
  // The extension has to be read before replace_extension() strips it from p. Without one, "out"
  // and Normal give "out.Normal".
  const std::string ext = p.extension().string();
  p.replace_extension();
  return p.string() + "." + typeName + ext;
}

// Leaves infoType at the new type, so a caller that needs the earlier value must save and restore
// it, as RenderPasses does.
render::ShadingRequest PreparePass(PassJob& job, int type) {
  job.host.SetProperty("infoType", std::to_string(type));
  const render::ShadingRequest request = job.host.Prepare(job.time);
  // The check is optional, and calling an empty std::function would throw.
  if (job.check) job.check(request);
  return request;
}

// Expects at least one image and one image per type, in the same order. The first image sets the
// size of the file.
void WritePassesExr(const std::vector<EnumItem>& infoTypes, const std::vector<int>& types, const std::vector<render::Image>& images,
                    const std::vector<uint32_t>& faceIds, const std::string& output,
                    const render::ImageAttributes& attributes) {
  const render::Image& first = images.front();
  render::LayeredExr exr(first.width, first.height);
  // Coverage is the same in every pass: A comes with the first.
  for (size_t i = 0; i < types.size(); ++i) exr.AddColour(NameOf(infoTypes, types[i]), images[i], i == 0 ? "A" : "");
  const std::string faceIndex = "FaceIndex";
  // The test is on the types, so face numbers gathered only for --pick are not written.
  // RenderPasses fills faceIds whenever FaceIndex is among the types.
  if (std::find(types.begin(), types.end(), CodeOf(infoTypes, faceIndex)) != types.end())
    exr.AddUint(faceIndex + ".id", faceIds);
  for (const auto& [name, value] : attributes) exr.AddAttribute(name, value);
  // The whole file is encoded in memory before the write begins, so a failure to encode leaves the
  // output untouched.
  render::WriteFileAtomically(output, exr.Encode());
}

// Reading and decoding sit apart from writing so that the first fail with the input exit code and
// the input's name, the second with the output exit code.
void WriteLayerSheet(const std::string& input, const std::string& output) {
  std::ifstream in(std::filesystem::path(Widen(input)), std::ios::binary);
  if (!in) throw AppError(kExitInput, "cannot read " + input);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  render::Image sheet;
  try {
    sheet = render::ComposeLayerSheet(render::DecodeLayeredExr(bytes));
  } catch (const std::exception& e) {
    throw AppError(kExitInput, input + ": " + e.what());
  }
  try {
    render::WriteImage(output, sheet);
  } catch (const std::exception& e) {
    throw AppError(kExitOutput, e.what());
  }
  std::printf("%s: %d x %d, the layers of %s\n", output.c_str(), sheet.width, sheet.height, input.c_str());
}

// Collects codes with repeats and removes the repeats at the end, so "all" can be mixed with
// names: "FaceIndex,all" puts FaceIndex first and the others after it in published order.
std::vector<int> ParsePassList(const std::string& text, const std::vector<EnumItem>& infoTypes) {
  std::vector<int> types, every;
  for (const EnumItem& item : infoTypes) every.push_back(item.code);
  std::stringstream list(text);
  std::string item;
  bool any = false;
  while (std::getline(list, item, ',')) {
    any = true;
    if (Lower(item) == "all") {
      types.insert(types.end(), every.begin(), every.end());
      continue;
    }
    int found = -1;
    for (const EnumItem& known : infoTypes) {
      if (Lower(item) == Lower(known.name)) found = known.code;
    }
    if (found < 0) {
      throw AppError(kExitUsage, "--passes: unknown information type '" + item + "' (use all or a comma list of " +
                                     Join(infoTypes, every, ", ") + ")");
    }
    types.push_back(found);
  }
  // Reached with an empty text only, for which getline yields no item. A lone comma yields one
  // empty item, which is looked up like a name.
  if (!any) throw AppError(kExitUsage, "--passes: name at least one information type, or all");
  // Each type once, in the order first given.
  std::vector<int> unique;
  for (int t : types) {
    if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  }
  return unique;
}

void AddPassOptions(CLI::App& app, PassOptions& options) {
  // The callback only stores the text and the fact that it was given; the names are parsed later
  // against the published types. It holds a reference, so options must outlive the parsing.
  app.add_option_function<std::string>(
      "--passes",
      [&options](const std::string& text) {
        options.list = text;
        options.listed = true;
      },
      "render several information types (all, or a comma list such as Normal,FaceIndex)\n"
      "into one multi-layer EXR (a layer each, FaceIndex.id the exact face numbers, A the\n"
      "coverage) or one PNG per pass (out.Normal.png ...)");
  // The delimiter splits "10,20" into the two values required, so pick is either empty or holds X
  // and Y. RunPasses relies on that when it indexes it.
  app.add_option("--pick", options.pick, "print what every pass holds at pixel X,Y (from the top left)")
      ->delimiter(',')
      ->expected(2);
  app.add_flag("--json", options.json, "with --pick: print JSON");
  app.add_option("--layer-sheet", options.layerSheet,
                 "write a labelled contact sheet of the layers of this EXR to -o, and render nothing");
  options.app = &app;
}

// The two attributes can name different types: velquin/infoType lists the passes in the file,
// while infoType within velquin/settings is the texture's value at the time of the call.
render::ImageAttributes ExrAttributes(TextureHost& host, const std::vector<int>& types) {
  std::ostringstream settings;
  const std::vector<EnumItem> infoTypes = host.PropertyEnum("infoType");
  settings << "infoType=" << NameOf(infoTypes, host.GetProperty("infoType"))
           << " wrapMode=" << NameOf(host.PropertyEnum("wrapMode"), host.GetProperty("wrapMode"))
           << " coordSys=" << NameOf(host.PropertyEnum("coordSys"), host.GetProperty("coordSys"))
           << " uvwChannel=" << host.GetParam("uvwChannel") << " dataChannel=" << host.GetParam("dataChannel")
           << " useFullCameraNormalRange=" << (host.GetParam("useFullCameraNormalRange") ? "true" : "false");
  return {{"velquin/infoType", Join(infoTypes, types, ",")}, {"velquin/settings", settings.str()}};
}

namespace {

// Without --pick a run writes its output; with it, only when the command line itself gave
// --output, whatever path the output holds. A null app counts as not given. CLI11 throws for an
// option it does not know, so the app must define --output.
bool WritesFiles(const PassOptions& options) {
  return options.pick.empty() || (options.app && options.app->count("--output") > 0);
}

}  // namespace

std::vector<std::string> PassFiles(const PassOptions& options, const std::vector<EnumItem>& infoTypes,
                                   const std::string& output) {
  std::vector<std::string> files;
  // An EXR run writes nothing besides output. The default of all types and the names from PassPath
  // must match those in RunPasses, or the list would differ from the files written.
  if (!WritesFiles(options) || render::FormatForPath(output) == render::ImageFormat::Exr) return files;
  const std::vector<int> types = options.types.empty() ? ParsePassList("all", infoTypes) : options.types;
  for (int type : types) files.push_back(PassPath(output, NameOf(infoTypes, type)));
  return files;
}

void RunPasses(const PassOptions& options, PassJob& job, const std::string& output) {
  const int width = job.options.width, height = job.options.height;
  if (!options.pick.empty()) {
    const int x = options.pick[0], y = options.pick[1];
    // Done before the slow rendering, and needed by PickReport, which indexes the pixels directly.
    // A width of 640 allows x from 0 to 639.
    if (x < 0 || y < 0 || x >= width || y >= height) {
      throw AppError(kExitUsage, "--pick " + std::to_string(x) + "," + std::to_string(y) + ": outside the " +
                                     std::to_string(width) + " x " + std::to_string(height) + " image");
    }
  }
  if (options.json && options.pick.empty()) throw AppError(kExitUsage, "--json goes with --pick");
  // --pick alone shows every pass and writes a file only when -o asks for one.
  const std::vector<int> types = options.types.empty() ? ParsePassList("all", job.infoTypes) : options.types;
  const bool write = WritesFiles(options);
  const auto start = std::chrono::steady_clock::now();
  // Face numbers are asked for only with --pick, as they can cost one more render.
  const Passes passes = RenderPasses(types, !options.pick.empty(), job);
  const double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Printed before any file is written, so the report is out even when writing fails.
  if (!options.pick.empty()) std::fputs(PickReport(passes, job, options.pick[0], options.pick[1], options.json).c_str(), stdout);
  if (!write) return;
  const auto writeStart = std::chrono::steady_clock::now();
  std::vector<std::string> written;
  try {
    if (render::FormatForPath(output) == render::ImageFormat::Exr) {
      WritePassesExr(job.infoTypes, passes.types, passes.images, passes.faceIds, output, ExrAttributes(job.host, types));
      written.push_back(output);
    } else {
      for (size_t i = 0; i < types.size(); ++i) {
        written.push_back(PassPath(output, NameOf(job.infoTypes, types[i])));
        render::WriteImage(written.back(), passes.images[i]);
      }
    }
  } catch (const std::exception& e) {
    throw AppError(kExitOutput, e.what());
  }
  const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  // The summary goes to stderr when stdout carries the pick's JSON.
  FILE* summary = options.json ? stderr : stdout;
  for (const std::string& file : written) std::fprintf(summary, "%s\n", file.c_str());
  std::fprintf(summary, "%d pass%s (%s): %d x %d, %d sample%s per pixel, render %.3f s, write %.3f s\n",
               static_cast<int>(types.size()), types.size() == 1 ? "" : "es", Join(job.infoTypes, types, ", ").c_str(), width, height,
               job.options.samples, job.options.samples == 1 ? "" : "s", renderSeconds, writeSeconds);
}

}  // namespace velquin::preview

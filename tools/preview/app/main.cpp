// velquin-preview: renders a scene with the Velquin texture map, loaded and
// driven the way the host does, and writes the image as PNG or EXR.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CLI/CLI.hpp"
#include "app/AppError.h"
#include "app/Bake.h"
#include "app/Cancel.h"
#include "app/JobLimits.h"
#include "limits/Limits.h"
#include "app/Passes.h"
#include "app/Paths.h"
#include "app/Progress.h"
#include "app/TextureHost.h"
#include "raster/Bake.h"
#include "image/ContactSheet.h"
#include "mesh/MeshLoader.h"
#include "raster/Render.h"
#include "scene/Shapes.h"

namespace velquin::preview {
namespace {

struct Options {
  std::string mesh;
  std::string output = "velquin-preview.png";
  std::string module;
  std::string load, save;
  std::string infoType, wrapMode, coordSys;
  std::string uvwChannel, dataChannel, useFullCameraNormalRange;
  std::vector<float> camera;
  float fov = 0;  // 0: the scene's own
  float ior = 1.5f;
  int width = 0, height = 0;  // 0: 640 x 480, or 384 x 288 per contact-sheet cell
  int samples = 1;
  int threads = 0;
  int time = 0;
  std::string backFaces = "keep";
  bool all = false;
  bool mtlEditor = false;
  bool force = false;
  bool listChannels = false;
};

// The texture's settings on the command line: the script's name, its
// kebab-case alias, and whether scripts reach it through the IVelquin
// interface (a property) or the block (a parameter).
struct Setting {
  const char* name;
  const char* alias;
  bool property;
  std::string Options::*value;
  const char* help;
};
const Setting kSettings[] = {
    {"infoType", "info-type", true, &Options::infoType, "information type: a name the texture lists, or its number"},
    {"wrapMode", "wrap-mode", true, &Options::wrapMode, "None, Clamp, Repeat, or a number"},
    {"coordSys", "coord-sys", true, &Options::coordSys, "Camera, World, Object, or a number"},
    {"uvwChannel", "uvw-channel", false, &Options::uvwChannel, "mapping channel for UvwCoords, 0..99"},
    {"dataChannel", "data-channel", false, &Options::dataChannel, "vertex-data channel for VertexData, 1..100"},
    {"useFullCameraNormalRange", "use-full-camera-normal-range", false, &Options::useFullCameraNormalRange,
     "remap the camera-space normal's z too (true/false)"},
};

// The block numbers vertex-data channels from 1, as the panel shows them;
// a mesh numbers them from 0.
constexpr int kFirstDataChannel = 1;
// Columns of the contact sheet.
constexpr int kSheetColumns = 4;

// Every option of the command line.
void RegisterOptions(CLI::App& app, Options& opt) {
  // A path such as /home/me/mesh.obj is a file name, not an option.
  app.allow_windows_style_options(false);
  app.add_option("mesh", opt.mesh, "mesh file to render instead of the built-in scene: .obj, .gltf or .glb");
  app.add_flag("--list-channels", opt.listChannels, "print the mapping and vertex-data channels the mesh file offers, and exit");
  app.add_option("-o,--output", opt.output, "output image, .png or .exr (default velquin-preview.png)");
  app.add_option("--module", opt.module, "the plug-in module (default: Velquin.dlt beside this program)");
  app.add_option("--load", opt.load, "read the texture's settings from a chunk file first");
  app.add_option("--save", opt.save, "write the texture's settings to a chunk file (after the image)");
  for (const Setting& s : kSettings) {
    app.add_option(std::string("--") + s.name + ",--" + s.alias, opt.*s.value, s.help);
  }
  app.add_flag("--all", opt.all, "a labelled contact sheet of every information type");
  app.add_flag("--mtl-editor", opt.mtlEditor, "render the material editor's sample sphere");
  app.add_option("--camera", opt.camera, "camera position X,Y,Z or position and target X,Y,Z,TX,TY,TZ")
      ->delimiter(',')
      ->expected(3, 6);
  app.add_option("--fov", opt.fov, "vertical field of view in degrees")->check(CLI::Range(0.1f, 179.0f));
  app.add_option("--ior", opt.ior, "index of refraction the shading context reports (default 1.5)")->check(CLI::Range(0.01f, 100.0f));
  app.add_option("--width", opt.width, "image (or contact-sheet cell) width")->check(CLI::Range(1, limits::kMaxImageSide));
  app.add_option("--height", opt.height, "image (or contact-sheet cell) height")->check(CLI::Range(1, limits::kMaxImageSide));
  app.add_option("--samples", opt.samples, "samples per pixel; 1 (default) is the pixel centre")->check(CLI::Range(1, limits::kMaxSamples));
  app.add_option("--threads", opt.threads, "render threads (default: one per core)")->check(CLI::Range(1, limits::kMaxThreads));
  app.add_option("--time", opt.time, "render time in ticks (default 0)");
  app.add_option("--backfaces", opt.backFaces, "faces seen from behind: keep (own normal, the default), flip (normal towards the viewer) or cull")
      ->check(CLI::IsMember({"keep", "flip", "cull"}));
  app.add_flag("--force", opt.force, "run a job that the sample-count or memory estimate refuses");
  app.footer("Exit codes: 0 done, 2 bad command line or setting, 3 unreadable input file, 4 module problem,\n"
             "5 output not written, 6 render failed or cancelled.");
}

// Checks what the parser cannot: the range checks compare, and every
// comparison with NaN is false.
void Validate(const Options& opt) {
  if (opt.camera.size() != 0 && opt.camera.size() != 3 && opt.camera.size() != 6) {
    throw AppError(kExitUsage, "--camera takes X,Y,Z or X,Y,Z,TX,TY,TZ");
  }
  const bool cameraFinite = std::all_of(opt.camera.begin(), opt.camera.end(), [](float v) { return std::isfinite(v); });
  if (!cameraFinite) throw AppError(kExitUsage, "--camera: every coordinate must be a finite number");
  if (!std::isfinite(opt.fov)) throw AppError(kExitUsage, "--fov: must be a finite number");
  if (!std::isfinite(opt.ior)) throw AppError(kExitUsage, "--ior: must be a finite number");
  if (opt.mtlEditor && !opt.mesh.empty()) throw AppError(kExitUsage, "--mtl-editor renders the sample sphere and takes no mesh");
  try {
    render::FormatForPath(opt.output);
  } catch (const render::ImageError& e) {
    throw AppError(kExitUsage, e.what());
  }
}

std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string p = Narrow(std::wstring(path, n));
  return p.substr(0, p.find_last_of("\\/") + 1);
}

void Warn(const std::string& text) { std::fprintf(stderr, "velquin-preview: warning: %s\n", text.c_str()); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

render::Scene BuildScene(const Options& opt, float aspect) {
  render::Scene scene;
  if (opt.mtlEditor) {
    scene = render::MtlEditorScene(aspect);
  } else if (!opt.mesh.empty()) {
    std::vector<std::string> meshWarnings;
    scene.objects.push_back(render::LoadMesh(opt.mesh, &meshWarnings));
    for (const std::string& line : meshWarnings) Warn(line);
    // Meshes from files are usually y-up: framed from the front, a little
    // above and to the right.
    scene.camera = render::FrameBox(render::WorldBox(scene), Point3(-0.4f, -0.5f, -1.0f), Point3(0, 1, 0),
                                    opt.fov > 0 ? opt.fov : 40.0f, aspect);
  } else {
    scene = render::DefaultScene(aspect);
  }
  // A mesh is framed for the chosen lens above; the built-in scenes keep
  // their camera and change only the lens.
  if (opt.fov > 0) scene.camera.fovDegrees = opt.fov;
  if (!opt.camera.empty()) {
    scene.camera.position = Point3(opt.camera[0], opt.camera[1], opt.camera[2]);
    if (opt.camera.size() == 6) scene.camera.target = Point3(opt.camera[3], opt.camera[4], opt.camera[5]);
    if ((scene.camera.position - scene.camera.target).LengthSquared() == 0.0f) {
      throw AppError(kExitUsage, "--camera: the camera sits on the point it looks at");
    }
  }
  return scene;
}

// A whole decimal number, as the texture's setters read one.
bool ParseWhole(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

// Sets each setting given on the command line, by name, as a script does.
// A setting given is set even when its value is empty, so that an empty
// value is refused like any other unknown one. A number the texture clamps
// is kept as clamped, with a warning.
void ApplySettings(const CLI::App& app, const Options& opt, TextureHost& host) {
  for (const Setting& s : kSettings) {
    const std::string option = std::string("--") + s.name;
    if (app.count(option) == 0) continue;
    const std::string& value = opt.*s.value;
    const int held = s.property ? host.SetProperty(s.name, value) : host.SetParam(s.name, value);
    long long asked = 0;
    if (ParseWhole(value, asked) && asked != held) {
      Warn(option + " " + value + " is outside its range; set to " + std::to_string(held) + ", as the texture clamps it");
    }
  }
}

// Warns once per line about what the texture asks for and the scene lacks.
class Warnings {
 public:
  explicit Warnings(int vertexDataCode) : vertexData_(vertexDataCode) {}

  void Check(const render::Scene& scene, const render::ShadingRequest& request, TextureHost& host) {
    for (const std::string& line : render::MissingMapChannels(scene, request)) Once(line);
    if (host.GetProperty("infoType") == vertexData_ && !scene.mtlEditor) {
      const int channel = host.GetParam("dataChannel") - kFirstDataChannel;
      for (const render::SceneObject& obj : scene.objects) {
        // A query only; the host's Mesh does not mark it const.
        if (!const_cast<Mesh&>(obj.mesh).vDataSupport(channel)) {
          Once(obj.name + ": no vertex-data channel " + std::to_string(channel));
        }
      }
    }
  }

 private:
  void Once(const std::string& line) {
    if (seen_.insert(line).second) Warn(line);
  }
  int vertexData_;
  std::set<std::string> seen_;
};

// Renders one image, or a contact sheet of every information type the
// texture publishes.
render::Image RenderImage(const Options& opt, const render::Scene& scene, TextureHost& host,
                          const std::vector<EnumItem>& infoTypes, render::RenderOptions ropt) {
  ProgressBar bar;
  Warnings warnings(CodeOf(infoTypes, "VertexData"));
  TexmapEvaluator map(host.texture());
  struct EndBar {
    ProgressBar& bar;
    ~EndBar() { bar.Finish(); }
  } endBar{bar};
  const auto renderOne = [&](double first, double share) {
    ropt.request = host.Prepare(opt.time);
    warnings.Check(scene, ropt.request, host);
    ropt.progress = [&bar, first, share](double f) {
      OnProgressReport();
      bar.Update(first + f * share);
    };
    render::Image image = render::Render(scene, map, ropt);
    ThrowIfCancelled();
    return image;
  };
  if (!opt.all) return renderOne(0.0, 1.0);
  std::vector<render::Image> cells;
  std::vector<std::string> captions;
  const int chosen = host.GetProperty("infoType");
  const double share = 1.0 / static_cast<double>(infoTypes.size());
  for (size_t i = 0; i < infoTypes.size(); ++i) {
    host.SetProperty("infoType", std::to_string(infoTypes[i].code));
    cells.push_back(renderOne(static_cast<double>(i) * share, share));
    captions.push_back(infoTypes[i].name);
  }
  host.SetProperty("infoType", std::to_string(chosen));
  return render::ComposeContactSheet(cells, captions, kSheetColumns);
}

int Run(const std::vector<std::string>& args) {
  Options opt;
  CLI::App app{"Renders a scene with the Velquin texture map and writes a PNG (8-bit, clamped) or an OpenEXR\n"
               "(32-bit float) image. Without arguments: a contact sheet of every information type of the\n"
               "built-in scene, written to velquin-preview.png.",
               "velquin-preview"};
  RegisterOptions(app, opt);
  PassOptions passes;
  AddPassOptions(app, passes);
  BakeCommand bake;
  AddBakeOptions(app, bake);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return kExitOk;
  }
  if (opt.listChannels) {
    if (opt.mesh.empty()) throw AppError(kExitUsage, "--list-channels needs a mesh file");
    for (const std::string& line : render::FormatChannels(render::ListChannels(opt.mesh))) std::printf("%s\n", line.c_str());
    return kExitOk;
  }
  Validate(opt);
  if (passes.Active() && opt.all) throw AppError(kExitUsage, "--passes and --pick do not go with --all");
  if (!passes.layerSheet.empty()) {
    WriteLayerSheet(passes.layerSheet, opt.output);
    return kExitOk;
  }
  if (args.size() <= 1) opt.all = true;

  // Files first: nothing is read or written when an output would overwrite
  // an input or another output, or cannot be created at all.
  const std::string modulePath = opt.module.empty() ? ProgramFolder() + "Velquin.dlt" : opt.module;
  const NamedPath image{"-o", opt.output}, saved{"--save", opt.save};
  RefuseSameFiles({{"the mesh", opt.mesh}, {"--load", opt.load}, {"the module", modulePath}}, {image, saved});
  CheckOutputFolder(image, "cannot write");
  if (!opt.save.empty()) CheckOutputFolder(saved, "cannot save");

  const auto loadStart = std::chrono::steady_clock::now();
  TextureHost host(Widen(modulePath));
  const std::vector<EnumItem> infoTypes = host.PropertyEnum("infoType");
  if (passes.listed) passes.types = ParsePassList(passes.list, infoTypes);
  // The files written beside -o, once their pass names are known.
  const std::vector<NamedPath> others = {{"the mesh", opt.mesh}, {"--load", opt.load}, {"the module", modulePath}, saved};
  std::vector<NamedPath> besides;
  for (const std::string& file :
       bake.requested() ? BakeFiles(bake, passes.types, infoTypes, opt.output, {opt.mesh, opt.load, modulePath, opt.save})
       : passes.Active() ? PassFiles(passes, infoTypes, opt.output)
                         : std::vector<std::string>{}) {
    besides.push_back({"-o", file});
  }
  RefuseSameFiles(others, besides);
  JobShape job;
  job.width = opt.width ? opt.width : (opt.all ? 384 : 640);
  job.height = opt.height ? opt.height : (opt.all ? 288 : 480);
  job.sheet = opt.all;
  job.cells = opt.all ? static_cast<int>(infoTypes.size()) : 1;
  job.columns = kSheetColumns;
  job.samples = opt.samples;
  job.format = render::FormatForPath(opt.output);
  job.force = opt.force;
  // The camera's aspect stays that of a camera render: a bake uses the
  // camera only for the camera frame.
  const float aspect = static_cast<float>(job.width) / static_cast<float>(job.height);
  if (bake.requested()) std::tie(job.width, job.height) = BakeSize(opt.width, opt.height);
  CheckImageAndSamples(job);

  const render::Scene scene = BuildScene(opt, aspect);
  if (opt.load.empty()) host.Create();
  else host.Load(opt.load);
  ApplySettings(app, opt, host);
  const double loadSeconds = SecondsSince(loadStart);

  render::RenderOptions ropt;
  ropt.width = job.width;
  ropt.height = job.height;
  ropt.samples = opt.samples;
  ropt.threads = opt.threads;
  ropt.ior = opt.ior;
  ropt.backFaces = opt.backFaces == "cull" ? render::BackFaceMode::Cull
                   : opt.backFaces == "flip" ? render::BackFaceMode::Flip
                                             : render::BackFaceMode::Keep;
  render::RenderStats stats;
  ropt.stats = &stats;
  if (bake.requested()) {
    // One tile's layers, triangles and bins; a multi-layer EXR keeps every
    // tile until the last pass is baked, which only the bake itself knows.
    render::BakeOptions sizing;
    sizing.width = job.width;
    sizing.height = job.height;
    sizing.threads = opt.threads;
    const size_t layers = std::max<size_t>(1, passes.types.size());
    CheckMemoryEstimate(job, render::EstimateBakeBytes(scene, sizing, layers) + EncoderBytes(job),
                        render::EstimateBakeBytes(render::Scene(), sizing, layers) + EncoderBytes(job));
  } else {
    CheckMemory(job, scene, ropt);
  }
  if (bake.requested()) {
    ProgressBar bar;
    Warnings warnings(CodeOf(infoTypes, "VertexData"));
    TexmapEvaluator map(host.texture());
    if (passes.types.empty()) {
      ropt.request = host.Prepare(opt.time);
      warnings.Check(scene, ropt.request, host);
    }
    PassJob bakeJob{scene, host, map, ropt, opt.time, [&](const render::ShadingRequest& r) { warnings.Check(scene, r, host); }, infoTypes};
    InstallCancelHandler();
    const int code = RunBake(bake, passes.types, bakeJob, opt.output, bar);
    // The settings are saved only once the images are written.
    if (code == kExitOk && !opt.save.empty()) host.Save(opt.save);
    return code;
  }
  if (passes.Active()) {
    Warnings warnings(CodeOf(infoTypes, "VertexData"));
    TexmapEvaluator map(host.texture());
    PassJob passJob{scene, host, map, ropt, opt.time, [&](const render::ShadingRequest& r) { warnings.Check(scene, r, host); }, infoTypes};
    InstallCancelHandler();
    RunPasses(passes, passJob, opt.output);
    if (!opt.save.empty()) host.Save(opt.save);
    return kExitOk;
  }

  InstallCancelHandler();
  const auto renderStart = std::chrono::steady_clock::now();
  const render::Image picture = RenderImage(opt, scene, host, infoTypes, ropt);
  const double renderSeconds = SecondsSince(renderStart);
  if (!scene.mtlEditor && !render::NothingInView(stats).empty()) Warn(render::NothingInView(stats));

  // The settings are saved only once the image is written.
  ThrowIfCancelled();
  const auto writeStart = std::chrono::steady_clock::now();
  const render::ImageAttributes attributes =
      ExrAttributes(host, opt.all ? ParsePassList("all", infoTypes) : std::vector<int>{host.GetProperty("infoType")});
  render::WriteImage(opt.output, picture, attributes);
  if (!opt.save.empty()) host.Save(opt.save);
  const double writeSeconds = SecondsSince(writeStart);

  const double samples = static_cast<double>(job.width) * job.height * opt.samples * job.cells;
  std::printf("%s: %d x %d, %d sample%s per pixel, load %.3f s, render %.3f s, write %.3f s, %.3g samples/s\n",
              opt.output.c_str(), picture.width, picture.height, opt.samples, opt.samples == 1 ? "" : "s", loadSeconds,
              renderSeconds, writeSeconds, renderSeconds > 0 ? samples / renderSeconds : 0.0);
  return kExitOk;
}

// The one place where failures become exit codes and their line on stderr.
int ExitForCurrentError() {
  const auto fail = [](ExitCode code, const std::string& text) {
    std::fprintf(stderr, "velquin-preview: error: %s\n", text.c_str());
    return static_cast<int>(code);
  };
  try {
    throw;
  } catch (const AppError& e) {
    return fail(e.code, e.what());
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, e.what());
  } catch (const render::MeshError& e) {
    return fail(kExitInput, e.what());
  } catch (const render::ImageError& e) {
    return fail(kExitOutput, e.what());
  } catch (const CancelError&) {
    return fail(kExitRender, "cancelled; nothing was written");
  } catch (const std::bad_alloc&) {
    return fail(kExitRender, "render failed: out of memory");
  } catch (const std::exception& e) {
    return fail(kExitRender, std::string("render failed: ") + e.what());
  } catch (...) {
    return fail(kExitRender, "render failed: unknown error");
  }
}

}  // namespace
}  // namespace velquin::preview

int main() {
  SetConsoleOutputCP(CP_UTF8);
  try {
    return velquin::preview::Run(velquin::preview::Utf8Arguments());
  } catch (...) {
    return velquin::preview::ExitForCurrentError();
  }
}

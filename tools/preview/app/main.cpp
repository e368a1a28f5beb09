// velquin-preview: renders a scene with the Velquin texture map, loaded and
// driven the way the host does, and writes the image as PNG or EXR.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "app/AppError.h"
#include "app/Passes.h"
#include "app/Progress.h"
#include "app/TextureHost.h"
#include "render/ContactSheet.h"
#include "render/MeshLoader.h"
#include "render/Render.h"
#include "render/Shapes.h"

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
  bool listChannels = false;
};

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

void Warn(const std::string& text) { std::fprintf(stderr, "velquin-preview: warning: %s\n", text.c_str()); }

render::Scene BuildScene(const Options& opt, float aspect) {
  render::Scene scene;
  if (opt.mtlEditor) {
    scene = render::MtlEditorScene(aspect);
  } else if (!opt.mesh.empty()) {
    try {
      std::vector<std::string> meshWarnings;
      scene.objects.push_back(render::LoadMesh(opt.mesh, &meshWarnings));
      for (const std::string& line : meshWarnings) Warn(line);
    } catch (const render::MeshError& e) {
      throw AppError(kExitInput, e.what());
    }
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

// Warns once per line about what the texture asks for and the scene lacks.
class Warnings {
 public:
  void Check(const render::Scene& scene, const render::ShadingRequest& request, TextureHost& host) {
    for (const std::string& line : render::MissingMapChannels(scene, request)) Once(line);
    if (host.GetProperty("infoType") == 7 && !scene.mtlEditor) {
      const int channel = host.GetParam("dataChannel") - 1;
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
  std::set<std::string> seen_;
};

int Run(int argc, char** argv) {
  Options opt;
  CLI::App app{"Renders a scene with the Velquin texture map and writes a PNG (8-bit, clamped) or an OpenEXR\n"
               "(32-bit float) image. Without arguments: a contact sheet of every information type of the\n"
               "built-in scene, written to velquin-preview.png.",
               "velquin-preview"};
  app.add_option("mesh", opt.mesh, "mesh file to render instead of the built-in scene: .obj, .gltf or .glb");
  app.add_flag("--list-channels", opt.listChannels, "print the mapping and vertex-data channels the mesh file offers, and exit");
  app.add_option("-o,--output", opt.output, "output image, .png or .exr (default velquin-preview.png)");
  app.add_option("--module", opt.module, "the plug-in module (default: Velquin.dlt beside this program)");
  app.add_option("--load", opt.load, "read the texture's settings from a chunk file first");
  app.add_option("--save", opt.save, "write the texture's settings to a chunk file");
  app.add_option("--infoType", opt.infoType, "FaceIndex, BaryCoords, UvwCoords, Normal, ReflectVector, RefractVector,\n"
                                             "ObjectBoundingBox, VertexData, or 0..7");
  app.add_option("--wrapMode", opt.wrapMode, "None, Clamp, Repeat, or 0..2");
  app.add_option("--coordSys", opt.coordSys, "Camera, World, Object, or 0..2");
  app.add_option("--uvwChannel", opt.uvwChannel, "mapping channel for UvwCoords, 0..99");
  app.add_option("--dataChannel", opt.dataChannel, "vertex-data channel for VertexData, 1..100");
  app.add_option("--useFullCameraNormalRange", opt.useFullCameraNormalRange, "remap the camera-space normal's z too (true/false)");
  app.add_flag("--all", opt.all, "a labelled contact sheet of all eight information types");
  app.add_flag("--mtl-editor", opt.mtlEditor, "render the material editor's sample sphere");
  app.add_option("--camera", opt.camera, "camera position X,Y,Z or position and target X,Y,Z,TX,TY,TZ")
      ->delimiter(',')
      ->expected(3, 6);
  app.add_option("--fov", opt.fov, "vertical field of view in degrees")->check(CLI::Range(0.1f, 179.0f));
  app.add_option("--ior", opt.ior, "index of refraction the shading context reports (default 1.5)")->check(CLI::Range(0.01f, 100.0f));
  app.add_option("--width", opt.width, "image (or contact-sheet cell) width")->check(CLI::Range(1, render::kMaxImageSide));
  app.add_option("--height", opt.height, "image (or contact-sheet cell) height")->check(CLI::Range(1, render::kMaxImageSide));
  app.add_option("--samples", opt.samples, "samples per pixel; 1 (default) is the pixel centre")->check(CLI::Range(1, render::kMaxSamples));
  app.add_option("--threads", opt.threads, "render threads (default: one per core)")->check(CLI::Range(1, 1024));
  app.add_option("--time", opt.time, "render time in ticks (default 0)");
  app.add_option("--backfaces", opt.backFaces, "faces seen from behind: keep (own normal, the default), flip (normal towards the viewer) or cull")
      ->check(CLI::IsMember({"keep", "flip", "cull"}));
  PassOptions passes;
  AddPassOptions(app, passes);
  app.footer("Exit codes: 0 done, 2 bad command line or setting, 3 unreadable input file, 4 module problem,\n"
             "5 output not written, 6 render failed.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    throw AppError(kExitUsage, e.what());
  }
  if (opt.listChannels) {
    if (opt.mesh.empty()) throw AppError(kExitUsage, "--list-channels needs a mesh file");
    try {
      for (const std::string& line : render::FormatChannels(render::ListChannels(opt.mesh))) std::printf("%s\n", line.c_str());
    } catch (const render::MeshError& e) {
      throw AppError(kExitInput, e.what());
    }
    return kExitOk;
  }
  if (opt.camera.size() != 0 && opt.camera.size() != 3 && opt.camera.size() != 6) {
    throw AppError(kExitUsage, "--camera takes X,Y,Z or X,Y,Z,TX,TY,TZ");
  }
  // The range checks compare, and every comparison with NaN is false.
  const bool cameraFinite = std::all_of(opt.camera.begin(), opt.camera.end(), [](float v) { return std::isfinite(v); });
  if (!cameraFinite) throw AppError(kExitUsage, "--camera: every coordinate must be a finite number");
  if (!std::isfinite(opt.fov)) throw AppError(kExitUsage, "--fov: must be a finite number");
  if (!std::isfinite(opt.ior)) throw AppError(kExitUsage, "--ior: must be a finite number");
  if (opt.mtlEditor && !opt.mesh.empty()) throw AppError(kExitUsage, "--mtl-editor renders the sample sphere and takes no mesh");
  if (passes.Active() && opt.all) throw AppError(kExitUsage, "--passes and --pick do not go with --all");
  if (!passes.layerSheet.empty()) {
    WriteLayerSheet(passes.layerSheet, opt.output);
    return kExitOk;
  }
  if (argc <= 1) opt.all = true;
  try {
    render::FormatForPath(opt.output);
  } catch (const render::ImageError& e) {
    throw AppError(kExitUsage, e.what());
  }
  const int width = opt.width ? opt.width : (opt.all ? 384 : 640);
  const int height = opt.height ? opt.height : (opt.all ? 288 : 480);
  const render::Scene scene = BuildScene(opt, static_cast<float>(width) / static_cast<float>(height));

  TextureHost host(opt.module.empty() ? ProgramFolder() + L"Velquin.dlt" : Widen(opt.module));
  if (opt.load.empty()) host.Create();
  else host.Load(opt.load);
  const std::pair<const char*, const std::string*> properties[] = {
      {"infoType", &opt.infoType}, {"wrapMode", &opt.wrapMode}, {"coordSys", &opt.coordSys}};
  // A setting given on the command line is set even when its value is empty,
  // so that an empty value is refused like any other unknown one.
  const auto given = [&app](const char* name) { return app.count(std::string("--") + name) > 0; };
  for (const auto& [name, value] : properties) {
    if (given(name)) host.SetProperty(name, *value);
  }
  const std::pair<const char*, const std::string*> params[] = {{"uvwChannel", &opt.uvwChannel},
                                                               {"dataChannel", &opt.dataChannel},
                                                               {"useFullCameraNormalRange", &opt.useFullCameraNormalRange}};
  for (const auto& [name, value] : params) {
    if (given(name)) host.SetParam(name, *value);
  }
  if (!opt.save.empty()) host.Save(opt.save);

  render::RenderOptions ropt;
  ropt.width = width;
  ropt.height = height;
  ropt.samples = opt.samples;
  ropt.threads = opt.threads;
  ropt.ior = opt.ior;
  ropt.backFaces = opt.backFaces == "cull" ? render::BackFaceMode::Cull
                   : opt.backFaces == "flip" ? render::BackFaceMode::Flip
                                             : render::BackFaceMode::Keep;
  render::RenderStats stats;
  ropt.stats = &stats;
  ProgressBar bar;
  Warnings warnings;
  TexmapEvaluator map(host.texture());
  if (passes.Active()) {
    PassJob job{scene, host, map, ropt, opt.time, [&](const render::ShadingRequest& r) { warnings.Check(scene, r, host); }};
    RunPasses(passes, job, opt.output);
    return kExitOk;
  }
  const auto start = std::chrono::steady_clock::now();
  render::Image image;
  long long samples = 0;
  try {
    if (opt.all) {
      std::vector<render::Image> cells;
      std::vector<std::string> captions;
      const int chosen = host.GetProperty("infoType");
      for (int i = 0; i < 8; ++i) {
        host.SetProperty("infoType", std::to_string(i));
        ropt.request = host.Prepare(opt.time);
        warnings.Check(scene, ropt.request, host);
        ropt.progress = [&bar, i](double f) { bar.Update((i + f) / 8.0); };
        cells.push_back(render::Render(scene, map, ropt));
        captions.push_back(kInfoTypes[i]);
      }
      host.SetProperty("infoType", std::to_string(chosen));
      image = render::ComposeContactSheet(cells, captions, 4);
      samples = 8LL * width * height * opt.samples;
    } else {
      ropt.request = host.Prepare(opt.time);
      warnings.Check(scene, ropt.request, host);
      ropt.progress = [&bar](double f) { bar.Update(f); };
      image = render::Render(scene, map, ropt);
      samples = 1LL * width * height * opt.samples;
    }
  } catch (const AppError&) {
    bar.Finish();
    throw;
  } catch (const std::exception& e) {
    bar.Finish();
    throw AppError(kExitRender, std::string("render failed: ") + e.what());
  }
  bar.Finish();
  if (!scene.mtlEditor && !render::NothingInView(stats).empty()) Warn(render::NothingInView(stats));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const render::ImageAttributes attributes =
      ExrAttributes(host, opt.all ? ParsePassList("all") : std::vector<int>{host.GetProperty("infoType")});
  try {
    render::WriteImage(opt.output, image, attributes);
  } catch (const std::exception& e) {
    throw AppError(kExitOutput, e.what());
  }
  std::printf("%s: %d x %d, %d sample%s per pixel, %.3f s, %.3g samples/s\n", opt.output.c_str(), image.width, image.height,
              opt.samples, opt.samples == 1 ? "" : "s", seconds, seconds > 0 ? static_cast<double>(samples) / seconds : 0.0);
  return kExitOk;
}

}  // namespace
}  // namespace velquin::preview

int main(int argc, char** argv) {
  try {
    return velquin::preview::Run(argc, argv);
  } catch (const velquin::preview::AppError& e) {
    std::fprintf(stderr, "velquin-preview: error: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velquin-preview: error: %s\n", e.what());
    return velquin::preview::kExitRender;
  }
}

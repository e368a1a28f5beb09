#include "app/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Jobs.h"
#include "app/Platform.h"
#include "app/Progress.h"
#include "mesh/MeshLoader.h"
#include "parallel/WorkerPool.h"
#include "scene/Shapes.h"

namespace velquin::preview {

namespace {

// The block numbers vertex-data channels from 1, as the panel shows them;
// a mesh numbers them from 0.
constexpr int kFirstDataChannel = 1;

// How a mesh file is framed: from the front, a little above and to the
// right, for the file's up axis.
struct Framing {
  Point3 direction, up;
};
Framing FramingFor(UpAxis axis) {
  switch (axis) {
    case UpAxis::X:
      return {Point3(-0.5f, 0.4f, -1.0f), Point3(1, 0, 0)};
    case UpAxis::Z:
      return {Point3(-0.4f, 1.0f, -0.5f), Point3(0, 0, 1)};
    case UpAxis::Y:
      break;
  }
  return {Point3(-0.4f, -0.5f, -1.0f), Point3(0, 1, 0)};
}

render::Scene BuildScene(const RunPlan& plan, float aspect, MeshLoads& loads) {
  render::Scene scene;
  if (plan.mtlEditor) {
    scene = render::MtlEditorScene(aspect);
  } else if (!plan.mesh.empty()) {
    scene.objects.push_back(loads.Load(plan.mesh));
    const Framing framing = FramingFor(plan.up);
    scene.camera = render::FrameBox(render::WorldBox(scene), framing.direction, framing.up,
                                    plan.fov > 0 ? plan.fov : 40.0f, aspect);
  } else {
    scene = render::DefaultScene(aspect);
  }
  // A mesh is framed for the chosen lens above; the built-in scenes keep
  // their camera and change only the lens.
  if (plan.fov > 0) scene.camera.fovDegrees = plan.fov;
  if (!plan.camera.empty()) {
    scene.camera.position = Point3(plan.camera[0], plan.camera[1], plan.camera[2]);
    if (plan.camera.size() == 6) scene.camera.target = Point3(plan.camera[3], plan.camera[4], plan.camera[5]);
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
void ApplySettings(const RunPlan& plan, TextureHost& host) {
  for (const SettingValue& s : plan.settings) {
    const int held = s.property ? host.SetProperty(s.name, s.value) : host.SetParam(s.name, s.value);
    long long asked = 0;
    if (ParseWhole(s.value, asked) && asked != held) {
      Warn("--" + s.name + " " + s.value + " is outside its range; set to " + std::to_string(held) +
           ", as the texture clamps it");
    }
  }
}

size_t Triangles(const render::Scene& scene) {
  size_t n = 0;
  for (const render::SceneObject& obj : scene.objects)
    n += static_cast<size_t>(std::max(obj.mesh.numFaces, 0));
  return n;
}

}  // namespace

std::string ModulePath(const RunPlan& plan) {
  return plan.module.empty() ? platform::ProgramFolder() + "Velquin.dlt" : plan.module;
}

MeshLoads::MeshLoads(const RunPlan& plan, uint64_t reserved, std::vector<std::string> later)
    : plan_(plan), reserved_(reserved), later_(std::move(later)) {}

render::SceneObject MeshLoads::Load(const std::string& path) {
  const auto it = std::find(later_.begin(), later_.end(), path);
  if (it != later_.end()) later_.erase(it);
  uint64_t laterBytes = 0;
  for (const std::string& file : later_) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(std::filesystem::u8path(file), ec);
    if (!ec) laterBytes += size;
  }
  JobShape force;
  force.force = plan_.force;
  const uint64_t available = platform::AvailableMemoryBytes();
  // The load's phases run on one pool of --threads threads.
  render::WorkerPool pool(plan_.threads);
  render::MeshLoadOptions options;
  options.threads = pool;
  // The load is a stage of the run's progress, and its reports are where a
  // cancel is seen.
  options.progress = [](double fraction) {
    OnProgressReport();
    RunProgress().Update(fraction);
  };
  options.limits.memoryBytes = MeshMemoryBudget(force, reserved_ + laterBytes, available);
  note_ = " (" + std::to_string(static_cast<int>(limits::kMaxShareOfAvailableMemory * 100)) + "% of the " +
          limits::Megabytes(available) + " free, less " + limits::Megabytes(reserved_) + " for the rest of the run" +
          (laterBytes > 0 ? " and " + limits::Megabytes(laterBytes) + " for the meshes still to load" : "") +
          "); --force runs it anyway";
  options.limits.memoryNote = note_.c_str();
  std::vector<std::string> warnings;
  RunProgress().Begin("loading " + path);
  render::SceneObject obj = render::LoadMesh(path, options, &warnings);
  triangles_ += static_cast<size_t>(std::max(obj.mesh.numFaces, 0));
  RunProgress().Finish();
  for (const std::string& line : warnings) Warn(line);
  return obj;
}

std::vector<std::string> MeshFilesRead(const std::string& mesh) {
  if (mesh.empty()) return {};
  return render::MeshInputFiles(mesh);
}

void Warnings::Once(const std::string& line) {
  if (seen_.insert(line).second) Warn(line);
}

void Warnings::Check(const render::Scene& scene, const render::ShadingRequest& request, int infoType,
                     TextureHost& host, const std::vector<EnumItem>& infoTypes) {
  for (const std::string& line : render::MissingMapChannels(scene, request)) Once(line);
  if (infoType != CodeOf(infoTypes, "VertexData") || scene.mtlEditor) return;
  const int given = host.GetParam("dataChannel");
  for (const render::SceneObject& obj : scene.objects) {
    // A query only; the host's Mesh does not mark it const.
    if (!const_cast<Mesh&>(obj.mesh).vDataSupport(given - kFirstDataChannel)) {
      Once(obj.name + ": no vertex-data channel " + std::to_string(given));
    }
  }
}

struct RunContext::CancellingSink : render::ByteSink {
  render::ByteSink& to;
  explicit CancellingSink(render::ByteSink& t) : to(t) {}
  // Each piece written is a progress report: a cancel is seen while a file
  // is encoded, not only between files.
  void Write(const void* data, size_t size) override {
    OnProgressReport();
    RunProgress().Update(-1);
    to.Write(data, size);
  }
  bool CanPatch() const override { return to.CanPatch(); }
  uint64_t Position() const override { return to.Position(); }
  void Patch(uint64_t offset, const void* data, size_t size) override { to.Patch(offset, data, size); }
};

RunContext::RunContext(const RunPlan& p, Warnings& w, OutputTransaction& o)
    : plan(p), warnings(w), bar(RunProgress()), out(o) {}
RunContext::~RunContext() = default;

void RunContext::Progress(double fraction) {
  OnProgressReport();
  bar.Update(fraction);
}

render::ByteSink& RunContext::Stage(const std::string& target) {
  // Each file begun is a step of the run's progress: a cancel is honoured
  // between files as within them.
  OnProgressReport();
  sinks_.push_back(std::make_unique<CancellingSink>(out.Stage(target)));
  return *sinks_.back();
}

std::vector<SettingText> TextureSettings(TextureHost& host) {
  std::vector<SettingText> out;
  for (const char* name : {"infoType", "wrapMode", "coordSys"})
    out.push_back({name, NameOf(host.PropertyEnum(name), host.GetProperty(name)), true});
  for (const char* name : {"uvwChannel", "dataChannel"}) out.push_back({name, std::to_string(host.GetParam(name)), false});
  out.push_back({"useFullCameraNormalRange", host.GetParam("useFullCameraNormalRange") ? "true" : "false", false});
  return out;
}

render::ImageAttributes ExrAttributes(TextureHost& host, const std::vector<int>& types) {
  const std::string names = JoinNames(host.PropertyEnum("infoType"), types, ",");
  std::string settings;
  for (const SettingText& s : TextureSettings(host)) {
    // The file's own types: with passes the texture's own infoType shaped none of them.
    const std::string& value = s.name == "infoType" ? names : s.value;
    settings += (settings.empty() ? "" : " ") + s.name + "=" + value;
  }
  return {{"velquin/infoType", names}, {"velquin/settings", settings}};
}

namespace {

// The steps every run takes, in order; each mode supplies what differs.
class Session {
 public:
  Session(const RunPlan& plan, Mode& mode, const RunLink& link)
      : plan_(plan), mode_(mode), link_(link), modulePath_(ModulePath(plan)), saved_{"--save", plan.save} {}

  int Run() {
    // The cancel handler is installed first thing in main: a Ctrl-C is
    // honoured between these steps as within the run.
    CheckFiles();
    ThrowIfCancelled();
    const auto loadStart = std::chrono::steady_clock::now();
    LoadModule();
    ThrowIfCancelled();
    BuildSceneAndTexture();
    ThrowIfCancelled();
    const double loadSeconds = SecondsSince(loadStart);
    // The time covers every mesh loaded, so the count does too.
    const std::string loadText = LoadText(loadedTriangles_ > 0 ? loadedTriangles_ : Triangles(scene_), loadSeconds);
    CheckLimits();
    return RunAndCommit(loadText, loadSeconds);
  }

 private:
  // Nothing is read or written when an output would overwrite an input or
  // another output, or cannot be created at all.
  void CheckFiles() {
    // The meshes and the EXR to show open, before any is read (the settings'
    // reader names its own reasons); one that is an output as well is
    // refused as such below.
    std::vector<platform::FileIdentity> named;
    for (const NamedPath& file : mode_.Writes(nullptr)) named.push_back(platform::IdentityOf(file.path));
    if (!saved_.path.empty()) named.push_back(platform::IdentityOf(saved_.path));
    for (const auto& [what, path] : {std::pair{"the mesh", &plan_.mesh}, std::pair{"--bake-from", &plan_.bakeFrom},
                                     std::pair{"--cage", &plan_.cage}, std::pair{"--layer-sheet", &plan_.layerSheet}}) {
      if (path->empty()) continue;
      const platform::FileIdentity id = platform::IdentityOf(*path);
      if (std::find(named.begin(), named.end(), id) == named.end()) CheckInputFile(what, *path);
    }
    reads_ = mode_.Reads();
    if (mode_.UsesTexture()) {
      reads_.push_back({"--load", plan_.load});
      reads_.push_back({"the module", modulePath_});
    }
    reads_.insert(reads_.end(), link_.reads.begin(), link_.reads.end());
    std::vector<NamedPath> writes = mode_.Writes(nullptr);
    writes.push_back(saved_);
    RefuseSameFiles(reads_, writes);
    for (const NamedPath& file : writes) {
      if (!file.path.empty())
        CheckOutputFolder(file, file.option == "--save" ? "cannot save" : "cannot write");
    }
    RefuseUnwritableTargets(writes);
  }

  // The module, and the files named after its information types.
  void LoadModule() {
    if (!mode_.UsesTexture()) return;
    host_ = link_.module ? std::make_unique<TextureHost>(link_.module)
                         : std::make_unique<TextureHost>(Widen(modulePath_));
    infoTypes_ = host_->PropertyEnum("infoType");
    mode_.Resolve(infoTypes_);
    std::vector<NamedPath> writes = {saved_};
    const std::vector<NamedPath> derived = mode_.Writes(&infoTypes_);
    writes.insert(writes.end(), derived.begin(), derived.end());
    RefuseSameFiles(reads_, writes);
    RefuseUnwritableTargets(writes);
  }

  // The scene, then the texture with its settings.
  void BuildSceneAndTexture() {
    if (!mode_.UsesTexture()) return;
    const int width = ImageWidth(plan_);
    const int height = ImageHeight(plan_);
    // The camera's aspect stays that of a camera render: a bake uses the
    // camera only for the camera frame.
    // The options alone are checked before any mesh is loaded (in the order
    // of the checks after it; a bake's UV tiles are known only then), and
    // what they need is kept from the loads.
    const Mode::Cost bare = mode_.Estimate(render::Scene());
    CheckImageAndSamples(bare.shape);
    CheckMemoryEstimate(bare.shape, bare.bytesWithoutScene, bare.bytesWithoutScene, platform::AvailableMemoryBytes());
    std::vector<std::string> later;
    for (const std::string* file : {&plan_.bakeFrom, &plan_.cage}) {
      if (!file->empty()) later.push_back(*file);
    }
    MeshLoads loads(plan_, bare.bytesWithoutScene, later);
    scene_ = BuildScene(plan_, static_cast<float>(width) / static_cast<float>(height), loads);
    mode_.SetScene(scene_, loads);
    loadedTriangles_ = loads.triangles();
    if (plan_.load.empty())
      host_->Create();
    else
      host_->Load(plan_.load);
    ApplySettings(plan_, *host_);
  }

  // The limits, from what the mode will make.
  void CheckLimits() {
    const Mode::Cost cost = mode_.Estimate(scene_);
    CheckImageAndSamples(cost.shape);
    CheckMemoryEstimate(cost.shape, cost.bytes, cost.bytesWithoutScene, platform::AvailableMemoryBytes());
  }

  // The mode's run, the settings staged with its files, and the commit;
  // anything that fails or a cancel leaves the targets as they were.
  int RunAndCommit(const std::string& loadText, double loadSeconds) {
    Warnings warnings;
    ProgressBar& bar = RunProgress();
    OutputTransaction out;
    RunContext ctx(plan_, warnings, out);
    ctx.host = host_.get();
    ctx.infoTypes = &infoTypes_;
    ctx.scene = &scene_;
    ctx.loadText = loadText;
    if (mode_.UsesTexture()) ctx.report.Time("load", loadSeconds);
    try {
      mode_.Run(ctx);
      bar.Finish();
      if (host_ && !plan_.save.empty()) {
        const std::vector<unsigned char> bytes = host_->SaveBytes(plan_.save);
        ctx.Stage(plan_.save).Write(bytes.data(), bytes.size());
      }
      if (link_.outputs) *link_.outputs = out.targets();
      out.Commit();
    } catch (...) {
      bar.Finish();
      out.Abort();
      throw;
    }
    if (link_.summary) {
      *link_.summary = ctx.lines;
      return kExitOk;
    }
    // Under --json stdout carries the document alone; the summary goes to stderr.
    FILE* summary = plan_.json ? stderr : stdout;
    for (const std::string& line : ctx.lines) std::fprintf(summary, "%s\n", line.c_str());
    if (plan_.json) {
      if (host_) {
        std::vector<JsonField> settings;
        for (const SettingText& s : TextureSettings(*host_))
          settings.emplace_back(s.name, s.quoted ? JsonString(s.value) : s.value);
        ctx.report.settings.insert(ctx.report.settings.begin(), settings.begin(), settings.end());
      }
      std::fputs(JsonDocument(ctx.report, WarningsGiven()).c_str(), stdout);
    }
    std::fflush(stdout);
    return kExitOk;
  }

  const RunPlan& plan_;
  Mode& mode_;
  const RunLink& link_;
  const std::string modulePath_;
  const NamedPath saved_;
  std::vector<NamedPath> reads_;
  std::unique_ptr<TextureHost> host_;
  std::vector<EnumItem> infoTypes_;
  render::Scene scene_;
  size_t loadedTriangles_ = 0;  // of every mesh file the run loaded
};

}  // namespace

std::string InfoTypesHelp(const RunPlan& plan) {
  std::string text = "\n\nInformation types (--infoType takes one, --passes a comma list or all):\n ";
  try {
    TextureHost host(Widen(ModulePath(plan)));
    const std::vector<EnumItem> items = host.PropertyEnum("infoType");
    for (size_t i = 0; i < items.size(); ++i)
      text += " " + items[i].name + " (" + std::to_string(items[i].code) + ")" + (i + 1 < items.size() ? "," : "");
  } catch (const std::exception& e) {
    text += " listed once the module loads; " + std::string(e.what());
  }
  return text + "\n";
}

int RunSession(const RunPlan& plan, const RunLink& link) {
  SetStrictWarnings(plan.strict);
  const std::unique_ptr<Mode> mode = MakeMode(plan);
  return Session(plan, *mode, link).Run();
}

}  // namespace velquin::preview

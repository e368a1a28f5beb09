// The program's modes: the camera render (one image, the contact sheet,
// passes, the picker), the bake, and the inspection commands.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Jobs.h"
#include "app/Pick.h"
#include "app/Progress.h"
#include "app/Session.h"
#include "image/ContactSheet.h"
#include "image/LayerSheet.h"
#include "image/exr/MultiLayerExr.h"
#include "limits/Limits.h"
#include "mesh/MeshFormats.h"
#include "mesh/MeshLoader.h"
#include "raster/Bake.h"
#include "raster/Projection.h"
#include "parallel/WorkerPool.h"

namespace velquin::preview {

namespace {

// The label depends on position: the first path is "the mesh" because reads is still empty, and
// each later one is "the mesh's buffer". MeshFilesRead must therefore list the mesh file itself
// first.
std::vector<NamedPath> MeshReads(const RunPlan& plan) {
  std::vector<NamedPath> reads;
  for (const std::string& file : MeshFilesRead(plan.mesh))
    reads.push_back({reads.empty() ? "the mesh" : "the mesh's buffer", file});
  return reads;
}

// Every path gets the option name "-o", even one derived from the output's name, such as a pass or
// tile file.
std::vector<NamedPath> AsOutputs(const std::vector<std::string>& files) {
  std::vector<NamedPath> out;
  for (const std::string& f : files) out.push_back({"-o", f});
  return out;
}

// The maps of one traversal: the texture itself for a single image, else a
// copy of it per information type; their requests combined.
struct Maps {
  // Index i here, in types and in the layers of the finished image all mean the same map, so
  // entries must be added to both lists together and never reordered.
  std::vector<TexmapEvaluator> evaluators;
  std::vector<int> types;  // the information type of each
  render::ShadingRequest request;

  // The pointers go to the elements of evaluators. They hold only while this Maps lives and
  // nothing more is added to that vector, since growth would move the elements.
  std::vector<render::MapEvaluator*> pointers() {
    std::vector<render::MapEvaluator*> out;
    for (TexmapEvaluator& e : evaluators) out.push_back(&e);
    return out;
  }
};

// With no types the host's own texture is used with whatever infoType it is set to. Otherwise each
// type gets its own clone, so that one traversal can evaluate several types side by side.
Maps PrepareMaps(RunContext& ctx, const std::vector<int>& types, const render::Scene& scene) {
  TextureHost& host = *ctx.host;
  Maps maps;
  std::vector<render::ShadingRequest> requests;
  const auto add = [&](Texmap* texture, int type) {
    // Prepare is given null for the host's own texture and the pointer itself for a clone.
    requests.push_back(host.Prepare(ctx.plan.time, texture == host.texture() ? nullptr : texture));
    // Each request is checked on its own, before Combine merges them, so a warning can still be
    // tied to the type that caused it.
    ctx.warnings.Check(scene, requests.back(), type, host, *ctx.infoTypes);
    maps.evaluators.emplace_back(texture);
    maps.types.push_back(type);
  };
  if (types.empty()) {
    // Recording the texture's current type keeps maps.types at one entry even when the job lists
    // none. Code that later names the layer or indexes types[0] relies on that.
    add(host.texture(), host.GetProperty("infoType"));
  } else {
    for (int type : types) {
      Texmap* copy = host.Clone();
      // The type has to be set before add runs, because add prepares the copy and takes its
      // request at once.
      host.SetProperty("infoType", std::to_string(type), copy);
      add(copy, type);
    }
  }
  // One traversal serves all the maps, so the renderer gets a single request made from those of
  // every map.
  maps.request = render::ShadingRequest::Combine(requests);
  return maps;
}

// Encoders compress on at most `threads` threads (0: one per core), as
// --threads bounds every phase of a run; a PNG has `depth` bits a sample.
void Encode(render::ByteSink& sink, const RunPlan& plan, const std::string& path, const render::Image& image,
            const render::ImageAttributes& attributes = {}) {
  render::EncodeImage(sink, render::FormatForPath(path), image, attributes, render::ExrCompression::Zip, plan.threads,
                      plan.depth);
}

// The attributes of both lists, in order.
render::ImageAttributes Joined(render::ImageAttributes a, const render::ImageAttributes& b) {
  // The first list is taken by value, so the caller's own list stays as it was and can be joined
  // again for the next file.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What goes into one EXR besides its colour layers.
struct ExrExtras {
  // A null pointer leaves the channel out. Neither pointer owns its data, so both vectors must
  // outlive the call to EncodeLayers.
  const std::vector<uint32_t>* faceIds = nullptr;  // FaceIndex.id, when FaceIndex is among the types
  const std::vector<uint8_t>* coverage = nullptr;  // a bake's exact coverage
};

// One EXR: a colour layer per name, images[i] named layers[i] ("" for R,
// G, B), the first also carrying its alpha as A; FaceIndex.id when
// FaceIndex is among the types, a bake's coverage channel, and the
// attributes. Compressed on the given idle workers when there are some.
void EncodeLayers(render::ByteSink& sink, int threads, const std::vector<EnumItem>& infoTypes,
                  const std::vector<int>& types, const std::vector<std::string>& layers,
                  const render::Image* images, const ExrExtras& extras,
                  const render::ImageAttributes& attributes, render::WorkerPool* workers = nullptr) {
  // The first image sets the size of the whole file, so there must be at least one image, and
  // images must hold as many entries as layers.
  const render::Image& first = images[0];
  render::LayeredExr exr(first.width, first.height, threads);
  exr.UseWorkers(workers);
  // The images outlive the encoding: no copy of their pixels.
  for (size_t i = 0; i < layers.size(); ++i) exr.AddColourView(layers[i], images[i], i == 0 ? "A" : "");
  // Both conditions matter: the camera render passes its face ids whatever the types are, and they
  // are stored only if FaceIndex was chosen.
  if (extras.faceIds && std::find(types.begin(), types.end(), CodeOf(infoTypes, "FaceIndex")) != types.end()) {
    exr.AddUint("FaceIndex.id", *extras.faceIds);
  }
  // Each byte becomes a float of the same value without scaling, so a coverage of 1 is stored as
  // 1.0 and not as 1/255.
  if (extras.coverage) exr.AddFloat(kCoverageChannel, std::vector<float>(extras.coverage->begin(), extras.coverage->end()));
  for (const auto& [name, value] : attributes) exr.AddAttribute(name, value);
  exr.EncodeTo(sink);
}

// Both pass layouts leave the switch and share the name "passes". With no default case, a compiler
// that checks enum switches can point out a newly added layout.
const char* LayoutName(CameraLayout layout) {
  switch (layout) {
    case CameraLayout::Single:
      return "render";
    case CameraLayout::Sheet:
      return "contact-sheet";
    case CameraLayout::LayeredExr:
    case CameraLayout::PngPerPass:
      break;
  }
  return "passes";
}

// The names follow the order of types, as EncodeLayers needs to match layers[i] with images[i].
std::vector<std::string> LayerNames(const std::vector<EnumItem>& infoTypes, const std::vector<int>& types) {
  std::vector<std::string> names;
  for (int type : types) names.push_back(NameOf(infoTypes, type));
  return names;
}

// Renders the scene through its camera and writes one image, a contact sheet, a layered EXR or a
// PNG per pass, or prints one pixel. Resolve must come before Estimate and Run, as both take the
// size, layout and types from job_. The plan is held by reference and must outlive the mode.
class CameraMode : public Mode {
 public:
  explicit CameraMode(const RunPlan& plan) : plan_(plan) {
    // This is a first answer for Writes before the types are known: a pick without --output writes
    // nothing. Resolve later replaces the whole job, this flag included.
    job_.writes = !plan.pick || plan.Given("--output");
  }

  bool UsesTexture() const override { return true; }
  std::vector<NamedPath> Reads() const override { return MeshReads(plan_); }
  // Null means that the texture's types are not known yet. Only the output path can be named then;
  // the full list, with a file per pass, needs the types and a resolved job.
  std::vector<NamedPath> Writes(const std::vector<EnumItem>* infoTypes) const override {
    if (!infoTypes)
      return job_.writes ? std::vector<NamedPath>{{"-o", plan_.output}} : std::vector<NamedPath>{};
    return AsOutputs(CameraFiles(plan_, job_, *infoTypes));
  }
  void Resolve(const std::vector<EnumItem>& infoTypes) override { job_ = PlanCameraJob(plan_, infoTypes); }
  // The peak is computed twice with the same options, once with the scene and once with an empty
  // one. The second figure is the part that the image size and layout cost whatever the mesh.
  Cost Estimate(const render::Scene& scene) const override {
    const render::RenderOptions options = Options();
    const render::ImageFormat format = render::FormatForPath(plan_.output);
    return {CameraShape(plan_, job_), CameraPeakBytes(scene, job_, options, format),
            CameraPeakBytes(render::Scene(), job_, options, format)};
  }

  void Run(RunContext& ctx) override {
    const render::Scene& scene = *ctx.scene;
    const std::vector<EnumItem>& infoTypes = *ctx.infoTypes;
    // The evaluators are owned here and must stay alive until RenderMaps returns, since it gets
    // only pointers to them.
    Maps maps = PrepareMaps(ctx, job_.types, scene);
    render::RenderOptions options = Options();
    render::RenderStats stats;
    options.stats = &stats;
    options.request = maps.request;
    options.progress = [&ctx](double f) { ctx.Progress(f); };
    const auto renderStart = std::chrono::steady_clock::now();
    ctx.bar.Begin("rendering");
    // The render's threads are dismissed once it is done and end while the
    // images are written (ending a thread is slow on some systems); the pool
    // waits for them when the mode ends.
    pool_ = std::make_unique<render::WorkerPool>(plan_.threads);
    // The pool takes the place of the plain thread count that Options() set, so that this function
    // can dismiss the threads itself.
    options.threads = *pool_;
    const render::RenderLayers rendered = render::RenderMaps(scene, maps.pointers(), options);
    pool_->Dismiss();
    // This comes before anything is reported or staged, so a cancelled run does not go on to write
    // its images.
    ThrowIfCancelled();
    const double renderSeconds = SecondsSince(renderStart);
    ctx.bar.Finish();
    // An empty text means there is nothing to warn about. Material editor scenes are left out of
    // this check.
    if (!scene.mtlEditor && !render::NothingInView(stats).empty()) Warn(render::NothingInView(stats));

    std::vector<std::string> names;
    // The names come from maps.types and not job_.types, which is empty when the texture's own
    // type is rendered; this way that single layer has a name too.
    for (int type : maps.types) names.push_back(NameOf(infoTypes, type));
    ctx.report.mode = job_.pick ? "pick" : LayoutName(job_.layout);
    ctx.report.Time("render", renderSeconds);
    // The values are inserted as JSON text: numbers go in as plain digits, and the pass names as
    // an array built by JsonStrings.
    ctx.report.settings = {{"width", std::to_string(job_.width)},
                           {"height", std::to_string(job_.height)},
                           {"samples", std::to_string(plan_.samples)},
                           {"passes", JsonStrings(names)}};
    // A pick reports first and may still write files below, when an output was asked for as well.
    if (job_.pick) {
      std::vector<std::string> objects;
      for (const render::SceneObject& obj : scene.objects) objects.push_back(obj.name);
      // Under --json the pick opens the run's document.
      if (plan_.json)
        ctx.report.fields = PickFields(rendered, names, objects, plan_.pickX, plan_.pickY);
      else
        std::fputs(PickReport(rendered, names, objects, plan_.pickX, plan_.pickY, false).c_str(), stdout);
    }
    // A pick without an output ends here, with no outputs in the report, no write time and no
    // summary line.
    if (!job_.writes) return;
    const auto writeStart = std::chrono::steady_clock::now();
    const std::vector<std::string> written = Write(ctx, rendered, maps.types, names);
    const double writeSeconds = SecondsSince(writeStart);
    ctx.report.outputs = written;
    ctx.report.Time("write", writeSeconds);
    Summarise(ctx, written, names, renderSeconds, writeSeconds);
  }

 private:
  // Stages the job's files; returns their names.
  std::vector<std::string> Write(RunContext& ctx, const render::RenderLayers& rendered,
                                 const std::vector<int>& types, const std::vector<std::string>& names) {
    std::vector<std::string> written;
    // One file, or a file per pass, each its own stage.
    if (job_.layout != CameraLayout::PngPerPass) ctx.bar.Begin("writing " + plan_.output);
    // These attributes describe the run and are the same for every file; those that name the
    // information types are joined to them for each file.
    const render::ImageAttributes how = RenderAttributes(plan_, job_);
    // This list names all the types, which suits a file that holds them all. The PNG per pass case
    // builds its own list with just the one type.
    const render::ImageAttributes attributes = Joined(ExrAttributes(*ctx.host, types), how);
    switch (job_.layout) {
      case CameraLayout::Single:
        Encode(ctx.Stage(plan_.output), plan_, plan_.output, rendered.layers.front(), attributes);
        written.push_back(plan_.output);
        break;
      case CameraLayout::Sheet: {
        const render::Image sheet = render::ComposeContactSheet(rendered.layers, names, kSheetColumns, ctx.plan.threads);
        Encode(ctx.Stage(plan_.output), plan_, plan_.output, sheet, attributes);
        // The sheet's size differs from that of a single render, so it is kept here for Summarise
        // to print.
        sheetWidth_ = sheet.width, sheetHeight_ = sheet.height;
        written.push_back(plan_.output);
        break;
      }
      case CameraLayout::LayeredExr:
        // No workers are handed over, since the render's pool has already been dismissed; the
        // encoder gets only the thread count.
        EncodeLayers(ctx.Stage(plan_.output), ctx.plan.threads, *ctx.infoTypes, types, names, rendered.layers.data(),
                     {&rendered.faceIds, nullptr}, attributes);
        written.push_back(plan_.output);
        break;
      case CameraLayout::PngPerPass:
        // types, names and rendered.layers run in step, so i picks the type, the file name and the
        // pixels of the same pass.
        for (size_t i = 0; i < types.size(); ++i) {
          written.push_back(PassPath(plan_.output, names[i]));
          ctx.bar.Begin("writing " + written.back());
          Encode(ctx.Stage(written.back()), plan_, written.back(), rendered.layers[i],
                 Joined(ExrAttributes(*ctx.host, {types[i]}), how));
        }
        break;
    }
    ctx.bar.Finish();
    return written;
  }

  // Estimate and Run both start from these options, so the estimate is for the render that
  // follows. Run then adds what exists only by that time: the statistics, the request, the
  // progress callback and the pool.
  render::RenderOptions Options() const {
    render::RenderOptions options;
    options.width = job_.width;
    options.height = job_.height;
    options.samples = plan_.samples;
    options.threads = plan_.threads;
    options.ior = plan_.ior;
    options.backFaces = plan_.backFaces;
    // Face numbers and objects per pixel: FaceIndex.id, and the picker.
    options.ids = job_.layout == CameraLayout::LayeredExr || job_.layout == CameraLayout::PngPerPass || job_.pick;
    return options;
  }

  void Summarise(RunContext& ctx, const std::vector<std::string>& written,
                 const std::vector<std::string>& names, double renderSeconds, double writeSeconds) const {
    const int samples = plan_.samples;
    const char* plural = samples == 1 ? "" : "s";
    // snprintf cuts longer text to fit. In the single image form the output path is added outside
    // this buffer, so a long path does not use up its room.
    char line[512];
    if (job_.layout == CameraLayout::Single || job_.layout == CameraLayout::Sheet) {
      const int width = job_.layout == CameraLayout::Sheet ? sheetWidth_ : job_.width;
      const int height = job_.layout == CameraLayout::Sheet ? sheetHeight_ : job_.height;
      // The product is formed in double, so large renders cannot overflow an int. A 1920 x 1080
      // image with 16 samples and one map gives 33177600 samples; over 2 seconds that prints as
      // 1.66e+07 samples/s. For a sheet this counts the rendered pixels, not those of the composed
      // sheet.
      const double count =
          static_cast<double>(job_.width) * job_.height * samples * static_cast<double>(job_.maps());
      std::snprintf(line, sizeof line,
                    ": %d x %d, %d sample%s per pixel, %s, render %.3f s, write %.3f s, %.3g samples/s",
                    width, height, samples, plural, ctx.loadText.c_str(), renderSeconds, writeSeconds,
                    renderSeconds > 0 ? count / renderSeconds : 0.0);
      ctx.lines.push_back(plan_.output + line);
      return;
    }
    // With several passes each file gets a line of its own, followed by one line that sums up the
    // run.
    ctx.lines.insert(ctx.lines.end(), written.begin(), written.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    std::snprintf(line, sizeof line, " (%s): %d x %d, %d sample%s per pixel, %s, render %.3f s, write %.3f s",
                  joined.c_str(), job_.width, job_.height, samples, plural, ctx.loadText.c_str(),
                  renderSeconds, writeSeconds);
    ctx.lines.push_back(Plural(names.size(), "pass", "passes") + line);
  }

  const RunPlan& plan_;
  CameraJob job_;
  // Write sets these only for a contact sheet; in other layouts they stay 0 and are not read.
  int sheetWidth_ = 0, sheetHeight_ = 0;
  std::unique_ptr<render::WorkerPool> pool_;
};

// The scene reduced to the named object; the camera stays.
render::Scene OnlyObject(const render::Scene& scene, const std::string& name) {
  // The names seen so far are gathered only for the error below. The first object that matches is
  // returned at once, so if two share a name the later one cannot be selected.
  std::string names;
  for (const render::SceneObject& obj : scene.objects) {
    if (obj.name == name) {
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

// Bakes the texture into the mesh's UV layout, one tile at a time, and stages each tile's files as
// soon as it is done. Resolve sets the job and SetScene fills the selected object, the source
// mesh, the cage and the tile count; both must precede Estimate and Run. Options() hands out
// pointers to these members, so the mode must stay in place while a bake runs.
class BakeMode : public Mode {
 public:
  explicit BakeMode(const RunPlan& plan) : plan_(plan) {}

  bool UsesTexture() const override { return true; }
  std::vector<NamedPath> Reads() const override {
    std::vector<NamedPath> reads = MeshReads(plan_);
    // Each option is paired with a pointer to its path in the plan, so a file is reported under
    // the option that brought it in. Options that were not given have an empty path and are
    // skipped.
    for (const auto& [option, path] : {std::pair{"--bake-from", &plan_.bakeFrom}, std::pair{"--cage", &plan_.cage}}) {
      if (path->empty()) continue;
      for (const std::string& file : MeshFilesRead(*path)) reads.push_back({option, file});
    }
    return reads;
  }
  std::vector<NamedPath> Writes(const std::vector<EnumItem>* infoTypes) const override {
    // Without --udim the output itself is a file; with it only its tiles are.
    // Before the module the output names the folder that the files go to.
    if (!infoTypes) return {{"-o", plan_.output}};
    std::vector<NamedPath> out;
    // With UDIM tiles or a file per pass the plain output path is only a pattern for other names,
    // so it is not listed as a file itself.
    if (!plan_.udim && !job_.pngPerPass()) out.push_back({"-o", plan_.output});
    std::vector<std::string> others;
    for (const NamedPath& f : Reads()) others.push_back(f.path);
    others.insert(others.end(), {plan_.load, plan_.save, plan_.module});
    const std::vector<NamedPath> besides = AsOutputs(BakeFiles(plan_, job_, *infoTypes, others));
    out.insert(out.end(), besides.begin(), besides.end());
    return out;
  }
  void Resolve(const std::vector<EnumItem>& infoTypes) override { job_ = PlanBakeJob(plan_, infoTypes); }
  // The selected object has to be set first, because Baked() returns it in the lines below
  // whenever --bake-object is given.
  void SetScene(const render::Scene& scene, MeshLoads& loads) override {
    if (!plan_.bakeObject.empty()) selected_ = OnlyObject(scene, plan_.bakeObject);
    tiles_ = UdimTilesReached(Baked(scene), plan_.bakeChannel, plan_.udim).size();
    // The mesh's own texture convention: its reader says where v = 0 lies.
    const render::Scene& baked = Baked(scene);
    // all_of is true for an empty list, so the test for objects keeps an empty scene at v = 0 at
    // the bottom. One object with the other convention is enough to give false.
    meshVDown_ = !baked.objects.empty() &&
                 std::all_of(baked.objects.begin(), baked.objects.end(), [](const render::SceneObject& o) { return o.vDown; });
    if (!plan_.bakeFrom.empty()) {
      // The source scene gets one object, from --bake-from, and Run reads its triangle count as
      // objects[0]. Its camera is the scene's.
      source_.camera = scene.camera;
      source_.objects.push_back(loads.Load(plan_.bakeFrom));
    }
    if (!plan_.cage.empty()) cage_ = loads.Load(plan_.cage);
  }
  // BakeShape uses the tile count from SetScene. As in the camera mode, the second peak is taken
  // with an empty scene.
  Cost Estimate(const render::Scene& scene) const override {
    const render::BakeOptions options = Options();
    const render::ImageFormat format = render::FormatForPath(plan_.output);
    return {BakeShape(plan_, job_, tiles_), BakePeakBytes(Baked(scene), job_, options, format),
            BakePeakBytes(render::Scene(), job_, options, format)};
  }

  void Run(RunContext& ctx) override {
    // Only the selected object is baked, while the maps below are prepared and checked against the
    // whole scene.
    const render::Scene& baked = Baked(*ctx.scene);
    Maps maps = PrepareMaps(ctx, job_.types, *ctx.scene);
    render::BakeOptions options = Options();
    options.request = maps.request;
    if (plan_.tangentNormals) {
      // The search runs over maps.types, so a bake without --passes also qualifies if the texture
      // itself is set to Normal. The position found is the layer's index: Normal as the second of
      // three types gives 1.
      const auto normal = std::find(maps.types.begin(), maps.types.end(), CodeOf(*ctx.infoTypes, "Normal"));
      if (normal == maps.types.end()) {
        throw AppError(kExitUsage,
                       "--normal-space tangent applies to the Normal pass, and the bake has none "
                       "(--passes Normal,... or --info-type Normal)");
      }
      options.tangentNormalLayer = static_cast<int>(normal - maps.types.begin());
    }
    // A tile's files are written as the bake runs: the next tile's first
    // report goes back to baking (the last report, 1, ends the bake).
    bool writing = false;
    options.progress = [&ctx, &writing](double f) {
      if (writing && f < 1.0) ctx.bar.Begin("baking");
      // The first report below 1 clears the flag, so the bar changes back to baking once after a
      // tile is written. A report of 1 leaves both the flag and the label alone.
      writing = writing && f >= 1.0;
      ctx.Progress(f);
    };
    options.stage = [&ctx](const char* stage) { ctx.bar.Begin(stage); };
    Staged staged;
    // Bake hands over each finished tile here, and the flag set afterwards tells the progress
    // callback that the bar now shows a file name.
    const auto stage = [&](render::BakeTile& tile) {
      StageTile(ctx, maps.types, tile, staged);
      writing = true;
    };
    const auto start = std::chrono::steady_clock::now();
    render::BakeStats stats;
    // The exit code tells the causes apart: a BakeError or a cage that does not fit counts as bad
    // input, any other invalid argument as a failed render. The cage's path is put before its
    // message so the user sees which file is meant.
    try {
      stats = render::Bake(baked, maps.pointers(), options, stage);
    } catch (const render::BakeError& e) {
      throw AppError(kExitInput, e.what());
    } catch (const render::ProjectionError& e) {
      throw AppError(kExitInput, "--cage " + plan_.cage + ": " + e.what());
    } catch (const std::invalid_argument& e) {
      throw AppError(kExitRender, std::string("bake failed: ") + e.what());
    }
    ctx.bar.Finish();
    const double seconds = SecondsSince(start);
    // This throws when no file was staged, so the report and the lines below are filled only for a
    // bake that produced something.
    WarnAbout(stats, staged.coveredTexels, staged.files);
    ctx.report.mode = "bake";
    ctx.report.outputs = staged.paths;
    ctx.report.Time("bake", seconds);
    ctx.report.fields = {{"channel", std::to_string(options.channel)}, {"tiles", JsonArray(staged.tiles)}};
    ctx.report.settings = {{"width", std::to_string(job_.width)},
                           {"height", std::to_string(job_.height)},
                           {"padding", std::to_string(plan_.padding)}};
    // The source and the cage are reported only when given, after the settings that every bake
    // has.
    if (!plan_.bakeFrom.empty()) ctx.report.settings.emplace_back("bakeFrom", JsonString(plan_.bakeFrom));
    if (!plan_.cage.empty()) ctx.report.settings.emplace_back("cage", JsonString(plan_.cage));
    ctx.lines.insert(ctx.lines.end(), staged.lines.begin(), staged.lines.end());
    // Passes in separate files count separately, a layered EXR once per tile. Two 1024 x 1024
    // tiles with three passes in files of their own make 6 files and 6291456 texels.
    const double texels =
        static_cast<double>(options.width) * options.height * static_cast<double>(staged.files);
    char line[256];
    std::snprintf(line, sizeof line, "baked mapping channel %d: %s, bake %.3f s, %.3g texels/s",
                  options.channel, ctx.loadText.c_str(), seconds, seconds > 0 ? texels / seconds : 0.0);
    ctx.lines.push_back(line);
    if (!plan_.bakeFrom.empty()) {
      // The object exists whenever --bake-from is given, since SetScene loaded it under the same
      // condition.
      ctx.lines.push_back("baked from " + plan_.bakeFrom + ": " +
                          Plural(static_cast<size_t>(source_.objects[0].mesh.numFaces), "triangle", "triangles") +
                          (plan_.cage.empty() ? "" : ", rays from the cage " + plan_.cage));
    }
  }

 private:
  // What the tiles staged so far hold.
  struct Staged {
    // files goes up for every file written, but coveredTexels only once per tile, however many
    // pass files the tile has.
    size_t files = 0, coveredTexels = 0;
    std::vector<std::string> lines;  // one per file, printed once all are written
    std::vector<std::string> paths;  // the files
    std::vector<std::string> tiles;  // the UV tiles' numbers, as JSON
  };

  // Stages a finished tile's file (or its pass files) and lets the tile go,
  // so that only one tile is held.
  void StageTile(RunContext& ctx, const std::vector<int>& types, render::BakeTile& tile, Staged& staged) const {
    // The flip comes first, so everything after it sees pixels, coverage and face ids in the row
    // order that is written.
    if (VDown()) FlipRows(tile);
    // Covered and padded texels are whole unless the coverage is asked for as alpha.
    if (plan_.coverageAlpha) {
      // Only the alpha is cleared where the coverage is 0; the colour that padding put there is
      // kept. The same index i serves both arrays, as they share one row order.
      for (render::Image& layer : tile.layers) {
        for (size_t i = 0; i < layer.pixels.size(); ++i) {
          if (!tile.coverage[i]) layer.pixels[i].a = 0.0f;
        }
      }
    }
    const render::ImageAttributes how = BakeAttributes(plan_, job_, VDown() ? "top" : "bottom", tile.number);
    size_t covered = 0;
    // Adding up the bytes counts the covered texels because each one is 0 or 1.
    for (uint8_t c : tile.coverage) covered += c;
    staged.coveredTexels += covered;
    staged.tiles.push_back(std::to_string(tile.number));
    // This is called after a file has been encoded, so the lists name only files that were staged.
    const auto report = [&](const std::string& path) {
      ++staged.files;
      staged.paths.push_back(path);
      staged.lines.push_back(path + ": " + std::to_string(job_.width) + " x " + std::to_string(job_.height) +
                             " texels, UV tile " + std::to_string(tile.number) + ", " +
                             std::to_string(covered) + " covered");
    };
    if (job_.layered) {
      const std::string path = BakeFilePath(plan_, "", tile.number);
      ctx.bar.Begin("writing " + path);
      EncodeLayers(ctx.Stage(path), ctx.plan.threads, *ctx.infoTypes, types, LayerNames(*ctx.infoTypes, types),
                   tile.layers.data(), {&tile.faceIds, &tile.coverage}, Joined(ExrAttributes(*ctx.host, types), how),
                   tile.workers);
      report(path);
    } else {
      // Each layer becomes its own file, and i pairs it with its entry in types.
      for (size_t i = 0; i < tile.layers.size(); ++i) {
        // With no types in the job the file keeps the plain name without a pass in it. types[i]
        // below is still valid then, because PrepareMaps recorded the texture's own type.
        const std::string pass = job_.types.empty() ? "" : NameOf(*ctx.infoTypes, types[i]);
        const std::string path = BakeFilePath(plan_, pass, tile.number);
        ctx.bar.Begin("writing " + path);
        const render::ImageAttributes attributes = Joined(ExrAttributes(*ctx.host, {types[i]}), how);
        // An EXR can carry the coverage as an extra channel, so even a single layer goes through
        // EncodeLayers; its empty layer name gives plain R, G and B. Other formats get the image
        // alone.
        if (render::FormatForPath(path) == render::ImageFormat::Exr) {
          // R, G, B, A and the exact coverage.
          EncodeLayers(ctx.Stage(path), ctx.plan.threads, *ctx.infoTypes, {types[i]}, {""}, &tile.layers[i],
                       {nullptr, &tile.coverage}, attributes, tile.workers);
        } else {
          Encode(ctx.Stage(path), plan_, path, tile.layers[i], attributes);
        }
        report(path);
      }
    }
    // Assigning an empty tile releases the pixels, so nothing may use the tile after this line.
    tile = render::BakeTile();
  }

  // Before SetScene has run, the selected object is still an empty scene, so this must not be used
  // earlier with --bake-object.
  const render::Scene& Baked(const render::Scene& scene) const {
    return plan_.bakeObject.empty() ? scene : selected_;
  }

  // Whether the written image has v = 0 at the top: the mesh's texture
  // convention, unless --uv-origin says otherwise.
  bool VDown() const {
    // A given --uv-origin wins over the mesh's convention, and any value other than "top" means
    // the bottom.
    if (!plan_.uvOrigin.empty()) return plan_.uvOrigin == "top";
    return meshVDown_;
  }

  // Row y changes places with row h - 1 - y for the first half of the rows. With 5 rows, 0 swaps
  // with 4 and 1 with 3, while row 2 stays. The layers, the coverage and the face ids must all be
  // turned together, or a texel's index would no longer match across them.
  static void FlipRows(render::BakeTile& tile) {
    // The size is read from the first layer, so a tile without layers is left as it is.
    if (tile.layers.empty()) return;
    const size_t w = static_cast<size_t>(tile.layers[0].width), h = static_cast<size_t>(tile.layers[0].height);
    for (size_t y = 0; y < h / 2; ++y) {
      const size_t a = y * w, b = (h - 1 - y) * w;
      for (render::Image& layer : tile.layers)
        std::swap_ranges(layer.pixels.data() + a, layer.pixels.data() + a + w, layer.pixels.data() + b);
      std::swap_ranges(tile.coverage.begin() + static_cast<std::ptrdiff_t>(a),
                       tile.coverage.begin() + static_cast<std::ptrdiff_t>(a + w),
                       tile.coverage.begin() + static_cast<std::ptrdiff_t>(b));
      std::swap_ranges(tile.faceIds.begin() + static_cast<std::ptrdiff_t>(a),
                       tile.faceIds.begin() + static_cast<std::ptrdiff_t>(a + w),
                       tile.faceIds.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }

  // The result points to source_ and cage_ in this object and does not own them. Run adds the
  // request and the callbacks that Estimate does without.
  render::BakeOptions Options() const {
    render::BakeOptions options;
    options.width = job_.width;
    options.height = job_.height;
    options.channel = plan_.bakeChannel;
    options.udim = plan_.udim;
    options.padding = plan_.padding;
    options.threads = plan_.threads;
    options.ior = plan_.ior;
    if (!plan_.bakeFrom.empty()) {
      options.source = &source_;
      options.projection.distance = plan_.rayDistance;
      // The cage is used only together with --bake-from; without a source mesh it is not passed
      // on.
      if (!plan_.cage.empty()) options.projection.cage = &cage_;
    }
    // The layer is known once the maps are; for the estimate, any.
    if (plan_.tangentNormals) options.tangentNormalLayer = 0;
    options.green = plan_.greenDown ? render::GreenAxis::Down : render::GreenAxis::Up;
    return options;
  }

  void WarnAbout(const render::BakeStats& stats, size_t coveredTexels, size_t files) const {
    // The warnings go out before the check below, so a bake that covers nothing still shows them
    // before it fails.
    for (const std::string& line : BakeWarnings(plan_, stats, coveredTexels, files)) Warn(line);
    if (files == 0)
      throw AppError(kExitRender, "no triangle covers a texel of any UDIM tile; nothing written");
  }

  const RunPlan& plan_;
  BakeJob job_;
  // Filled only with --bake-object; otherwise it stays empty and Baked() returns the scene itself.
  render::Scene selected_;
  render::Scene source_;     // --bake-from
  render::SceneObject cage_;  // --cage
  size_t tiles_ = 1;
  bool meshVDown_ = false;  // the baked objects' reader put v = 0 at the top (glTF)
};

// Lists the mesh's channels as JSON fields for the report and as text lines. It reads the mesh by
// its path in Run and does not use the context's scene, so it has no files to write and an empty
// cost.
class ListChannelsMode : public Mode {
 public:
  explicit ListChannelsMode(const RunPlan& plan) : plan_(plan) {}
  bool UsesTexture() const override { return false; }
  std::vector<NamedPath> Reads() const override { return MeshReads(plan_); }
  std::vector<NamedPath> Writes(const std::vector<EnumItem>*) const override { return {}; }
  Cost Estimate(const render::Scene&) const override { return {}; }
  void Run(RunContext& ctx) override {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<render::ChannelInfo> channels = render::ListChannels(plan_.mesh);
    ctx.report.mode = "list-channels";
    ctx.report.Time("load", SecondsSince(start));
    std::vector<std::string> listed;
    for (const render::ChannelInfo& c : channels) {
      // Every kind other than a mapping channel is reported as "vertex-data". Text values are
      // quoted with JsonString, while numbers go in as they are.
      listed.push_back(JsonObject({{"kind", JsonString(c.kind == render::ChannelInfo::kMapping ? "mapping" : "vertex-data")},
                                   {"channel", std::to_string(c.channel)},
                                   {"source", JsonString(c.source)},
                                   {"components", std::to_string(c.components)}}));
    }
    ctx.report.fields = {{"mesh", JsonString(plan_.mesh)}, {"channels", JsonArray(listed)}};
    for (const std::string& line : render::FormatChannels(channels)) ctx.lines.push_back(line);
  }

 private:
  const RunPlan& plan_;
};

// Turns the layers of an existing EXR into one contact sheet image. It needs neither texture nor
// scene, so its output does not depend on the information types and its cost is left empty.
class LayerSheetMode : public Mode {
 public:
  explicit LayerSheetMode(const RunPlan& plan) : plan_(plan) {}
  bool UsesTexture() const override { return false; }
  std::vector<NamedPath> Reads() const override { return {{"--layer-sheet", plan_.layerSheet}}; }
  std::vector<NamedPath> Writes(const std::vector<EnumItem>*) const override {
    return {{"-o", plan_.output}};
  }
  Cost Estimate(const render::Scene&) const override { return {}; }
  void Run(RunContext& ctx) override {
    // Read through the bounded reader: the file's size, its header and the
    // sheet's size are checked before any pixel is decoded.
    render::Image sheet;
    const auto start = std::chrono::steady_clock::now();
    // Only the reading is guarded here, so an unreadable file is reported as bad input and an
    // error while encoding the result is not.
    try {
      sheet = render::ReadLayerSheet(plan_.layerSheet);
    } catch (const render::ImageError& e) {
      throw AppError(kExitInput, e.what());
    }
    ctx.report.mode = "layer-sheet";
    ctx.report.Time("read", SecondsSince(start));
    const auto writeStart = std::chrono::steady_clock::now();
    // No attributes are passed, so the sheet is written with an empty list; its format follows the
    // output path.
    Encode(ctx.Stage(plan_.output), plan_, plan_.output, sheet);
    ctx.report.Time("write", SecondsSince(writeStart));
    ctx.report.outputs = {plan_.output};
    ctx.report.fields = {{"layerSheet", JsonString(plan_.layerSheet)}};
    ctx.report.settings = {{"width", std::to_string(sheet.width)}, {"height", std::to_string(sheet.height)}};
    ctx.lines.push_back(plan_.output + ": " + std::to_string(sheet.width) + " x " +
                        std::to_string(sheet.height) + ", the layers of " + plan_.layerSheet);
  }

 private:
  const RunPlan& plan_;
};

}  // namespace

// The order of the tests decides when several are set: listing channels comes before the layer
// sheet, which comes before the bake, and the camera render is what remains. Each mode keeps a
// reference to the plan, so the plan must outlive it.
std::unique_ptr<Mode> MakeMode(const RunPlan& plan) {
  if (plan.listChannels) return std::make_unique<ListChannelsMode>(plan);
  if (!plan.layerSheet.empty()) return std::make_unique<LayerSheetMode>(plan);
  if (plan.bake) return std::make_unique<BakeMode>(plan);
  return std::make_unique<CameraMode>(plan);
}

}  // namespace velquin::preview

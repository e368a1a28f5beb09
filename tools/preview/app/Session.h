// One run of the program: a mode says what it reads, writes and costs, and
// the session takes every run through the same steps in a fixed order, so
// that no mode can skip one: file checks, module, scene, settings, limits
// from the mode's shape, cancel handler, run, write, save, summary. Every
// output goes through one OutputTransaction, committed only at the end.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/InfoTypes.h"
#include "app/JobLimits.h"
#include "app/Paths.h"
#include "app/Plan.h"
#include "app/Progress.h"
#include "app/Report.h"
#include "app/TextureHost.h"
#include "app/Transaction.h"
#include "mesh/MeshLoader.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::preview {

// Warns once per line about what the texture asks for and the scene lacks.
class Warnings {
 public:
  // infoType: the information type of the map that asks; vertex data is
  // looked up at the texture's dataChannel, named as the user gives it.
  void Check(const render::Scene& scene, const render::ShadingRequest& request, int infoType,
             TextureHost& host, const std::vector<EnumItem>& infoTypes);
  void Once(const std::string& line);

 private:
  std::set<std::string> seen_;
};

// The run's mesh loads: on --threads threads, with their progress where a
// cancel is seen and their warnings printed, and each within the memory the
// run has left when it starts (unless --force): the limit's share of what is
// free, less what the rest of the run needs and the sizes of the mesh files
// still to load, so that a later --bake-from or --cage counts before the
// first mesh is expanded. A load over it is refused before it allocates for
// what the file describes (MeshError, exit 3).
class MeshLoads {
 public:
  // `reserved`: the run's estimate without a scene; `later`: the files to
  // load after the first, in order.
  MeshLoads(const RunPlan& plan, uint64_t reserved, std::vector<std::string> later);
  render::SceneObject Load(const std::string& path);
  // The triangles of every mesh loaded so far: the run's own, a bake's
  // source and its cage.
  size_t triangles() const { return triangles_; }

 private:
  const RunPlan& plan_;
  uint64_t reserved_;
  size_t triangles_ = 0;
  std::vector<std::string> later_;
  std::string note_;
};

// What the session hands a mode while it runs.
struct RunContext {
  const RunPlan& plan;
  TextureHost* host = nullptr;                       // null for a mode without the texture
  const std::vector<EnumItem>* infoTypes = nullptr;  // as the texture publishes them
  const render::Scene* scene = nullptr;
  Warnings& warnings;
  ProgressBar& bar;  // RunProgress()
  OutputTransaction& out;
  std::string loadText;            // "load 12 triangles in 0.010 s"
  std::vector<std::string> lines;  // the summary, printed once everything is written
  RunReport report;                // --json's document; the session adds the load and the settings

  // Reports the finished fraction of the run (and honours a cancel).
  void Progress(double fraction);
  // A staged output for target, written through a sink that honours a cancel.
  render::ByteSink& Stage(const std::string& target);

 private:
  struct CancellingSink;
  std::deque<std::unique_ptr<CancellingSink>> sinks_;

 public:
  RunContext(const RunPlan& p, Warnings& w, OutputTransaction& o);
  ~RunContext();
};

class Mode {
 public:
  virtual ~Mode() = default;
  // Whether the run loads the module, builds the scene and sets the texture.
  virtual bool UsesTexture() const = 0;
  // The files the mode reads (the mesh and its buffers, an EXR to show);
  // the session adds --load and the module.
  virtual std::vector<NamedPath> Reads() const = 0;
  // The files the mode writes: with infoTypes null the ones named on the
  // command line (checked before the module loads), else every one,
  // derived names included.
  virtual std::vector<NamedPath> Writes(const std::vector<EnumItem>* infoTypes) const = 0;
  // Once the module's information types are known (pass lists).
  virtual void Resolve(const std::vector<EnumItem>& infoTypes) { (void)infoTypes; }
  // Once the scene is built (the object to bake, the UV tiles reached).
  // Further meshes (a bake's source and cage) come through `loads`.
  virtual void SetScene(const render::Scene& scene, MeshLoads& loads) {
    (void)scene;
    (void)loads;
  }
  // The run's shape and peak memory, with the scene and without it.
  struct Cost {
    JobShape shape;
    uint64_t bytes = 0, bytesWithoutScene = 0;
  };
  virtual Cost Estimate(const render::Scene& scene) const = 0;
  // Renders (or reads) and stages every output in ctx.out.
  virtual void Run(RunContext& ctx) = 0;
};

// The mode the plan asks for.
std::unique_ptr<Mode> MakeMode(const RunPlan& plan);

// What a batch gives each of its runs and takes back from one; a single
// run has none of it.
struct RunLink {
  std::shared_ptr<TextureModule> module;        // loaded once for the batch
  std::vector<NamedPath> reads;                 // the batch's own files (the manifest)
  std::vector<std::string>* summary = nullptr;  // takes the summary, else printed
  std::vector<std::string>* outputs = nullptr;  // takes the files committed
};

// The module the plan names, else Velquin.dlt beside the program.
std::string ModulePath(const RunPlan& plan);

// For --help: the information types the module publishes (the names
// --infoType and --passes take), or why they cannot be listed.
std::string InfoTypesHelp(const RunPlan& plan);

// Runs the plan; returns the exit code, throws AppError (and the errors
// ExitForCurrentError maps).
int RunSession(const RunPlan& plan, const RunLink& link = {});

// The files a mesh file's reading opens: the file itself and, for glTF, its
// buffers (render::MeshInputFiles); none without a mesh.
std::vector<std::string> MeshFilesRead(const std::string& mesh);

// The texture's settings by script name: enumerations by their item's
// name, numbers and true/false as such.
struct SettingText {
  std::string name, value;
  bool quoted;  // a name, a string in JSON
};
std::vector<SettingText> TextureSettings(TextureHost& host);

// The attributes of a file holding these information types (an EXR's
// header, a PNG's text chunks): velquin/infoType (the names,
// comma-separated) and velquin/settings (every setting as name=value,
// space-separated; its infoType is the file's types, as velquin/infoType).
render::ImageAttributes ExrAttributes(TextureHost& host, const std::vector<int>& types);

}  // namespace velquin::preview

// The command line parsed once into a plain plan: every value the run
// needs, which options were given, and nothing that points back into the
// parser. Which options exclude or need each other is one table
// (kOptionRules in Plan.cpp), checked here for every run.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "raster/Render.h"

namespace velquin::preview {

// The up axis a mesh file was made with: it frames the mesh without
// rewriting it.
enum class UpAxis { X, Y, Z };

// A texture setting given on the command line, set by name as a script does.
struct SettingValue {
  std::string name;   // the script's name: "infoType", "dataChannel" ...
  bool property;      // reached through the IVelquin interface (else the block)
  std::string value;  // as given
};

struct RunPlan {
  // Help or the version asked for: the text to print, and nothing else runs.
  bool help = false;
  bool version = false;  // --version: helpText is the version line
  std::string helpText;

  // The options and the positional "mesh" given, by their first long name.
  std::set<std::string> given;
  bool Given(const std::string& option) const { return given.count(option) > 0; }
  bool noArguments = false;  // the program name alone: the contact sheet

  std::string mesh;
  std::string output = "velquin-preview.png";
  std::string module;  // empty: Velquin.dlt beside the program
  std::string load, save;
  int depth = 8;  // --depth: bits per sample of a PNG
  std::vector<SettingValue> settings;  // in the order of the settings table

  // The camera render.
  std::vector<float> camera;
  float fov = 0;  // 0: the scene's own
  float ior = 1.5f;
  int width = 0, height = 0;  // 0: not given
  int samples = 1;
  int threads = 0;  // resolved by ParseCommandLine: --threads, or one per core
  int time = 0;
  render::BackFaceMode backFaces = render::BackFaceMode::Keep;
  UpAxis up = UpAxis::Y;
  bool all = false;
  bool mtlEditor = false;
  bool force = false;

  // Several information types, and the pixel picker.
  bool passesGiven = false;
  std::string passes;
  bool pick = false;
  int pickX = 0, pickY = 0;
  bool json = false;    // the run's report as one JSON document on stdout
  bool strict = false;  // a warning is an error (exit 2)

  // The bake.
  bool bake = false;
  int bakeChannel = 1;
  bool udim = false;
  int padding = 4;
  bool coverageAlpha = false;  // --coverage-alpha: alpha is the exact coverage, not whole
  std::string bakeObject;
  // Projection: the source mesh, and the rays' reach (0: the default share
  // of the target's diagonal) or a cage mesh.
  std::string bakeFrom;
  float rayDistance = 0;
  std::string cage;
  bool tangentNormals = false;  // --normal-space tangent
  bool greenDown = false;       // --normal-green down
  // Where v = 0 lies in the written image: "top", "bottom", or empty: the
  // target format's convention (glTF top, else bottom).
  std::string uvOrigin;

  // The inspection commands.
  bool listChannels = false;
  std::string layerSheet;

  // A batch: the manifest of jobs (app/Batch.h), and the shard of it run
  // here, "K/N" as given (empty: all of it).
  std::string batch;
  std::string shard;
};

// The camera image's size (a contact sheet's cell with --all): as given,
// else 640 x 480 (384 x 288 a cell).
int ImageWidth(const RunPlan& plan);
int ImageHeight(const RunPlan& plan);

// Parses the arguments (the program name first, UTF-8). Throws AppError
// (exit 2) for a bad command line, with the message of the rule it breaks.
RunPlan ParseCommandLine(const std::vector<std::string>& args);

// One row of the option rules: `option` excludes or needs `other`.
struct OptionRule {
  const char* option;
  enum Kind { Excludes, Needs } kind;
  const char* other;
  const char* message;
};
const std::vector<OptionRule>& OptionRules();

// The first rule the given options break, or null.
const OptionRule* BrokenRule(const std::set<std::string>& given);

}  // namespace velquin::preview

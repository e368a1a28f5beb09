/*
 * Turns the words of the command line into a checked RunPlan, or throws an AppError that says what
 * is wrong with them. Register ties the options to fields of the plan, or to Raw where the text
 * still has to be translated. ParseCommandLine first looks for options without a value, then lets
 * the CLI library parse, rewords the library's errors, records which options were given, tests
 * them against kRules, translates Raw and ends with Validate. Help, version and channel listing
 * return before that last step.
 */
#include "app/Plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "CLI/CLI.hpp"
#include "app/AppError.h"
#include "image/Image.h"
#include "limits/Limits.h"
#include "parallel/Threads.h"
#include "raster/Bake.h"

namespace velquin::preview {

namespace {

// The texture's settings on the command line: the script's name, its
// kebab-case alias, and whether scripts reach it through the IVelquin
// interface (a property) or the block (a parameter).
struct Setting {
  const char* name;
  const char* alias;
  bool property;
  const char* help;
};
// The row number is also the index into Raw::settings, in Register and again when the plan's
// settings are collected, so a new row needs no other change here. The first name is the one under
// which the option is recorded as given, whichever spelling was typed.
const Setting kSettings[] = {
    {"infoType", "info-type", true, "information type: a name the texture lists, or its number"},
    {"wrapMode", "wrap-mode", true, "None, Clamp, Repeat, or a number"},
    {"coordSys", "coord-sys", true, "Camera, World, Object, or a number"},
    {"uvwChannel", "uvw-channel", false, "mapping channel for UvwCoords, 0..99"},
    {"dataChannel", "data-channel", false, "vertex-data channel for VertexData, 1..100"},
    {"useFullCameraNormalRange", "use-full-camera-normal-range", false,
     "remap the camera-space normal's z too (true/false)"},
};

// The value counts of the options that take several numbers, as the
// messages about a wrong count say them.
struct ValueCount {
  const char* option;
  const char* text;
};
const ValueCount kValueCounts[] = {
    {"--camera", "3 or 6 numbers: X,Y,Z (the position) or X,Y,Z,TX,TY,TZ (the position and the target)"},
    {"--pick", "2 numbers: X,Y (the pixel, from the top left)"},
};

// Null for an option that is not in the table; the callers then fall back to the option's
// description.
const char* ValueCountText(const std::string& option) {
  for (const ValueCount& v : kValueCounts)
    if (option == v.option) return v.text;
  return nullptr;
}

// The parser's own storage, copied into the plan once parsed.
struct Raw {
  std::string settings[std::size(kSettings)];
  std::string backFaces = "keep";
  std::string up = "y";
  std::vector<int> pick;
  std::string normalSpace = "object";
  std::string normalGreen = "up";
};

// Order matters: BrokenRule reports the first broken row. The names must be spelled as the
// library's get_name() returns them, which is the first long name, or the bare "mesh" for the
// positional argument; "-o" or an alias would never match. An Excludes pair is listed once, since
// it is broken when both options are present, whichever was typed first.
const std::vector<OptionRule> kRules = {
    {"--passes", OptionRule::Excludes, "--all", "--passes and --pick do not go with --all"},
    {"--pick", OptionRule::Excludes, "--all", "--passes and --pick do not go with --all"},
    {"--bake-uv", OptionRule::Excludes, "--all", "--bake-uv excludes --all"},
    {"--bake-uv", OptionRule::Excludes, "--samples", "--bake-uv excludes --samples"},
    {"--bake-uv", OptionRule::Excludes, "--backfaces", "--bake-uv excludes --backfaces"},
    {"--bake-uv", OptionRule::Excludes, "--pick", "--bake-uv excludes --pick"},
    {"--udim", OptionRule::Needs, "--bake-uv", "--udim requires --bake-uv"},
    {"--padding", OptionRule::Needs, "--bake-uv", "--padding requires --bake-uv"},
    {"--coverage-alpha", OptionRule::Needs, "--bake-uv", "--coverage-alpha requires --bake-uv"},
    {"--bake-object", OptionRule::Needs, "--bake-uv", "--bake-object requires --bake-uv"},
    {"--bake-from", OptionRule::Needs, "--bake-uv", "--bake-from requires --bake-uv"},
    {"--ray-distance", OptionRule::Needs, "--bake-from", "--ray-distance requires --bake-from"},
    {"--cage", OptionRule::Needs, "--bake-from", "--cage requires --bake-from"},
    {"--ray-distance", OptionRule::Excludes, "--cage",
     "--ray-distance and --cage exclude each other (a cage sets where rays start and end)"},
    {"--normal-space", OptionRule::Needs, "--bake-uv", "--normal-space requires --bake-uv"},
    {"--normal-green", OptionRule::Needs, "--normal-space", "--normal-green requires --normal-space tangent"},
    {"--uv-origin", OptionRule::Needs, "--bake-uv", "--uv-origin requires --bake-uv"},
    {"--mtl-editor", OptionRule::Excludes, "mesh",
     "--mtl-editor renders the sample sphere and takes no mesh"},
    {"--list-channels", OptionRule::Needs, "mesh", "--list-channels needs a mesh file"},
    {"--layer-sheet", OptionRule::Excludes, "--save",
     "--layer-sheet writes a picture of an EXR's layers and saves no settings"},
    {"--shard", OptionRule::Needs, "--batch", "--shard requires --batch"},
};

// Nothing is stored at this point: the library writes through the references while it parses, so
// app must not parse after plan or raw is gone. The check functions see the text of a value, and
// an empty string from them means that it is accepted.
void Register(CLI::App& app, RunPlan& plan, Raw& raw) {
  // A path such as /home/me/mesh.obj is a file name, not an option.
  app.allow_windows_style_options(false);
  // Without leading dashes the name declares a positional argument.
  app.add_option("mesh", plan.mesh, "mesh file to render instead of the built-in scene: .obj, .gltf or .glb");
  app.add_flag("--list-channels", plan.listChannels,
               "print the mapping and vertex-data channels the mesh file offers, and exit");
  app.add_option("-o,--output", plan.output, "output image, .png or .exr (default velquin-preview.png)");
  app.add_option("--depth", plan.depth, "bits per sample of a PNG: 8 (default) or 16 (an EXR is 32-bit float)")
      ->check(CLI::IsMember({8, 16}));
  app.add_option("--module", plan.module, "the plug-in module (default: Velquin.dlt beside this program)");
  app.add_option("--load", plan.load, "read the texture's settings from a chunk file first");
  app.add_option("--save", plan.save, "write the texture's settings to a chunk file (with the image)");
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& s = kSettings[i];
    // Both spellings fill the same string. The value stays unchecked text here and is handed on as
    // typed.
    app.add_option(std::string("--") + s.name + ",--" + s.alias, raw.settings[i], s.help);
  }
  app.add_flag("--all", plan.all, "a labelled contact sheet of every information type");
  app.add_flag("--mtl-editor", plan.mtlEditor, "render the material editor's sample sphere");
  // The range 3 to 6 also lets 4 and 5 numbers through; Validate refuses those.
  app.add_option("--camera", plan.camera, "camera position X,Y,Z or position and target X,Y,Z,TX,TY,TZ")
      ->delimiter(',')
      ->expected(3, 6);
  app.add_option("--fov", plan.fov, "vertical field of view in degrees")->check(CLI::Range(0.1f, 179.0f));
  app.add_option("--ior", plan.ior, "index of refraction the shading context reports (default 1.5)")
      ->check(CLI::Range(0.01f, 100.0f));
  app.add_option("--width", plan.width, "image (or contact-sheet cell) width")
      ->check(CLI::Range(1, limits::kMaxImageSide));
  app.add_option("--height", plan.height, "image (or contact-sheet cell) height")
      ->check(CLI::Range(1, limits::kMaxImageSide));
  app.add_option("--samples", plan.samples, "samples per pixel; 1 (default) is the pixel centre")
      ->check(CLI::Range(1, limits::kMaxSamples));
  app.add_option("--threads", plan.threads, "render threads (default: one per core)")
      ->check(CLI::Range(1, limits::kMaxThreads));
  app.add_option("--time", plan.time, "render time in ticks (default 0)");
  app.add_option(
         "--backfaces", raw.backFaces,
         "faces seen from behind: keep (own normal, the default), flip (normal towards the viewer) or cull")
      ->check(CLI::IsMember({"keep", "flip", "cull"}));
  app.add_option("--up", raw.up,
                 "the up axis of the mesh file, to frame it: x, y (default) or z; the built-in scene is z-up")
      ->check(CLI::IsMember({"x", "y", "z"}));
  app.add_flag("--force", plan.force, "run a job that the sample-count or memory estimate refuses");

  // A callback instead of a bound field, because two members are set: passesGiven records that the
  // option was used, apart from what its text says.
  app.add_option_function<std::string>(
      "--passes",
      [&plan](const std::string& text) {
        plan.passes = text;
        plan.passesGiven = true;
      },
      "render several information types (all, or a comma list such as Normal,FaceIndex)\n"
      "into one multi-layer EXR (a layer each, FaceIndex.id the exact face numbers, A the\n"
      "coverage) or one PNG per pass (out.Normal.png ...)");
  app.add_option("--pick", raw.pick, "print what every pass holds at pixel X,Y (from the top left)")
      ->delimiter(',')
      ->expected(2);
  app.add_flag("--json", plan.json,
               "print what the run did as one JSON document on stdout (the pick, the files written,\n"
               "the time of each stage, the warnings and the settings); the summary goes to stderr");
  app.add_flag("--strict", plan.strict,
               "treat every warning as an error (exit 2), before any work where it can be known");
  app.add_option("--layer-sheet", plan.layerSheet,
                 "write a labelled contact sheet of the layers of this EXR to -o, and render nothing");

  // The value is optional, and a bare --bake-uv takes the text "1". A word that follows and is not
  // an option is taken as the value, so in "--bake-uv mesh.obj" the mesh name reaches the check
  // below and is refused with a hint about the order.
  app.add_option("--bake-uv", plan.bakeChannel,
                 "bake into the UV space of mapping channel N (default 1) instead of a camera view;\n"
                 "put the mesh before it or give N")
      ->expected(0, 1)
      ->default_str("1")
      ->check([](const std::string& value) -> std::string {
        int n = -1;
        try {
          size_t used = 0;
          n = std::stoi(value, &used);
          // stoi stops at the first character that is no digit: "12x" gives 12 with used == 2 of 3
          // characters, and is refused. Text without a number, or one too large for an int, throws
          // and leaves n at -1.
          if (used != value.size()) n = -1;
        } catch (const std::exception&) {
        }
        return n >= 0 && n <= 99
                   ? ""
                   : "takes a mapping channel 0..99, not '" + value + "' (give the mesh before --bake-uv)";
      });
  app.add_flag("--udim", plan.udim, "bake UVs beyond 0..1 into UDIM tiles, written as <name>.<tile>.<ext>");
  app.add_option("--padding", plan.padding,
                 "texels by which a bake extends each UV island (default 4); padded texels are whole\n"
                 "(alpha 1), and an EXR bake keeps the exact coverage in its 'coverage' channel")
      ->check(CLI::Range(0, render::kMaxPadding));
  app.add_flag("--coverage-alpha", plan.coverageAlpha,
               "a bake's alpha is the exact coverage (padded texels alpha 0) instead of whole");
  app.add_option("--bake-object", plan.bakeObject, "bake only the named object of the scene");
  app.add_option("--bake-from", plan.bakeFrom,
                 "bake the surface of this (detailed) mesh onto the baked one: a ray from each texel's\n"
                 "point along its normal finds the source, and the maps are evaluated there");
  app.add_option("--ray-distance", plan.rayDistance,
                 "how far --bake-from rays search outward and inward (default 2 % of the baked\n"
                 "mesh's bounding-box diagonal); the nearest hit wins")
      ->check([](const std::string& value) -> std::string {
        // Not the parser's positive-number check: its message prints the
        // largest double in full, 309 digits.
        char* end = nullptr;
        // The end pointer must have moved, which refuses empty text, and must stand at the
        // terminator, which refuses "3cm". NaN fails v > 0, but "inf" passes it and is left to the
        // isfinite test in Validate.
        const double v = std::strtod(value.c_str(), &end);
        return end != value.c_str() && *end == '\0' && v > 0 ? "" : "must be a positive number, not '" + value + "'";
      });
  app.add_option("--cage", plan.cage,
                 "a mesh with the baked mesh's vertices and faces (pushed outward): --bake-from rays\n"
                 "run from it through the baked mesh and as far again");
  app.add_option("--normal-space", raw.normalSpace,
                 "the Normal pass of a bake: object (default, as the texture gives it) or tangent\n"
                 "(the surface's normal in the baked mesh's tangent frame, 0.5 + 0.5 n)")
      ->check(CLI::IsMember({"object", "tangent"}));
  app.add_option("--normal-green", raw.normalGreen,
                 "with --normal-space tangent: green along +v (up, the default) or -v (down)")
      ->check(CLI::IsMember({"up", "down"}));
  app.add_option("--uv-origin", plan.uvOrigin,
                 "where v = 0 lies in a baked image: top or bottom (default: top for a glTF mesh,\n"
                 "bottom otherwise)")
      ->check(CLI::IsMember({"top", "bottom"}));
  app.add_option("--batch", plan.batch,
                 "run every job of this manifest (JSON lines, one job's arguments a line) in this one\n"
                 "process, the module loaded once; prints a JSON result line per job");
  app.add_option("--shard", plan.shard,
                 "with --batch: run only shard K of N, the jobs whose index (from 0) mod N is K-1");
  // Giving the flag makes parse throw CallForVersion, which ParseCommandLine turns into help text.
  app.set_version_flag("--version", std::string("velquin-preview ") + VELQUIN_PREVIEW_VERSION,
                       "print the program's version and exit");
  app.footer(
      "Exit codes: 0 done, 2 bad command line or setting, 3 unreadable input file, 4 module problem,\n"
      "5 output not written, 6 render failed or cancelled, 7 a job of a batch failed.");
}

// What the parser cannot check: the range checks compare, and every
// comparison with NaN is false.
void Validate(const RunPlan& plan) {
  // No numbers means that --camera was not given. With "1,2,3,4" the size is 4, which the parser
  // accepts and this test refuses.
  if (plan.camera.size() != 0 && plan.camera.size() != 3 && plan.camera.size() != 6) {
    throw AppError(kExitUsage, std::string("--camera takes ") + ValueCountText("--camera") + ", not " +
                                   std::to_string(plan.camera.size()));
  }
  const bool cameraFinite =
      std::all_of(plan.camera.begin(), plan.camera.end(), [](float v) { return std::isfinite(v); });
  if (!cameraFinite) throw AppError(kExitUsage, "--camera: every coordinate must be a finite number");
  if (!std::isfinite(plan.fov)) throw AppError(kExitUsage, "--fov: must be a finite number");
  if (!std::isfinite(plan.ior)) throw AppError(kExitUsage, "--ior: must be a finite number");
  if (!std::isfinite(plan.rayDistance)) throw AppError(kExitUsage, "--ray-distance: must be a finite number");
  // The rule table sees that --normal-space is present but not its value, so "--normal-space
  // object --normal-green up" gets past it and is caught here.
  if (plan.Given("--normal-green") && !plan.tangentNormals)
    throw AppError(kExitUsage, "--normal-green requires --normal-space tangent");
  try {
    // Given is asked, and not the depth itself, so that the default depth does not stand in the
    // way of an EXR.
    if (plan.Given("--depth") && render::FormatForPath(plan.output) == render::ImageFormat::Exr)
      throw AppError(kExitUsage, "--depth applies to a PNG; an EXR is written as 32-bit float");
    // The result is dropped: the call is made for the ImageError it throws, so that an output name
    // it cannot place is refused before any rendering.
    render::FormatForPath(plan.output);
  } catch (const render::ImageError& e) {
    throw AppError(kExitUsage, e.what());
  }
}

// Whether a word of the command line is an option's name (and not a value,
// such as a negative number).
bool LooksLikeOption(const std::string& word) {
  // A lone "-" is a plain word, and so are "-5" and "-.5", which lets negative coordinates be
  // values. The cast to unsigned char matters, because isdigit is undefined for negative char
  // values.
  if (word.size() < 2 || word[0] != '-') return false;
  return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

// Edit distance between two names, ignoring case and hyphens, so that
// --infotype and --info_type are next to --infoType and --info-type.
size_t NameDistance(const std::string& a, const std::string& b) {
  const auto fold = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string x = fold(a), y = fold(b);
  // One row of the edit-distance table is enough. While row i is filled, row[j] still holds the
  // value from row i - 1, row[j - 1] is already new, and diagonal keeps the old row[j - 1] that
  // was overwritten. "widht" against "width" comes to 2: a swap of neighbours counts as two edits.
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// Short names are left out, and the positional mesh has no long name, so neither is offered as a
// suggestion.
std::vector<std::string> LongNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  return names;
}

// "unknown option --infotype; did you mean --infoType?", or the argument
// that is not expected.
std::string ExplainExtras(const CLI::App& app, const std::vector<std::string>& args) {
  const std::vector<std::string> known = LongNames(app);
  for (size_t i = 1; i < args.size(); ++i) {
    // Cuts off an attached value: "--widht=640" is looked up as "--widht". Without "=" the whole
    // word stays.
    const std::string word = args[i].substr(0, args[i].find('='));
    if (!LooksLikeOption(word)) continue;
    if (app.get_option_no_throw(word) != nullptr) continue;
    std::string best;
    // The limit grows with the word, hyphens included: up to 7 characters give 3 and 20 give 6, so
    // names at distance 2 and 5 are still suggested. The comparison is strict, so among equally
    // near names the one registered first wins.
    size_t bestDistance = std::max<size_t>(2, word.size() / 4) + 1;
    for (const std::string& name : known) {
      const size_t d = NameDistance(word, name);
      if (d < bestDistance) bestDistance = d, best = name;
    }
    return "unknown option " + word + (best.empty() ? "" : "; did you mean " + best + "?") +
           " (--help lists the options)";
  }
  // A second positional argument: only one mesh is read.
  for (size_t i = 1; i < args.size(); ++i) {
    if (LooksLikeOption(args[i]) || args[i] == "--") continue;
    const CLI::Option* mesh = app.get_option_no_throw("mesh");
    // Words equal to the mesh already read are passed over, so that the message names the other
    // one.
    if (mesh && mesh->count() > 0 && mesh->as<std::string>() != args[i])
      return "unexpected argument '" + args[i] + "': the mesh is '" + mesh->as<std::string>() +
             "', and one mesh is read (--help lists the options)";
  }
  return "unexpected arguments (--help lists the options)";
}

// Without a line break, find gives npos and substr returns the whole text. Some descriptions run
// over several lines, and an error message takes just the first.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// An option that takes a value given none: last on the line, or followed
// by another option (which the parser would take as its value). Empty when
// every such option has one.
std::string MissingValue(const CLI::App& app, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    // Words after "--" are positional, even those with a leading hyphen.
    if (args[i] == "--") break;
    if (!LooksLikeOption(args[i]) || args[i].find('=') != std::string::npos) continue;
    const CLI::Option* option = app.get_option_no_throw(args[i]);
    // A name the parser does not know is left for ExplainExtras. A minimum of zero covers the
    // flags and --bake-uv, which may stand alone.
    if (!option || option->get_items_expected_min() == 0) continue;
    if (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) continue;
    if (const char* count = ValueCountText(option->get_name()))
      return option->get_name() + " takes " + count + ", not none";
    return option->get_name() + " needs a value (" + FirstLine(option->get_description()) + ")";
  }
  return "";
}

// "--width needs a value (image width)", "--camera takes 3 or 6 numbers
// ..., not 2": the option named in the parser's message, and what the
// command line gives it.
std::string ExplainMismatch(const CLI::App& app, const std::vector<std::string>& args, const std::string& what) {
  const CLI::Option* found = nullptr;
  // npos is larger than any position, so the first name found in the message replaces it, and
  // after that only a name further to the left does. A name that does not occur gives npos and is
  // never smaller.
  size_t at = std::string::npos;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const size_t p = what.find("--" + name);
      if (p < at) at = p, found = option;
    }
  }
  if (!found) return what;
  // The values given: the words after the option's last appearance.
  size_t values = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    // check_name accepts any spelling of the option, aliases included. The count starts again at
    // each appearance, so the last one decides.
    if (!found->check_name(args[i])) continue;
    values = 0;
    if (i + 1 < args.size() && !LooksLikeOption(args[i + 1]))
      values = static_cast<size_t>(std::count(args[i + 1].begin(), args[i + 1].end(), ',')) + 1;
  }
  const std::string name = found->get_name();
  const std::string description = FirstLine(found->get_description());
  if (const char* count = ValueCountText(name)) {
    return name + " takes " + count + ", not " + (values == 0 ? "none" : std::to_string(values));
  }
  if (values == 0) return name + " needs a value (" + description + ")";
  return name + ": " + what;
}

}  // namespace

const std::vector<OptionRule>& OptionRules() { return kRules; }

// Expects names as in plan.given. With just "--udim" given, its Needs row finds no "--bake-uv" and
// is returned; with "--pick" and "--all" the Excludes row is. The pointer leads into kRules and
// stays valid; null means that no rule is broken.
const OptionRule* BrokenRule(const std::set<std::string>& given) {
  for (const OptionRule& rule : kRules) {
    if (!given.count(rule.option)) continue;
    const bool other = given.count(rule.other) > 0;
    if (rule.kind == OptionRule::Excludes ? other : !other) return &rule;
  }
  return nullptr;
}

// Zero stands for a size not given; the range check of the option starts at 1, so it cannot be
// typed. A cell of the contact sheet is smaller than a single image, 384 by 288 against 640 by
// 480, in the same proportion.
int ImageWidth(const RunPlan& plan) { return plan.width ? plan.width : (plan.all ? 384 : 640); }
int ImageHeight(const RunPlan& plan) { return plan.height ? plan.height : (plan.all ? 288 : 480); }

// Expects the program's name in args[0], as main receives it: the scans skip that word, and a list
// of one word counts as no arguments.
RunPlan ParseCommandLine(const std::vector<std::string>& args) {
  RunPlan plan;
  Raw raw;
  CLI::App app{
      "Renders a scene with the Velquin texture map and writes a PNG (8-bit unless --depth 16,\n"
      "clamped) or an OpenEXR (32-bit float) image. Without arguments: a contact sheet of every\n"
      "information type of the built-in scene, written to velquin-preview.png.",
      "velquin-preview"};
  Register(app, plan, raw);
  std::vector<const char*> argv;
  // The pointers lead into the strings of args, which stay unchanged until parse has returned.
  for (const std::string& a : args) argv.push_back(a.c_str());
  const std::string missing = MissingValue(app, args);
  if (!missing.empty()) throw AppError(kExitUsage, missing);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    plan.help = true;
    plan.helpText = app.help();
    return plan;
  } catch (const CLI::CallForVersion& e) {
    // Setting help as well lets a caller that tests help alone print either text and stop.
    plan.help = plan.version = true;
    plan.helpText = std::string(e.what()) + "\n";
    return plan;
  } catch (const CLI::ExtrasError&) {
    throw AppError(kExitUsage, ExplainExtras(app, args));
  } catch (const CLI::ArgumentMismatch& e) {
    throw AppError(kExitUsage, ExplainMismatch(app, args, e.what()));
  } catch (const CLI::ParseError& e) {
    throw AppError(kExitUsage, e.what());
  }
  for (const CLI::Option* option : app.get_options()) {
    // get_name() gives one spelling for all: "--info-type" is recorded as "--infoType" and "-o" as
    // "--output". Defaults have a count of zero and are not recorded.
    if (option->count() > 0) plan.given.insert(option->get_name());
  }
  // Tested before the translation and Validate, so a bad combination is reported ahead of a bad
  // value.
  if (const OptionRule* broken = BrokenRule(plan.given)) throw AppError(kExitUsage, broken->message);

  for (size_t i = 0; i < std::size(kSettings); ++i) {
    const std::string option = std::string("--") + kSettings[i].name;
    if (plan.Given(option))
      plan.settings.push_back({kSettings[i].name, kSettings[i].property, raw.settings[i]});
  }
  // Keep also takes what matches neither word, but the IsMember check lets nothing but the three
  // names through.
  plan.backFaces = raw.backFaces == "cull"   ? render::BackFaceMode::Cull
                   : raw.backFaces == "flip" ? render::BackFaceMode::Flip
                                             : render::BackFaceMode::Keep;
  plan.up = raw.up == "x" ? UpAxis::X : raw.up == "z" ? UpAxis::Z : UpAxis::Y;
  // The option takes exactly two numbers, so a size of 2 means that it was given; otherwise the
  // vector is empty.
  plan.pick = raw.pick.size() == 2;
  if (plan.pick) plan.pickX = raw.pick[0], plan.pickY = raw.pick[1];
  plan.bake = plan.Given("--bake-uv");
  plan.tangentNormals = raw.normalSpace == "tangent";
  plan.greenDown = raw.normalGreen == "down";
  // Every stage runs on the threads resolved here.
  plan.threads = render::ThreadsFor(plan.threads);
  plan.noArguments = args.size() <= 1;
  // Set after the rules were tested, and "--all" is not added to plan.given: Given("--all") stays
  // false here although plan.all is true.
  if (plan.noArguments) plan.all = true;
  // Listing channels writes no image, so the output name, the camera and the other values are not
  // validated for it.
  if (plan.listChannels) return plan;
  Validate(plan);
  return plan;
}

}  // namespace velquin::preview

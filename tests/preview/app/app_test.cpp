// The program layer without the module: the plan and its option rules, each
// mode's shape against the limits, and the file names a run derives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/InfoTypes.h"
#include "app/JobLimits.h"
#include "app/Jobs.h"
#include "app/Paths.h"
#include "app/Plan.h"
#include "app/Progress.h"
#include "app/Report.h"

#include "PlanTesting.h"

namespace {

using namespace velquin::preview;

// The information types as the module publishes them.
const std::vector<EnumItem> kInfoTypes = {
    {"FaceIndex", 0},     {"BaryCoords", 1},    {"UvwCoords", 2},         {"Normal", 3},
    {"ReflectVector", 4}, {"RefractVector", 5}, {"ObjectBoundingBox", 6}, {"VertexData", 7}};

using plan_testing::Parse;
using plan_testing::Refusal;

// Checks the option rules twice. A table of whole command lines goes through Parse, which shows
// that a user gets the message. Then a loop over OptionRules() feeds bare option names to
// BrokenRule, so a rule added to that table is exercised here without a new row.
TEST(Plan, EveryOptionRuleRefusesWithItsMessage) {
  struct Row {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  // Refused and accepted neighbours sit together so that a rule which is too wide shows up as well
  // as one that is missing. For --ray-distance, -1 and 0 are refused, while 1e-300 is accepted
  // although it is smaller than any positive float. The last --cage row shows that the options
  // which need --bake-uv or --normal-space tangent can be given together.
  const Row rows[] = {
      {{"--passes", "Normal", "--all"}, "--passes and --pick do not go with --all"},
      {{"--pick", "1,1", "--all"}, "--passes and --pick do not go with --all"},
      {{"--json"}, ""},
      {{"--passes", "Normal", "--json", "--strict"}, ""},
      {{"--pick", "1,1", "--json"}, ""},
      {{"m.obj", "--bake-uv", "--all"}, "--bake-uv excludes --all"},
      {{"m.obj", "--bake-uv", "--samples", "4"}, "--bake-uv excludes --samples"},
      {{"m.obj", "--bake-uv", "--backfaces", "cull"}, "--bake-uv excludes --backfaces"},
      {{"m.obj", "--bake-uv", "--pick", "1,1"}, "--bake-uv excludes --pick"},
      {{"m.obj", "--udim"}, "--udim requires --bake-uv"},
      {{"m.obj", "--padding", "2"}, "--padding requires --bake-uv"},
      {{"--bake-object", "torus"}, "--bake-object requires --bake-uv"},
      {{"--bake-uv", "--bake-object", "torus", "--udim", "--padding", "2"}, ""},
      {{"--mtl-editor", "m.obj"}, "--mtl-editor renders the sample sphere and takes no mesh"},
      {{"--list-channels"}, "--list-channels needs a mesh file"},
      {{"--layer-sheet", "p.exr", "--save", "s.vqs", "-o", "q.png"},
       "--layer-sheet writes a picture of an EXR's layers"},
      {{"--layer-sheet", "p.exr", "-o", "q.png"}, ""},
      {{"t.obj", "--bake-from", "s.obj"}, "--bake-from requires --bake-uv"},
      {{"t.obj", "--bake-uv", "--cage", "c.obj"}, "--cage requires --bake-from"},
      {{"t.obj", "--bake-uv", "--ray-distance", "0.1"}, "--ray-distance requires --bake-from"},
      {{"t.obj", "--bake-uv", "--bake-from", "s.obj", "--ray-distance", "0.1", "--cage", "c.obj"},
       "--ray-distance and --cage exclude each other"},
      {{"t.obj", "--bake-uv", "--bake-from", "s.obj", "--ray-distance", "-1"},
       "--ray-distance: must be a positive number, not '-1'"},
      {{"t.obj", "--bake-uv", "--bake-from", "s.obj", "--ray-distance", "0"},
       "--ray-distance: must be a positive number, not '0'"},
      {{"t.obj", "--bake-uv", "--bake-from", "s.obj", "--ray-distance", "1e-300"}, ""},
      {{"t.obj", "--bake-uv", "--bake-from", "s.obj", "--cage", "c.obj", "--normal-space", "tangent",
        "--normal-green", "down", "--uv-origin", "top"},
       ""},
      {{"t.obj", "--normal-space", "tangent"}, "--normal-space requires --bake-uv"},
      {{"t.obj", "--bake-uv", "--normal-green", "down"}, "--normal-green requires --normal-space tangent"},
      {{"t.obj", "--bake-uv", "--normal-space", "object", "--normal-green", "down"},
       "--normal-green requires --normal-space tangent"},
      {{"t.obj", "--uv-origin", "top"}, "--uv-origin requires --bake-uv"},
      {{"--shard", "1/2"}, "--shard requires --batch"},
      {{"--batch", "m.jsonl", "--shard", "1/2"}, ""},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    // Refusal returns {0, ""} when Parse throws nothing, so code 0 stands for accepted. It catches
    // only AppError; any other exception escapes and fails the test.
    const auto [code, message] = Refusal([&] { Parse(row.args); });
    if (row.message.empty()) {
      EXPECT_EQ(code, 0) << message;
    } else {
      EXPECT_EQ(code, kExitUsage);
      // rfind with position 0 can match only at the start, so this is a prefix test: the row gives
      // how the message begins, and the program may add more text after it.
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
    }
  }
  // Each rule alone decides: broken with its options given (or the one it
  // needs missing), kept otherwise; the options given bring along what
  // they need in turn (--cage needs --bake-from, which needs --bake-uv).
  const auto withNeeds = [](std::set<std::string> given) {
    // Repeats until a pass adds nothing, because an option added late in one pass may have a need
    // listed earlier in the table. A set holding only --cage grows by --bake-from and --bake-uv,
    // and a last pass that leaves the size unchanged ends the loop. It must end, since the set
    // only grows and takes its names from a finite table. An empty set skips the loop.
    for (size_t before = 0; before != given.size();) {
      before = given.size();
      for (const OptionRule& r : OptionRules()) {
        if (r.kind == OptionRule::Needs && given.count(r.option)) given.insert(r.other);
      }
    }
    return given;
  };
  // Builds two sets of options for each rule, one that must break it and one that must break
  // nothing. Which is which depends on the kind of rule: a pair that excludes each other is broken
  // by both being given, a need is broken by the option standing alone.
  for (const OptionRule& rule : OptionRules()) {
    SCOPED_TRACE(rule.message);
    const std::set<std::string> both = withNeeds({rule.option, rule.other});
    // For a need, the option is left without its closure on purpose, as withNeeds would add the
    // very option whose absence is tested. For an exclusion the closure is wanted; otherwise the
    // option's own unmet needs would be reported in place of nothing.
    const std::set<std::string> alone =
        rule.kind == OptionRule::Excludes ? withNeeds({rule.option}) : std::set<std::string>{rule.option};
    const OptionRule* broken = BrokenRule(rule.kind == OptionRule::Excludes ? both : alone);
    // ASSERT and not EXPECT, because the next line dereferences the pointer. A failure here ends
    // the whole test, so the rules after this one are not tried.
    ASSERT_NE(broken, nullptr);
    // Compares the text and not the pointers. It also pins which rule is reported: the set must be
    // refused for this rule, not for another one that it happens to break.
    EXPECT_STREQ(broken->message, rule.message);
    // The opposite set must satisfy the whole table, not just this rule. For --udim, which needs
    // --bake-uv, {--udim} is refused above and {--udim, --bake-uv} must give null here.
    EXPECT_EQ(BrokenRule(rule.kind == OptionRule::Excludes ? alone : both), nullptr);
  }
}

// What a mistyped command line is told: the option meant, the value
// missing, the count the option takes; each row changes one thing.
TEST(Plan, UsageErrorsSayWhatToType) {
  struct Row {
    std::vector<std::string> args;
    std::string message;  // the whole message
  };
  // The near misses differ from a real option in case, in punctuation or by swapped letters, and
  // get a suggestion; --colour is close to none and gets only the pointer to --help. An option
  // that follows --width is not taken as its value, so --width --height 4 reads the same as a bare
  // --width. The short -o is reported under its long name, --output.
  const Row rows[] = {
      {{"--infotype", "Normal"}, "unknown option --infotype; did you mean --infoType? (--help lists the options)"},
      {{"--info_type", "3"}, "unknown option --info_type; did you mean --infoType? (--help lists the options)"},
      {{"--widht", "8"}, "unknown option --widht; did you mean --width? (--help lists the options)"},
      {{"--colour", "red"}, "unknown option --colour (--help lists the options)"},
      {{"--width"}, "--width needs a value (image (or contact-sheet cell) width)"},
      {{"--width", "--height", "4"}, "--width needs a value (image (or contact-sheet cell) width)"},
      {{"m.obj", "-o"}, "--output needs a value (output image, .png or .exr (default velquin-preview.png))"},
      {{"--camera", "1,2"},
       "--camera takes 3 or 6 numbers: X,Y,Z (the position) or X,Y,Z,TX,TY,TZ (the position and the target), "
       "not 2"},
      {{"--camera", "1,2,3,4"},
       "--camera takes 3 or 6 numbers: X,Y,Z (the position) or X,Y,Z,TX,TY,TZ (the position and the target), "
       "not 4"},
      {{"--camera"},
       "--camera takes 3 or 6 numbers: X,Y,Z (the position) or X,Y,Z,TX,TY,TZ (the position and the target), "
       "not none"},
      {{"--pick", "1"}, "--pick takes 2 numbers: X,Y (the pixel, from the top left), not 1"},
      {{"a.obj", "b.obj"},
       "unexpected argument 'b.obj': the mesh is 'a.obj', and one mesh is read (--help lists the options)"},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    const auto [code, message] = Refusal([&] { Parse(row.args); });
    EXPECT_EQ(code, kExitUsage);
    // Compares the whole message, unlike the prefix test of the option rules, so a change of
    // wording in an option's help text can fail this table too.
    EXPECT_EQ(message, row.message);
  }
  // A negative number is a value, not an option.
  EXPECT_EQ(Refusal([] { Parse({"--camera", "-1,2,-3"}); }).first, 0);
}

// Both options set the same help flag, and helpText carries what is to be printed, so a caller
// needs one check for the two of them.
TEST(Plan, VersionAndHelpPrintAndRunNothing) {
  const RunPlan version = Parse({"--version"});
  EXPECT_TRUE(version.help);
  // The version macro has to expand to a string literal, because it is joined to its neighbours by
  // the compiler and not at run time.
  EXPECT_EQ(version.helpText, "velquin-preview " VELQUIN_PREVIEW_VERSION "\n");
  // A mesh named before --help does not turn the command into a run.
  const RunPlan help = Parse({"m.obj", "--help"});
  EXPECT_TRUE(help.help);
  EXPECT_NE(help.helpText.find("--version"), std::string::npos);
  EXPECT_NE(help.helpText.find("--infoType"), std::string::npos);
}

TEST(InputFiles, AFolderIsCalledAFolderAndAMissingFileGetsTheSystemsReason) {
  // create_directories accepts a folder that is already there, so the test can run again over what
  // an earlier run left. The folder is named models.obj so that its extension looks like a mesh
  // and only a look at the file system can tell the difference.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "velquin-input-files";
  std::filesystem::create_directories(dir / "models.obj");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before any check looks at it.
  std::ofstream(dir / "m.obj") << "v 0 0 0\n";
  const std::string folder = (dir / "models.obj").string(), missing = (dir / "none.obj").string();
  struct Row {
    std::string what, path, message;  // message empty: accepted
  };
  // The folder message starts with the role given by the caller ("the mesh", "--load"), so the two
  // folder rows differ only there. The message for a missing file starts with the path and ends
  // with the system's own text.
  const Row rows[] = {
      {"the mesh", folder, "the mesh " + folder + " is a folder, not a file"},
      {"--load", folder, "--load " + folder + " is a folder, not a file"},
      {"the mesh", missing, missing + ": cannot open the file: No such file or directory"},
      {"the mesh", (dir / "m.obj").string(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what + " " + row.path);
    const auto [code, message] = Refusal([&] { CheckInputFile(row.what, row.path); });
    // These refusals use kExitInput and not kExitUsage: the command line was well formed, and what
    // it names could not be used.
    EXPECT_EQ(code, row.message.empty() ? 0 : kExitInput);
    EXPECT_EQ(message, row.message);
  }
}

// The stages as a log sees them: one line each, named, with its time; on a
// terminal a bar redrawn in place; a stage too short to show says nothing.
TEST(Progress, EachStageShowsUnderItsNameWithItsTime) {
  // Runs a progress bar against a temporary file and returns all that it wrote. terminal picks the
  // redrawn bar or the log lines, and after is how long a stage must last before it is shown.
  const auto shown = [](bool terminal, std::chrono::milliseconds after, const auto& run) {
    std::FILE* file = std::tmpfile();
    {
      // The inner block destroys the bar before the file is read back and closed, so whatever the
      // bar still does with the file at its end happens while the file is open.
      ProgressBar bar(file, terminal, after);
      run(bar);
    }
    // C requires a repositioning or a flush between writing to a stream and reading from it;
    // rewind meets that and also goes back to the first byte.
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 0xFF. Closing the file
    // afterwards also deletes it, as it came from tmpfile.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
  };
  // Three stages with a single Finish: each Begin also closes the stage before it, which is why
  // the log is expected to hold three lines. The stages stop at different points, 0.5, 1.0 and -1,
  // to show that a stage gets its line however far it came.
  const auto stages = [](ProgressBar& bar) {
    bar.Begin("loading m.obj");
    bar.Update(0.5);
    bar.Begin("baking");
    bar.Update(1.0);
    bar.Begin("writing b.exr");
    bar.Update(-1);
    bar.Finish();
    // The name of the last stage can still be read after Finish.
    EXPECT_EQ(bar.stage(), "writing b.exr");
  };
  // A threshold of zero makes each stage show, however fast it passes.
  const std::string log = shown(false, std::chrono::milliseconds(0), stages);
  std::vector<std::string> lines;
  // Collects only text that ends in a newline. An unfinished last line would be dropped here and
  // so lower the count checked below.
  for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(log.substr(at, end - at));
  // Three lines for three stages means that the Update calls add no lines of their own to a log.
  // It must be an ASSERT, as the loop below indexes the lines.
  ASSERT_EQ(lines.size(), 3u) << log;
  const char* names[] = {"loading m.obj", "baking", "writing b.exr"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(std::string("velquin-preview: ") + names[i] + ": ", 0), 0u) << lines[i];
    // The time itself differs from run to run, so only its unit at the end of the line is checked.
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), " s") << lines[i];
  }
  // On a terminal a carriage return goes back to the start of the line, so each redraw begins with
  // \r and the whole history stays in the captured text. The check can therefore find the full bar
  // of the baking stage although later output overwrote it on the screen.
  const std::string bar = shown(true, std::chrono::milliseconds(0), stages);
  EXPECT_NE(bar.find("\rbaking [########################################] 100% "), std::string::npos) << bar;
  EXPECT_NE(bar.find("\rwriting b.exr "), std::string::npos) << bar;
  // The closing newline leaves the cursor on a fresh line for whatever is printed next.
  EXPECT_EQ(bar.back(), '\n');
  // With a threshold of one hour no stage lasts long enough, so neither form may write a single
  // byte, not even the closing newline.
  EXPECT_EQ(shown(false, std::chrono::hours(1), stages), "");
  EXPECT_EQ(shown(true, std::chrono::hours(1), stages), "");
}

TEST(Report, TheDocumentHoldsEveryPartInOrder) {
  RunReport report;
  report.mode = "render";
  // The values of fields and settings are JSON text already and go into the document as they
  // stand: "1" comes out as the number 1. A string has to pass through JsonString first, as
  // infoType does below, or it would appear without quotes.
  report.fields = {{"x", "1"}};
  report.outputs = {"a \"b\".exr"};
  // Times are written to the millisecond without trailing zeros: 0.0123456 becomes 0.012 and 2.5
  // stays 2.5.
  report.Time("load", 0.0123456);
  report.Time("render", 2.5);
  report.settings = {{"infoType", JsonString("Normal")}, {"width", "8"}};
  EXPECT_EQ(JsonDocument(report, {"w1", "tab\there"}),
            "{\"x\": 1, \"mode\": \"render\", \"outputs\": [\"a \\\"b\\\".exr\"], "
            "\"timings\": {\"load\": 0.012, \"render\": 2.5}, \"warnings\": [\"w1\", \"tab\\u0009here\"], "
            "\"settings\": {\"infoType\": \"Normal\", \"width\": 8}}\n");
  // JSON has no way to write NaN, so null takes its place.
  EXPECT_EQ(JsonNumber(std::nan("")), "null");
  // Nine significant digits are enough to get the same float back when the text is read again.
  EXPECT_EQ(JsonNumber(0.1f), "0.100000001");
}

// Each numeric limit of the command line at its edge and one past it: the
// edge reaches the plan, one past is refused by the option's name.
TEST(Plan, NumericLimitsHoldAtTheirEdgeAndRefuseOnePast) {
  struct Row {
    std::vector<std::string> before;  // what the option needs given with it
    std::string option;
    int value;
    // A pointer to a member lets one loop compare a different field of the plan for each option.
    int RunPlan::*field;
    bool accepted;
  };
  // --padding is refused without --bake-uv, so its rows start from a bake; otherwise the refusal
  // would come from the option rule and not from the limit.
  const std::vector<std::string> bake = {"m.obj", "--bake-uv"}, mesh = {"m.obj"};
  // Each option has four rows: one below its lowest value, the lowest, the highest, and one above.
  // A new numeric option needs the same four for both edges to be held.
  const Row rows[] = {
      {mesh, "--bake-uv", -1, &RunPlan::bakeChannel, false}, {mesh, "--bake-uv", 0, &RunPlan::bakeChannel, true},
      {mesh, "--bake-uv", 99, &RunPlan::bakeChannel, true},  {mesh, "--bake-uv", 100, &RunPlan::bakeChannel, false},
      {bake, "--padding", -1, &RunPlan::padding, false},     {bake, "--padding", 0, &RunPlan::padding, true},
      {bake, "--padding", 1024, &RunPlan::padding, true},    {bake, "--padding", 1025, &RunPlan::padding, false},
      {mesh, "--samples", 0, &RunPlan::samples, false},      {mesh, "--samples", 1, &RunPlan::samples, true},
      {mesh, "--samples", 1024, &RunPlan::samples, true},    {mesh, "--samples", 1025, &RunPlan::samples, false},
      {mesh, "--threads", 0, &RunPlan::threads, false},      {mesh, "--threads", 1, &RunPlan::threads, true},
      {mesh, "--threads", 1024, &RunPlan::threads, true},    {mesh, "--threads", 1025, &RunPlan::threads, false},
      {mesh, "--width", 0, &RunPlan::width, false},          {mesh, "--width", 1, &RunPlan::width, true},
      {mesh, "--width", 16384, &RunPlan::width, true},       {mesh, "--width", 16385, &RunPlan::width, false},
      {mesh, "--height", 0, &RunPlan::height, false},        {mesh, "--height", 1, &RunPlan::height, true},
      {mesh, "--height", 16384, &RunPlan::height, true},     {mesh, "--height", 16385, &RunPlan::height, false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.before;
    args.insert(args.end(), {row.option, std::to_string(row.value)});
    SCOPED_TRACE(row.option + " " + std::to_string(row.value));
    RunPlan plan;
    // plan is assigned inside the call, so it is filled only if Parse returns. The field is read
    // below only after code 0 has been asserted.
    const auto [code, message] = Refusal([&] { plan = Parse(args); });
    if (row.accepted) {
      ASSERT_EQ(code, 0) << message;
      EXPECT_EQ(plan.*row.field, row.value);
    } else {
      EXPECT_EQ(code, kExitUsage);
      // The message must open with the option's name, so the reader can tell which of several
      // numbers was refused.
      EXPECT_EQ(message.rfind(row.option, 0), 0u) << message;
    }
  }
}

TEST(Plan, ProjectionBakeValuesReachThePlan) {
  const RunPlan plan = Parse({"t.gltf", "--bake-uv", "2", "--bake-from", "s.obj", "--ray-distance", "0.25",
                              "--normal-space", "tangent", "--normal-green", "down", "--uv-origin", "bottom"});
  EXPECT_EQ(plan.bakeFrom, "s.obj");
  // 0.25 is exact in binary, so comparing floats with == is sound here.
  EXPECT_EQ(plan.rayDistance, 0.25f);
  EXPECT_TRUE(plan.tangentNormals);
  EXPECT_TRUE(plan.greenDown);
  EXPECT_EQ(plan.uvOrigin, "bottom");
  // A bake that names none of these options: normals are not in tangent space, green is not turned
  // down, and the origin is an empty string, which is how the plan tells "not given" from "top" or
  // "bottom".
  const RunPlan plain = Parse({"t.obj", "--bake-uv"});
  EXPECT_FALSE(plain.tangentNormals);
  EXPECT_FALSE(plain.greenDown);
  EXPECT_EQ(plain.uvOrigin, "");
}

TEST(Plan, ValuesReachThePlan) {
  // Mixes spellings on purpose: --info-type ends up under the same setting as --infoType, and -o
  // is found by Given under --output. --dataChannel stands before --info-type here, yet comes
  // second in plan.settings.
  const RunPlan plan =
      Parse({"mesh.obj", "--passes", "Normal", "--pick", "3,4", "-o", "x.exr", "--dataChannel", "3",
             "--info-type", "Normal", "--up", "z", "--backfaces", "flip", "--force"});
  EXPECT_EQ(plan.mesh, "mesh.obj");
  EXPECT_TRUE(plan.passesGiven);
  EXPECT_EQ(plan.passes, "Normal");
  EXPECT_TRUE(plan.pick);
  EXPECT_EQ(plan.pickX, 3);
  EXPECT_EQ(plan.pickY, 4);
  EXPECT_TRUE(plan.Given("--output"));
  EXPECT_EQ(plan.up, UpAxis::Z);
  EXPECT_EQ(plan.backFaces, velquin::render::BackFaceMode::Flip);
  EXPECT_TRUE(plan.force);
  // Only the two options that belong to the settings table are counted; --up, --backfaces and the
  // rest have fields of their own in the plan. ASSERT protects the indexing below.
  ASSERT_EQ(plan.settings.size(), 2u);
  // In the order of the settings table, by their script names.
  EXPECT_EQ(plan.settings[0].name, "infoType");
  EXPECT_TRUE(plan.settings[0].property);
  EXPECT_EQ(plan.settings[1].name, "dataChannel");
  EXPECT_EQ(plan.settings[1].value, "3");
  // An empty command line is a run of its own, not an error: it turns on the same flag as --all,
  // and noArguments keeps the difference visible.
  EXPECT_TRUE(Parse({}).all);
  EXPECT_TRUE(Parse({}).noArguments);
}

// A mode's job for a command line, checked against the limits with the
// given memory estimate against plenty of free memory.
std::pair<int, std::string> CheckCamera(const std::vector<std::string>& args) {
  // All steps sit inside Refusal, so a refusal by the parser, by the job planning (a pick outside
  // the image) or by the limits comes back in the same form.
  return Refusal([&] {
    const RunPlan plan = Parse(args);
    CheckImageAndSamples(CameraShape(plan, PlanCameraJob(plan, kInfoTypes)));
  });
}

// The number of tiles is passed in because it depends on the UVs of a scene, and none is loaded
// here.
std::pair<int, std::string> CheckBake(const std::vector<std::string>& args, size_t tiles) {
  return Refusal([&] {
    const RunPlan plan = Parse(args);
    CheckImageAndSamples(BakeShape(plan, PlanBakeJob(plan, kInfoTypes), tiles));
  });
}

// What main does with a command line up to the module: the plan, and for a
// run the limits of its mode's shape (as the session checks them); an error
// is mapped and printed as main maps it. The exit code and stderr.
std::pair<int, std::string> Main(const std::vector<std::string>& args) {
  // The capture has to be closed by GetCapturedStderr on every path. The catch below takes all
  // exceptions, so the return is reached whatever the plan throws.
  testing::internal::CaptureStderr();
  int code = 0;
  try {
    const RunPlan plan = Parse(args);
    // A bake is checked with one tile, the least it can write. A layer sheet or a channel list
    // renders no image, so those modes have no shape to check.
    if (plan.bake) {
      CheckImageAndSamples(BakeShape(plan, PlanBakeJob(plan, kInfoTypes), 1));
    } else if (plan.layerSheet.empty() && !plan.listChannels) {
      CheckImageAndSamples(CameraShape(plan, PlanCameraJob(plan, kInfoTypes)));
    }
  } catch (...) {
    // Has to be called inside the handler, because it takes no argument and works on the exception
    // that is being handled.
    code = ExitForCurrentError();
  }
  return {code, testing::internal::GetCapturedStderr()};
}

// Command lines the program refuses as usage errors before it reads or
// writes anything: exit 2 and one line on stderr that names the problem.
// (The program's tests run a few of them through the program, and those
// that the module's settings or the scene refuse.)
TEST(Plan, BadCommandLinesAreUsageErrorsThatNameTheProblem) {
  struct Row {
    std::vector<std::string> args;
    std::string message;  // a part of the one line on stderr
  };
  // --bake-uv takes an optional channel: a following word that is not an option is read as that
  // channel, so "--bake-uv quads.obj" is refused for its value. For the limits, 16384 x 16384 is
  // 268435456 pixels, over 140000000 even with --force. "--bake-uv --width 16384" fails because
  // the height follows the width; at the default height of 480 it would be only 7864320 pixels.
  // 8192 x 8192 fits, but 1024 samples make 2^36, over 2^32.
  const Row rows[] = {
      {{"--width", "0", "-o", "out.png"}, "--width"},
      {{"--width", "16385", "-o", "out.png"}, "--width"},
      {{"--height", "-5", "-o", "out.png"}, "--height"},
      {{"--width", "wide", "-o", "out.png"}, "--width"},
      {{"--samples", "1025", "-o", "out.png"}, "--samples"},
      {{"--threads", "0", "-o", "out.png"}, "--threads"},
      {{"--threads", "1025", "-o", "out.png"}, "--threads"},
      {{"--fov", "0", "-o", "out.png"}, "--fov"},
      {{"--fov", "180", "-o", "out.png"}, "--fov"},
      {{"--ior", "0", "-o", "out.png"}, "--ior"},
      {{"--camera", "1,2,3,4", "-o", "out.png"}, "--camera"},
      {{"--camera", "a,b,c", "-o", "out.png"}, "--camera"},
      {{"--time", "noon", "-o", "out.png"}, "--time"},
      {{"ok.obj", "ok.obj", "-o", "out.png"}, "ok.obj"},
      {{"--mtl-editor", "ok.obj", "-o", "out.png"}, "--mtl-editor"},
      {{"-o", "out"}, "unknown image type"},
      {{"-o", "out.jpg"}, "unknown image type"},
      {{"-x", "-o", "out.png"}, "-x"},
      // Non-finite numbers pass range checks (every comparison with NaN is
      // false), so they are refused on their own.
      {{"--ior", "nan", "-o", "out.png"}, "--ior"},
      {{"--fov", "nan", "-o", "out.png"}, "--fov"},
      {{"--camera", "nan,0,0", "-o", "out.png"}, "--camera"},
      {{"--camera", "inf,0,0", "-o", "out.png"}, "--camera"},
      {{"--bogus", "-o", "out.png"}, "--bogus"},
      {{"--samples", "0", "-o", "out.png"}, "--samples"},
      {{"--camera", "1,2", "-o", "out.png"}, "--camera"},
      {{"-o", "out.bmp"}, "unknown image type"},
      // Bakes.
      {{"--bake-uv", "quads.obj", "-o", "out.exr"}, "takes a mapping channel 0..99"},
      {{"quads.obj", "--udim", "-o", "out.exr"}, "--udim requires --bake-uv"},
      {{"quads.obj", "--bake-uv", "--all", "-o", "out.exr"}, "excludes"},
      {{"quads.obj", "--bake-uv", "--pick", "1,1", "-o", "out.exr"}, "excludes"},
      {{"quads.obj", "--bake-uv", "--padding", "-1", "-o", "out.exr"}, "--padding"},
      {{"quads.obj", "--bake-uv", "--depth", "12", "-o", "out.exr"}, "--depth"},
      {{"quads.obj", "--bake-uv", "--depth", "16", "-o", "out.exr"},
       "--depth applies to a PNG; an EXR is written as 32-bit float"},
      // Passes and picks.
      {{"--passes", "Normal,Bogus", "--width", "40", "--height", "30", "-o", "out.exr"},
       "--passes: unknown information type 'Bogus'"},
      {{"--passes", "", "--width", "40", "--height", "30", "-o", "out.exr"},
       "--passes: name at least one information type"},
      {{"--pick", "40,0", "--width", "40", "--height", "30", "-o", "out.exr"}, "--pick 40,0: outside the 40 x 30 image"},
      {{"--pick", "5,30", "--width", "40", "--height", "30", "-o", "out.exr"}, "--pick 5,30: outside the 40 x 30 image"},
      {{"--passes", "Normal", "--all", "--width", "40", "--height", "30", "-o", "out.exr"}, "do not go with --all"},
      // Jobs over a limit, refused before anything is allocated.
      {{"--all", "--width", "16384", "--height", "16384", "-o", "out.png"}, "over the image limit of 140000000 pixels"},
      {{"--width", "16384", "--height", "16384", "-o", "out.png"}, "image limit"},
      // A bake is square unless both sides are given.
      {{"--bake-uv", "--width", "16384", "-o", "out.png"}, "image limit"},
      {{"--force", "--width", "16384", "--height", "16384", "-o", "out.png"}, "image limit"},
      {{"--width", "8192", "--height", "8192", "--samples", "1024", "-o", "out.png"},
       "over the limit of 4294967296 samples"},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += " " + a;
    SCOPED_TRACE(line);
    // Goes through Main and not Refusal, so the row covers the printed line and the exit code as a
    // user of the program would see them.
    const auto [code, err] = Main(row.args);
    EXPECT_EQ(code, kExitUsage) << err;
    // Exactly one newline: the error may not spill over several lines, nor be printed twice.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("velquin-preview: error: ", 0), 0u) << err;
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
  }
  // The same command lines within the limits are runs.
  EXPECT_EQ(Main({"--width", "4096", "--height", "4096", "-o", "out.png"}).first, 0);
  // 1024 is the highest number of threads accepted. No thread is started, as Main ends at the
  // limit checks.
  EXPECT_EQ(Main({"--threads", "1024", "-o", "out.exr"}).first, 0);
}

TEST(JobShapes, EveryImageOfAModeCountsInTheLimits) {
  struct Row {
    std::vector<std::string> args;
    size_t tiles;         // 0: a camera render
    std::string refusal;  // empty: accepted
  };
  // The figures behind the rows: 4096 x 4096 is 2^24 pixels, so 8 images are 134217728, under the
  // limit of 140000000, and 9 are 150994944, over it. Two passes on 4 tiles count as 8 images, on
  // 5 tiles as 10. A repeated pass counts once, so "Normal,normal,Normal" is one image. A --pick
  // without --passes counts all 8 types, although it writes no file. The row with 1000 tiles has a
  // pixel count that does not fit in 32 bits.
  const Row rows[] = {
      // The sample limit: 2^32 per run. Eight cells, or eight passes, of 4096 x 4096 at 32 samples
      // are exactly 2^32; at 33 both are refused alike.
      {{"--all", "--width", "4096", "--height", "4096", "--samples", "32"}, 0, ""},
      {{"--passes", "all", "--width", "4096", "--height", "4096", "--samples", "32", "-o", "p.exr"}, 0, ""},
      {{"--all", "--width", "4096", "--height", "4096", "--samples", "33"},
       0,
       "over the limit of 4294967296 samples"},
      {{"--passes", "all", "--width", "4096", "--height", "4096", "--samples", "33", "-o", "p.exr"},
       0,
       "over the limit of 4294967296 samples"},
      {{"--passes", "all", "--width", "4096", "--height", "4096", "--samples", "33", "-o", "p.png"},
       0,
       "x 8 images), over the limit"},
      {{"--passes", "all", "--width", "8192", "--height", "8192", "--samples", "64", "-o", "p.exr"},
       0,
       "over the image limit"},
      {{"--pick", "0,0", "--width", "4096", "--height", "4096", "--samples", "33"},
       0,
       "over the limit of 4294967296"},
      // One image passes where its passes do not.
      {{"--width", "4096", "--height", "4096", "--samples", "33"}, 0, ""},
      {{"--passes", "Normal,normal,Normal", "--width", "4096", "--height", "4096", "--samples", "33", "-o",
        "p.exr"},
       0,
       ""},
      // The pixel limit: the contact sheet, or every pass, written.
      {{"--width", "16384", "--height", "8192"}, 0, ""},
      {{"--passes", "all", "--width", "16384", "--height", "8192", "-o", "p.exr"},
       0,
       "the run would write 8 images of 16384 x 8192 = 1073741824 pixels, over the image limit"},
      {{"--passes", "all", "--width", "4096", "--height", "4096", "-o", "p.exr"}, 0, ""},
      {{"--all", "--width", "4096", "--height", "4096"}, 0, ""},
      {{"--all", "--width", "16384", "--height", "16384"}, 0, "the contact sheet would be"},
      // Bakes: every UV tile and pass.
      {{"--bake-uv", "--width", "4096"}, 1, ""},
      {{"--bake-uv", "--udim", "--width", "4096"}, 8, ""},
      {{"--bake-uv", "--udim", "--width", "4096"}, 9, "the run would write 9 images of 4096 x 4096"},
      {{"--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "--width", "4096", "-o", "b.exr"}, 4, ""},
      {{"--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "--width", "4096", "-o", "b.exr"},
       5,
       "over the image limit"},
      {{"--bake-uv", "--udim", "--width", "16384", "--height", "8192"}, 1000, "over the image limit"},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name + "tiles " + std::to_string(row.tiles));
    // A count of 0 tiles is not a bake without tiles but the mark for a camera render.
    const auto [code, message] = row.tiles ? CheckBake(row.args, row.tiles) : CheckCamera(row.args);
    if (row.refusal.empty()) {
      EXPECT_EQ(code, 0) << message;
    } else {
      EXPECT_EQ(code, kExitUsage);
      EXPECT_NE(message.find(row.refusal), std::string::npos) << message;
    }
  }
}

TEST(JobLimits, ForceRunsWhatOnlyTheEstimatesRefuse) {
  JobShape job;
  // 4096 x 4096 x 8 images stays under the pixel limit, while 33 samples take it past 2^32, so
  // only the sample limit can refuse this job.
  job.width = 4096, job.height = 4096, job.samples = 33, job.images = 8;
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, kExitUsage);
  job.force = true;
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, 0);
  // The pixel limit holds with force.
  job.width = 16384, job.height = 8192, job.samples = 1;
  // Eight images of 16384 x 8192 are 1073741824 pixels. With one sample each they are far below
  // the sample limit, so the refusal can come only from the pixel limit.
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, kExitUsage);
}

TEST(JobLimits, APixelPastTheLimitIsRefused) {
  JobShape job;
  // One pixel wide, so that adding one to the height adds exactly one pixel. The limit of 16384 on
  // a side belongs to the parsing of --width and --height; this check looks at the product.
  job.width = 1, job.height = 140000000;
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, 0);
  job.height += 1;
  const auto [code, message] = Refusal([&] { CheckImageAndSamples(job); });
  EXPECT_EQ(code, kExitUsage);
  EXPECT_EQ(message,
            "the image would be 1 x 140000001 = 140000001 pixels, over the image limit of 140000000 pixels; "
            "use a smaller --width or --height");
  // Over several images alike.
  job.height = 70000000, job.images = 2;
  // 2 x 70000000 is exactly the limit and passes; with a third image the total is 210000000.
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, 0);
  job.images = 3;
  EXPECT_EQ(Refusal([&] { CheckImageAndSamples(job); }).first, kExitUsage);
}

TEST(JobLimits, MemoryRefusalBlamesTheSceneOrTheOptions) {
  struct Row {
    // needed is the estimate for the whole run and withoutScene the part that the options alone
    // ask for. The second decides whom the refusal blames, and with that the exit code.
    uint64_t needed, withoutScene, available;
    bool force;
    int code;
  };
  const uint64_t gb = 1ull << 30;
  // With 2 GB free the limit is 1.8 GB. 1 GB fits; 3 GB does not, and the exit code then depends
  // on whether 0.5 GB or 3 GB would be left without the scene. The last row repeats the third with
  // force, which lifts the refusal.
  const Row rows[] = {
      {gb, gb / 2, 2 * gb, false, 0},
      {3 * gb, gb / 2, 2 * gb, false,
       kExitInput},  // fits without the scene: the scene's geometry is to blame
      {3 * gb, 3 * gb, 2 * gb, false, kExitUsage},  // too large without the scene: the options are
      {3 * gb, 3 * gb, 2 * gb, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.needed) + " of " + std::to_string(row.available));
    JobShape job;
    job.force = row.force;
    const auto [code, message] =
        Refusal([&] { CheckMemoryEstimate(job, row.needed, row.withoutScene, row.available); });
    EXPECT_EQ(code, row.code) << message;
    // The sentence about the geometry is looked for only where the scene is to blame; the exact
    // wording of both forms is pinned in the test of the edges.
    if (code == kExitInput) {
      EXPECT_NE(message.find("most of it for the scene's geometry"), std::string::npos);
    }
  }
}

// At the edge: 90% of what is free is allowed, a byte more is not; the
// options alone are judged against the same 90% (not all that is free),
// and the figures round up, so that a refusal never reads as within the
// limit.
TEST(JobLimits, MemoryLimitsHoldAtTheirEdge) {
  const uint64_t mb = 1ull << 20, available = 1000 * mb, allowed = 900 * mb;
  struct Row {
    uint64_t needed, withoutScene;
    int code;
  };
  // The first three rows move one byte at a time: at 900 MB all is well, one byte more for the
  // scene blames the input, and one byte more in the options themselves blames the usage.
  const Row rows[] = {
      {allowed, allowed, 0},
      {allowed + 1, allowed, kExitInput},
      {allowed + 1, allowed + 1, kExitUsage},
      {980 * mb, 950 * mb, kExitUsage},  // the options alone fit in what is free, not in the limit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.needed) + ", " + std::to_string(row.withoutScene));
    const auto [code, message] =
        Refusal([&] { CheckMemoryEstimate(JobShape(), row.needed, row.withoutScene, available); });
    EXPECT_EQ(code, row.code) << message;
  }
  // 900 MB and one byte is shown as 901 MB. Rounded down it would read 900 MB of 1000 MB, which is
  // exactly the 90% that is allowed.
  EXPECT_EQ(Refusal([&] { CheckMemoryEstimate(JobShape(), allowed + 1, 0, available); }).second,
            "the run needs about 901 MB of memory (estimate, most of it for the scene's geometry), over the limit "
            "of 90% of the 1000 MB free; --force runs it anyway");
  // One more byte free is shown as 1001 MB but raises the limit by only 0.9 of a byte, so a need
  // of 900 MB and one byte is still refused.
  EXPECT_EQ(Refusal([&] { CheckMemoryEstimate(JobShape(), allowed + 1, allowed + 1, available + 1); }).second,
            "the run needs about 901 MB of memory (estimate), over the limit of 90% of the 1001 MB free; --force "
            "runs it anyway");
}

// What a mesh load may take: the limit's share of what is free less what
// the rest of the run needs; nothing once that is used up; no limit with
// force.
TEST(JobLimits, MeshLoadsGetWhatTheRunLeaves) {
  const uint64_t mb = 1ull << 20;
  JobShape job;
  // 90% of 1000 MB is 900 MB, less the 100 MB for the rest of the run.
  EXPECT_EQ(MeshMemoryBudget(job, 100 * mb, 1000 * mb), 800 * mb);
  EXPECT_EQ(MeshMemoryBudget(job, 900 * mb, 1000 * mb), 0u);
  // The sizes are unsigned, so a plain 900 - 2000 would wrap round to a huge budget. The result
  // has to stop at 0, as it does when the rest takes exactly the 900 MB.
  EXPECT_EQ(MeshMemoryBudget(job, 2000 * mb, 1000 * mb), 0u);
  job.force = true;
  EXPECT_EQ(MeshMemoryBudget(job, 2000 * mb, 1000 * mb), UINT64_MAX);
}

TEST(Summary, TheLoadSaysItsTrianglesInTheirNumber) {
  // The time is rounded to three decimals and keeps its zeros, so 0.0125 reads 0.013 and 0 reads
  // 0.000. Only a count of 1 takes the singular; 0 takes the plural.
  EXPECT_EQ(LoadText(1, 0.0125), "load 1 triangle in 0.013 s");
  EXPECT_EQ(LoadText(0, 0), "load 0 triangles in 0.000 s");
  EXPECT_EQ(LoadText(2, 1.5), "load 2 triangles in 1.500 s");
}

// A bake's warnings, each row one cause: the source's triangles that are
// not finite named, and then part of the miss; texels that all missed are
// not put down to the UVs.
TEST(BakeWarnings, EachCauseIsToldOnce) {
  const RunPlan plan = Parse({"t.obj", "--bake-uv", "1", "--bake-from", "s.obj", "-o", "b.png"});
  // The beginning shared by the warnings about missed rays. It stops at the open bracket, because
  // the advice inside depends on whether the source has triangles that are not finite.
  const std::string missed = "16 texels' rays find no surface of s.obj; they are left empty (";
  const std::string uvs =
      "the bake covers no texel of mapping channel 1: its UVs enclose no texel centre (UVs collapsed to lines or "
      "points, a texture too small for the islands, or the wrong --bake-uv channel)";
  struct Row {
    const char* name;
    velquin::render::BakeStats stats;
    size_t covered;
    std::vector<std::string> expected;
  };
  // Sets the two counts that the warnings depend on here and leaves the other members at their
  // defaults.
  auto stats = [](size_t missedTexels, size_t notFinite) {
    velquin::render::BakeStats s;
    s.texelsMissed = missedTexels;
    s.sourceNotFinite = notFinite;
    return s;
  };
  // The rows "all missed" and "nothing covered" both cover 0 texels. What separates them is the
  // count of missed texels: 16 puts it down to the rays, 0 to the UVs. Where the source has
  // triangles that are not finite, their warning comes first, and its grammar follows the count.
  const Row rows[] = {
      {"all found", stats(0, 0), 16, {}},
      {"missed", stats(16, 0), 16, {missed + "--ray-distance widens the search)"}},
      {"all missed", stats(16, 0), 0, {missed + "--ray-distance widens the search)"}},
      {"all missed, source not finite", stats(16, 2), 0,
       {"2 triangles of s.obj have a corner that is not a finite number; no ray finds them",
        missed + "the triangles that are not finite may lie there, or --ray-distance widens the search)"}},
      {"one not finite", stats(16, 1), 4,
       {"1 triangle of s.obj has a corner that is not a finite number; no ray finds it",
        missed + "the triangles that are not finite may lie there, or --ray-distance widens the search)"}},
      {"nothing covered", stats(0, 0), 0, {uvs}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares the whole list, so a surplus warning or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(BakeWarnings(plan, row.stats, row.covered, 1), row.expected);
  }
}

TEST(JobShapes, PassListsAreDeduplicatedAndLaidOut) {
  struct Row {
    std::vector<std::string> args;
    CameraLayout layout;
    std::vector<int> types;
    bool writes;
  };
  // The numbers are the ids in kInfoTypes, so Normal is 3. Names match in any case, and
  // "FaceIndex,all" still lists 0 only once. The extension picks the layout, layers in one EXR or
  // one PNG for each pass. A --pick writes files only if -o is given too. A single image leaves
  // types empty, since its type comes from the --infoType setting.
  const Row rows[] = {
      {{"--passes", "Normal,normal,Normal", "-o", "x.exr"}, CameraLayout::LayeredExr, {3}, true},
      {{"--passes", "FaceIndex,all", "-o", "x.png"},
       CameraLayout::PngPerPass,
       {0, 1, 2, 3, 4, 5, 6, 7},
       true},
      {{"--pick", "1,1"}, CameraLayout::PngPerPass, {0, 1, 2, 3, 4, 5, 6, 7}, false},
      {{"--pick", "1,1", "-o", "p.exr", "--passes", "Normal"}, CameraLayout::LayeredExr, {3}, true},
      {{"--all"}, CameraLayout::Sheet, {0, 1, 2, 3, 4, 5, 6, 7}, true},
      {{"--infoType", "Normal"}, CameraLayout::Single, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    const CameraJob job = PlanCameraJob(Parse(row.args), kInfoTypes);
    EXPECT_EQ(job.layout, row.layout);
    EXPECT_EQ(job.types, row.types);
    EXPECT_EQ(job.writes, row.writes);
  }
  // No size is given, so this also pins the default image of 640 x 480. Pixels count from 0, which
  // makes 639 the last column.
  EXPECT_EQ(Refusal([] {
              PlanCameraJob(Parse({"--pick", "640,0"}), kInfoTypes);
            }).second,
            "--pick 640,0: outside the 640 x 480 image");
}

TEST(Paths, DerivedNamesKeepTheUtf8Name) {
  struct Row {
    std::string output, derived, expected;
  };
  // The inserted part goes before the last extension of the file name itself. Dots in folder names
  // do not count, whether the folders are parted by / or by \, so "a.b/out" has no extension and
  // gets the part at its end. The bytes of the accented letters must come through unchanged.
  const Row rows[] = {
      {"t\xc3\xabst.png", PassPath("t\xc3\xabst.png", "Normal"), "t\xc3\xabst.Normal.png"},
      {"d\xc3\xafr/x.png", PassPath("d\xc3\xafr/x.png", "Normal"), "d\xc3\xafr/x.Normal.png"},
      {"d\xc3\xafr\\x.y\\t\xc3\xabst.exr", UdimPath("d\xc3\xafr\\x.y\\t\xc3\xabst.exr", 1002),
       "d\xc3\xafr\\x.y\\t\xc3\xabst.1002.exr"},
      {"a.b/out", PassPath("a.b/out", "Normal"), "a.b/out.Normal"},
      // A name that only starts with a dot has no extension.
      {"d/.png", PassPath("d/.png", "Normal"), "d/.png.Normal"},
      {"d\\.exr", UdimPath("d\\.exr", 1001), "d\\.exr.1001"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(row.derived, row.expected);
  }
}

TEST(Paths, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() /
      ("velquin-app-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // sub has to exist, as the rows reach other files through "sub/..".
  fs::create_directories(dir / "sub");
  // mesh.obj is a real file, while the .vqs and .png names are never created, so the rows cover
  // both an existing file and paths that can be compared only by name.
  std::ofstream(dir / "mesh.obj") << "v 0 0 0\n";
  const std::string d = dir.string();
  struct Row {
    std::vector<NamedPath> inputs, outputs;
    std::string message;  // empty: accepted
  };
  // The message names the output first and then what it collides with, an input or an earlier
  // output. In the last row an empty path stands for an option that was not given: the two empty
  // paths are not taken for the same file.
  const Row rows[] = {
      {{{"the mesh", d + "/mesh.obj"}}, {{"-o", d + "/out.png"}, {"--save", d + "/s.vqs"}}, ""},
      {{{"the mesh", d + "/mesh.obj"}},
       {{"--save", d + "/sub/../mesh.obj"}},
       "--save " + d + "/sub/../mesh.obj is the same file as the mesh"},
      {{{"--load", d + "/s.vqs"}},
       {{"-o", d + "/out.png"}, {"--save", d + "/./s.vqs"}},
       "same file as --load"},
      // Files that do not exist yet, by their full path.
      {{},
       {{"-o", d + "/new.png"}, {"--save", d + "/sub/../new.png"}},
       "--save " + d + "/sub/../new.png is the same file as -o"},
      {{{"--load", ""}}, {{"-o", d + "/out.png"}, {"--save", ""}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const auto [code, message] = Refusal([&] { RefuseSameFiles(row.inputs, row.outputs); });
    if (row.message.empty()) {
      EXPECT_EQ(code, 0) << message;
    } else {
      EXPECT_EQ(code, kExitUsage);
      EXPECT_NE(message.find(row.message), std::string::npos) << message;
    }
  }
  // Reached even when rows fail, as the loop uses only EXPECT, which does not leave the test.
  fs::remove_all(dir);
}

TEST(BakeFiles, TilesNamedByOtherFilesAreChecked) {
  struct Row {
    std::vector<std::string> args;
    // The names of the run's other files. Only a tile number found in them matters; the folder and
    // the rest of the name may differ from the bake's own.
    std::vector<std::string> others;
    std::vector<std::string> files;
  };
  // Instead of listing each possible tile, BakeFiles returns the tiles that another name could
  // collide with: "s.1002.vqs" yields b.1002.exr. Valid numbers run from 1001 to 2000, so 1000,
  // 2001 and the five digits of 10010 yield nothing. One number yields a file for each pass with
  // PNG, but a single file with EXR, which holds the passes as layers.
  const Row rows[] = {
      // Without --udim the bake writes -o itself, which the caller checks.
      {{"--bake-uv", "-o", "b.exr"}, {"b.1001.exr"}, {}},
      // With --udim tile 1001 is a file of its own, as is every tile another file's name holds.
      {{"--bake-uv", "--udim", "-o", "b.exr"}, {"dir/b.1001.exr"}, {"b.1001.exr"}},
      {{"--bake-uv", "--udim", "-o", "b.exr"}, {"s.1002.vqs", "m.1091.x.obj"}, {"b.1002.exr", "b.1091.exr"}},
      {{"--bake-uv", "--udim", "-o", "b.exr"}, {"b.1000.exr", "b.2001.exr", "b.10010.exr"}, {}},
      {{"--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "-o", "b.png"},
       {"B.FACEINDEX.1001.PNG"},
       {"b.Normal.1001.png", "b.FaceIndex.1001.png"}},
      {{"--bake-uv", "--passes", "Normal,FaceIndex", "-o", "b.png"}, {}, {"b.Normal.png", "b.FaceIndex.png"}},
      {{"--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "-o", "b.exr"},
       {"x.1001.exr"},
       {"b.1001.exr"}},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    const RunPlan plan = Parse(row.args);
    EXPECT_EQ(BakeFiles(plan, PlanBakeJob(plan, kInfoTypes), kInfoTypes, row.others), row.files);
  }
}

// A scene with one object that has UVs on channel 1 and no geometry, which is enough for counting
// tiles.
velquin::render::Scene OneTriangle(Point3 a, Point3 b, Point3 c) {
  velquin::render::Scene scene;
  scene.objects.emplace_back();
  velquin::render::MapChannel& uv = scene.objects.back().maps[1];
  uv.tverts = {a, b, c};
  uv.tfaces = {{0, 1, 2}};
  return scene;
}

TEST(BakeTiles, TheTilesTheUvsReachAreCountedBeforeBaking) {
  struct Row {
    Point3 a, b, c;
    bool udim;
    size_t tiles;
  };
  // The third triangle spans u from 0 to 10 and v from 0 to 100. An edge that lies exactly on 10
  // or 100 opens no further tile, so the answer is 10 x 100 = 1000. Without udim the same UVs
  // count as one tile, and UVs that are wholly negative reach none.
  const Row rows[] = {
      {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.5f, 0.9f, 0}, true, 1},
      {{0.1f, 0.1f, 0}, {1.9f, 0.1f, 0}, {0.5f, 0.9f, 0}, true, 2},
      {{0, 0, 0}, {10, 0, 0}, {10, 100, 0}, true, 1000},
      {{0, 0, 0}, {10, 0, 0}, {10, 100, 0}, false, 1},
      {{-5, -5, 0}, {-4, -5, 0}, {-4, -4, 0}, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.tiles));
    EXPECT_EQ(UdimTilesReached(OneTriangle(row.a, row.b, row.c), 1, row.udim).size(), row.tiles);
  }
  // A tile's number is 1001 + column + 10 x row. The triangle lies on and above the line u = v, so
  // it touches 1002 (column 1, row 0) only at the point (1, 1). 1002 is expected all the same: the
  // count goes by the range the UVs span, 0.5 to 1.5 both ways, and may name more tiles than the
  // bake fills.
  const std::vector<int> two =
      UdimTilesReached(OneTriangle({0.5f, 0.5f, 0}, {1.5f, 1.5f, 0}, {0.5f, 1.5f, 0}), 1, true);
  EXPECT_EQ(two, (std::vector<int>{1001, 1002, 1011, 1012}));
  // Another channel reaches nothing.
  EXPECT_TRUE(UdimTilesReached(OneTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 2, true).empty());
}

}  // namespace

namespace {

// Every message is valid UTF-8 on one line: bytes quoted from a file that
// are not (a stray byte, a cut or overlong sequence, a surrogate, a control
// character) are shown as \xNN, and valid text is kept as it is.
TEST(Messages, QuotedBytesAreValidUtf8OnOneLine) {
  struct Row {
    std::string given, shown;
  };
  // In a bad sequence each byte is shown on its own. C0 AF and E0 80 AF are longer spellings of
  // "/", ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the last code
  // point. The string with the zero byte is given its length, since a plain literal would end at
  // the zero. A backslash in the given text is not doubled, so Windows paths stay readable.
  const Row rows[] = {
      {"channel 'R'", "channel 'R'"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.png \xC3\xA9 \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC.png \xC3\xA9 \xF0\x9F\x98\x80"},
      {"channel '\xFF\xFE'", "channel '\\xFF\\xFE'"},
      {"cut \xE6\x97", "cut \\xE6\\x97"},
      {"overlong \xC0\xAF and \xE0\x80\xAF", "overlong \\xC0\\xAF and \\xE0\\x80\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xF4\\x90\\x80\\x80"},
      {"line\nbreak\r\ttab\x7F", "line\\x0Abreak\\x0D\\x09tab\\x7F"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"C:\\out\\x.png", "C:\\out\\x.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(velquin::preview::PrintableUtf8(row.given), row.shown);
  }
}

}  // namespace

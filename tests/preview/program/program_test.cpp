// velquin-preview end to end: the program loads the real module, sets it up
// by name and renders; these tests read its images and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "../TestScenes.h"
#include "nlohmann/json.hpp"
#include "RunPreview.h"
#include "CoreMap.h"
#include "mesh/MeshLoader.h"
#include "scene/Shapes.h"

namespace {

namespace fs = std::filesystem;
using preview_test::ReadExr;
using preview_test::RunPreview;
using preview_test::Args;
using preview_test::SameBits;
using preview_test::Workspace;
using velquin::render::Image;

// These tests run the program as a separate process and compare what it leaves behind, its images,
// text, exit codes and folder contents, with values worked out here. Render adds an output name,
// runs and reads the EXR back, while tests that need the messages call RunPreview directly.
// Expected pixel values come from simple geometry in the z = 0 plane: HitOnPlane gives the point
// under a pixel for the camera that kFront also describes, and a formula gives the colour there.
// One test renders the same scenes in this process and demands identical bits. Files are kept in a
// Workspace per test, which several tests also compare with its earlier contents.
constexpr int kW = 48, kH = 36;
const std::vector<std::string> kSize = {"--width", std::to_string(kW), "--height", std::to_string(kH)};
// Straight down the z axis onto the z = 0 plane, as fixtures::FrontCamera.
const std::vector<std::string> kFront = {"--camera", "0,0,10,0,0,0", "--fov", "40"};

// Writes a rectangle at z = 0 as two triangles, split from the first corner to the third and wound
// counter-clockwise seen from +z when x0 < x1 and y0 < y1. The pair u0, u1 serves both texture
// axes: with -1 and 2 the lower left corner gets (-1, -1) and the upper right (2, 2).
std::string QuadObj(float x0, float y0, float x1, float y1, float u0 = 0, float u1 = 1) {
  std::ostringstream s;
  s << "v " << x0 << " " << y0 << " 0\nv " << x1 << " " << y0 << " 0\nv " << x1 << " " << y1 << " 0\nv " << x0 << " " << y1
    << " 0\n";
  s << "vt " << u0 << " " << u0 << "\nvt " << u1 << " " << u0 << "\nvt " << u1 << " " << u1 << "\nvt " << u0 << " " << u1 << "\n";
  // OBJ indices count from 1, and each corner pairs a position with the texture coordinate of the
  // same number.
  s << "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
  return s.str();
}

// Renders and reads the EXR; fails the test on a non-zero exit.
Image Render(const Workspace& ws, const std::vector<std::string>& args, const std::string& name = "out.exr") {
  std::vector<std::string> all = args;
  all.push_back("-o");
  all.push_back((ws / name).string());
  const preview_test::RunResult r = RunPreview(all, ws.path());
  // A fatal assertion cannot be used in a function that returns a value, so a failed run is
  // recorded and an empty image returned. Callers that loop over pixels should check the width or
  // count what they saw, or the loop passes on nothing.
  EXPECT_EQ(r.code, 0u) << r.err;
  if (r.code != 0) return Image();
  return ReadExr(ws / name);
}

// The quad is far larger than the view, so every pixel has the normal 0,0,1 and no background
// needs skipping. The colour must be the same with either camera normal range, and exact.
TEST(Program, CameraFacingQuadGivesHalfHalfAndZ) {
  Workspace ws;
  const fs::path quad = ws.Write("quad.obj", QuadObj(-9, -9, 9, 9));
  for (const char* full : {"false", "true"}) {
    SCOPED_TRACE(full);
    const Image img = Render(ws, Args({{quad.string(), "--infoType", "Normal", "--useFullCameraNormalRange", full}, kFront, kSize}));
    // Stops here on the empty image of a failed run, whose pixel loop would check nothing.
    ASSERT_EQ(img.width, kW);
    for (const AColor& c : img.pixels) ASSERT_EQ(c, AColor(0.5f, 0.5f, 1.0f, 1.0f));
  }
}

TEST(Program, FaceIndexPixelsDecodeToTheFaceUnderThem) {
  // A 4 x 3 grid of cells, two triangles each, split from lower left to upper right.
  const int cells = 4, rows = 3;
  const float size = 1.5f;
  Workspace ws;
  const fs::path grid = ws.Write("grid.obj", preview_test::GridObj(cells, rows, size));
  const Image img = Render(ws, Args({{grid.string(), "--infoType", "FaceIndex"}, kFront, {"--width", "64", "--height", "48"}}));
  ASSERT_EQ(img.width, 64);
  // The comparison below multiplies by this float, as dividing by 255 could round to a
  // neighbouring value and break the exact match.
  const float k = 1.0f / 255.0f;
  std::set<int> seen;
  const velquin::render::Camera cam = velquin::render::fixtures::FrontCamera();
  for (int py = 0; py < img.height; ++py) {
    for (int px = 0; px < img.width; ++px) {
      const AColor c = img.at(px, py);
      if (c.a == 0.0f) continue;
      // Every channel is a whole byte times the byte scale: no blending.
      const int r = static_cast<int>(std::lround(c.r * 255)), g = static_cast<int>(std::lround(c.g * 255));
      ASSERT_EQ(c.r, static_cast<float>(r) * k) << px << "," << py;
      ASSERT_EQ(c.g, static_cast<float>(g) * k) << px << "," << py;
      ASSERT_EQ(c.b, 0.0f);
      // Red is the low byte and green the next: face 13 is (13, 0), and face 256 would be (0, 1).
      const int face = r + 256 * g;
      const Point3 p = velquin::render::fixtures::HitOnPlane(cam, img.width, img.height, px, py);
      // Plane to cell units with the origin at the grid's lower left corner: x = -3 gives -3 / 1.5
      // + 2 = 0, and x = 3 gives 4.
      const float u = p.x / size + cells / 2.0f, v = p.y / size + rows / 2.0f;
      const int i = static_cast<int>(u), j = static_cast<int>(v);
      const float fu = u - i, fv = v - j;
      // On a cell edge or the diagonal either neighbour may win through rounding, so a thin band
      // there is left out. The lower bounds also drop points just outside the left and bottom
      // edges, where the cast yields 0 and the fraction is negative.
      if (std::fabs(fu - fv) < 1e-3f || fu < 1e-3f || fv < 1e-3f || u >= cells || v >= rows) continue;
      // Cells are numbered row by row with two faces each, the second above the diagonal. Column 2
      // of row 1, above the diagonal, is (1 * 4 + 2) * 2 + 1 = 13.
      EXPECT_EQ(face, (j * cells + i) * 2 + (fv > fu ? 1 : 0)) << px << "," << py;
      seen.insert(face);
    }
  }
  // All 24 faces must have been seen, so neither the skipped band nor an empty image can hide a
  // gap.
  EXPECT_EQ(seen.size(), static_cast<size_t>(cells * rows * 2));
}

// With wrapping off the coordinates must reach the float file as they are, neither clamped nor
// wrapped.
TEST(Program, UvRampKeepsNegativeValuesInExr) {
  Workspace ws;
  // UVs from -1 to 2 over the quad, unwrapped.
  const fs::path quad = ws.Write("ramp.obj", QuadObj(-4, -3, 4, 3, -1, 2));
  const Image img = Render(ws, Args({{quad.string(), "--infoType", "UvwCoords", "--wrapMode", "None"}, kFront, kSize}));
  const velquin::render::Camera cam = velquin::render::fixtures::FrontCamera();
  bool negative = false, overOne = false;
  for (int py = 0; py < img.height; ++py) {
    for (int px = 0; px < img.width; ++px) {
      const Point3 p = velquin::render::fixtures::HitOnPlane(cam, img.width, img.height, px, py);
      // Keeps 0.01 inside the quad's edges at 4 and 3, where a pixel could just miss it.
      if (std::fabs(p.x) > 3.99f || std::fabs(p.y) > 2.99f) continue;
      const AColor c = img.at(px, py);
      // The ramp is linear across the quad: x = -4 gives -1, x = 0 gives 0.5 and x = 4 gives 2.
      // The green channel does the same over y from -3 to 3.
      EXPECT_NEAR(c.r, -1 + 3 * (p.x + 4) / 8, 1e-5) << px << "," << py;
      EXPECT_NEAR(c.g, -1 + 3 * (p.y + 3) / 6, 1e-5) << px << "," << py;
      negative = negative || c.r < 0;
      overOne = overOne || c.r > 1;
    }
  }
  // Both ends of the ramp must really have been in view; an empty image fails here too.
  EXPECT_TRUE(negative);
  EXPECT_TRUE(overOne);
}

TEST(Program, ExrHoldsExactlyWhatTheCoreEvaluates) {
  // The same scene rendered here with the evaluation core: every bit of
  // every pixel must agree, for each information type and for a mesh whose
  // UVs run negative.
  Workspace ws;
  const fs::path ramp = ws.Write("ramp.obj", QuadObj(-4, -3, 4, 3, -1.5f, 2.5f));
  struct Row {
    std::vector<std::string> args;
    // The numbers the core uses for the options given in args. The data channel counts from 0 here
    // but from 1 on the command line, so --dataChannel 2 stands beside 1, while the mapping
    // channel is the same number in both.
    int infoType, wrapMode, coordSys, uvwChannel, dataChannel;
    bool fullRange;
    bool mesh;
  };
  std::vector<Row> rows;
  // The eight types by number with nothing else set, so the remaining values are the program's
  // defaults: wrap mode 2, frame 0, mapping channel 1 and data channel 0.
  for (int i = 0; i < 8; ++i) rows.push_back({{"--infoType", std::to_string(i)}, i, 2, 0, 1, 0, false, false});
  rows.push_back({{"--infoType", "Normal", "--coordSys", "Object", "--useFullCameraNormalRange", "true"}, 3, 2, 2, 1, 0, true, false});
  rows.push_back({{"--infoType", "RefractVector", "--coordSys", "World"}, 5, 2, 1, 1, 0, false, false});
  rows.push_back({{"--infoType", "VertexData", "--dataChannel", "2", "--wrapMode", "Clamp"}, 7, 1, 0, 1, 1, false, false});
  rows.push_back({{"--infoType", "UvwCoords", "--uvwChannel", "2", "--wrapMode", "None"}, 2, 0, 0, 2, 0, false, false});
  rows.push_back({{ramp.string(), "--infoType", "UvwCoords", "--wrapMode", "None", "--camera", "0,0,10,0,0,0", "--fov", "40"},
                  2, 0, 0, 1, 0, false, true});
  for (const Row& row : rows) {
    std::string name;
    for (const auto& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    const Image program = Render(ws, Args({row.args, kSize}));
    velquin::render::CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.wrapMode = row.wrapMode;
    map.settings.coordSys = row.coordSys;
    map.settings.uvwChannel = row.uvwChannel;
    map.settings.dataChannel = row.dataChannel;
    map.settings.useFullCameraNormalRange = row.fullRange;
    velquin::render::Scene scene;
    // The scene must be built as the program builds it: the mesh row loads the same file and uses
    // the camera that its arguments spell out, and the others take the default scene.
    if (row.mesh) {
      scene.objects.push_back(velquin::render::LoadMesh(ramp.string()));
      scene.camera = velquin::render::fixtures::FrontCamera();
    } else {
      // The cast keeps this from being an integer division, which would give 1 instead of 48 / 36
      // = 1.333.
      scene = velquin::render::DefaultScene(static_cast<float>(kW) / kH);
    }
    velquin::render::RenderOptions opt = velquin::render::fixtures::SmallOptions(kW, kH, 2);
    opt.request = map.Request();
    const Image here = velquin::render::Render(scene, map, opt);
    EXPECT_TRUE(SameBits(program, here));
  }
}

// The box spans x from -1 to 3 and y from -2 to 1, and the colour is the position within it: x = 1
// gives (1 + 1) / 4 = 0.5.
TEST(Program, BoundingBoxCornersReachZeroAndOne) {
  Workspace ws;
  const fs::path quad = ws.Write("box.obj", QuadObj(-1, -2, 3, 1));
  const Image img = Render(ws, Args({{quad.string(), "--infoType", "ObjectBoundingBox"}, kFront, {"--width", "64", "--height", "48"}}));
  const velquin::render::Camera cam = velquin::render::fixtures::FrontCamera();
  // Starting values beyond 0..1 on the wrong side, so the first covered pixel replaces them, and
  // an image without one fails the checks at the end.
  float lo[2] = {2, 2}, hi[2] = {-2, -2};
  for (int py = 0; py < img.height; ++py) {
    for (int px = 0; px < img.width; ++px) {
      const AColor c = img.at(px, py);
      if (c.a == 0.0f) continue;
      const Point3 p = velquin::render::fixtures::HitOnPlane(cam, img.width, img.height, px, py);
      EXPECT_NEAR(c.r, (p.x + 1) / 4, 1e-5);
      EXPECT_NEAR(c.g, (p.y + 2) / 3, 1e-5);
      EXPECT_EQ(c.b, 0.5f);  // flat box: 0 in -1..1
      lo[0] = std::min(lo[0], c.r), lo[1] = std::min(lo[1], c.g);
      hi[0] = std::max(hi[0], c.r), hi[1] = std::max(hi[1], c.g);
    }
  }
  // Pixels need not fall exactly on the border, so the extremes are asked to come within 0.05 of 0
  // and 1.
  EXPECT_LT(lo[0], 0.05f);
  EXPECT_LT(lo[1], 0.05f);
  EXPECT_GT(hi[0], 0.95f);
  EXPECT_GT(hi[1], 0.95f);
}

TEST(Program, VertexDataInterpolatesOverOneTriangle) {
  Workspace ws;
  // Vertex colours become vertex-data channels 0, 1, 2; the block's
  // dataChannel 1 is channel 0, the red one.
  const fs::path tri = ws.Write("tri.obj", "v -3 -2 0 0.2 0 0\nv 3 -2 0 0.4 0 0\nv 0 3 0 0.6 0 0\nf 1 2 3\n");
  const Image img = Render(ws, Args({{tri.string(), "--infoType", "VertexData", "--dataChannel", "1", "--wrapMode", "None"}, kFront, kSize}));
  const velquin::render::Camera cam = velquin::render::fixtures::FrontCamera();
  int checked = 0;
  for (int py = 0; py < img.height; ++py) {
    for (int px = 0; px < img.width; ++px) {
      const AColor c = img.at(px, py);
      if (c.a == 0.0f) continue;
      const Point3 p = velquin::render::fixtures::HitOnPlane(cam, img.width, img.height, px, py);
      // Barycentric weights of the triangle (-3,-2), (3,-2), (0,3). The height gives l2, and x =
      // -3 * l0 + 3 * l1 then gives l1. At (0,-2) they are 0.5, 0.5 and 0, so the expected value
      // is 0.1 + 0.2 = 0.3.
      const float l2 = (p.y + 2) / 5, l1 = (p.x + 3 - 3 * l2) / 6, l0 = 1 - l1 - l2;
      const float expected = 0.2f * l0 + 0.4f * l1 + 0.6f * l2;
      EXPECT_NEAR(c.r, expected, 1e-5);
      // A vertex-data channel is one number, shown as grey in all three colours.
      EXPECT_EQ(c.r, c.g);
      EXPECT_EQ(c.g, c.b);
      ++checked;
    }
  }
  // The checks above run on covered pixels alone, so a fair number of them must exist.
  EXPECT_GT(checked, 50);
}

// Several samples per pixel are used so that any dependence on how work is divided, in sampling or
// in summing, would show up in the bits.
TEST(Program, OneAndEightThreadsGiveTheSameImage) {
  Workspace ws;
  const auto args = Args({{"--infoType", "Normal", "--coordSys", "World", "--samples", "4"}, kSize});
  const Image one = Render(ws, Args({args, {"--threads", "1"}}), "one.exr");
  const Image eight = Render(ws, Args({args, {"--threads", "8"}}), "eight.exr");
  EXPECT_TRUE(SameBits(one, eight));
}

TEST(Program, SavedSettingsLoadToTheSameImage) {
  Workspace ws;
  const std::string saved = (ws / "settings.vqt").string();
  const Image first = Render(ws, Args({{"--infoType", "UvwCoords", "--wrapMode", "Clamp", "--uvwChannel", "2", "--save", saved}, kSize}), "a.exr");
  ASSERT_TRUE(fs::exists(saved));
  // No setting is repeated on this command line, so the values can come from the saved file alone.
  const Image loaded = Render(ws, Args({{"--load", saved}, kSize}), "b.exr");
  EXPECT_TRUE(SameBits(first, loaded));
  // A fresh texture differs: the settings really came from the file.
  const Image fresh = Render(ws, kSize, "c.exr");
  EXPECT_FALSE(SameBits(first, fresh));
}

// With no arguments the program picks the output name itself and writes it into the folder it runs
// in, which must then hold that one file.
TEST(Program, NoArgumentsWritesTheContactSheet) {
  Workspace ws;
  const preview_test::RunResult r = RunPreview({}, ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_TRUE(fs::exists(ws / "velquin-preview.png"));
  EXPECT_EQ(ws.Files(), std::vector<std::string>{"velquin-preview.png"});
  EXPECT_NE(r.out.find("velquin-preview.png: 1536 x 620, 1 sample per pixel,"), std::string::npos) << r.out;
  // Load, render and write times apart.
  for (const char* part : {", load ", " s, render ", " s, write ", " s, ", "samples/s"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
  }
}

TEST(Program, OtherFilesOfTheFolderAreLeftAlone) {
  Workspace ws;
  // Names a writer with fixed temporary names would take over.
  ws.Write("out.png.partial", "a user's file");
  ws.Write("s.vqs.tmp", "another user's file");
  ws.Write("out.png", "an old image");
  const auto before = ws.Listing();
  const preview_test::RunResult r =
      RunPreview(Args({{"--save", (ws / "s.vqs").string(), "-o", (ws / "out.png").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const auto after = ws.Listing();
  // The three files from before and the new s.vqs; out.png was replaced, and no temporary file
  // stays behind.
  EXPECT_EQ(after.size(), 4u);
  EXPECT_TRUE(after.at("out.png.partial") == before.at("out.png.partial"));
  EXPECT_TRUE(after.at("s.vqs.tmp") == before.at("s.vqs.tmp"));
  // The old text of out.png must have given way to a PNG signature.
  EXPECT_EQ(after.at("out.png").contents.rfind("\x89PNG", 0), 0u);
  EXPECT_GT(after.at("s.vqs").size, 0u);
}

TEST(Program, FileNamesRoundTrip) {
  Workspace ws;
  const std::string mesh = QuadObj(-9, -9, 9, 9);
  ws.Write("quad.obj", mesh);
  // Under Wine a path that starts with "/" is a Linux path, and drive Z: is
  // the Linux root: a mesh written to Z:\tmp is /tmp/... for the program.
  const std::string linuxName = "velquin-preview-" + std::to_string(GetCurrentProcessId()) + ".obj";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program opens it. The folder is shared with other processes, which is why the name carries
  // the process id.
  std::ofstream(fs::path("Z:\\tmp") / linuxName, std::ios::binary) << mesh;
  // 246 + 4 = 250 characters, five short of the usual limit of 255 for one name, so a longer
  // suffix for a temporary name would not fit.
  const std::string longName = std::string(246, 'n') + ".png";
  const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac";  // two kanji, in UTF-8
  // Built from UTF-8 on purpose: on Windows a path made from a plain std::string is read in the
  // ANSI code page, which would garble the two characters. The empty component leaves a separator
  // at the end of the folder for the name to follow.
  std::ofstream(fs::u8path((ws / "").u8string() + japanese + ".obj"), std::ios::binary) << mesh;
  struct Row {
    const char* what;
    std::string mesh, output;  // as given; the output's name in the folder
    std::string name;
  };
  const Row rows[] = {
      {"250-character output name", (ws / "quad.obj").string(), (ws / longName).string(), longName},
      {"UTF-8 output name", (ws / "quad.obj").string(), (ws / "").u8string() + japanese + ".png", japanese + ".png"},
      {"UTF-8 mesh name", (ws / "").u8string() + japanese + ".obj", (ws / "m.exr").string(), "m.exr"},
      {"absolute Linux-style mesh path", "/tmp/" + linuxName, (ws / "a.exr").string(), "a.exr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const preview_test::RunResult r = RunPreview(Args({{row.mesh, "-o", row.output}, kSize}), ws.path());
    EXPECT_EQ(r.code, 0u) << r.err;
    const auto files = ws.Listing();
    // A missing entry ends the test here, before the lookup below would throw.
    ASSERT_EQ(files.count(row.name), 1u);
    EXPECT_GT(files.at(row.name).size, 0u);
    // The summary must repeat the name byte for byte as it was given, also for UTF-8 and long
    // names.
    EXPECT_NE(r.out.find(row.output + ": 48 x 36"), std::string::npos) << r.out;
  }
  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up cannot fail the test.
  fs::remove(fs::path("Z:\\tmp") / linuxName, ec);
}

// Renders once with the camel-case option names and once with the hyphenated ones, same values in
// the same order. If a hyphenated name were refused, Render would report the exit code.
TEST(Program, KebabCaseNamesAreTheScriptNames) {
  Workspace ws;
  const Image script = Render(ws, Args({{"--infoType", "UvwCoords", "--wrapMode", "None", "--coordSys", "World", "--uvwChannel",
                                         "2", "--dataChannel", "3", "--useFullCameraNormalRange", "true"},
                                        kSize}),
                              "script.exr");
  const Image kebab = Render(ws, Args({{"--info-type", "UvwCoords", "--wrap-mode", "None", "--coord-sys", "World", "--uvw-channel",
                                        "2", "--data-channel", "3", "--use-full-camera-normal-range", "true"},
                                       kSize}),
                             "kebab.exr");
  EXPECT_TRUE(SameBits(script, kebab));
}

TEST(Program, NumbersOutsideTheRangeAreClampedWithAWarning) {
  Workspace ws;
  // An out-of-range option, the legal option it must amount to, and the warning expected for it.
  struct Row {
    std::vector<std::string> given, clamped;
    std::string warning;
  };
  // The first row is typed as --uvw-channel, yet its warning uses the script name. The rows cover
  // a value above the upper end (99) and two below the lower end (1 and 0, the latter being None).
  const Row rows[] = {
      {{"--uvw-channel", "200"}, {"--uvwChannel", "99"}, "--uvwChannel 200 is outside its range; set to 99"},
      {{"--dataChannel", "0"}, {"--dataChannel", "1"}, "--dataChannel 0 is outside its range; set to 1"},
      {{"--wrapMode", "-4"}, {"--wrapMode", "None"}, "--wrapMode -4 is outside its range; set to 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.warning);
    // Run directly, not through Render, because the messages are needed as well as the image.
    std::vector<std::string> args = Args({{"--infoType", "UvwCoords"}, row.given, kSize, {"-o", (ws / "given.exr").string()}});
    const preview_test::RunResult r = RunPreview(args, ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    // One warning about the value (others may name channels the scene lacks).
    std::istringstream lines(r.err);
    std::vector<std::string> about;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("outside its range") != std::string::npos) about.push_back(line);
    }
    // Stops here if there is no such line, before the first one is read.
    ASSERT_EQ(about.size(), 1u) << r.err;
    EXPECT_EQ(about[0].rfind("velquin-preview: warning: " + row.warning + ", as the texture clamps it", 0), 0u) << r.err;
    const Image clamped = Render(ws, Args({{"--infoType", "UvwCoords"}, row.clamped, kSize}), "clamped.exr");
    // The warning alone is not enough: the image must equal the one rendered with the legal value.
    EXPECT_TRUE(SameBits(ReadExr(ws / "given.exr"), clamped));
  }
}

// The sphere must come out opaque black for vertex data. The normal pass over the same pixels
// shows that this is no general failure to shade, as none of its covered pixels may be black.
TEST(Program, MaterialEditorSampleHasNoVertexData) {
  Workspace ws;
  const Image vd = Render(ws, Args({{"--mtl-editor", "--infoType", "VertexData"}, kSize}), "vd.exr");
  const Image n = Render(ws, Args({{"--mtl-editor", "--infoType", "Normal", "--coordSys", "World"}, kSize}), "n.exr");
  int covered = 0;
  for (size_t i = 0; i < vd.pixels.size(); ++i) {
    if (vd.pixels[i].a == 0.0f) continue;
    ++covered;
    EXPECT_EQ(vd.pixels[i], AColor(0, 0, 0, 1));
    EXPECT_NE(n.pixels[i], AColor(0, 0, 0, 1));
  }
  // At least a quarter of the frame, 48 * 36 / 4 = 432 pixels, must be covered for the comparison
  // to mean anything.
  EXPECT_GT(covered, kW * kH / 4);
}

// Counts occurrences, moving on by one character after each hit, so overlapping ones count too:
// "aa" occurs twice in "aaa". Counting "\n" gives the number of complete lines.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The contact sheet shows the default scene under several information types, yet each object may
// complain once per missing channel, not once per picture.
TEST(Program, MissingChannelsAreWarnedAboutOnce) {
  Workspace ws;
  preview_test::RunResult r =
      RunPreview(Args({{"--all", "--uvwChannel", "5", "--dataChannel", "4", "-o", (ws / "s.png").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  for (const char* object : {"sphere", "box", "torus", "ground"}) {
    SCOPED_TRACE(object);
    EXPECT_EQ(Count(r.err, std::string(object) + ": no mapping channel 5"), 1u) << r.err;
    // Named as given: --dataChannel 4 is the mesh's channel 3, which the panel calls 4.
    EXPECT_EQ(Count(r.err, std::string(object) + ": no vertex-data channel 4"), 1u) << r.err;
  }
  // The material editor's sample sphere is no scene of the user's: a
  // vertex-data channel it lacks is not warned about.
  r = RunPreview(Args({{"--mtl-editor", "--infoType", "VertexData", "--dataChannel", "3", "-o", (ws / "m.png").string()},
                       kSize}),
                 ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  // The whole error stream is compared, so any other message would fail this as well.
  EXPECT_EQ(r.err, "");
  // What the map does not ask for is not warned about.
  r = RunPreview(Args({{"--infoType", "Normal", "--uvwChannel", "5", "-o", (ws / "n.png").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u);
  // Normals do not read the mapping channel, so its absence is of no concern here.
  EXPECT_EQ(r.err, "");
}

TEST(Program, BadInputEndsWithOneLineAndNoOutput) {
  Workspace ws;
  const fs::path badObj = ws.Write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n");
  const fs::path garbage = ws.Write("garbage.vqt", "this is not a chunk file");
  const std::string out = (ws / "out.png").string();
  // A folder with a mesh's name, for the row that passes it as the mesh.
  fs::create_directory(ws / "models.obj");
  fs::create_directory(ws / "d");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    DWORD code;
    std::string message;  // a part of the line
  };
  // The exit code tells the kind of failure: 2 for a bad request or a warning under --strict, 3
  // for input that cannot be read, 4 for the module and 5 for output that cannot be written. The
  // rows for unknown names expect a valid name in the message, which the argument itself does not
  // contain.
  const Row rows[] = {
      // The plan's refusals are checked in-process by the program layer's
      // tests; one shows that they reach the exit code and stderr.
      {"unknown option", {"--bogus", "-o", out}, 2, "--bogus"},
      {"unknown enumeration name", {"--infoType", "Shiny", "-o", out}, 2, "FaceIndex"},
      {"unknown frame", {"--coordSys", "Screen", "-o", out}, 2, "Camera"},
      {"bad parameter value", {"--uvwChannel", "many", "-o", out}, 2, "uvwChannel"},
      {"mesh with a bad face", {badObj.string(), "-o", out}, 3, badObj.string() + ":4: face refers to a vertex that does not exist"},
      {"missing mesh", {(ws / "none.obj").string(), "-o", out}, 3, "cannot open the file"},
      {"unwritable output", {"-o", (ws / "no-such-folder" / "out.png").string()}, 5, "cannot write"},
      {"missing module", {"--module", (ws / "nowhere.dlt").string(), "-o", out}, 4, "cannot load the module"},
      {"damaged settings file", {"--load", garbage.string(), "-o", out}, 3, "cannot load " + garbage.string()},
      {"unwritable settings file", {"--save", (ws / "no-such-folder" / "s.vqt").string(), "-o", out}, 5, "cannot save"},
      {"folder as the mesh", {(ws / "models.obj").string(), "-o", out}, 3,
       "the mesh " + (ws / "models.obj").string() + " is a folder, not a file"},
      {"missing mesh, the reason", {(ws / "none.obj").string(), "-o", out}, 3, "none.obj: cannot open the file: No such file"},
      {"output named only by its extension", {"--passes", "Normal,FaceIndex", "-o", (ws / "d" / ".png").string()}, 2,
       "unknown image type ''"},
      {"a clamped setting under --strict", {"--strict", "--infoType", "12", "-o", out}, 2,
       "--infoType 12 is outside its range; set to 7, as the texture clamps it (a warning, which --strict makes an error)"},
      {"a missing channel under --strict", {"--strict", "--infoType", "UvwCoords", "--uvwChannel", "5", "-o", out}, 2,
       "no mapping channel 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const preview_test::RunResult r = RunPreview(row.args, ws.path());
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: ", 0), 0u) << r.err;
    // Exactly one line end, so the error is a single line and no warning precedes it.
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> files = ws.Files();
    std::sort(files.begin(), files.end());
    // The folder is shared by all rows, so a file left by any of them would show up from then on.
    EXPECT_EQ(files, (std::vector<std::string>{"bad.obj", "d", "garbage.vqt", "models.obj"}));
    // The file list shows the folder d as one name, so its inside is checked separately for the
    // row that aims its output there.
    EXPECT_TRUE(fs::is_empty(ws / "d"));
  }
}

// What a script reads: LF line ends and no console control codes.
void ExpectPlainText(const std::string& text) {
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// --json: stdout holds one JSON document and nothing else, for every mode;
// it names the files written (which exist), the time of each stage, the
// warnings and the settings; the summary goes to stderr.
TEST(Program, JsonIsOneDocumentOnStdoutForEveryMode) {
  Workspace ws;
  const fs::path quad = ws.Write("quad.obj", QuadObj(-1, -1, 1, 1));
  // Makes the layered file that the layer-sheet row reads, so it has to run before the table does.
  ASSERT_EQ(preview_test::RunTo(ws, Args({{"--passes", "Normal,FaceIndex"}, kSize}), "layers.exr").code, 0u);
  struct Row {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    std::vector<std::string> timings;
  };
  const std::string q = quad.string();
  // The stages depend on the mode: a pick or a channel list without an output has no write stage,
  // a bake reports load and bake, and a layer sheet reads a file instead of loading a scene.
  const Row rows[] = {
      {"render", {q, "--infoType", "Normal", "-o", "r.exr"}, {"r.exr"}, {"load", "render", "write"}},
      {"contact-sheet", {"--all", "-o", "s.png"}, {"s.png"}, {"load", "render", "write"}},
      {"passes", {q, "--passes", "Normal,FaceIndex", "-o", "p.png"}, {"p.Normal.png", "p.FaceIndex.png"},
       {"load", "render", "write"}},
      {"pick", {q, "--pick", "24,18", "--passes", "Normal", "-o", "k.exr"}, {"k.exr"}, {"load", "render", "write"}},
      {"pick", {q, "--pick", "24,18", "--passes", "Normal"}, {}, {"load", "render"}},
      {"bake", {q, "--bake-uv", "-o", "b.png"}, {"b.png"}, {"load", "bake"}},
      {"list-channels", {q, "--list-channels"}, {}, {"load"}},
      {"layer-sheet", {"--layer-sheet", "layers.exr", "-o", "l.png"}, {"l.png"}, {"read", "write"}},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    const preview_test::RunResult r = RunPreview(Args({row.args, kFront, kSize, {"--json"}}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    ExpectPlainText(r.out);
    ExpectPlainText(r.err);
    // A plain json object would sort its keys and lose that order, which the comparison with
    // row.timings depends on.
    nlohmann::ordered_json doc;  // the stages in the order they ran
    ASSERT_NO_THROW(doc = nlohmann::ordered_json::parse(r.out)) << r.out;  // one document, nothing after it
    EXPECT_EQ(doc.at("mode"), row.mode);
    // The names stand as they were given, relative to the folder the program ran in, and in the
    // order of the passes.
    EXPECT_EQ(doc.at("outputs").get<std::vector<std::string>>(), row.outputs);
    for (const std::string& file : row.outputs) {
      EXPECT_TRUE(fs::exists(ws / file)) << file;
      EXPECT_NE(r.err.find(file), std::string::npos) << "the summary names " << file << " on stderr\n" << r.err;
    }
    std::vector<std::string> stages;
    for (const auto& [stage, seconds] : doc.at("timings").items()) {
      stages.push_back(stage);
      EXPECT_GE(seconds.get<double>(), 0.0) << stage;
    }
    EXPECT_EQ(stages, row.timings);
    EXPECT_TRUE(doc.at("warnings").is_array());
    EXPECT_TRUE(doc.at("settings").is_object());
    // Pixel 24,18 is at the middle of the 48 x 36 image, where the quad faces the camera. That
    // fixes the object's name and the normal's colour.
    if (std::string(row.mode) == "pick") {
      EXPECT_EQ(doc.at("x"), 24);
      EXPECT_EQ(doc.at("object"), "quad");
      EXPECT_EQ(doc.at("passes").at("Normal").get<std::vector<float>>(), (std::vector<float>{0.5f, 0.5f, 1.0f}));
      EXPECT_EQ(doc.at("settings").at("passes"), nlohmann::ordered_json::array({"Normal"}));
    }
  }
  // The settings as the texture holds them, and the warnings as given.
  const preview_test::RunResult r =
      RunPreview(Args({{q, "--infoType", "12", "--wrapMode", "Clamp", "-o", "c.exr", "--json"}, kFront, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("settings").at("infoType"), "VertexData");
  EXPECT_EQ(doc.at("settings").at("wrapMode"), "Clamp");
  EXPECT_EQ(doc.at("settings").at("width"), kW);
  // The whole list is compared, order included. The last type is 7, so 12 is clamped to
  // VertexData, and that in turn brings the second warning, as the quad has no vertex data for the
  // default channel 1.
  EXPECT_EQ(doc.at("warnings"), nlohmann::json::array({"--infoType 12 is outside its range; set to 7, as the texture clamps it",
                                                       "quad: no vertex-data channel 1"}));
  // Without --json the summary is on stdout.
  const preview_test::RunResult plain = RunPreview(Args({{q, "-o", "plain.exr"}, kFront, kSize}), ws.path());
  ASSERT_EQ(plain.code, 0u) << plain.err;
  EXPECT_EQ(plain.out.rfind("plain.exr: ", 0), 0u) << plain.out;
  ExpectPlainText(plain.out);
}

TEST(Program, HelpListsTheModulesInformationTypes) {
  Workspace ws;
  const preview_test::RunResult r = RunPreview({"--help"}, ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  ExpectPlainText(r.out);
  // The numbers in parentheses are those --infoType accepts in place of a name. The text is
  // matched with its line breaks, so the wrapping of the list matters too.
  EXPECT_NE(r.out.find("Information types (--infoType takes one, --passes a comma list or all):\n  FaceIndex (0), "
                       "BaryCoords (1), UvwCoords (2), Normal (3), ReflectVector (4), RefractVector (5), "
                       "ObjectBoundingBox (6), VertexData (7)\n"),
            std::string::npos)
      << r.out;
  const preview_test::RunResult version = RunPreview({"--version"}, ws.path());
  EXPECT_EQ(version.code, 0u);
  EXPECT_EQ(version.out.rfind("velquin-preview ", 0), 0u) << version.out;
  EXPECT_EQ(Count(version.out, "\n"), 1u) << version.out;
}

}  // namespace

namespace {

// A cancel is seen while a file is encoded, not only between files: a stop
// at any progress report of the write stops the run, names the stage it
// stopped and writes nothing.
TEST(Program, ACancelWhileAFileIsEncodedStopsTheRun) {
  Workspace ws;
  // A tall, narrow image is cheap to render but takes many steps to write: 512 / 16 = 32 blocks.
  const std::vector<std::string> run = {"--infoType", "Normal", "--width", "16", "--height", "512", "-o", "w.exr"};
  int whileWriting = 0;
  // Runs the program again and again, allowing one more progress report each time, so the cancel
  // moves through all the stages in turn. The loop ends with the first run that finishes; the
  // bound of 1000 guards against one that does not.
  for (int after = 0; after < 1000; ++after) {
    SCOPED_TRACE("cancelled after " + std::to_string(after) + " reports");
    const preview_test::RunResult r =
        RunPreview(run, ws.path(), {"VELQUIN_PREVIEW_CANCEL_AFTER=" + std::to_string(after)});
    if (r.code == 0) break;  // the run ended before that report
    ASSERT_EQ(r.code, 6u) << r.err;
    ASSERT_NE(r.err.find("cancelled; nothing was written"), std::string::npos) << r.err;
    // A cancelled run leaves nothing, so the same folder can serve the next one.
    EXPECT_TRUE(ws.Files().empty());
    if (r.err.find("(stopped while writing w.exr)") != std::string::npos) ++whileWriting;
  }
  // The file's 32 blocks of 16 lines are written one by one.
  EXPECT_GE(whileWriting, 16);
}

}  // namespace

namespace {

// Under a pipe each stage is one line, named as what it does, with its
// time (every stage here: the test shows them from the first millisecond).
TEST(Program, EachStageIsOneLineUnderAPipe) {
  Workspace ws;
  const fs::path quad = ws.Write("quad.obj", QuadObj(-1, -1, 1, 1));
  const std::string q = quad.string();
  // Two quads whose UVs lie in neighbouring tiles: u from 0.2 to 0.8 is tile 1001, and u from 1.2
  // to 1.8 is tile 1002.
  const std::string tiles =
      ws.Write("tiles.obj", preview_test::QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 0.2f, 1.8f, 0.8f}})).string();
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> stages;
  };
  // Stages repeat where the work does: each tile is baked and then written before the next one
  // starts, and a bake from another mesh loads two files, here the same one twice.
  const Row rows[] = {
      {{q, "-o", "r.exr"}, {"loading " + q, "rendering", "writing r.exr"}},
      {{q, "--passes", "Normal,FaceIndex", "-o", "p.png"},
       {"loading " + q, "rendering", "writing p.Normal.png", "writing p.FaceIndex.png"}},
      {{q, "--bake-uv", "-o", "b.png"}, {"loading " + q, "baking", "writing b.png"}},
      {{tiles, "--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "-o", "u.exr"},
       {"loading " + tiles, "baking", "writing u.1001.exr", "baking", "writing u.1002.exr"}},
      {{q, "--bake-uv", "--bake-from", q, "-o", "f.png"},
       {"loading " + q, "loading " + q, "building the search tree", "baking", "writing f.png"}},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    const preview_test::RunResult r =
        RunPreview(Args({row.args, kSize}), ws.path(), {"VELQUIN_PREVIEW_PROGRESS_AFTER_MS=0"});
    ASSERT_EQ(r.code, 0u) << r.err;
    ExpectPlainText(r.err);
    std::vector<std::string> stages;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "velquin-preview: ";
      // Stage lines end in a time, " s"; warnings and other text on the same stream are passed
      // over.
      if (line.rfind(prefix, 0) != 0 || line.size() < 2 || line.substr(line.size() - 2) != " s") continue;
      // The last colon is the one before the time. An earlier one may belong to the program's
      // prefix or to a drive letter in a path.
      const size_t colon = line.rfind(": ");
      // "velquin-preview: rendering: 0.1 s" has its prefix in the first 17 characters and the last
      // colon at 26, so 9 characters remain: "rendering".
      stages.push_back(line.substr(prefix.size(), colon - prefix.size()));
    }
    EXPECT_EQ(stages, row.stages) << r.err;
  }
}

}  // namespace

namespace {

// A warning known only once the bake has run still ends a --strict run
// with exit 2, and nothing is written; without --strict the bake is kept.
TEST(Program, StrictStopsABakeWhoseWarningComesAfterIt) {
  Workspace ws;
  // The UVs run from 0 to 2 on both axes and both triangles reach past 1, hence the "2 triangles"
  // in the message.
  const fs::path wide = ws.Write("wide.obj", QuadObj(-1, -1, 1, 1, 0, 2));
  const auto before = ws.Listing();
  preview_test::RunResult r = RunPreview(Args({{wide.string(), "--bake-uv", "--strict", "-o", "b.png"}, kSize}), ws.path());
  EXPECT_EQ(r.code, 2u) << r.err;
  // Compared in full: the error must be the only text on stderr, with the warning's own wording
  // inside it.
  EXPECT_EQ(r.err,
            "velquin-preview: error: 2 triangles have UVs outside 0..1; their texels there are left out (--udim bakes UDIM "
            "tiles) (a warning, which --strict makes an error)\n");
  EXPECT_EQ(r.out, "");
  // Comparing whole listings also catches a change to the mesh file, not just a new file.
  EXPECT_TRUE(ws.Listing() == before);
  // The same bake without --strict must succeed, with the same message as a warning and the image
  // in place.
  r = RunPreview(Args({{wide.string(), "--bake-uv", "-o", "b.png"}, kSize}), ws.path());
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_NE(r.err.find("velquin-preview: warning: 2 triangles have UVs outside 0..1"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(ws / "b.png"));
}

}  // namespace

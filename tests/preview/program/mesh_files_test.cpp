// velquin-preview on glTF and OBJ files: the channels a file offers reach
// the map with the file's values, --list-channels lists them, and files that
// cannot be rendered end the run with their name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../GltfFixture.h"
#include "../TestScenes.h"
#include "RunPreview.h"
#include "CoreMap.h"
#include "mesh/MeshLoader.h"

namespace {

namespace fs = std::filesystem;
using preview_test::ReadExr;
using preview_test::RunPreview;
using preview_test::Workspace;
using velquin::render::Image;

// The frame holds 48 * 36 = 1728 pixels. The program's arguments and the render made in this
// process both take their size from these two constants, so their pixel buffers can be compared
// whole.
constexpr int kW = 48, kH = 36;

// Takes the first list by value, so the caller's list is not changed and calls can be nested to
// chain several argument lists.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These arguments must describe the same view as FrontCamera() at kW by kH. If one side changes
// alone, the bitwise comparison fails and the hit points no longer belong to their pixels.
const std::vector<std::string> kView = {"--camera", "0,0,10,0,0,0", "--fov",  "40",
                                        "--width",  std::to_string(kW), "--height", std::to_string(kH)};

TEST(ProgramMeshFiles, GltfChannelsRenderWithTheFileValues) {
  Workspace ws;
  const velquin_test::GltfFixture quad = velquin_test::TwoUvSetsQuad();
  const fs::path gltf = ws / "quad.gltf";
  const fs::path glb = ws / "quad.glb";
  quad.WriteEmbedded(gltf);
  quad.WriteGlb(glb);
  struct Row {
    const char* name;
    fs::path file;
    std::vector<std::string> args;
    // The settings that match the row's arguments. uvwChannel is the number given on the command
    // line, but dataChannel counts from zero: "--dataChannel 3" pairs with 2 here.
    int infoType, uvwChannel, dataChannel;
    // The value at the hit point (x, y) of the quad, per the fixture.
    float (*expected)(float x, float y);
  };
  // A row with a function is checked pixel by pixel: x = -4 gives 0.125, x = 0 gives 0.5 and x = 4
  // gives 0.875. The nullptr rows are checked only against a range of values.
  const Row rows[] = {
      {"UvwCoords on channel 2 (TEXCOORD_1)", gltf, {"--infoType", "UvwCoords", "--uvwChannel", "2"}, 2, 2, 1,
       [](float x, float) { return 0.125f + 0.75f * (x + 4) / 8; }},
      {"VertexData 1 (_TEMPERATURE)", gltf, {"--infoType", "VertexData", "--dataChannel", "1"}, 7, 1, 0, nullptr},
      {"VertexData 3 (_WIND.y) from .glb", glb, {"--infoType", "VertexData", "--dataChannel", "3"}, 7, 1, 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path out = ws / "out.exr";
    const preview_test::RunResult r =
        RunPreview(Concat(Concat({row.file.string(), "--wrapMode", "None"}, row.args), Concat(kView, {"-o", out.string()})),
                   ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    // A warning leaves the exit code at 0, so stderr is checked as well.
    EXPECT_EQ(r.err, "");
    const Image program = ReadExr(out);
    // The same scene evaluated here with the core, bit for bit.
    velquin::render::CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.wrapMode = 0;
    map.settings.uvwChannel = row.uvwChannel;
    map.settings.dataChannel = row.dataChannel;
    velquin::render::Scene scene;
    scene.objects.push_back(velquin::render::LoadMesh(row.file.string()));
    scene.camera = velquin::render::fixtures::FrontCamera();
    velquin::render::RenderOptions opt = velquin::render::fixtures::SmallOptions(kW, kH, 2);
    opt.request = map.Request();
    const Image here = velquin::render::Render(scene, map, opt);
    // Must stop the test on a mismatch, because the memcmp below reads here's byte count from both
    // buffers.
    ASSERT_EQ(program.pixels.size(), here.pixels.size());
    EXPECT_EQ(std::memcmp(program.pixels.data(), here.pixels.data(), here.pixels.size() * sizeof(AColor)), 0);
    // And the values themselves: within the file's range, and where the
    // attribute is linear in x, the value the file gives there.
    int covered = 0;
    for (int py = 0; py < kH; ++py) {
      for (int px = 0; px < kW; ++px) {
        const AColor c = program.at(px, py);
        // Pixels with zero alpha have no hit point on the quad to compare with.
        if (c.a == 0.0f) continue;
        ++covered;
        const Point3 p = velquin::render::fixtures::HitOnPlane(velquin::render::fixtures::FrontCamera(), kW, kH, px, py);
        if (row.expected) {
          EXPECT_NEAR(c.r, row.expected(p.x, p.y), 2e-6f) << px << "," << py;
          // Green follows y: 0.25 at y = -3, 0.5 at y = 0 and 0.75 at y = 3.
          EXPECT_NEAR(c.g, 0.25f + 0.5f * (p.y + 3) / 6, 2e-6f) << px << "," << py;
        } else if (row.dataChannel == 0) {
          // The small margin allows for rounding at the ends of the range.
          EXPECT_GE(c.r, 0.25f - 1e-6f);
          EXPECT_LE(c.r, 1.0f + 1e-6f);
        } else {
          EXPECT_GE(c.r, 2.0f - 1e-5f);
          EXPECT_LE(c.r, 8.0f + 1e-5f);
        }
      }
    }
    // More than 432 of the 1728 pixels must be covered. Without this, an empty image would pass
    // the loop above with nothing checked.
    EXPECT_GT(covered, kW * kH / 4);
  }
}

TEST(ProgramMeshFiles, ListChannelsPrintsWhatTheFileOffers) {
  Workspace ws;
  const fs::path gltf = ws / "quad.gltf";
  velquin_test::TwoUvSetsQuad().WriteEmbedded(gltf);
  const preview_test::RunResult r = RunPreview({gltf.string(), "--list-channels"}, ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  std::string out = r.out;  // text-mode output: lines end in CR LF
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  // Each kind numbers its channels from 1, and an attribute with two components takes two
  // channels, so _WIND.y is vertex data 3.
  EXPECT_EQ(out,
            "kind         channel  source        components\n"
            "mapping      1        TEXCOORD_0    2\n"
            "mapping      2        TEXCOORD_1    2\n"
            "vertex data  1        _TEMPERATURE  1\n"
            "vertex data  2        _WIND.x       1\n"
            "vertex data  3        _WIND.y       1\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProgramMeshFiles, MeshWarningsAndErrorsNameTheFile) {
  Workspace ws;
  // Warnings: a face without UVs and a face of two corners, then the image.
  const fs::path obj = ws.Write("mixed.obj", "v -3 -2 0\nv 3 -2 0\nv 0 3 0\nvt 0 0\nf 1/1 2/1 3/1\nf 1 2\nf 3 2 1\n");
  preview_test::RunResult r = RunPreview(Concat({obj.string(), "-o", (ws / "w.png").string()}, kView), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_NE(r.err.find("velquin-preview: warning: " + obj.string() + ": 1 of 2 face(s) have no texture coordinates"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("velquin-preview: warning: " + obj.string() + ":6: 1 face(s) with fewer than three corners"),
            std::string::npos)
      << r.err;
  // Errors: exit 3, one line with the file and the element.
  velquin_test::GltfFixture broken = velquin_test::TwoUvSetsQuad();
  const fs::path missing = ws / "missing.gltf";
  broken.WriteExternal(missing, "nowhere.bin");
  const fs::path escape = ws / "escape.gltf";
  // The path climbs out of the workspace folder, and the expected message is about that location,
  // not about a file that was not found.
  broken.WriteExternal(escape, "../quad.bin");
  struct Row {
    fs::path file;
    std::string message;
  };
  const Row rows[] = {
      {missing, missing.string() + ": File not found : nowhere.bin"},
      {escape, escape.string() + ": the buffer file '../quad.bin' is outside the glTF file's folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    r = RunPreview({row.file.string(), "-o", (ws / "e.png").string()}, ws.path());
    EXPECT_EQ(r.code, 3u) << r.err;
    // rfind with position 0 matches only at the start, so the error must be the first thing on
    // stderr, while text may follow the message.
    EXPECT_EQ(r.err.rfind("velquin-preview: error: " + row.message, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(ws / "e.png"));
  }
}

}  // namespace

// velquin-preview --bake-uv end to end: the real module baked into UV space,
// its tiles, warnings and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../GltfFixture.h"
#include "../TestScenes.h"
#include "RunPreview.h"
#include "raster/Bake.h"
#include "raster/CoreMap.h"
#include "image/FaceId.h"
#include "mesh/MeshLoader.h"
#include "image/exr/MultiLayerExr.h"
#include "scene/Shapes.h"

namespace {

namespace fs = std::filesystem;
using preview_test::QuadsObj;
using preview_test::ReadExr;
using preview_test::RunPreview;
using preview_test::Args;
using preview_test::SameBits;
using preview_test::RunTo;
using preview_test::RunResult;
using preview_test::Workspace;
using velquin::render::Image;

constexpr int kSide = 40;
const std::vector<std::string> kSize = {"--width", std::to_string(kSide), "--height", std::to_string(kSide)};

TEST(BakeProgram, ExrHoldsExactlyWhatTheCoreBakes) {
  Workspace ws;
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.1f, 0.1f, 0.45f, 0.6f}, {0.55f, 0.2f, 0.9f, 0.95f}}));
  const fs::path gltf = ws / "quad.gltf", upper = ws / "QUAD.GLTF", glb = ws / "quad.glb";
  velquin_test::TwoUvSetsQuad().WriteEmbedded(gltf);
  velquin_test::TwoUvSetsQuad().WriteEmbedded(upper);
  velquin_test::TwoUvSetsQuad().WriteGlb(glb);
  struct Row {
    std::vector<std::string> args;  // a mesh file first, or --bake-object and a built-in object
    std::string channel;            // to bake
    int infoType, coordSys, uvwChannel;
    int padding;
    bool vDown;  // the file's rows run from v = 0 at the top
  };
  const std::vector<std::string> uvw = {"--infoType", "UvwCoords", "--uvwChannel", "1"};
  const Row rows[] = {
      {{quads.string(), "--infoType", "FaceIndex"}, "1", 0, 0, 1, 4, false},
      {{quads.string(), "--infoType", "Normal", "--coordSys", "Object", "--threads", "1"}, "1", 3, 2, 1, 4, false},
      {{quads.string(), "--infoType", "BaryCoords", "--padding", "1"}, "1", 1, 0, 1, 1, false},
      {Args({{quads.string()}, uvw, {"--uv-origin", "top"}}), "1", 2, 0, 1, 4, true},
      {Args({{gltf.string()}, uvw, {"--uv-origin", "bottom"}}), "2", 2, 0, 1, 4, false},
      {Args({{gltf.string()}, uvw}), "2", 2, 0, 1, 4, true},
      {Args({{upper.string()}, uvw}), "2", 2, 0, 1, 4, true},
      {Args({{glb.string()}, uvw}), "2", 2, 0, 1, 4, true},
      {{"--bake-object", "torus", "--infoType", "Normal", "--coordSys", "Object"}, "1", 3, 2, 1, 4, false},
      {{"--bake-object", "torus", "--infoType", "ReflectVector", "--coordSys", "Camera"}, "1", 4, 0, 1, 4, false},
      {{"--bake-object", "box", "--infoType", "RefractVector", "--coordSys", "World", "--padding", "0"},
       "1",
       5,
       1,
       1,
       0,
       false},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const auto& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    // Vectors pass through camera space, so the camera is the same on both sides.
    const bool mesh = row.args[0] != "--bake-object";
    const std::vector<std::string> camera =
        mesh ? std::vector<std::string>{"--camera", "0,0,10,0,0,0", "--fov", "40"}
             : std::vector<std::string>{};
    const RunResult r = RunTo(ws, Args({row.args, {"--bake-uv", row.channel}, kSize, camera}));
    ASSERT_EQ(r.code, 0u) << r.err;
    const Image program = ReadExr(ws / "out.exr");

    // The built-in scene is framed for the image's aspect.
    const velquin::render::Scene builtIn = velquin::render::DefaultScene(1.0f);
    velquin::render::Scene scene;
    scene.camera = mesh ? velquin::render::fixtures::FrontCamera() : builtIn.camera;
    if (mesh) {
      scene.objects.push_back(velquin::render::LoadMesh(row.args[0]));
    } else {
      for (const auto& obj : builtIn.objects) {
        if (obj.name == row.args[1]) scene.objects.push_back(obj);
      }
    }
    velquin::render::CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.coordSys = row.coordSys;
    map.settings.uvwChannel = row.uvwChannel;
    velquin::render::BakeOptions opt;
    opt.channel = std::stoi(row.channel);
    opt.width = opt.height = kSide;
    opt.padding = row.padding;
    opt.request = map.Request();
    const velquin::render::BakeResult here = velquin::render::BakeToMemory(scene, {&map}, opt);
    ASSERT_EQ(here.tiles.size(), 1u);
    Image expected = here.tiles[0].layers[0];
    if (row.vDown) {
      const std::ptrdiff_t w = expected.width, h = expected.height;
      for (std::ptrdiff_t y = 0; y < h / 2; ++y)
        std::swap_ranges(expected.pixels.begin() + y * w, expected.pixels.begin() + (y + 1) * w,
                         expected.pixels.begin() + (h - 1 - y) * w);
    }
    EXPECT_TRUE(SameBits(program, expected));
    // The flip is seen: the bake differs from its own mirror image.
    if (row.vDown) {
      EXPECT_FALSE(SameBits(program, here.tiles[0].layers[0]));
    }
  }
}

TEST(BakeProgram, UdimTilesAreWrittenBesideTheOutput) {
  Workspace ws;
  // One quad in tile 1001, one in 1012 (u 1..2, v 1..2).
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  const RunResult r = RunTo(
      ws, Args({{quads.string(), "--bake-uv", "--udim", "--infoType", "FaceIndex"}, kSize}), "bake.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_FALSE(fs::exists(ws / "bake.exr"));
  const struct {
    const char* file;
    int firstFace;
  } tiles[] = {{"bake.1001.exr", 0}, {"bake.1012.exr", 2}};
  for (const auto& tile : tiles) {
    SCOPED_TRACE(tile.file);
    const Image img = ReadExr(ws / tile.file);
    ASSERT_EQ(img.width, kSide);
    int covered = 0;
    for (const AColor& c : img.pixels) {
      if (c.a != 1.0f) continue;
      ++covered;
      const int face = static_cast<int>(std::lround(c.r * 255.0f));
      EXPECT_TRUE(face == tile.firstFace || face == tile.firstFace + 1) << face;
    }
    EXPECT_GT(covered, kSide * kSide / 4);
  }
  // Without --udim the second quad is left out, with one warning.
  const RunResult flat =
      RunTo(ws, Args({{quads.string(), "--bake-uv", "--infoType", "FaceIndex"}, kSize}), "flat.exr");
  ASSERT_EQ(flat.code, 0u) << flat.err;
  EXPECT_NE(flat.err.find("warning: 2 triangles have UVs outside 0..1; their texels there are left out "
                          "(--udim bakes UDIM tiles)"),
            std::string::npos)
      << flat.err;
  // With every UV outside 0..1 the file is still written, empty, and the
  // warning says why.
  const fs::path outside = ws.Write("outside.obj", QuadsObj({{1.2f, 1.2f, 1.8f, 1.8f}}));
  const RunResult none =
      RunTo(ws, Args({{outside.string(), "--bake-uv", "--infoType", "FaceIndex"}, kSize}), "none.exr");
  ASSERT_EQ(none.code, 0u) << none.err;
  const Image empty = ReadExr(ws / "none.exr");
  ASSERT_EQ(empty.width, kSide);
  for (const AColor& c : empty.pixels) EXPECT_EQ(c.a, 0.0f);
  EXPECT_NE(none.err.find("warning: the bake covers no texel of mapping channel 1: its UVs lie outside the tile"),
            std::string::npos)
      << none.err;
}

TEST(BakeProgram, PassesBakeALayerEachWithOneCoveragePerTile) {
  Workspace ws;
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  const std::vector<std::string> bake = {quads.string(), "--bake-uv", "--udim", "--coordSys", "Object"};
  RunResult r = RunTo(ws, Args({bake, {"--passes", "FaceIndex,Normal"}, kSize}), "bake.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  // One PNG per pass and tile.
  r = RunTo(ws, Args({bake, {"--passes", "FaceIndex,Normal"}, kSize}), "bake.png");
  ASSERT_EQ(r.code, 0u) << r.err;
  for (const char* file : {"bake.FaceIndex.1001.png", "bake.Normal.1001.png", "bake.FaceIndex.1012.png",
                           "bake.Normal.1012.png"}) {
    EXPECT_TRUE(fs::exists(ws / file)) << file;
  }
  for (const char* tile : {"1001", "1012"}) {
    SCOPED_TRACE(tile);
    std::ifstream in(ws / ("bake." + std::string(tile) + ".exr"), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const velquin::render::DecodedExr exr = velquin::render::DecodeLayeredExr(bytes);
    EXPECT_EQ(exr.Layers(), (std::vector<std::string>{"", "FaceIndex", "Normal"}));
    EXPECT_EQ(exr.attributes.at("velquin/infoType"), "FaceIndex,Normal");
    EXPECT_NE(exr.attributes.at("velquin/settings").find("coordSys=Object"), std::string::npos);
    const std::vector<float>& a = exr.floats.at("A");
    const std::vector<uint32_t>& ids = exr.uints.at("FaceIndex.id");
    ASSERT_EQ(ids.size(), a.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      if (a[i] != 1.0f) {
        EXPECT_EQ(ids[i], velquin::render::kNoFace) << i;
        continue;
      }
      const AColor c(exr.floats.at("FaceIndex.R")[i], exr.floats.at("FaceIndex.G")[i],
                     exr.floats.at("FaceIndex.B")[i], 1);
      EXPECT_EQ(ids[i], velquin::render::DecodeFaceId(c)) << i;
    }
    // Each layer is the single-pass bake bit for bit, and the coverage is its alpha.
    for (const char* type : {"FaceIndex", "Normal"}) {
      SCOPED_TRACE(type);
      const std::string single = std::string("single.") + type + ".exr";
      r = RunTo(ws, Args({bake, {"--infoType", type}, kSize}), single);
      ASSERT_EQ(r.code, 0u) << r.err;
      const Image one = ReadExr(ws / (std::string("single.") + type + "." + tile + ".exr"));
      ASSERT_EQ(one.pixels.size(), a.size());
      for (size_t i = 0; i < a.size(); ++i) {
        const AColor& p = one.pixels[i];
        const std::string t(type);
        ASSERT_EQ(std::memcmp(&p.r, &exr.floats.at(t + ".R")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.g, &exr.floats.at(t + ".G")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.b, &exr.floats.at(t + ".B")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.a, &a[i], sizeof(float)), 0) << i;
      }
    }
  }
}

TEST(BakeProgram, TexturesAreSquareUnlessBothSidesAreGiven) {
  Workspace ws;
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}}));
  struct Row {
    std::vector<std::string> args;
    int width, height;
  };
  const Row rows[] = {
      {{"--width", "24"}, 24, 24},
      {{"--height", "20"}, 20, 20},
      {{"--width", "24", "--height", "20"}, 24, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const RunResult r = RunTo(ws, Args({{quads.string(), "--bake-uv"}, row.args}));
    ASSERT_EQ(r.code, 0u) << r.err;
    const Image img = ReadExr(ws / "out.exr");
    EXPECT_EQ(img.width, row.width);
    EXPECT_EQ(img.height, row.height);
  }
}

TEST(BakeProgram, OverlappingUvsAreCountedInOneWarning) {
  Workspace ws;
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}, {0, 0, 0.5f, 1}}));
  const RunResult r = RunTo(ws, Args({{quads.string(), "--bake-uv", "1"}, kSize}));
  ASSERT_EQ(r.code, 0u) << r.err;
  const std::string expected =
      "warning: " + std::to_string(kSide * kSide / 2) +
      " texels are covered by more than one triangle (overlapping UVs); the last face in order wins";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

TEST(BakeProgram, RefusesWhatCannotBeBaked) {
  Workspace ws;
  const fs::path bare = ws.Write("bare.obj", QuadsObj({}, false));
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}}));
  struct Row {
    std::vector<std::string> args;
    DWORD code;
    std::string message;
  };
  const Row rows[] = {
      {{bare.string(), "--bake-uv"},
       3,
       "bare: no mapping channel 1 to bake (the mesh has no mapping channels)"},
      {{quads.string(), "--bake-uv", "2"},
       3,
       "quads: no mapping channel 2 to bake (the mesh has mapping channel 1)"},
      {{"--bake-uv", quads.string()}, 2, "takes a mapping channel 0..99"},
      {{quads.string(), "--udim"}, 2, "--udim requires --bake-uv"},
      {{quads.string(), "--bake-uv", "--all"}, 2, "excludes"},
      {{quads.string(), "--bake-uv", "--pick", "1,1"}, 2, "excludes"},
      {{quads.string(), "--bake-uv", "--padding", "-1"}, 2, "--padding"},
      {{"--bake-uv", "--bake-object", "teapot"},
       2,
       "no object 'teapot' in the scene (it has sphere, box, torus, ground)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const RunResult r = RunTo(ws, row.args);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
}

}  // namespace

// velquin-preview --bake-uv end to end: the real module baked into UV space,
// its tiles, warnings and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "../StbImage.h"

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

// At 40 texels a side a UV step of 0.05 is two whole texels, so the edges of the rectangles used
// below fall on texel borders and areas can be counted exactly.
constexpr int kSide = 40;

// A file that cannot be opened gives an empty vector, which then fails in the decoder or in the
// checks of the caller. The extra parentheses keep the declaration from being parsed as a
// function.
std::vector<unsigned char> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the named channels and the attributes, which the single image from ReadExr does not carry.
velquin::render::DecodedExr ReadLayered(const fs::path& file) { return velquin::render::DecodeLayeredExr(Bytes(file)); }
const std::vector<std::string> kSize = {"--width", std::to_string(kSide), "--height", std::to_string(kSide)};

// Each row is baked twice, by the program from its arguments and in this process by BakeToMemory
// from plain numbers, and the two images must agree bit for bit. An error in how the program reads
// an option therefore shows as a difference.
TEST(BakeProgram, ExrHoldsExactlyWhatTheCoreBakes) {
  Workspace ws;
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.1f, 0.1f, 0.45f, 0.6f}, {0.55f, 0.2f, 0.9f, 0.95f}}));
  // Without --uv-origin a glTF file is expected with v = 0 at the top, and an OBJ with it at the
  // bottom. The upper-case name checks that the case of the extension does not matter.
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
  // The glTF rows bake into the layout of channel 2 while showing the coordinates of channel 1, so
  // a mix-up of the two channels would change the picture.
  const std::vector<std::string> uvw = {"--infoType", "UvwCoords", "--uvwChannel", "1"};
  // The numbers restate what the arguments ask for by name: Normal is infoType 3 and Object is
  // coordSys 2, for example. Rows without --padding expect 4 texels, the program's default. A new
  // row must keep both halves in step.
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
    // These values have to describe the same view as FrontCamera() below. A built-in object is
    // baked without camera arguments and compared using the default scene's own camera.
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
      // Just the named object is copied, as --bake-object bakes one object and not the whole
      // scene.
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
    // Without UDIM one tile is expected, and the single map passed in gives it one layer, so
    // tiles[0].layers[0] is the whole result.
    ASSERT_EQ(here.tiles.size(), 1u);
    Image expected = here.tiles[0].layers[0];
    if (row.vDown) {
      const std::ptrdiff_t w = expected.width, h = expected.height;
      // Swaps row y with row h - 1 - y and stops at the middle: with 40 rows, 0 trades with 39 and
      // finally 19 with 20. Going on to h would swap them all back.
      for (std::ptrdiff_t y = 0; y < h / 2; ++y)
        std::swap_ranges(expected.pixels.begin() + y * w, expected.pixels.begin() + (y + 1) * w,
                         expected.pixels.begin() + (h - 1 - y) * w);
    }
    EXPECT_TRUE(SameBits(program, expected));
    // The flip is seen: the bake differs from its own mirror image.
    if (row.vDown) {
      // If the bake were symmetric from top to bottom, the comparison above would pass with or
      // without the flip and prove nothing.
      EXPECT_FALSE(SameBits(program, here.tiles[0].layers[0]));
    }
  }
}

// Checks the naming and contents of the tiles, then the same mesh without --udim, and last a mesh
// that lies wholly outside the baked tile. The last two are warnings, so the exit code stays 0.
TEST(BakeProgram, UdimTilesAreWrittenBesideTheOutput) {
  Workspace ws;
  // One quad in tile 1001, one in 1012 (u 1..2, v 1..2).
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  const RunResult r = RunTo(
      ws, Args({{quads.string(), "--bake-uv", "--udim", "--infoType", "FaceIndex"}, kSize}), "bake.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  // The tile number goes in before the extension, and no file appears under the plain name.
  EXPECT_FALSE(fs::exists(ws / "bake.exr"));
  const struct {
    const char* file;
    // A quad is two triangles, so the first one holds faces 0 and 1 and the second holds 2 and 3.
    // The tile must show the faces of its own quad.
    int firstFace;
  } tiles[] = {{"bake.1001.exr", 0}, {"bake.1012.exr", 2}};
  for (const auto& tile : tiles) {
    SCOPED_TRACE(tile.file);
    const Image img = ReadExr(ws / tile.file);
    ASSERT_EQ(img.width, kSide);
    int covered = 0;
    for (const AColor& c : img.pixels) {
      // Texels with alpha 1 include the padding, which has to carry the colour of a face of the
      // same tile as well.
      if (c.a != 1.0f) continue;
      ++covered;
      // The index is read from red alone, which is enough for the small indices 0 to 3 used here.
      const int face = static_cast<int>(std::lround(c.r * 255.0f));
      EXPECT_TRUE(face == tile.firstFace || face == tile.firstFace + 1) << face;
    }
    // The loop above would pass on an empty tile. The quad covers 24 x 24 = 576 texels, well over
    // the 400 asked for.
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
  // Alpha 0 throughout shows that the file is empty, and not filled by padding that reached in
  // from the neighbouring tile.
  for (const AColor& c : empty.pixels) EXPECT_EQ(c.a, 0.0f);
  EXPECT_NE(none.err.find("warning: the bake covers no texel of mapping channel 1: its UVs lie outside the tile"),
            std::string::npos)
      << none.err;
}

// Two passes over two tiles give two EXR files with a layer per pass, or four PNG files. The EXR
// layers are then checked against each other and against separate bakes of a single pass.
TEST(BakeProgram, PassesBakeALayerEachWithOneCoveragePerTile) {
  Workspace ws;
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  // Shared by the runs with --passes and those with --infoType, so that the pass selection is the
  // one thing that differs between them.
  const std::vector<std::string> bake = {quads.string(), "--bake-uv", "--udim", "--coordSys", "Object"};
  RunResult r = RunTo(ws, Args({bake, {"--passes", "FaceIndex,Normal"}, kSize}), "bake.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  // One PNG per pass and tile.
  r = RunTo(ws, Args({bake, {"--passes", "FaceIndex,Normal"}, kSize}), "bake.png");
  ASSERT_EQ(r.code, 0u) << r.err;
  // In a PNG's name the pass comes before the tile number.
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
    // Alpha and coverage are stored once per tile, without a layer prefix, and the passes share
    // them.
    EXPECT_EQ(exr.floats.count("A") + exr.floats.count("coverage"), 2u);
    EXPECT_EQ(exr.attributes.at("velquin/infoType"), "FaceIndex,Normal");
    EXPECT_NE(exr.attributes.at("velquin/settings").find("coordSys=Object"), std::string::npos);
    const std::vector<float>& a = exr.floats.at("A");
    const std::vector<float>& coverage = exr.floats.at("coverage");
    const std::vector<uint32_t>& ids = exr.uints.at("FaceIndex.id");
    // The loops below index several channels with the same i, so their lengths must agree before
    // they start.
    ASSERT_EQ(ids.size(), a.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      // Padded texels are whole; only covered ones have a face.
      EXPECT_GE(a[i], coverage[i]) << i;
      // Padding spreads colour and alpha beyond the island but no face id: such a texel has A = 1,
      // coverage 0 and the id kNoFace.
      if (coverage[i] != 1.0f) {
        EXPECT_EQ(ids[i], velquin::render::kNoFace) << i;
        continue;
      }
      const AColor c(exr.floats.at("FaceIndex.R")[i], exr.floats.at("FaceIndex.G")[i],
                     exr.floats.at("FaceIndex.B")[i], 1);
      // The integer id and the colour of the same layer are two records of one face, and decoding
      // the colour must give back the id.
      EXPECT_EQ(ids[i], velquin::render::DecodeFaceId(c)) << i;
    }
    // Each layer is the single-pass bake bit for bit, alpha and coverage too.
    for (const char* type : {"FaceIndex", "Normal"}) {
      SCOPED_TRACE(type);
      const std::string single = std::string("single.") + type + ".exr";
      // Each run writes both tiles, and the tile number is added to the name: single.Normal.exr
      // becomes single.Normal.1001.exr and single.Normal.1012.exr.
      r = RunTo(ws, Args({bake, {"--infoType", type}, kSize}), single);
      ASSERT_EQ(r.code, 0u) << r.err;
      const Image one = ReadExr(ws / (std::string("single.") + type + "." + tile + ".exr"));
      ASSERT_EQ(one.pixels.size(), a.size());
      EXPECT_EQ(ReadLayered(ws / (std::string("single.") + type + "." + tile + ".exr")).floats.at("coverage"), coverage);
      for (size_t i = 0; i < a.size(); ++i) {
        const AColor& p = one.pixels[i];
        const std::string t(type);
        // Compares the bytes of the floats, so even a difference in the last bit or in the sign of
        // zero counts. The assertion stops at the first bad texel instead of reporting hundreds.
        ASSERT_EQ(std::memcmp(&p.r, &exr.floats.at(t + ".R")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.g, &exr.floats.at(t + ".G")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.b, &exr.floats.at(t + ".B")[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&p.a, &a[i], sizeof(float)), 0) << i;
      }
    }
  }
}

// Tells the two masks apart: alpha is 1 on the island and its padding, while coverage marks the
// island alone. The same bake then goes to PNG, where one alpha channel must hold either of them.
TEST(BakeProgram, PaddingIsWholeAndTheCoverageExact) {
  Workspace ws;
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.5f, 0.6f}}));
  const std::vector<std::string> bake = {quads.string(), "--bake-uv", "--infoType", "Normal", "--coordSys", "Object"};
  RunResult r = RunTo(ws, Args({bake, kSize}), "bake.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  const velquin::render::DecodedExr exr = ReadLayered(ws / "bake.exr");
  ASSERT_EQ(exr.floats.size(), 5u);  // R, G, B, A and coverage

  // The coverage is the core's, padding apart.
  velquin::render::Scene scene;
  scene.camera = velquin::render::fixtures::FrontCamera();
  scene.objects.push_back(velquin::render::LoadMesh(quads.string()));
  velquin::render::CoreMap map;
  // The program baked normals, yet a FaceIndex map serves here: coverage depends on where the
  // triangles lie in UV space, not on what is shown there.
  map.settings.infoType = velquin::FaceIndex;
  velquin::render::BakeOptions opt;
  opt.width = opt.height = kSide;
  opt.request = map.Request();
  const velquin::render::BakeResult core = velquin::render::BakeToMemory(scene, {&map}, opt);
  const std::vector<float>& coverage = exr.floats.at("coverage");
  ASSERT_EQ(coverage.size(), core.tiles.at(0).coverage.size());
  for (size_t i = 0; i < coverage.size(); ++i) ASSERT_EQ(coverage[i], core.tiles[0].coverage[i]) << i;

  // Premultiplied by its alpha, as a reader that honours alpha takes it, a
  // padded texel keeps its colour; beyond the padding nothing is left.
  const std::vector<float>& a = exr.floats.at("A");
  size_t padded = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const float rgb[3] = {exr.floats.at("R")[i], exr.floats.at("G")[i], exr.floats.at("B")[i]};
    // Padding is what alpha counts in and coverage leaves out.
    if (coverage[i] == 0.0f && a[i] == 1.0f) ++padded;
    for (float v : rgb) {
      // Where alpha is 1 the product is the colour itself. Elsewhere it must be zero, so a
      // half-transparent texel that still has colour would fail.
      EXPECT_EQ(v * a[i], a[i] == 1.0f ? v : 0.0f) << i;
      if (a[i] == 1.0f) {
        // A padded texel that got its alpha but was left black would fail here.
        EXPECT_GT(v, 0.0f) << i;  // an object-space normal's colour
      }
    }
  }
  // The 12 x 16 island grown by 4 texels on every side.
  EXPECT_EQ(padded, static_cast<size_t>(20 * 24 - 12 * 16));

  // A PNG's alpha is as the EXR's, or the exact coverage with --coverage-alpha.
  for (bool coverageAlpha : {false, true}) {
    SCOPED_TRACE(coverageAlpha ? "coverage alpha" : "whole");
    r = RunTo(ws, Args({bake, kSize, coverageAlpha ? std::vector<std::string>{"--coverage-alpha"} : std::vector<std::string>{}}),
              "bake.png");
    ASSERT_EQ(r.code, 0u) << r.err;
    const std::vector<unsigned char> png = Bytes(ws / "bake.png");
    int w = 0, h = 0, n = 0;
    // Asking for 4 components fixes the layout whatever the file stores, so the alpha of texel i
    // is at i * 4 + 3.
    stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    for (size_t i = 0; i < a.size(); ++i) {
      // Both files list the texels in the same order, so one index fits both. Alpha is rounded to
      // 8 bits, 1 becoming 255.
      ASSERT_EQ(px[i * 4 + 3], static_cast<int>(std::lround((coverageAlpha ? coverage[i] : a[i]) * 255))) << i;
    }
    stbi_image_free(px);
  }
  // The option is refused as a usage error when no bake is asked for.
  EXPECT_EQ(RunTo(ws, {"--coverage-alpha"}, "x.png").code, 2u);
}

// The settings stored with the image must be the same in EXR attributes and in PNG text, for one
// pass and for several. Mesh and source paths are expected exactly as they were given on the
// command line.
TEST(BakeProgram, EveryFileSaysHowItWasBaked) {
  Workspace ws;
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.5f, 0.6f}}));
  const fs::path high = ws.Write("high.obj", QuadsObj({{0.2f, 0.2f, 0.5f, 0.6f}}));
  // What a run with no bake options beyond the size must record, so a changed default shows up
  // here.
  const std::string plain =
      "channel=1 size=40x40 tile=1001 udim=false padding=4 alpha=whole coverage=coverage normalSpace=object "
      "green=none uvOrigin=bottom projection=none rayDistance=none samples=1";
  const std::string tangent =
      "channel=1 size=40x40 tile=1001 udim=false padding=2 alpha=whole coverage=coverage normalSpace=tangent "
      "green=down uvOrigin=top projection=rays rayDistance=0.25 samples=1";
  // These options and the string above belong together: each value that differs from the plain
  // one, such as padding=2 or rayDistance=0.25, comes from an argument in this list.
  const std::vector<std::string> tangentArgs = {"--normal-space", "tangent", "--normal-green", "down", "--uv-origin",
                                                "top", "--padding", "2", "--bake-from", high.string(),
                                                "--ray-distance", "0.25"};
  // An empty infoType stands for the PNG passes, where the expected name is taken from the file's
  // own: "two.Normal.png" without its first and last four characters is "Normal".
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    std::vector<std::string> files;
    std::string infoType, bake;
  };
  const Row rows[] = {
      {"single EXR", {"--infoType", "Normal"}, "one.exr", {"one.exr"}, "Normal", plain},
      {"single PNG", {"--infoType", "Normal", "--depth", "16"}, "one.png", {"one.png"}, "Normal", plain},
      {"passes EXR", Args({{"--passes", "FaceIndex,Normal"}, tangentArgs}), "two.exr", {"two.exr"},
       "FaceIndex,Normal", tangent},
      {"passes PNG", Args({{"--passes", "Normal,UvwCoords"}, tangentArgs}), "two.png",
       {"two.Normal.png", "two.UvwCoords.png"}, "", tangent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RunResult r = RunTo(ws, Args({{quads.string(), "--bake-uv"}, row.args, kSize}), row.output);
    ASSERT_EQ(r.code, 0u) << r.err;
    for (const std::string& file : row.files) {
      SCOPED_TRACE(file);
      std::map<std::string, std::string> attributes;
      if (file.size() > 4 && file.substr(file.size() - 4) == ".exr") {
        attributes = ReadLayered(ws / file).attributes;
      } else {
        // PNG text goes into the same map as EXR attributes, so one set of checks serves both
        // formats.
        for (const auto& [name, value] : velquin::render::ReadPngText(Bytes(ws / file))) attributes[name] = value;
      }
      // A pass PNG names its own pass.
      const std::string infoType = row.infoType.empty() ? file.substr(4, file.size() - 8) : row.infoType;
      // Indexing the map gives an empty string for a missing attribute, so the comparison fails
      // with a message instead of an exception.
      EXPECT_EQ(attributes["velquin/infoType"], infoType);
      // Searching backwards from position 0 can match at the very start alone, so this tests a
      // prefix and leaves the remaining settings open.
      EXPECT_EQ(attributes["velquin/settings"].rfind("infoType=" + infoType + " wrapMode=", 0), 0u)
          << attributes["velquin/settings"];
      EXPECT_EQ(attributes["velquin/bake"], row.bake);
      EXPECT_EQ(attributes["velquin/mesh"], quads.string());
      // The source may be named only when there was one. The count is taken before the lookup
      // below, because indexing the map would add the entry.
      EXPECT_EQ(attributes.count("velquin/bakeSource"), row.bake == tangent ? 1u : 0u);
      if (row.bake == tangent) {
        EXPECT_EQ(attributes["velquin/bakeSource"], high.string());
      }
    }
  }
  // The 16-bit PNG holds the EXR's values within a step.
  const std::vector<unsigned char> png = Bytes(ws / "one.png");
  // The 8-byte signature, the chunk's length and type, and the width and height of 4 bytes each
  // come first: 8 + 4 + 4 + 4 + 4 = 24.
  EXPECT_EQ(png[24], 16);  // IHDR's bit depth
  int w = 0, h = 0, n = 0;
  stbi_us* px = stbi_load_16_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  const Image exr = ReadExr(ws / "one.exr");
  // Widened before multiplying, and checked first so that the loop stays inside both images.
  ASSERT_EQ(static_cast<size_t>(w) * static_cast<size_t>(h), exr.pixels.size());
  for (size_t i = 0; i < exr.pixels.size(); ++i) {
    const AColor& c = exr.pixels[i];
    const float want[4] = {c.r, c.g, c.b, c.a};
    for (size_t k = 0; k < 4; ++k) {
      // The EXR value is clamped because a PNG cannot hold anything outside 0..1. One step of
      // 1/65535 leaves room for rounding.
      ASSERT_LE(std::abs(px[i * 4 + k] / 65535.0 - std::clamp(static_cast<double>(want[k]), 0.0, 1.0)), 1 / 65535.0)
          << i << " " << k;
    }
  }
  stbi_image_free(px);
}

TEST(BakeProgram, TexturesAreSquareUnlessBothSidesAreGiven) {
  Workspace ws;
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}}));
  struct Row {
    std::vector<std::string> args;
    int width, height;
  };
  // One side alone sets both, so --width 24 gives 24 x 24. kSize is left out of these runs, as it
  // would give both sides each time.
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
  // The first quad fills all 1600 texels and the second lies over the left half, so 800 are
  // covered twice. The exact count also requires that texels along the diagonal shared by a quad's
  // two triangles are not taken for overlaps.
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}, {0, 0, 0.5f, 1}}));
  const RunResult r = RunTo(ws, Args({{quads.string(), "--bake-uv", "1"}, kSize}));
  ASSERT_EQ(r.code, 0u) << r.err;
  const std::string expected =
      "warning: " + std::to_string(kSide * kSide / 2) +
      " texels are covered by more than one triangle (overlapping UVs); the last face in order wins";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

// Exit code 2 stands for arguments refused as such, and 3 for a mesh that was read but lacks the
// channel to bake. The messages are matched in part, so the program may put text around them.
TEST(BakeProgram, RefusesWhatCannotBeBaked) {
  Workspace ws;
  // Without texture coordinates the mesh has no mapping channels at all, unlike the other file,
  // which has channel 1 but not 2.
  const fs::path bare = ws.Write("bare.obj", QuadsObj({}, false));
  const fs::path quads = ws.Write("quads.obj", QuadsObj({{0, 0, 1, 1}}));
  struct Row {
    std::vector<std::string> args;
    DWORD code;
    std::string message;
  };
  // In the row with the path after --bake-uv, the path is taken for the option's channel, and the
  // message has to say what was expected there.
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
      {{quads.string(), "--bake-uv", "--depth", "12"}, 2, "--depth"},
      {{quads.string(), "--bake-uv", "--depth", "16"}, 2, "--depth applies to a PNG; an EXR is written as 32-bit float"},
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

// velquin-preview's passes end to end: several information types from one
// run into one multi-layer EXR or a PNG each, and the pixel picker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "RunPreview.h"
#include "image/FaceId.h"
#include "image/exr/MultiLayerExr.h"

namespace {

namespace fs = std::filesystem;
using preview_test::GridObj;
using preview_test::RunPreview;
using preview_test::Args;
using preview_test::Workspace;
using velquin::render::DecodedExr;
using velquin::render::kNoFace;

// These tests start the program through RunPreview inside a temporary Workspace, then judge it by
// its exit code, its text and the files it left there. EXR files come back through ReadLayers as
// named float and integer channels plus string attributes, and PNG files are read for their text
// entries. Pass output is mostly checked against another run of the same program with one
// information type or one sample, so the arguments of both runs must match in everything but the
// point under test. The tests share nothing but the constants and ReadLayers, so they can run in
// any order.
const char* const kTypes[8] = {"FaceIndex",     "BaryCoords",    "UvwCoords",         "Normal",
                               "ReflectVector", "RefractVector", "ObjectBoundingBox", "VertexData"};
// Every run here is given this size, so pixel x,y sits at index y * 40 + x of a channel. Expected
// messages and attributes spell out 40 and 30 as well and must change with it.
const std::vector<std::string> kSize = {"--width", "40", "--height", "30"};
// Looks from z = 10 at the origin, where the grid meshes lie face on.
const std::vector<std::string> kFront = {"--camera", "0,0,10,0,0,0", "--fov", "40"};

// Reads the whole file into memory before decoding. The extra parentheses around the first
// iterator keep the line from being parsed as a function declaration. A file that cannot be opened
// reaches the decoder as an empty buffer, so callers check the exit code first.
DecodedExr ReadLayers(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return velquin::render::DecodeLayeredExr(bytes);
}

TEST(Passes, AllInOneExrHasALayerPerTypeExactIdsAndAttributes) {
  Workspace ws;
  const auto r = RunPreview(Args({{"--passes", "all", "-o", (ws / "all.exr").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const DecodedExr exr = ReadLayers(ws / "all.exr");
  ASSERT_EQ(exr.width, 40);
  ASSERT_EQ(exr.height, 30);
  // The empty name is the layer of channels without a prefix, here the shared alpha "A". The list
  // is sorted because Layers() is compared with it element by element.
  std::vector<std::string> layers = {""};
  for (const char* t : kTypes) layers.push_back(t);
  std::sort(layers.begin(), layers.end());
  EXPECT_EQ(exr.Layers(), layers);
  for (const char* t : kTypes) {
    for (const char* c : {".R", ".G", ".B"}) EXPECT_EQ(exr.floats.count(std::string(t) + c), 1u) << t << c;
  }
  // The ids have an integer channel of their own beside the three float colour channels of the
  // same layer.
  ASSERT_EQ(exr.uints.count("FaceIndex.id"), 1u);
  ASSERT_EQ(exr.floats.count("A"), 1u);
  // The attribute keeps the order of the types' numbers, unlike the sorted layer list above.
  EXPECT_EQ(exr.attributes.at("velquin/infoType"),
            "FaceIndex,BaryCoords,UvwCoords,Normal,ReflectVector,RefractVector,ObjectBoundingBox,VertexData");
  // No --coordSys was given, so this is the default frame.
  EXPECT_NE(exr.attributes.at("velquin/settings").find("coordSys=Camera"), std::string::npos);
  // The ids are the FaceIndex colours read back; no face where nothing is.
  const std::vector<uint32_t>& ids = exr.uints.at("FaceIndex.id");
  const std::vector<float>& a = exr.floats.at("A");
  int covered = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const AColor c(exr.floats.at("FaceIndex.R")[i], exr.floats.at("FaceIndex.G")[i], exr.floats.at("FaceIndex.B")[i], 1);
    // Alpha is exactly 0 where nothing was hit, so it decides which of the two rules a pixel must
    // obey.
    if (a[i] == 0.0f) {
      EXPECT_EQ(ids[i], kNoFace) << i;
    } else {
      ++covered;
      EXPECT_EQ(ids[i], velquin::render::DecodeFaceId(c)) << i;
      EXPECT_NE(ids[i], kNoFace) << i;
    }
  }
  // Without a covered pixel the loop would have checked the background rule alone.
  EXPECT_GT(covered, 0);

  // Its layers as a contact sheet: ten cells of 40 x 30 under captions, in four columns.
  auto sheet = RunPreview({"--layer-sheet", (ws / "all.exr").string(), "-o", (ws / "sheet.png").string()}, ws.path());
  // Ten cells in four columns take three rows: 4 * 40 = 160 across, and 156 / 3 = 52 down, which
  // is 30 lines of image and 22 more per row.
  ASSERT_EQ(sheet.code, 0u) << sheet.err;
  EXPECT_NE(sheet.out.find("sheet.png: 160 x 156, the layers of "), std::string::npos) << sheet.out;
  EXPECT_TRUE(fs::exists(ws / "sheet.png"));
  // The sheet just written serves as an existing, readable file of the wrong format. That gives
  // exit code 3 for bad input, and no output file is begun.
  sheet = RunPreview({"--layer-sheet", (ws / "sheet.png").string(), "-o", (ws / "again.png").string()}, ws.path());
  EXPECT_EQ(sheet.code, 3u);
  EXPECT_NE(sheet.err.find("not an OpenEXR file"), std::string::npos) << sheet.err;
  EXPECT_FALSE(fs::exists(ws / "again.png"));
}

// Renders two types in one run, then each alone, and compares the stored floats. Both sides are
// given the World frame, since a differing frame would change the normals.
TEST(Passes, EachLayerIsTheSinglePassRenderBitForBit) {
  Workspace ws;
  auto r = RunPreview(Args({{"--passes", "Normal,UvwCoords", "--coordSys", "World", "-o", (ws / "two.exr").string()}, kSize}),
                      ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const DecodedExr two = ReadLayers(ws / "two.exr");
  EXPECT_EQ(two.Layers(), (std::vector<std::string>{"", "Normal", "UvwCoords"}));
  // The id channel belongs to the FaceIndex pass, which was not asked for.
  EXPECT_EQ(two.uints.count("FaceIndex.id"), 0u);
  for (const char* type : {"Normal", "UvwCoords"}) {
    SCOPED_TRACE(type);
    const fs::path single = ws / (std::string(type) + ".exr");
    r = RunPreview(Args({{"--infoType", type, "--coordSys", "World", "-o", single.string()}, kSize}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    const DecodedExr one = ReadLayers(single);
    EXPECT_EQ(one.attributes.at("velquin/infoType"), type);
    EXPECT_NE(one.attributes.at("velquin/settings").find("coordSys=World"), std::string::npos);
    for (const char* c : {"R", "G", "B"}) {
      const std::vector<float>& x = one.floats.at(c);
      // A single render stores bare R, G and B, while a pass puts its type in front, as in
      // "Normal.R".
      const std::vector<float>& y = two.floats.at(std::string(type) + "." + c);
      ASSERT_EQ(x.size(), y.size());
      // Comparing bytes is stricter than comparing floats: 0 and -0 differ here, and a NaN matches
      // an identical NaN.
      EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0) << c;
    }
    EXPECT_EQ(one.floats.at("A"), two.floats.at("A"));
  }
}

// A single pass still gets its layer prefix, and the alpha stays beside it without one. The
// expected channel list relies on floats being iterated in name order.
TEST(Passes, OnePassIntoAnExrKeepsItsAlpha) {
  Workspace ws;
  auto r = RunPreview(Args({{"--passes", "Normal", "-o", (ws / "p.exr").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const DecodedExr pass = ReadLayers(ws / "p.exr");
  std::vector<std::string> channels;
  for (const auto& f : pass.floats) channels.push_back(f.first);
  EXPECT_EQ(channels, (std::vector<std::string>{"A", "Normal.B", "Normal.G", "Normal.R"}));
  r = RunPreview(Args({{"--infoType", "Normal", "-o", (ws / "one.exr").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const DecodedExr one = ReadLayers(ws / "one.exr");
  ASSERT_EQ(pass.floats.count("A"), 1u);
  EXPECT_EQ(pass.floats.at("A"), one.floats.at("A"));
  // Some background must be in view, or two alphas that are 1 all over would agree without proving
  // much.
  EXPECT_NE(std::count(one.floats.at("A").begin(), one.floats.at("A").end(), 0.0f), 0);
}

TEST(Passes, EveryFileSaysHowItWasRendered) {
  // Compared as a whole string, so order and spacing count. Only the size and the samples come
  // from the arguments; the rest are defaults, with "scene" standing where no --camera or --fov
  // was given.
  const std::string render = "size=40x30 samples=2 ior=1.5 backFaces=keep time=0 up=y camera=scene fov=scene";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::string infoType;  // "" for a pass file: its own pass
  };
  // The texture's own infoType (BaryCoords) shapes none of the pass files.
  const Row rows[] = {
      {"single EXR", {"--infoType", "Normal", "-o", "one.exr"}, {"one.exr"}, "Normal"},
      {"single PNG", {"--infoType", "Normal", "-o", "one.png", "--depth", "16"}, {"one.png"}, "Normal"},
      {"passes EXR", {"--infoType", "BaryCoords", "--passes", "Normal,UvwCoords", "-o", "two.exr"}, {"two.exr"},
       "Normal,UvwCoords"},
      {"passes PNG", {"--infoType", "BaryCoords", "--passes", "Normal,FaceIndex", "-o", "x.png"},
       {"x.Normal.png", "x.FaceIndex.png"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder per row, as the rows use relative output names that are resolved in it.
    Workspace ws;
    const auto r = RunPreview(Args({row.args, kSize, {"--samples", "2"}}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    for (const std::string& file : row.files) {
      SCOPED_TRACE(file);
      std::ifstream in(ws / file, std::ios::binary);
      const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::map<std::string, std::string> attributes;
      if (file.substr(file.size() - 4) == ".exr") {
        attributes = velquin::render::DecodeLayeredExr(bytes).attributes;
      } else {
        for (const auto& [name, value] : velquin::render::ReadPngText(bytes)) attributes[name] = value;
        // Byte 24 follows the 8-byte signature, the chunk's length and type (4 + 4) and the width
        // and height (4 + 4). Wrapping the literal in std::string compares the text, not two
        // pointers.
        EXPECT_EQ(bytes[24], row.what == std::string("single PNG") ? 16 : 8);  // IHDR's bit depth
      }
      // Cuts "x." and ".png" off a pass file's name: "x.Normal.png" has 12 characters, so 12 - 6 =
      // 6 are taken from position 2, giving "Normal".
      const std::string infoType = row.infoType.empty() ? file.substr(2, file.size() - 6) : row.infoType;
      // Indexing the map turns a missing attribute into an empty string, which shows up as a plain
      // mismatch instead of an exception.
      EXPECT_EQ(attributes["velquin/infoType"], infoType);
      // rfind with position 0 can match at the start only, so this is a prefix test; the same
      // idiom is used below.
      EXPECT_EQ(attributes["velquin/settings"].rfind("infoType=" + infoType + " wrapMode=", 0), 0u)
          << attributes["velquin/settings"];
      EXPECT_EQ(attributes["velquin/render"], render);
      EXPECT_EQ(attributes.count("velquin/bake"), 0u);
    }
  }
}

// Averaging ids over the samples of a pixel would invent faces along the edges. The test looks for
// ids out of range, then for missing ones, then compares with a one-sample run.
TEST(Passes, IdsStayExactWithSeveralSamplesPerPixel) {
  Workspace ws;
  const int cols = 4, rows = 3;
  const fs::path grid = ws.Write("grid.obj", GridObj(cols, rows, 1.5f));
  const auto r = RunPreview(
      Args({{grid.string(), "--passes", "FaceIndex", "--samples", "4", "-o", (ws / "ids.exr").string()}, kFront, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  const DecodedExr exr = ReadLayers(ws / "ids.exr");
  std::set<uint32_t> seen;
  for (uint32_t id : exr.uints.at("FaceIndex.id")) {
    if (id == kNoFace) continue;
    EXPECT_LT(id, static_cast<uint32_t>(cols * rows * 2));
    seen.insert(id);
  }
  // All ids are below 4 * 3 * 2 = 24, so 24 different ones mean exactly 0 to 23.
  EXPECT_EQ(seen.size(), static_cast<size_t>(cols * rows * 2));
  // They are the ids of one sample per pixel, bit for bit.
  const auto one = RunPreview(
      Args({{grid.string(), "--passes", "FaceIndex", "-o", (ws / "one.exr").string()}, kFront, kSize}), ws.path());
  ASSERT_EQ(one.code, 0u) << one.err;
  EXPECT_EQ(exr.uints.at("FaceIndex.id"), ReadLayers(ws / "one.exr").uints.at("FaceIndex.id"));
}

// The type goes between stem and extension, and the name given with -o, x.png, is not written
// itself. Sorting frees the comparison from the order in which the folder is listed.
TEST(Passes, PngOutputWritesOneFilePerPass) {
  Workspace ws;
  const auto r = RunPreview(Args({{"--passes", "Normal,FaceIndex", "-o", (ws / "x.png").string()}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  std::vector<std::string> files = ws.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"x.FaceIndex.png", "x.Normal.png"}));
}

// --save writes the user's settings once the pass files (or the baked
// tiles) are written, whatever information types the run went through.
TEST(Passes, SaveKeepsTheChosenSettingsAfterPassesAndBakes) {
  // The output name must stay last in each run, since it labels the trace below.
  const std::vector<std::vector<std::string>> runs = {
      {"--passes", "Normal,FaceIndex", "-o", "x.exr"},
      {"--passes", "Normal,FaceIndex", "-o", "x.png"},
      {"--bake-uv", "--passes", "Normal,FaceIndex", "--bake-object", "torus", "-o", "b.exr"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.back());
    Workspace ws;
    // BaryCoords is not among the passes, so a file saved while the texture was still set to a
    // pass would show another type when loaded back.
    const auto r = RunPreview(Args({run, kSize, {"--infoType", "BaryCoords", "--wrapMode", "Clamp", "--save", "s.vqs"}}),
                              ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    ASSERT_TRUE(fs::exists(ws / "s.vqs"));
    // Loaded back and rendered once, the saved texture is the one chosen.
    const auto single = RunPreview(Args({{"--load", "s.vqs", "-o", "one.exr"}, kSize}), ws.path());
    ASSERT_EQ(single.code, 0u) << single.err;
    const DecodedExr exr = ReadLayers(ws / "one.exr");
    EXPECT_EQ(exr.attributes.at("velquin/infoType"), "BaryCoords");
    EXPECT_NE(exr.attributes.at("velquin/settings").find("wrapMode=Clamp"), std::string::npos);
  }
}

TEST(Passes, PickPrintsObjectFaceAndEveryPass) {
  Workspace ws;
  const fs::path grid = ws.Write("grid.obj", GridObj(2, 2, 4.0f));
  // The grid fills the frame but for strips at the left and right edges.
  const std::vector<std::string> base = Args({{grid.string(), "--pick", "30,7"}, kFront, kSize});
  auto r = RunPreview(base, ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("pixel 30,7: object grid, face ", 0), 0u) << r.out;
  for (const char* t : kTypes) EXPECT_NE(r.out.find(std::string("\n  ") + t + " "), std::string::npos) << t << "\n" << r.out;
  // Names are padded to 19 columns: the 17 letters of ObjectBoundingBox and two spaces. Normal has
  // 6 letters, hence 13 spaces. The values are the normal 0,0,1 of a surface facing the camera.
  const std::string normalLine = "  Normal" + std::string(13, ' ') + "0.5 0.5 1";
  const size_t normal = r.out.find(normalLine);
  ASSERT_NE(normal, std::string::npos) << r.out;
  // The value must end here, otherwise "0.5 0.5 1.02" would pass too.
  EXPECT_TRUE(std::isspace(static_cast<unsigned char>(r.out.at(normal + normalLine.size())))) << r.out;
  // Nothing written without -o.
  EXPECT_TRUE(ws.Files() == std::vector<std::string>{"grid.obj"});

  std::vector<std::string> json = base;
  json.insert(json.end(), {"--json", "--passes", "Normal,FaceIndex"});
  r = RunPreview(json, ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("{\"x\": 30, \"y\": 7, \"object\": \"grid\", \"faceId\": ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("\"faceId\": null"), std::string::npos) << r.out;
  // The passes appear in the order they were asked for, not by their numbers.
  EXPECT_NE(r.out.find("\"passes\": {\"Normal\": [0.5, 0.5, 1], \"FaceIndex\": ["), std::string::npos) << r.out;

  // The face is there without a FaceIndex pass too, and is the one the ids say.
  r = RunPreview(Args({{grid.string(), "--passes", "FaceIndex", "-o", (ws / "f.exr").string()}, kFront, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  // Row 7, column 30 of a 40-wide image: index 310.
  const uint32_t id = ReadLayers(ws / "f.exr").uints.at("FaceIndex.id")[7 * 40 + 30];
  std::vector<std::string> normalOnly = base;
  normalOnly.insert(normalOnly.end(), {"--passes", "Normal", "--samples", "4"});
  r = RunPreview(normalOnly, ws.path());
  // The comma closes the number, so face 1 is not mistaken for face 12. Four samples for the pick
  // must not change the face either.
  EXPECT_EQ(r.out.rfind("pixel 30,7: object grid, face " + std::to_string(id) + ",", 0), 0u) << r.out;

  // Background.
  r = RunPreview(Args({{grid.string(), "--pick", "0,0", "--json", "--passes", "Normal"}, kFront, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  // A pick that hits nothing is a success, with null for the object and the face.
  EXPECT_EQ(r.out.rfind("{\"x\": 0, \"y\": 0, \"object\": null, \"faceId\": null, \"coverage\": 0,", 0), 0u) << r.out;
}

TEST(Passes, BadRequestsExitWithUsageErrors) {
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  // Valid pixels run from 0,0 to 39,29, so 40 and 30 are the first values refused on either axis.
  const Row rows[] = {
      {{"--passes", "Normal,Bogus"}, "--passes: unknown information type 'Bogus'"},
      {{"--passes", ""}, "--passes: name at least one information type"},
      {{"--pick", "40,0"}, "--pick 40,0: outside the 40 x 30 image"},
      {{"--pick", "5,30"}, "--pick 5,30: outside the 40 x 30 image"},
      {{"--passes", "Normal", "--all"}, "do not go with --all"},
  };
  Workspace ws;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), kSize.begin(), kSize.end());
    const auto r = RunPreview(args, ws.path());
    EXPECT_EQ(r.code, 2u);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    // The folder is shared by the rows, so it must still be empty after each refusal.
    EXPECT_TRUE(ws.Files().empty());
  }
}

}  // namespace

// velquin-preview against hostile input, as a reviewer would try it: each
// row gives the exit code, a part of the one line on stderr, and the folder
// (names, sizes, times and bytes) before and after, which must be the same:
// no file lost, replaced or touched, no temporary (~vq*.tmp) left behind.
// Small files that describe huge jobs are refused before any work, with
// the limit named; cancels at any point of a run, the console's own
// Ctrl-Break included, leave every pre-existing output as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// windows.h (through RunPreview.h) first: the tool-help header needs its types.
#include "program/RunPreview.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include "GltfFixture.h"
#include "image/exr/MultiLayerExr.h"

namespace {

namespace fs = std::filesystem;
using preview_test::QuadsObj;
using preview_test::RunPreview;
using preview_test::RunResult;
using preview_test::Workspace;
using velquin_test::GltfFixture;

struct Row {
  const char* what;
  std::vector<std::string> args;
  DWORD code;
  std::string message;  // a part of the one line on stderr
  std::vector<std::string> env = {};
  // A refusal before work stays below this: the process alone (Wine, the
  // module, a stack per worker thread) takes about 100 MB, and each refused
  // job would take gigabytes.
  unsigned long long peakBytes = 200ull << 20;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

bool HasTemporary(const Workspace& ws) {
  for (const std::string& name : ws.Files()) {
    if (name.rfind("~vq", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
      return true;
  }
  return false;
}

// Runs each row in ws; the folder must be as it was.
void RunRows(const Workspace& ws, const std::vector<Row>& rows) {
  const auto before = ws.Listing();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": " + Joined(row.args));
    const RunResult r = RunPreview(row.args, ws.path(), row.env);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_LT(r.peakBytes, row.peakBytes);
    EXPECT_TRUE(ws.Listing() == before);
  }
}

// A quad in each of the first `tiles` UDIM tiles (ten to a row).
std::string TilesObj(int tiles) {
  std::vector<std::array<float, 4>> rects;
  for (int t = 0; t < tiles; ++t) {
    const float u = static_cast<float>(t % 10), v = static_cast<float>(t / 10);
    rects.push_back({u + 0.2f, v + 0.2f, u + 0.8f, v + 0.8f});
  }
  return QuadsObj(rects);
}

std::string TileName(const std::string& stem, const std::string& pass, int tile, const std::string& ext) {
  return stem + (pass.empty() ? "" : "." + pass) + "." + std::to_string(tile) + ext;
}

// A triangle with UVs whose buffer is the file `buffer` (written beside it).
void WriteGltfWithBuffer(const Workspace& ws, const std::string& name, const std::string& buffer) {
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int uv = g.Floats({0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f}, "VEC2");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
             ",\"TEXCOORD_0\":" + std::to_string(uv) + "}}]}]";
  GltfFixture::Write(ws / buffer, g.bin);
  g.WriteExternal(ws / name, buffer);
}

GltfFixture Triangle() {
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}}]}]";
  return g;
}

// The largest CANCEL_AFTER at which the run is still cancelled: its last
// progress report, which with staged files is the last file begun.
int LastReport(const Workspace& ws, const std::vector<std::string>& args) {
  // Counted in a folder of its own: the run that completes writes its files.
  Workspace probe;
  for (const std::string& name : ws.Files()) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".obj") == 0)
      fs::copy_file(ws / name, probe / name);
  }
  int lo = 0, hi = 1;  // lo cancels, hi completes
  const auto cancels = [&](int n) {
    const RunResult r = RunPreview(args, probe.path(), {"VELQUIN_PREVIEW_CANCEL_AFTER=" + std::to_string(n)});
    return r.code == 6u;
  };
  while (cancels(hi)) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (cancels(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Every file a cancelled bake could write already holds a user's file; a
// cancel at the first reports, in the bake, and among the tiles' files up to
// the last one begun leaves each byte for byte as it was and no temporary.
TEST(PreviewHostileInput, CancelledBakesKeepEveryFile) {
  Workspace ws;
  ws.Write("baked.png", "OLD\n");
  ws.Write("tiles.obj", TilesObj(40));
  // Every UDIM tile's name (u 0..9, v 0..99), and each pass's name for the
  // first hundred tiles.
  const std::vector<std::string> passes = {
      "FaceIndex",     "BaryCoords",    "UvwCoords",         "Normal",
      "ReflectVector", "RefractVector", "ObjectBoundingBox", "VertexData"};
  for (int t = 1001; t <= 2000; ++t)
    ws.Write(TileName("u", "", t, ".exr"), "the user's tile " + std::to_string(t));
  for (int t = 1001; t <= 1100; ++t) {
    for (const std::string& p : passes) ws.Write(TileName("u", p, t, ".png"), "the user's " + p);
  }
  ws.Write("u.exr", "the user's u.exr");
  ws.Write("u.png", "the user's u.png");
  ws.Write("~vq00000000.tmp", "a user's file named like a temporary");
  const std::vector<std::vector<std::string>> runs = {
      {"--bake-uv", "--bake-object", "torus", "--width", "256", "-o", "baked.png"},
      {"tiles.obj", "--bake-uv", "--udim", "--width", "32", "-o", "u.exr"},
      {"tiles.obj", "--bake-uv", "--udim", "--passes", "all", "--width", "32", "-o", "u.png"},
  };
  for (const auto& run : runs) {
    // What the folder holds: the user's files, or what a run before wrote.
    const auto before = ws.Listing();
    const int last = LastReport(ws, run);
    ASSERT_TRUE(ws.Listing() == before);
    std::vector<int> points = {0, 1, 2, 5, 20};
    // Each file begun is a report, so the last ones fall among the tiles'
    // files: as many back as there are files, half as many, and near the
    // end. The bake's own reports come at each phase and every 100 ms, so
    // their number varies a little from run to run: the last point keeps a
    // margin, and a run that ends before its cancel is counted out.
    if (run[0] == "tiles.obj") {
      const bool withPasses = std::find(run.begin(), run.end(), "--passes") != run.end();
      const int files = withPasses ? 40 * static_cast<int>(passes.size()) : 40;
      points.insert(points.end(), {last + 1 - files, last + 1 - files / 2, last - files / 8});
    }
    int cancelled = 0;
    for (int after : points) {
      if (after > last) continue;  // the run has fewer reports
      SCOPED_TRACE(Joined(run) + "cancelled after " + std::to_string(after) + " reports of about " +
                   std::to_string(last + 1));
      const RunResult r =
          RunPreview(run, ws.path(), {"VELQUIN_PREVIEW_CANCEL_AFTER=" + std::to_string(after)});
      if (r.code == 0u && after > 20) break;  // ended before that report: its files are written
      EXPECT_EQ(r.code, 6u) << r.err;
      EXPECT_NE(r.err.find("cancelled; nothing was written"), std::string::npos) << r.err;
      EXPECT_TRUE(ws.Listing() == before);
      ++cancelled;
    }
    EXPECT_GE(cancelled, run[0] == "tiles.obj" ? 6 : 4) << Joined(run);
  }
  std::ifstream in(ws / "baked.png", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "OLD\n");
}

// A real console Ctrl-C while a bake of 40 tiles writes them leaves every
// existing tile as it was.
TEST(PreviewHostileInput, ConsoleCtrlCWhileTilesAreWritten) {
  Workspace ws;
  ws.Write("tiles.obj", TilesObj(40));
  for (int t = 1001; t <= 1040; ++t)
    ws.Write(TileName("u", "", t, ".exr"), "the user's tile " + std::to_string(t));
  const auto before = ws.Listing();
  // Staged files appear as temporaries; a few of them mean the bake is part way.
  const auto partWay = [&ws] {
    int temporaries = 0;
    for (const std::string& name : ws.Files()) temporaries += name.rfind("~vq", 0) == 0 ? 1 : 0;
    return temporaries >= 3;
  };
  bool sent = false;
  const RunResult r = preview_test::RunPreviewAndInterrupt(
      {"tiles.obj", "--bake-uv", "--udim", "--width", "512", "-o", "u.exr"}, ws.path(), partWay, sent);
  if (!sent) GTEST_SKIP() << "the system sent no console event (no console): " << r.err;
  EXPECT_EQ(r.code, 6u) << r.err;
  EXPECT_NE(r.err.find("cancelled; nothing was written"), std::string::npos) << r.err;
  EXPECT_TRUE(ws.Listing() == before);
}

// An output that is a glTF's buffer, or one of the derived names, or the
// settings saved: refused before anything is read or written.
TEST(PreviewHostileInput, GltfBuffersAreNeverOutputs) {
  Workspace ws;
  WriteGltfWithBuffer(ws, "image.gltf", "scene.exr");
  WriteGltfWithBuffer(ws, "pass.gltf", "p.Normal.png");
  WriteGltfWithBuffer(ws, "tile.gltf", "b.1001.exr");
  WriteGltfWithBuffer(ws, "passtile.gltf", "b.FaceIndex.1001.png");
  WriteGltfWithBuffer(ws, "save.gltf", "s.vqs");
  RunRows(ws,
          {
              {"buffer as -o", {"image.gltf", "-o", "scene.exr"}, 2, "is the same file as the mesh's buffer"},
              {"buffer as a pass file",
               {"pass.gltf", "--passes", "FaceIndex,Normal", "-o", "p.png"},
               2,
               "same file as the mesh's buffer"},
              {"buffer as a UDIM tile",
               {"tile.gltf", "--bake-uv", "--udim", "-o", "b.exr"},
               2,
               "same file as the mesh's buffer"},
              {"buffer as a pass tile",
               {"passtile.gltf", "--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "-o", "b.png"},
               2,
               "same file as the mesh's buffer"},
              {"buffer as --save",
               {"save.gltf", "--save", "s.vqs", "-o", "out.png"},
               2,
               "same file as the mesh's buffer"},
          });
}

// Files of kilobytes that describe gigabytes or endless recursion: refused
// with the limit named, before the work, in little memory.
TEST(PreviewHostileInput, SmallGltfFilesDescribingHugeJobsAreRefused) {
  Workspace ws;
  {  // A chain of 2000 nodes, each the child of the one before.
    GltfFixture g = Triangle();
    std::string nodes;
    for (int i = 0; i < 2000; ++i)
      nodes += (i ? "," : "") +
               (i < 1999 ? "{\"children\":[" + std::to_string(i + 1) + "]}" : std::string("{\"mesh\":0}"));
    g.nodes = "[" + nodes + "]";
    g.WriteEmbedded(ws / "chain.gltf");
  }
  {  // extras nested 4000 deep.
    GltfFixture g = Triangle();
    g.extra = "\"extras\":" + std::string(4000, '[') + std::string(4000, ']') + ",";
    g.WriteEmbedded(ws / "deep.gltf");
  }
  {  // 24 levels of two nodes, each with both nodes of the next level as children: 2^24 placed.
    GltfFixture g = Triangle();
    std::string nodes;
    for (int level = 0; level < 24; ++level) {
      const std::string next = std::to_string(2 * level + 2) + "," + std::to_string(2 * level + 3);
      const std::string node = level < 23 ? "{\"children\":[" + next + "]}" : "{\"mesh\":0}";
      nodes += (level ? "," : "") + node + "," + node;
    }
    g.nodes = "[" + nodes + "]";
    g.WriteEmbedded(ws / "shared.gltf");
  }
  // 178956970 zero positions (2 GB) from a file of about 230 bytes.
  ws.Write(
      "zeros.gltf",
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
      "\"accessors\":[{\"componentType\":5126,\"count\":178956970,\"type\":\"VEC3\"}]}");
  {  // 250 custom attributes, each a channel of every vertex.
    GltfFixture g = Triangle();
    std::string attributes = "\"POSITION\":0";
    for (int i = 0; i < 250; ++i) attributes += ",\"_A" + std::to_string(i) + "\":0";
    g.meshes = "[{\"primitives\":[{\"attributes\":{" + attributes + "}}]}]";
    g.WriteEmbedded(ws / "attributes.gltf");
  }
  {  // A 20 MB extras array.
    GltfFixture g = Triangle();
    std::string zeros;
    zeros.reserve(20u << 20);
    for (int i = 0; i < (10 << 20); ++i) zeros += i ? ",0" : "0";
    g.extra = "\"extras\":[" + zeros + "],";
    g.WriteEmbedded(ws / "extras.gltf");
  }
  {  // A data URI just over the limit of 256 MiB (written in this temporary folder).
    GltfFixture g = Triangle();
    const std::string json = g.Json("{\"byteLength\":12,\"uri\":\"data:application/octet-stream;base64,@\"}");
    const size_t at = json.find('@');
    std::ofstream out(ws / "uri.gltf", std::ios::binary);
    out << json.substr(0, at);
    const std::string block(1u << 20, 'A');
    for (int i = 0; i < 256; ++i) out << block;
    out << "AAAA" << json.substr(at + 1);
  }
  RunRows(ws, {
                  {"2000 nested nodes", {"chain.gltf"}, 3, "deeper than the limit of 256 levels"},
                  {"extras 4000 deep", {"deep.gltf"}, 3, "deeper than the limit of 64 levels"},
                  {"shared children", {"shared.gltf"}, 3, "more nodes than the limit of 100000"},
                  {"zeros without a buffer view",
                   {"zeros.gltf"},
                   3,
                   "178956970 elements without a buffer view (zeros), more than the limit of 1048576 bytes"},
                  {"250 attributes", {"attributes.gltf"}, 3, "251 attributes, more than the limit of 64"},
                  // These files themselves are read whole (20 MB, a quarter of a
                  // gigabyte), nothing of what they describe.
                  {"20 MB of extras",
                   {"extras.gltf"},
                   3,
                   "extras and extensions take more than the limit of 1048576 bytes",
                   {},
                   200ull << 20},
                  {"oversized data URI",
                   {"uri.gltf"},
                   3,
                   "data URIs take more than the limit of 268435456 bytes",
                   {},
                   700ull << 20},
              });
}

// Passes and UV tiles are counted into the job limits before any work.
TEST(PreviewHostileInput, PassesAndTilesStayWithinTheJobLimits) {
  Workspace ws;
  // Nine lines whose UVs reach all 1000 UDIM tiles.
  ws.Write("wide.obj",
           "# one triangle over every UDIM tile\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 9.99 0\nvt 0 99.99\n"
           "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n");
  RunRows(ws,
          {
              {"every pass at 16384 x 8192",
               {"--passes", "all", "--width", "16384", "--height", "8192", "-o", "p.exr"},
               2,
               "over the image limit of 140000000 pixels"},
              {"every pass at 8192 x 8192, 64 samples",
               {"--passes", "all", "--samples", "64", "--width", "8192", "--height", "8192", "-o", "p.exr"},
               2,
               "limit"},
              {"1000 tiles at 16384 x 8192",
               {"wide.obj", "--bake-uv", "--udim", "--width", "16384", "--height", "8192", "-o", "w.exr"},
               2,
               "the run would write 1000 images of 16384 x 8192"},
          });
  // Every pass at 4096 x 4096 is within the image limit: the run either
  // passes the memory estimate (and is cancelled at its first report) or is
  // refused by it, naming the estimate.
  const auto before = ws.Listing();
  const RunResult r = RunPreview({"--passes", "all", "--width", "4096", "--height", "4096", "-o", "p.exr"},
                                 ws.path(), {"VELQUIN_PREVIEW_CANCEL_AFTER=0"});
  if (r.code == 2u) {
    EXPECT_NE(r.err.find("of memory (estimate), over the limit of 90% of the"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.code, 6u) << r.err;
  }
  EXPECT_TRUE(ws.Listing() == before);
}

// The bytes of a small EXR: `layers` colour layers of width x height.
std::string SmallExr(int width, int height, const std::vector<std::string>& layers) {
  const velquin::render::Image image(width, height, AColor(0.25f, 0.5f, 0.75f, 1));
  velquin::render::LayeredExr exr(width, height);
  for (const std::string& name : layers) exr.AddColour(name, image);
  velquin::render::MemorySink bytes;
  exr.EncodeTo(bytes);
  return std::string(bytes.bytes.begin(), bytes.bytes.end());
}

// The width and height a PNG's header gives.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  const auto at = [&h](int i) {
    return (uint32_t(h[i]) << 24) | (uint32_t(h[i + 1]) << 16) | (uint32_t(h[i + 2]) << 8) | h[i + 3];
  };
  return {at(16), at(20)};
}

// An EXR shown is never written over, and a layer sheet saves no settings.
TEST(PreviewHostileInput, LayerSheetNeverWritesOverItsInput) {
  Workspace ws;
  GltfFixture::Write(ws / "p.exr", SmallExr(4, 4, {"Normal"}));
  RunRows(ws, {
                  {"shown onto itself",
                   {"--layer-sheet", "p.exr", "-o", "p.exr"},
                   2,
                   "-o p.exr is the same file as --layer-sheet p.exr"},
                  {"with settings saved",
                   {"--layer-sheet", "p.exr", "--save", "s.vqs", "-o", "s.png"},
                   2,
                   "--layer-sheet writes a picture"},
              });
}

// ---- Rows that rest on the EXR reader's own bounds (image/): an endless
// device, files of gigabytes (zeros, or an EXR's first bytes and then
// zeros), a header that claims a huge data window, a hundred layers, layer
// names beyond ASCII. Each is refused at once with one line naming the file
// (in little memory), or shown within the largest image side; never a
// crash or an unbounded allocation.

TEST(PreviewHostileInput, LayerSheetExrsAreBoundedByTheReader) {
  Workspace ws;
  {  // A data window of two billion squared in a file of a few hundred bytes.
    std::string exr = SmallExr(4, 4, {"Normal"});
    const std::string key = std::string("dataWindow\0box2i\0", 17);
    const size_t at = exr.find(key);
    ASSERT_NE(at, std::string::npos);
    const int32_t box[4] = {0, 0, 2000000000, 2000000000};
    exr.replace(at + key.size() + 4, 16, reinterpret_cast<const char*>(box), 16);
    GltfFixture::Write(ws / "window.exr", exr);
  }
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("L" + std::to_string(i));
  GltfFixture::Write(ws / "hundred.exr", SmallExr(4, 700, hundred));
  GltfFixture::Write(ws / "utf8.exr", SmallExr(8, 8, {"N\xc3\xb6rmal", "\xe6\xb3\x95\xe7\xba\xbf"}));
  std::ofstream(ws / "zeros.exr", std::ios::binary).put('\0');
  fs::resize_file(ws / "zeros.exr", 3ull << 30);
  std::ofstream(ws / "huge.exr", std::ios::binary).write("\x76\x2f\x31\x01", 4);
  fs::resize_file(ws / "huge.exr", 3ull << 30);
  RunRows(
      ws,
      {
          {"an endless device", {"--layer-sheet", "Z:\\dev\\zero", "-o", "s.png"}, 3, "zero"},
          {"3 GB of zeros", {"--layer-sheet", "zeros.exr", "-o", "s.png"}, 3, "zeros.exr"},
          {"3 GB after an EXR's first bytes", {"--layer-sheet", "huge.exr", "-o", "s.png"}, 3, "huge.exr"},
          {"a huge data window", {"--layer-sheet", "window.exr", "-o", "s.png"}, 3, "window.exr"},
      });
  for (const char* input : {"hundred.exr", "utf8.exr"}) {
    SCOPED_TRACE(input);
    const RunResult r = RunPreview({"--layer-sheet", input, "-o", "s.png"}, ws.path());
    ASSERT_TRUE(r.code == 0u || r.code == 3u) << r.code << " " << r.err;
    if (r.code == 3u) {
      EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
      continue;
    }
    const auto [width, height] = PngSize(ws / "s.png");
    EXPECT_LE(width, 16384u);
    EXPECT_LE(height, 16384u);
    EXPECT_GT(width * height, 0u);
  }
}
// ---- End of the rows that rest on the EXR reader.

// File names beyond ASCII keep their letters in derived names: pass files
// of UV tiles in a folder of such a name.
TEST(PreviewHostileInput, DerivedTileNamesKeepUtf8Names) {
  Workspace ws;
  const std::string test = "t\xc3\xabst", dir = "d\xc3\xafr";
  fs::create_directory(fs::u8path(ws.path().u8string() + "/" + dir));
  ws.Write("tiles.obj", TilesObj(2));
  const RunResult r = RunPreview({"tiles.obj", "--bake-uv", "--udim", "--passes", "Normal,FaceIndex",
                                  "--width", "16", "-o", dir + "/" + test + ".png"},
                                 ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::u8path(ws.path().u8string() + "/" + dir)))
    names.push_back(e.path().filename().u8string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {test + ".FaceIndex.1001.png", test + ".FaceIndex.1002.png",
                                             test + ".Normal.1001.png", test + ".Normal.1002.png"};
  EXPECT_EQ(names, expected);
}

// A read-only target is refused and keeps its mark; a run whose second
// file cannot be put in place says which were replaced; --pick alone writes
// nothing, so a folder marked read-only does not stop it.
TEST(PreviewHostileInput, ReadOnlyTargetsAndFailuresPartWay) {
  Workspace ws;
  const fs::path grid = ws.Write("grid.obj", preview_test::GridObj(2, 2, 4.0f));
  ws.Write("locked.png", "the user's locked image");
  ws.Write("p.Normal.png", "the user's normal pass");
  ws.Write("q.Normal.png", "the user's other normal pass");
  ASSERT_TRUE(SetFileAttributesW((ws / "locked.png").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW((ws / "p.Normal.png").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  const std::vector<std::string> size = {"--width", "40", "--height", "30"};
  RunRows(ws, {
                  {"read-only image",
                   {"--width", "40", "--height", "30", "-o", "locked.png"},
                   5,
                   "locked.png\": it is read-only"},
                  {"read-only pass file",
                   {"--passes", "FaceIndex,Normal", "--width", "40", "--height", "30", "-o", "p.png"},
                   5,
                   "p.Normal.png\": it is read-only"},
              });
  for (const char* name : {"locked.png", "p.Normal.png"}) {
    EXPECT_TRUE(GetFileAttributesW((ws / name).wstring().c_str()) & FILE_ATTRIBUTE_READONLY) << name;
    SetFileAttributesW((ws / name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The second pass's file is a folder: refused when it is staged, before
  // any file is replaced.
  fs::create_directory(ws / "q.FaceIndex.png");
  const auto withFolder = ws.Listing();
  const std::vector<std::string> passes = {
      "--passes", "Normal,FaceIndex", "--width", "40", "--height", "30", "-o", "q.png"};
  RunResult r = RunPreview(passes, ws.path());
  EXPECT_EQ(r.code, 5u) << r.err;
  EXPECT_NE(r.err.find("Cannot write \"q.FaceIndex.png\": it is a folder"), std::string::npos) << r.err;
  EXPECT_TRUE(ws.Listing() == withFolder);
  // The second pass's file held open by another program (without sharing
  // its deletion): its rename fails after the first file was replaced, and
  // the message says so.
  fs::remove(ws / "q.FaceIndex.png");
  ws.Write("q.FaceIndex.png", "the user's open face ids");
  const HANDLE held = CreateFileW((ws / "q.FaceIndex.png").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  r = RunPreview(passes, ws.path());
  CloseHandle(held);
  EXPECT_EQ(r.code, 5u) << r.err;
  EXPECT_NE(r.err.find("q.FaceIndex.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(already replaced: q.Normal.png; the others were left as they were)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ws.Listing()["q.FaceIndex.png"].contents, "the user's open face ids");
  EXPECT_NE(ws.Listing()["q.Normal.png"].contents, "the user's other normal pass");
  EXPECT_FALSE(HasTemporary(ws));
  // --pick without -o in a folder marked read-only.
  ASSERT_TRUE(SetFileAttributesW(ws.path().wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  const auto before = ws.Listing();
  r = RunPreview({grid.string(), "--pick", "20,15", "--passes", "Normal", "--camera", "0,0,10,0,0,0",
                  "--width", "40", "--height", "30"},
                 ws.path());
  SetFileAttributesW(ws.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("pixel 20,15: object grid, face ", 0), 0u) << r.out;
  EXPECT_TRUE(ws.Listing() == before);
}

// The width of a PNG file, from its header (0 when it is not one).
unsigned PngWidth(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return 0;
  unsigned w = 0;
  for (int i = 16; i < 20; ++i) w = (w << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  return w;
}

// Whether the folder holds no temporary, and each of the named files (as
// the run that wrote them) is a PNG of that width.
void ExpectWholeResult(const Workspace& ws, const std::vector<std::string>& names, unsigned width) {
  const auto files = ws.Listing();
  for (const std::string& name : names) {
    const auto f = files.find(name);
    ASSERT_NE(f, files.end()) << name;
    EXPECT_EQ(PngWidth(f->second.contents), width) << name;
  }
  EXPECT_FALSE(HasTemporary(ws));
}

std::vector<std::string> PassFiles(const std::string& stem) {
  std::vector<std::string> names;
  for (const char* p : {"FaceIndex", "BaryCoords", "UvwCoords", "Normal", "ReflectVector", "RefractVector",
                        "ObjectBoundingBox", "VertexData"}) {
    names.push_back(stem + "." + p + ".png");
  }
  return names;
}

// A console Ctrl-C at any moment from the process's start to its end: the
// run is cancelled (exit 6, its one line, the folder as it was), or it had
// committed (exit 0, every output written): never exit 0 without them.
TEST(PreviewHostileInput, CtrlCFromTheProcessStartToItsEnd) {
  Workspace ws;
  const std::vector<std::string> outputs = PassFiles("p");
  for (const std::string& name : outputs) ws.Write(name, "the user's " + name);
  ws.Write("s.vqs", "the user's settings");
  const std::vector<std::string> run = {"--passes", "all", "--width", "64", "--height", "48", "-o", "p.png",
                                        "--save", "s.vqs"};
  int cancelled = 0, sentCount = 0;
  // The monitor looks every 2 ms: these are points from the first moment on
  // (the first ones may come before the program has its console, and send
  // nothing: the run then ends as any other; under Wine the console comes
  // after some 40 looks).
  for (const int polls : {0, 5, 20, 35, 45, 60, 80, 120, 200, 400}) {
    SCOPED_TRACE("Ctrl-C after " + std::to_string(polls) + " looks");
    const auto before = ws.Listing();
    int looked = 0;
    bool sent = false;
    const RunResult r = preview_test::RunPreviewAndInterrupt(run, ws.path(), [&] { return looked++ >= polls; }, sent);
    sentCount += sent ? 1 : 0;
    if (r.code == 0u) {
      ExpectWholeResult(ws, outputs, 64);
      EXPECT_NE(ws.Listing()["s.vqs"].contents, "the user's settings");
      continue;
    }
    ++cancelled;
    EXPECT_EQ(r.code, 6u) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: cancelled; nothing was written", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(ws.Listing() == before);
  }
  if (sentCount == 0) GTEST_SKIP() << "the system sent no console event (no console)";
  EXPECT_GE(cancelled, 1);
}

// A later target that no file can replace (a device name, a derived name
// longer than the folder takes) is refused before any work: exit 5 naming
// it, every earlier target as it was.
TEST(PreviewHostileInput, UnreplaceableLaterTargetsAreRefusedFirst) {
  Workspace ws;
  const std::string stem(240, 'p');
  for (const std::string& name : PassFiles(stem)) {
    if (name.size() <= 255) ws.Write(name, "the user's pass");
  }
  ws.Write("img.png", "the user's image");
  RunRows(ws, {
                  {"a device name to save to",
                   {"--width", "40", "--height", "30", "-o", "img.png", "--save", "NUL.vqs"},
                   5,
                   "Cannot write \"NUL.vqs\": it is a device name"},
                  {"a device name with an extension",
                   {"--width", "40", "--height", "30", "-o", "con.png"},
                   5,
                   "Cannot write \"con.png\": it is a device name"},
                  {"a derived pass name over 255",
                   {"--passes", "all", "--width", "40", "--height", "30", "-o", stem + ".png"},
                   5,
                   ".ReflectVector.png\": its name is 258 long, more than the 255 a folder takes"},
              });
}

// The process id of the running velquin-preview.exe that this process
// started (0 when there is none).
DWORD ChildPreviewProcess() {
  DWORD found = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snapshot, &e); more && !found; more = Process32NextW(snapshot, &e)) {
    if (e.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(e.szExeFile, L"velquin-preview.exe") == 0)
      found = e.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

// A run killed outright part way leaves its temporaries; the next run that
// commits in that folder removes them (and only them), and its result is
// whole.
TEST(PreviewHostileInput, TemporariesOfAKilledRunAreRemovedByTheNext) {
  Workspace ws;
  ws.Write("tiles.obj", TilesObj(40));
  ws.Write("~vq00000000.tmp", "a user's file named like a temporary");
  const auto temporaries = [&ws] {
    int n = 0;
    for (const std::string& name : ws.Files()) n += name.rfind("~vq", 0) == 0 && name.size() > 20 ? 1 : 0;
    return n;
  };
  bool killed = false, sent = false;
  const RunResult k = preview_test::RunPreviewAndInterrupt(
      {"tiles.obj", "--bake-uv", "--udim", "--width", "512", "-o", "u.exr"}, ws.path(),
      [&] {
        if (temporaries() < 3) return false;
        const HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, ChildPreviewProcess());
        if (child) {
          killed = TerminateProcess(child, 9) != 0;
          WaitForSingleObject(child, 5000);
          CloseHandle(child);
        }
        return true;
      },
      sent);
  ASSERT_TRUE(killed) << k.err;
  EXPECT_EQ(k.code, 9u);
  ASSERT_GE(temporaries(), 3);
  const RunResult r = RunPreview({"--width", "40", "--height", "30", "-o", "after.png"}, ws.path());
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(ws.Listing()["~vq00000000.tmp"].contents, "a user's file named like a temporary");
  EXPECT_EQ(PngWidth(ws.Listing()["after.png"].contents), 40u);
}

// Three runs at the same time on the same 320 outputs (8 passes of 40 UDIM
// tiles): each commits alone, so the folder holds one run's whole result
// and no temporary.
TEST(PreviewHostileInput, ConcurrentRunsLeaveOneRunsWholeResult) {
  Workspace ws;
  ws.Write("tiles.obj", TilesObj(40));
  const unsigned widths[] = {32, 40, 48};
  RunResult results[3];
  std::vector<std::thread> runs;
  for (int i = 0; i < 3; ++i) {
    runs.emplace_back([&, i] {
      results[i] = RunPreview({"tiles.obj", "--bake-uv", "--udim", "--passes", "all", "--width",
                               std::to_string(widths[i]), "-o", "u.png"},
                              ws.path());
    });
  }
  for (auto& t : runs) t.join();
  for (const RunResult& r : results) EXPECT_EQ(r.code, 0u) << r.err;
  std::vector<std::string> names;
  for (int t = 1001; t <= 1040; ++t) {
    for (const char* pass : {"FaceIndex", "BaryCoords", "UvwCoords", "Normal", "ReflectVector", "RefractVector",
                             "ObjectBoundingBox", "VertexData"}) {
      names.push_back(TileName("u", pass, t, ".png"));
    }
  }
  ASSERT_EQ(names.size(), 320u);
  const unsigned width = PngWidth(ws.Listing()[names[0]].contents);
  EXPECT_TRUE(width == 32 || width == 40 || width == 48) << width;
  ExpectWholeResult(ws, names, width);
}

}  // namespace

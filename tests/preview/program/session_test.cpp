// velquin-preview's session end to end: what every mode shares (the file
// checks, the transaction a cancel leaves untouched, the messages), the up
// axis a mesh is framed with, and file names derived from UTF-8 names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "RunPreview.h"

namespace {

namespace fs = std::filesystem;
using preview_test::GridObj;
using preview_test::QuadsObj;
using preview_test::RunPreview;
using preview_test::Args;
using preview_test::RunResult;
using preview_test::Workspace;

const std::vector<std::string> kSize = {"--width", "40", "--height", "30"};
const std::vector<std::string> kFront = {"--camera", "0,0,10,0,0,0", "--fov", "40"};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Every file a cancelled run could write already holds a user's file; a
// run cancelled at any progress report (the renderer's, or a file begun)
// leaves each one byte for byte and time for time as it was.
TEST(Session, ACancelledRunLeavesEveryExistingOutputAsItWas) {
  Workspace ws;
  const fs::path quads =
      ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  for (const char* name :
       {"b.1001.exr", "b.1012.exr", "b.FaceIndex.1001.png", "b.Normal.1001.png", "b.FaceIndex.1012.png",
        "b.Normal.1012.png", "p.exr", "p.FaceIndex.png", "p.Normal.png", "s.vqs"}) {
    ws.Write(name, std::string("the user's ") + name);
  }
  const std::vector<std::string> save = {"--save", "s.vqs"};
  const std::vector<std::vector<std::string>> runs = {
      Args({{quads.string(), "--bake-uv", "--udim", "--passes", "FaceIndex,Normal", "-o", "b.png"},
            save,
            kSize}),
      Args({{quads.string(), "--bake-uv", "--udim", "--passes", "FaceIndex,Normal", "-o", "b.exr"},
            save,
            kSize}),
      Args({{quads.string(), "--bake-uv", "--udim", "-o", "b.exr"}, kSize}),
      Args({{"--passes", "FaceIndex,Normal", "-o", "p.png"}, save, kSize}),
      Args({{"--passes", "FaceIndex,Normal", "-o", "p.exr"}, save, kSize}),
  };
  for (const auto& run : runs) {
    // What the folder holds: the user's files, or what the run before wrote.
    const auto before = ws.Listing();
    std::string name;
    for (const auto& a : run) name += a + " ";
    int cancelled = 0;
    for (int after = 0; after < 64; ++after) {
      SCOPED_TRACE(name + "cancelled after " + std::to_string(after) + " reports");
      const RunResult r =
          RunPreview(run, ws.path(), {"VELQUIN_PREVIEW_CANCEL_AFTER=" + std::to_string(after)});
      if (r.code == 0) break;  // the run ended before that report
      ASSERT_EQ(r.code, 6u) << r.err;
      EXPECT_NE(r.err.find("cancelled; nothing was written"), std::string::npos) << r.err;
      ASSERT_TRUE(ws.Listing() == before);
      ++cancelled;
    }
    // Cancelled in the render and while its files were staged.
    EXPECT_GE(cancelled, 3) << name;
  }
}

// The same mesh made z-up (y to z, z to -y) and framed with --up z is the
// picture of the y-up mesh framed as usual.
TEST(Session, UpAxisFramesAMeshWithoutRewritingIt) {
  Workspace ws;
  // An asymmetric shape: a tilted, uneven fan.
  const float points[][3] = {
      {0, 0, 0}, {2, 0.3f, 0.5f}, {1.5f, 2, -0.4f}, {-0.5f, 1.2f, 1}, {-1, -0.6f, 0.2f}};
  std::ostringstream yUp, zUp, xUp;
  for (const auto& p : points) {
    yUp << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    zUp << "v " << p[0] << " " << -p[2] << " " << p[1] << "\n";
    xUp << "v " << p[1] << " " << -p[0] << " " << p[2] << "\n";
  }
  const std::string faces = "f 1 2 3\nf 1 3 4\nf 1 4 5\n";
  ws.Write("y.obj", yUp.str() + faces);
  ws.Write("z.obj", zUp.str() + faces);
  ws.Write("x.obj", xUp.str() + faces);
  const auto render = [&](const std::string& mesh, const std::string& up, const std::string& out) {
    const RunResult r =
        RunPreview(Args({{mesh, "--up", up, "--infoType", "FaceIndex", "-o", out}, kSize}), ws.path());
    EXPECT_EQ(r.code, 0u) << r.err;
    return preview_test::ReadExr(ws / out);
  };
  const velquin::render::Image y = render("y.obj", "y", "y.exr");
  int covered = 0;
  for (const AColor& c : y.pixels) covered += c.a > 0 ? 1 : 0;
  ASSERT_GT(covered, 40 * 30 / 8);
  for (const char* up : {"z", "x"}) {
    SCOPED_TRACE(up);
    const velquin::render::Image other = render(std::string(up) + ".obj", up, std::string(up) + ".exr");
    ASSERT_EQ(other.pixels.size(), y.pixels.size());
    // Framed alike up to the rounding of the camera's position: at most an
    // edge pixel here and there differs.
    int differ = 0;
    for (size_t i = 0; i < y.pixels.size(); ++i) differ += y.pixels[i] == other.pixels[i] ? 0 : 1;
    EXPECT_LE(differ, covered / 50) << differ << " of " << covered;
    // Framed as y-up instead, the z-up mesh is another picture.
    if (std::string(up) == "z") {
      const velquin::render::Image asY = render("z.obj", "y", "zy.exr");
      int differAsY = 0;
      for (size_t i = 0; i < y.pixels.size(); ++i) differAsY += y.pixels[i] == asY.pixels[i] ? 0 : 1;
      EXPECT_GT(differAsY, covered / 4);
    }
  }
}

TEST(Session, DerivedNamesKeepUtf8Names) {
  Workspace ws;
  const std::string test = "t\xc3\xabst", dir = "d\xc3\xafr";
  fs::create_directory(fs::u8path(ws.path().u8string() + "/" + dir));
  ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> files;  // UTF-8, under the workspace
  };
  const Row rows[] = {
      {{"--passes", "Normal", "-o", test + ".png"}, {test + ".Normal.png"}},
      {{"--passes", "Normal,FaceIndex", "-o", dir + "/x.png"},
       {dir + "/x.Normal.png", dir + "/x.FaceIndex.png"}},
      {{"quads.obj", "--bake-uv", "--udim", "-o", dir + "/" + test + ".exr"},
       {dir + "/" + test + ".1001.exr", dir + "/" + test + ".1012.exr"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const RunResult r = RunPreview(Args({row.args, kSize}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    for (const std::string& file : row.files) {
      EXPECT_TRUE(fs::exists(fs::u8path(ws.path().u8string() + "/" + file))) << file;
    }
  }
  // Nothing else, in particular no name decoded in the wrong code page.
  for (const std::string& name : ws.Files()) {
    EXPECT_TRUE(name == "quads.obj" || name == dir || name == test + ".Normal.png") << name;
  }
}

TEST(Session, FileChecksCoverEveryFileARunReadsOrWrites) {
  Workspace ws;
  const fs::path grid = ws.Write("grid.obj", GridObj(2, 2, 4.0f));
  // A cage (an OBJ, whatever its name) that an output would overwrite.
  ws.Write("high.obj", GridObj(2, 2, 4.0f));
  ws.Write("cage.png", GridObj(2, 2, 4.0f));
  RunResult r = RunPreview(Args({{"--passes", "Normal,FaceIndex", "-o", "p.exr"}, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{"--layer-sheet", "p.exr", "-o", "p.exr"}, "-o p.exr is the same file as --layer-sheet p.exr"},
      {{grid.string(), "--bake-uv", "--bake-from", "high.obj", "--cage", "cage.png", "-o", "cage.png"},
       "-o cage.png is the same file as --cage cage.png"},
      {{"--layer-sheet", "p.exr", "--save", "s.vqs", "-o", "q.png"}, "--layer-sheet writes a picture"},
  };
  const auto before = ws.Listing();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    r = RunPreview(Args({row.args, kSize}), ws.path());
    EXPECT_EQ(r.code, 2u) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: " + row.message, 0), 0u) << r.err;
    EXPECT_TRUE(ws.Listing() == before);
  }
  // --pick alone writes nothing, so a folder where the default output cannot be written does not stop it.
  fs::create_directory(ws / "velquin-preview.png");
  r = RunPreview(Args({{grid.string(), "--pick", "20,15", "--passes", "Normal"}, kFront, kSize}), ws.path());
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.out.rfind("pixel 20,15: object grid, face ", 0), 0u) << r.out;
}

TEST(Session, MessagesNameWhatTheUserGave) {
  Workspace ws;
  const fs::path grid = ws.Write("grid.obj", GridObj(2, 2, 4.0f));
  struct Row {
    std::vector<std::string> args;
    std::string line;  // once on stderr
  };
  const Row rows[] = {
      {{"--infoType", "VertexData", "--dataChannel", "3"}, "grid: no vertex-data channel 3"},
      {{"--infoType", "VertexData", "--dataChannel", "0"}, "grid: no vertex-data channel 1"},
      {{"--passes", "VertexData,Normal,FaceIndex", "--dataChannel", "3", "-o", "p.exr"},
       "grid: no vertex-data channel 3"},
      {{"--passes", "VertexData,Normal", "--dataChannel", "2", "-o", "p.png"},
       "grid: no vertex-data channel 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const RunResult r = RunPreview(Args({{grid.string()}, row.args, kFront, kSize}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    std::string err = r.err;  // text-mode output: lines end in CR LF
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    EXPECT_EQ(Count(err, "velquin-preview: warning: " + row.line + "\n"), 1u) << r.err;
  }
  // The load part of the summary counts the triangles read.
  const RunResult r = RunPreview(Args({{grid.string(), "-o", "g.png"}, kFront, kSize}), ws.path());
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_NE(r.out.find(", load 8 triangles in "), std::string::npos) << r.out;
}

TEST(Session, ABakeThatCoversNoTexelSaysWhy) {
  Workspace ws;
  struct Row {
    std::array<float, 4> uv;
    std::string cause;
  };
  const Row rows[] = {
      {{0.2f, 0.2f, 0.2f, 0.8f}, "its UVs enclose no texel centre"},
      {{1.2f, 1.2f, 1.8f, 1.8f}, "its UVs lie outside the tile (--udim bakes UDIM tiles)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    const fs::path quad = ws.Write("quad.obj", QuadsObj({row.uv}));
    const RunResult r = RunPreview(Args({{quad.string(), "--bake-uv", "-o", "b.exr"}, kSize}), ws.path());
    ASSERT_EQ(r.code, 0u) << r.err;
    EXPECT_NE(
        r.err.find("velquin-preview: warning: the bake covers no texel of mapping channel 1: " + row.cause),
        std::string::npos)
        << r.err;
  }
}

}  // namespace

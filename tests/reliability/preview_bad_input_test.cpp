// velquin-preview on bad command lines and bad files: every row ends with
// the row's exit code, one line on stderr that names the problem, nothing on
// stdout, and no new file in the folder (no image, no settings file, no
// temporary left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "program/RunPreview.h"

namespace {

using preview_test::RunPreview;
using preview_test::Workspace;

struct Row {
  const char* what;
  std::vector<std::string> args;
  DWORD code;
  std::string message;  // a part of the one line on stderr
};

// The input files the rows refer to, written into the folder first.
void writeInputs(const Workspace& ws) {
  ws.Write("ok.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ws.Write("empty.obj", "");
  ws.Write("binary.obj", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\x80 v f 1 2 3\n", 26));
  ws.Write("two-corners.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
  ws.Write("vertex-zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n");
  ws.Write("bad-normal.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n");
  ws.Write("bad-uv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/4\n");
  ws.Write("mesh.ply", "ply\nformat ascii 1.0\nend_header\n");
  ws.Write("mesh.stl", "solid x\nendsolid x\n");
  ws.Write("empty.vqt", "");
  ws.Write("text.vqt", "infoType=Normal\n");
  ws.Write("not-a-module.dlt", "MZ but not really a module");
  std::filesystem::create_directory(ws / "folder.obj");
  std::filesystem::create_directory(ws / "folder.png");
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PreviewBadInput, EveryRowEndsCleanlyWithNoOutput) {
  Workspace ws;
  writeInputs(ws);
  const std::vector<std::string> before = sorted(ws.Files());
  const std::string out = (ws / "out.png").string();
  const std::string ok = (ws / "ok.obj").string();
  auto in = [&ws](const char* name) { return (ws / name).string(); };
  const std::string hostDll = (preview_test::BinDir() / "hostsdk.dll").string();

  const std::vector<Row> rows = {
      // Command lines
      {"width zero", {"--width", "0", "-o", out}, 2, "--width"},
      {"width past the largest side", {"--width", "16385", "-o", out}, 2, "--width"},
      {"negative height", {"--height", "-5", "-o", out}, 2, "--height"},
      {"width not a number", {"--width", "wide", "-o", out}, 2, "--width"},
      {"samples past the limit", {"--samples", "1025", "-o", out}, 2, "--samples"},
      {"no threads", {"--threads", "0", "-o", out}, 2, "--threads"},
      {"field of view zero", {"--fov", "0", "-o", out}, 2, "--fov"},
      {"field of view 180", {"--fov", "180", "-o", out}, 2, "--fov"},
      {"ior zero", {"--ior", "0", "-o", out}, 2, "--ior"},
      {"camera with four numbers", {"--camera", "1,2,3,4", "-o", out}, 2, "--camera"},
      {"camera not numbers", {"--camera", "a,b,c", "-o", out}, 2, "--camera"},
      {"camera on its target", {"--camera", "1,1,1,1,1,1", "-o", out}, 2, "sits on the point it looks at"},
      {"time not a number", {"--time", "noon", "-o", out}, 2, "--time"},
      {"unknown wrap name", {"--wrapMode", "Mirror", "-o", out}, 2, "Repeat"},
      {"info type by a near name", {"--infoType", "Normals", "-o", out}, 2, "VertexData"},
      {"flag word unknown", {"--useFullCameraNormalRange", "maybe", "-o", out}, 2, "useFullCameraNormalRange"},
      {"channel past 32 bits", {"--uvwChannel", "99999999999", "-o", out}, 2, "uvwChannel"},
      {"channel with a unit", {"--dataChannel", "3px", "-o", out}, 2, "dataChannel"},
      {"two meshes", {ok, ok, "-o", out}, 2, "ok.obj"},
      {"material editor with a mesh", {"--mtl-editor", ok, "-o", out}, 2, "--mtl-editor"},
      {"output without a type", {"-o", in("out")}, 2, "unknown image type"},
      {"output of another type", {"-o", in("out.jpg")}, 2, "unknown image type"},
      {"unknown short option", {"-x", "-o", out}, 2, "-x"},
      // Output that cannot be written
      {"output is a folder", {ok, "-o", in("folder.png")}, 5, "folder.png"},
      {"output in a missing folder", {ok, "-o", (ws / "missing" / "out.exr").string()}, 5, "cannot write"},
      {"settings into a missing folder", {"--save", (ws / "missing" / "s.vqt").string(), "-o", out}, 5, "cannot save"},
      // Mesh files
      {"empty mesh", {in("empty.obj"), "-o", out}, 3, "no faces"},
      {"binary mesh", {in("binary.obj"), "-o", out}, 3, "binary.obj"},
      {"face of two corners", {in("two-corners.obj"), "-o", out}, 3, "two-corners.obj"},
      {"vertex index zero", {in("vertex-zero.obj"), "-o", out}, 3, "vertex-zero.obj"},
      {"normal index out of range", {in("bad-normal.obj"), "-o", out}, 3, "normal that does not exist"},
      {"uv index out of range", {in("bad-uv.obj"), "-o", out}, 3, "texture coordinates that do not exist"},
      {"mesh is a folder", {in("folder.obj"), "-o", out}, 3, "folder.obj"},
      {"PLY mesh", {in("mesh.ply"), "-o", out}, 3, "mesh.ply"},
      {"STL mesh", {in("mesh.stl"), "-o", out}, 3, "unknown mesh type"},
      // Settings files
      {"empty settings", {"--load", in("empty.vqt"), "-o", out}, 3, "cannot load"},
      {"text settings", {"--load", in("text.vqt"), "-o", out}, 3, "cannot load"},
      {"settings are a mesh", {"--load", ok, "-o", out}, 3, "cannot load"},
      {"settings are a folder", {"--load", in("folder.obj"), "-o", out}, 3, "cannot load"},
      {"missing settings", {"--load", in("none.vqt"), "-o", out}, 3, "cannot load"},
      // Modules
      {"module not a DLL", {"--module", in("not-a-module.dlt"), "-o", out}, 4, "cannot load the module"},
      {"DLL without entry points", {"--module", hostDll, "-o", out}, 4, "LibDescription"},
      {"module is a folder", {"--module", in("folder.obj"), "-o", out}, 4, "cannot load the module"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const preview_test::RunResult r = RunPreview(row.args, ws.path());
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(sorted(ws.Files()), before);
  }
}

// Non-finite numbers pass range checks (every comparison with NaN is false),
// so they are refused on their own.
TEST(PreviewBadInput, NonFiniteNumbersAreRefused) {
  Workspace ws;
  const std::string out = (ws / "out.png").string();
  const std::vector<Row> rows = {
      {"ior NaN", {"--ior", "nan", "-o", out}, 2, "--ior"},
      {"field of view NaN", {"--fov", "nan", "-o", out}, 2, "--fov"},
      {"camera NaN", {"--camera", "nan,0,0", "-o", out}, 2, "--camera"},
      {"camera infinite", {"--camera", "inf,0,0", "-o", out}, 2, "--camera"},
      {"empty info type", {"--infoType", "", "-o", out}, 2, "--infoType"},
      {"empty data channel", {"--dataChannel", "", "-o", out}, 2, "--dataChannel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const preview_test::RunResult r = RunPreview(row.args, ws.path());
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_TRUE(ws.Files().empty());
  }
}

}  // namespace

// velquin-preview on bad command lines, bad files and jobs too large: every
// row ends with the row's exit code, one line on stderr that names the
// problem, nothing on stdout, and the folder exactly as it was (no new,
// changed or deleted file: no image, no settings file, no temporary left
// behind, and files named like temporaries untouched).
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
  std::vector<std::string> env = {};
};

// A mesh file larger than this machine's memory (24 GiB), which is what
// bounds a mesh file (Wine refuses a file of 64 GiB, the readers' own limit).
constexpr unsigned long long kMeshFileLimit = 32ull << 30;

// A file of the given size whose bytes take no disk space.
void writeSparse(const std::filesystem::path& p, unsigned long long size) {
  std::ofstream(p, std::ios::binary).put('v');
  std::filesystem::resize_file(p, size);
}

bool oversized(const Row& row) { return row.message.find("limit") != std::string::npos; }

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
  ws.Write("image.png", "an image of the user's");
  // Names a writer with fixed temporary names would take over.
  ws.Write("out.png.partial", "a user's file");
  ws.Write("s.vqs.tmp", "another user's file");
  ws.Write("big.vqs", std::string((1u << 20) + 1, 'x'));
  writeSparse(ws / "huge.obj", kMeshFileLimit + 1);
  std::filesystem::create_directory(ws / "folder.obj");
  std::filesystem::create_directory(ws / "folder.png");
}

TEST(PreviewBadInput, EveryRowEndsCleanlyWithNoOutput) {
  Workspace ws;
  writeInputs(ws);
  const auto before = ws.Listing();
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
      // The settings are saved only after the image was written.
      {"image into a missing folder, with settings",
       {"--save", in("new.vqs"), "-o", (ws / "missing" / "out.png").string()}, 5, "cannot write"},
      {"image onto a folder, with settings", {"--save", in("new.vqs"), "-o", in("folder.png")}, 5, "folder.png"},
      // An output that is an input or another output
      {"settings onto the mesh", {ok, "--save", ok, "-o", out}, 2, "is the same file as the mesh"},
      {"settings onto the settings read", {"--load", in("text.vqt"), "--save", in("text.vqt"), "-o", out}, 2, "same file as --load"},
      {"settings onto the module", {"--module", in("not-a-module.dlt"), "--save", in("not-a-module.dlt"), "-o", out}, 2,
       "same file as the module"},
      {"settings onto the image", {"--save", out, "-o", out}, 2, "is the same file as -o"},
      {"settings onto the image, spelt otherwise", {"--save", in("IMAGE.PNG"), "-o", in("image.png")}, 2, "same file"},
      {"new files of one name, spelt otherwise",
       {"--save", in("NEW.PNG"), "-o", (ws / "folder.obj" / ".." / "new.png").string()}, 2, "same file"},
      {"pass image onto the settings read",
       {"--passes", "FaceIndex,Normal", "--load", in("p.Normal.png"), "-o", in("p.png")}, 2, "same file as --load"},
      {"bake tile onto the settings saved", {ok, "--bake-uv", "--udim", "--save", in("b.1002.exr"), "-o", in("b.exr")}, 2,
       "same file as --save"},
      {"bake pass tile onto the settings read",
       {ok, "--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "--load", in("B.FACEINDEX.1091.PNG"), "-o", in("b.png")}, 2,
       "same file as --load"},
      // Jobs over a limit, refused before anything is allocated
      {"sheet over the image limit", {"--all", "--width", "16384", "--height", "16384", "-o", out}, 2,
       "over the image limit of 140000000 pixels"},
      {"image over the image limit", {"--width", "16384", "--height", "16384", "-o", out}, 2, "image limit"},
      // A bake is square unless both sides are given.
      {"bake over the image limit", {"--bake-uv", "--width", "16384", "-o", out}, 2, "image limit"},
      {"image over the image limit, forced", {"--force", "--width", "16384", "--height", "16384", "-o", out}, 2,
       "image limit"},
      {"samples over the run limit", {"--width", "8192", "--height", "8192", "--samples", "1024", "-o", out}, 2,
       "over the limit of 4294967296 samples"},
      {"settings larger than the limit", {"--load", in("big.vqs"), "-o", out}, 3, "larger than the limit of 1048576 bytes"},
      {"settings from an endless device", {"--load", "Z:\\dev\\zero", "-o", out}, 3, "Z:\\dev\\zero"},
      {"mesh larger than memory", {in("huge.obj"), "-o", out}, 3,
       "huge.obj: the file has 34359738369 bytes, and reading it takes about 32769 MB, more than the limit of "},
      {"mesh from an endless device", {"Z:\\dev\\zero", "-o", out}, 3, "zero"},
      // An absolute Linux-style path is a file name, not an option.
      {"absolute path of a missing mesh", {"/no/such/folder/none.obj", "-o", out}, 3, "/no/such/folder/none.obj"},
      // Cancelled (as by Ctrl-C) at the first progress report, or later.
      {"cancelled render", {"-o", out}, 6, "cancelled", {"VELQUIN_PREVIEW_CANCEL_AFTER=0"}},
      {"cancelled contact sheet", {"--all", "-o", out}, 6, "cancelled", {"VELQUIN_PREVIEW_CANCEL_AFTER=3"}},
      {"cancelled while the threads render",
       {"--width", "2048", "--height", "2048", "--samples", "16", "-o", out}, 6, "cancelled", {"VELQUIN_PREVIEW_CANCEL_AFTER=1"}},
      // The second pass's bake, after the first pass's tile was written: that tile goes too.
      {"cancelled bake", {"--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "--width", "64", "-o", out}, 6, "cancelled",
       {"VELQUIN_PREVIEW_CANCEL_AFTER=4"}},
      // During the second of several passes, with settings to save: neither is written.
      {"cancelled passes", {"--passes", "Normal,FaceIndex", "--save", in("saved.vqs"), "-o", out}, 6, "cancelled",
       {"VELQUIN_PREVIEW_CANCEL_AFTER=3"}},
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
    const preview_test::RunResult r = RunPreview(row.args, ws.path(), row.env);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << "stderr: " << r.err;
    // The system's reason, never its placeholder or a reason of another call.
    for (const char* never : {"%1", "%2", ": Success", "cannot create the file", "write failed"}) {
      EXPECT_EQ(r.err.find(never), std::string::npos) << r.err;
    }
    EXPECT_TRUE(ws.Listing() == before);
    // A refused job allocates nothing of its size.
    if (oversized(row)) {
      EXPECT_LT(r.peakBytes, 100ull << 20);
    }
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

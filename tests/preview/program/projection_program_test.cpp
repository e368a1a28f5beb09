// velquin-preview --bake-from end to end: a detailed source baked onto a
// simple target, the cage, rays that miss, tangent-space normals and the
// orientation of a glTF target's image.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "../GltfFixture.h"
#include "../TestScenes.h"
#include "RunPreview.h"
#include "mesh/MeshLoader.h"
#include "raster/Bake.h"
#include "CoreMap.h"
#include "scene/Shapes.h"

namespace {

namespace fs = std::filesystem;
using preview_test::ReadExr;
using preview_test::RunPreview;
using preview_test::SameBits;
using preview_test::RunTo;
using preview_test::RunResult;
using preview_test::Workspace;
using velquin::render::Image;

// A generated object as an OBJ: positions, channel 1 UVs, normals.
std::string ObjOf(const velquin::render::SceneObject& obj) {
  std::ostringstream s;
  // Nine significant digits are enough to tell any two floats apart; the stream's default of six
  // would round the positions, UVs and normals on their way through the file.
  s.precision(9);
  for (int i = 0; i < obj.mesh.numVerts; ++i) {
    const Point3& p = obj.mesh.verts[i];
    s << "v " << p.x << " " << p.y << " " << p.z << "\n";
  }
  // The object needs map channel 1 and a normal for every face corner, because the face lines
  // below always write all three indices.
  const velquin::render::MapChannel& uv = obj.maps.at(1);
  for (const Point3& t : uv.tverts) s << "vt " << t.x << " " << t.y << "\n";
  for (const Point3& n : obj.normals) s << "vn " << n.x << " " << n.y << " " << n.z << "\n";
  for (size_t f = 0; f < static_cast<size_t>(obj.mesh.numFaces); ++f) {
    s << "f";
    for (int k = 0; k < 3; ++k) {
      // OBJ counts from 1, and each corner is position/UV/normal. The three indices come from
      // separate face tables, so corners can share a position and still differ in UV or normal: 0,
      // 4 and 2 are written as "1/5/3".
      s << " " << obj.mesh.faces[f].v[k] + 1 << "/" << uv.tfaces[f][k] + 1 << "/" << obj.normalFaces[f][k] + 1;
    }
    s << "\n";
  }
  return s.str();
}

// Works on its own copy and swaps row y with row height - 1 - y, stopping halfway, since going on
// would swap the rows back. With 16 rows, 0 to 7 trade with 15 to 8; with an odd height the middle
// row stays.
Image FlippedRows(Image img) {
  for (int y = 0; y < img.height / 2; ++y) {
    for (int x = 0; x < img.width; ++x) std::swap(img.at(x, y), img.at(x, img.height - 1 - y));
  }
  return img;
}

// The core's bake of `target` (from `source` when given) with one map.
Image CoreBake(const fs::path& target, const fs::path* source, int infoType, int side, int tangentLayer = -1) {
  // Both scenes are declared at function scope because the options keep a pointer to `s`, which
  // has to outlive the bake. A null `source` leaves that pointer unset, and the target is baked
  // from itself.
  velquin::render::Scene t, s;
  t.objects.push_back(velquin::render::LoadMesh(target.string()));
  velquin::render::CoreMap map;
  map.settings.infoType = infoType;
  map.settings.coordSys = 2;  // Object
  map.settings.uvwChannel = 1;
  velquin::render::BakeOptions o;
  o.width = o.height = side;
  o.request = map.Request();
  o.tangentNormalLayer = tangentLayer;
  if (source) {
    s.objects.push_back(velquin::render::LoadMesh(source->string()));
    o.source = &s;
  }
  // A single map is baked, so the picture wanted is the first layer of the first tile.
  return velquin::render::BakeToMemory(t, {&map}, o).tiles.at(0).layers.at(0);
}

// The meshes the sphere tests share, written into one workspace. `low` and `high` have the same
// radius, so the detailed surface lies close to the coarse one; `cage` is `low` with the same
// divisions at radius 1.08, just outside both; `wrongCage` has that radius too, but 9 divisions
// where the target has 8. `ws` is declared first so that it exists when the constructor writes the
// files.
struct Spheres {
  Workspace ws;
  fs::path low, high, cage, wrongCage;
  Spheres() {
    low = ws.Write("low.obj", ObjOf(velquin::render::MakeSphere("low", 1.0f, 16, 8)));
    high = ws.Write("high.obj", ObjOf(velquin::render::MakeSphere("high", 1.0f, 96, 48)));
    cage = ws.Write("cage.obj", ObjOf(velquin::render::MakeSphere("cage", 1.08f, 16, 8)));
    wrongCage = ws.Write("wrong.obj", ObjOf(velquin::render::MakeSphere("cage", 1.08f, 16, 9)));
  }
};

TEST(ProjectionProgram, BakesTheSourceAsTheCoreDoesWhateverTheThreads) {
  Spheres sp;
  // Vectors pass through camera space, so the camera is the same on both sides.
  const std::vector<std::string> bake = {sp.low.string(), "--bake-uv", "--bake-from", sp.high.string(),
                                         "--infoType", "Normal", "--coordSys", "Object", "--width", "48",
                                         "--height", "24", "--camera", "0,0,10,0,0,0", "--fov", "40"};
  std::vector<std::string> one = bake;
  one.insert(one.end(), {"--threads", "1"});
  const RunResult a = RunTo(sp.ws, one, "one.exr");
  ASSERT_EQ(a.code, 0u) << a.err;
  const RunResult b = RunTo(sp.ws, bake, "all.exr");
  ASSERT_EQ(b.code, 0u) << b.err;
  EXPECT_EQ(a.err.find("no surface of"), std::string::npos) << a.err;
  const Image one_ = ReadExr(sp.ws / "one.exr"), all = ReadExr(sp.ws / "all.exr");
  EXPECT_TRUE(SameBits(one_, all));
  // The same bake is set up by hand: infoType 3 and coordSys 2 stand for the "Normal" and "Object"
  // given above, and the size and camera match too. The one-thread image already equals the
  // default-thread one, so comparing it with the core covers both.
  velquin::render::Scene t, s;
  t.camera = s.camera = velquin::render::fixtures::FrontCamera();
  t.objects.push_back(velquin::render::LoadMesh(sp.low.string()));
  s.objects.push_back(velquin::render::LoadMesh(sp.high.string()));
  velquin::render::CoreMap map;
  map.settings.infoType = 3;
  map.settings.coordSys = 2;
  velquin::render::BakeOptions o;
  o.width = 48;
  o.height = 24;
  o.request = map.Request();
  o.source = &s;
  EXPECT_TRUE(SameBits(one_, velquin::render::BakeToMemory(t, {&map}, o).tiles.at(0).layers.at(0)));
  // The load figure times the target and the source, and counts both.
  const int lowFaces = t.objects[0].mesh.numFaces, highFaces = s.objects[0].mesh.numFaces;
  // The text on both sides of the number is part of the search, so a longer number that merely
  // ends in the same digits does not match.
  EXPECT_NE(a.out.find(": load " + std::to_string(lowFaces + highFaces) + " triangles in "), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("baked from " + sp.high.string() + ": " + std::to_string(highFaces) + " triangles"),
            std::string::npos)
      << a.out;
  // With a cage of the target's layout; the source is an input no output may be.
  const RunResult caged = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--bake-from", sp.high.string(), "--cage",
                                      sp.cage.string(), "--width", "16", "--height", "8"},
                              "caged.png");
  EXPECT_EQ(caged.code, 0u) << caged.err;
  // No earlier run wrote x.exr, so the refusal has to come from comparing the two paths and not
  // from reading the source.
  const RunResult same = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--bake-from", (sp.ws / "x.exr").string()}, "x.exr");
  EXPECT_EQ(same.code, 2u);
  EXPECT_NE(same.err.find("is the same file as --bake-from"), std::string::npos) << same.err;
}

TEST(ProjectionProgram, ACageOfAnotherLayoutIsRefused) {
  Spheres sp;
  // The radius would suit the target; only the layout differs. This ends with code 3, while
  // clashing options end with 2, and no picture is left behind.
  const RunResult r = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--bake-from", sp.high.string(), "--cage",
                                  sp.wrongCage.string(), "--width", "16", "--height", "8"},
                          "out.png");
  EXPECT_EQ(r.code, 3u) << r.err;
  EXPECT_NE(r.err.find("--cage " + sp.wrongCage.string() + ": "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(sp.ws / "out.png"));
}

TEST(ProjectionProgram, RaysThatMissAreCountedInOneWarning) {
  Spheres sp;
  // A source far smaller than the target: nothing within the default distance.
  const fs::path small = sp.ws.Write("small.obj", ObjOf(velquin::render::MakeSphere("s", 0.5f, 24, 12)));
  // Padding is off so that texels whose rays miss stay at alpha 0 and are not filled from their
  // neighbours.
  const RunResult r = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--bake-from", small.string(), "--width", "16",
                                  "--height", "8", "--padding", "0"},
                          "out.exr");
  ASSERT_EQ(r.code, 0u) << r.err;
  const Image img = ReadExr(sp.ws / "out.exr");
  size_t empty = 0;
  for (const AColor& c : img.pixels) empty += c.a == 0.0f;
  ASSERT_GT(empty, 0u);
  // The expected text starts after the number of texels, so the test does not fix that count.
  const std::string expected = "texels' rays find no surface of " + small.string() +
                               "; they are left empty (--ray-distance widens the search)";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  // Looks for a second warning just past the first. If there were no first one, npos + 1 wraps to
  // 0 and the search starts again from the beginning.
  EXPECT_EQ(r.err.find("no surface of", r.err.find("no surface of") + 1), std::string::npos) << r.err;
  // Far enough, every texel finds it.
  const RunResult wide = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--bake-from", small.string(), "--width", "16",
                                     "--height", "8", "--ray-distance", "0.6"},
                             "wide.exr");
  ASSERT_EQ(wide.code, 0u) << wide.err;
  EXPECT_EQ(wide.err.find("no surface of"), std::string::npos) << wide.err;
}

TEST(ProjectionProgram, TangentSpaceNormalsAndTheirGreen) {
  Spheres sp;
  const std::vector<std::string> bake = {sp.low.string(), "--bake-uv", "--passes", "FaceIndex,Normal",
                                         "--normal-space", "tangent", "--width", "16", "--height", "8",
                                         "--padding", "0"};
  const RunResult r = RunTo(sp.ws, bake, "flat.png");
  ASSERT_EQ(r.code, 0u) << r.err;
  const RunResult exr = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--infoType", "Normal", "--normal-space",
                                    "tangent", "--width", "16", "--height", "8", "--padding", "0"},
                            "flat.exr");
  ASSERT_EQ(exr.code, 0u) << exr.err;
  // Baked from itself, the target's normal is straight up in tangent space: (0, 0, 1), stored as n
  // * 0.5 + 0.5, is (0.5, 0.5, 1).
  for (const AColor& c : ReadExr(sp.ws / "flat.exr").pixels) {
    if (c.a == 0.0f) continue;
    ASSERT_NEAR(c.r, 0.5f, 1e-5);
    ASSERT_NEAR(c.g, 0.5f, 1e-5);
    ASSERT_NEAR(c.b, 1.0f, 1e-5);
  }
  // From the detailed sphere, green down is green negated.
  std::vector<std::string> from = {sp.low.string(), "--bake-uv", "--bake-from", sp.high.string(), "--infoType",
                                   "Normal", "--normal-space", "tangent", "--width", "32", "--height", "16"};
  ASSERT_EQ(RunTo(sp.ws, from, "up.exr").code, 0u);
  from.insert(from.end(), {"--normal-green", "down"});
  ASSERT_EQ(RunTo(sp.ws, from, "down.exr").code, 0u);
  const Image up = ReadExr(sp.ws / "up.exr"), down = ReadExr(sp.ws / "down.exr");
  for (size_t i = 0; i < up.pixels.size(); ++i) {
    ASSERT_EQ(up.pixels[i].r, down.pixels[i].r);
    // A tangent y of 0.2 is stored as 0.6 and its negation as 0.4, so the two greens add up to 1.
    // No texel is skipped: one left at 0 in both images would fail here.
    ASSERT_NEAR(up.pixels[i].g, 1.0f - down.pixels[i].g, 1e-6);
  }
  // Without a Normal pass the option has nothing to change.
  const RunResult none = RunTo(sp.ws, {sp.low.string(), "--bake-uv", "--infoType", "FaceIndex", "--normal-space",
                                     "tangent"},
                             "none.png");
  EXPECT_EQ(none.code, 2u);
  EXPECT_NE(none.err.find("--normal-space tangent applies to the Normal pass"), std::string::npos) << none.err;
}

TEST(ProjectionProgram, AGltfTargetIsWrittenVDownUnlessAsked) {
  Workspace ws;
  const fs::path gltf = ws / "quad.gltf";
  velquin_test::TwoUvSetsQuad().WriteEmbedded(gltf);
  const fs::path obj = ws.Write("quad.obj", ObjOf(velquin::render::MakeGrid("q", 2, 2, 2, 2)));
  // The references come straight from the core, in its own row order; the table below says for
  // which runs the program's file has those rows reversed.
  const Image gltfCore = CoreBake(gltf, nullptr, 2, 16), objCore = CoreBake(obj, nullptr, 2, 16);
  struct Row {
    const fs::path* mesh;
    std::vector<std::string> extra;
    const Image* core;
    bool flipped;
  };
  // The defaults differ by format, since glTF puts the UV origin at the top of the image. The
  // option overrides either default, so each mesh is tested both ways round.
  const Row rows[] = {
      {&gltf, {}, &gltfCore, true},
      {&gltf, {"--uv-origin", "bottom"}, &gltfCore, false},
      {&obj, {}, &objCore, false},
      {&obj, {"--uv-origin", "top"}, &objCore, true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {row.mesh->string(), "--bake-uv", "--infoType", "UvwCoords", "--uvwChannel",
                                     "1", "--coordSys", "Object", "--width", "16", "--height", "16"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    // A row's `extra` is either empty or an option followed by its value, so index 1 is the value.
    SCOPED_TRACE(args[0] + (row.extra.empty() ? "" : " " + row.extra[1]));
    const RunResult r = RunTo(ws, args, "out.exr");
    // Every row writes the same out.exr, so a failed run must stop here before the previous row's
    // picture is read as its own.
    ASSERT_EQ(r.code, 0u) << r.err;
    const Image got = ReadExr(ws / "out.exr");
    // The pass stores UV coordinates as colour, so the values change from row to row and a wrong
    // orientation shows.
    EXPECT_TRUE(SameBits(got, row.flipped ? FlippedRows(*row.core) : *row.core));
  }
}

}  // namespace

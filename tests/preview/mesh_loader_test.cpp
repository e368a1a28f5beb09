// OBJ files into scene objects, and the messages for files that are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>

#include "GltfFixture.h"
#include "limits/Limits.h"
#include "mesh/MeshFormats.h"
#include "mesh/MeshLoader.h"
#include "mesh/obj/ObjStore.h"

namespace velquin::render {
namespace {

namespace fs = std::filesystem;

struct ObjFile {
  fs::path path;
  explicit ObjFile(const std::string& text, const std::string& name = "mesh.obj") {
    // The given name comes last so that its extension survives, because the loader chooses the
    // format by it; one test passes "mesh.stl" for that reason. The address in front keeps files
    // of different objects apart.
    path = fs::temp_directory_path() / ("velquin-mesh-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + name);
    // Binary mode keeps carriage returns and NUL bytes as the tests wrote them. The temporary
    // stream is closed by the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
  }
  ~ObjFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Looks up corner k of face f through the face's vertex index, so it gives the position the loaded
// mesh really uses.
Point3 Corner(const SceneObject& obj, size_t f, int k) { return obj.mesh.verts[obj.mesh.faces[f].v[k]]; }

// The cross product follows the winding: corners counter-clockwise as seen from +z give (0, 0, 1).
// The face must have an area, as a zero cross product has no direction.
Point3 GeometricNormal(const SceneObject& obj, size_t f) {
  return CrossProd(Corner(obj, f, 1) - Corner(obj, f, 0), Corner(obj, f, 2) - Corner(obj, f, 0)).Normalize();
}

// The area is signed and ignores z: (0, 0) (1, 0) (0, 1) gives 0.5 and the reverse order -0.5. The
// polygon test uses the sign to compare windings.
float Area2d(const Point3& a, const Point3& b, const Point3& c) {
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A unit box around the origin as six quads, without normals or UVs; the
// text before each group of faces is `faceHeader`.
std::string BoxObj(const std::string& faceHeader) {
  // The corners lie at plus and minus one and the quads are wound to face outwards; the first, 1 4
  // 3 2, faces -z. Faces share their eight vertices, which is what lets a smoothing group average
  // across edges. Loaded, the six quads become 12 triangles.
  return "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n" + faceHeader +
         "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
}

TEST(MeshLoader, PositionsNormalsUvsAndColours) {
  ObjFile file(
      "# a quad\n"
      "v 0 0 0 1 0 0\n"
      "v 1 0 0 0 1 0\n"
      "v 1 1 0 0 0 1\n"
      "v 0 1 0 0.5 0.5 0.5\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "vn 0 0 1\n"
      "f 1/1/1 2/2/1 3/3/1 4/4/1\n");
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.path.string(), &warnings);
  EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  ASSERT_EQ(obj.mesh.numVerts, 4);
  ASSERT_EQ(obj.mesh.numFaces, 2);  // the parser's two triangles
  EXPECT_EQ(obj.mesh.verts[2], Point3(1, 1, 0));
  for (size_t f = 0; f < 2; ++f) {
    EXPECT_EQ(obj.normals[obj.normalFaces[f][0]], Point3(0, 0, 1));
    // Each vt of the file repeats the x and y of its vertex, so looking a corner up through the UV
    // faces must give the same point as through the mesh faces.
    EXPECT_EQ(obj.maps.at(1).tverts[obj.maps.at(1).tfaces[f][1]], obj.mesh.verts[obj.mesh.faces[f].v[1]]);
  }
  ASSERT_TRUE(obj.maps.count(0));
  // Vertex colours appear twice: as mapping channel 0, checked here, and as three separate vertex
  // data channels, checked below.
  EXPECT_EQ(obj.maps.at(0).tverts[1], Point3(0, 1, 0));
  Mesh mesh = obj.mesh;
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(mesh.vDataSupport(c)) << c;
  // One value from each channel, at a different vertex each time: red of the first, green of the
  // second, blue of the fourth. Mixed-up channels or vertices would read another number.
  EXPECT_EQ(mesh.vertexFloat(0)[0], 1.0f);
  EXPECT_EQ(mesh.vertexFloat(1)[1], 1.0f);
  EXPECT_EQ(mesh.vertexFloat(2)[3], 0.5f);
  // The table counts vertex data channels from 1, while vDataSupport and vertexFloat above take 0
  // to 2 for the same data.
  EXPECT_EQ(Joined(FormatChannels(ListChannels(file.path.string()))),
            "kind         channel  source                         components\n"
            "mapping      0        vertex colour (v x y z r g b)  3\n"
            "mapping      1        vt                             3\n"
            "vertex data  1        vertex colour red              1\n"
            "vertex data  2        vertex colour green            1\n"
            "vertex data  3        vertex colour blue             1\n");
}

TEST(MeshLoader, PlainTriangleGetsItsFlatNormalAndNoChannels) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const SceneObject obj = LoadMesh(file.path.string());
  EXPECT_EQ(obj.mesh.numFaces, 1);
  ASSERT_EQ(obj.normalFaces.size(), 1u);
  // Without vn lines the normal comes from the triangle itself, and normalFaces is still filled so
  // that shading can look it up.
  EXPECT_EQ(obj.normals[obj.normalFaces[0][2]], Point3(0, 0, 1));
  EXPECT_TRUE(obj.maps.empty());
  Mesh mesh = obj.mesh;
  EXPECT_FALSE(mesh.vDataSupport(0));
}

TEST(MeshLoader, NormalsFromTheFileOrFromSmoothingGroups) {
  enum Expect { kFlat, kSmooth };
  struct Row {
    const char* name;
    std::string text;
    Expect expect;
  };
  // The last s statement before the faces decides: "s 1" followed by "s off" is flat again, and 0
  // means the same as off.
  const Row rows[] = {
      {"no vn, no smoothing group", BoxObj(""), kFlat},
      {"no vn, s off", BoxObj("s 1\ns off\n"), kFlat},
      {"no vn, s 0", BoxObj("s 0\n"), kFlat},
      {"no vn, s 1", BoxObj("s 1\n"), kSmooth},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjFile file(row.text);
    const SceneObject obj = LoadMesh(file.path.string());
    ASSERT_EQ(obj.mesh.numFaces, 12);
    for (size_t f = 0; f < 12; ++f) {
      for (int k = 0; k < 3; ++k) {
        const Point3 n = obj.normals[obj.normalFaces[f][k]];
        EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
        const Point3 p = Corner(obj, f, k);
        if (row.expect == kFlat) {
          EXPECT_NEAR(DotProd(n, GeometricNormal(obj, f)), 1.0f, 1e-6f);
        } else {
          // Across the whole box: a corner's normal points out of the box's
          // corner, off every face's own normal.
          EXPECT_GT(DotProd(n, p.Normalize()), 0.9f) << f << " " << k;
          // The bounds leave room for how the two triangles of a quad are weighted. If one side
          // counted twice, the normal would be (2, 1, 1) / sqrt(6), with 0.94 along the corner and
          // 0.82 along the nearest face, still on the right side of both.
          EXPECT_LT(DotProd(n, GeometricNormal(obj, f)), 0.9f);
        }
      }
    }
  }
}

TEST(MeshLoader, FacesWithAndWithoutNormalsKeepTheirOwn) {
  // The first triangle has file normals pointing away from its plane; the
  // second has none and gets its flat normal.
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0.6 0 0.8\nf 1//1 2//1 3//1\nf 2 4 3\n");
  // The two triangles share vertices 2 and 3 but must not share normals, so normals are looked up
  // per face corner and not per vertex. The file's normal (0.6, 0, 0.8) already has unit length
  // and can be compared exactly.
  const SceneObject obj = LoadMesh(file.path.string());
  ASSERT_EQ(obj.mesh.numFaces, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(obj.normals[obj.normalFaces[0][k]], Point3(0.6f, 0, 0.8f));
    EXPECT_EQ(obj.normals[obj.normalFaces[1][k]], Point3(0, 0, 1));
  }
}

TEST(MeshLoader, FacesWithoutUvsReadZeroAndAreCounted) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.5 0.25\nf 1/1 2/1 3/1\nf 2 4 3\nf 2 4 1\n");
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.path.string(), &warnings);
  ASSERT_EQ(obj.mesh.numFaces, 3);
  const MapChannel& uv = obj.maps.at(1);
  EXPECT_EQ(uv.tverts[uv.tfaces[0][2]], Point3(0.5f, 0.25f, 0));
  // A face without vt still needs valid entries in the UV faces once the file has any coordinates;
  // they must lead to a zero point and not to the first vt, (0.5, 0.25).
  for (int k = 0; k < 3; ++k) EXPECT_EQ(uv.tverts[uv.tfaces[2][k]], Point3(0, 0, 0));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], file.path.string() +
                             ": 2 of 3 face(s) have no texture coordinates (vt); they read (0, 0, 0) on mapping channel 1");
}

TEST(MeshLoader, ThirdTextureCoordinateIsKept) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 0.2 0.3\nvt 0.4 0.5\nvt 0.7 0.8 -0.9\nf 1/1 2/2 3/3\n");
  const SceneObject obj = LoadMesh(file.path.string());
  const MapChannel& uv = obj.maps.at(1);
  EXPECT_EQ(uv.tverts[uv.tfaces[0][0]], Point3(0.1f, 0.2f, 0.3f));
  // A vt with two numbers gets 0 as its third, although the lines before and after it have one.
  EXPECT_EQ(uv.tverts[uv.tfaces[0][1]], Point3(0.4f, 0.5f, 0));
  EXPECT_EQ(uv.tverts[uv.tfaces[0][2]], Point3(0.7f, 0.8f, -0.9f));
}

TEST(MeshLoader, ParserWarningsComeOnceWithTheirCountAndFirstLine) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\ng \nf 1 2 3\ng \nf 3 2 1\n");
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.path.string(), &warnings);
  EXPECT_EQ(obj.mesh.numFaces, 2);
  EXPECT_EQ(Joined(warnings), file.path.string() + ":4: 2 line(s): Empty group name (this is the first)\n");
}

TEST(MeshLoader, ShortFacesAreWarnedAboutWithTheFirstLine) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\n\nf 3\r\nf 3 2 1\n");
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.path.string(), &warnings);
  ASSERT_EQ(obj.mesh.numFaces, 2);
  EXPECT_EQ(obj.mesh.faces[1].v[0], 2u);  // the last face follows the first
  ASSERT_EQ(warnings.size(), 1u) << Joined(warnings);
  EXPECT_EQ(warnings[0], file.path.string() +
                             ":5: 2 face(s) with fewer than three corners left out (this is the first); face numbers "
                             "count only the triangles read");
}

// A file large enough to be read in several pieces at once reads as one:
// relative indices, smoothing groups, vertex colours and line numbers carry
// across. Each face has its own smoothing group, set on a long line (most of
// the file), so that a piece ends between a group and its face.
TEST(MeshLoader, LargeFilesReadAsOne) {
  const int n = 10000;  // about 11 MB
  // These blanks follow the s statement and make up most of each repetition's bytes, so a cut by
  // size very likely falls in one of them.
  const std::string blanks(1000, ' ');
  std::string text;
  for (int i = 0; i < n; ++i) {
    const std::string x = std::to_string(i);
    // The negative indices count back from the latest vertex and vt, so each face means its own
    // three vertices. A piece that resolved them against its own elements alone would give small
    // numbers again after each cut. The eighths are exact, both in six decimals and as floats.
    text += "v " + x + " 0 0 0.25 0.5 1\nv " + x + " 1 0 0.25 0.5 1\nv " + x +
            " 0 1 0.25 0.5 1\nvt 0.5 0.25 " + std::to_string((i % 8) / 8.0) + "\ns " +
            std::to_string(i % 5 + 1) + blanks + "\nf -3/-1 -2/-1 -1/-1\n";
  }
  // Two faults at the very end, where the line number is right only if the lines of all earlier
  // pieces were added up.
  text += "g \nf 1 2\n";
  const int lines = 6 * n;
  ObjFile file(text);
  // The mesh and the warnings must not depend on the thread count, so each setting is held to the
  // same expectations.
  for (int threads : {0, 1, 2, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    MeshLoadOptions options;
    options.threads = threads;
    std::vector<std::string> warnings;
    const SceneObject obj = LoadMesh(file.path.string(), options, &warnings);
    ASSERT_EQ(obj.mesh.numFaces, n);
    const MapChannel& uv = obj.maps.at(1);
    for (int f = 0; f < n; ++f) {
      const Face& face = obj.mesh.faces[f];
      // File numbers turned into absolute indices: face 2 has the vertices 6 to 8.
      ASSERT_EQ(face.v[0], static_cast<DWORD>(3 * f)) << f;
      ASSERT_EQ(face.v[2], static_cast<DWORD>(3 * f + 2)) << f;
      // Groups run from 1 to 5, so neighbouring faces differ and a group lost at a cut shows as 0
      // or as the previous face's value.
      ASSERT_EQ(face.smGroup, static_cast<DWORD>(f % 5 + 1)) << f;
      ASSERT_EQ(uv.tverts[uv.tfaces[f][1]], Point3(0.5f, 0.25f, (f % 8) / 8.0f)) << f;
    }
    const MapChannel& colour = obj.maps.at(0);
    ASSERT_EQ(colour.tverts.size(), static_cast<size_t>(3 * n));
    EXPECT_EQ(colour.tverts.back(), Point3(0.25f, 0.5f, 1));
    // The order is fixed too: the parser's warning comes first and the short faces after it.
    EXPECT_EQ(Joined(warnings),
              file.path.string() + ":" + std::to_string(lines + 1) +
                  ": 1 line(s): Empty group name (this is the first)\n" + file.path.string() + ":" +
                  std::to_string(lines + 2) +
                  ": 1 face(s) with fewer than three corners left out (this is the first); face "
                  "numbers count only the triangles read\n");
  }
}

// Polygons become the parser's triangles: together they cover exactly the
// polygon, each inside it.
TEST(MeshLoader, PolygonsOfAnyShapeAndSizeAreTriangulatedInside) {
  struct Row {
    const char* name;
    std::vector<Point3> corners;
    float innerRadius;  // a triangle's centre lies this far from the origin, at least
  };
  const float pi = 3.14159265f;
  std::vector<Point3> ring, circle;
  // A thin ring cut open at +x: out along the outer circle, back along the
  // inner one.
  for (int i = 0; i <= 24; ++i) {
    // The angles run from 0.2 to 2 pi - 0.2 in 24 steps, which leaves a gap of 0.4 radians at +x.
    // Together with the way back, the outline has 50 corners and does not cross itself.
    const float a = 0.2f + (2 * pi - 0.4f) * i / 24;
    ring.emplace_back(2 * std::cos(a), 2 * std::sin(a), 0);
  }
  for (int i = 24; i >= 0; --i) {
    const float a = 0.2f + (2 * pi - 0.4f) * i / 24;
    ring.emplace_back(1.8f * std::cos(a), 1.8f * std::sin(a), 0);
  }
  for (int i = 0; i < 300; ++i)
    circle.emplace_back(std::cos(2 * pi * i / 300), std::sin(2 * pi * i / 300), 0);
  // A star of random radii (every other corner about reflex) and a band
  // wound three times about the origin: ears far apart, many reflex
  // corners near each one.
  std::vector<Point3> star, spiral;
  // The fixed seed gives the same star on each run. The angles grow steadily and the radii stay
  // positive, so the outline cannot cross itself however the radii fall.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> radius(0.3f, 1.0f);
  for (int i = 0; i < 400; ++i) {
    const float r = radius(random), a = 2 * pi * i / 400;
    star.emplace_back(r * std::cos(a), r * std::sin(a), 0);
  }
  // Over three turns the radius grows by pi per turn, while the band is 0.5 wide, so neighbouring
  // windings do not touch. This loop runs along the outer side; the next one returns along the
  // inner side to close the outline.
  for (int i = 0; i < 300; ++i) {
    const float a = 6 * pi * i / 300;
    spiral.emplace_back((1 + a / 2) * std::cos(a), (1 + a / 2) * std::sin(a), 0);
  }
  for (int i = 299; i >= 0; --i) {
    const float a = 6 * pi * i / 300;
    spiral.emplace_back((0.5f + a / 2) * std::cos(a), (0.5f + a / 2) * std::sin(a), 0);
  }
  // Corners of the ring lie at 1.8 or 2 from the origin, so a triangle within it has its centre
  // beyond 1.79, while one that spans the hole is pulled inwards. The other shapes have no such
  // hole and use 0, which any centre meets.
  const Row rows[] = {
      {"thin ring", ring, 1.79f},
      {"300 corners", circle, 0.0f},
      {"star of random radii", star, 0.0f},
      {"spiral band", spiral, 0.0f},
      {"concave L", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream text;
    // The stream writes six significant digits, so the loaded corners differ slightly from the
    // ones computed here. The area comparison at the end therefore allows a relative error of
    // 1e-4.
    for (const Point3& p : row.corners) text << "v " << p.x << " " << p.y << " " << p.z << "\n";
    text << "f";
    for (size_t i = 1; i <= row.corners.size(); ++i) text << " " << i;
    text << "\n";
    ObjFile file(text.str());
    std::vector<std::string> warnings;
    const SceneObject obj = LoadMesh(file.path.string(), &warnings);
    EXPECT_TRUE(warnings.empty()) << Joined(warnings);
    // A simple polygon of n corners splits into n - 2 triangles: 48 for the ring and 598 for the
    // spiral.
    ASSERT_EQ(obj.mesh.numFaces, static_cast<int>(row.corners.size()) - 2);
    float polygon = 0, triangles = 0;
    for (size_t i = 0; i < row.corners.size(); ++i) {
      // Signed triangles from the origin to each edge add up to the polygon's area, wherever the
      // origin lies; parts outside the outline cancel.
      polygon += Area2d(Point3(0, 0, 0), row.corners[i], row.corners[(i + 1) % row.corners.size()]);
    }
    for (int f = 0; f < obj.mesh.numFaces; ++f) {
      const Point3 a = Corner(obj, static_cast<size_t>(f), 0), b = Corner(obj, static_cast<size_t>(f), 1),
                   c = Corner(obj, static_cast<size_t>(f), 2);
      const float area = Area2d(a, b, c);
      // The product is negative only when the two signs differ, so the check works for either
      // winding of the polygon.
      EXPECT_GE(area * polygon, 0.0f) << "triangle " << f << " is wound against the polygon";
      triangles += std::fabs(area);
      EXPECT_GE(((a + b + c) / 3.0f).Length(), row.innerRadius) << "triangle " << f << " lies in the hole";
    }
    // Overlapping triangles or ones outside the polygon would make the sum of absolute areas too
    // large, and gaps would make it too small.
    EXPECT_NEAR(triangles, std::fabs(polygon), 1e-4f * std::fabs(polygon));
  }
}

TEST(MeshLoader, GeometryThatRendersAsNothingIsWarnedAbout) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // after the path
  };
  // A triangle with one coordinate of x.
  auto withX = [](float x) {
    char number[32];
    // Nine significant digits are enough to restore any float exactly, so neighbouring floats at
    // the limit remain different after being written and read.
    std::snprintf(number, sizeof number, "%.9g", x);
    return std::string("v ") + number + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  };
  // With its one face unusable, the file gets two messages: the reason, and then that nothing is
  // left to render.
  const std::vector<std::string> huge = {
      ": 1 of 1 face(s) have a coordinate of 1e18 or more, too large to render reliably",
      ": no face can be rendered; the image will be empty"};
  // The float nearest to 1e18 prints as 9.99999984e+17 and is still counted as too large, so the
  // limit holds at float precision and includes its own value, with either sign. 1e400 does not
  // fit a float and reads as infinity, which has its own message. The second message appears only
  // when no face remains.
  const Row rows[] = {
      {"just below 1e18", withX(std::nextafter(1e18f, 0.0f)), {}},
      {"exactly 1e18", withX(1e18f), huge},
      {"just past 1e18", withX(std::nextafter(1e18f, 2e18f)), huge},
      {"exactly -1e18", withX(-1e18f), huge},
      {"fine", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {}},
      {"one of two degenerate",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nf 1 2 3\nf 1 2 4\n",
       {": 1 of 2 face(s) are degenerate (no area)"}},
      {"all degenerate",
       "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n",
       {": 1 of 1 face(s) are degenerate (no area)", ": no face can be rendered; the image will be empty"}},
      {"infinite",
       "v 1e400 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n",
       {": 1 of 2 face(s) have a coordinate that is not a finite number"}},
      {"huge",
       "v 1e19 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       {": 1 of 1 face(s) have a coordinate of 1e18 or more, too large to render reliably",
        ": no face can be rendered; the image will be empty"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjFile file(row.text);
    std::vector<std::string> warnings, expected;
    LoadMesh(file.path.string(), &warnings);
    for (const std::string& e : row.expected) expected.push_back(file.path.string() + e);
    // The whole list is compared, so an unexpected extra warning or a changed order fails as well;
    // an empty list means silence.
    EXPECT_EQ(warnings, expected);
  }
}

TEST(MeshLoader, BadFilesNameTheFileAndLine) {
  struct Row {
    const char* name;
    const char* text;
    const char* fileName;
    std::string expected;  // message after the path
  };
  // Indices in the file start at 1, so with three vertices 3 is the last valid one and 4 the first
  // bad one, while -3 is the first vertex and -4 lies before it. A zero index is caught by the
  // parser, whose message carries the line inside its text. A file with only short faces is an
  // error and not merely a warning, since nothing remains. The type is judged by the extension
  // before the content matters.
  const Row rows[] = {
      {"vertex out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 3\nf 1 2 9\n", "mesh.obj",
       ":6: face refers to a vertex that does not exist"},
      {"vertex index one past the last", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "mesh.obj",
       ":4: face refers to a vertex that does not exist"},
      {"vertex out of range in a quad", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 9\n", "mesh.obj",
       ":5: face refers to a vertex that does not exist"},
      {"relative vertex before the first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n", "mesh.obj",
       ":4: face refers to a vertex that does not exist"},
      {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", "mesh.obj",
       ":5: face refers to a normal that does not exist"},
      {"uv out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/3 3/1\n", "mesh.obj",
       ":5: face refers to texture coordinates that do not exist"},
      {"uv index one past the last", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nf 1/1 2/2 3/3\n", "mesh.obj",
       ":6: face refers to texture coordinates that do not exist"},
      {"zero index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "mesh.obj",
       ": Failed parse `f' line(e.g. zero value for face index. line 4.)"},
      {"no faces", "v 0 0 0\n", "mesh.obj", ": no faces"},
      {"only short faces", "v 0 0 0\nv 1 0 0\nf 1 2\n", "mesh.obj", ": no faces"},
      {"empty", "", "mesh.obj", ": no faces"},
      {"wrong type", "v 0 0 0\n", "mesh.stl", ": unknown mesh type '.stl' (use .obj, .gltf or .glb)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjFile file(row.text, row.fileName);
    try {
      LoadMesh(file.path.string());
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      // The complete message is compared, including the path in front, so it can be shown to a
      // user without anything added.
      EXPECT_EQ(std::string(e.what()), file.path.string() + row.expected);
    }
  }
}

TEST(MeshLoader, MissingFileIsAnError) {
  const std::string path = (fs::temp_directory_path() / "velquin-no-such-mesh.obj").string();
  try {
    LoadMesh(path);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": cannot open the file");
  }
}

// Files are read only up to the limit: larger ones are refused by their size
// before reading, streams without a size when they pass it, and bytes that
// no text holds end the read of a text format at once.
TEST(MeshLoader, FilesAreReadWithinTheLimit) {
  ObjFile big(std::string(100, 'x'));
  std::string out;
  try {
    // The last argument asks for the check for NUL bytes. The content is no mesh at all, as this
    // function reads bytes and does not parse them.
    ReadFileLimited(big.path.string(), 64, out, true);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), big.path.string() + ": the file has 100 bytes, more than the limit of 64 bytes");
  }
  // The limit is inclusive: 100 bytes pass a limit of 100.
  ReadFileLimited(big.path.string(), 100, out, true);
  EXPECT_EQ(out, std::string(100, 'x'));
  // The explicit length of 9 keeps the NUL in the string; without it the text would end after "v
  // 0". The file is well under 64 bytes, so only the NUL can refuse it.
  ObjFile binary(std::string("v 0\0 0 0\n", 9));
  try {
    ReadFileLimited(binary.path.string(), 64, out, true);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), binary.path.string() + ": not a text file (it holds a NUL byte)");
  }
#ifndef _WIN32
  // An endless stream as a mesh file.
  const fs::path zero = fs::temp_directory_path() / ("velquin-zero-" + std::to_string(reinterpret_cast<uintptr_t>(&out)) + ".obj");
  // The link's name ends in .obj, so the type is accepted and reading really begins. The device
  // reports no useful size and never ends, so the read has to stop at the NUL bytes it gets.
  fs::create_symlink("/dev/zero", zero);
  try {
    LoadMesh(zero.string());
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), zero.string() + ": not a text file (it holds a NUL byte)");
  }
  std::vector<unsigned char> bytes;
  try {
    // Without the check for text the zeros are acceptable data, so here the limit itself ends the
    // read, at 3 * 2^20 = 3145728 bytes.
    ReadFileLimited(zero.string(), 3u << 20, bytes);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), zero.string() + ": the file has more than the limit of 3145728 bytes");
  }
  // This removes the link and not the device it points to.
  fs::remove(zero);
#endif
}

// A text read in ranges on threads is the file, byte for byte, whatever
// the thread count; a NUL in any range, or a size past the limit, is the
// same error as in a read in one piece.
TEST(MeshLoader, LargeTextsReadInRangesAreTheFile) {
  std::mt19937 random(7);
  std::string text(23u << 20, ' ');
  for (char& c : text) c = static_cast<char>('!' + random() % 90);
  ObjFile file(text);
  for (int threads : {0, 1, 2, 3, 64}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    FileBytes bytes;
    ReadTextLimited(file.path.string(), 24u << 20, bytes, threads);
    ASSERT_EQ(bytes.size(), text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), bytes.data()));
    try {
      ReadTextLimited(file.path.string(), text.size() - 1, bytes, threads);
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      EXPECT_EQ(std::string(e.what()), file.path.string() + ": the file has " + std::to_string(text.size()) +
                                           " bytes, more than the limit of " + std::to_string(text.size() - 1) +
                                           " bytes");
    }
  }
  for (size_t at : {size_t{0}, text.size() / 2 + 1, text.size() - 1}) {
    std::string withNul = text;
    withNul[at] = '\0';
    ObjFile binary(withNul);
    for (int threads : {1, 3}) {
      FileBytes bytes;
      try {
        ReadTextLimited(binary.path.string(), 24u << 20, bytes, threads);
        ADD_FAILURE() << "no error at " << at << " with " << threads << " thread(s)";
      } catch (const MeshError& e) {
        EXPECT_EQ(std::string(e.what()), binary.path.string() + ": not a text file (it holds a NUL byte)");
      }
    }
  }
}

// Vertex colour components are numbers as the C library's strtod reads
// them, rounded to float, in every form it takes; a token it does not read
// whole leaves the file without colours.
TEST(MeshLoader, VertexColoursReadAsStrtodReadsThem) {
  std::vector<std::string> tokens = {"0", "-0", "1", "0.5", ".5", "5.", "-.25", "1e-3", "1E+2", "+0.75", "0x1p-2",
                                     "1e-40", "1e-320", "3.4028235e38", "1e39", "-1e400", "inf", "-Infinity", "nan",
                                     "0.1000000000000000055511151231257827021181583404541015625",
                                     "00000000000000000000000000000000000000000000000000000000000000000000.125"};
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    std::string t = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 20), point = static_cast<int>(random() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + random() % 10);
    }
    if (random() % 3 == 0) t += "e" + std::to_string(static_cast<int>(random() % 90) - 45);
    tokens.push_back(t);
  }
  while (tokens.size() % 3 != 0) tokens.push_back("0.5");
  std::string text;
  for (size_t i = 0; i < tokens.size(); i += 3) {
    text += "v 0 0 0 " + tokens[i] + " " + tokens[i + 1] + " " + tokens[i + 2] + "\n";
  }
  const size_t n = tokens.size() / 3;
  text += "f 1 2 3\n";
  ObjFile file(text);
  const SceneObject obj = LoadMesh(file.path.string());
  const MapChannel& colour = obj.maps.at(0);
  ASSERT_EQ(colour.tverts.size(), n);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const float expected = static_cast<float>(std::strtod(tokens[i].c_str(), nullptr));
    const float got = colour.tverts[i / 3][static_cast<int>(i % 3)];
    EXPECT_TRUE(std::memcmp(&expected, &got, sizeof got) == 0) << tokens[i] << ": " << got << " for " << expected;
  }
  ObjFile half("v 0 0 0 0.5 0.5 0.5\nv 1 0 0 0.5 1e 0.5\nv 0 1 0 0.5 0.5 0.5\nf 1 2 3\n");
  EXPECT_EQ(LoadMesh(half.path.string()).maps.count(0), 0u);
}

// A corner in the middle of an edge counts as reflex: no ear spans it, so no
// triangle of the polygon is without area, and the polygon is simple.
TEST(MeshLoader, CornersOnAnEdgeGiveNoFlatTriangle) {
  // Vertex 2 lies midway between vertices 1 and 3. A plain fan from the first corner would begin
  // with 1 2 3, a triangle without area, and the loader would warn about it.
  ObjFile file("v 0 0 0\nv 1 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4 5\n");
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.path.string(), &warnings);
  EXPECT_TRUE(warnings.empty()) << Joined(warnings);
  ASSERT_EQ(obj.mesh.numFaces, 3);
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_GT(Area2d(Corner(obj, f, 0), Corner(obj, f, 1), Corner(obj, f, 2)), 0.0f) << "triangle " << f;
  }
}

// The store the parser's callbacks write through: the element past the room
// the counting pass made is refused, and nothing is written past the room.
TEST(MeshLoader, ElementStoreRefusesTheFirstElementPastItsRoom) {
  const Point3 untouched(7, 7, 7);
  // The array has one slot more than the room of 2 passed below. The 7s in it would change if a
  // refused element were written anyway.
  Point3 to[3] = {Point3(), Point3(), untouched};
  size_t read = 0;
  EXPECT_TRUE(StoreElement(to, read, 2, Point3(1, 0, 0)));
  EXPECT_TRUE(StoreElement(to, read, 2, Point3(2, 0, 0)));
  EXPECT_FALSE(StoreElement(to, read, 2, Point3(3, 0, 0)));
  // A second refusal in a row shows that the counter stays at the room: if it moved on, later
  // elements could be taken for valid or the count would be wrong.
  EXPECT_FALSE(StoreElement(to, read, 2, Point3(4, 0, 0)));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(to[1], Point3(2, 0, 0));
  EXPECT_EQ(to[2], untouched);
  size_t none = 0;
  // With no room the very first element is refused, and slot 0 keeps what was stored before.
  EXPECT_FALSE(StoreElement(to, none, 0, Point3(5, 0, 0)));
  EXPECT_EQ(to[0], Point3(1, 0, 0));
}

// What is read past, each kind in one warning with its count.
TEST(MeshLoader, ElementsLeftOutAreWarnedAboutWithTheirCount) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // after the path
  };
  const Row rows[] = {
      {"bare f lines are short faces",
       tri + "f\nf 1 2 3\n  f  \nf\r\n",
       {":4: 3 face(s) with fewer than three corners left out (this is the first); face numbers count only "
        "the "
        "triangles read"}},
      {"points and lines",
       tri + "l 1 2\nf 1 2 3\np 3\nl 2 3 1\n",
       {":4: 3 point or line element(s) (p, l) left out (this is the first); only faces are rendered"}},
      {"line keywords only as statements", tri + "lx 1 2\nf 1 2 3\npoint 3\n", {}},
      {"zero-length normals",
       tri + "vn 0 0 0\nvn 0 0 1\nvn 0 -0 0\nf 1//1 2//2 3//3\n",
       {": 2 of 3 normal(s) (vn) have zero length"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjFile file(row.text);
    std::vector<std::string> warnings, expected;
    const SceneObject obj = LoadMesh(file.path.string(), &warnings);
    EXPECT_EQ(obj.mesh.numFaces, 1);
    for (const std::string& e : row.expected) expected.push_back(file.path.string() + e);
    EXPECT_EQ(warnings, expected);
  }
}

TEST(MeshLoader, FacesAndTrianglesReadAreCounted) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\nf 1 2\nf 1 2 3\n");
  const LoadedMesh loaded = ReadMesh(file.path.string());
  // Faces are counted as the file has them and triangles as they are made: the five-cornered face
  // gives three and the last face one. The face with two corners is in neither count.
  EXPECT_EQ(loaded.faces, 2u);
  EXPECT_EQ(loaded.triangles, 4u);
  EXPECT_EQ(loaded.object.mesh.numFaces, 4);
}

// A polygon of more corners than the limit is refused with its line and
// count, before it is read; one at the limit is read.
TEST(MeshLoader, PolygonsPastTheCornerLimitAreRefused) {
  const uint32_t limit = limits::kMaxPolygonCorners;
  auto polygon = [](uint32_t corners) {
    std::string text = "# a circle\n";
    // The corners lie evenly on a circle, so the polygon is convex and only its size can be the
    // reason for a refusal.
    for (uint32_t i = 0; i < corners; ++i) {
      const double a = 2 * 3.14159265358979 * i / corners;
      text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    }
    text += "f";
    for (uint32_t i = 1; i <= corners; ++i) text += " " + std::to_string(i);
    return text + "\n";
  };
  ObjFile atLimit(polygon(limit));
  // The limit is inclusive, and the polygon still gives two triangles fewer than it has corners.
  EXPECT_EQ(LoadMesh(atLimit.path.string()).mesh.numFaces, static_cast<int>(limit) - 2);
  ObjFile past(polygon(limit + 1));
  try {
    LoadMesh(past.path.string());
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    // The comment line and the limit + 1 vertices come before the face, which puts it on line
    // limit + 3.
    EXPECT_EQ(std::string(e.what()), past.path.string() + ":" + std::to_string(limit + 3) + ": face has " +
                                         std::to_string(limit + 1) + " corners, more than the limit of " +
                                         std::to_string(limit) + " for one polygon");
  }
}

// Progress runs from 0 to 1 and never back; an exception from it ends the
// load and reaches the caller as it was thrown, except running out of
// memory, which is a mesh error naming the file.
TEST(MeshLoader, ProgressIsReportedAndCanCancel) {
  ObjFile file(BoxObj("s 1\n"));
  std::vector<double> seen;
  MeshLoadOptions options;
  options.progress = [&](double done) { seen.push_back(done); };
  EXPECT_EQ(LoadMesh(file.path.string(), options).mesh.numFaces, 12);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // A cancel at each report in turn, until a load ends before the report
  // asked for: besides the first and the last, a load's reports come every
  // 100 ms, so how many there are depends on how long it takes.
  struct Cancelled {};
  size_t cancelled = 0;
  for (size_t call = 0;; ++call) {
    SCOPED_TRACE("cancelled at call " + std::to_string(call));
    size_t calls = 0;
    options.progress = [&](double) {
      if (calls++ == call) throw Cancelled{};
    };
    try {
      EXPECT_EQ(LoadMesh(file.path.string(), options).mesh.numFaces, 12);
      EXPECT_LE(calls, call) << "the load went on past the cancel";
      break;
    } catch (const Cancelled&) {
      EXPECT_EQ(calls, call + 1) << "the load went on after the cancel";
      ++cancelled;
    }
  }
  EXPECT_GE(cancelled, 2u);
  options.progress = [](double done) {
    if (done > 0) throw std::bad_alloc();
  };
  try {
    LoadMesh(file.path.string(), options);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), file.path.string() + ": out of memory while reading the mesh");
  }
}

// "f 1 2 3" repeated: a file of a few bytes per triangle that would expand
// many times over. Its counts are checked before the faces are made: the
// load stops at the counting stage (its progress never passes it) with the
// limit named, on one thread and across pieces on several.
TEST(MeshLoader, TinyFacesAreRefusedFromTheirCountsBeforeTheyAreMade) {
  constexpr size_t kFaces = 200000;  // 1.6 MB: more than one piece
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (size_t i = 0; i < kFaces; ++i) text += "f 1 2 3\n";
  ObjFile file(text);
  const LoadedMesh whole = ReadMesh(file.path.string());
  ASSERT_EQ(whole.triangles, kFaces);
  ASSERT_GT(whole.estimatedBytes, kFaces * (sizeof(Face) + sizeof(FaceIndices)));
  struct Row {
    const char* name;
    void (*limit)(limits::MeshLimits&);
    std::string expected;  // followed by the estimate and the rest for memory
  };
  const Row rows[] = {
      {"triangles", [](limits::MeshLimits& l) { l.triangles = kFaces - 1; },
       ": the mesh has 200000 triangles (after triangulation), more than the limit of 199999"},
      {"memory", [](limits::MeshLimits& l) { l.memoryBytes = 4u << 20; },
       ": loading the mesh (200000 triangles, 3 vertices) takes about "},
  };
  for (const Row& row : rows) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      MeshLoadOptions options;
      options.threads = threads;
      const uint64_t estimate = ReadMesh(file.path.string(), options).estimatedBytes;
      row.limit(options.limits);
      double reached = 0;
      options.progress = [&](double done) { reached = done; };
      try {
        ReadMesh(file.path.string(), options);
        ADD_FAILURE() << "no error";
      } catch (const MeshError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file.path.string() + row.expected +
                      (row.expected.back() == ' ' ? limits::Megabytes(estimate) + ", more than the limit of 4 MB of memory"
                                                  : ""));
      }
      EXPECT_LE(reached, 0.3);  // counted, nothing parsed into place
    }
  }
}

// Each limit of a load at its value and one below: at the limit the mesh
// loads, past it the refusal names the limit and the count. OBJ (polygons
// counted as their triangles) and glTF (instances counted each).
TEST(MeshLoader, LoadLimitsHoldAtTheirEdge) {
  ObjFile obj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 3\n");  // 4 vertices, 3 triangles
  velquin_test::GltfFixture g;
  g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
  g.Add(std::vector<uint16_t>{0, 1, 2, 1, 3, 2}, velquin_test::GltfFixture::kUShort, "SCALAR");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}]";
  g.sceneNodes = "[0,0,0]";  // three instances: 12 vertices, 6 triangles
  const fs::path gltf = fs::temp_directory_path() / ("velquin-limits-" + std::to_string(reinterpret_cast<uintptr_t>(&g)) + ".gltf");
  g.WriteEmbedded(gltf);
  struct Row {
    std::string path;
    uint64_t limits::MeshLimits::*limit;
    uint64_t at;  // 0: the load's own estimate
    std::string past;
  };
  const std::string o = obj.path.string(), t = gltf.string();
  const Row rows[] = {
      {o, &limits::MeshLimits::vertices, 4, ": the mesh has 4 vertices, more than the limit of 3"},
      {o, &limits::MeshLimits::triangles, 3, ": the mesh has 3 triangles (after triangulation), more than the limit of 2"},
      {o, &limits::MeshLimits::memoryBytes, 0, ": loading the mesh (3 triangles, 4 vertices) takes about 1 MB"},
      {o, &limits::MeshLimits::fileBytes, fs::file_size(obj.path), ""},
      {t, &limits::MeshLimits::vertices, 12,
       ": the scene has 12 or more vertices after instancing, more than the limit of 11"},
      {t, &limits::MeshLimits::triangles, 6,
       ": the scene has 6 or more triangles after instancing, more than the limit of 5"},
      {t, &limits::MeshLimits::memoryBytes, 0, ": loading the mesh (6 triangles, 12 vertices) takes about 1 MB"},
      {t, &limits::MeshLimits::fileBytes, fs::file_size(gltf), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " " + std::to_string(row.at));
    const uint64_t at = row.at ? row.at : ReadMesh(row.path).estimatedBytes;
    MeshLoadOptions options;
    options.limits.*row.limit = at;
    EXPECT_GT(ReadMesh(row.path, options).triangles, 0u);
    options.limits.*row.limit = at - 1;
    try {
      ReadMesh(row.path, options);
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      const std::string what = e.what();
      if (row.past.empty()) {
        EXPECT_EQ(what, row.path + ": the file has " + std::to_string(at) + " bytes, more than the limit of " +
                            std::to_string(at - 1) + " bytes");
      } else {
        EXPECT_EQ(what.substr(0, row.path.size() + row.past.size()), row.path + row.past) << what;
      }
    }
  }
  fs::remove(gltf);
}

// A file's size is checked against the memory limit before it is read: a
// file of the limit's size is read (and then refused for what it expands
// to), a byte more is not read.
TEST(MeshLoader, FilesLargerThanTheMemoryLimitAreNotRead) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n" + std::string(3u << 20, '#'));
  const uint64_t size = fs::file_size(file.path);
  for (const uint64_t limit : {size, size - 1}) {
    MeshLoadOptions options;
    options.limits.memoryBytes = limit;
    try {
      ReadMesh(file.path.string(), options);
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(file.path.string() + (limit == size ? ": loading the mesh" : ": the file has"), 0), 0u)
          << e.what();
    }
  }
  MeshLoadOptions options;
  options.limits.memoryBytes = 2u << 20;
  options.limits.memoryNote = " (the note)";
  double reached = -1;
  options.progress = [&](double done) { reached = done; };
  try {
    ReadMesh(file.path.string(), options);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), file.path.string() + ": the file has " + std::to_string(fs::file_size(file.path)) +
                                         " bytes, and reading it takes about 4 MB, more than the limit of 2 MB of "
                                         "memory (the note)");
  }
  EXPECT_EQ(reached, 0.0);
}

// A glTF file's buffer files are read within the memory limit, the file
// itself counted: buffers of the limit's size are read (and the mesh then
// refused for what it takes), a byte more is not read.
TEST(MeshLoader, GltfBuffersAreReadWithinTheMemoryLimit) {
  velquin_test::GltfFixture g;
  g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]";
  const fs::path dir = fs::temp_directory_path() / ("velquin-buffers-" + std::to_string(reinterpret_cast<uintptr_t>(&g)));
  fs::create_directories(dir);
  g.WriteExternal(dir / "m.gltf");
  const uint64_t both = fs::file_size(dir / "m.gltf") + fs::file_size(dir / "m.bin");
  for (const uint64_t limit : {both, both - 1}) {
    SCOPED_TRACE(limit);
    MeshLoadOptions options;
    options.limits.memoryBytes = limit;
    try {
      ReadMesh((dir / "m.gltf").string(), options);
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("loading the mesh") != std::string::npos, limit == both) << what;
      EXPECT_EQ(what.find("m.bin: the file has 36 bytes, more than the limit of 35 bytes") != std::string::npos,
                limit != both)
          << what;
    }
  }
  fs::remove_all(dir);
}

// A UTF-8 byte order mark before the first statement is no part of it.
TEST(MeshLoader, AByteOrderMarkIsSkipped) {
  for (const char* first : {"v 0 0 0\n", "# comment\nv 0 0 0\n"}) {
    ObjFile file(std::string("\xEF\xBB\xBF") + first + "v 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const SceneObject obj = LoadMesh(file.path.string());
    ASSERT_EQ(obj.mesh.numVerts, 3) << first;
    EXPECT_EQ(obj.mesh.verts[0], Point3(0, 0, 0));
    EXPECT_EQ(obj.mesh.numFaces, 1);
  }
  ObjFile bad("\xEF\xBB\xBF" "f 1 2 3\nv 0 0 0\n");
  try {
    LoadMesh(bad.path.string());
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), bad.path.string() + ":1: face refers to a vertex that does not exist");
  }
}

// Files of several pieces whose later pieces hold no "v" or "vn" line: the
// vertex colours of the first piece stay, and negative normal indices count
// back from the normals read before the face in the whole file; the same
// object as a load in one piece.
TEST(MeshLoader, PiecesWithoutElementsReadAsTheWholeFile) {
  std::string text;
  constexpr int kVerts = 300, kNormals = 50, kFaces = 120000;  // the faces alone about 3 MB
  for (int i = 0; i < kVerts; ++i) {
    text += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " " + std::to_string(i % 3) + " " +
            std::to_string((i % 10) / 10.0) + " 0.5 " + std::to_string((i % 4) / 4.0) + "\n";
  }
  for (int i = 0; i < kNormals; ++i) text += "vn 0 " + std::to_string(i + 1) + " 1\n";
  for (int f = 0; f < kFaces; ++f) {
    const int a = f % (kVerts - 2) + 1;
    text += "f " + std::to_string(a) + "//-" + std::to_string(f % kNormals + 1) + " " + std::to_string(a + 1) + "//-" +
            std::to_string((f + 1) % kNormals + 1) + " " + std::to_string(a + 2) + "//-1\n";
  }
  ObjFile file(text);
  ASSERT_GT(text.size(), 2u << 20);
  MeshLoadOptions one;
  one.threads = 1;
  const SceneObject reference = LoadMesh(file.path.string(), one);
  ASSERT_EQ(reference.mesh.numFaces, kFaces);
  ASSERT_EQ(reference.maps.count(0), 1u);
  EXPECT_EQ(reference.normals[reference.normalFaces[0][0]], Point3(0, kNormals, 1));
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    MeshLoadOptions options;
    options.threads = threads;
    const SceneObject obj = LoadMesh(file.path.string(), options);
    ASSERT_EQ(obj.mesh.numFaces, kFaces);
    ASSERT_EQ(obj.maps.count(0), 1u) << "vertex colours kept";
    EXPECT_EQ(obj.maps.at(0).tverts, reference.maps.at(0).tverts);
    for (int f = 0; f < kFaces; ++f) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(obj.mesh.faces[f].v[k], reference.mesh.faces[f].v[k]) << f;
        ASSERT_EQ(obj.normals[obj.normalFaces[f][k]], reference.normals[reference.normalFaces[f][k]]) << f;
      }
    }
  }
}

}  // namespace
}  // namespace velquin::render

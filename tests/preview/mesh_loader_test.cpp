// OBJ files into scene objects, and the messages for files that are not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "render/MeshLoader.h"

namespace velquin::render {
namespace {

namespace fs = std::filesystem;

struct ObjFile {
  fs::path path;
  explicit ObjFile(const std::string& text, const std::string& name = "mesh.obj") {
    path = fs::temp_directory_path() / ("velquin-mesh-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
  }
  ~ObjFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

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
  const SceneObject obj = LoadMesh(file.path.string());
  ASSERT_EQ(obj.mesh.numVerts, 4);
  ASSERT_EQ(obj.mesh.numFaces, 2);  // the quad as a fan
  EXPECT_EQ(obj.mesh.faces[1].v[0], 0u);
  EXPECT_EQ(obj.mesh.faces[1].v[1], 2u);
  EXPECT_EQ(obj.mesh.faces[1].v[2], 3u);
  EXPECT_EQ(obj.mesh.verts[2], Point3(1, 1, 0));
  ASSERT_EQ(obj.normals.size(), 1u);
  EXPECT_EQ(obj.normalFaces[0], (FaceIndices{0, 0, 0}));
  ASSERT_TRUE(obj.maps.count(1));
  EXPECT_EQ(obj.maps.at(1).tverts[obj.maps.at(1).tfaces[1][1]], Point3(1, 1, 0));
  ASSERT_TRUE(obj.maps.count(0));
  EXPECT_EQ(obj.maps.at(0).tverts[1], Point3(0, 1, 0));
  Mesh mesh = obj.mesh;
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(mesh.vDataSupport(c)) << c;
  EXPECT_EQ(mesh.vertexFloat(0)[0], 1.0f);
  EXPECT_EQ(mesh.vertexFloat(1)[1], 1.0f);
  EXPECT_EQ(mesh.vertexFloat(2)[3], 0.5f);
}

TEST(MeshLoader, PlainPositionsGetNoChannelsAndNoStoredNormals) {
  ObjFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const SceneObject obj = LoadMesh(file.path.string());
  EXPECT_EQ(obj.mesh.numFaces, 1);
  EXPECT_TRUE(obj.normals.empty());
  EXPECT_TRUE(obj.maps.empty());
  Mesh mesh = obj.mesh;
  EXPECT_FALSE(mesh.vDataSupport(0));
}

TEST(MeshLoader, BadFilesNameTheFileAndLine) {
  struct Row {
    const char* name;
    const char* text;
    const char* fileName;
    std::string expected;  // message after the path
  };
  const Row rows[] = {
      {"vertex out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 3\nf 1 2 9\n", "mesh.obj",
       ":6: face refers to a vertex that does not exist"},
      {"vertex index one past the last", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "mesh.obj",
       ":4: face refers to a vertex that does not exist"},
      {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", "mesh.obj",
       ":5: face refers to a normal that does not exist"},
      {"uv out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/3 3/1\n", "mesh.obj",
       ":5: face refers to texture coordinates that do not exist"},
      {"uv index one past the last", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nf 1/1 2/2 3/3\n", "mesh.obj",
       ":6: face refers to texture coordinates that do not exist"},
      {"no faces", "v 0 0 0\n", "mesh.obj", ": no faces"},
      {"empty", "", "mesh.obj", ": no faces"},
      {"wrong type", "v 0 0 0\n", "mesh.stl", ": unknown mesh type '.stl' (use .obj)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjFile file(row.text, row.fileName);
    try {
      LoadMesh(file.path.string());
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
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

}  // namespace
}  // namespace velquin::render

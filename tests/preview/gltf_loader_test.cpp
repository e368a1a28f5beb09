// glTF files into scene objects: channels, buffers, index types, node
// placement, and the messages for what cannot be rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <iterator>
#include <limits>

#include "GltfFixture.h"
#include "mesh/MeshFormats.h"
#include "mesh/MeshLoader.h"
#include "raster/ProjectionBake.h"

namespace velquin::render {
namespace {

namespace fs = std::filesystem;
using velquin_test::GltfFixture;

// A folder of its own for each test's files.
struct Folder {
  fs::path path;
  // The object's address goes into the name, so two folders alive at once, as in
  // LinksThatLeadOutOfTheFolderAreRefused, get different paths.
  Folder() {
    path = fs::temp_directory_path() / ("velquin-gltf-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~Folder() {
    // The overload that takes an error code is used because a destructor must not throw. A folder
    // that cannot be removed is left behind without failing the test.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

// Every line gets its own line break, so one comparison checks the texts, their number and their
// order, and an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The value of a mapping channel at a corner of face f.
Point3 Uvw(const SceneObject& obj, int channel, size_t f, int k) {
  // A corner is looked up in two steps: tfaces gives the index and tverts the value. at() throws
  // when the channel is missing, so the test fails there instead of reading a default-made
  // channel.
  const MapChannel& map = obj.maps.at(channel);
  return map.tverts[map.tfaces[f][k]];
}

// The same quad is stored in three ways, as data URI, as separate buffer file and as binary
// container, and must give the same object without warnings each time. The channel listing is then
// checked on the embedded file.
TEST(GltfLoader, UvSetsAndCustomAttributesBecomeChannels) {
  Folder dir;
  const GltfFixture g = velquin_test::TwoUvSetsQuad();
  struct Row {
    const char* name;
    fs::path file;
  };
  // The three write calls below pick their row by position, so the order here must stay embedded,
  // external, binary.
  const Row rows[] = {{"embedded", dir / "embedded.gltf"}, {"external", dir / "external.gltf"}, {"binary", dir / "quad.glb"}};
  g.WriteEmbedded(rows[0].file);
  g.WriteExternal(rows[1].file);
  g.WriteGlb(rows[2].file);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> warnings;
    const SceneObject obj = LoadMesh(row.file.string(), &warnings);
    EXPECT_TRUE(warnings.empty()) << Joined(warnings);
    ASSERT_EQ(obj.mesh.numVerts, 4);
    ASSERT_EQ(obj.mesh.numFaces, 2);
    EXPECT_EQ(obj.mesh.verts[2], Point3(4, 3, 0));
    EXPECT_EQ(obj.mesh.faces[1].v[2], 3u);
    // TEXCOORD_1 on mapping channel 2, exactly as stored; TEXCOORD_0 on 1.
    EXPECT_EQ(Uvw(obj, 2, 1, 1), Point3(0.875f, 0.75f, 0));
    // The file stores two components for a UV, and the third coordinate is expected to be filled
    // with 0.
    EXPECT_EQ(Uvw(obj, 1, 1, 1), Point3(1, 1, 0));
    // Channel 0 is taken by COLOR_0, as ColoursAndNormalizedIntegers shows. This quad has no such
    // attribute, so the channel must be absent rather than present and empty.
    EXPECT_FALSE(obj.maps.count(0));
    // _TEMPERATURE, then _WIND's two components, as vertex-data channels.
    Mesh mesh = obj.mesh;
    // These calls count vertex-data channels from 0, while the listing below counts from 1: index
    // 2 here is "vertex data 3", the second component of _WIND.
    ASSERT_TRUE(mesh.vDataSupport(0) && mesh.vDataSupport(1) && mesh.vDataSupport(2));
    EXPECT_FALSE(mesh.vDataSupport(3));
    EXPECT_EQ(mesh.vertexFloat(0)[3], 1.0f);
    EXPECT_EQ(mesh.vertexFloat(0)[1], 0.5f);
    EXPECT_EQ(mesh.vertexFloat(1)[2], 5.0f);
    EXPECT_EQ(mesh.vertexFloat(2)[2], 6.0f);
    // No NORMAL: each face's own.
    for (size_t f = 0; f < 2; ++f) EXPECT_EQ(obj.normals[obj.normalFaces[f][0]], Point3(0, 0, 1));
  }
  // The whole table is compared as text, spacing included. The source column is as wide as its
  // longest entry plus two spaces, here set by _TEMPERATURE, so a longer attribute name in the
  // fixture would move the last column.
  EXPECT_EQ(Joined(FormatChannels(ListChannels(rows[0].file.string()))),
            "kind         channel  source        components\n"
            "mapping      1        TEXCOORD_0    2\n"
            "mapping      2        TEXCOORD_1    2\n"
            "vertex data  1        _TEMPERATURE  1\n"
            "vertex data  2        _WIND.x       1\n"
            "vertex data  3        _WIND.y       1\n");
}

TEST(GltfLoader, EveryIndexTypeAndNoIndicesGiveTheSameFaces) {
  Folder dir;
  struct Row {
    const char* name;
    int type;  // 0: no indices
  };
  const Row rows[] = {{"unsigned byte", GltfFixture::kUByte},
                      {"unsigned short", GltfFixture::kUShort},
                      {"unsigned int", GltfFixture::kUInt},
                      {"none", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GltfFixture g;
    std::string indices;
    int pos;
    if (row.type == 0) {
      // Without indices every three vertices in a row make a triangle, so the two corners that the
      // triangles share, (0, 0, 0) and (1, 1, 0), are written twice: six vertices instead of four.
      pos = g.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    } else {
      pos = g.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
      int idx = 0;
      // One of these three lines runs for an indexed row, so a single index accessor is added. The
      // numbers are the same and only their width in the buffer differs.
      if (row.type == GltfFixture::kUByte) idx = g.Add(std::vector<uint8_t>{0, 1, 2, 0, 2, 3}, row.type, "SCALAR");
      if (row.type == GltfFixture::kUShort) idx = g.Add(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, row.type, "SCALAR");
      if (row.type == GltfFixture::kUInt) idx = g.Add(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, row.type, "SCALAR");
      indices = ",\"indices\":" + std::to_string(idx);
    }
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}" + indices + "}]}]";
    const fs::path file = dir / "quad.gltf";
    g.WriteEmbedded(file);
    const SceneObject obj = LoadMesh(file.string());
    ASSERT_EQ(obj.mesh.numFaces, 2);
    const Point3 expected[2][3] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
    for (int f = 0; f < 2; ++f) {
      // Positions are compared through the faces, not vertex numbers, because the row without
      // indices has six vertices and the others four.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(obj.mesh.verts[obj.mesh.faces[f].v[k]], expected[f][k]) << f << k;
    }
  }
}

TEST(GltfLoader, NodesArePlacedAndMirroredFacesKeepFacing) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int nrm = g.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) + "}}]}]";
  // Node 0 moves by (10, 0, 0) and holds node 1 (scaled by 2) and node 2
  // (mirrored in x); node 3 is not in the scene.
  g.nodes = "[{\"translation\":[10,0,0],\"children\":[1,2]},{\"mesh\":0,\"scale\":[2,2,2]},"
            "{\"mesh\":0,\"matrix\":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]},{\"mesh\":0}]";
  const fs::path file = dir / "nodes.gltf";
  g.WriteEmbedded(file);
  const SceneObject obj = LoadMesh(file.string());
  ASSERT_EQ(obj.mesh.numFaces, 2);
  // Each placement adds its own copy of the three vertices: 0 to 2 come from node 1 and 3 to 5
  // from node 2. Vertex 1 is (1, 0, 0) scaled by 2 and moved by 10, so x is 12. That also shows
  // the parent's move applied after the child's scale.
  EXPECT_EQ(obj.mesh.verts[1], Point3(12, 0, 0));
  EXPECT_EQ(obj.mesh.verts[5], Point3(10, 1, 0));
  // Vertex 4 is (1, 0, 0) mirrored to -1 and then moved by 10, giving 9.
  EXPECT_EQ(obj.mesh.verts[4], Point3(9, 0, 0));
  // The mirrored face keeps the file's corner order and is marked turned
  // over: its front, opposite its corner order's, still faces +z.
  EXPECT_EQ(obj.turnedFaces, (std::vector<uint8_t>{0, 1}));
  // For the mirrored face b - a is (-1, 0, 0) and c - a is (0, 1, 0), so the cross product has z =
  // -1. The turned mark flips it back to 1, which is why code that derives a facing from the
  // corner order has to ask FaceTurned as well.
  for (size_t f = 0; f < 2; ++f) {
    const Point3 a = obj.mesh.verts[obj.mesh.faces[f].v[0]], b = obj.mesh.verts[obj.mesh.faces[f].v[1]],
                 c = obj.mesh.verts[obj.mesh.faces[f].v[2]];
    EXPECT_GT(CrossProd(b - a, c - a).z * (FaceTurned(obj, f) ? -1.0f : 1.0f), 0.0f) << f;
    EXPECT_EQ(obj.normals[obj.normalFaces[f][1]], Point3(0, 0, 1)) << f;
  }
}

TEST(GltfLoader, ColoursAndNormalizedIntegers) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  // The last argument marks the integers as normalized, so 255 reads as 1. In the third vertex 51
  // / 255 gives the 0.2 expected below.
  const int col0 = g.Add(std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 51, 255}, GltfFixture::kUByte, "VEC4", true);
  const int col1 = g.Floats({0.5f, 0.25f, 0.125f, 1, 1, 1, 0, 0, 0}, "VEC3");
  const int uv = g.Add(std::vector<uint16_t>{0, 65535, 65535, 0, 0, 0}, GltfFixture::kUShort, "VEC2", true);
  // The ends of the signed range are -127 and 127, which must read as exactly -1 and 1.
  const int s = g.Add(std::vector<int8_t>{-127, 0, 127}, GltfFixture::kByte, "SCALAR", true);
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"COLOR_0\":" + std::to_string(col0) +
             ",\"COLOR_1\":" + std::to_string(col1) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
             ",\"_S\":" + std::to_string(s) + "}}]}]";
  const fs::path file = dir / "colours.gltf";
  g.WriteEmbedded(file);
  // ReadMesh returns the channel list along with the object, so the listing is checked on the very
  // load whose values are compared.
  const LoadedMesh loaded = ReadMesh(file.string());
  const SceneObject& obj = loaded.object;
  EXPECT_EQ(Uvw(obj, 0, 0, 2), Point3(0, 0, 0.2f));
  // Vertex 0 stores the UV as (0, 65535), which is (0, 1) after normalizing.
  EXPECT_EQ(Uvw(obj, 1, 0, 0), Point3(0, 1, 0));
  Mesh mesh = obj.mesh;
  // COLOR_1's three components, then _S.
  EXPECT_EQ(mesh.vertexFloat(0)[0], 0.5f);
  EXPECT_EQ(mesh.vertexFloat(2)[0], 0.125f);
  // COLOR_0 fills mapping channel 0, while COLOR_1 is split into one vertex-data channel per
  // component. Those three take indices 0 to 2, which puts _S at 3.
  EXPECT_EQ(mesh.vertexFloat(3)[0], -1.0f);
  EXPECT_EQ(mesh.vertexFloat(3)[2], 1.0f);
  EXPECT_EQ(Joined(FormatChannels(loaded.channels)),
            "kind         channel  source      components\n"
            "mapping      0        COLOR_0     4\n"
            "mapping      1        TEXCOORD_0  2\n"
            "vertex data  1        COLOR_1.x   1\n"
            "vertex data  2        COLOR_1.y   1\n"
            "vertex data  3        COLOR_1.z   1\n"
            "vertex data  4        _S          1\n");
}

TEST(GltfLoader, StripsFansAndSkippedLines) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
  const std::string attrs = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "},\"mode\":";
  // The glTF modes are 5 for a triangle strip, 1 for lines, 6 for a triangle fan and 0 for points.
  // The skipped ones stand between and after the drawn ones, so a skip must not disturb what
  // follows.
  g.meshes = "[{\"primitives\":[" + attrs + "5}," + attrs + "1}," + attrs + "6}," + attrs + "0}]}]";
  const fs::path file = dir / "modes.gltf";
  g.WriteEmbedded(file);
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.string(), &warnings);
  ASSERT_EQ(obj.mesh.numFaces, 4);  // two of the strip, two of the fan
  // Both triangles of the strip face +z, as its first does; the fan around
  // vertex 0 of these points turns once each way. Corners as glTF orders
  // them: the strip's second (1, 3, 2), the fan's (1, 2, 0) and (2, 3, 0).
  const float facing[4] = {1, 1, 1, -1};
  // The strip owns vertices 0 to 3 and the fan 4 to 7, as skipped primitives bring in no vertices.
  // The fan's (1, 2, 0) and (2, 3, 0) therefore read (5, 6, 4) and (6, 7, 4).
  const DWORD corners[4][3] = {{0, 1, 2}, {1, 3, 2}, {5, 6, 4}, {6, 7, 4}};
  for (int f = 0; f < 4; ++f) {
    const Point3 a = obj.mesh.verts[obj.mesh.faces[f].v[0]], b = obj.mesh.verts[obj.mesh.faces[f].v[1]],
                 c = obj.mesh.verts[obj.mesh.faces[f].v[2]];
    EXPECT_EQ(CrossProd(b - a, c - a).z, facing[f]) << f;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(obj.mesh.faces[f].v[k], corners[f][k]) << f << k;
  }
  // Lines come before points in the file, yet the points are reported first: the warnings are
  // ordered by mode number, not by place in the file.
  EXPECT_EQ(Joined(warnings), file.string() + ": 1 primitive(s) of points skipped: only triangles are rendered\n" +
                                  file.string() + ": 1 primitive(s) of lines skipped: only triangles are rendered\n");
}

// Each row starts from a valid file with three positions, breaks one thing and expects the full
// message. The rows share the file name bad.gltf, which every turn of the loop overwrites.
TEST(GltfLoader, WhatCannotBeRenderedIsNamed) {
  Folder dir;
  struct Row {
    const char* name;
    // Called on a fixture that already holds accessor 0 and buffer view 0: three VEC3 floats, 36
    // bytes. The rows that replace accessors[0] or views[0] depend on that.
    std::function<void(GltfFixture&)> change;
    // An empty text means that just the start of the message, the path and a colon, is checked.
    // The row that is not JSON uses it.
    std::string expected;  // message after the path
    // A row with this set is written with a separate buffer file and takes the next name from uris
    // below.
    bool external = false;
  };
  // One primitive that draws accessor 0. The extra text is put straight after the attributes, so
  // it has to begin with a comma when it is not empty.
  auto quad = [](GltfFixture& g, const std::string& primitiveExtra) {
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}" + primitiveExtra + "}]}]";
  };
  const std::vector<Row> rows = {
      {"index out of range",
       [&](GltfFixture& g) {
         // Accessor 0 holds the positions, so this one becomes accessor 1, the number the
         // primitive names. The value 4 sits at place 2, and both numbers appear in the message.
         g.Add(std::vector<uint16_t>{0, 1, 4}, GltfFixture::kUShort, "SCALAR");
         quad(g, ",\"indices\":1");
       },
       ": mesh 0 primitive 0: index 4 at 2 is out of range (the primitive has 3 vertices)"},
      {"accessor that does not exist", [&](GltfFixture& g) { quad(g, ",\"indices\":7"); },
       ": primitive indices accessor out of bounds"},  // found by the parser
      {"signed indices",
       [&](GltfFixture& g) {
         g.Add(std::vector<int16_t>{0, 1, 2}, GltfFixture::kShort, "SCALAR");
         quad(g, ",\"indices\":1");
       },
       ": mesh 0 primitive 0: indices (accessor 1) must be scalars of unsigned byte, short or int"},
      {"accessor past its view",
       [&](GltfFixture& g) {
         // Four elements of 12 bytes need 48 bytes, while the view has 36.
         g.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}";
         quad(g, "");
       },
       ": mesh 0 primitive 0 POSITION (accessor 0): 4 elements at 0 read past the end of buffer view 0 (36 bytes)"},
      {"view past its buffer",
       [&](GltfFixture& g) {
         // The view starts at 8 and runs for 36 bytes, so it would end at 44 in a buffer of 36.
         g.views[0] = "{\"buffer\":0,\"byteOffset\":8,\"byteLength\":36}";
         quad(g, "");
       },
       ": mesh 0 primitive 0 POSITION (accessor 0): buffer view 0 (36 bytes at 8) lies outside buffer 0 (36 bytes)"},
      {"stride too small",
       [&](GltfFixture& g) {
         g.views[0] = "{\"buffer\":0,\"byteLength\":36,\"byteStride\":8}";
         quad(g, "");
       },
       ": mesh 0 primitive 0 POSITION (accessor 0): buffer view 0 has a byte stride of 8, less than an element (12 bytes)"},
      {"no position", [&](GltfFixture& g) { g.meshes = "[{\"primitives\":[{\"attributes\":{\"NORMAL\":0}}]}]"; },
       ": mesh 0 primitive 0: no POSITION attribute"},
      {"only lines", [&](GltfFixture& g) { quad(g, ",\"mode\":1"); },
       ": no triangle primitives in the scene (only points or lines)"},
      {"mesh that does not exist", [&](GltfFixture& g) { quad(g, ""), g.nodes = "[{\"mesh\":3}]"; },
       ": mesh 3 does not exist"},
      {"node cycle", [&](GltfFixture& g) { quad(g, ""), g.nodes = "[{\"mesh\":0,\"children\":[1]},{\"children\":[0]}]"; },
       ": node 0 is its own ancestor"},
      {"sparse accessor",
       [&](GltfFixture& g) {
         g.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
                          "\"indices\":{\"bufferView\":0,\"componentType\":5125},\"values\":{\"bufferView\":0}}}";
         quad(g, "");
       },
       ": mesh 0 primitive 0 POSITION (accessor 0): sparse accessors are not supported"},
      {"required Draco",
       [&](GltfFixture& g) {
         quad(g, "");
         g.extra = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],";
       },
       ": the file requires the extension KHR_draco_mesh_compression, which is not supported"},
      {"missing buffer file", [&](GltfFixture& g) { quad(g, ""); }, ": File not found : missing.bin", true},
      {"buffer above the folder", [&](GltfFixture& g) { quad(g, ""); },
       ": the buffer file '../quad.bin' is outside the glTF file's folder; only files in that folder and below are read",
       true},
      {"buffer at an absolute path", [&](GltfFixture& g) { quad(g, ""); },
       ": the buffer file '/etc/hostname' is outside the glTF file's folder; only files in that folder and below are read",
       true},
      {"buffer at a drive letter", [&](GltfFixture& g) { quad(g, ""); },
       ": the buffer file 'C:/b.bin' is outside the glTF file's folder; only files in that folder and below are read",
       true},
      {"buffer behind a scheme", [&](GltfFixture& g) { quad(g, ""); },
       ": the buffer file 'file:b.bin' is outside the glTF file's folder; only files in that folder and below are read",
       true},
      {"not JSON", [&](GltfFixture& g) { g.meshes = "[{"; }, ""},
      {"negative indices", [&](GltfFixture& g) { quad(g, ",\"indices\":-5"); },
       ": mesh 0 primitive 0 indices: accessor -5 does not exist"},
      {"matrix of 15 numbers",
       [&](GltfFixture& g) {
         quad(g, "");
         g.nodes = "[{\"mesh\":0,\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]}]";
       },
       ": node 0: matrix has 15 numbers, not 16"},
      {"rotation of 3 numbers",
       [&](GltfFixture& g) {
         quad(g, "");
         g.nodes = "[{\"mesh\":0,\"rotation\":[0,0,1]}]";
       },
       ": node 0: rotation has 3 numbers, not 4"},
      {"accessor without a buffer view",
       [&](GltfFixture& g) {
         // 178956970 elements of 12 bytes are 2147483640 bytes, just under 2 GiB, claimed by a
         // file of a few hundred bytes. Without a view the values are zeros, so no data in the
         // file bounds the count and the limit has to.
         g.accessors[0] = "{\"componentType\":5126,\"count\":178956970,\"type\":\"VEC3\"}";
         quad(g, "");
       },
       ": mesh 0 primitive 0 POSITION (accessor 0): 178956970 elements without a buffer view (zeros), more than the "
       "limit of 1048576 bytes"},
      {"too many attributes",
       [&](GltfFixture& g) {
         std::string attrs;
         // 65 custom attributes and POSITION make 66, two above the limit. They all share accessor
         // 0, so the file stays small.
         for (int i = 0; i < 65; ++i) attrs += ",\"_A" + std::to_string(i) + "\":0";
         g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0" + attrs + "}}]}]";
       },
       ": mesh 0 primitive 0: 66 attributes, more than the limit of 64"},
      {"chain of 2000 nodes",
       [&](GltfFixture& g) {
         quad(g, "");
         g.nodes = "[";
         // Each node holds the next one, and the mesh hangs on the last, 2001 levels down.
         for (int i = 0; i < 2000; ++i) g.nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
         g.nodes += "{\"mesh\":0}]";
       },
       ": the node hierarchy is deeper than the limit of 256 levels"},
      {"extras nested 4000 deep",
       [&](GltfFixture& g) {
         quad(g, "");
         g.extra = "\"extras\":" + std::string(4000, '[') + std::string(4000, ']') + ",";
       },
       ": the JSON nests objects and arrays deeper than the limit of 64 levels"},
      {"2 MB extras array",
       [&](GltfFixture& g) {
         quad(g, "");
         std::string zeros;
         // A million times "0," is 2,000,000 bytes, past the limit of 1,048,576.
         for (int i = 0; i < 1000000; ++i) zeros += "0,";
         g.extra = "\"extras\":[" + zeros + "0],";
       },
       ": extras and extensions take more than the limit of 1048576 bytes"},
      {"shared children",
       [&](GltfFixture& g) {
         // 1 KB of nodes, each holding the next twice: 2^21 placed nodes.
         quad(g, "");
         g.nodes = "[";
         // Node k is placed 2^k times. Levels 0 to 16 together already make 131071 placements,
         // past the limit of 100000, while the chain is 21 levels deep and so stays within the
         // depth limit.
         for (int i = 0; i < 20; ++i) g.nodes += "{\"children\":[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]},";
         g.nodes += "{\"mesh\":0}]";
       },
       ": the scene places more nodes than the limit of 100000 (a node counts once for each parent that uses it)"},
      {"Draco-compressed, as written",
       [&](GltfFixture& g) {
         // The accessors have no data of their own: the parser alone would
         // stop at them.
         g.accessors[0] = "{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}";
         // Accessor 1 exists but has no buffer view, as in a file whose data is held in compressed
         // form. It has to exist so that the required extension is what gets reported, not a bad
         // accessor number.
         g.accessors.push_back("{\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}");
         quad(g, ",\"indices\":1,\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,"
                 "\"attributes\":{\"POSITION\":0}}}");
         g.extra = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],";
       },
       ": the file requires the extension KHR_draco_mesh_compression, which is not supported"},
  };
#ifndef _WIN32
  // Present, so that only the check refuses them (on Windows these names
  // are a drive and a file's stream, not files of the folder).
  fs::create_directories(dir / "C:");
  // 36 bytes match the three positions, so these files would load if the names were let through.
  GltfFixture::Write(dir / "C:" / "b.bin", std::string(36, '\0'));
  GltfFixture::Write(dir / "file:b.bin", std::string(36, '\0'));
#endif
  // In the order of the rows marked external above: the loop takes the names one by one, so a new
  // external row needs its name at the same place here.
  const char* uris[] = {"missing.bin", "../quad.bin", "/etc/hostname", "C:/b.bin", "file:b.bin"};
  int external = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GltfFixture g;
    // The positions must be added before the change runs, since the changes refer to accessor 0
    // and edit or replace it.
    g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    row.change(g);
    const fs::path file = dir / "bad.gltf";
    if (row.external) {
      // The data is the right one for the mesh, so the row about "../quad.bin" can fail only
      // through the folder check, not because the file is missing.
      GltfFixture::Write(dir.path.parent_path() / "quad.bin", g.bin);  // exists, but outside
      g.WriteExternal(file, uris[external++]);
    } else {
      g.WriteEmbedded(file);
    }
    try {
      LoadMesh(file.string());
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      if (row.expected.empty()) {
        // rfind with a start of 0 can match only at the beginning, so this tests whether the
        // message starts with the path.
        EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": ", 0), 0u) << e.what();
      } else {
        EXPECT_EQ(std::string(e.what()), file.string() + row.expected);
      }
    }
    // This file lies next to the test's folder, not in it, so the folder's destructor would not
    // remove it.
    if (row.external) fs::remove(dir.path.parent_path() / "quad.bin");
  }
  // A .glb that is not one, and a .glb cut short.
  GltfFixture::Write(dir / "text.glb", "{\"asset\":{\"version\":\"2.0\"}}");
  // The text is plain glTF JSON under a .glb name. It lacks the binary header and must be refused,
  // not read as text.
  EXPECT_THROW(LoadMesh((dir / "text.glb").string()), MeshError);
  GltfFixture g = velquin_test::TwoUvSetsQuad();
  g.WriteGlb(dir / "whole.glb");
  std::string bytes;
  {
    std::ifstream in(dir / "whole.glb", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The GLB header states the length of the whole file, which no longer agrees once the last 10
  // bytes are gone. The copy above is read in its own block so that the stream is closed again.
  GltfFixture::Write(dir / "short.glb", bytes.substr(0, bytes.size() - 10));
  EXPECT_THROW(LoadMesh((dir / "short.glb").string()), MeshError);
}

// The message for a refused load, or "" when it loads.
std::string LoadError(const fs::path& file) {
  // Only MeshError is turned into text. Any other exception passes through to the test framework
  // and fails the test, so "" does mean that the load succeeded.
  try {
    LoadMesh(file.string());
  } catch (const MeshError& e) {
    return e.what();
  }
  return "";
}

TEST(GltfLoader, LinksThatLeadOutOfTheFolderAreRefused) {
  Folder outside, dir;
  const GltfFixture g = velquin_test::TwoUvSetsQuad();
  // A true copy of the buffer, so that following the links would give a mesh that loads. The
  // refusal then comes from where the link leads.
  GltfFixture::Write(outside / "b.bin", g.bin);
  fs::create_directories(dir / "sub");
  GltfFixture::Write(dir / "sub" / "b.bin", g.bin);
  std::error_code ec;
  fs::create_symlink(outside / "b.bin", dir / "file-link.bin", ec);
  // Each later link is tried only if the one before it worked, so ec keeps the first failure and
  // the skip below reports its reason.
  if (!ec) fs::create_directory_symlink(outside.path, dir / "folder-link", ec);
  if (!ec) fs::create_symlink(dir / "sub" / "b.bin", dir / "inner-link.bin", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // Neither name contains ".." or is absolute. They leave the folder only once the links are
  // resolved, one at the file itself and one at a folder on the way.
  for (const char* uri : {"file-link.bin", "folder-link/b.bin"}) {
    SCOPED_TRACE(uri);
    const fs::path file = dir / "linked.gltf";
    g.WriteExternal(file, uri);
    const std::string expected = file.string() + ": the buffer file '" + uri +
                                 "' is outside the glTF file's folder; only files in that folder and below are read";
    // The message gives the name as the glTF file writes it, not the place the link leads to.
    EXPECT_EQ(LoadError(file), expected);
    try {
      // Listing the input files applies the same check as loading, with the same message, so a
      // caller that lists first does not get a path the load would refuse.
      MeshInputFiles(file.string());
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // A link that stays inside is read.
  g.WriteExternal(dir / "inner.gltf", "inner-link.bin");
  EXPECT_EQ(LoadError(dir / "inner.gltf"), "");
}

TEST(GltfLoader, InputFilesAreTheMeshAndItsBufferFiles) {
  Folder dir;
  GltfFixture g = velquin_test::TwoUvSetsQuad();
  fs::create_directories(dir / "sub dir");
  GltfFixture::Write(dir / "sub dir" / "b.bin", g.bin);
  // Two buffers: a data URI, which is no file, and a file named with an
  // escape, as a URI may be.
  g.extra = "\"extras\":{\"buffers\":[{\"uri\":\"not-a-buffer.bin\"}]},";
  // The eight base64 digits, two of them padding, decode to the 4 bytes declared. The %20 in the
  // second name stands for the space in "sub dir".
  const std::string json = g.Json("{\"byteLength\":4,\"uri\":\"data:application/octet-stream;base64,AAAAAA==\"},"
                                  "{\"byteLength\":" + std::to_string(g.bin.size()) + ",\"uri\":\"sub%20dir/b.bin\"}");
  const fs::path file = dir / "two buffers.gltf";
  GltfFixture::Write(file, json);
  const std::vector<std::string> inputs = MeshInputFiles(file.string());
  // The loop of checks below indexes the list, so its size is asserted first. Two entries also
  // mean that neither the data URI nor the decoy was listed.
  ASSERT_EQ(inputs.size(), 2u) << Joined(inputs);
  EXPECT_EQ(inputs[0], file.string());
  EXPECT_TRUE(fs::u8path(inputs[1]).is_absolute()) << inputs[1];
  // Compared as files rather than as text, because the same file can be spelled in different ways,
  // for instance when the temporary folder is reached through a link.
  EXPECT_TRUE(fs::equivalent(fs::u8path(inputs[1]), dir / "sub dir" / "b.bin")) << inputs[1];
  // A .glb with its own chunk names no file; an OBJ is only itself.
  g.WriteGlb(dir / "quad.glb");
  EXPECT_EQ(MeshInputFiles((dir / "quad.glb").string()), std::vector<std::string>{(dir / "quad.glb").string()});
  // none.obj is never written, so its name has to come back without the file being opened.
  EXPECT_EQ(MeshInputFiles((dir / "none.obj").string()), std::vector<std::string>{(dir / "none.obj").string()});
  // Outside the folder: refused as the load refuses it.
  g.WriteExternal(dir / "up.gltf", "../b.bin");
  EXPECT_THROW(MeshInputFiles((dir / "up.gltf").string()), MeshError);
}

// A signed type has one more negative value than positive ones: -128 / 127 lies below -1 and must
// be clamped, so -128 and -127 both give -1. Unsigned values divide by 255 or 65535. The
// comparison is exact, not within a tolerance.
TEST(GltfLoader, NormalizedIntegersReachTheEndsExactly) {
  struct Row {
    const char* name;
    int type;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {"byte", GltfFixture::kByte, {-1.0f, -1.0f, 0.0f, 1.0f}},
      {"short", GltfFixture::kShort, {-1.0f, -1.0f, 0.0f, 1.0f}},
      {"unsigned byte", GltfFixture::kUByte, {0.0f, 1.0f / 255.0f, 128.0f / 255.0f, 1.0f}},
      {"unsigned short", GltfFixture::kUShort, {0.0f, 1.0f / 65535.0f, 32768.0f / 65535.0f, 1.0f}},
  };
  Folder dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GltfFixture g;
    // Four vertices, one for each value tested. Drawn as a strip (mode 5), they are all used by
    // the two faces.
    const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    int values = 0;
    if (row.type == GltfFixture::kByte) values = g.Add(std::vector<int8_t>{-128, -127, 0, 127}, row.type, "SCALAR", true);
    if (row.type == GltfFixture::kShort) values = g.Add(std::vector<int16_t>{-32768, -32767, 0, 32767}, row.type, "SCALAR", true);
    if (row.type == GltfFixture::kUByte) values = g.Add(std::vector<uint8_t>{0, 1, 128, 255}, row.type, "SCALAR", true);
    if (row.type == GltfFixture::kUShort) values = g.Add(std::vector<uint16_t>{0, 1, 32768, 65535}, row.type, "SCALAR", true);
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"_V\":" + std::to_string(values) +
               "},\"mode\":5}]}]";
    g.WriteEmbedded(dir / "normalized.gltf");
    Mesh mesh = LoadMesh((dir / "normalized.gltf").string()).mesh;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mesh.vertexFloat(0)[i], row.expected[static_cast<size_t>(i)]) << i;
  }
}

TEST(GltfLoader, NodeTransformsAreTranslationRotationScale) {
  Folder dir;
  GltfFixture g;
  // One point on each axis, so each vertex shows what the transform does to that axis.
  const int pos = g.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}}]}]";
  // A quarter turn about z alone; then with a non-uniform scale and a move.
  g.nodes = "[{\"mesh\":0,\"rotation\":[0,0,0.7071067811865476,0.7071067811865476]},"
            "{\"mesh\":0,\"translation\":[1,2,3],\"rotation\":[0,0,0.7071067811865476,0.7071067811865476],\"scale\":[2,3,5]}]";
  // Both nodes are roots of the scene. Vertices 0 to 2 come from the first and 3 to 5 from the
  // second.
  g.sceneNodes = "[0,1]";
  g.WriteEmbedded(dir / "trs.gltf");
  const SceneObject obj = LoadMesh((dir / "trs.gltf").string());
  ASSERT_EQ(obj.mesh.numVerts, 6);
  // In the second node (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to (1, 4,
  // 3). If the turn came before the scale, the y scale of 3 would apply and give (1, 5, 3).
  const Point3 expected[6] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1},  // (1, 0, 0) turns to (0, 1, 0)
                              {1, 4, 3}, {-2, 2, 3}, {1, 2, 8}};  // T(R(S(p)))
  for (int v = 0; v < 6; ++v) {
    // A tolerance is needed here because the quaternion's components are rounded, so the quarter
    // turn is not exact.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(obj.mesh.verts[v][i], expected[v][i], 1e-6f) << v << " " << i;
  }
}

TEST(GltfLoader, WhatIsReadInPartIsWarnedOnceWithACount) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
  const int uv = g.Floats({0, 0, 1, 0, 0, 1, 1, 1}, "VEC2");
  // Seven indices make two triangles. The seventh, a 0, is left over and must be ignored with a
  // warning.
  const int idx = g.Add(std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 0}, GltfFixture::kUShort, "SCALAR");
  const std::string p = std::to_string(pos);
  // Two primitives with morph targets: triangles of seven indices with a
  // TEXCOORD_99 (channel 100, beyond the last), and a strip; placed by two
  // skinned nodes.
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + p + ",\"TEXCOORD_99\":" + std::to_string(uv) +
             ",\"TEXCOORD_0\":" + std::to_string(uv) + "},\"indices\":" + std::to_string(idx) + ",\"targets\":[{\"POSITION\":" + p +
             "}]},{\"attributes\":{\"POSITION\":" + p + ",\"TEXCOORD_0\":" + std::to_string(uv) +
             "},\"mode\":5,\"targets\":[{\"POSITION\":" + p + "}]}]}]";
  g.nodes = "[{\"mesh\":0,\"skin\":0},{\"mesh\":0,\"skin\":0}]";
  g.sceneNodes = "[0,1]";
  g.extra = "\"skins\":[{\"joints\":[0]}],";
  const fs::path file = dir / "partly.gltf";
  g.WriteEmbedded(file);
  const LoadedMesh loaded = ReadMesh(file.string());
  const std::string f = file.string();
  // The counts follow different rules. The mesh has two primitives and is placed twice, yet morph
  // targets count 2, once per primitive in the file, while skins count per placed mesh.
  EXPECT_EQ(Joined(loaded.warnings),
            f + ": TEXCOORD_99 of 1 primitive(s) skipped: TEXCOORD_n is mapping channel n + 1, and the channels end at 99\n" +
                f + ": 2 primitive(s) have morph targets; the base shape is rendered\n" + f +
                ": 2 placed mesh(es) are skinned; the base pose is rendered\n" + f +
                ": 1 triangle primitive(s) have an index count that is not a multiple of 3; the last one or two indices "
                "are ignored\n");
  // Two placements, each with two triangles from the index list and two from the strip of four
  // vertices.
  EXPECT_EQ(loaded.object.mesh.numFaces, 2 * (2 + 2));
  EXPECT_FALSE(loaded.object.maps.count(100));
  // The channel of TEXCOORD_0 must survive although another set of the same primitive is skipped.
  EXPECT_TRUE(loaded.object.maps.count(1));
}

TEST(GltfLoader, DataUrisAreRefusedBySizeBeforeDecoding) {
  // At a small limit and just past it: "data:" and base64 digits, the
  // string's quotes counted.
  const std::string head = "data:application/octet-stream;base64,";
  const std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":3,\"uri\":\"" + head + "AAAA\"}]}";
  // The size counted is that of the text, not of the decoded data: the head, four base64 digits
  // and two quotes. Decoded, the buffer has just 3 bytes.
  const uint64_t uriBytes = head.size() + 4 + 2;
  MeshLoadOptions options;
  GeometryCounts counts;
  options.limits.gltfDataUriBytes = uriBytes;
  try {
    // A load exactly at the limit also ends in an error, because the JSON has no meshes. The check
    // is therefore on which error it is.
    ReadGltf("small.gltf", json, false, options, counts);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    // Past the URI check, the file has no meshes.
    EXPECT_EQ(std::string(e.what()).find("data URIs"), std::string::npos) << e.what();
  }
  // One byte less refuses the same text, so the limit itself is still allowed and the comparison
  // is not off by one.
  options.limits.gltfDataUriBytes = uriBytes - 1;
  try {
    ReadGltf("big.gltf", json, false, options, counts);
    ADD_FAILURE() << "no error";
  } catch (const MeshError& e) {
    EXPECT_EQ(std::string(e.what()), "big.gltf: data URIs take more than the limit of " + std::to_string(uriBytes - 1) +
                                         " bytes (a buffer this large belongs in a .bin file or a .glb)");
  }
  // The limits above are set for single loads. This ties the default of a fresh limits object to
  // the named constant.
  EXPECT_EQ(limits::MeshLimits().gltfDataUriBytes, limits::kMaxGltfDataUriBytes);
}

}  // namespace
}  // namespace velquin::render

namespace velquin::render {
namespace {

TEST(GltfLoader, TangentsArePlacedAndKeptForTheFirstUvSet) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  // These UVs are laid out so that u grows along +y, while the tangents stored below point along
  // +x. The two sources of tangents can then be told apart by their direction.
  const int uv = g.Floats({0, 0, 0, 1, 1, 0}, "VEC2");
  // The direction has length 2 on purpose: the load keeps the length, and the bake is what makes
  // it 1.
  const int tan = g.Floats({2, 0, 0, -1, 2, 0, 0, -1, 2, 0, 0, -1}, "VEC4");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" +
             std::to_string(uv) + ",\"TANGENT\":" + std::to_string(tan) + "}}]}]";
  // Once as it is, once mirrored in x: the direction follows, the sign turns over.
  g.nodes = "[{\"children\":[1,2]},{\"mesh\":0},{\"mesh\":0,\"matrix\":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]";
  const fs::path file = dir / "tangents.gltf";
  g.WriteEmbedded(file);
  const SceneObject obj = LoadMesh(file.string());
  ASSERT_EQ(obj.vertexTangents.size(), 6u);
  EXPECT_EQ(obj.tangentChannel, 1);
  EXPECT_EQ(obj.vertexTangents[0].direction, Point3(2, 0, 0));
  EXPECT_EQ(obj.vertexTangents[0].sign, -1.0f);
  // Vertices 3 to 5 are those of the mirrored node. A mirror reverses handedness, so the sign
  // changes from -1 to 1 along with the direction's x.
  EXPECT_EQ(obj.vertexTangents[3].direction, Point3(-2, 0, 0));
  EXPECT_EQ(obj.vertexTangents[3].sign, 1.0f);
  // The bake takes them for channel 1 (made unit length) and computes its own for another.
  const TangentChannel file1 = BakeTangents(obj, 1);
  EXPECT_EQ(file1.tangents[file1.tangentFaces[0][0]].direction, Point3(1, 0, 0));
  SceneObject other = obj;
  // Channel 2 gets the same UVs as channel 1, so the channel number alone decides whether the
  // file's tangents are used or new ones are computed.
  other.maps[2] = other.maps[1];
  const TangentChannel computed = BakeTangents(other, 2);
  EXPECT_NEAR(computed.tangents[computed.tangentFaces[0][0]].direction.y, 1.0f, 1e-6);

  GltfFixture bad = g;
  // A glTF tangent has four components, the last being the sign. One with three must be refused
  // rather than given a made-up sign.
  const int vec3 = bad.Floats({0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3");
  bad.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TANGENT\":" +
               std::to_string(vec3) + "}}]}]";
  bad.WriteEmbedded(file);
  EXPECT_THROW(LoadMesh(file.string()), MeshError);
}

}  // namespace
}  // namespace velquin::render

namespace velquin::render {
namespace {

template <class T>
bool SameBytes(const T* a, const T* b, size_t n) {
  // Comparing bytes is stricter than == for zeros of different sign, and it lets a NaN equal
  // itself, which the grid below needs. The test for 0 comes first because an empty array may have
  // a null pointer, which memcmp does not accept.
  return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  // The sizes must be compared before the data, or a shorter b would be read past its end.
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

// A grid of n x n vertices (2 (n - 1)² triangles) drawn twice, once plain
// and once mirrored, and a second primitive of the same grid without normals
// or UVs, with a degenerate face and a vertex that is not a finite number
// (and, given badIndexAt, two indices out of range, in different chunks):
// large enough that the load splits every stage into chunks.
GltfFixture LargeGrid(int n, uint32_t badIndexAt = 0) {
  GltfFixture g;
  std::vector<float> pos, nrm, uv, tan, data;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float h = 0.001f * static_cast<float>((x * 7 + y * 13) % 17);
      pos.insert(pos.end(), {static_cast<float>(x), static_cast<float>(y), h});
      // These normals are not of unit length, so EveryElementOfEveryChunkIsRead can tell that the
      // load normalizes them.
      nrm.insert(nrm.end(), {0.01f * static_cast<float>(x % 5), 0.02f * static_cast<float>(y % 3), 1});
      uv.insert(uv.end(), {static_cast<float>(x) / static_cast<float>(n), static_cast<float>(y) / static_cast<float>(n)});
      tan.insert(tan.end(), {1, 0, 0, (x + y) % 2 ? 1.0f : -1.0f});
      data.push_back(static_cast<float>(x * y));
    }
  }
  std::vector<uint32_t> idx;
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      // Corners a and b lie on row y, c and d right above them. Both triangles, (a, b, d) and (a,
      // d, c), turn the same way and share the diagonal from a to d.
      const uint32_t a = static_cast<uint32_t>(y * n + x), b = a + 1, c = a + static_cast<uint32_t>(n), d = c + 1;
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  }
  std::vector<uint32_t> second = idx;
  // Entries 3 to 5 are the second face, (a, d, c) of the first cell. All three become c, which is
  // vertex n.
  second[3] = second[4] = second[5];  // a face without area
  if (badIndexAt > 0) {
    // For n = 300 this is 90005, where 89999 is the last valid index.
    second[badIndexAt] = static_cast<uint32_t>(n * n) + 5;
    // 70000 is more than the chunk of 65536, so the two bad indices cannot fall into one chunk.
    // badIndexAt + 70000 must stay below the 6 (n - 1)² indices: with n = 300 and 200000 that is
    // 270000 of 536406.
    second[badIndexAt + 70000] = static_cast<uint32_t>(n * n) + 6;
  }
  std::vector<float> pos2 = pos;
  // Vertex n + 1 is at x = 1, y = 1, inside the grid, and only its x is replaced.
  pos2[3 * (n + 1)] = std::numeric_limits<float>::quiet_NaN();
  const std::string p = std::to_string(g.Floats(pos, "VEC3")), p2 = std::to_string(g.Floats(pos2, "VEC3"));
  const std::string nr = std::to_string(g.Floats(nrm, "VEC3")), u = std::to_string(g.Floats(uv, "VEC2"));
  const std::string t = std::to_string(g.Floats(tan, "VEC4")), d = std::to_string(g.Floats(data, "SCALAR"));
  const std::string i1 = std::to_string(g.Add(idx, GltfFixture::kUInt, "SCALAR"));
  const std::string i2 = std::to_string(g.Add(second, GltfFixture::kUInt, "SCALAR"));
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + p + ",\"NORMAL\":" + nr + ",\"TEXCOORD_0\":" + u +
             ",\"TANGENT\":" + t + ",\"_HEAT\":" + d + "},\"indices\":" + i1 + "},{\"attributes\":{\"POSITION\":" + p2 +
             ",\"_HEAT\":" + d + "},\"indices\":" + i2 + "}]}]";
  // The mirrored node also moves by 5 in x, so x becomes 5 - x.
  g.nodes = "[{\"children\":[1,2]},{\"mesh\":0},{\"mesh\":0,\"matrix\":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1]}]";
  return g;
}

TEST(GltfLoader, ALargeFileLoadsAlikeOnAnyNumberOfThreads) {
  Folder dir;
  const fs::path file = dir / "grid.glb";
  LargeGrid(300).WriteGlb(file);
  MeshLoadOptions one, four;
  one.threads = 1;
  four.threads = 4;
  // With one thread the chunks have no other thread to race with, so that load is the reference
  // for the one on four.
  const LoadedMesh a = ReadMesh(file.string(), one), b = ReadMesh(file.string(), four);
  EXPECT_EQ(a.warnings, b.warnings);
  // Two primitives in two placements, each of 2 * 299 * 299 triangles, make 715208 faces.
  ASSERT_EQ(a.object.mesh.numFaces, 4 * 2 * 299 * 299);
  ASSERT_EQ(a.object.mesh.numVerts, b.object.mesh.numVerts);
  ASSERT_EQ(a.object.mesh.numFaces, b.object.mesh.numFaces);
  Mesh ma = a.object.mesh, mb = b.object.mesh;
  EXPECT_TRUE(SameBytes(ma.verts, mb.verts, static_cast<size_t>(ma.numVerts)));
  EXPECT_TRUE(SameBytes(ma.faces, mb.faces, static_cast<size_t>(ma.numFaces)));
  ASSERT_TRUE(ma.vDataSupport(0) && mb.vDataSupport(0));
  EXPECT_TRUE(SameBytes(ma.vertexFloat(0), mb.vertexFloat(0), static_cast<size_t>(ma.numVerts)));
  EXPECT_TRUE(SameBytes(a.object.normals, b.object.normals));
  EXPECT_TRUE(SameBytes(a.object.normalFaces, b.object.normalFaces));
  EXPECT_TRUE(SameBytes(a.object.vertexTangents, b.object.vertexTangents));
  EXPECT_TRUE(SameBytes(a.object.turnedFaces, b.object.turnedFaces));
  ASSERT_TRUE(a.object.maps.count(1) && b.object.maps.count(1));
  EXPECT_TRUE(SameBytes(a.object.maps.at(1).tverts, b.object.maps.at(1).tverts));
  EXPECT_TRUE(SameBytes(a.object.maps.at(1).tfaces, b.object.maps.at(1).tfaces));
  // The faces that render as nothing are counted in the same pass: the
  // degenerate face and the five others at the vertex that is not a number,
  // in both placements.
  const std::string f = file.string();
  const std::string of = " of " + std::to_string(a.object.mesh.numFaces) + " face(s)";
  // Six faces meet at the vertex that is not a number, and one of those is the face made
  // degenerate at c, which no longer touches it. Five are left, in two placements: 10.
  EXPECT_NE(Joined(a.warnings).find(f + ": 10" + of + " have a coordinate that is not a finite number\n"), std::string::npos)
      << Joined(a.warnings);
  EXPECT_NE(Joined(a.warnings).find(f + ": 2" + of + " are degenerate (no area)\n"), std::string::npos) << Joined(a.warnings);
}

TEST(GltfLoader, AnIndexOutOfRangeIsTheFirstInTheFileOnAnyNumberOfThreads) {
  Folder dir;
  const fs::path file = dir / "bad.glb";
  // The second bad index lies 70000 entries further on. On four threads its chunk may be reached
  // first, but the error must still name the one at 200000.
  LargeGrid(300, 200000).WriteGlb(file);
  for (int threads : {1, 4}) {
    MeshLoadOptions options;
    options.threads = threads;
    try {
      ReadMesh(file.string(), options);
      ADD_FAILURE() << "no error";
    } catch (const MeshError& e) {
      EXPECT_EQ(std::string(e.what()), file.string() + ": mesh 0 primitive 1: index 90005 at 200000 is out of range (the "
                                                       "primitive has 90000 vertices)");
    }
  }
}

TEST(GltfLoader, EveryElementOfEveryChunkIsRead) {
  // The grid's primitives cross the load's chunk size (65,536) in their
  // vertices, faces and indices; every element is checked against what the
  // file holds.
  Folder dir;
  const fs::path file = dir / "grid.glb";
  const int n = 300;
  LargeGrid(n).WriteGlb(file);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    MeshLoadOptions options;
    options.threads = threads;
    LoadedMesh loaded = ReadMesh(file.string(), options);
    const SceneObject& obj = loaded.object;
    Mesh& mesh = loaded.object.mesh;
    // 90000 vertices, 178802 faces and 536406 indices per primitive, so each of them spans more
    // than one chunk of 65536.
    const size_t verts = static_cast<size_t>(n * n), faces = static_cast<size_t>(2 * (n - 1) * (n - 1));
    ASSERT_EQ(mesh.numVerts, static_cast<int>(4 * verts));
    ASSERT_EQ(mesh.numFaces, static_cast<int>(4 * faces));
    ASSERT_TRUE(mesh.vDataSupport(0));
    const float* heat = mesh.vertexFloat(0);
    const MapChannel& uv = obj.maps.at(1);
    // Draws in order: the plain node's two primitives, then the mirrored node's.
    size_t normalBase = 0;
    for (size_t draw = 0; draw < 4; ++draw) {
      const bool mirrored = draw >= 2, first = draw % 2 == 0;
      const size_t vb = draw * verts, fb = draw * faces;
      for (size_t i = 0; i < verts; ++i) {
        const int x = static_cast<int>(i) % n, y = static_cast<int>(i) / n;
        // The same expression as in LargeGrid. It has to stay the same for the exact comparison of
        // z below to hold.
        const float h = 0.001f * static_cast<float>((x * 7 + y * 13) % 17);
        const Point3& p = mesh.verts[vb + i];
        if (!first && static_cast<int>(i) == n + 1) {
          ASSERT_TRUE(std::isnan(p.x)) << i;  // and the placement spreads it
        } else {
          // Small whole numbers are exact in float, and so is 5 - x, so no tolerance is needed.
          ASSERT_EQ(p.x, mirrored ? 5.0f - static_cast<float>(x) : static_cast<float>(x)) << draw << " " << i;
          ASSERT_EQ(p.y, static_cast<float>(y)) << draw << " " << i;
          ASSERT_EQ(p.z, h) << draw << " " << i;
        }
        ASSERT_EQ(heat[vb + i], static_cast<float>(x * y)) << draw << " " << i;
        const Point3 t = uv.tverts[vb + i];
        // The second primitive has no UVs or tangents, but the first has, so its vertices still
        // hold places in both arrays, filled with zeros. This keeps one entry per vertex and lets
        // both arrays be indexed with vb + i.
        if (first) {
          ASSERT_EQ(t, Point3(static_cast<float>(x) / static_cast<float>(n), static_cast<float>(y) / static_cast<float>(n), 0))
              << draw << " " << i;
          const Point3 nx(0.01f * static_cast<float>(x % 5) * (mirrored ? -1.0f : 1.0f), 0.02f * static_cast<float>(y % 3), 1);
          const Point3 got = obj.normals[normalBase + i];
          ASSERT_NEAR(got.x, nx.Normalize().x, 1e-6f) << draw << " " << i;
          ASSERT_NEAR(got.y, nx.Normalize().y, 1e-6f) << draw << " " << i;
          const Tangent& tan = obj.vertexTangents[vb + i];
          ASSERT_EQ(tan.direction, Point3(mirrored ? -1.0f : 1.0f, 0, 0)) << draw << " " << i;
          ASSERT_EQ(tan.sign, ((x + y) % 2 ? 1.0f : -1.0f) * (mirrored ? -1.0f : 1.0f)) << draw << " " << i;
        } else {
          ASSERT_EQ(t, Point3(0, 0, 0)) << draw << " " << i;
          ASSERT_EQ(obj.vertexTangents[vb + i].direction, Point3(0, 0, 0)) << draw << " " << i;
        }
      }
      for (size_t f = 0; f < faces; ++f) {
        const size_t cell = f / 2;
        // A row has n - 1 cells but n vertices, so the cell number cannot serve as the vertex
        // number. With n = 300, face 600 is in cell 300, which is row 1, column 1, and its corner
        // a is vertex 301.
        const uint32_t a = static_cast<uint32_t>(cell / (n - 1) * n + cell % (n - 1)), b = a + 1,
                       c = a + static_cast<uint32_t>(n), d = c + 1;
        uint32_t want[3] = {a, b, d};
        if (f % 2) want[0] = a, want[1] = d, want[2] = c;
        if (!first && f == 1) want[0] = want[1] = want[2] = c;  // the face without area
        for (int k = 0; k < 3; ++k) {
          const DWORD v = static_cast<DWORD>(vb + want[k]);
          ASSERT_EQ(mesh.faces[fb + f].v[k], v) << draw << " " << f;
          // UVs are stored per vertex, so the channel's faces must use the same indices as the
          // mesh, offset by the vertices of the earlier draws.
          ASSERT_EQ(uv.tfaces[fb + f][static_cast<size_t>(k)], v) << draw << " " << f;
          const DWORD normal = first ? static_cast<DWORD>(normalBase + want[k]) : static_cast<DWORD>(normalBase + f);
          ASSERT_EQ(obj.normalFaces[fb + f][static_cast<size_t>(k)], normal) << draw << " " << f;
        }
        // A value differs from itself only when it is NaN, so this leaves out the faces at the
        // vertex without a finite position. Face 1 has no area and no direction to check.
        if (!first && f != 1 && obj.mesh.verts[vb + want[0]].x == obj.mesh.verts[vb + want[0]].x &&
            obj.mesh.verts[vb + want[1]].x == obj.mesh.verts[vb + want[1]].x &&
            obj.mesh.verts[vb + want[2]].x == obj.mesh.verts[vb + want[2]].x) {
          // Each face of a primitive without normals has its own, facing +z
          // (the mirror keeps the file's front).
          ASSERT_NEAR(obj.normals[normalBase + f].z, 1.0f, 1e-3f) << draw << " " << f;
        }
      }
      // The first and the last face of the draw are checked, which lie in different chunks.
      ASSERT_EQ(FaceTurned(obj, fb), mirrored);
      ASSERT_EQ(FaceTurned(obj, fb + faces - 1), mirrored);
      normalBase += first ? verts : faces;
    }
  }
}

TEST(GltfLoader, NodesNestToTheLimitAndNoFurther) {
  Folder dir;
  for (int depth : {limits::kMaxGltfNodeDepth, limits::kMaxGltfNodeDepth + 1}) {
    SCOPED_TRACE(depth);
    GltfFixture g;
    g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]";
    // A chain of `depth` nodes, the mesh on the deepest.
    g.nodes = "[";
    // The loop writes depth - 1 nodes and the line after it the one with the mesh, so the chain
    // has exactly `depth` levels: 256 must load and 257 must not.
    for (int i = 0; i + 1 < depth; ++i) g.nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
    g.nodes += "{\"mesh\":0}]";
    const fs::path file = dir / "deep.gltf";
    g.WriteEmbedded(file);
    EXPECT_EQ(LoadError(file), depth <= limits::kMaxGltfNodeDepth
                                   ? ""
                                   : file.string() + ": the node hierarchy is deeper than the limit of " +
                                         std::to_string(limits::kMaxGltfNodeDepth) + " levels");
  }
}

TEST(GltfLoader, ANodesMeshThatDoesNotExistIsNamed) {
  Folder dir;
  // Two numbers below zero, the first one past the end (the file has one mesh) and one far past
  // it.
  for (int mesh : {-5, -2, 1, 7}) {
    SCOPED_TRACE(mesh);
    GltfFixture g;
    g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]";
    // The first node is valid, so the file does have something to draw. One bad node must still
    // refuse it instead of being dropped.
    g.nodes = "[{\"mesh\":0},{\"mesh\":" + std::to_string(mesh) + "}]";
    g.sceneNodes = "[0,1]";
    const fs::path file = dir / "mesh.gltf";
    g.WriteEmbedded(file);
    EXPECT_EQ(LoadError(file), file.string() + ": mesh " + std::to_string(mesh) + " does not exist");
  }
}

TEST(GltfLoader, EachSkippedModeIsNamed) {
  Folder dir;
  struct Row {
    int mode;
    const char* name;
  };
  for (const Row& row : {Row{0, "points"}, Row{1, "lines"}, Row{2, "line loops"}, Row{3, "line strips"}}) {
    SCOPED_TRACE(row.mode);
    GltfFixture g;
    g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // The first primitive gives no mode, which in glTF means triangles, so the load succeeds with
    // warnings. The skipped mode appears twice and must give one line with a count of 2.
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}},{\"attributes\":{\"POSITION\":0},\"mode\":" +
               std::to_string(row.mode) + "},{\"attributes\":{\"POSITION\":0},\"mode\":" + std::to_string(row.mode) + "}]}]";
    const fs::path file = dir / "modes.gltf";
    g.WriteEmbedded(file);
    std::vector<std::string> warnings;
    LoadMesh(file.string(), &warnings);
    EXPECT_EQ(Joined(warnings),
              file.string() + ": 2 primitive(s) of " + row.name + " skipped: only triangles are rendered\n");
  }
}

TEST(GltfLoader, PrimitivesThatAreNotAListAreNamed) {
  Folder dir;
  // The last of these is a proper primitive that is missing the list around it, which must not be
  // accepted as a list of one.
  for (const char* primitives : {"{}", "5", "\"triangles\"", "{\"attributes\":{\"POSITION\":0}}"}) {
    SCOPED_TRACE(primitives);
    GltfFixture g;
    g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // The first mesh is valid, so the message has to name mesh 1, the one at fault.
    g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]},{\"primitives\":" + std::string(primitives) + "}]";
    g.nodes = "[{\"mesh\":0},{\"mesh\":1}]";
    g.sceneNodes = "[0,1]";
    const fs::path file = dir / "prims.gltf";
    g.WriteEmbedded(file);
    EXPECT_EQ(LoadError(file), file.string() + ": mesh 1: primitives is not an array");
  }
}

TEST(GltfLoader, NormalsOfZeroLengthAreCountedOnce) {
  Folder dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  // The third normal has a negative zero, which must count as zero length too. Two of the three
  // are therefore zero.
  const int nrm = g.Floats({0, 0, 0, 0, 0, 1, 0, -0.0f, 0}, "VEC3");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
             std::to_string(nrm) + "}},{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}}]}]";
  // Placed twice: counted as placed, as the triangles are.
  g.nodes = "[{\"mesh\":0},{\"mesh\":0,\"translation\":[0,0,1]}]";
  g.sceneNodes = "[0,1]";
  const fs::path file = dir / "zero.gltf";
  g.WriteEmbedded(file);
  std::vector<std::string> warnings;
  const SceneObject obj = LoadMesh(file.string(), &warnings);
  // Two zero normals in each of two placements give 4 of 6. The second primitive has no NORMAL, so
  // its computed normals are not in the total.
  EXPECT_EQ(Joined(warnings), file.string() + ": 4 of 6 normal(s) (NORMAL) have zero length\n");
  // A normal of zero length is kept as zero, not divided by its length, which would give NaN.
  EXPECT_EQ(obj.normals[0], Point3(0, 0, 0));
  EXPECT_EQ(obj.normals[1], Point3(0, 0, 1));
}

}  // namespace
}  // namespace velquin::render

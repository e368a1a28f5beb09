#include "render/MeshLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tiny_obj_loader.h"

namespace velquin::render {

namespace {

std::string FirstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The line number of the n-th face statement ("f ...", counted from 0).
int LineOfFace(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  size_t faces = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 2, "f ") == 0 && faces++ == n) return number;
  }
  return 0;
}

// Skin weights ("vw") are not used here, and tinyobjloader converts their
// joint ids from float to int unchecked (undefined for huge values): their
// statements are blanked, keeping every line break for error messages. Lines
// end at '\n' or '\r', as the parser splits them.
void BlankSkinWeights(std::string& text) {
  size_t line = 0;
  while (line < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", line), text.size());
    size_t start = line;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    if (start + 2 < end && text.compare(start, 2, "vw") == 0 &&
        (text[start + 2] == ' ' || text[start + 2] == '\t')) {
      std::fill(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(end), ' ');
    }
    line = end + 1;
  }
}

[[noreturn]] void Fail(const std::string& path, const std::string& what, int line = 0) {
  throw MeshError(path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

}  // namespace

SceneObject LoadMesh(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".obj") Fail(path, "unknown mesh type '" + ext + "' (use .obj)");
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot open the file");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  BlankSkinWeights(text);

  tinyobj::ObjReaderConfig config;
  config.triangulate = false;   // fans are made here, so face statements map to lines
  config.vertex_color = false;  // colours only when every vertex has one
  tinyobj::ObjReader reader;
  // Materials are not used: no material file is read.
  if (!reader.ParseFromString(text, "", config)) {
    Fail(path, reader.Error().empty() ? "malformed OBJ file" : FirstLine(reader.Error()));
  }
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  const size_t numVerts = attrib.vertices.size() / 3;
  const size_t numNormals = attrib.normals.size() / 3;
  const size_t numTex = attrib.texcoords.size() / 2;

  SceneObject obj;
  obj.name = std::filesystem::path(path).stem().string();
  std::vector<FaceIndices> faces, normalFaces, texFaces;
  bool allNormals = true, allTex = true;
  size_t polygon = 0;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    size_t offset = 0;
    for (const unsigned char count : shape.mesh.num_face_vertices) {
      const tinyobj::index_t* idx = &shape.mesh.indices[offset];
      for (unsigned i = 0; i < count; ++i) {
        if (idx[i].vertex_index < 0 || static_cast<size_t>(idx[i].vertex_index) >= numVerts) {
          Fail(path, "face refers to a vertex that does not exist", LineOfFace(path, polygon));
        }
        if (idx[i].normal_index >= 0 && static_cast<size_t>(idx[i].normal_index) >= numNormals) {
          Fail(path, "face refers to a normal that does not exist", LineOfFace(path, polygon));
        }
        if (idx[i].texcoord_index >= 0 && static_cast<size_t>(idx[i].texcoord_index) >= numTex) {
          Fail(path, "face refers to texture coordinates that do not exist", LineOfFace(path, polygon));
        }
        allNormals = allNormals && idx[i].normal_index >= 0;
        allTex = allTex && idx[i].texcoord_index >= 0;
      }
      if (count < 3) Fail(path, "face with fewer than three vertices", LineOfFace(path, polygon));
      for (unsigned i = 1; i + 1 < count; ++i) {
        const tinyobj::index_t a = idx[0], b = idx[i], c = idx[i + 1];
        faces.push_back({static_cast<DWORD>(a.vertex_index), static_cast<DWORD>(b.vertex_index),
                         static_cast<DWORD>(c.vertex_index)});
        normalFaces.push_back({static_cast<DWORD>(a.normal_index), static_cast<DWORD>(b.normal_index),
                               static_cast<DWORD>(c.normal_index)});
        texFaces.push_back({static_cast<DWORD>(a.texcoord_index), static_cast<DWORD>(b.texcoord_index),
                            static_cast<DWORD>(c.texcoord_index)});
      }
      offset += count;
      ++polygon;
    }
  }
  if (faces.empty()) Fail(path, "no faces");
  if (numVerts > static_cast<size_t>(INT32_MAX) || faces.size() > static_cast<size_t>(INT32_MAX)) {
    Fail(path, "too many vertices or faces");
  }

  Mesh& mesh = obj.mesh;
  mesh.setNumVerts(static_cast<int>(numVerts));
  for (size_t i = 0; i < numVerts; ++i) {
    mesh.verts[i] = Point3(attrib.vertices[3 * i], attrib.vertices[3 * i + 1], attrib.vertices[3 * i + 2]);
  }
  mesh.setNumFaces(static_cast<int>(faces.size()));
  for (size_t f = 0; f < faces.size(); ++f) {
    mesh.faces[f].setVerts(static_cast<int>(faces[f][0]), static_cast<int>(faces[f][1]), static_cast<int>(faces[f][2]));
  }
  if (allNormals && numNormals > 0) {
    for (size_t i = 0; i < numNormals; ++i) {
      obj.normals.push_back(Point3(attrib.normals[3 * i], attrib.normals[3 * i + 1], attrib.normals[3 * i + 2]));
    }
    obj.normalFaces = std::move(normalFaces);
  }
  if (allTex && numTex > 0) {
    MapChannel uv;
    for (size_t i = 0; i < numTex; ++i) uv.tverts.push_back(Point3(attrib.texcoords[2 * i], attrib.texcoords[2 * i + 1], 0));
    uv.tfaces = std::move(texFaces);
    obj.maps[1] = std::move(uv);
  }
  if (attrib.colors.size() == attrib.vertices.size() && numVerts > 0) {
    MapChannel colour;
    for (int c = 0; c < 3; ++c) mesh.setVDataSupport(c);
    for (size_t i = 0; i < numVerts; ++i) {
      const Point3 rgb(attrib.colors[3 * i], attrib.colors[3 * i + 1], attrib.colors[3 * i + 2]);
      colour.tverts.push_back(rgb);
      for (int c = 0; c < 3; ++c) mesh.vertexFloat(c)[i] = rgb[c];
    }
    colour.tfaces = faces;
    obj.maps[0] = std::move(colour);
  }
  return obj;
}

}  // namespace velquin::render

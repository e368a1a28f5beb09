// glTF 2.0 files (.gltf with external or embedded buffers, .glb) through
// tinygltf. The nodes of the scene are baked into one object; every accessor
// is checked against its buffer view and buffer before a byte is read, and
// what the scene expands to (placed nodes and primitives, triangles and
// vertices after instancing, the object's bytes) against the glTF limits
// before anything is allocated for it. Faces keep the file's corner order;
// those a mirroring placement turns over are marked in turnedFaces.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "mesh/gltf/GltfAccess.h"
#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace {

// Placement of one mesh: a column-major 4 x 4 matrix.
struct Matrix4 {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix4 operator*(const Matrix4& b) const {
    Matrix4 r;
    for (int c = 0; c < 4; ++c) {
      for (int row = 0; row < 4; ++row) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += m[k * 4 + row] * b.m[c * 4 + k];
        r.m[c * 4 + row] = s;
      }
    }
    return r;
  }
  Point3 Point(const Point3& p) const {
    return Point3(static_cast<float>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]),
                  static_cast<float>(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]),
                  static_cast<float>(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]));
  }
  double Det3() const {
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
  }
  // Normals go through the inverse transpose of the linear part; its
  // cofactor matrix is that up to a positive or negative scale.
  Point3 Normal(const Point3& n, bool mirrored) const {
    const double c[9] = {m[5] * m[10] - m[6] * m[9], m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8],
                         m[9] * m[2] - m[10] * m[1], m[10] * m[0] - m[8] * m[2], m[8] * m[1] - m[9] * m[0],
                         m[1] * m[6] - m[2] * m[5], m[2] * m[4] - m[0] * m[6], m[0] * m[5] - m[1] * m[4]};
    const double s = mirrored ? -1.0 : 1.0;
    return Point3(static_cast<float>(s * (c[0] * n.x + c[3] * n.y + c[6] * n.z)),
                  static_cast<float>(s * (c[1] * n.x + c[4] * n.y + c[7] * n.z)),
                  static_cast<float>(s * (c[2] * n.x + c[5] * n.y + c[8] * n.z)))
        .Normalize();
  }
};

// A node's placement in its parent; a transform of the wrong size is an
// error rather than no transform.
Matrix4 NodeMatrix(const GltfFile& file, int index) {
  const tinygltf::Node& node = file.model.nodes[static_cast<size_t>(index)];
  auto check = [&](const std::vector<double>& v, size_t size, const char* what) {
    if (!v.empty() && v.size() != size) {
      file.Fail("node " + std::to_string(index) + ": " + what + " has " + std::to_string(v.size()) + " numbers, not " +
                std::to_string(size));
    }
  };
  check(node.matrix, 16, "matrix");
  check(node.translation, 3, "translation");
  check(node.rotation, 4, "rotation");
  check(node.scale, 3, "scale");
  Matrix4 r;
  if (node.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) r.m[i] = node.matrix[static_cast<size_t>(i)];
    return r;
  }
  Matrix4 t, q, s;
  if (node.translation.size() == 3) {
    for (int i = 0; i < 3; ++i) t.m[12 + i] = node.translation[static_cast<size_t>(i)];
  }
  if (node.rotation.size() == 4) {
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    const double rot[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                            2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                            2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                            0, 0, 0, 1};
    std::memcpy(q.m, rot, sizeof rot);
  }
  if (node.scale.size() == 3) {
    for (int i = 0; i < 3; ++i) s.m[i * 5] = node.scale[static_cast<size_t>(i)];
  }
  return t * q * s;
}

std::string PrimitiveName(int mesh, int primitive) {
  return "mesh " + std::to_string(mesh) + " primitive " + std::to_string(primitive);
}

// A mesh placed by a node.
struct PlacedMesh {
  int mesh;
  Matrix4 placement;
};

// One primitive to draw, placed.
struct Draw {
  int mesh, primitive;
  Matrix4 placement;
};

// Every mesh under the roots with its placement, the hierarchy walked with
// a stack of its own; a node that is its own ancestor is an error, and so
// are a hierarchy deeper than the limit and more placed nodes than the limit.
std::vector<PlacedMesh> PlaceMeshes(const GltfFile& file, const std::vector<int>& roots, size_t& skinned) {
  const std::vector<tinygltf::Node>& nodes = file.model.nodes;
  std::vector<PlacedMesh> out;
  std::vector<char> onPath(nodes.size());
  struct Frame {
    int node;
    Matrix4 placement;
    size_t next;  // the next child to visit
  };
  std::vector<Frame> stack;
  uint64_t placed = 0;
  auto enter = [&](int node, const Matrix4& parent) {
    if (node < 0 || static_cast<size_t>(node) >= nodes.size()) file.Fail("node " + std::to_string(node) + " does not exist");
    if (onPath[static_cast<size_t>(node)]) file.Fail("node " + std::to_string(node) + " is its own ancestor");
    if (stack.size() >= static_cast<size_t>(limits::kMaxGltfNodeDepth)) {
      file.Fail("the node hierarchy is deeper than the limit of " + std::to_string(limits::kMaxGltfNodeDepth) + " levels");
    }
    if (++placed > limits::kMaxGltfPlacedNodes) {
      file.Fail("the scene places more nodes than the limit of " + std::to_string(limits::kMaxGltfPlacedNodes) +
                " (a node counts once for each parent that uses it)");
    }
    const tinygltf::Node& n = nodes[static_cast<size_t>(node)];
    const Matrix4 placement = parent * NodeMatrix(file, node);
    if (n.mesh >= 0 || n.mesh < -1) {
      out.push_back({n.mesh, placement});
      if (n.skin >= 0) ++skinned;
    }
    onPath[static_cast<size_t>(node)] = 1;
    stack.push_back({node, placement, 0});
  };
  for (int root : roots) {
    enter(root, Matrix4());
    while (!stack.empty()) {
      Frame& top = stack.back();
      const std::vector<int>& children = nodes[static_cast<size_t>(top.node)].children;
      if (top.next < children.size()) {
        const int child = children[top.next++];
        const Matrix4 parent = top.placement;  // enter() grows the stack
        enter(child, parent);
      } else {
        onPath[static_cast<size_t>(top.node)] = 0;
        stack.pop_back();
      }
    }
  }
  return out;
}

std::vector<int> SceneRoots(const GltfFile& file) {
  const tinygltf::Model& model = file.model;
  std::vector<int> roots;
  if (!model.scenes.empty()) {
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (static_cast<size_t>(scene) >= model.scenes.size()) file.Fail("scene " + std::to_string(scene) + " does not exist");
    return model.scenes[static_cast<size_t>(scene)].nodes;
  }
  // No scene: every node that is nobody's child.
  std::vector<bool> child(model.nodes.size());
  for (const tinygltf::Node& n : model.nodes) {
    for (int c : n.children) {
      if (c >= 0 && static_cast<size_t>(c) < child.size()) child[static_cast<size_t>(c)] = true;
    }
  }
  for (size_t i = 0; i < child.size(); ++i) {
    if (!child[i]) roots.push_back(static_cast<int>(i));
  }
  return roots;
}

// N of an attribute named prefix + N, N written as glTF writes it (decimal,
// no leading zero) with at most nine digits; other names are not sets.
bool ParseSet(const std::string& name, const char* prefix, int& n) {
  const size_t len = std::strlen(prefix);
  if (name.compare(0, len, prefix) != 0 || name.size() == len || name.size() > len + 9) return false;
  if (name[len] == '0' && name.size() > len + 1) return false;
  n = 0;
  for (size_t i = len; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + (name[i] - '0');
  }
  return true;
}

// TEXCOORD_n is mapping channel n + 1; channels run from 0 to 99.
constexpr int kLastTexcoordSet = 98;

// What one primitive holds, checked once however often it is placed.
struct PrimitiveInfo {
  bool checked = false;
  bool triangles = false;  // a triangle mode; otherwise skipped
  size_t verts = 0, faces = 0;
  std::vector<uint32_t> corners;  // triangle corners in its own vertex numbering, once built
};

// The channels the draws offer, in their documented order.
struct Channels {
  std::set<int> texcoords;                // n of TEXCOORD_n
  int colour0 = 0;                        // COLOR_0's components, 0 if none
  std::map<int, int> colours;             // n >= 1 of COLOR_n: components
  std::map<std::string, int> custom;      // _NAME: components
};

// What the checks of the primitives found worth a warning.
struct PrimitiveNotes {
  size_t morphed = 0, truncated = 0;
  std::map<std::string, size_t> skippedSets;  // TEXCOORD_n beyond the last channel: primitives
};

bool UsedAttribute(const std::string& attr) {
  int n = 0;
  // Joints and weights are not used.
  return attr == "NORMAL" || attr == "TANGENT" || attr[0] == '_' || ParseSet(attr, "TEXCOORD_", n) || ParseSet(attr, "COLOR_", n);
}

// Checks a primitive's accessors (not their contents) and counts its
// vertices and triangles, so that the totals are known before anything is
// allocated for them.
void CheckPrimitive(const GltfFile& file, const tinygltf::Primitive& prim, const std::string& name, PrimitiveInfo& info,
                    Channels& ch, PrimitiveNotes& notes) {
  info.checked = true;
  if (prim.extensions.count("KHR_draco_mesh_compression")) {
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end() || file.Accessor(pos->second, name).bufferView < 0) {
      file.Fail(name + ": Draco-compressed data (KHR_draco_mesh_compression) is not supported");
    }
  }
  if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
      prim.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
    return;
  }
  info.triangles = true;
  if (prim.attributes.size() > static_cast<size_t>(limits::kMaxGltfAttributesPerPrimitive)) {
    file.Fail(name + ": " + std::to_string(prim.attributes.size()) + " attributes, more than the limit of " +
              std::to_string(limits::kMaxGltfAttributesPerPrimitive));
  }
  const auto pos = prim.attributes.find("POSITION");
  if (pos == prim.attributes.end()) file.Fail(name + ": no POSITION attribute");
  const AccessorView positions = file.View(pos->second, name + " POSITION");
  if (positions.components != 3) file.Fail(name + ": POSITION (accessor " + std::to_string(pos->second) + ") is not a VEC3");
  for (const auto& [attr, accessor] : prim.attributes) {
    if (!UsedAttribute(attr)) continue;
    int n = 0;
    if (ParseSet(attr, "TEXCOORD_", n) && n > kLastTexcoordSet) {
      ++notes.skippedSets[attr];
      continue;
    }
    const AccessorView view = file.View(accessor, name + " " + attr);
    if (view.count != positions.count) {
      file.Fail(name + ": " + attr + " (accessor " + std::to_string(accessor) + ") has " + std::to_string(view.count) +
                " elements for " + std::to_string(positions.count) + " vertices");
    }
    if (ParseSet(attr, "TEXCOORD_", n)) {
      ch.texcoords.insert(n);
    } else if (ParseSet(attr, "COLOR_", n)) {
      if (n == 0) ch.colour0 = std::max(ch.colour0, view.components);
      else ch.colours[n] = std::max(ch.colours[n], view.components);
    } else if (attr.size() > 1 && attr[0] == '_') {
      ch.custom[attr] = std::max(ch.custom[attr], view.components);
    } else if (attr == "NORMAL" && view.components != 3) {
      file.Fail(name + ": NORMAL (accessor " + std::to_string(accessor) + ") is not a VEC3");
    } else if (attr == "TANGENT" && view.components != 4) {
      file.Fail(name + ": TANGENT (accessor " + std::to_string(accessor) + ") is not a VEC4");
    }
  }
  if (!prim.targets.empty()) ++notes.morphed;
  size_t count = positions.count;
  if (prim.indices != -1) {
    const AccessorView view = file.View(prim.indices, name + " indices");
    if (view.components != 1 || (view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                                 view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                 view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
      file.Fail(name + ": indices (accessor " + std::to_string(prim.indices) +
                ") must be scalars of unsigned byte, short or int");
    }
    count = view.count;
  }
  info.verts = positions.count;
  if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
    info.faces = count / 3;
    if (count % 3 != 0) ++notes.truncated;
  } else {
    info.faces = count >= 3 ? count - 2 : 0;
  }
}

// Triangle corners of a primitive, in its own vertex numbering, each
// triangle's corners in the order glTF defines for its mode.
std::vector<uint32_t> Corners(const GltfFile& file, const tinygltf::Primitive& prim, size_t numVerts,
                              const std::string& name) {
  std::vector<uint32_t> list;
  if (prim.indices != -1) {
    const AccessorView view = file.View(prim.indices, name + " indices");
    list.resize(view.count);
    for (size_t i = 0; i < view.count; ++i) {
      const uint32_t index = view.Index(i);
      if (index >= numVerts) {
        file.Fail(name + ": index " + std::to_string(index) + " at " + std::to_string(i) +
                  " is out of range (the primitive has " + std::to_string(numVerts) + " vertices)");
      }
      list[i] = index;
    }
  } else {
    list.resize(numVerts);
    for (size_t i = 0; i < numVerts; ++i) list[i] = static_cast<uint32_t>(i);
  }
  if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
    list.resize(list.size() / 3 * 3);
    return list;
  }
  std::vector<uint32_t> tris;
  tris.reserve(list.size() >= 3 ? 3 * (list.size() - 2) : 0);
  for (size_t i = 0; i + 2 < list.size(); ++i) {
    if (prim.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
      tris.insert(tris.end(), {list[i + 1], list[i + 2], list[0]});
    } else {
      // Every other triangle of a strip swaps its last two corners, so that
      // all of them turn the same way.
      const size_t odd = i % 2;
      tris.insert(tris.end(), {list[i], list[i + 1 + odd], list[i + 2 - odd]});
    }
  }
  return tris;
}

}  // namespace

LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary) {
  LoadedMesh out;
  GltfFile file(path, bytes, binary, out.warnings);
  const tinygltf::Model& model = file.model;
  size_t skinned = 0;
  const std::vector<PlacedMesh> placed = PlaceMeshes(file, SceneRoots(file), skinned);

  // Every primitive placed, checked once; the totals after instancing are
  // within the limits before anything is allocated for them.
  std::vector<std::vector<PrimitiveInfo>> infos(model.meshes.size());
  Channels ch;
  PrimitiveNotes notes;
  std::vector<Draw> draws;
  std::map<int, size_t> skippedModes;
  uint64_t totalVerts = 0, totalFaces = 0, placedPrimitives = 0;
  for (const PlacedMesh& pm : placed) {
    if (pm.mesh < 0 || static_cast<size_t>(pm.mesh) >= model.meshes.size()) {
      file.Fail("mesh " + std::to_string(pm.mesh) + " does not exist");
    }
    const std::vector<tinygltf::Primitive>& prims = model.meshes[static_cast<size_t>(pm.mesh)].primitives;
    std::vector<PrimitiveInfo>& meshInfos = infos[static_cast<size_t>(pm.mesh)];
    meshInfos.resize(prims.size());
    for (size_t p = 0; p < prims.size(); ++p) {
      if (++placedPrimitives > limits::kMaxGltfPlacedPrimitives) {
        file.Fail("the scene places more primitives than the limit of " + std::to_string(limits::kMaxGltfPlacedPrimitives) +
                  " (a mesh counts once for each node that uses it)");
      }
      PrimitiveInfo& info = meshInfos[p];
      if (!info.checked) CheckPrimitive(file, prims[p], PrimitiveName(pm.mesh, static_cast<int>(p)), info, ch, notes);
      if (!info.triangles) {
        ++skippedModes[prims[p].mode];
        continue;
      }
      draws.push_back({pm.mesh, static_cast<int>(p), pm.placement});
      totalVerts += info.verts;
      totalFaces += info.faces;
    }
    if (totalFaces > limits::kMaxGltfTriangles) {
      file.Fail("the scene has " + std::to_string(totalFaces) + " or more triangles after instancing, more than the limit of " +
                std::to_string(limits::kMaxGltfTriangles));
    }
    if (totalVerts > limits::kMaxGltfVertices) {
      file.Fail("the scene has " + std::to_string(totalVerts) + " or more vertices after instancing, more than the limit of " +
                std::to_string(limits::kMaxGltfVertices));
    }
  }
  const char* modeNames[] = {"points", "lines", "line loops", "line strips"};
  for (const auto& [mode, count] : skippedModes) {
    const std::string what = mode >= 0 && mode < 4 ? modeNames[mode] : "mode " + std::to_string(mode);
    out.warnings.push_back(path + ": " + std::to_string(count) + " primitive(s) of " + what +
                           " skipped: only triangles are rendered");
  }
  if (draws.empty()) {
    file.Fail(skippedModes.empty() ? "no triangle primitives in the scene"
                                   : "no triangle primitives in the scene (only points or lines)");
  }
  for (const auto& [attr, count] : notes.skippedSets) {
    out.warnings.push_back(path + ": " + attr + " of " + std::to_string(count) +
                           " primitive(s) skipped: TEXCOORD_n is mapping channel n + 1, and the channels end at 99");
  }
  if (notes.morphed > 0) {
    out.warnings.push_back(path + ": " + std::to_string(notes.morphed) +
                           " primitive(s) have morph targets; the base shape is rendered");
  }
  if (skinned > 0) {
    out.warnings.push_back(path + ": " + std::to_string(skinned) + " placed mesh(es) are skinned; the base pose is rendered");
  }
  if (notes.truncated > 0) {
    out.warnings.push_back(path + ": " + std::to_string(notes.truncated) +
                           " triangle primitive(s) have an index count that is not a multiple of 3; the last one or "
                           "two indices are ignored");
  }
  if (totalFaces == 0) file.Fail("no triangles in the scene");
  if (totalVerts >= static_cast<size_t>(INT32_MAX) || 2 * totalFaces + totalVerts >= static_cast<size_t>(INT32_MAX)) {
    file.Fail("too many vertices or faces");
  }

  // The object: every draw's vertices in turn, its faces indexing them.
  struct MapSource {
    int channel;
    std::string attribute;
    int components;
    size_t missing = 0;  // draws without it
  };
  std::vector<MapSource> maps;
  if (ch.colour0 > 0) maps.push_back({0, "COLOR_0", ch.colour0});
  for (int n : ch.texcoords) maps.push_back({n + 1, "TEXCOORD_" + std::to_string(n), 2});

  struct DataSource {
    std::string attribute;
    int component;
    int channel;  // vertex-data channel, from 0
    int components;  // of the attribute
    size_t missing = 0;
  };
  std::vector<DataSource> data;
  auto addData = [&](const std::string& attr, int components) {
    for (int c = 0; c < components; ++c) data.push_back({attr, c, static_cast<int>(data.size()), components});
  };
  for (const auto& [n, components] : ch.colours) addData("COLOR_" + std::to_string(n), components);
  for (const auto& [attr, components] : ch.custom) addData(attr, components);

  // What the object will take: positions, faces, normals (one per vertex
  // or face) and the channels.
  const uint64_t objectBytes = totalVerts * (2 * sizeof(Point3) + sizeof(Tangent) + maps.size() * sizeof(Point3) + data.size() * sizeof(float)) +
                               totalFaces * (sizeof(Face) + sizeof(Point3) + (maps.size() + 1) * sizeof(FaceIndices) + 1);
  if (objectBytes > limits::kMaxGltfObjectBytes) {
    file.Fail("the object would take " + std::to_string(objectBytes) + " bytes with its " +
              std::to_string(maps.size() + data.size()) + " channels, more than the limit of " +
              std::to_string(limits::kMaxGltfObjectBytes));
  }
  for (Draw& d : draws) {
    PrimitiveInfo& info = infos[static_cast<size_t>(d.mesh)][static_cast<size_t>(d.primitive)];
    if (info.corners.empty()) {
      const tinygltf::Primitive& prim = model.meshes[static_cast<size_t>(d.mesh)].primitives[static_cast<size_t>(d.primitive)];
      info.corners = Corners(file, prim, info.verts, PrimitiveName(d.mesh, d.primitive));
    }
  }

  SceneObject& obj = out.object;
  obj.name = std::filesystem::u8path(path).stem().u8string();
  Mesh& mesh = obj.mesh;
  mesh.setNumVerts(static_cast<int>(totalVerts));
  mesh.setNumFaces(static_cast<int>(totalFaces));
  obj.normalFaces.resize(totalFaces);
  obj.normals.reserve(totalVerts + totalFaces);
  for (const MapSource& m : maps) obj.maps[m.channel].tverts.assign(totalVerts, Point3(0, 0, 0));
  for (const DataSource& d : data) mesh.setVDataSupport(d.channel);

  size_t vertBase = 0, faceBase = 0;
  for (const Draw& d : draws) {
    const tinygltf::Primitive& prim = model.meshes[static_cast<size_t>(d.mesh)].primitives[static_cast<size_t>(d.primitive)];
    const std::string name = PrimitiveName(d.mesh, d.primitive);
    const AccessorView positions = file.View(prim.attributes.at("POSITION"), name + " POSITION");
    const size_t n = positions.count;
    for (size_t i = 0; i < n; ++i) mesh.verts[vertBase + i] = d.placement.Point(positions.Vec3(i));
    const bool mirrored = d.placement.Det3() < 0;

    // Faces in the file's corner order; a mirroring placement turns them
    // over, which the object records rather than reordering the corners.
    const std::vector<uint32_t>& c = infos[static_cast<size_t>(d.mesh)][static_cast<size_t>(d.primitive)].corners;
    const size_t faces = c.size() / 3;
    for (size_t f = 0; f < faces; ++f) {
      mesh.faces[faceBase + f].setVerts(static_cast<int>(vertBase + c[3 * f]), static_cast<int>(vertBase + c[3 * f + 1]),
                                        static_cast<int>(vertBase + c[3 * f + 2]));
    }
    if (mirrored) {
      obj.turnedFaces.resize(totalFaces);
      std::fill_n(obj.turnedFaces.begin() + static_cast<std::ptrdiff_t>(faceBase), faces, uint8_t{1});
    }

    // Normals: the file's per vertex, or each face's own.
    const auto normal = prim.attributes.find("NORMAL");
    if (normal != prim.attributes.end()) {
      const AccessorView view = file.View(normal->second, name + " NORMAL");
      const DWORD base = static_cast<DWORD>(obj.normals.size());
      for (size_t i = 0; i < n; ++i) obj.normals.push_back(d.placement.Normal(view.Vec3(i), mirrored));
      for (size_t f = 0; f < faces; ++f) {
        const Face& face = mesh.faces[faceBase + f];
        obj.normalFaces[faceBase + f] = {base + face.v[0] - static_cast<DWORD>(vertBase),
                                         base + face.v[1] - static_cast<DWORD>(vertBase),
                                         base + face.v[2] - static_cast<DWORD>(vertBase)};
      }
    } else {
      for (size_t f = 0; f < faces; ++f) {
        const DWORD index = static_cast<DWORD>(obj.normals.size());
        obj.normals.push_back(FaceNormal(mesh, static_cast<int>(faceBase + f)).Normalize() * (mirrored ? -1.0f : 1.0f));
        obj.normalFaces[faceBase + f] = {index, index, index};
      }
    }

    // Tangents (for TEXCOORD_0, mapping channel 1): directions through the
    // linear part, the sign turned over by a mirroring placement so that
    // the bitangent still follows the UVs. Primitives without them leave
    // zero tangents, which a bake computes instead.
    const auto tangent = prim.attributes.find("TANGENT");
    if (tangent != prim.attributes.end()) {
      const AccessorView view = file.View(tangent->second, name + " TANGENT");
      obj.vertexTangents.resize(totalVerts);
      const double* m = d.placement.m;
      for (size_t i = 0; i < n; ++i) {
        const Point3 t = view.Vec3(i);
        const Point3 along(static_cast<float>(m[0] * t.x + m[4] * t.y + m[8] * t.z),
                            static_cast<float>(m[1] * t.x + m[5] * t.y + m[9] * t.z),
                            static_cast<float>(m[2] * t.x + m[6] * t.y + m[10] * t.z));
        const float w = view.Float(i, 3) < 0 ? -1.0f : 1.0f;
        obj.vertexTangents[vertBase + i] = Tangent{along, mirrored ? -w : w};
      }
      obj.tangentChannel = 1;
    }

    for (MapSource& m : maps) {
      const auto it = prim.attributes.find(m.attribute);
      if (it == prim.attributes.end()) {
        ++m.missing;
        continue;
      }
      const AccessorView view = file.View(it->second, name + " " + m.attribute);
      std::vector<Point3>& tv = obj.maps[m.channel].tverts;
      for (size_t i = 0; i < n; ++i) tv[vertBase + i] = view.Vec3(i);
    }
    for (DataSource& s : data) {
      const auto it = prim.attributes.find(s.attribute);
      const AccessorView* view = nullptr;
      AccessorView v;
      if (it != prim.attributes.end()) {
        v = file.View(it->second, name + " " + s.attribute);
        if (s.component < v.components) view = &v;
      }
      if (!view) {
        ++s.missing;
        continue;
      }
      float* dst = mesh.vertexFloat(s.channel) + vertBase;
      for (size_t i = 0; i < n; ++i) dst[i] = view->Float(i, s.component);
    }
    vertBase += n;
    faceBase += faces;
  }

  // Every channel's faces are the mesh's faces.
  for (const MapSource& m : maps) {
    MapChannel& map = obj.maps[m.channel];
    map.tfaces.resize(totalFaces);
    for (size_t f = 0; f < totalFaces; ++f) map.tfaces[f] = {mesh.faces[f].v[0], mesh.faces[f].v[1], mesh.faces[f].v[2]};
    out.channels.push_back({ChannelInfo::kMapping, m.channel, m.attribute, m.components});
    if (m.missing > 0) {
      out.warnings.push_back(path + ": " + std::to_string(m.missing) + " primitive(s) have no " + m.attribute +
                             "; their vertices read (0, 0, 0) on mapping channel " + std::to_string(m.channel));
    }
  }
  for (const DataSource& s : data) {
    const char* suffix[] = {".x", ".y", ".z", ".w"};
    const std::string source = s.components == 1 ? s.attribute : s.attribute + suffix[std::min(s.component, 3)];
    out.channels.push_back({ChannelInfo::kVertexData, s.channel + 1, source, 1});
    if (s.missing > 0) {
      out.warnings.push_back(path + ": " + std::to_string(s.missing) + " primitive(s) have no " + source +
                             "; their vertices read 0 on vertex-data channel " + std::to_string(s.channel + 1));
    }
  }
  return out;
}

}  // namespace velquin::render

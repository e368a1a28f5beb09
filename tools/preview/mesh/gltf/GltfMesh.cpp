// glTF 2.0 files (.gltf with external or embedded buffers, .glb) through
// tinygltf. The nodes of the scene are baked into one object; every accessor
// is checked against its buffer view and buffer before a byte is read, and
// what the scene expands to (placed nodes and primitives, triangles and
// vertices after instancing, the object's bytes) against the glTF limits
// before anything is allocated for it. Faces keep the file's corner order;
// those a mirroring placement turns over are marked in turnedFaces. The
// parse is tinygltf's, on one thread; reading the accessors and making the
// vertices and faces are split into chunks on the threads the load allows,
// with the same result on any number of them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>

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

// Elements a task of the load takes at most: enough that starting a thread
// for them pays (about a millisecond under Wine), few enough to spread.
constexpr size_t kChunk = size_t{1} << 16;

// [begin, end) of chunk c of n elements.
std::pair<size_t, size_t> ChunkRange(size_t n, size_t c) { return {c * kChunk, std::min(n, (c + 1) * kChunk)}; }
size_t Chunks(size_t n) { return (n + kChunk - 1) / kChunk; }

// The triangles of a strip or fan of corners, each in the order glTF
// defines for its mode.
std::vector<uint32_t> StripOrFan(const std::vector<uint32_t>& list, int mode) {
  std::vector<uint32_t> tris;
  tris.reserve(list.size() >= 3 ? 3 * (list.size() - 2) : 0);
  for (size_t i = 0; i + 2 < list.size(); ++i) {
    if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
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

// A mapping channel of the object and the attribute it reads.
struct MapSource {
  int channel;
  std::string attribute;
  int components;
  size_t missing = 0;  // draws without it
};

// A vertex-data channel of the object: one component of an attribute.
struct DataSource {
  std::string attribute;
  int component;
  int channel;  // vertex-data channel, from 0
  int components;  // of the attribute
  size_t missing = 0;
};

// Where one draw's vertices, faces and normals go in the object, and the
// accessors it reads.
struct DrawRange {
  const Draw* draw;
  const tinygltf::Primitive* prim;
  const std::vector<uint32_t>* corners;
  size_t vertBase = 0, faceBase = 0, normalBase = 0;
  size_t verts = 0, faces = 0;
  bool mirrored = false;
  AccessorView positions;
  bool hasNormals = false, hasTangents = false;
  AccessorView normals, tangents;
  std::vector<const AccessorView*> maps;  // per mapping channel of the object, null if the draw lacks it
  std::vector<const AccessorView*> data;  // per vertex-data channel
  std::vector<AccessorView> views;        // what maps and data point to
};

// One load of a glTF file, one method per stage; ReadGltf runs them in order.
class GltfReader {
 public:
  // Scans the JSON against the limits and parses the file.
  // The decoding runs on up to options.threads threads (0: one per core).
  GltfReader(const std::string& path, const std::string& bytes, bool binary, const MeshLoadOptions& options)
      : path_(path), file_(path, bytes, binary, out_.warnings, options.limits), model_(file_.model),
        threads_(ThreadsAllowed(options.threads)), limits_(options.limits), fileBytes_(bytes.size()) {}

  // Every mesh the scene places, with its placement.
  void PlaceNodes() { placed_ = PlaceMeshes(file_, SceneRoots(file_), skinned_); }

  // Every primitive placed, checked once; the totals after instancing are
  // within the limits before anything is allocated for them.
  void CheckPrimitives() {
    infos_.resize(model_.meshes.size());
    uint64_t placedPrimitives = 0;
    for (const PlacedMesh& pm : placed_) {
      if (pm.mesh < 0 || static_cast<size_t>(pm.mesh) >= model_.meshes.size()) {
        file_.Fail("mesh " + std::to_string(pm.mesh) + " does not exist");
      }
      const std::vector<tinygltf::Primitive>& prims = model_.meshes[static_cast<size_t>(pm.mesh)].primitives;
      std::vector<PrimitiveInfo>& meshInfos = infos_[static_cast<size_t>(pm.mesh)];
      meshInfos.resize(prims.size());
      for (size_t p = 0; p < prims.size(); ++p) {
        if (++placedPrimitives > limits::kMaxGltfPlacedPrimitives) {
          file_.Fail("the scene places more primitives than the limit of " + std::to_string(limits::kMaxGltfPlacedPrimitives) +
                     " (a mesh counts once for each node that uses it)");
        }
        PrimitiveInfo& info = meshInfos[p];
        if (!info.checked) CheckPrimitive(file_, prims[p], PrimitiveName(pm.mesh, static_cast<int>(p)), info, ch_, notes_);
        if (!info.triangles) {
          ++skippedModes_[prims[p].mode];
          continue;
        }
        draws_.push_back({pm.mesh, static_cast<int>(p), pm.placement});
        totalVerts_ += info.verts;
        totalFaces_ += info.faces;
      }
      if (totalFaces_ > limits_.triangles) {
        file_.Fail("the scene has " + std::to_string(totalFaces_) + " or more triangles after instancing, more than the limit of " +
                   std::to_string(limits_.triangles));
      }
      if (totalVerts_ > limits_.vertices) {
        file_.Fail("the scene has " + std::to_string(totalVerts_) + " or more vertices after instancing, more than the limit of " +
                   std::to_string(limits_.vertices));
      }
    }
  }

  // Warnings for what the scene holds that is not rendered; a scene without
  // triangle primitives, or without triangles, or too large ends the load.
  void WarnAboutSkipped() {
    const char* modeNames[] = {"points", "lines", "line loops", "line strips"};
    for (const auto& [mode, count] : skippedModes_) {
      const std::string what = mode >= 0 && mode < 4 ? modeNames[mode] : "mode " + std::to_string(mode);
      out_.warnings.push_back(path_ + ": " + std::to_string(count) + " primitive(s) of " + what +
                              " skipped: only triangles are rendered");
    }
    if (draws_.empty()) {
      file_.Fail(skippedModes_.empty() ? "no triangle primitives in the scene"
                                       : "no triangle primitives in the scene (only points or lines)");
    }
    for (const auto& [attr, count] : notes_.skippedSets) {
      out_.warnings.push_back(path_ + ": " + attr + " of " + std::to_string(count) +
                              " primitive(s) skipped: TEXCOORD_n is mapping channel n + 1, and the channels end at 99");
    }
    if (notes_.morphed > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(notes_.morphed) +
                              " primitive(s) have morph targets; the base shape is rendered");
    }
    if (skinned_ > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(skinned_) + " placed mesh(es) are skinned; the base pose is rendered");
    }
    if (notes_.truncated > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(notes_.truncated) +
                              " triangle primitive(s) have an index count that is not a multiple of 3; the last one or "
                              "two indices are ignored");
    }
    if (totalFaces_ == 0) file_.Fail("no triangles in the scene");
    if (totalVerts_ >= static_cast<size_t>(INT32_MAX) || 2 * totalFaces_ + totalVerts_ >= static_cast<size_t>(INT32_MAX)) {
      file_.Fail("too many vertices or faces");
    }
  }

  // The object's channels from the attributes the draws offer, and what
  // the object will take with them against the limit.
  void ChooseChannels() {
    if (ch_.colour0 > 0) maps_.push_back({0, "COLOR_0", ch_.colour0});
    for (int n : ch_.texcoords) maps_.push_back({n + 1, "TEXCOORD_" + std::to_string(n), 2});
    auto addData = [&](const std::string& attr, int components) {
      for (int c = 0; c < components; ++c) data_.push_back({attr, c, static_cast<int>(data_.size()), components});
    };
    for (const auto& [n, components] : ch_.colours) addData("COLOR_" + std::to_string(n), components);
    for (const auto& [attr, components] : ch_.custom) addData(attr, components);

    // Positions, faces, normals (one per vertex or face) and the channels.
    const uint64_t objectBytes = totalVerts_ * (2 * sizeof(Point3) + sizeof(Tangent) + maps_.size() * sizeof(Point3) + data_.size() * sizeof(float)) +
                                 totalFaces_ * (sizeof(Face) + sizeof(Point3) + (maps_.size() + 1) * sizeof(FaceIndices) + 1);
    // With the file and its buffers, which are held while the object is made.
    uint64_t held = fileBytes_;
    for (const tinygltf::Buffer& b : model_.buffers) held += b.data.size();
    out_.estimatedBytes = objectBytes + held;
    CheckMeshSize(path_, {totalVerts_, totalFaces_, out_.estimatedBytes}, limits_);
  }

  // The triangle corners of every primitive drawn, read once however often
  // it is placed: the indices in chunks on the load's threads, each checked
  // against the primitive's vertices.
  void ReadCorners() {
    struct Read {
      PrimitiveInfo* info;
      const tinygltf::Primitive* prim;
      std::string name;
      AccessorView indices;
      std::vector<uint32_t> list;
    };
    std::vector<Read> reads;
    std::set<const PrimitiveInfo*> seen;
    for (const Draw& d : draws_) {
      PrimitiveInfo& info = Info(d);
      if (!seen.insert(&info).second) continue;
      Read r{&info, &Primitive(d), PrimitiveName(d.mesh, d.primitive), {}, {}};
      if (r.prim->indices != -1) r.indices = file_.View(r.prim->indices, r.name + " indices");
      reads.push_back(std::move(r));
    }
    std::vector<std::pair<size_t, size_t>> tasks;  // read, chunk
    for (size_t i = 0; i < reads.size(); ++i) {
      Read& r = reads[i];
      const size_t n = r.prim->indices != -1 ? r.indices.count : r.info->verts;
      r.list.resize(n);
      for (size_t c = 0; c < Chunks(n); ++c) tasks.push_back({i, c});
    }
    RunTasks(tasks.size(), threads_, [&](size_t t) {
      Read& r = reads[tasks[t].first];
      const auto [begin, end] = ChunkRange(r.list.size(), tasks[t].second);
      if (r.prim->indices == -1) {
        for (size_t i = begin; i < end; ++i) r.list[i] = static_cast<uint32_t>(i);
        return;
      }
      const size_t numVerts = r.info->verts;
      for (size_t i = begin; i < end; ++i) {
        const uint32_t index = r.indices.Index(i);
        if (index >= numVerts) {
          file_.Fail(r.name + ": index " + std::to_string(index) + " at " + std::to_string(i) +
                     " is out of range (the primitive has " + std::to_string(numVerts) + " vertices)");
        }
        r.list[i] = index;
      }
    });
    for (Read& r : reads) {
      if (r.prim->mode == TINYGLTF_MODE_TRIANGLES) {
        r.list.resize(r.list.size() / 3 * 3);
        r.info->corners = std::move(r.list);
      } else {
        r.info->corners = StripOrFan(r.list, r.prim->mode);
      }
    }
  }

  // Where each draw goes in the object and what it reads; the counts of the
  // channels some draws lack.
  void PlanDraws() {
    size_t vertBase = 0, faceBase = 0, normalBase = 0;
    for (const Draw& d : draws_) {
      DrawRange r;
      r.draw = &d;
      r.prim = &Primitive(d);
      r.corners = &Info(d).corners;
      const std::string name = PrimitiveName(d.mesh, d.primitive);
      r.positions = file_.View(r.prim->attributes.at("POSITION"), name + " POSITION");
      r.verts = r.positions.count;
      r.faces = r.corners->size() / 3;
      r.mirrored = d.placement.Det3() < 0;
      r.vertBase = vertBase, r.faceBase = faceBase, r.normalBase = normalBase;
      const auto normal = r.prim->attributes.find("NORMAL");
      if ((r.hasNormals = normal != r.prim->attributes.end())) r.normals = file_.View(normal->second, name + " NORMAL");
      const auto tangent = r.prim->attributes.find("TANGENT");
      if ((r.hasTangents = tangent != r.prim->attributes.end())) {
        r.tangents = file_.View(tangent->second, name + " TANGENT");
      }
      // Reserved first: maps and data point into views.
      r.views.reserve(maps_.size() + data_.size());
      for (MapSource& m : maps_) {
        const auto it = r.prim->attributes.find(m.attribute);
        if (it == r.prim->attributes.end()) {
          ++m.missing;
          r.maps.push_back(nullptr);
          continue;
        }
        r.views.push_back(file_.View(it->second, name + " " + m.attribute));
        r.maps.push_back(&r.views.back());
      }
      for (DataSource& src : data_) {
        const auto it = r.prim->attributes.find(src.attribute);
        AccessorView v;
        if (it != r.prim->attributes.end()) v = file_.View(it->second, name + " " + src.attribute);
        if (it == r.prim->attributes.end() || src.component >= v.components) {
          ++src.missing;
          r.data.push_back(nullptr);
          continue;
        }
        r.views.push_back(v);
        r.data.push_back(&r.views.back());
      }
      vertBase += r.verts;
      faceBase += r.faces;
      normalBase += r.hasNormals ? r.verts : r.faces;
      ranges_.push_back(std::move(r));
    }
    totalNormals_ = normalBase;
  }

  // The object: every draw's vertices in turn, its faces indexing them,
  // made in chunks on the load's threads (vertices first, since the faces'
  // own normals and the geometry counts read them); every channel's faces
  // are the mesh's faces.
  void BuildObject(GeometryCounts& counts) {
    SceneObject& obj = out_.object;
    obj.name = std::filesystem::u8path(path_).stem().u8string();
    obj.vDown = true;  // glTF's texture coordinates start at the image's top left
    Mesh& mesh = obj.mesh;
    mesh.setNumVerts(static_cast<int>(totalVerts_));
    mesh.setNumFaces(static_cast<int>(totalFaces_));
    obj.normalFaces.resize(totalFaces_);
    obj.normals.resize(totalNormals_);
    std::vector<MapChannel*> maps;
    for (const MapSource& m : maps_) {
      MapChannel& map = obj.maps[m.channel];
      map.tverts.assign(totalVerts_, Point3(0, 0, 0));
      map.tfaces.resize(totalFaces_);
      maps.push_back(&map);
    }
    for (const DataSource& d : data_) mesh.setVDataSupport(d.channel);
    std::vector<float*> data;
    for (const DataSource& d : data_) data.push_back(mesh.vertexFloat(d.channel));
    bool tangents = false, mirrored = false;
    for (const DrawRange& r : ranges_) {
      tangents = tangents || r.hasTangents;
      mirrored = mirrored || r.mirrored;
    }
    if (tangents) {
      obj.vertexTangents.resize(totalVerts_);
      obj.tangentChannel = 1;
    }
    if (mirrored) obj.turnedFaces.resize(totalFaces_);

    std::vector<std::pair<size_t, size_t>> tasks;  // draw, chunk
    for (size_t i = 0; i < ranges_.size(); ++i) {
      for (size_t c = 0; c < Chunks(ranges_[i].verts); ++c) tasks.push_back({i, c});
    }
    std::vector<size_t> zeroNormals(tasks.size());
    RunTasks(tasks.size(), threads_, [&](size_t t) {
      const DrawRange& r = ranges_[tasks[t].first];
      const auto [begin, end] = ChunkRange(r.verts, tasks[t].second);
      AddVertices(r, begin, end, maps, data, zeroNormals[t]);
    });
    size_t zero = 0, given = 0;
    for (size_t z : zeroNormals) zero += z;
    for (const DrawRange& r : ranges_) given += r.hasNormals ? r.verts : 0;
    if (zero > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(zero) + " of " + std::to_string(given) +
                              " normal(s) (NORMAL) have zero length");
    }
    tasks.clear();
    for (size_t i = 0; i < ranges_.size(); ++i) {
      for (size_t c = 0; c < Chunks(ranges_[i].faces); ++c) tasks.push_back({i, c});
    }
    std::vector<GeometryCounts> taskCounts(tasks.size());
    RunTasks(tasks.size(), threads_, [&](size_t t) {
      const DrawRange& r = ranges_[tasks[t].first];
      const auto [begin, end] = ChunkRange(r.faces, tasks[t].second);
      AddFaces(r, begin, end, maps, taskCounts[t]);
    });
    for (const GeometryCounts& c : taskCounts) counts += c;
  }

  // A warning for each channel some primitives lack.
  void FinishChannels() {
    for (const MapSource& m : maps_) {
      out_.channels.push_back({ChannelInfo::kMapping, m.channel, m.attribute, m.components});
      if (m.missing > 0) {
        out_.warnings.push_back(path_ + ": " + std::to_string(m.missing) + " primitive(s) have no " + m.attribute +
                                "; their vertices read (0, 0, 0) on mapping channel " + std::to_string(m.channel));
      }
    }
    for (const DataSource& s : data_) {
      const char* suffix[] = {".x", ".y", ".z", ".w"};
      const std::string source = s.components == 1 ? s.attribute : s.attribute + suffix[std::min(s.component, 3)];
      out_.channels.push_back({ChannelInfo::kVertexData, s.channel + 1, source, 1});
      if (s.missing > 0) {
        out_.warnings.push_back(path_ + ": " + std::to_string(s.missing) + " primitive(s) have no " + source +
                                "; their vertices read 0 on vertex-data channel " + std::to_string(s.channel + 1));
      }
    }
  }

  LoadedMesh Take() { return std::move(out_); }

 private:
  const tinygltf::Primitive& Primitive(const Draw& d) const {
    return model_.meshes[static_cast<size_t>(d.mesh)].primitives[static_cast<size_t>(d.primitive)];
  }
  PrimitiveInfo& Info(const Draw& d) { return infos_[static_cast<size_t>(d.mesh)][static_cast<size_t>(d.primitive)]; }

  // Vertices [begin, end) of a draw: placed positions; the file's normals,
  // through the placement; tangents, as directions through the linear part
  // with the sign turned over by a mirroring placement, so that the
  // bitangent still follows the UVs (draws without them leave zero
  // tangents, which a bake computes instead); and each channel the draw has.
  // Counts the file's normals of zero length (used as they are, as an OBJ's
  // are) in `zeroNormals`.
  void AddVertices(const DrawRange& r, size_t begin, size_t end, const std::vector<MapChannel*>& maps,
                   const std::vector<float*>& data, size_t& zeroNormals) {
    SceneObject& obj = out_.object;
    const Matrix4& placement = r.draw->placement;
    for (size_t i = begin; i < end; ++i) obj.mesh.verts[r.vertBase + i] = placement.Point(r.positions.Vec3(i));
    if (r.hasNormals) {
      for (size_t i = begin; i < end; ++i) {
        const Point3 n = r.normals.Vec3(i);
        if (n.LengthSquared() == 0.0f) ++zeroNormals;
        obj.normals[r.normalBase + i] = placement.Normal(n, r.mirrored);
      }
    }
    if (r.hasTangents) {
      const double* m = placement.m;
      for (size_t i = begin; i < end; ++i) {
        const Point3 t = r.tangents.Vec3(i);
        const Point3 along(static_cast<float>(m[0] * t.x + m[4] * t.y + m[8] * t.z),
                           static_cast<float>(m[1] * t.x + m[5] * t.y + m[9] * t.z),
                           static_cast<float>(m[2] * t.x + m[6] * t.y + m[10] * t.z));
        const float w = r.tangents.Float(i, 3) < 0 ? -1.0f : 1.0f;
        obj.vertexTangents[r.vertBase + i] = Tangent{along, r.mirrored ? -w : w};
      }
    }
    for (size_t k = 0; k < maps.size(); ++k) {
      if (!r.maps[k]) continue;
      Point3* tv = maps[k]->tverts.data() + r.vertBase;
      for (size_t i = begin; i < end; ++i) tv[i] = r.maps[k]->Vec3(i);
    }
    for (size_t k = 0; k < data.size(); ++k) {
      if (!r.data[k]) continue;
      float* dst = data[k] + r.vertBase;
      const int component = data_[k].component;
      for (size_t i = begin; i < end; ++i) dst[i] = r.data[k]->Float(i, component);
    }
  }

  // Faces [begin, end) of a draw in the file's corner order (a mirroring
  // placement turns them over, which the object records rather than
  // reordering the corners); their normals, the file's per vertex or each
  // face's own; their corners on every mapping channel; and the counts of
  // the faces that render as nothing.
  void AddFaces(const DrawRange& r, size_t begin, size_t end, const std::vector<MapChannel*>& maps,
                GeometryCounts& counts) {
    SceneObject& obj = out_.object;
    Mesh& mesh = obj.mesh;
    const uint32_t* c = r.corners->data();
    const DWORD vertBase = static_cast<DWORD>(r.vertBase), normalBase = static_cast<DWORD>(r.normalBase);
    for (size_t f = begin; f < end; ++f) {
      const size_t face = r.faceBase + f;
      const DWORD a = vertBase + c[3 * f], b = vertBase + c[3 * f + 1], d = vertBase + c[3 * f + 2];
      mesh.faces[face].setVerts(static_cast<int>(a), static_cast<int>(b), static_cast<int>(d));
      if (r.hasNormals) {
        obj.normalFaces[face] = {normalBase + c[3 * f], normalBase + c[3 * f + 1], normalBase + c[3 * f + 2]};
      } else {
        const DWORD index = normalBase + static_cast<DWORD>(f);
        obj.normals[index] = FaceNormal(mesh, static_cast<int>(face)).Normalize() * (r.mirrored ? -1.0f : 1.0f);
        obj.normalFaces[face] = {index, index, index};
      }
      for (MapChannel* map : maps) map->tfaces[face] = {a, b, d};
      CountGeometry(mesh, static_cast<int>(face), counts);
    }
    if (r.mirrored) std::fill(obj.turnedFaces.begin() + static_cast<std::ptrdiff_t>(r.faceBase + begin),
                              obj.turnedFaces.begin() + static_cast<std::ptrdiff_t>(r.faceBase + end), uint8_t{1});
  }

  const std::string& path_;
  LoadedMesh out_;  // before file_, which adds the parser's warnings to it
  GltfFile file_;
  const tinygltf::Model& model_;

  size_t skinned_ = 0;
  std::vector<PlacedMesh> placed_;
  std::vector<std::vector<PrimitiveInfo>> infos_;  // of each mesh's primitives
  Channels ch_;
  PrimitiveNotes notes_;
  std::vector<Draw> draws_;
  std::map<int, size_t> skippedModes_;  // primitives of each mode that is not triangles
  uint64_t totalVerts_ = 0, totalFaces_ = 0;
  std::vector<MapSource> maps_;
  std::vector<DataSource> data_;
  std::vector<DrawRange> ranges_;  // one per draw
  size_t totalNormals_ = 0;
  size_t threads_ = 1;
  limits::MeshLimits limits_;
  size_t fileBytes_ = 0;
};

}  // namespace

LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary, const MeshLoadOptions& options,
                    GeometryCounts& counts) {
  GltfReader reader(path, bytes, binary, options);
  reader.PlaceNodes();
  reader.CheckPrimitives();
  reader.WarnAboutSkipped();
  reader.ChooseChannels();
  reader.ReadCorners();
  reader.PlanDraws();
  reader.BuildObject(counts);
  reader.FinishChannels();
  return reader.Take();
}

LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary) {
  GeometryCounts counts;
  return ReadGltf(path, bytes, binary, MeshLoadOptions{}, counts);
}

}  // namespace velquin::render

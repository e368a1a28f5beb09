// Wavefront OBJ files through tinyobjloader. Around the parser: one pass over
// the text for what it drops (the third texture coordinate, the corner counts
// above 255, the lines of faces it leaves out), and one linear pass over its
// polygons, which are triangulated by ear clipping.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <map>
#include <exception>
#include <streambuf>
#include <thread>
#include <unordered_map>

#include "render/MeshFormats.h"
#include "render/Polygon.h"
#include "tiny_obj_loader.h"

namespace velquin::render {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls fn(begin, end, number) for each line of the text. Lines end at
// "\n", "\r\n" or "\r", as the parser splits them, and are numbered from 1.
template <class Fn>
void ForEachLine(const std::string& text, Fn fn) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool onlyNewlines = std::memchr(p, '\r', text.size()) == nullptr;
  for (int number = 1; p < end; ++number) {
    const char* e = p;
    if (onlyNewlines) {
      e = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!e) e = end;
    } else {
      while (e < end && *e != '\n' && *e != '\r') ++e;
    }
    fn(p, e, number);
    if (e < end && *e == '\r' && e + 1 < end && e[1] == '\n') ++e;
    p = e + 1;
  }
}

// The statement keyword of a line, as the parser reads it: after leading
// blanks, followed by a blank.
bool IsStatement(const char* p, const char* end, const char* keyword) {
  while (p < end && IsBlank(*p)) ++p;
  for (; *keyword; ++keyword, ++p) {
    if (p >= end || *p != *keyword) return false;
  }
  return p < end && IsBlank(*p);
}

// Skips blanks, then one token; returns the token's start.
const char* NextToken(const char*& p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  const char* start = p;
  while (p < end && !IsBlank(*p)) ++p;
  return start;
}

struct TextFacts {
  std::vector<float> texW;       // the third coordinate of each "vt", in order
  bool anyTexW = false;
  std::vector<uint32_t> polygonCorners;  // of each face of three or more corners
  size_t shortFaces = 0;         // faces of fewer than three corners
  int firstShortFaceLine = 0;
};

// Skin weights ("vw") are not used here, and tinyobjloader converts their
// joint ids from float to int unchecked (undefined for huge values): their
// statements are blanked, keeping every line break.
void BlankSkinWeights(std::string& text) {
  if (text.find("vw") == std::string::npos) return;
  ForEachLine(text, [&](const char* begin, const char* end, int) {
    if (IsStatement(begin, end, "vw")) {
      std::fill(text.begin() + (begin - text.data()), text.begin() + (end - text.data()), ' ');
    }
  });
}

// What the parser drops, from a pass over the text that runs beside it.
TextFacts ScanText(const std::string& text) {
  TextFacts facts;
  ForEachLine(text, [&](const char* begin, const char* end, int number) {
    const char* first = begin;
    while (first < end && IsBlank(*first)) ++first;
    if (first == end || (*first != 'v' && *first != 'f')) return;
    if (*first == 'v' && (first + 1 == end || first[1] != 't')) return;  // "v", "vn", "vw"
    if (IsStatement(begin, end, "vt")) {
      const char* p = begin;
      NextToken(p, end);  // "vt"
      NextToken(p, end);  // u
      NextToken(p, end);  // v
      const char* w = NextToken(p, end);
      float value = 0.0f;
      if (w < p) {
        const std::string token(w, p);
        value = std::strtof(token.c_str(), nullptr);
        facts.anyTexW = facts.anyTexW || value != 0.0f;
      }
      facts.texW.push_back(value);
    } else if (IsStatement(begin, end, "f")) {
      const char* p = begin;
      NextToken(p, end);  // "f"
      size_t corners = 0;
      while (NextToken(p, end) < p) ++corners;
      if (corners >= 3) {
        facts.polygonCorners.push_back(static_cast<uint32_t>(std::min<size_t>(corners, UINT32_MAX)));
      } else if (facts.shortFaces++ == 0) {
        facts.firstShortFaceLine = number;
      }
    }
  });
  if (!facts.anyTexW) std::vector<float>().swap(facts.texW);
  return facts;
}

// The text as a stream, without a copy.
struct TextStreamBuf : std::streambuf {
  explicit TextStreamBuf(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }
};

// The line of the n-th face statement (counted from 0), or 0.
int LineOfFace(const std::string& text, size_t n) {
  int found = 0;
  size_t faces = 0;
  ForEachLine(text, [&](const char* begin, const char* end, int number) {
    if (found == 0 && IsStatement(begin, end, "f") && faces++ == n) found = number;
  });
  return found;
}

// For a file whose faces refer to elements that do not exist: the parser's
// callback interface replays the file, and the first bad reference is
// reported with its line.
[[noreturn]] void FailBadReference(const std::string& path, std::string& text) {
  struct Replay {
    long long verts = 0, normals = 0, texcoords = 0;
    size_t face = 0;
    const char* what = nullptr;
    static bool Bad(int index, long long count) {
      return index > count || (index < 0 && count + index < 0);
    }
  } replay;
  tinyobj::callback_t callback;
  callback.vertex_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->verts;
  };
  callback.normal_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->normals;
  };
  callback.texcoord_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->texcoords;
  };
  callback.index_cb = [](void* r, tinyobj::index_t* indices, int count) {
    Replay& rp = *static_cast<Replay*>(r);
    if (rp.what) return;
    for (int i = 0; i < count && !rp.what; ++i) {
      if (indices[i].vertex_index == 0 || Replay::Bad(indices[i].vertex_index, rp.verts)) {
        rp.what = "face refers to a vertex that does not exist";
      } else if (Replay::Bad(indices[i].normal_index, rp.normals)) {
        rp.what = "face refers to a normal that does not exist";
      } else if (Replay::Bad(indices[i].texcoord_index, rp.texcoords)) {
        rp.what = "face refers to texture coordinates that do not exist";
      }
    }
    if (!rp.what) ++rp.face;
  };
  TextStreamBuf buf(text);
  std::istream in(&buf);
  std::string warn, err;
  tinyobj::LoadObjWithCallback(in, callback, &replay, nullptr, &warn, &err);
  if (!replay.what) FailMesh(path, "face refers to an element that does not exist");
  FailMesh(path, replay.what, LineOfFace(text, replay.face));
}

std::string FirstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The parser's warnings that matter here, each kind once with its count.
// Faces it leaves out are reported from the pass over the text (with their
// line); material warnings do not apply, since no material file is read.
void ParserWarnings(const std::string& path, std::string& text, const std::string& warn, const TextFacts& facts,
                    std::vector<std::string>& out) {
  struct Kind {
    size_t count = 0;
    int firstLine = 0;
  };
  std::map<std::string, Kind> kinds;
  size_t start = 0;
  while (start < warn.size()) {
    size_t end = warn.find('\n', start);
    if (end == std::string::npos) end = warn.size();
    std::string line = warn.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "." || line.find("Degenerated face") != std::string::npos ||
        line.find("material") != std::string::npos) {
      continue;
    }
    if (line.find("out of bounds") != std::string::npos || line.rfind("Face with invalid vertex index", 0) == 0) {
      FailBadReference(path, text);
    }
    // "Empty group name. line: 12": the kind, and the line it names.
    const size_t at = line.find(" line");
    std::string kind = at == std::string::npos ? line : line.substr(0, at);
    while (!kind.empty() && (kind.back() == '.' || kind.back() == '(' || kind.back() == ' ')) kind.pop_back();
    const size_t digits = at == std::string::npos ? std::string::npos : line.find_first_of("0123456789", at);
    Kind& k = kinds[kind];
    if (k.count++ == 0 && digits != std::string::npos) k.firstLine = std::atoi(line.c_str() + digits);
  }
  for (const auto& [kind, k] : kinds) {
    out.push_back(path + (k.firstLine > 0 ? ":" + std::to_string(k.firstLine) : std::string()) + ": " +
                  std::to_string(k.count) + " line(s): " + kind + (k.firstLine > 0 ? " (this is the first)" : ""));
  }
  if (facts.shortFaces > 0) {
    out.push_back(path + ":" + std::to_string(facts.firstShortFaceLine) + ": " + std::to_string(facts.shortFaces) +
                  " face(s) with fewer than three corners left out (this is the first); face numbers count only "
                  "the triangles read");
  }
}

constexpr DWORD kNone = 0xffffffffu;

// Normal slots for corners without a "vn": one per triangle of smoothing
// group 0 (flat), one per vertex and group otherwise. Most vertices meet only
// one group; the rest go to a map.
class NormalSlots {
 public:
  explicit NormalSlots(size_t numVerts) : numVerts_(numVerts) {}

  DWORD Smooth(DWORD vertex, DWORD group, const Point3& faceNormal) {
    if (slotOf_.empty()) {
      slotOf_.assign(numVerts_, kNone);
      groupOf_.assign(numVerts_, 0);
    }
    DWORD& slot = slotOf_[vertex];
    DWORD index;
    if (slot == kNone) {
      slot = New();
      groupOf_[vertex] = group;
      index = slot;
    } else if (groupOf_[vertex] == group) {
      index = slot;
    } else {
      const auto [it, inserted] = others_.try_emplace((static_cast<uint64_t>(vertex) << 32) | group, kNone);
      if (inserted) it->second = New();
      index = it->second;
    }
    normals_[index] += faceNormal;
    return index;
  }

  DWORD Flat(const Point3& faceNormal) {
    const DWORD index = New();
    normals_[index] = faceNormal;
    return index;
  }

  // The summed normals, made unit length (area weighting: each face normal's
  // length is twice its area).
  std::vector<Point3>& Finish() {
    for (Point3& n : normals_) n = n.Normalize();
    return normals_;
  }

 private:
  DWORD New() {
    normals_.emplace_back(0.0f, 0.0f, 0.0f);
    return static_cast<DWORD>(normals_.size() - 1);
  }

  size_t numVerts_;
  std::vector<DWORD> slotOf_, groupOf_;
  std::unordered_map<uint64_t, DWORD> others_;
  std::vector<Point3> normals_;
};

}  // namespace

LoadedMesh ReadObj(const std::string& path, std::string& text) {
  BlankSkinWeights(text);
  // The scan reads the text while the parser does.
  TextFacts facts;
  std::exception_ptr scanError;
  std::thread scan([&] {
    try {
      facts = ScanText(text);
    } catch (...) {
      scanError = std::current_exception();
    }
  });
  struct JoinOnExit {
    std::thread& t;
    ~JoinOnExit() {
      if (t.joinable()) t.join();
    }
  } joinOnExit{scan};

  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  {
    TextStreamBuf buf(text);
    std::istream in(&buf);
    // No material reader: material files are not read. Colours only when
    // every vertex has one. Polygons are triangulated here: the parser's own
    // ear clipping misplaces triangles of some concave polygons.
    const bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr, false, false);
    scan.join();
    if (scanError) std::rethrow_exception(scanError);
    if (!parsed) FailMesh(path, err.empty() ? "malformed OBJ file" : FirstLine(err));
  }
  LoadedMesh out;
  ParserWarnings(path, text, warn, facts, out.warnings);

  const size_t numVerts = attrib.vertices.size() / 3;
  const size_t numNormals = attrib.normals.size() / 3;
  const size_t numTex = attrib.texcoords.size() / 2;
  // The polygons' corner counts from the pass over the text: the parser
  // keeps them in a byte.
  const std::vector<uint32_t>& corners = facts.polygonCorners;
  size_t numPolygons = 0;
  for (const tinyobj::shape_t& shape : shapes) numPolygons += shape.mesh.num_face_vertices.size();
  if (numPolygons != corners.size()) FailMesh(path, "the faces could not be read consistently");
  size_t numTris = 0;
  for (uint32_t n : corners) numTris += n - 2;
  if (numTris == 0) FailMesh(path, "no faces");
  if (numVerts >= static_cast<size_t>(INT32_MAX) || numTris >= static_cast<size_t>(INT32_MAX) ||
      numNormals + 2 * numTris >= kNone) {
    FailMesh(path, "too many vertices or faces");
  }

  SceneObject& obj = out.object;
  obj.name = std::filesystem::path(path).stem().string();
  Mesh& mesh = obj.mesh;
  mesh.setNumVerts(static_cast<int>(numVerts));
  for (size_t i = 0; i < numVerts; ++i) {
    mesh.verts[i] = Point3(attrib.vertices[3 * i], attrib.vertices[3 * i + 1], attrib.vertices[3 * i + 2]);
  }
  mesh.setNumFaces(static_cast<int>(numTris));
  obj.normalFaces.resize(numTris);
  const bool hasTex = numTex > 0;
  std::vector<FaceIndices> texFaces(hasTex ? numTris : 0);
  size_t trisWithoutTex = 0;
  NormalSlots slots(numVerts);

  size_t t = 0, polygon = 0, twisted = 0;
  std::vector<uint32_t> tri;
  std::vector<Point3> polygonCorners;
  for (const tinyobj::shape_t& shape : shapes) {
    const std::vector<tinyobj::index_t>& idx = shape.mesh.indices;
    size_t offset = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++polygon) {
      const size_t count = corners[polygon];
      if ((count & 0xff) != shape.mesh.num_face_vertices[f] || count > idx.size() - offset) {
        FailMesh(path, "the faces could not be read consistently");
      }
      const tinyobj::index_t* poly = &idx[offset];
      offset += count;
      for (size_t k = 0; k < count; ++k) {
        const tinyobj::index_t& c = poly[k];
        if (c.vertex_index < 0 || static_cast<size_t>(c.vertex_index) >= numVerts || c.normal_index < -1 ||
            (c.normal_index >= 0 && static_cast<size_t>(c.normal_index) >= numNormals) || c.texcoord_index < -1 ||
            (c.texcoord_index >= 0 && static_cast<size_t>(c.texcoord_index) >= numTex)) {
          FailBadReference(path, text);
        }
      }
      tri.clear();
      if (count == 3) {
        tri.insert(tri.end(), {0, 1, 2});
      } else {
        polygonCorners.resize(count);
        for (size_t k = 0; k < count; ++k) polygonCorners[k] = mesh.verts[poly[k].vertex_index];
        if (!TriangulatePolygon(polygonCorners, tri)) ++twisted;
      }
      const DWORD group = f < shape.mesh.smoothing_group_ids.size() ? shape.mesh.smoothing_group_ids[f] : 0;
      for (size_t j = 0; j + 2 < tri.size(); j += 3, ++t) {
        const tinyobj::index_t c[3] = {poly[tri[j]], poly[tri[j + 1]], poly[tri[j + 2]]};
        bool needNormal = false, missingTex = false;
        for (int k = 0; k < 3; ++k) {
          needNormal = needNormal || c[k].normal_index < 0;
          missingTex = missingTex || c[k].texcoord_index < 0;
        }
        Face& face = mesh.faces[t];
        face.setVerts(c[0].vertex_index, c[1].vertex_index, c[2].vertex_index);
        face.smGroup = group;
        FaceIndices& nf = obj.normalFaces[t];
        if (needNormal) {
          const Point3 a = mesh.verts[face.v[0]];
          const Point3 n = CrossProd(mesh.verts[face.v[1]] - a, mesh.verts[face.v[2]] - a);
          DWORD flat = kNone;
          for (int k = 0; k < 3; ++k) {
            if (c[k].normal_index >= 0) {
              nf[k] = static_cast<DWORD>(c[k].normal_index);
            } else if (face.smGroup == 0) {
              if (flat == kNone) flat = slots.Flat(n);
              nf[k] = static_cast<DWORD>(numNormals) + flat;
            } else {
              nf[k] = static_cast<DWORD>(numNormals) + slots.Smooth(face.v[k], face.smGroup, n);
            }
          }
        } else {
          nf = {static_cast<DWORD>(c[0].normal_index), static_cast<DWORD>(c[1].normal_index),
                static_cast<DWORD>(c[2].normal_index)};
        }
        if (hasTex) {
          for (int k = 0; k < 3; ++k) {
            texFaces[t][k] = c[k].texcoord_index >= 0 ? static_cast<DWORD>(c[k].texcoord_index) : static_cast<DWORD>(numTex);
          }
          trisWithoutTex += missingTex ? 1 : 0;
        }
      }
    }
    if (offset != idx.size()) FailMesh(path, "the faces could not be read consistently");
  }
  if (twisted > 0) {
    out.warnings.push_back(path + ": " + std::to_string(twisted) +
                           " polygon(s) self-intersecting or degenerate; their triangles may overlap");
  }

  const std::vector<Point3>& computed = slots.Finish();
  obj.normals.reserve(numNormals + computed.size());
  for (size_t i = 0; i < numNormals; ++i) {
    obj.normals.emplace_back(attrib.normals[3 * i], attrib.normals[3 * i + 1], attrib.normals[3 * i + 2]);
  }
  obj.normals.insert(obj.normals.end(), computed.begin(), computed.end());

  if (hasTex) {
    MapChannel uv;
    uv.tverts.reserve(numTex + 1);
    const bool withW = facts.texW.size() == numTex;
    for (size_t i = 0; i < numTex; ++i) {
      uv.tverts.emplace_back(attrib.texcoords[2 * i], attrib.texcoords[2 * i + 1], withW ? facts.texW[i] : 0.0f);
    }
    uv.tverts.emplace_back(0.0f, 0.0f, 0.0f);  // for corners without "vt"
    uv.tfaces = std::move(texFaces);
    obj.maps[1] = std::move(uv);
    out.channels.push_back({ChannelInfo::kMapping, 1, "vt", 3});
    if (trisWithoutTex > 0) {
      out.warnings.push_back(path + ": " + std::to_string(trisWithoutTex) + " of " + std::to_string(numTris) +
                             " face(s) have no texture coordinates (vt); they read (0, 0, 0) on mapping channel 1");
    }
  }
  if (attrib.colors.size() == attrib.vertices.size() && numVerts > 0) {
    MapChannel colour;
    colour.tverts.resize(numVerts);
    for (int ch = 0; ch < 3; ++ch) mesh.setVDataSupport(ch);
    float* data[3] = {mesh.vertexFloat(0), mesh.vertexFloat(1), mesh.vertexFloat(2)};
    for (size_t i = 0; i < numVerts; ++i) {
      const Point3 rgb(attrib.colors[3 * i], attrib.colors[3 * i + 1], attrib.colors[3 * i + 2]);
      colour.tverts[i] = rgb;
      for (int ch = 0; ch < 3; ++ch) data[ch][i] = rgb[ch];
    }
    colour.tfaces.resize(numTris);
    for (size_t f = 0; f < numTris; ++f) colour.tfaces[f] = {mesh.faces[f].v[0], mesh.faces[f].v[1], mesh.faces[f].v[2]};
    obj.maps[0] = std::move(colour);
    out.channels.insert(out.channels.begin(), {ChannelInfo::kMapping, 0, "vertex colour (v x y z r g b)", 3});
    const char* names[3] = {"vertex colour red", "vertex colour green", "vertex colour blue"};
    for (int ch = 0; ch < 3; ++ch) out.channels.push_back({ChannelInfo::kVertexData, ch + 1, names[ch], 1});
  }
  return out;
}

}  // namespace velquin::render

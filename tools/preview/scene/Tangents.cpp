#include "scene/Tangents.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace velquin::render {

namespace {

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Corners are grouped by value, not by index: position, normal and UV, and
// the winding of the face's UVs (+1 or -1).
struct CornerKey {
  // Bit patterns rather than floats, so that equality and the hash judge the same data: two
  // corners match only when all eight values are identical, without any tolerance.
  uint32_t bits[8];
  int orientation;

  CornerKey(const Point3& p, const Point3& n, const Point3& uv, int orient) : bits{}, orientation(orient) {
    const float v[8] = {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y};
    for (int i = 0; i < 8; ++i) {
      const float f = v[i] + 0.0f;  // -0 and +0 are the same place
      std::memcpy(&bits[i], &f, sizeof f);
    }
  }
  bool operator==(const CornerKey& o) const {
    return orientation == o.orientation && std::memcmp(bits, o.bits, sizeof bits) == 0;
  }
};

struct CornerKeyHash {
  size_t operator()(const CornerKey& k) const {
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(k.orientation + 1);
    for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// One group's running sum. index is the output position plus one, so that 0 can mean no tangent
// has been written yet.
struct Accumulated {
  Point3 tangent;
  uint32_t index = 0;  // in the output, once made
};

// The object's shading normals per corner: its own, or smooth ones.
struct CornerNormals {
  const std::vector<Point3>* normals;
  const std::vector<FaceIndices>* faces;
  std::vector<Point3> ownNormals;
  std::vector<FaceIndices> ownFaces;
};

void PrepareNormals(const SceneObject& obj, CornerNormals& out) {
  if (!obj.normals.empty()) {
    out.normals = &obj.normals;
    out.faces = &obj.normalFaces;
    return;
  }
  SmoothNormals(obj, out.ownNormals, out.ownFaces);
  out.normals = &out.ownNormals;
  out.faces = &out.ownFaces;
}

// Validation comes first because the passes index faces, normals and UVs unchecked. The reference
// returned points into obj.
const MapChannel& Channel(const SceneObject& obj, int mapChannel) {
  const std::string err = ValidateObject(obj);
  if (!err.empty()) throw std::invalid_argument("object '" + obj.name + "': " + err);
  const auto it = obj.maps.find(mapChannel);
  if (it == obj.maps.end()) {
    throw std::invalid_argument("object '" + obj.name + "' has no mapping channel " + std::to_string(mapChannel) +
                                " for its tangents");
  }
  return it->second;
}

float CornerAngle(const Point3& at, const Point3& a, const Point3& b) {
  const Point3 u = (a - at).Normalize(), v = (b - at).Normalize();
  // Rounding can push the dot product of two unit vectors just past 1, where acos would give NaN.
  return std::acos(std::clamp(DotProd(u, v), -1.0f, 1.0f));
}

Point3 InPlane(const Point3& v, const Point3& n) { return v - n * DotProd(n, v); }

// Fills `out` with the computed tangents; `wanted(f, i)` says which corners
// need them (the others are left alone).
template <class Wanted>
void Compute(const SceneObject& obj, const MapChannel& map, TangentChannel& out, Wanted wanted) {
  const Mesh& mesh = obj.mesh;
  CornerNormals cn;
  PrepareNormals(obj, cn);
  const size_t faces = static_cast<size_t>(mesh.numFaces);
  const float vUp = obj.vDown ? -1.0f : 1.0f;
  std::vector<int> orientation(faces, 0);  // the frame's sign; 0: the face's UVs have no area
  std::unordered_map<CornerKey, Accumulated, CornerKeyHash> groups;
  groups.reserve(faces);
  auto corner = [&](size_t f, int i, Point3& p, Point3& n, Point3& uv) {
    p = mesh.verts[mesh.faces[f].v[i]];
    n = (*cn.normals)[(*cn.faces)[f][static_cast<size_t>(i)]];
    uv = map.tverts[map.tfaces[f][static_cast<size_t>(i)]];
  };
  for (size_t f = 0; f < faces; ++f) {
    Point3 p[3], n[3], uv[3];
    for (int i = 0; i < 3; ++i) corner(f, i, p[i], n[i], uv[i]);
    const Point3 e1 = p[1] - p[0], e2 = p[2] - p[0];
    // v measured upwards in the image, whatever the file's origin, so that
    // the bitangent points up the image for every file.
    const float s1 = uv[1].x - uv[0].x, t1 = vUp * (uv[1].y - uv[0].y);
    const float s2 = uv[2].x - uv[0].x, t2 = vUp * (uv[2].y - uv[0].y);
    const float area = s1 * t2 - s2 * t1;  // twice the signed UV area
    if (!(std::fabs(area) > FLT_MIN) || !std::isfinite(area)) continue;
    const int orient = area > 0.0f ? 1 : -1;
    // The direction in which u grows over the face (its length is of no
    // account: corners normalise their share).
    const Point3 t = (e1 * t2 - e2 * t1) * static_cast<float>(orient);
    if (!Finite(t) || t.LengthSquared() == 0.0f) continue;
    // The sign is the UV winding's seen from the face's front; a turned
    // face's front is on the side its corner order makes the back.
    const int sign = FaceTurned(obj, f) ? -orient : orient;
    orientation[f] = sign;
    for (int i = 0; i < 3; ++i) {
      const Point3 share = InPlane(t, n[i]).Normalize();
      const float angle = CornerAngle(p[i], p[(i + 1) % 3], p[(i + 2) % 3]);
      if (!Finite(share) || !std::isfinite(angle)) continue;
      groups[CornerKey(p[i], n[i], uv[i], sign)].tangent += share * angle;
    }
  }
  out.tangentFaces.resize(faces);
  for (size_t f = 0; f < faces; ++f) {
    for (int i = 0; i < 3; ++i) {
      if (!wanted(f, i)) continue;
      Point3 p, n, uv;
      corner(f, i, p, n, uv);
      Accumulated* group = nullptr;
      int sign = orientation[f];
      if (sign != 0) {
        const auto it = groups.find(CornerKey(p, n, uv, sign));
        if (it != groups.end()) group = &it->second;
      } else {
        // A face whose UVs have no area takes the frame of a corner of
        // another face at the same place, of either winding.
        for (int orient : {1, -1}) {
          const auto it = groups.find(CornerKey(p, n, uv, orient));
          if (it != groups.end() && InPlane(it->second.tangent, n).LengthSquared() > 0.0f) {
            group = &it->second;
            sign = orient;
            break;
          }
        }
      }
      if (group && group->index > 0) {
        out.tangentFaces[f][static_cast<size_t>(i)] = group->index - 1;
        continue;
      }
      const Point3 dir = group ? InPlane(group->tangent, n).Normalize() : Point3();
      const bool usable = Finite(dir) && dir.LengthSquared() > 0.5f;
      Tangent t;
      t.direction = usable ? dir : AnyPerpendicular(n.Normalize());
      t.sign = usable ? static_cast<float>(sign) : 1.0f;
      out.tangents.push_back(t);
      const uint32_t index = static_cast<uint32_t>(out.tangents.size());
      if (group && usable) group->index = index;
      out.tangentFaces[f][static_cast<size_t>(i)] = index - 1;
    }
  }
}

}  // namespace

Point3 AnyPerpendicular(const Point3& n) {
  // The x axis serves unless n lies within about 26 degrees of it, where little of x would remain
  // in the plane. So (0,0,1) gives (1,0,0), and (1,0,0) gives (0,1,0).
  const Point3 axis = std::fabs(n.x) < 0.9f ? Point3(1, 0, 0) : Point3(0, 1, 0);
  const Point3 t = InPlane(axis, n).Normalize();
  return Finite(t) && t.LengthSquared() > 0.5f ? t : Point3(1, 0, 0);
}

TangentChannel ComputeTangents(const SceneObject& obj, int mapChannel) {
  const MapChannel& map = Channel(obj, mapChannel);
  TangentChannel out;
  out.mapChannel = mapChannel;
  Compute(obj, map, out, [](size_t, int) { return true; });
  return out;
}

TangentChannel TangentsFromVertices(const SceneObject& obj, const std::vector<Tangent>& perVertex, int mapChannel) {
  const MapChannel& map = Channel(obj, mapChannel);
  if (perVertex.size() != static_cast<size_t>(obj.mesh.numVerts)) {
    throw std::invalid_argument("object '" + obj.name + "' has " + std::to_string(obj.mesh.numVerts) +
                                " vertices but " + std::to_string(perVertex.size()) + " tangents");
  }
  CornerNormals cn;
  PrepareNormals(obj, cn);
  TangentChannel out;
  out.mapChannel = mapChannel;
  out.tangents.reserve(perVertex.size());
  for (const Tangent& given : perVertex) {
    Tangent t;
    t.direction = given.direction.Normalize();
    // Zero marks an unusable tangent and fails the length test below. The entry stays, because a
    // tangent's position here must equal its vertex index.
    if (!Finite(t.direction)) t.direction = Point3();
    t.sign = given.sign < 0.0f ? -1.0f : 1.0f;
    out.tangents.push_back(t);
  }
  const size_t faces = static_cast<size_t>(obj.mesh.numFaces);
  std::vector<uint8_t> own(faces * 3, 0);  // corners whose given tangent is usable
  for (size_t f = 0; f < faces; ++f) {
    for (size_t i = 0; i < 3; ++i) {
      const Point3 n = (*cn.normals)[(*cn.faces)[f][i]].Normalize();
      const Point3& d = out.tangents[obj.mesh.faces[f].v[i]].direction;
      // The 0.999 limit rejects directions within about 2.6 degrees of the normal. The test is per
      // corner, since one vertex may carry different normals on different faces.
      own[3 * f + i] = d.LengthSquared() > 0.5f && std::fabs(DotProd(d, n)) < 0.999f;
    }
  }
  // The computed tangents of the other corners are appended after the given
  // ones; then the given ones take their corners.
  Compute(obj, map, out, [&](size_t f, int i) { return !own[3 * f + static_cast<size_t>(i)]; });
  // Must follow Compute, which gives tangentFaces its size.
  for (size_t f = 0; f < faces; ++f) {
    for (size_t i = 0; i < 3; ++i) {
      if (own[3 * f + i]) out.tangentFaces[f][i] = obj.mesh.faces[f].v[i];
    }
  }
  return out;
}

unsigned long long EstimateTangentBytes(unsigned long long triangles, unsigned long long vertices) {
  const unsigned long long corners = 3 * triangles;
  // A hash-table node holds the key, the sum, a link and the cached hash;
  // one bucket pointer per entry.
  const unsigned long long node = sizeof(CornerKey) + sizeof(Accumulated) + 2 * sizeof(void*) + sizeof(void*);
  const unsigned long long result = corners * sizeof(Tangent) + triangles * sizeof(FaceIndices);
  const unsigned long long grouping = corners * node + triangles * sizeof(int);
  const unsigned long long normals =
      vertices * sizeof(Point3) + triangles * sizeof(FaceIndices);  // smooth normals, for an object without any
  return result + grouping + normals;
}

std::string ValidateTangents(const SceneObject& obj, const TangentChannel& tangents) {
  const size_t faces = static_cast<size_t>(obj.mesh.numFaces);
  // Checked first, because the loop below indexes tangentFaces by the mesh's face count.
  if (tangents.tangentFaces.size() != faces) {
    return "tangent channel has " + std::to_string(tangents.tangentFaces.size()) + " faces, the mesh " +
           std::to_string(faces);
  }
  for (size_t f = 0; f < faces; ++f) {
    for (DWORD t : tangents.tangentFaces[f]) {
      if (t >= tangents.tangents.size()) {
        return "tangent channel face " + std::to_string(f) + " refers to missing tangent " + std::to_string(t);
      }
    }
  }
  return {};
}

}  // namespace velquin::render

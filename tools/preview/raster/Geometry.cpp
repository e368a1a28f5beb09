#include "raster/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "raster/Clip.h"
#include "raster/Raster.h"
#include "raster/ShadeContext.h"

namespace velquin::render {

namespace {

// Triangles are clipped to |x|, |y| <= kGuard * w, so screen coordinates stay
// within half an image size of the image and fit the fixed-point range.
constexpr double kGuard = 2.0;

// A mesh vertex in homogeneous clip space, and, when it lies inside every
// clip plane, already projected to the screen (shared by all its faces).
struct ClipPos {
  double x, y, w;
  int32_t sx, sy;  // fixed point
  float invW;
  uint32_t outside;  // bit p: outside clip plane p; kNotFinite: unusable
};
constexpr uint32_t kNotFinite = 1u << 5;

// The camera's clip planes: the near plane, then the guard band's four.
struct CameraPlanes {
  double nearW;
  double operator()(const ClipVert& v, int plane) const {
    switch (plane) {
      case 0: return v.w - nearW;
      case 1: return kGuard * v.w + v.x;
      case 2: return kGuard * v.w - v.x;
      case 3: return kGuard * v.w + v.y;
      default: return kGuard * v.w - v.y;
    }
  }
};
constexpr int kCameraPlanes = 5;

// Clip space to fixed-point screen coordinates. Every vertex goes through
// this one function, so faces that share a vertex share its exact position.
void Project(const ClipSetup& s, double x, double y, double w, int32_t& sx, int32_t& sy, float& invWOut) {
  const double invW = 1.0 / w;
  sx = RoundToSubPixel((x * invW + 1.0) * 0.5 * s.width * static_cast<double>(kSubPixel));
  sy = RoundToSubPixel((1.0 - y * invW) * 0.5 * s.height * static_cast<double>(kSubPixel));
  invWOut = static_cast<float>(invW);
}

uint32_t OutsideCode(const ClipVert& v, double nearW) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.w)) return kNotFinite;
  const CameraPlanes planes{nearW};
  uint32_t code = 0;
  for (int p = 0; p < kCameraPlanes; ++p) {
    if (!(planes(v, p) >= 0)) code |= 1u << p;
  }
  return code;
}

ClipPos ToClip(const ClipSetup& s, const Matrix3& cameraFromObject, const Point3& v) {
  const Point3 p = cameraFromObject.PointTransform(v);
  ClipPos c;
  c.x = p.x * s.scaleX;
  c.y = p.y * s.scaleY;
  c.w = -static_cast<double>(p.z);
  c.outside = OutsideCode(ClipVert{c.x, c.y, c.w, Point3()}, s.nearW);
  if (c.outside == 0) Project(s, c.x, c.y, c.w, c.sx, c.sy, c.invW);
  return c;
}

// What the corners' outside codes say about a face.
enum class FaceClass { Inside, Clipped, Outside, NotFinite };

FaceClass Classify(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t any = a | b | c;
  if (any == 0) return FaceClass::Inside;
  if (any & kNotFinite) return FaceClass::NotFinite;
  if (a & b & c) return FaceClass::Outside;  // all beyond one plane
  return FaceClass::Clipped;
}

// What became of a triangle handed to Keep.
enum class Kept { Yes, Degenerate, Outside, Culled };

// Keeps the triangle unless it covers no sample under any rule (zero area
// after snapping), lies wholly beside the image, or is seen from behind
// (`back`) and culled.
Kept Keep(const ClipSetup& s, const ScreenTri& t, BackFaceMode backFaces, bool back, std::vector<ScreenTri>& out) {
  const int64_t area = (int64_t{t.x[1]} - t.x[0]) * (int64_t{t.y[2]} - t.y[0]) -
                       (int64_t{t.y[1]} - t.y[0]) * (int64_t{t.x[2]} - t.x[0]);
  if (area == 0) return Kept::Degenerate;
  const int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  if (maxX < 0 || maxY < 0 || minX >= int64_t{s.width} * kSubPixel || minY >= int64_t{s.height} * kSubPixel) {
    return Kept::Outside;
  }
  if (backFaces == BackFaceMode::Cull && back) return Kept::Culled;
  out.push_back(t);
  return Kept::Yes;
}

void Count(RenderStats& stats, FaceClass cls, bool anyKept, bool anyOutside, bool anyCulled) {
  if (cls == FaceClass::NotFinite) ++stats.nonFinite;
  else if (cls == FaceClass::Outside) ++stats.outside;
  else if (anyKept) ++stats.inView;
  else if (anyCulled) ++stats.culled;
  else if (anyOutside) ++stats.outside;
  else ++stats.degenerate;
}

// Screen triangles of faces [f0, f1) of one object, into a chunk whose
// triangles already have room for one per face. Before anything is written
// the room grows to the worst case of the faces that need clipping, so the
// pieces' corner pointers stay valid.
void SetupFaces(const ClipSetup& s, const ClipPos* clipVerts, const PreparedObject& prepared, uint32_t object, size_t f0,
                size_t f1, BackFaceMode backFaces, TriangleChunk& out, RenderStats& stats) {
  const Mesh& mesh = prepared.source->mesh;
  size_t clipped = 0;
  for (size_t f = f0; f < f1; ++f) {
    const Face& face = mesh.faces[f];
    if (Classify(clipVerts[face.v[0]].outside, clipVerts[face.v[1]].outside, clipVerts[face.v[2]].outside) ==
        FaceClass::Clipped) {
      ++clipped;
    }
  }
  if (clipped > 0) {
    out.tris.reserve(f1 - f0 - clipped + clipped * kMaxPiecesPerFace);
    out.corners.reserve(clipped * kMaxPiecesPerFace * 3);
  }
  std::vector<ClipVert> poly, scratch;
  for (size_t f = f0; f < f1; ++f) {
    const Face& face = mesh.faces[f];
    const ClipPos* c[3] = {&clipVerts[face.v[0]], &clipVerts[face.v[1]], &clipVerts[face.v[2]]};
    ScreenTri t;
    t.object = object;
    t.face = static_cast<uint32_t>(f);
    t.corners = nullptr;
    const FaceClass cls = Classify(c[0]->outside, c[1]->outside, c[2]->outside);
    bool anyKept = false, anyOutside = false, anyCulled = false;
    // Seen from behind: decided in object space as the shading context
    // decides it, so a turned face and a mirroring transform count alike.
    bool back = false;
    if (backFaces == BackFaceMode::Cull) {
      const Point3 a = mesh.verts[face.v[0]], b = mesh.verts[face.v[1]], e = mesh.verts[face.v[2]];
      back = (DotProd(CrossProd(b - a, e - a), a - prepared.eyeObject) > 0.0f) != FaceTurned(*prepared.source, f);
    }
    auto keep = [&] {
      const Kept k = Keep(s, t, backFaces, back, out.tris);
      anyKept |= k == Kept::Yes;
      anyOutside |= k == Kept::Outside;
      anyCulled |= k == Kept::Culled;
      return k == Kept::Yes;
    };
    if (cls == FaceClass::Inside) {
      for (int i = 0; i < 3; ++i) {
        t.x[i] = c[i]->sx;
        t.y[i] = c[i]->sy;
        t.invW[i] = c[i]->invW;
      }
      keep();
    } else if (cls == FaceClass::Clipped) {
      const uint32_t any = c[0]->outside | c[1]->outside | c[2]->outside;
      poly.clear();
      for (int i = 0; i < 3; ++i) {
        poly.push_back({c[i]->x, c[i]->y, c[i]->w, CornerBary(i)});
      }
      // Only planes that a corner lies outside can cut the face.
      ClipToPlanes(poly, scratch, any, kCameraPlanes, CameraPlanes{s.nearW});
      for (size_t i = 1; i + 1 < poly.size(); ++i) {
        const ClipVert* v[3] = {&poly[0], &poly[i], &poly[i + 1]};
        for (int k = 0; k < 3; ++k) Project(s, v[k]->x, v[k]->y, v[k]->w, t.x[k], t.y[k], t.invW[k]);
        t.corners = out.corners.data() + out.corners.size();
        if (keep()) {
          for (int k = 0; k < 3; ++k) out.corners.push_back(v[k]->bary);
        }
      }
    }
    Count(stats, cls, anyKept, anyOutside, anyCulled);
  }
}

}  // namespace

ClipSetup MakeClipSetup(const Scene& scene, int width, int height) {
  ClipSetup s;
  s.width = width;
  s.height = height;
  const double tanHalf = std::tan(std::clamp(scene.camera.fovDegrees, 0.01f, 179.0f) * 3.14159265358979323846 / 360.0);
  s.scaleY = 1.0 / tanHalf;
  s.scaleX = s.scaleY * height / width;
  // A near plane far in front of the camera's precision limit and well
  // before any geometry of the scene's own size.
  const Box3 box = WorldBox(scene);
  const double reach = box.Empty() ? 1.0 : static_cast<double>((box.max - box.min).Length() +
                                                                (box.max - scene.camera.position).Length() +
                                                                (box.min - scene.camera.position).Length());
  s.nearW = std::max(reach * 1e-6, 1e-9);
  return s;
}

size_t ClipVertexBytes() { return sizeof(ClipPos); }

void VisitFacesForEstimate(const SceneObject& obj, const Matrix3& cameraFromObject, const ClipSetup& setup,
                           const std::function<void(const ScreenTri*)>& visit) {
  const Mesh& mesh = obj.mesh;
  std::vector<ClipPos> clip(static_cast<size_t>(mesh.numVerts));
  for (size_t v = 0; v < clip.size(); ++v) clip[v] = ToClip(setup, cameraFromObject, mesh.verts[v]);
  for (int f = 0; f < mesh.numFaces; ++f) {
    const Face& face = mesh.faces[f];
    if (face.v[0] >= clip.size() || face.v[1] >= clip.size() || face.v[2] >= clip.size()) continue;
    const ClipPos* c[3] = {&clip[face.v[0]], &clip[face.v[1]], &clip[face.v[2]]};
    const FaceClass cls = Classify(c[0]->outside, c[1]->outside, c[2]->outside);
    if (cls == FaceClass::Clipped) visit(nullptr);
    if (cls != FaceClass::Inside) continue;
    ScreenTri t{};
    for (int i = 0; i < 3; ++i) {
      t.x[i] = c[i]->sx;
      t.y[i] = c[i]->sy;
    }
    visit(&t);
  }
}

ScreenGeometry BuildScreenGeometry(WorkerPool& pool, const PreparedScene& prepared, const ClipSetup& setup,
                                   BackFaceMode backFaces, const ProgressSpan& progress) {
  const Scene& scene = prepared.scene();
  struct Run {
    uint32_t object;
    size_t first, last;
  };
  auto runsOf = [&](auto count) {
    std::vector<Run> runs;
    for (size_t o = 0; o < scene.objects.size(); ++o) {
      const size_t n = count(scene.objects[o].mesh);
      for (size_t i = 0; i < n; i += kFacesPerChunk) runs.push_back({static_cast<uint32_t>(o), i, std::min(n, i + kFacesPerChunk)});
    }
    return runs;
  };
  const std::vector<Run> vertexRuns = runsOf([](const Mesh& m) { return static_cast<size_t>(m.numVerts); });
  const std::vector<Run> faceRuns = runsOf([](const Mesh& m) { return static_cast<size_t>(m.numFaces); });
  const double middle = (progress.from + progress.to) / 2;

  // Vertices into clip space, in parallel runs, spread over the array so
  // that the threads fault in different parts of it. Left unwritten at
  // allocation: the runs write every element.
  std::vector<std::unique_ptr<ClipPos[]>> clipVerts(scene.objects.size());
  for (size_t o = 0; o < scene.objects.size(); ++o) clipVerts[o].reset(new ClipPos[static_cast<size_t>(scene.objects[o].mesh.numVerts)]);
  const std::vector<size_t> vertexOrder = SpreadOverPageTables(vertexRuns.size(), kFacesPerChunk * sizeof(ClipPos));
  pool.Run(
      vertexRuns.size(),
      [&](size_t k, int) {
        const Run& run = vertexRuns[vertexOrder[k]];
        const Mesh& mesh = scene.objects[run.object].mesh;
        const Matrix3& m = prepared.object(run.object).cameraFromObject;
        ClipPos* out = clipVerts[run.object].get();
        for (size_t i = run.first; i < run.last; ++i) out[i] = ToClip(setup, m, mesh.verts[i]);
      },
      {progress.report, progress.from, middle});

  // Faces into screen triangles, in chunks; the counts per chunk are added
  // up afterwards in chunk order.
  // Room for one triangle per face, made here on one thread: allocating
  // from every thread at once serialises on some systems' heaps.
  ScreenGeometry geo;
  geo.chunks.resize(faceRuns.size());
  for (size_t c = 0; c < faceRuns.size(); ++c) geo.chunks[c].tris.reserve(faceRuns[c].last - faceRuns[c].first);
  std::vector<RenderStats> stats(faceRuns.size());
  // The chunks' rooms lie one after another, as the vertices do.
  const std::vector<size_t> faceOrder = SpreadOverPageTables(faceRuns.size(), kFacesPerChunk * sizeof(ScreenTri));
  pool.Run(
      faceRuns.size(),
      [&](size_t i, int) {
        const size_t c = faceOrder[i];
        const Run& run = faceRuns[c];
        SetupFaces(setup, clipVerts[run.object].get(), prepared.object(run.object), run.object, run.first, run.last,
                   backFaces, geo.chunks[c], stats[c]);
      },
      {progress.report, middle, progress.to});
  for (const RenderStats& s : stats) geo.stats.Add(s);
  return geo;
}

}  // namespace velquin::render

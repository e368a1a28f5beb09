#include "render/Render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "render/Raster.h"
#include "render/ShadeContext.h"

namespace velquin::render {

namespace {

constexpr int kTile = 32;
// Triangles are clipped to |x|, |y| <= kGuard * w, so screen coordinates stay
// within half an image size of the image and fit the fixed-point range.
constexpr double kGuard = 2.0;
// Small enough to balance the threads, large enough to make scheduling cheap.
constexpr size_t kFacesPerChunk = 4096;

// Runs fn(i, worker) for i in [0, n) on up to `threads` worker threads
// (worker in [0, threads)); each index runs once, so results written per
// index do not depend on the thread count. The first exception is passed on
// to the caller. With a progress callback the calling thread only reports.
template <class Fn>
void ParallelFor(size_t n, int threads, Fn&& fn, const std::function<void(double)>* progress = nullptr) {
  if (n == 0) return;
  const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), n));
  std::atomic<size_t> next{0};
  size_t done = 0;
  bool failed = false;
  std::exception_ptr error;
  std::mutex lock;
  std::condition_variable changed;
  auto work = [&](int worker) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        fn(i, worker);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        if (!error) error = std::current_exception();
        failed = true;
        next.store(n);
        changed.notify_all();
        return;
      }
      std::lock_guard<std::mutex> guard(lock);
      if (++done == n) changed.notify_all();
    }
  };
  const bool report = progress && *progress;
  std::vector<std::thread> pool;
  for (int t = report ? 0 : 1; t < count; ++t) pool.emplace_back(work, t);
  if (report) {
    std::unique_lock<std::mutex> guard(lock);
    while (done < n && !failed) {
      const double fraction = static_cast<double>(done) / static_cast<double>(n);
      guard.unlock();
      (*progress)(fraction);
      guard.lock();
      changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return done == n || failed; });
    }
  } else {
    work(0);
  }
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  if (report) (*progress)(1.0);
}

// A mesh vertex in homogeneous clip space, and, when it lies inside every
// clip plane, already projected to the screen (shared by all its faces).
struct ClipPos {
  double x, y, w;
  int32_t sx, sy;  // fixed point
  float invW;
  uint32_t outside;  // bit p: outside clip plane p; kNotFinite: unusable
};
constexpr uint32_t kNotFinite = 1u << 5;

// A vertex in homogeneous clip space with its barycentric position in the
// original face.
struct ClipVert {
  double x, y, w;
  Point3 bary;
};

// A screen triangle as the tiles read it (48 bytes: a million of them fit).
struct ScreenTri {
  int32_t x[3], y[3];  // fixed point, 1/kSubPixel pixel
  float invW[3];
  uint32_t object, face;
  int32_t corners;  // index into the clipped-corner table, -1 for an unclipped face
};

struct ChunkOut {
  std::vector<ScreenTri> tris;
  std::vector<std::array<Point3, 3>> corners;
};

struct Setup {
  int width, height;
  double scaleX, scaleY;  // camera space to clip space
  double nearW;
};

// Signed distance of v to clip plane `plane` (inside when >= 0).
double PlaneDistance(const ClipVert& v, int plane, double nearW) {
  switch (plane) {
    case 0: return v.w - nearW;
    case 1: return kGuard * v.w + v.x;
    case 2: return kGuard * v.w - v.x;
    case 3: return kGuard * v.w + v.y;
    default: return kGuard * v.w - v.y;
  }
}

bool LexLess(const ClipVert& a, const ClipVert& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.w < b.w;
}

// The crossing of edge (p, q) with a plane, always computed from the
// lexicographically smaller end so that two faces sharing the edge get the
// same point (and keep their shared edge watertight).
ClipVert Intersect(const ClipVert& p, const ClipVert& q, int plane, double nearW) {
  const bool swap = LexLess(q, p);
  const ClipVert& a = swap ? q : p;
  const ClipVert& b = swap ? p : q;
  const double da = PlaneDistance(a, plane, nearW), db = PlaneDistance(b, plane, nearW);
  const double t = da / (da - db);
  ClipVert r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.w = a.w + (b.w - a.w) * t;
  // Barycentrics follow the edge in the same direction on both faces.
  const float tf = static_cast<float>(t);
  r.bary = a.bary + (b.bary - a.bary) * tf;
  return r;
}

// Sutherland-Hodgman clipping of a convex polygon against one plane.
void ClipPolygon(std::vector<ClipVert>& poly, std::vector<ClipVert>& scratch, int plane, double nearW) {
  scratch.clear();
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const ClipVert& p = poly[i];
    const ClipVert& q = poly[(i + 1) % n];
    const bool pin = PlaneDistance(p, plane, nearW) >= 0, qin = PlaneDistance(q, plane, nearW) >= 0;
    if (pin) scratch.push_back(p);
    if (pin != qin) scratch.push_back(Intersect(p, q, plane, nearW));
  }
  poly.swap(scratch);
}

// Rounds half away from zero; the guard band keeps values far inside int32.
int32_t RoundFixed(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// Clip space to fixed-point screen coordinates. Every vertex goes through
// this one function, so faces that share a vertex share its exact position.
void Project(const Setup& s, double x, double y, double w, int32_t& sx, int32_t& sy, float& invWOut) {
  const double invW = 1.0 / w;
  sx = RoundFixed((x * invW + 1.0) * 0.5 * s.width * static_cast<double>(kSubPixel));
  sy = RoundFixed((1.0 - y * invW) * 0.5 * s.height * static_cast<double>(kSubPixel));
  invWOut = static_cast<float>(invW);
}

uint32_t OutsideCode(const ClipVert& v, double nearW) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.w)) return kNotFinite;
  uint32_t code = 0;
  for (int p = 0; p < 5; ++p) {
    if (!(PlaneDistance(v, p, nearW) >= 0)) code |= 1u << p;
  }
  return code;
}

// Appends the triangle unless it is degenerate after snapping (then it
// covers no sample under any rule).
void PushTriangle(ScreenTri& t, ChunkOut& out) {
  const int64_t area = (int64_t{t.x[1]} - t.x[0]) * (int64_t{t.y[2]} - t.y[0]) -
                       (int64_t{t.y[1]} - t.y[0]) * (int64_t{t.x[2]} - t.x[0]);
  if (area != 0) out.tris.push_back(t);
}

void SetupFaces(const Setup& s, const ClipPos* clipVerts, const Mesh& mesh, uint32_t object, size_t f0,
                size_t f1, ChunkOut& out) {
  std::vector<ClipVert> poly, scratch;
  out.tris.reserve(f1 - f0);
  for (size_t f = f0; f < f1; ++f) {
    const Face& face = mesh.faces[f];
    const ClipPos* c[3] = {&clipVerts[face.v[0]], &clipVerts[face.v[1]], &clipVerts[face.v[2]]};
    ScreenTri t;
    t.object = object;
    t.face = static_cast<uint32_t>(f);
    t.corners = -1;
    const uint32_t any = c[0]->outside | c[1]->outside | c[2]->outside;
    if (any == 0) {
      for (int i = 0; i < 3; ++i) {
        t.x[i] = c[i]->sx;
        t.y[i] = c[i]->sy;
        t.invW[i] = c[i]->invW;
      }
      PushTriangle(t, out);
      continue;
    }
    if ((any & kNotFinite) || (c[0]->outside & c[1]->outside & c[2]->outside)) continue;  // unusable, or culled
    poly.clear();
    for (int i = 0; i < 3; ++i) {
      poly.push_back({c[i]->x, c[i]->y, c[i]->w, Point3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f)});
    }
    // Only planes that a corner lies outside can cut the face.
    for (int p = 0; p < 5 && poly.size() >= 3; ++p) {
      if (any & (1u << p)) ClipPolygon(poly, scratch, p, s.nearW);
    }
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
      const ClipVert* v[3] = {&poly[0], &poly[i], &poly[i + 1]};
      for (int k = 0; k < 3; ++k) Project(s, v[k]->x, v[k]->y, v[k]->w, t.x[k], t.y[k], t.invW[k]);
      t.corners = static_cast<int32_t>(out.corners.size());
      const size_t before = out.tris.size();
      PushTriangle(t, out);
      if (out.tris.size() > before) out.corners.push_back({v[0]->bary, v[1]->bary, v[2]->bary});
    }
  }
}

struct TileRange {
  int tx0, ty0, tx1, ty1;  // inclusive; tx0 > tx1 when off screen
};

TileRange TilesOf(const ScreenTri& t, int tilesX, int tilesY) {
  const int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  const int64_t tileFixed = int64_t{kTile} << kSubPixelBits;
  auto tileOf = [&](int64_t v) { return v < 0 ? int64_t{-1} : v / tileFixed; };
  TileRange r;
  r.tx0 = static_cast<int>(std::max<int64_t>(tileOf(minX), 0));
  r.ty0 = static_cast<int>(std::max<int64_t>(tileOf(minY), 0));
  r.tx1 = static_cast<int>(std::min<int64_t>(tileOf(maxX), tilesX - 1));
  r.ty1 = static_cast<int>(std::min<int64_t>(tileOf(maxY), tilesY - 1));
  return r;
}

}  // namespace

std::vector<std::pair<int, int>> SampleOffsets(int count) {
  std::vector<std::pair<int, int>> offsets;
  for (int i = 0; i < count; ++i) {
    // x stratified in `count` columns; y by the base-2 radical inverse,
    // shifted so that a single sample sits at the centre.
    double ry = 0, f = 0.5;
    for (unsigned b = static_cast<unsigned>(i); b; b >>= 1, f *= 0.5) {
      if (b & 1u) ry += f;
    }
    const double x = (i + 0.5) / count;
    double y = ry + 0.5 / count;
    y -= std::floor(y);
    offsets.emplace_back(std::min(static_cast<int>(x * kSubPixel), static_cast<int>(kSubPixel - 1)),
                         std::min(static_cast<int>(y * kSubPixel), static_cast<int>(kSubPixel - 1)));
  }
  return offsets;
}

std::vector<std::string> MissingMapChannels(const Scene& scene, const ShadingRequest& request) {
  std::vector<std::string> lines;
  for (const SceneObject& obj : scene.objects) {
    for (int c : request.mapChannels) {
      if (!obj.maps.count(c)) lines.push_back(obj.name + ": no mapping channel " + std::to_string(c));
    }
  }
  return lines;
}

unsigned long long EstimateRenderBytes(const Scene& scene, const RenderOptions& options) {
  const unsigned long long w = static_cast<unsigned long long>(std::max(options.width, 0));
  const unsigned long long h = static_cast<unsigned long long>(std::max(options.height, 0));
  const unsigned long long samples = static_cast<unsigned long long>(std::max(options.samples, 1));
  const unsigned long long threads =
      static_cast<unsigned long long>(options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()));
  unsigned long long faces = 0, verts = 0;
  for (const SceneObject& obj : scene.objects) {
    faces += static_cast<unsigned long long>(std::max(obj.mesh.numFaces, 0));
    verts += static_cast<unsigned long long>(std::max(obj.mesh.numVerts, 0));
  }
  const unsigned long long tiles = ((w + kTile - 1) / kTile) * ((h + kTile - 1) / kTile);
  // Every triangle may be binned into several tiles; a quarter of the tiles
  // each is a generous bound for scenes of many small triangles.
  const unsigned long long binsPerTri = std::max<unsigned long long>(1, std::min<unsigned long long>(tiles, 4));
  unsigned long long bytes = verts * sizeof(ClipPos) + faces * (sizeof(ScreenTri) + binsPerTri * sizeof(void*));
  bytes += threads * tiles * sizeof(uint32_t);                                   // per-group tile counts
  bytes += threads * kTile * kTile * samples * (sizeof(float) + sizeof(void*) + sizeof(Point3));  // per-thread tile buffers
  bytes += w * h * sizeof(AColor);                                               // the image
  if (options.objectIds) bytes += w * h * sizeof(int32_t);
  return bytes;
}

Image Render(const Scene& scene, MapEvaluator& map, const RenderOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide || options.height > kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(kMaxImageSide) + " on each side");
  }
  if (options.samples < 1 || options.samples > kMaxSamples) {
    throw std::invalid_argument("samples must be 1.." + std::to_string(kMaxSamples));
  }
  for (const SceneObject& obj : scene.objects) {
    const std::string err = ValidateCounts(obj);
    if (!err.empty()) throw std::invalid_argument(obj.name + ": " + err);
  }
  const int threads = options.threads > 0 ? options.threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  // Runs of faces (and of vertices) for the parallel passes, in scene order.
  struct ChunkIn {
    uint32_t object;
    size_t f0, f1;
  };
  std::vector<ChunkIn> chunksIn;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numFaces);
    for (size_t f = 0; f < n; f += kFacesPerChunk) chunksIn.push_back({static_cast<uint32_t>(o), f, std::min(n, f + kFacesPerChunk)});
  }
  {
    std::vector<std::string> errors(chunksIn.size());
    ParallelFor(chunksIn.size(), threads, [&](size_t c, int) {
      errors[c] = ValidateFaces(scene.objects[chunksIn[c].object], chunksIn[c].f0, chunksIn[c].f1);
    });
    for (size_t c = 0; c < chunksIn.size(); ++c) {
      if (!errors[c].empty()) throw std::invalid_argument(scene.objects[chunksIn[c].object].name + ": " + errors[c]);
    }
  }

  const bool wantBoxes = (options.request.flags & MTLREQ_XYZ) != 0;
  PreparedScene prepared(scene, options.request, false);

  Setup s;
  s.width = options.width;
  s.height = options.height;
  const double tanHalf = std::tan(std::clamp(scene.camera.fovDegrees, 0.01f, 179.0f) * 3.14159265358979323846 / 360.0);
  s.scaleY = 1.0 / tanHalf;
  s.scaleX = s.scaleY * options.height / options.width;
  {
    // A near plane far in front of the camera's precision limit and well
    // before any geometry of the scene's own size.
    const Box3 box = WorldBox(scene);
    const double reach = box.Empty() ? 1.0 : static_cast<double>((box.max - box.min).Length() +
                                                                  (box.max - scene.camera.position).Length() +
                                                                  (box.min - scene.camera.position).Length());
    s.nearW = std::max(reach * 1e-6, 1e-9);
  }

  // Vertices into clip space, per object, in parallel runs of vertices.
  // Left unwritten at allocation: the runs below write every element.
  std::vector<std::unique_ptr<ClipPos[]>> clipVerts(scene.objects.size());
  struct VertexRun {
    size_t object, v0, v1;
  };
  std::vector<VertexRun> runs;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numVerts);
    clipVerts[o].reset(new ClipPos[n]);
    for (size_t v = 0; v < n; v += kFacesPerChunk) runs.push_back({o, v, std::min(n, v + kFacesPerChunk)});
  }
  // The object-space boxes come along, per run, when the map needs them.
  std::vector<Box3> runBoxes(runs.size());
  ParallelFor(runs.size(), threads, [&](size_t r, int) {
    const VertexRun& run = runs[r];
    const Mesh& mesh = scene.objects[run.object].mesh;
    const Matrix3& m = prepared.object(run.object).cameraFromObject;
    Box3 box;
    for (size_t i = run.v0; i < run.v1; ++i) {
      const Point3 p = m.PointTransform(mesh.verts[i]);
      ClipPos& c = clipVerts[run.object][i];
      c.x = p.x * s.scaleX;
      c.y = p.y * s.scaleY;
      c.w = -static_cast<double>(p.z);
      c.outside = OutsideCode(ClipVert{c.x, c.y, c.w, Point3()}, s.nearW);
      if (c.outside == 0) Project(s, c.x, c.y, c.w, c.sx, c.sy, c.invW);
      if (wantBoxes) box.Add(mesh.verts[i]);
    }
    runBoxes[r] = box;
  });
  if (wantBoxes) {
    std::vector<Box3> boxes(scene.objects.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      if (runBoxes[r].Empty()) continue;
      boxes[runs[r].object].Add(runBoxes[r].min);
      boxes[runs[r].object].Add(runBoxes[r].max);
    }
    for (size_t o = 0; o < boxes.size(); ++o) prepared.SetBox(o, boxes[o]);
  }

  // Triangle setup in chunks of faces.
  std::vector<ChunkOut> chunks(chunksIn.size());
  ParallelFor(chunksIn.size(), threads, [&](size_t c, int) {
    const ChunkIn& in = chunksIn[c];
    SetupFaces(s, clipVerts[in.object].get(), scene.objects[in.object].mesh, in.object, in.f0, in.f1, chunks[c]);
  });
  clipVerts.clear();

  // The triangles stay in their chunks (no copy); clipped corners move into
  // one table, and each triangle's index into it becomes global.
  std::vector<size_t> cornerBase(chunks.size() + 1, 0);
  for (size_t c = 0; c < chunks.size(); ++c) cornerBase[c + 1] = cornerBase[c] + chunks[c].corners.size();
  std::vector<std::array<Point3, 3>> corners(cornerBase.back());
  ParallelFor(chunks.size(), threads, [&](size_t c, int) {
    ChunkOut& ch = chunks[c];
    if (ch.corners.empty()) return;
    for (ScreenTri& t : ch.tris) {
      if (t.corners >= 0) t.corners += static_cast<int32_t>(cornerBase[c]);
    }
    std::copy(ch.corners.begin(), ch.corners.end(), corners.begin() + static_cast<std::ptrdiff_t>(cornerBase[c]));
    std::vector<std::array<Point3, 3>>().swap(ch.corners);
  });

  // Binning: each tile lists its triangles in scene order (count, then
  // fill), by groups of consecutive chunks.
  const int tilesX = (options.width + kTile - 1) / kTile, tilesY = (options.height + kTile - 1) / kTile;
  const size_t numTiles = static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY);
  const size_t groups = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(threads), chunks.size()));
  auto groupChunks = [&](size_t g) {
    return std::pair<size_t, size_t>(g * chunks.size() / groups, (g + 1) * chunks.size() / groups);
  };
  std::vector<std::vector<uint32_t>> counts(groups, std::vector<uint32_t>(numTiles, 0));
  auto forTiles = [&](const ScreenTri& t, auto&& fn) {
    const TileRange r = TilesOf(t, tilesX, tilesY);
    for (int ty = r.ty0; ty <= r.ty1; ++ty) {
      for (int tx = r.tx0; tx <= r.tx1; ++tx) fn(static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx));
    }
  };
  ParallelFor(groups, threads, [&](size_t g, int) {
    const auto [c0, c1] = groupChunks(g);
    for (size_t c = c0; c < c1; ++c) {
      for (const ScreenTri& t : chunks[c].tris) forTiles(t, [&](size_t tile) { ++counts[g][tile]; });
    }
  });
  std::vector<size_t> tileStart(numTiles + 1, 0);
  for (size_t tile = 0; tile < numTiles; ++tile) {
    size_t sum = tileStart[tile];
    for (size_t g = 0; g < groups; ++g) {
      const uint32_t n = counts[g][tile];
      counts[g][tile] = static_cast<uint32_t>(sum - tileStart[tile]);  // this group's offset within the tile
      sum += n;
    }
    tileStart[tile + 1] = sum;
  }
  std::unique_ptr<const ScreenTri*[]> bins(new const ScreenTri*[tileStart.back()]);  // every entry is filled below
  ParallelFor(groups, threads, [&](size_t g, int) {
    const auto [c0, c1] = groupChunks(g);
    for (size_t c = c0; c < c1; ++c) {
      for (const ScreenTri& t : chunks[c].tris) {
        forTiles(t, [&](size_t tile) { bins[tileStart[tile] + counts[g][tile]++] = &t; });
      }
    }
  });
  std::vector<std::vector<uint32_t>>().swap(counts);

  // Tiles: visibility of every sample, then one shading call per covered sample.
  const std::vector<std::pair<int, int>> offsets = SampleOffsets(options.samples);
  const size_t spp = offsets.size();
  // The image is cleared in bands of rows, one band per thread at a time:
  // the threads fault in disjoint parts of it instead of contending for the
  // same page tables, as tiles of one row would.
  Image image = Image::Unwritten(options.width, options.height);
  if (options.objectIds) {
    options.objectIds->assign(static_cast<size_t>(options.width) * static_cast<size_t>(options.height), -1);
  }
  {
    const size_t rowBytes = static_cast<size_t>(options.width) * sizeof(AColor);
    const int rowsPerBand = static_cast<int>(std::max<size_t>(1, (size_t{2} << 20) / rowBytes));
    const int bands = (options.height + rowsPerBand - 1) / rowsPerBand;
    ParallelFor(static_cast<size_t>(bands), threads, [&](size_t band, int) {
      const int y0 = static_cast<int>(band) * rowsPerBand, y1 = std::min(options.height, y0 + rowsPerBand);
      AColor* row = &image.at(0, y0);
      std::uninitialized_fill_n(row, static_cast<size_t>(y1 - y0) * static_cast<size_t>(options.width), options.background);
    });
  }
  const float invSamples = 1.0f / static_cast<float>(spp);
  // What each render thread writes per sample, on cache lines of its own so
  // that threads never share a line they write.
  struct alignas(64) Worker {
    explicit Worker(PreparedScene& p, float ior) : sc(p, ior) {}
    PreviewShadeContext sc;
    std::vector<float> depth;
    std::vector<const ScreenTri*> id;
    std::vector<Point3> weights;  // perspective-correct weights of the screen triangle's corners
  };
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < threads; ++t) workers.push_back(std::make_unique<Worker>(prepared, options.ior));

  ParallelFor(
      numTiles, threads,
      [&](size_t tile, int worker) {
        Worker& buf = *workers[static_cast<size_t>(worker)];
        PreviewShadeContext& sc = buf.sc;
        const int x0 = static_cast<int>(tile % static_cast<size_t>(tilesX)) * kTile;
        const int y0 = static_cast<int>(tile / static_cast<size_t>(tilesX)) * kTile;
        const int x1 = std::min(x0 + kTile, options.width), y1 = std::min(y0 + kTile, options.height);
        const size_t tw = static_cast<size_t>(x1 - x0);
        const size_t cells = tw * static_cast<size_t>(y1 - y0) * spp;
        buf.depth.assign(cells, -1.0f);
        buf.id.assign(cells, nullptr);
        buf.weights.resize(cells);
        auto cell = [&](int px, int py, int sIndex) {
          return (static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0)) * spp + static_cast<size_t>(sIndex);
        };

        RasterTri rt;
        for (size_t b = tileStart[tile]; b < tileStart[tile + 1]; ++b) {
          const ScreenTri* id = bins[b];
          const ScreenTri& t = *id;
          const int64_t fx[3] = {t.x[0], t.x[1], t.x[2]}, fy[3] = {t.y[0], t.y[1], t.y[2]};
          if (!SetupRasterTri(fx, fy, rt)) continue;
          float w[3] = {t.invW[0], t.invW[1], t.invW[2]};
          if (rt.swapped) std::swap(w[1], w[2]);
          const double invArea = 1.0 / static_cast<double>(rt.area2);
          CoverTriangle(rt, x0, y0, x1, y1, offsets, [&](int px, int py, int si, const int64_t(&e)[3]) {
            const float depth = static_cast<float>(
                (static_cast<double>(e[0]) * w[0] + static_cast<double>(e[1]) * w[1] + static_cast<double>(e[2]) * w[2]) *
                invArea);
            const size_t c = cell(px, py, si);
            // Nearer wins (1/w grows towards the camera); a tie keeps the
            // triangle that came first in scene order.
            if (depth > buf.depth[c]) {
              buf.depth[c] = depth;
              buf.id[c] = id;
              const double q0 = static_cast<double>(e[0]) * w[0], q1 = static_cast<double>(e[1]) * w[1],
                           q2 = static_cast<double>(e[2]) * w[2];
              const double inv = 1.0 / (q0 + q1 + q2);
              buf.weights[c] = Point3(static_cast<float>(q0 * inv), static_cast<float>(q1 * inv), static_cast<float>(q2 * inv));
              if (rt.swapped) std::swap(buf.weights[c].y, buf.weights[c].z);  // back to the stored corner order
            }
          });
        }

        for (int py = y0; py < y1; ++py) {
          for (int px = x0; px < x1; ++px) {
            float r = 0, g = 0, bl = 0, a = 0;
            for (size_t si = 0; si < spp; ++si) {
              const size_t c = cell(px, py, static_cast<int>(si));
              const ScreenTri* id = buf.id[c];
              AColor col = options.background;
              if (si == 0 && id && options.objectIds) {
                (*options.objectIds)[static_cast<size_t>(py) * static_cast<size_t>(options.width) + static_cast<size_t>(px)] =
                    static_cast<int32_t>(id->object);
              }
              if (id) {
                const ScreenTri& t = *id;
                const Point3& q = buf.weights[c];
                // Corner i of an unclipped screen triangle is face vertex i.
                Point3 bary = q;
                if (t.corners >= 0) {
                  const std::array<Point3, 3>& cs = corners[static_cast<size_t>(t.corners)];
                  bary = cs[0] * q.x + cs[1] * q.y + cs[2] * q.z;
                }
                sc.Set(static_cast<int>(t.object), static_cast<int>(t.face), bary);
                col = map.Eval(sc);
              }
              r += col.r;
              g += col.g;
              bl += col.b;
              a += col.a;
            }
            image.at(px, py) =
                spp == 1 ? AColor(r, g, bl, a) : AColor(r * invSamples, g * invSamples, bl * invSamples, a * invSamples);
          }
        }
      },
      &options.progress);
  return image;
}

}  // namespace velquin::render

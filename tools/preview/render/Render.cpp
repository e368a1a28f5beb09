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
constexpr size_t kFacesPerChunk = 16384;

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

bool EmitTriangle(const Setup& s, const ClipVert (&v)[3], uint32_t object, uint32_t face, bool clipped, ChunkOut& out) {
  ScreenTri t;
  int64_t fx[3], fy[3];
  for (int i = 0; i < 3; ++i) {
    const double invW = 1.0 / v[i].w;
    const double sx = (v[i].x * invW + 1.0) * 0.5 * s.width;
    const double sy = (1.0 - v[i].y * invW) * 0.5 * s.height;
    fx[i] = std::llround(sx * static_cast<double>(kSubPixel));
    fy[i] = std::llround(sy * static_cast<double>(kSubPixel));
    t.x[i] = static_cast<int32_t>(fx[i]);
    t.y[i] = static_cast<int32_t>(fy[i]);
    t.invW[i] = static_cast<float>(invW);
  }
  // Degenerate after snapping: covers no sample under any rule.
  if ((fx[1] - fx[0]) * (fy[2] - fy[0]) - (fy[1] - fy[0]) * (fx[2] - fx[0]) == 0) return false;
  t.object = object;
  t.face = face;
  t.corners = -1;
  if (clipped) {
    t.corners = static_cast<int32_t>(out.corners.size());
    out.corners.push_back({v[0].bary, v[1].bary, v[2].bary});
  }
  out.tris.push_back(t);
  return true;
}

void SetupFaces(const Setup& s, const std::vector<ClipVert>& clipVerts, const Mesh& mesh, uint32_t object, size_t f0,
                size_t f1, ChunkOut& out) {
  std::vector<ClipVert> poly, scratch;
  for (size_t f = f0; f < f1; ++f) {
    const Face& face = mesh.faces[f];
    ClipVert v[3];
    unsigned outside[5] = {0, 0, 0, 0, 0};
    bool anyOutside = false;
    for (int i = 0; i < 3; ++i) {
      v[i] = clipVerts[face.v[i]];
      v[i].bary = Point3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
      for (int p = 0; p < 5; ++p) {
        if (!(PlaneDistance(v[i], p, s.nearW) >= 0)) {
          ++outside[p];
          anyOutside = true;
        }
      }
    }
    if (!std::isfinite(v[0].x + v[0].y + v[0].w + v[1].x + v[1].y + v[1].w + v[2].x + v[2].y + v[2].w)) continue;
    if (!anyOutside) {
      EmitTriangle(s, v, object, static_cast<uint32_t>(f), false, out);
      continue;
    }
    if (std::any_of(std::begin(outside), std::end(outside), [](unsigned c) { return c == 3; })) continue;
    poly.assign(v, v + 3);
    for (int p = 0; p < 5 && poly.size() >= 3; ++p) {
      if (outside[p] || p > 0) ClipPolygon(poly, scratch, p, s.nearW);
    }
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
      const ClipVert tri[3] = {poly[0], poly[i], poly[i + 1]};
      EmitTriangle(s, tri, object, static_cast<uint32_t>(f), true, out);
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

Image Render(const Scene& scene, MapEvaluator& map, const RenderOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide || options.height > kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(kMaxImageSide) + " on each side");
  }
  if (options.samples < 1 || options.samples > kMaxSamples) {
    throw std::invalid_argument("samples must be 1.." + std::to_string(kMaxSamples));
  }
  for (const SceneObject& obj : scene.objects) {
    const std::string err = ValidateObject(obj);
    if (!err.empty()) throw std::invalid_argument(obj.name + ": " + err);
  }
  const int threads = options.threads > 0 ? options.threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  PreparedScene prepared(scene, options.request);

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
  std::vector<std::vector<ClipVert>> clipVerts(scene.objects.size());
  struct VertexRun {
    size_t object, v0, v1;
  };
  std::vector<VertexRun> runs;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numVerts);
    clipVerts[o].resize(n);
    for (size_t v = 0; v < n; v += kFacesPerChunk) runs.push_back({o, v, std::min(n, v + kFacesPerChunk)});
  }
  ParallelFor(runs.size(), threads, [&](size_t r, int) {
    const VertexRun& run = runs[r];
    const Mesh& mesh = scene.objects[run.object].mesh;
    const Matrix3& m = prepared.object(run.object).cameraFromObject;
    for (size_t i = run.v0; i < run.v1; ++i) {
      const Point3 p = m.PointTransform(mesh.verts[i]);
      clipVerts[run.object][i] = {p.x * s.scaleX, p.y * s.scaleY, -static_cast<double>(p.z), Point3()};
    }
  });

  // Triangle setup in chunks of faces, in scene order.
  struct ChunkIn {
    uint32_t object;
    size_t f0, f1;
  };
  std::vector<ChunkIn> chunksIn;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numFaces);
    for (size_t f = 0; f < n; f += kFacesPerChunk) chunksIn.push_back({static_cast<uint32_t>(o), f, std::min(n, f + kFacesPerChunk)});
  }
  std::vector<ChunkOut> chunks(chunksIn.size());
  ParallelFor(chunksIn.size(), threads, [&](size_t c, int) {
    const ChunkIn& in = chunksIn[c];
    SetupFaces(s, clipVerts[in.object], scene.objects[in.object].mesh, in.object, in.f0, in.f1, chunks[c]);
  });
  std::vector<std::vector<ClipVert>>().swap(clipVerts);

  // One triangle list for the whole scene, in chunk order.
  std::vector<size_t> triBase(chunks.size() + 1, 0), cornerBase(chunks.size() + 1, 0);
  for (size_t c = 0; c < chunks.size(); ++c) {
    triBase[c + 1] = triBase[c] + chunks[c].tris.size();
    cornerBase[c + 1] = cornerBase[c] + chunks[c].corners.size();
  }
  if (triBase.back() > UINT32_MAX) throw std::invalid_argument("too many triangles");
  // Left uninitialised: every element is written below.
  const size_t numTris = triBase.back();
  std::unique_ptr<ScreenTri[]> tris(new ScreenTri[numTris]);
  std::vector<std::array<Point3, 3>> corners(cornerBase.back());
  ParallelFor(chunks.size(), threads, [&](size_t c, int) {
    ChunkOut& ch = chunks[c];
    for (size_t i = 0; i < ch.tris.size(); ++i) {
      ScreenTri t = ch.tris[i];
      if (t.corners >= 0) t.corners += static_cast<int32_t>(cornerBase[c]);
      tris[triBase[c] + i] = t;
    }
    std::copy(ch.corners.begin(), ch.corners.end(), corners.begin() + static_cast<std::ptrdiff_t>(cornerBase[c]));
    std::vector<ScreenTri>().swap(ch.tris);
    std::vector<std::array<Point3, 3>>().swap(ch.corners);
  });
  std::vector<ChunkOut>().swap(chunks);

  // Binning: each tile lists its triangles in scene order (count, then fill).
  const int tilesX = (options.width + kTile - 1) / kTile, tilesY = (options.height + kTile - 1) / kTile;
  const size_t numTiles = static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY);
  const size_t binChunks = std::min<size_t>(static_cast<size_t>(threads), std::max<size_t>(numTris / 4096, 1));
  const size_t perBinChunk = (numTris + binChunks - 1) / binChunks;
  std::vector<std::vector<uint32_t>> counts(binChunks, std::vector<uint32_t>(numTiles, 0));
  auto forTiles = [&](const ScreenTri& t, auto&& fn) {
    const TileRange r = TilesOf(t, tilesX, tilesY);
    for (int ty = r.ty0; ty <= r.ty1; ++ty) {
      for (int tx = r.tx0; tx <= r.tx1; ++tx) fn(static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx));
    }
  };
  ParallelFor(binChunks, threads, [&](size_t c, int) {
    const size_t end = std::min(numTris, (c + 1) * perBinChunk);
    for (size_t i = c * perBinChunk; i < end; ++i) forTiles(tris[i], [&](size_t tile) { ++counts[c][tile]; });
  });
  std::vector<size_t> tileStart(numTiles + 1, 0);
  for (size_t tile = 0; tile < numTiles; ++tile) {
    size_t sum = tileStart[tile];
    for (size_t c = 0; c < binChunks; ++c) {
      const uint32_t n = counts[c][tile];
      counts[c][tile] = static_cast<uint32_t>(sum - tileStart[tile]);  // this chunk's offset within the tile
      sum += n;
    }
    tileStart[tile + 1] = sum;
  }
  std::vector<uint32_t> bins(tileStart.back());
  ParallelFor(binChunks, threads, [&](size_t c, int) {
    const size_t end = std::min(numTris, (c + 1) * perBinChunk);
    for (size_t i = c * perBinChunk; i < end; ++i) {
      forTiles(tris[i], [&](size_t tile) { bins[tileStart[tile] + counts[c][tile]++] = static_cast<uint32_t>(i); });
    }
  });
  std::vector<std::vector<uint32_t>>().swap(counts);

  // Tiles: visibility of every sample, then one shading call per covered sample.
  const std::vector<std::pair<int, int>> offsets = SampleOffsets(options.samples);
  const size_t spp = offsets.size();
  Image image(options.width, options.height);
  const float invSamples = 1.0f / static_cast<float>(spp);
  std::vector<PreviewShadeContext> contexts;
  contexts.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) contexts.emplace_back(prepared, options.ior);
  struct TileBuffers {
    std::vector<float> depth;
    std::vector<uint32_t> id;
    std::vector<Point3> weights;  // perspective-correct weights of the screen triangle's corners
  };
  std::vector<TileBuffers> buffers(static_cast<size_t>(threads));

  ParallelFor(
      numTiles, threads,
      [&](size_t tile, int worker) {
        PreviewShadeContext& sc = contexts[static_cast<size_t>(worker)];
        TileBuffers& buf = buffers[static_cast<size_t>(worker)];
        const int x0 = static_cast<int>(tile % static_cast<size_t>(tilesX)) * kTile;
        const int y0 = static_cast<int>(tile / static_cast<size_t>(tilesX)) * kTile;
        const int x1 = std::min(x0 + kTile, options.width), y1 = std::min(y0 + kTile, options.height);
        const size_t tw = static_cast<size_t>(x1 - x0);
        const size_t cells = tw * static_cast<size_t>(y1 - y0) * spp;
        buf.depth.assign(cells, -1.0f);
        buf.id.assign(cells, UINT32_MAX);
        buf.weights.resize(cells);
        auto cell = [&](int px, int py, int sIndex) {
          return (static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0)) * spp + static_cast<size_t>(sIndex);
        };

        RasterTri rt;
        for (size_t b = tileStart[tile]; b < tileStart[tile + 1]; ++b) {
          const uint32_t id = bins[b];
          const ScreenTri& t = tris[id];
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
              const uint32_t id = buf.id[c];
              AColor col = options.background;
              if (id != UINT32_MAX) {
                const ScreenTri& t = tris[id];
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
            image.at(px, py) = spp == 1 ? AColor(r, g, bl, a) : AColor(r * invSamples, g * invSamples, bl * invSamples, a * invSamples);
          }
        }
      },
      &options.progress);
  return image;
}

}  // namespace velquin::render

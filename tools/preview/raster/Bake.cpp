#include "raster/Bake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <thread>

#include "raster/Dilate.h"
#include "raster/Raster.h"
#include "raster/ShadeContext.h"
#include "raster/WorkerPool.h"

namespace velquin::render {

namespace {

constexpr int kTile = 32;  // texels per side of a shading tile
constexpr size_t kFacesPerChunk = 4096;
constexpr int kUdimSlots = kUdimColumns * kUdimRows;

// A triangle (or a clipped piece of one) in one UV tile's texel grid.
struct UvTri {
  int32_t x[3], y[3];  // fixed point, 1/kSubPixel texel, from the tile's top left
  uint32_t object, face;
  int32_t corners;  // index into the clipped-corner table, -1 for a whole face
  uint32_t slot;    // u tile + kUdimColumns * v tile
};

struct ChunkOut {
  std::vector<UvTri> tris;
  std::vector<std::array<Point3, 3>> corners;
  size_t outside = 0;
};

// A vertex in a tile's texel coordinates with its barycentric position in the face.
struct ClipVert {
  double x, y;
  Point3 bary;
};

// Pieces are clipped to one tile of margin around their tile, which keeps
// the fixed-point edge functions far inside 64 bits for every image size;
// the clip edges lie outside the tile and cover none of its texels.
struct Guard {
  double lo[2], hi[2];
};

double PlaneDistance(const ClipVert& v, int plane, const Guard& g) {
  switch (plane) {
    case 0:
      return v.x - g.lo[0];
    case 1:
      return g.hi[0] - v.x;
    case 2:
      return v.y - g.lo[1];
    default:
      return g.hi[1] - v.y;
  }
}

// The crossing of edge (p, q) with a plane, computed from the
// lexicographically smaller end so that faces sharing the edge get the same
// point and stay watertight.
ClipVert Intersect(const ClipVert& p, const ClipVert& q, int plane, const Guard& g) {
  const bool swap = q.x < p.x || (q.x == p.x && q.y < p.y);
  const ClipVert& a = swap ? q : p;
  const ClipVert& b = swap ? p : q;
  const double da = PlaneDistance(a, plane, g), db = PlaneDistance(b, plane, g);
  const double t = da / (da - db);
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.bary + (b.bary - a.bary) * static_cast<float>(t)};
}

void ClipPolygon(std::vector<ClipVert>& poly, std::vector<ClipVert>& scratch, int plane, const Guard& g) {
  scratch.clear();
  for (size_t i = 0; i < poly.size(); ++i) {
    const ClipVert& p = poly[i];
    const ClipVert& q = poly[(i + 1) % poly.size()];
    const bool pin = PlaneDistance(p, plane, g) >= 0, qin = PlaneDistance(q, plane, g) >= 0;
    if (pin) scratch.push_back(p);
    if (pin != qin) scratch.push_back(Intersect(p, q, plane, g));
  }
  poly.swap(scratch);
}

int32_t RoundFixed(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void PushTriangle(UvTri& t, ChunkOut& out) {
  const int64_t area = (int64_t{t.x[1]} - t.x[0]) * (int64_t{t.y[2]} - t.y[0]) -
                       (int64_t{t.y[1]} - t.y[0]) * (int64_t{t.x[2]} - t.x[0]);
  if (area != 0) out.tris.push_back(t);
}

struct Layout {
  int width, height;
  bool udim;
};

// Places faces [f0, f1) of one object in the tiles whose texel centres
// their UVs can reach.
void SetupFaces(const Layout& s, const MapChannel& uv, uint32_t object, size_t f0, size_t f1, ChunkOut& out) {
  std::vector<ClipVert> poly, scratch;
  const double w = s.width, h = s.height;
  for (size_t f = f0; f < f1; ++f) {
    const FaceIndices& tf = uv.tfaces[f];
    const Point3 p[3] = {uv.tverts[tf[0]], uv.tverts[tf[1]], uv.tverts[tf[2]]};
    if (!std::isfinite(p[0].x + p[0].y + p[1].x + p[1].y + p[2].x + p[2].y)) {
      ++out.outside;
      continue;
    }
    // Texel coordinates across all tiles: gx right from u = 0, gy down from v = 0.
    double gx[3], gy[3];
    for (int i = 0; i < 3; ++i) {
      gx[i] = static_cast<double>(p[i].x) * w;
      gy[i] = -static_cast<double>(p[i].y) * h;
    }
    const double minX = std::min({gx[0], gx[1], gx[2]}), maxX = std::max({gx[0], gx[1], gx[2]});
    const double minY = std::min({gy[0], gy[1], gy[2]}), maxY = std::max({gy[0], gy[1], gy[2]});
    const int columns = s.udim ? kUdimColumns : 1, rows = s.udim ? kUdimRows : 1;
    if (minX < 0 || maxX > columns * w || maxY > 0 || minY < -rows * h) ++out.outside;
    // The texel centres (k + 0.5) within the box, and the tiles they lie in.
    const double limit = 4.0 * kUdimRows * kMaxImageSide;  // beyond every tile
    auto first = [&](double lo) { return static_cast<int64_t>(std::ceil(std::max(lo, -limit) - 0.5)); };
    auto last = [&](double hi) { return static_cast<int64_t>(std::floor(std::min(hi, limit) - 0.5)); };
    const int64_t cx0 = first(minX), cx1 = last(maxX), cy0 = first(minY), cy1 = last(maxY);
    if (cx0 > cx1 || cy0 > cy1) continue;
    const int64_t tu0 = std::max<int64_t>(FloorDiv(cx0, s.width), 0);
    const int64_t tu1 = std::min<int64_t>(FloorDiv(cx1, s.width), columns - 1);
    const int64_t tv0 = std::max<int64_t>(-FloorDiv(cy1, s.height) - 1, 0);
    const int64_t tv1 = std::min<int64_t>(-FloorDiv(cy0, s.height) - 1, rows - 1);
    for (int64_t tv = tv0; tv <= tv1; ++tv) {
      for (int64_t tu = tu0; tu <= tu1; ++tu) {
        UvTri t;
        t.object = object;
        t.face = static_cast<uint32_t>(f);
        t.corners = -1;
        t.slot = static_cast<uint32_t>(tu + kUdimColumns * tv);
        // Into the tile's texel grid (top left at u = tu, v = tv + 1).
        const double ox = static_cast<double>(tu) * w, oy = -static_cast<double>(tv + 1) * h;
        const Guard g{{-w, -h}, {2 * w, 2 * h}};
        bool inside = true;
        poly.clear();
        for (int i = 0; i < 3; ++i) {
          const ClipVert v{gx[i] - ox, gy[i] - oy,
                           Point3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f)};
          for (int plane = 0; plane < 4; ++plane) inside = inside && PlaneDistance(v, plane, g) >= 0;
          poly.push_back(v);
        }
        if (inside) {
          for (int i = 0; i < 3; ++i) {
            t.x[i] = RoundFixed(poly[static_cast<size_t>(i)].x * kSubPixel);
            t.y[i] = RoundFixed(poly[static_cast<size_t>(i)].y * kSubPixel);
          }
          PushTriangle(t, out);
          continue;
        }
        for (int plane = 0; plane < 4 && poly.size() >= 3; ++plane) ClipPolygon(poly, scratch, plane, g);
        for (size_t i = 1; i + 1 < poly.size(); ++i) {
          const ClipVert* v[3] = {&poly[0], &poly[i], &poly[i + 1]};
          for (int k = 0; k < 3; ++k) {
            t.x[k] = RoundFixed(v[k]->x * kSubPixel);
            t.y[k] = RoundFixed(v[k]->y * kSubPixel);
          }
          t.corners = static_cast<int32_t>(out.corners.size());
          const size_t before = out.tris.size();
          PushTriangle(t, out);
          if (out.tris.size() > before) out.corners.push_back({v[0]->bary, v[1]->bary, v[2]->bary});
        }
      }
    }
  }
}

std::string ChannelList(const SceneObject& obj) {
  if (obj.maps.empty()) return "the mesh has no mapping channels";
  std::string list;
  for (const auto& entry : obj.maps) list += (list.empty() ? "" : ", ") + std::to_string(entry.first);
  return (obj.maps.size() == 1 ? "the mesh has mapping channel " : "the mesh has mapping channels ") + list;
}

}  // namespace

BakeStats Bake(const Scene& scene, const std::vector<MapEvaluator*>& maps, const BakeOptions& options,
               const BakeSink& sink) {
  if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide ||
      options.height > kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(kMaxImageSide) + " on each side");
  }
  if (options.padding < 0 || options.padding > kMaxPadding) {
    throw std::invalid_argument("padding must be 0.." + std::to_string(kMaxPadding) + " texels");
  }
  for (const SceneObject& obj : scene.objects) {
    if (!obj.maps.count(options.channel)) {
      throw BakeError(obj.name + ": no mapping channel " + std::to_string(options.channel) + " to bake (" +
                      ChannelList(obj) + ")");
    }
    const std::string err = ValidateObject(obj);
    if (!err.empty()) throw std::invalid_argument(obj.name + ": " + err);
  }
  const int threads = options.threads > 0
                          ? options.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Layout layout{options.width, options.height, options.udim};
  WorkerPool pool(threads);

  // Triangle setup in runs of faces, in scene order.
  struct ChunkIn {
    uint32_t object;
    size_t f0, f1;
  };
  std::vector<ChunkIn> chunksIn;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numFaces);
    for (size_t f = 0; f < n; f += kFacesPerChunk)
      chunksIn.push_back({static_cast<uint32_t>(o), f, std::min(n, f + kFacesPerChunk)});
  }
  std::vector<ChunkOut> chunks(chunksIn.size());
  pool.Run(chunksIn.size(), [&](size_t c, int) {
    const ChunkIn& in = chunksIn[c];
    SetupFaces(layout, scene.objects[in.object].maps.at(options.channel), in.object, in.f0, in.f1, chunks[c]);
  });

  BakeStats stats;
  std::vector<size_t> cornerBase(chunks.size() + 1, 0);
  std::vector<size_t> slotStart(kUdimSlots + 1, 0);  // triangles by UV tile: counts, then starts
  for (size_t c = 0; c < chunks.size(); ++c) {
    stats.trianglesOutside += chunks[c].outside;
    cornerBase[c + 1] = cornerBase[c] + chunks[c].corners.size();
    for (const UvTri& t : chunks[c].tris) ++slotStart[t.slot + 1];
  }
  std::vector<std::array<Point3, 3>> corners(cornerBase.back());
  for (size_t c = 0; c < chunks.size(); ++c) {
    std::copy(chunks[c].corners.begin(), chunks[c].corners.end(),
              corners.begin() + static_cast<std::ptrdiff_t>(cornerBase[c]));
    for (UvTri& t : chunks[c].tris) {
      if (t.corners >= 0) t.corners += static_cast<int32_t>(cornerBase[c]);
    }
  }
  // The triangles of each UV tile, in scene order; without udim tile 1001
  // is baked even when no triangle reaches it.
  std::vector<int> slots;
  for (int s = 0; s < kUdimSlots; ++s) {
    if (slotStart[static_cast<size_t>(s) + 1] > 0 || (!options.udim && s == 0)) slots.push_back(s);
    slotStart[static_cast<size_t>(s) + 1] += slotStart[static_cast<size_t>(s)];
  }
  std::vector<const UvTri*> bySlot(slotStart.back());
  {
    std::vector<size_t> fill(slotStart.begin(), slotStart.end() - 1);
    for (const ChunkOut& chunk : chunks) {
      for (const UvTri& t : chunk.tris) bySlot[fill[t.slot]++] = &t;
    }
  }

  const int tilesX = (options.width + kTile - 1) / kTile, tilesY = (options.height + kTile - 1) / kTile;
  const size_t numTiles = static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY);
  PreparedScene prepared(scene, options.request);
  struct alignas(64) Worker {
    Worker(PreparedScene& p, float ior) : sc(p, ior) { sc.SetViewAlongNormal(true); }
    PreviewShadeContext sc;
    std::vector<const UvTri*> id;
    std::vector<uint8_t> hits;  // 1 once a triangle covers the texel, 2 once a second does
    std::vector<Point3> bary;
  };
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < pool.size(); ++t) workers.push_back(std::make_unique<Worker>(prepared, options.ior));
  const std::vector<std::pair<int, int>> centre = {
      {static_cast<int>(kSubPixel / 2), static_cast<int>(kSubPixel / 2)}};
  const AColor background(0, 0, 0, 0);
  const size_t texels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);

  // One UV tile at a time, so that only one tile's images are held.
  for (size_t si = 0; si < slots.size(); ++si) {
    const size_t s = static_cast<size_t>(slots[si]);
    const UvTri* const* tris = bySlot.data() + slotStart[s];
    const size_t count = slotStart[s + 1] - slotStart[s];

    // Binning: each shading tile lists its triangles in scene order (count,
    // then fill), by groups of consecutive triangles.
    const size_t groups =
        std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(pool.size()), count / 1024));
    auto group = [&](size_t g) {
      return std::pair<size_t, size_t>(g * count / groups, (g + 1) * count / groups);
    };
    auto forTiles = [&](const UvTri& t, auto&& fn) {
      const int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
      const int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
      const int64_t tileFixed = int64_t{kTile} << kSubPixelBits;
      const int64_t tx0 = std::max<int64_t>(FloorDiv(minX, tileFixed), 0),
                    tx1 = std::min<int64_t>(FloorDiv(maxX, tileFixed), tilesX - 1);
      const int64_t ty0 = std::max<int64_t>(FloorDiv(minY, tileFixed), 0),
                    ty1 = std::min<int64_t>(FloorDiv(maxY, tileFixed), tilesY - 1);
      for (int64_t ty = ty0; ty <= ty1; ++ty) {
        for (int64_t tx = tx0; tx <= tx1; ++tx) fn(static_cast<size_t>(ty * tilesX + tx));
      }
    };
    std::vector<std::vector<uint32_t>> counts(groups, std::vector<uint32_t>(numTiles, 0));
    pool.Run(groups, [&](size_t g, int) {
      const auto [i0, i1] = group(g);
      for (size_t i = i0; i < i1; ++i) forTiles(*tris[i], [&](size_t tile) { ++counts[g][tile]; });
    });
    std::vector<size_t> tileStart(numTiles + 1, 0);
    for (size_t tile = 0; tile < numTiles; ++tile) {
      size_t sum = tileStart[tile];
      for (size_t g = 0; g < groups; ++g) {
        const uint32_t n = counts[g][tile];
        counts[g][tile] = static_cast<uint32_t>(sum - tileStart[tile]);
        sum += n;
      }
      tileStart[tile + 1] = sum;
    }
    std::unique_ptr<const UvTri*[]> bins(new const UvTri*[tileStart.back()]);
    pool.Run(groups, [&](size_t g, int) {
      const auto [i0, i1] = group(g);
      for (size_t i = i0; i < i1; ++i) {
        forTiles(*tris[i], [&](size_t tile) { bins[tileStart[tile] + counts[g][tile]++] = tris[i]; });
      }
    });
    std::vector<std::vector<uint32_t>>().swap(counts);

    // Cleared images; the shading tiles write the covered texels.
    BakeTile out;
    out.number = kUdimFirst + static_cast<int>(s);
    for (size_t m = 0; m < maps.size(); ++m)
      out.layers.push_back(Image::Unwritten(options.width, options.height));
    out.coverage.assign(texels, 0);
    out.faceIds.assign(texels, kNoFace);
    // Cleared in bands of rows, one band per thread at a time: the threads
    // fault in disjoint parts of the images instead of contending for the
    // same page tables, as shading tiles of one row would.
    const int rowsPerBand = std::max(
        1, static_cast<int>((size_t{2} << 20) / (static_cast<size_t>(options.width) * sizeof(AColor))));
    pool.Run(static_cast<size_t>((options.height + rowsPerBand - 1) / rowsPerBand), [&](size_t band, int) {
      const int y0 = static_cast<int>(band) * rowsPerBand, y1 = std::min(options.height, y0 + rowsPerBand);
      for (Image& layer : out.layers) {
        std::uninitialized_fill_n(
            &layer.at(0, y0), static_cast<size_t>(y1 - y0) * static_cast<size_t>(options.width), background);
      }
    });
    std::vector<size_t> overlaps(numTiles, 0);
    const double share = 1.0 / static_cast<double>(slots.size());
    pool.Run(numTiles,
             [&](size_t tile, int worker) {
               Worker& buf = *workers[static_cast<size_t>(worker)];
               const int x0 = static_cast<int>(tile % static_cast<size_t>(tilesX)) * kTile;
               const int y0 = static_cast<int>(tile / static_cast<size_t>(tilesX)) * kTile;
               const int x1 = std::min(x0 + kTile, options.width), y1 = std::min(y0 + kTile, options.height);
               const size_t tw = static_cast<size_t>(x1 - x0);
               buf.id.assign(tw * static_cast<size_t>(y1 - y0), nullptr);
               buf.hits.assign(buf.id.size(), 0);
               buf.bary.resize(buf.id.size());
               size_t overlapping = 0;
               RasterTri rt;
               for (size_t b = tileStart[tile]; b < tileStart[tile + 1]; ++b) {
                 const UvTri& t = *bins[b];
                 const int64_t fx[3] = {t.x[0], t.x[1], t.x[2]}, fy[3] = {t.y[0], t.y[1], t.y[2]};
                 if (!SetupRasterTri(fx, fy, rt)) continue;
                 const double invArea = 1.0 / static_cast<double>(rt.area2);
                 CoverTriangle(rt, x0, y0, x1, y1, centre, [&](int px, int py, int, const int64_t(&e)[3]) {
                   const size_t c = static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0);
                   // The later triangle wins; a texel counts once however many cover it.
                   if (buf.hits[c] == 1) ++overlapping;
                   buf.hits[c] = static_cast<uint8_t>(std::min(buf.hits[c] + 1, 2));
                   buf.id[c] = &t;
                   Point3 q(static_cast<float>(static_cast<double>(e[0]) * invArea),
                            static_cast<float>(static_cast<double>(e[1]) * invArea),
                            static_cast<float>(static_cast<double>(e[2]) * invArea));
                   if (rt.swapped) std::swap(q.y, q.z);  // back to the stored corner order
                   if (t.corners >= 0) {
                     const std::array<Point3, 3>& cs = corners[static_cast<size_t>(t.corners)];
                     q = cs[0] * q.x + cs[1] * q.y + cs[2] * q.z;
                   }
                   buf.bary[c] = q;
                 });
               }
               overlaps[tile] = overlapping;
               for (int py = y0; py < y1; ++py) {
                 for (int px = x0; px < x1; ++px) {
                   const size_t c = static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0);
                   const size_t texel =
                       static_cast<size_t>(py) * static_cast<size_t>(options.width) + static_cast<size_t>(px);
                   const UvTri* t = buf.id[c];
                   if (!t) continue;
                   out.coverage[texel] = 1;
                   out.faceIds[texel] = t->face;
                   buf.sc.Set(static_cast<int>(t->object), static_cast<int>(t->face), buf.bary[c]);
                   for (size_t m = 0; m < maps.size(); ++m) {
                     AColor col = maps[m]->Eval(buf.sc);
                     col.a = 1.0f;
                     out.layers[m].pixels[texel] = col;
                   }
                 }
               }
             },
             {&options.progress, static_cast<double>(si) * share, static_cast<double>(si + 1) * share});
    for (size_t n : overlaps) stats.overlappingTexels += n;
    // With udim, a tile that triangles reach without covering a texel centre is left out.
    if (options.udim && std::find(out.coverage.begin(), out.coverage.end(), 1) == out.coverage.end())
      continue;
    // Padding, the same for every layer.
    if (options.padding > 0) {
      const std::vector<PaddingTexel> padding =
          PaddingSources(out.coverage, options.width, options.height, options.padding);
      for (Image& layer : out.layers) ApplyPadding(layer, padding);
    }
    sink(out);
  }
  if (options.progress) options.progress(1.0);
  return stats;
}

unsigned long long EstimateBakeBytes(const Scene& scene, const BakeOptions& options, size_t layers) {
  using Bytes = unsigned long long;
  const Bytes w = static_cast<Bytes>(std::max(options.width, 0)),
              h = static_cast<Bytes>(std::max(options.height, 0));
  const Bytes threads = static_cast<Bytes>(
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()));
  Bytes faces = 0;
  for (const SceneObject& obj : scene.objects) faces += static_cast<Bytes>(std::max(obj.mesh.numFaces, 0));
  const Bytes tiles = ((w + kTile - 1) / kTile) * ((h + kTile - 1) / kTile);
  // A triangle in a few UV tiles, and in a few shading tiles of each, is a
  // generous bound for meshes of many small triangles.
  const Bytes pieces = faces * 2;
  Bytes bytes = pieces * (sizeof(UvTri) + sizeof(void*)) + pieces * 4 * sizeof(void*);
  bytes +=
      std::min<Bytes>(threads, std::max<Bytes>(1, pieces / 1024)) * tiles * sizeof(uint32_t);  // bin counts
  bytes += threads * kTile * kTile * (sizeof(void*) + 1 + sizeof(Point3));  // per-thread buffers
  bytes += w * h * (static_cast<Bytes>(layers) * sizeof(AColor) + 1);       // one tile
  bytes += w * h * (1 + sizeof(int32_t) + sizeof(PaddingTexel));            // its padding
  return bytes;
}

BakeResult BakeToMemory(const Scene& scene, const std::vector<MapEvaluator*>& maps,
                        const BakeOptions& options) {
  BakeResult result;
  result.stats = Bake(scene, maps, options, [&](BakeTile& tile) { result.tiles.push_back(std::move(tile)); });
  return result;
}

}  // namespace velquin::render

#include "raster/Bake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "image/FaceId.h"
#include "raster/Binning.h"
#include "raster/Clip.h"
#include "raster/Dilate.h"
#include "raster/ProjectionBake.h"
#include "raster/Raster.h"
#include "raster/ShadeContext.h"
#include "raster/TileRaster.h"
#include "parallel/Threads.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {

namespace {

constexpr int kUdimSlots = kUdimColumns * kUdimRows;

// Pieces are clipped to one tile of margin around their tile, which keeps
// the fixed-point edge functions far inside 64 bits for every image size;
// the clip edges lie outside the tile and cover none of its texels.
struct GuardPlanes {
  double lo[2], hi[2];
  double operator()(const ClipVert& v, int plane) const {
    switch (plane) {
      case 0: return v.x - lo[0];
      case 1: return hi[0] - v.x;
      case 2: return v.y - lo[1];
      default: return hi[1] - v.y;
    }
  }
};
constexpr int kGuardPlanes = 4;
constexpr uint32_t kEveryGuardPlane = (1u << kGuardPlanes) - 1;
// A face clipped to the guard box: at most seven corners, five triangles.
constexpr size_t kMaxPiecesPerTile = 5;

// The UV tiles whose texel centres a face's UVs can reach.
struct Placement {
  double gx[3], gy[3];  // texel coordinates across all tiles: gx right from u = 0, gy down from v = 0
  int64_t tu0, tu1, tv0, tv1;  // tu0 > tu1 or tv0 > tv1: none
  bool finite, beyond;  // beyond: some UV lies past the tiles baked
};

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

Placement Place(const BakeOptions& o, const MapChannel& uv, size_t f) {
  Placement pl{};
  const FaceIndices& tf = uv.tfaces[f];
  const Point3 p[3] = {uv.tverts[tf[0]], uv.tverts[tf[1]], uv.tverts[tf[2]]};
  pl.tu0 = pl.tv0 = 0;
  pl.tu1 = pl.tv1 = -1;
  pl.finite = std::isfinite(p[0].x + p[0].y + p[1].x + p[1].y + p[2].x + p[2].y);
  if (!pl.finite) return pl;
  const double w = o.width, h = o.height;
  for (int i = 0; i < 3; ++i) {
    pl.gx[i] = static_cast<double>(p[i].x) * w;
    pl.gy[i] = -static_cast<double>(p[i].y) * h;
  }
  const double minX = std::min({pl.gx[0], pl.gx[1], pl.gx[2]}), maxX = std::max({pl.gx[0], pl.gx[1], pl.gx[2]});
  const double minY = std::min({pl.gy[0], pl.gy[1], pl.gy[2]}), maxY = std::max({pl.gy[0], pl.gy[1], pl.gy[2]});
  const int columns = o.udim ? kUdimColumns : 1, rows = o.udim ? kUdimRows : 1;
  pl.beyond = minX < 0 || maxX > columns * w || maxY > 0 || minY < -rows * h;
  // The texel centres (k + 0.5) within the box, and the tiles they lie in.
  // Coordinates are clamped to a range beyond every tile first, so that
  // UVs of any size convert to integers soundly.
  const double limit = 4.0 * kUdimRows * limits::kMaxImageSide;
  auto first = [&](double lo) { return static_cast<int64_t>(std::ceil(std::clamp(lo, -limit, limit) - 0.5)); };
  auto last = [&](double hi) { return static_cast<int64_t>(std::floor(std::clamp(hi, -limit, limit) - 0.5)); };
  const int64_t cx0 = first(minX), cx1 = last(maxX), cy0 = first(minY), cy1 = last(maxY);
  if (cx0 > cx1 || cy0 > cy1) return pl;
  pl.tu0 = std::max<int64_t>(FloorDiv(cx0, o.width), 0);
  pl.tu1 = std::min<int64_t>(FloorDiv(cx1, o.width), columns - 1);
  pl.tv0 = std::max<int64_t>(-FloorDiv(cy1, o.height) - 1, 0);
  pl.tv1 = std::min<int64_t>(-FloorDiv(cy0, o.height) - 1, rows - 1);
  return pl;
}

// The guard box of a tile, in its own texel grid.
GuardPlanes Guard(const BakeOptions& o) {
  const double w = o.width, h = o.height;
  return GuardPlanes{{-w, -h}, {2 * w, 2 * h}};
}

// The face's corners in UV tile (tu, tv)'s texel grid (top left at u = tu,
// v = tv + 1), and whether they all lie inside the guard box.
bool CornersInTile(const BakeOptions& o, const Placement& pl, int64_t tu, int64_t tv, std::vector<ClipVert>& poly) {
  const double ox = static_cast<double>(tu) * o.width, oy = -static_cast<double>(tv + 1) * o.height;
  const GuardPlanes guard = Guard(o);
  bool inside = true;
  poly.clear();
  for (int i = 0; i < 3; ++i) {
    const ClipVert v{pl.gx[i] - ox, pl.gy[i] - oy, 1.0, CornerBary(i)};
    for (int plane = 0; plane < kGuardPlanes; ++plane) inside = inside && guard(v, plane) >= 0;
    poly.push_back(v);
  }
  return inside;
}

// A run of faces placed in the UV tiles: the screen triangles of every tile
// they reach, grouped by tile (slot = u tile + kUdimColumns * v tile), in
// face order within each.
struct BakeChunk {
  TriangleChunk tris;
  struct SlotRun {
    uint32_t slot;
    size_t first, count;
  };
  std::vector<SlotRun> runs;  // by ascending slot
  size_t outside = 0;
};

// Places faces [f0, f1) of one object in the tiles whose texel centres
// their UVs can reach.
void SetupFaces(const BakeOptions& o, const MapChannel& uv, uint32_t object, size_t f0, size_t f1, BakeChunk& out) {
  std::vector<ClipVert> poly, scratch;
  // While the pieces are made: each triangle's tile, and the index of its
  // corner barycentrics (or -1), which become pointers once `corners` has
  // stopped growing.
  std::vector<uint32_t> slots;
  std::vector<int64_t> cornerIndex;
  std::vector<ScreenTri>& tris = out.tris.tris;
  std::vector<Point3>& corners = out.tris.corners;
  auto push = [&](ScreenTri& t, uint32_t slot, const ClipVert* const* clipped) {
    const int64_t area = (int64_t{t.x[1]} - t.x[0]) * (int64_t{t.y[2]} - t.y[0]) -
                         (int64_t{t.y[1]} - t.y[0]) * (int64_t{t.x[2]} - t.x[0]);
    if (area == 0) return;
    tris.push_back(t);
    slots.push_back(slot);
    cornerIndex.push_back(clipped ? static_cast<int64_t>(corners.size()) : -1);
    if (clipped) {
      for (int k = 0; k < 3; ++k) corners.push_back(clipped[k]->bary);
    }
  };
  const GuardPlanes guard = Guard(o);
  for (size_t f = f0; f < f1; ++f) {
    const Placement pl = Place(o, uv, f);
    if (!pl.finite || pl.beyond) ++out.outside;
    for (int64_t tv = pl.tv0; tv <= pl.tv1; ++tv) {
      for (int64_t tu = pl.tu0; tu <= pl.tu1; ++tu) {
        const uint32_t slot = static_cast<uint32_t>(tu + kUdimColumns * tv);
        ScreenTri t;
        t.invW[0] = t.invW[1] = t.invW[2] = 1.0f;
        t.object = object;
        t.face = static_cast<uint32_t>(f);
        t.corners = nullptr;
        if (CornersInTile(o, pl, tu, tv, poly)) {
          for (int i = 0; i < 3; ++i) {
            t.x[i] = RoundToSubPixel(poly[static_cast<size_t>(i)].x * kSubPixel);
            t.y[i] = RoundToSubPixel(poly[static_cast<size_t>(i)].y * kSubPixel);
          }
          push(t, slot, nullptr);
          continue;
        }
        ClipToPlanes(poly, scratch, kEveryGuardPlane, kGuardPlanes, guard);
        for (size_t i = 1; i + 1 < poly.size(); ++i) {
          const ClipVert* v[3] = {&poly[0], &poly[i], &poly[i + 1]};
          for (int k = 0; k < 3; ++k) {
            t.x[k] = RoundToSubPixel(v[k]->x * kSubPixel);
            t.y[k] = RoundToSubPixel(v[k]->y * kSubPixel);
          }
          push(t, slot, v);
        }
      }
    }
  }
  for (size_t i = 0; i < tris.size(); ++i) {
    if (cornerIndex[i] >= 0) tris[i].corners = corners.data() + cornerIndex[i];
  }
  // Grouped by tile, keeping face order within each (a stable sort;
  // without udim every triangle is in tile 1001 already).
  if (tris.empty()) return;
  if (std::all_of(slots.begin(), slots.end(), [&](uint32_t s) { return s == slots.front(); })) {
    out.runs.push_back({slots.front(), 0, tris.size()});
    return;
  }
  std::vector<uint32_t> order(tris.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return slots[a] < slots[b]; });
  std::vector<ScreenTri> grouped(tris.size());
  for (size_t i = 0; i < order.size(); ++i) grouped[i] = tris[order[i]];
  tris.swap(grouped);
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t slot = slots[order[i]];
    if (out.runs.empty() || out.runs.back().slot != slot) out.runs.push_back({slot, i, 0});
    ++out.runs.back().count;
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
  if (options.width < 1 || options.height < 1 || options.width > limits::kMaxImageSide ||
      options.height > limits::kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(limits::kMaxImageSide) + " on each side");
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
  if (options.tangentNormalLayer >= static_cast<int>(maps.size()))
    throw std::invalid_argument("the tangent-space normal layer is not one of the maps");
  // The tangent-space layer is the redirect's own.
  std::vector<MapEvaluator*> shadedMaps = maps;
  if (options.tangentNormalLayer >= 0) shadedMaps[static_cast<size_t>(options.tangentNormalLayer)] = nullptr;
  const int threads = ThreadsFor(options.threads);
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
  std::vector<BakeChunk> chunks(chunksIn.size());
  pool.Run(chunksIn.size(), [&](size_t c, int) {
    const ChunkIn& in = chunksIn[c];
    SetupFaces(options, scene.objects[in.object].maps.at(options.channel), in.object, in.f0, in.f1, chunks[c]);
  });

  // The triangles of each UV tile, as runs in scene order; without udim
  // tile 1001 is baked even when no triangle reaches it.
  BakeStats stats;
  std::vector<std::vector<TriangleRun>> bySlot(kUdimSlots);
  for (const BakeChunk& chunk : chunks) {
    stats.trianglesOutside += chunk.outside;
    for (const BakeChunk::SlotRun& run : chunk.runs) bySlot[run.slot].push_back({chunk.tris.tris.data() + run.first, run.count});
  }
  std::vector<size_t> slots;
  for (size_t s = 0; s < bySlot.size(); ++s) {
    if (!bySlot[s].empty() || (!options.udim && s == 0)) slots.push_back(s);
  }

  // Projection and tangent-space layers: the texel's sample found elsewhere.
  if (options.stage && options.source) options.stage("building the search tree");
  const std::unique_ptr<BakeRedirect> redirect = MakeBakeRedirect(scene, options, pool);
  if (options.stage) options.stage("baking");
  PreparedScene prepared(redirect ? redirect->shaded() : scene, options.request);
  if (redirect) stats.sourceNotFinite = redirect->sourceNotFinite();
  std::vector<std::unique_ptr<TileShader>> shaders;
  for (int t = 0; t < pool.size(); ++t) {
    shaders.push_back(std::make_unique<TileShader>(prepared, options.ior, true, true));
  }
  // One sample per texel, at its centre.
  const std::vector<std::pair<int, int>> centre = SampleOffsets(1);
  const AColor background(0, 0, 0, 0);
  const size_t texels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);

  // One UV tile at a time, so that only one tile's images are held.
  const double share = 1.0 / static_cast<double>(slots.size());
  for (size_t si = 0; si < slots.size(); ++si) {
    const size_t s = slots[si];
    const double from = static_cast<double>(si) * share;
    Bins bins(pool, std::move(bySlot[s]), options.width, options.height, {&options.progress, from, from});
    BakeTile out;
    out.number = kUdimFirst + static_cast<int>(s);
    out.layers = LayersForTiles(shadedMaps.size(), options.width, options.height);
    out.coverage.resize(texels);  // the tiles write every texel's coverage and face
    out.faceIds.resize(texels);
    ShadeTarget target;
    target.width = options.width;
    target.layers = &out.layers;
    target.faceIds = &out.faceIds;
    target.coverage = &out.coverage;
    target.offsets = &centre;
    target.background = background;
    target.visibility = Visibility::LastInOrder;
    target.texels = true;
    target.redirect = redirect.get();
    ShadeTiles(pool, bins, shaders, target, options.width, options.height, shadedMaps,
               {&options.progress, from, from + share});
    // With udim, a tile that triangles reach without covering a texel centre is left out.
    if (options.udim && std::find(out.coverage.begin(), out.coverage.end(), 1) == out.coverage.end())
      continue;
    // Padding, the same for every layer.
    if (options.padding > 0) {
      const std::vector<PaddingTexel> padding =
          PaddingSources(out.coverage, options.width, options.height, options.padding);
      for (Image& layer : out.layers) ApplyPadding(layer, padding);
    }
    out.workers = &pool;
    sink(out);
  }
  for (const auto& shader : shaders) {
    stats.overlappingTexels += static_cast<size_t>(shader->samplesOverlapping());
    stats.texelsMissed += static_cast<size_t>(shader->samplesMissed());
  }
  if (options.progress) options.progress(1.0);
  return stats;
}

unsigned long long EstimateBakeBytes(const Scene& scene, const BakeOptions& options, size_t layers) {
  using u64 = unsigned long long;
  BakeOptions o = options;
  o.width = std::clamp(options.width, 1, limits::kMaxImageSide);
  o.height = std::clamp(options.height, 1, limits::kMaxImageSide);
  const u64 texels = static_cast<u64>(o.width) * static_cast<u64>(o.height);
  const u64 tiles = static_cast<u64>((o.width + kTile - 1) / kTile) * static_cast<u64>((o.height + kTile - 1) / kTile);
  const u64 threads = static_cast<u64>(ThreadsFor(options.threads));
  // Held through the whole bake: the prepared objects, the triangles of
  // every UV tile with their corners (rooms that grow by doubling), and
  // the runs per tile.
  u64 held = (u64{1} << 20) + EstimatePreparedBytes(options.source ? *options.source : scene, options.request) +
             EstimateRedirectBytes(scene, options);
  held += kUdimSlots * sizeof(std::vector<TriangleRun>);
  u64 triangles = 0, entries = 0, largestChunk = 0;
  std::vector<ClipVert> poly;
  for (const SceneObject& obj : scene.objects) {
    const auto it = obj.maps.find(options.channel);
    if (it == obj.maps.end()) continue;
    const MapChannel& uv = it->second;
    const size_t faces = std::min(uv.tfaces.size(), static_cast<size_t>(std::max(obj.mesh.numFaces, 0)));
    u64 chunkTris = 0;
    for (size_t f = 0; f < faces; ++f) {
      const FaceIndices& tf = uv.tfaces[f];
      const bool valid = tf[0] < uv.tverts.size() && tf[1] < uv.tverts.size() && tf[2] < uv.tverts.size();
      const Placement pl = valid ? Place(o, uv, f) : Placement{};
      if (valid && pl.finite && pl.tu0 <= pl.tu1 && pl.tv0 <= pl.tv1) {
        const u64 reached = static_cast<u64>(pl.tu1 - pl.tu0 + 1) * static_cast<u64>(pl.tv1 - pl.tv0 + 1);
        u64 pieces = reached * kMaxPiecesPerTile;
        if (reached == 1 && CornersInTile(o, pl, pl.tu0, pl.tv0, poly)) {
          ScreenTri t{};
          for (int i = 0; i < 3; ++i) {
            t.x[i] = RoundToSubPixel(poly[static_cast<size_t>(i)].x * kSubPixel);
            t.y[i] = RoundToSubPixel(poly[static_cast<size_t>(i)].y * kSubPixel);
          }
          pieces = 1;
          entries += Bins::TilesCovered(t, o.width, o.height);
        } else {
          entries += pieces * tiles;
          held += 2 * pieces * 3 * sizeof(Point3);
        }
        triangles += pieces;
        chunkTris += pieces;
      }
      if ((f + 1) % kFacesPerChunk == 0 || f + 1 == faces) {
        largestChunk = std::max(largestChunk, chunkTris);
        chunkTris = 0;
      }
    }
    held += (faces / kFacesPerChunk + 1) * sizeof(BakeChunk);
  }
  held += 2 * triangles * sizeof(ScreenTri);
  // While the chunks are set up, on every thread: each triangle's tile and
  // corner index (growing by doubling), and the order and copy of the
  // grouping by tile.
  const u64 setup = threads * largestChunk *
                    (2 * (sizeof(uint32_t) + sizeof(int64_t)) + sizeof(uint32_t) + sizeof(ScreenTri));
  // One UV tile at a time: its bins, the shaders' buffers, its layers,
  // coverage and face numbers, and its padding (the texel states, sources
  // and list, and the fronts of one step).
  u64 tilePhase = Bins::EstimateBytes(triangles, entries, o.width, o.height, static_cast<int>(threads));
  tilePhase += threads * (sizeof(TileShader) + TileShader::BufferBytes(layers));
  tilePhase += texels * (static_cast<u64>(layers) * sizeof(AColor) + sizeof(uint8_t) + sizeof(uint32_t)) +
               layers * sizeof(Image);
  if (options.padding > 0) {
    tilePhase += texels * (sizeof(uint8_t) + sizeof(int32_t) + 2 * sizeof(PaddingTexel) + 3 * 2 * sizeof(int32_t));
  }
  return held + std::max(setup, tilePhase);
}

BakeResult BakeToMemory(const Scene& scene, const std::vector<MapEvaluator*>& maps,
                        const BakeOptions& options) {
  BakeResult result;
  result.stats = Bake(scene, maps, options, [&](BakeTile& tile) {
    tile.workers = nullptr;
    result.tiles.push_back(std::move(tile));
  });
  return result;
}

}  // namespace velquin::render

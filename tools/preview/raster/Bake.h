// Baking: the map rendered into a mesh's UV space instead of a camera view.
// Every triangle is rasterised at its UV coordinates of one mapping channel
// (u to the right, v up) by the camera render's raster core (its clipper,
// binning, fill rule and tile shader) at texel centres, and each covered
// texel is shaded at the matching surface point, once per map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/Image.h"
#include "raster/MapEvaluator.h"
#include "raster/Projection.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::render {

class WorkerPool;

struct BakeOptions {
  int width = 1024;
  int height = 1024;
  int channel = 1;    // the mapping channel whose UVs place the triangles
  bool udim = false;  // UVs beyond 0..1 go to UDIM tiles; otherwise they are left out
  int padding = 4;    // texels by which each island is extended outward
  int threads = 0;    // 0: one per core
  float ior = 1.5f;   // what GetIOR answers
  ShadingRequest request = ShadingRequest::All();
  // Projection baking: the scene whose surface the maps are evaluated on,
  // found by a ray from each texel's target point along its normal within
  // `projection` (a distance, or a cage); the request then applies to it.
  // Null: the target's own surface.
  const Scene* source = nullptr;
  ProjectionOptions projection;
  // The map at this index is replaced by the found surface's normal in the
  // target's tangent frame (the channel's tangents: the file's, else
  // computed), 0.5 + 0.5 n; its entry in the maps may be null. -1: none.
  int tangentNormalLayer = -1;
  GreenAxis green = GreenAxis::Up;
  // Called on the calling thread with the finished fraction; may be empty.
  std::function<void(double)> progress;
  // Called on the calling thread as each stage begins: "building the search
  // tree" (of the source, with one), then "baking"; may be empty.
  std::function<void(const char*)> stage;
};

// UDIM tiles: 1001 + u tile + 10 * v tile, u tiles 0..9, v tiles 0..99.
constexpr int kUdimFirst = 1001;
constexpr int kUdimColumns = 10;
constexpr int kUdimRows = 100;
constexpr int kMaxPadding = 1024;

// One UV tile of a bake. Every layer has the same coverage: texels a
// triangle covers carry the map's colour with alpha 1, padding texels the
// colour of the island texel they extend, alpha 1 too (whole, so that a
// reader honouring alpha keeps them), the rest the background (0, 0, 0, 0).
// The exact coverage, padding apart, is `coverage`.
struct BakeTile {
  int number = kUdimFirst;
  std::vector<Image> layers;      // one per map, in the order given
  std::vector<uint8_t> coverage;  // 1 where a triangle covers the texel, row by row from the top
  std::vector<uint32_t> faceIds;  // the covering face's number, kNoFace where none (padding too)
  // The bake's threads, idle while the sink runs, for the sink's own work
  // (encoding the tile's files); null outside the sink.
  WorkerPool* workers = nullptr;
};

struct BakeStats {
  size_t trianglesOutside = 0;   // triangles with UVs beyond 0..1 (beyond the UDIM tiles with udim)
  size_t overlappingTexels = 0;  // texels that more than one triangle covers
  size_t texelsMissed = 0;       // projection: covered texels whose ray found no source (left empty)
  size_t sourceNotFinite = 0;    // projection: source triangles with a corner not a finite number (never found)
};

// A bake the scene cannot make: a mesh without the mapping channel.
struct BakeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives each finished tile on the calling thread (and may move from it).
using BakeSink = std::function<void(BakeTile&)>;

// Bakes each map into the UV space of the scene's objects and hands the
// tiles to the sink one at a time, by ascending number: without udim the one
// tile 1001, with it every tile with covered texels. Where triangles
// overlap, the last in scene and face order wins. The result depends only
// on the scene, the maps and the options other than `threads`. Throws
// BakeError for a missing channel, std::invalid_argument for options out of
// range or a malformed mesh.
BakeStats Bake(const Scene& scene, const std::vector<MapEvaluator*>& maps, const BakeOptions& options,
               const BakeSink& sink);

// The bake's peak heap use for `layers` maps, in bytes, as an upper
// estimate (the prepared scene, the triangles of every UV tile, bins,
// per-thread buffers and one tile's layers, coverage, face numbers and
// padding), so that a caller can refuse a job before it allocates.
unsigned long long EstimateBakeBytes(const Scene& scene, const BakeOptions& options, size_t layers);

// The same with every tile kept in memory.
struct BakeResult {
  std::vector<BakeTile> tiles;
  BakeStats stats;
};
BakeResult BakeToMemory(const Scene& scene, const std::vector<MapEvaluator*>& maps,
                        const BakeOptions& options);

}  // namespace velquin::render

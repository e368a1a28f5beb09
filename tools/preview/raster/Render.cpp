#include "raster/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "raster/Binning.h"
#include "raster/Geometry.h"
#include "raster/Raster.h"
#include "raster/ShadeContext.h"
#include "raster/TileRaster.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {

namespace {

// The share of the progress each stage reports (the tiles take the rest).
constexpr double kCheckedAt = 0.05, kGeometryAt = 0.25, kCountedAt = 0.30;

void CheckOptions(const Scene& scene, const RenderOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > limits::kMaxImageSide || options.height > limits::kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(limits::kMaxImageSide) + " on each side");
  }
  if (options.samples < 1 || options.samples > limits::kMaxSamples) {
    throw std::invalid_argument("samples must be 1.." + std::to_string(limits::kMaxSamples));
  }
  if (options.backFaces != BackFaceMode::Keep && options.backFaces != BackFaceMode::Flip &&
      options.backFaces != BackFaceMode::Cull) {
    throw std::invalid_argument("unknown back-face mode");
  }
  for (const SceneObject& obj : scene.objects) {
    const std::string err = ValidateCounts(obj);
    if (!err.empty()) throw std::invalid_argument(obj.name + ": " + err);
  }
}

// Every face's indices, checked in parallel runs of faces.
void CheckFaces(WorkerPool& pool, const Scene& scene, const ProgressSpan& progress) {
  struct Run {
    size_t object, f0, f1;
  };
  std::vector<Run> runs;
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const size_t n = static_cast<size_t>(scene.objects[o].mesh.numFaces);
    for (size_t f = 0; f < n; f += kFacesPerChunk) runs.push_back({o, f, std::min(n, f + kFacesPerChunk)});
  }
  std::vector<std::string> errors(runs.size());
  pool.Run(
      runs.size(), [&](size_t r, int) { errors[r] = ValidateFaces(scene.objects[runs[r].object], runs[r].f0, runs[r].f1); },
      progress);
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!errors[r].empty()) throw std::invalid_argument(scene.objects[runs[r].object].name + ": " + errors[r]);
  }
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

std::string NothingInView(const RenderStats& stats) {
  if (stats.samplesCovered > 0 || stats.Total() == 0) return {};
  std::string text = "no face of the mesh is in view:";
  const char* sep = " ";
  auto add = [&](unsigned long long n, const char* what) {
    if (n == 0) return;
    text += sep + std::to_string(n) + " " + what;
    sep = ", ";
  };
  add(stats.degenerate, "degenerate");
  add(stats.nonFinite, "not finite");
  add(stats.outside, "out of the view");
  add(stats.culled, "facing away (culled)");
  add(stats.inView, "too small to cover a sample");
  return text;
}

unsigned long long EstimateRenderBytes(const Scene& scene, const RenderOptions& options, size_t layers) {
  using u64 = unsigned long long;
  const int width = std::clamp(options.width, 1, limits::kMaxImageSide), height = std::clamp(options.height, 1, limits::kMaxImageSide);
  const u64 pixels = static_cast<u64>(width) * static_cast<u64>(height);
  const u64 tiles = static_cast<u64>((width + kTile - 1) / kTile) * static_cast<u64>((height + kTile - 1) / kTile);
  const int threads = options.threads.Count();
  const ClipSetup setup = MakeClipSetup(scene, width, height);
  const Matrix3 cameraFromWorld = scene.camera.CameraFromWorld();
  // Held through the whole render: the prepared objects and the screen
  // triangles, with room for every piece of the faces that need clipping.
  u64 held = u64{1} << 20;  // small bookkeeping: per-chunk records, strings, the sample pattern
  held += EstimatePreparedBytes(scene, options.request);
  u64 clipVerts = 0, triangles = 0, entries = 0;
  for (const SceneObject& obj : scene.objects) {
    const u64 faces = static_cast<u64>(std::max(obj.mesh.numFaces, 0));
    const u64 verts = static_cast<u64>(std::max(obj.mesh.numVerts, 0));
    u64 clipped = 0;
    VisitFacesForEstimate(obj, obj.worldFromObject * cameraFromWorld, setup, [&](const ScreenTri* t) {
      if (t) {
        entries += Bins::TilesCovered(*t, width, height);
      } else {
        ++clipped;
        entries += kMaxPiecesPerFace * tiles;
      }
    });
    const u64 tris = faces - clipped + clipped * kMaxPiecesPerFace;
    held += tris * sizeof(ScreenTri) + clipped * kMaxPiecesPerFace * 3 * sizeof(Point3);
    held += (faces / kFacesPerChunk + 1) * (sizeof(TriangleChunk) + sizeof(RenderStats) + sizeof(std::string));
    clipVerts += verts * ClipVertexBytes();
    triangles += tris;
  }
  // The vertices in clip space live only while the triangles are made (a
  // chunk with faces to clip briefly holds its first room as well); the
  // bins, the image and the shaders' buffers come after.
  clipVerts += static_cast<u64>(threads) * kFacesPerChunk * sizeof(ScreenTri);
  u64 tilePhase = Bins::EstimateBytes(triangles, entries, width, height, threads);
  tilePhase += static_cast<u64>(threads) * (sizeof(TileShader) + TileShader::BufferBytes(layers));
  tilePhase += pixels * sizeof(AColor) * std::max<u64>(1, layers) + layers * sizeof(Image);
  // The ids: object and face numbers, and a copy of the objects for the
  // caller's own array when both are asked for.
  if (options.ids) tilePhase += pixels * (sizeof(int32_t) + sizeof(uint32_t));
  if (options.objectIds) tilePhase += pixels * sizeof(int32_t);
  return held + std::max(clipVerts, tilePhase);
}

RenderLayers RenderMaps(const Scene& scene, const std::vector<MapEvaluator*>& maps, const RenderOptions& options) {
  CheckOptions(scene, options);
  std::optional<WorkerPool> ownPool;
  WorkerPool& pool = options.threads.Pool(ownPool);
  const std::function<void(double)>* report = &options.progress;
  CheckFaces(pool, scene, {report, 0.0, kCheckedAt});

  PreparedScene prepared(scene, options.request);
  const ClipSetup setup = MakeClipSetup(scene, options.width, options.height);
  ScreenGeometry geometry = BuildScreenGeometry(pool, prepared, setup, options.backFaces, {report, kCheckedAt, kGeometryAt});
  if (options.stats) *options.stats = geometry.stats;
  Bins bins(pool, RunsOf(geometry.chunks), options.width, options.height, {report, kGeometryAt, kCountedAt});

  RenderLayers out;
  out.layers = LayersForTiles(maps.size(), options.width, options.height);
  const size_t pixels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);
  // The tiles write every pixel's ids.
  std::vector<int32_t>* objectIds = options.ids ? &out.objectIds : options.objectIds;
  if (objectIds) objectIds->resize(pixels);
  if (options.ids) out.faceIds.resize(pixels);
  // With ids and several samples, the pixel centre is one more sample that
  // is found but not shaded, so that the ids are those of one sample.
  std::vector<std::pair<int, int>> offsets = SampleOffsets(options.samples);
  const bool centreSample = options.ids && options.samples > 1;
  if (centreSample) offsets.push_back(SampleOffsets(1).front());
  ShadeTarget target;
  target.width = options.width;
  target.layers = &out.layers;
  target.objectIds = objectIds;
  target.faceIds = options.ids ? &out.faceIds : nullptr;
  target.offsets = &offsets;
  if (centreSample) {
    target.shadedSamples = static_cast<size_t>(options.samples);
    target.idSample = static_cast<size_t>(options.samples);
  }
  target.background = options.background;
  // One shader per worker, each on cache lines of its own.
  std::vector<std::unique_ptr<TileShader>> shaders;
  for (int t = 0; t < pool.size(); ++t) {
    shaders.push_back(std::make_unique<TileShader>(prepared, options.ior, options.backFaces == BackFaceMode::Flip));
  }

  ShadeTiles(pool, bins, shaders, target, options.width, options.height, maps, {report, kCountedAt, 1.0});
  if (options.stats) {
    for (const auto& shader : shaders) options.stats->samplesCovered += shader->samplesCovered();
  }
  if (options.ids && options.objectIds) *options.objectIds = out.objectIds;
  if (*report) (*report)(1.0);
  return out;
}

Image Render(const Scene& scene, MapEvaluator& map, const RenderOptions& options) {
  RenderOptions one = options;
  one.ids = false;
  return std::move(RenderMaps(scene, {&map}, one).layers.front());
}

}  // namespace velquin::render

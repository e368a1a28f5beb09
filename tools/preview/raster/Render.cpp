#include "raster/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "raster/Binning.h"
#include "raster/Geometry.h"
#include "raster/Raster.h"
#include "raster/ShadeContext.h"
#include "raster/TileRaster.h"
#include "raster/WorkerPool.h"

namespace velquin::render {

namespace {

int ThreadCount(const RenderOptions& options) {
  return options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The share of the progress each stage reports (the tiles take the rest).
constexpr double kCheckedAt = 0.05, kGeometryAt = 0.25, kCountedAt = 0.30, kClearedAt = 0.32;

void CheckOptions(const Scene& scene, const RenderOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > kMaxImageSide || options.height > kMaxImageSide) {
    throw std::invalid_argument("image size must be 1.." + std::to_string(kMaxImageSide) + " on each side");
  }
  if (options.samples < 1 || options.samples > kMaxSamples) {
    throw std::invalid_argument("samples must be 1.." + std::to_string(kMaxSamples));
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

// The image filled with the background in bands of rows, one band per
// thread at a time: the threads fault in disjoint parts of it instead of
// contending for the same page tables, as tiles of one row would.
Image ClearedImage(WorkerPool& pool, const RenderOptions& options, const ProgressSpan& progress) {
  Image image = Image::Unwritten(options.width, options.height);
  const size_t rowBytes = static_cast<size_t>(options.width) * sizeof(AColor);
  const int rowsPerBand = static_cast<int>(std::max<size_t>(1, kPageTableReach / rowBytes));
  const int bands = (options.height + rowsPerBand - 1) / rowsPerBand;
  pool.Run(
      static_cast<size_t>(bands),
      [&](size_t band, int) {
        const int y0 = static_cast<int>(band) * rowsPerBand, y1 = std::min(options.height, y0 + rowsPerBand);
        std::uninitialized_fill_n(&image.at(0, y0), static_cast<size_t>(y1 - y0) * static_cast<size_t>(options.width),
                                  options.background);
      },
      progress);
  return image;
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
  const int width = std::clamp(options.width, 1, kMaxImageSide), height = std::clamp(options.height, 1, kMaxImageSide);
  const u64 pixels = static_cast<u64>(width) * static_cast<u64>(height);
  const u64 tiles = static_cast<u64>((width + kTile - 1) / kTile) * static_cast<u64>((height + kTile - 1) / kTile);
  const int threads = ThreadCount(options);
  const ClipSetup setup = MakeClipSetup(scene, width, height);
  const Matrix3 cameraFromWorld = scene.camera.CameraFromWorld();
  const bool smooth = (options.request.flags & MTLREQ_PHONG) != 0;
  // Held through the whole render: the prepared objects (smooth normals
  // made for the render copy the mesh while they are computed) and the
  // screen triangles, with room for every piece of the faces that need
  // clipping.
  u64 held = u64{1} << 20;  // small bookkeeping: per-chunk records, strings, the sample pattern
  u64 clipVerts = 0, triangles = 0, entries = 0;
  for (const SceneObject& obj : scene.objects) {
    const u64 faces = static_cast<u64>(std::max(obj.mesh.numFaces, 0));
    const u64 verts = static_cast<u64>(std::max(obj.mesh.numVerts, 0));
    held += sizeof(PreparedObject) + 100 * sizeof(void*);
    if (smooth && obj.normals.empty()) {
      u64 meshBytes = verts * sizeof(Point3) + faces * sizeof(Face);
      for (int c = 0; c < obj.mesh.numVDataChannels(); ++c) meshBytes += verts * sizeof(float);
      held += meshBytes + verts * sizeof(Point3) + faces * sizeof(FaceIndices);
    }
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
  tilePhase += static_cast<u64>(threads) * (sizeof(TileShader) + TileShader::BufferBytes());
  tilePhase += pixels * sizeof(AColor) * std::max<u64>(1, layers);
  if (options.objectIds || options.ids) tilePhase += pixels * (sizeof(int32_t) + sizeof(uint32_t));
  return held + std::max(clipVerts, tilePhase);
}

Image Render(const Scene& scene, MapEvaluator& map, const RenderOptions& options) {
  CheckOptions(scene, options);
  WorkerPool pool(ThreadCount(options));
  const std::function<void(double)>* report = &options.progress;
  CheckFaces(pool, scene, {report, 0.0, kCheckedAt});

  PreparedScene prepared(scene, options.request);
  const ClipSetup setup = MakeClipSetup(scene, options.width, options.height);
  ScreenGeometry geometry = BuildScreenGeometry(pool, prepared, setup, options.backFaces, {report, kCheckedAt, kGeometryAt});
  if (options.stats) *options.stats = geometry.stats;
  Bins bins(pool, geometry.chunks, options.width, options.height, {report, kGeometryAt, kCountedAt});

  Image image = ClearedImage(pool, options, {report, kCountedAt, kClearedAt});
  if (options.objectIds) {
    options.objectIds->assign(static_cast<size_t>(options.width) * static_cast<size_t>(options.height), -1);
  }
  const std::vector<std::pair<int, int>> offsets = SampleOffsets(options.samples);
  ShadeTarget target;
  target.image = &image;
  target.objectIds = options.objectIds;
  target.offsets = &offsets;
  target.background = options.background;
  // One shader per worker, each on cache lines of its own.
  std::vector<std::unique_ptr<TileShader>> shaders;
  for (int t = 0; t < pool.size(); ++t) shaders.push_back(std::make_unique<TileShader>(prepared, options.ior, options.backFaces));

  const double tiles = static_cast<double>(bins.tileCount());
  auto at = [&](size_t tile) { return kClearedAt + (1.0 - kClearedAt) * static_cast<double>(tile) / tiles; };
  for (size_t batch = 0; batch < bins.batchCount(); ++batch) {
    const size_t t0 = bins.batchBegin(batch), t1 = bins.batchEnd(batch);
    bins.Fill(pool, batch, {report, at(t0), at(t0)});
    pool.Run(
        t1 - t0,
        [&](size_t i, int worker) {
          const size_t tile = t0 + i;
          const int x0 = static_cast<int>(tile % static_cast<size_t>(bins.tilesX())) * kTile;
          const int y0 = static_cast<int>(tile / static_cast<size_t>(bins.tilesX())) * kTile;
          shaders[static_cast<size_t>(worker)]->Shade(target, x0, y0, std::min(x0 + kTile, options.width),
                                                      std::min(y0 + kTile, options.height), bins.begin(tile), bins.size(tile),
                                                      map);
        },
        {report, at(t0), at(t1)});
  }
  if (options.stats) {
    for (const auto& shader : shaders) options.stats->samplesCovered += shader->samplesCovered();
  }
  if (*report) (*report)(1.0);
  return image;
}

namespace {

// The face number under a sample as a colour that carries its bits exactly.
struct FaceNumberMap : MapEvaluator {
  AColor Eval(ShadeContext& sc) override {
    const uint32_t face = static_cast<uint32_t>(sc.FaceNumber());
    float bits;
    std::memcpy(&bits, &face, sizeof bits);
    return AColor(bits, 0, 0, 1);
  }
};

}  // namespace

// For now one traversal per map; the ids come from one more render at the
// pixel centres.
RenderLayers RenderMaps(const Scene& scene, const std::vector<MapEvaluator*>& maps, const RenderOptions& options) {
  RenderLayers out;
  const std::function<void(double)> progress = options.progress;
  const double renders = static_cast<double>(maps.size() + (options.ids ? 1 : 0));
  RenderOptions ropt = options;
  for (size_t m = 0; m < maps.size(); ++m) {
    ropt.progress = [&progress, m, renders](double f) {
      if (progress) progress((static_cast<double>(m) + f) / renders);
    };
    out.layers.push_back(Render(scene, *maps[m], ropt));
  }
  if (options.ids) {
    ropt.samples = 1;
    ropt.objectIds = &out.objectIds;
    ropt.progress = [&progress, renders](double f) {
      if (progress) progress((renders - 1 + f) / renders);
    };
    FaceNumberMap faces;
    const Image image = Render(scene, faces, ropt);
    out.faceIds.assign(image.pixels.size(), kNoFace);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      if (out.objectIds[i] >= 0) std::memcpy(&out.faceIds[i], &image.pixels[i].r, sizeof(uint32_t));
    }
  }
  return out;
}

}  // namespace velquin::render

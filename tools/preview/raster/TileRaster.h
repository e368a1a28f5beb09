// Tile raster and shading, for the camera and the bake alike: visibility of
// every sample of an image region over a list of screen triangles, found
// once, then one evaluation per map at each visible sample, written into
// the region's pixels of every layer. Anything that has screen triangles
// (fixed-point corners, per-corner 1/w and corner barycentrics) can run it
// on a region of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/Image.h"
#include "raster/Binning.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"
#include "raster/ScreenTriangle.h"
#include "raster/ShadeContext.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {

// Which triangle a sample shows.
enum class Visibility {
  Nearest,      // the camera: the largest 1/w; a tie keeps the earlier triangle
  LastInOrder,  // a bake: the last triangle in scene order; texels covered twice are counted
};

// A bake's texel shaded at a sample found elsewhere (projection baking):
// the rasterised triangle's (object, face, barycentrics) mapped to the
// sample of the shader's scene to evaluate the maps at.
struct TexelSample {
  uint32_t object = 0, face = 0;  // the rasterised triangle's
  Point3 bary;
  int sampleObject = -1, sampleFace = -1;  // in the shader's scene
  Point3 sampleBary;
};
class TexelRedirect {
 public:
  virtual ~TexelRedirect() = default;
  // Fills s.sample* for the texel at (s.object, s.face, s.bary); false: the
  // texel finds nothing and stays empty (coverage 0, no face). Called
  // concurrently.
  virtual bool Find(TexelSample& s) const = 0;
  // The colour of layer `layer` where the maps hold null there: a layer the
  // redirect makes itself. Called concurrently.
  virtual AColor Colour(size_t layer, const TexelSample& s) const = 0;
};

// Where the shaded pixels go. Every layer, id and coverage array holds
// `width` pixels a row, row by row from the top.
struct ShadeTarget {
  int width = 0;
  std::vector<Image>* layers = nullptr;       // one per map
  std::vector<int32_t>* objectIds = nullptr;  // optional: object under each pixel's id sample, -1 for none
  std::vector<uint32_t>* faceIds = nullptr;   // optional: face number there, kNoFace for none
  std::vector<uint8_t>* coverage = nullptr;   // optional: 1 where a triangle covers the id sample
  const std::vector<std::pair<int, int>>* offsets = nullptr;  // the sample pattern (SampleOffsets)
  // The samples of the pattern that are shaded (0: all), and the one the
  // ids and coverage are read at: a sample past the shaded ones is found
  // for visibility alone.
  size_t shadedSamples = 0;
  size_t idSample = 0;
  AColor background{0, 0, 0, 0};
  Visibility visibility = Visibility::Nearest;
  // A bake's texel is its one sample's colour as the map gives it, with
  // alpha 1 (the background where it is empty); a camera pixel averages its
  // samples.
  bool texels = false;
  // Texels only: where the maps are evaluated (null: at the rasterised
  // sample itself). The ids and coverage are then the found sample's.
  const TexelRedirect* redirect = nullptr;
};

// An allocator whose blocks start on a cache line and fill whole lines, so
// that a thread's buffers share no line with what the heap hands out next
// to them. The workers' first blocks are allocated at the same time, and
// small ones come out side by side: with four samples a pixel, six of eight
// workers' per-pixel sums sat within 256 bytes and every sample's sum went
// back and forth between their cores.
template <typename T>
struct OwnLinesAllocator {
  using value_type = T;
  static constexpr size_t kLine = 64;
  static constexpr size_t Bytes(size_t n) { return (n * sizeof(T) + kLine - 1) / kLine * kLine; }

  OwnLinesAllocator() = default;
  template <typename U>
  OwnLinesAllocator(const OwnLinesAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(Bytes(n), std::align_val_t{kLine})); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t{kLine}); }
  template <typename U>
  bool operator==(const OwnLinesAllocator<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const OwnLinesAllocator<U>&) const noexcept { return false; }
};
template <typename T>
using OwnLinesVector = std::vector<T, OwnLinesAllocator<T>>;

// Samples one TileShader holds at a time: its buffers stay this small
// whatever the sample count, by working through a region in blocks.
constexpr size_t kMaxBlockSamples = 32 * 32 * 16;

// One per thread: a shading context and the per-sample buffers.
class alignas(64) TileShader {
 public:
  // With flipBackFaces a face seen from behind answers its normal turned
  // towards the viewer; with viewAlongNormal every sample is seen from
  // straight above its surface (a bake).
  TileShader(PreparedScene& scene, float ior, bool flipBackFaces, bool viewAlongNormal = false);

  // Rasterises tris[0..count) over the pixels [x0, x1) x [y0, y1) of the
  // target by its visibility rule and shades the visible samples with each
  // map into its layer.
  void Shade(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris, size_t count,
             const std::vector<MapEvaluator*>& maps);

  // Samples this shader found covered so far.
  unsigned long long samplesCovered() const { return covered_; }
  // Samples it found covered by more than one triangle (LastInOrder only),
  // each counted once.
  unsigned long long samplesOverlapping() const { return overlapping_; }
  // Covered texels whose redirect found nothing.
  unsigned long long samplesMissed() const { return missed_; }

  // Heap bytes of one TileShader's buffers at most, for `maps` maps.
  static size_t BufferBytes(size_t maps = 1);

 private:
  template <Visibility rule>
  void Rasterise(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris, size_t count);
  void ShadeBlock(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris, size_t count,
                  const std::vector<MapEvaluator*>& maps);

  PreviewShadeContext sc_;
  // On lines of their own: written for every sample.
  OwnLinesVector<float> depth_;     // Nearest: 1/w of the sample's triangle
  OwnLinesVector<uint8_t> hits_;    // LastInOrder: 1 once a triangle covers the sample, 2 once a second does
  OwnLinesVector<const ScreenTri*> id_;
  OwnLinesVector<Point3> bary_;     // the sample's barycentric position in its face
  OwnLinesVector<AColor> sums_;     // per map, one pixel's samples
  unsigned long long covered_ = 0, overlapping_ = 0, missed_ = 0;
};

// The tile stage for a whole image: the bins' batches in turn, each tile of
// a batch shaded by the shader of the worker that takes it, into the target
// of width x height pixels; progress over the tiles within `progress`.
void ShadeTiles(WorkerPool& pool, Bins& bins, const std::vector<std::unique_ptr<TileShader>>& shaders,
                const ShadeTarget& target, int width, int height, const std::vector<MapEvaluator*>& maps,
                const ProgressSpan& progress);

// The barycentric position in the face of a sample whose perspective-correct
// weights of the triangle's corners are (w0, w1, 1 - (w0 + w1)). The three
// components sum to exactly 1: the third is computed from the other two.
Point3 FaceBarycentrics(const ScreenTri& t, float w0, float w1);

// Images of width x height for the tile stage to write, every pixel of
// them, left unwritten until then: each page is first touched by the thread
// whose tiles write it, and since every thread shades runs of neighbouring
// tiles (WorkerPool::RunInShares), the threads fault in parts of the images
// of their own, in page tables of their own, as they go.
std::vector<Image> LayersForTiles(size_t count, int width, int height);

}  // namespace velquin::render

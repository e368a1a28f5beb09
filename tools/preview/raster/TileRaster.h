// Tile raster and shading: visibility of every sample of an image region
// over a list of screen triangles, then one shading call per visible sample,
// averaged into the region's pixels. The renderer runs it per tile; anything
// that has screen triangles (fixed-point corners, per-corner 1/w and corner
// barycentrics) can run it on a region of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/Image.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"
#include "raster/ScreenTriangle.h"
#include "raster/ShadeContext.h"

namespace velquin::render {

// Where the shaded pixels go.
struct ShadeTarget {
  Image* image = nullptr;
  std::vector<int32_t>* objectIds = nullptr;  // optional: object under each pixel's first sample, -1 for none
  const std::vector<std::pair<int, int>>* offsets = nullptr;  // the sample pattern (SampleOffsets)
  AColor background{0, 0, 0, 0};
};

// Samples one TileShader holds at a time: its buffers stay this small
// whatever the sample count, by working through a region in blocks.
constexpr size_t kMaxBlockSamples = 32 * 32 * 16;

// One per thread: a shading context and the per-sample buffers.
class alignas(64) TileShader {
 public:
  TileShader(PreparedScene& scene, float ior, BackFaceMode backFaces);

  // Rasterises tris[0..count) over the pixels [x0, x1) x [y0, y1) of the
  // target (nearer wins; a tie keeps the earlier triangle) and shades the
  // visible samples with the map.
  void Shade(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris, size_t count,
             MapEvaluator& map);

  // Samples this shader found covered so far.
  unsigned long long samplesCovered() const { return covered_; }

  // Heap bytes of one TileShader's buffers at most.
  static size_t BufferBytes();

 private:
  void ShadeBlock(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris, size_t count,
                  MapEvaluator& map);

  PreviewShadeContext sc_;
  std::vector<float> depth_;
  std::vector<const ScreenTri*> id_;
  std::vector<std::pair<float, float>> weights_;
  unsigned long long covered_ = 0;  // the first two corners' perspective-correct weights
};

// The barycentric position in the face of a sample whose perspective-correct
// weights of the triangle's corners are (w0, w1, 1 - (w0 + w1)). The three
// components sum to exactly 1: the third is computed from the other two.
Point3 FaceBarycentrics(const ScreenTri& t, float w0, float w1);

}  // namespace velquin::render

/*
 * Finds which triangle each sample of the image sees, then colours the pixels by asking the maps.
 * ShadeTiles fills the bins one batch at a time and shares the batch's tiles among the workers,
 * each with its own TileShader. Shade cuts a tile into blocks small enough for the shader's
 * buffers; for each block, Rasterise records triangle and barycentrics per sample, and ShadeBlock
 * then evaluates the maps from those records. The layers are shared by all threads without a lock,
 * which works because each tile writes only its own pixels.
 */
#include "raster/TileRaster.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <memory>

#include "image/FaceId.h"
#include "raster/Raster.h"

namespace velquin::render {

// Weights over the triangle become barycentrics of the whole face. A clipped triangle blends its
// corners' positions: corners (1,0,0), (0.5,0.5,0), (0.5,0,0.5) with weights 0.5, 0.25, 0.25 give
// (0.75, 0.125, 0.125). The last coordinate is taken from the other two, so the three keep summing
// to one up to rounding.
Point3 FaceBarycentrics(const ScreenTri& t, float w0, float w1) {
  const float w2 = 1.0f - (w0 + w1);
  if (!t.corners) return Point3(w0, w1, w2);
  const Point3* c = t.corners;
  const Point3 b = c[0] * w0 + c[1] * w1 + c[2] * w2;
  return Point3(b.x, b.y, 1.0f - (b.x + b.y));
}

namespace {

// Where the system has them on request (Linux), large pages for a layer: a
// 2048 x 2048 layer is 16384 small pages, each faulted in and cleared by
// itself, which costs as much as shading a map into it.
void AskForLargePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t page = 4096;
  // The start rounds up and the end down, so only pages wholly inside the buffer are named: 10000
  // bytes at address 4100 give 8192 to 12288, one page. A buffer holding no whole page can put the
  // end before the begin, hence the test before the subtraction.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only a hint
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

std::vector<Image> LayersForTiles(size_t count, int width, int height) {
  std::vector<Image> layers;
  layers.reserve(count);
  for (size_t m = 0; m < count; ++m) {
    layers.push_back(Image::Unwritten(width, height));
    // The request goes out before the tiles write any pixel, since a page already faulted in as a
    // small one gains little from it.
    AskForLargePages(layers.back().pixels.data(), layers.back().pixels.size() * sizeof(AColor));
  }
  return layers;
}

TileShader::TileShader(PreparedScene& scene, float ior, bool flipBackFaces, bool viewAlongNormal)
    : sc_(scene, ior, flipBackFaces) {
  // With this on, BackFace() answers false for every sample, so flipBackFaces no longer changes
  // any normal.
  sc_.SetViewAlongNormal(viewAlongNormal);
}

size_t TileShader::BufferBytes(size_t maps) {
  // Each of the five buffers rounded up to whole lines, and the aligned
  // allocation's own line before it.
  constexpr size_t kSlack = 5 * 2 * OwnLinesAllocator<char>::kLine;
  // Only the colour sums grow with the number of maps; the other four buffers are per sample. The
  // figure holds while one pixel's samples fit in kMaxBlockSamples, because Shade never makes a
  // block smaller than a pixel.
  return kMaxBlockSamples * (sizeof(float) + sizeof(uint8_t) + sizeof(const ScreenTri*) + sizeof(Point3)) +
         maps * sizeof(AColor) + kSlack;
}

void TileShader::Shade(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris,
                       size_t count, const std::vector<MapEvaluator*>& maps) {
  // Blocks of whole rows of the region, or parts of a row when even one row
  // holds too many samples.
  const size_t spp = target.offsets->size();
  // Were the limit 4096 samples, 16 per pixel would allow 256 pixels, so a region 64 wide is done
  // in blocks of 64 x 4. The region must be at least one pixel wide and the offsets not empty, as
  // both are divisors here.
  const size_t pixels = std::max<size_t>(1, kMaxBlockSamples / spp);
  const int width = x1 - x0;
  const int blockW = static_cast<int>(std::min<size_t>(static_cast<size_t>(width), pixels));
  const int blockH = static_cast<int>(std::max<size_t>(1, pixels / static_cast<size_t>(blockW)));
  for (int by = y0; by < y1; by += blockH) {
    for (int bx = x0; bx < x1; bx += blockW) {
      ShadeBlock(target, bx, by, std::min(bx + blockW, x1), std::min(by + blockH, y1), tris, count, maps);
    }
  }
}

template <Visibility rule>
void TileShader::Rasterise(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris,
                           size_t count) {
  const std::vector<std::pair<int, int>>& offsets = *target.offsets;
  const size_t spp = offsets.size();
  const size_t tw = static_cast<size_t>(x1 - x0);
  auto cell = [&](int px, int py, size_t s) {
    // Samples of a pixel lie side by side, pixels row by row from the block's corner: in a block 8
    // wide with 4 samples, sample 1 of the pixel at (3, 2) is cell (2 * 8 + 3) * 4 + 1 = 77.
    // ShadeBlock computes the same index, so the two must change together.
    return (static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0)) * spp + s;
  };
  RasterTri rt;
  for (size_t b = 0; b < count; ++b) {
    const ScreenTri& t = *tris[b];
    const int64_t fx[3] = {t.x[0], t.x[1], t.x[2]}, fy[3] = {t.y[0], t.y[1], t.y[2]};
    if (!SetupRasterTri(fx, fy, rt)) continue;
    const double invArea = 1.0 / static_cast<double>(rt.area2);
    if constexpr (rule == Visibility::Nearest) {
      // The edge values arrive in the rasteriser's corner order, so the 1/w values must be swapped
      // along with the corners.
      float w[3] = {t.invW[0], t.invW[1], t.invW[2]};
      if (rt.swapped) std::swap(w[1], w[2]);
      CoverTriangle(rt, x0, y0, x1, y1, offsets, [&](int px, int py, int si, const int64_t(&e)[3]) {
        // 1/w, unlike the barycentrics, is linear on the screen. Screen weights 0.5, 0.25, 0.25
        // with 1/w of 1, 0.5, 0.5 give terms in the ratio 0.5 : 0.125 : 0.125, whose sum 0.75 is
        // the depth; divided by that sum they are the true weights 2/3, 1/6, 1/6. The area cancels
        // in that division, so only the depth needs invArea.
        const double q0 = static_cast<double>(e[0]) * w[0], q1 = static_cast<double>(e[1]) * w[1],
                     q2 = static_cast<double>(e[2]) * w[2];
        const float depth = static_cast<float>((q0 + q1 + q2) * invArea);
        const size_t c = cell(px, py, static_cast<size_t>(si));
        // Nearer wins (1/w grows towards the camera); a tie keeps the
        // triangle that came first.
        if (depth > depth_[c]) {
          depth_[c] = depth;
          id_[c] = &t;
          const double inv = 1.0 / (q0 + q1 + q2);
          // Back to the stored corner order: with the corners swapped, the
          // second stored corner is the rasteriser's third.
          bary_[c] = FaceBarycentrics(t, static_cast<float>(q0 * inv), static_cast<float>((rt.swapped ? q2 : q1) * inv));
        }
      });
    } else {
      CoverTriangle(rt, x0, y0, x1, y1, offsets, [&](int px, int py, int si, const int64_t(&e)[3]) {
        const size_t c = cell(px, py, static_cast<size_t>(si));
        // The later triangle wins; a sample counts once however many cover it.
        if (hits_[c] == 1) ++overlapping_;
        // Stopping at 2 makes a third or later triangle on the sample leave overlapping_ alone,
        // and keeps the byte from wrapping.
        hits_[c] = static_cast<uint8_t>(std::min(hits_[c] + 1, 2));
        id_[c] = &t;
        // Affine: a bake's corners all lie at w = 1.
        Point3 q(static_cast<float>(static_cast<double>(e[0]) * invArea),
                 static_cast<float>(static_cast<double>(e[1]) * invArea),
                 static_cast<float>(static_cast<double>(e[2]) * invArea));
        if (rt.swapped) std::swap(q.y, q.z);  // back to the stored corner order
        if (t.corners) q = t.corners[0] * q.x + t.corners[1] * q.y + t.corners[2] * q.z;
        bary_[c] = q;
      });
    }
  }
}

void TileShader::ShadeBlock(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris,
                            size_t count, const std::vector<MapEvaluator*>& maps) {
  const size_t stride = target.offsets->size();  // samples found per pixel
  // Visibility may be found for more samples than are shaded, such as one used for ids alone. The
  // shaded ones must come first in the offsets, and cells are always stepped by stride, not by
  // spp.
  const size_t spp = target.shadedSamples ? target.shadedSamples : stride;
  const size_t tw = static_cast<size_t>(x1 - x0);
  const size_t cells = tw * static_cast<size_t>(y1 - y0) * stride;
  id_.assign(cells, nullptr);
  // Not cleared: a barycentric is read only where id_ is set, and Rasterise writes the two
  // together.
  bary_.resize(cells);
  if (target.visibility == Visibility::Nearest) {
    // Below any 1/w in front of the camera, so the first triangle to reach a sample always wins
    // it.
    depth_.assign(cells, -1.0f);
    Rasterise<Visibility::Nearest>(target, x0, y0, x1, y1, tris, count);
  } else {
    hits_.assign(cells, 0);
    Rasterise<Visibility::LastInOrder>(target, x0, y0, x1, y1, tris, count);
  }

  std::vector<Image>& layers = *target.layers;
  const size_t width = static_cast<size_t>(target.width);
  const size_t n = maps.size();
  sums_.resize(n);
  const float invSamples = 1.0f / static_cast<float>(spp);
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      const size_t pixel = static_cast<size_t>(py) * width + static_cast<size_t>(px);
      const size_t first = (static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0)) * stride;
      const ScreenTri* id0 = id_[first];
      const ScreenTri* idAt = id_[first + target.idSample];
      if (target.objectIds) (*target.objectIds)[pixel] = idAt ? static_cast<int32_t>(idAt->object) : -1;
      if (target.faceIds) (*target.faceIds)[pixel] = idAt ? idAt->face : kNoFace;
      if (target.coverage) (*target.coverage)[pixel] = idAt ? 1 : 0;
      if (target.texels && target.redirect && id0) {
        TexelSample s;
        s.object = id0->object;
        s.face = id0->face;
        s.bary = bary_[first];
        // Find takes the texel's own face and fills in the object, face and barycentrics to shade
        // instead. When it fails, the ids and coverage written just above are taken back, so the
        // texel reads as empty.
        if (!target.redirect->Find(s)) {
          ++missed_;
          if (target.objectIds) (*target.objectIds)[pixel] = -1;
          if (target.faceIds) (*target.faceIds)[pixel] = kNoFace;
          if (target.coverage) (*target.coverage)[pixel] = 0;
          for (size_t m = 0; m < n; ++m) layers[m].pixels[pixel] = target.background;
          continue;
        }
        ++covered_;
        if (target.objectIds) (*target.objectIds)[pixel] = s.sampleObject;
        if (target.faceIds) (*target.faceIds)[pixel] = static_cast<uint32_t>(s.sampleFace);
        sc_.Set(s.sampleObject, s.sampleFace, s.sampleBary);
        for (size_t m = 0; m < n; ++m) {
          // A null map is allowed only on this path, where the redirect supplies that layer's
          // colour itself.
          AColor col = maps[m] ? maps[m]->Eval(sc_) : target.redirect->Colour(m, s);
          col.a = 1.0f;
          layers[m].pixels[pixel] = col;
        }
        continue;
      }
      // Empty texels of a redirected bake also end up here and get the background.
      if (target.texels) {
        if (!id0) {
          for (size_t m = 0; m < n; ++m) layers[m].pixels[pixel] = target.background;
          continue;
        }
        ++covered_;
        sc_.Set(static_cast<int>(id0->object), static_cast<int>(id0->face), bary_[first]);
        for (size_t m = 0; m < n; ++m) {
          AColor col = maps[m]->Eval(sc_);
          col.a = 1.0f;
          layers[m].pixels[pixel] = col;
        }
        continue;
      }
      if (spp == 1) {
        // The one sample's colour, added to zero as the average below would.
        if (id0) {
          ++covered_;
          sc_.Set(static_cast<int>(id0->object), static_cast<int>(id0->face), bary_[first]);
        }
        for (size_t m = 0; m < n; ++m) {
          const AColor col = id0 ? maps[m]->Eval(sc_) : target.background;
          // Adding to zero turns -0.0 into +0.0, so the bits match those of the summing path.
          layers[m].pixels[pixel] = AColor(0.0f + col.r, 0.0f + col.g, 0.0f + col.b, 0.0f + col.a);
        }
        continue;
      }
      std::fill(sums_.begin(), sums_.end(), AColor(0, 0, 0, 0));
      for (size_t si = 0; si < spp; ++si) {
        const ScreenTri* id = id_[first + si];
        if (id) {
          ++covered_;
          sc_.Set(static_cast<int>(id->object), static_cast<int>(id->face), bary_[first + si]);
        }
        for (size_t m = 0; m < n; ++m) {
          // Missed samples add the background, which softens edges: with 3 of 4 samples hit at
          // alpha 1 over a background of alpha 0, the pixel's alpha is 0.75.
          const AColor col = id ? maps[m]->Eval(sc_) : target.background;
          AColor& sum = sums_[m];
          sum.r += col.r;
          sum.g += col.g;
          sum.b += col.b;
          sum.a += col.a;
        }
      }
      for (size_t m = 0; m < n; ++m) {
        const AColor& s = sums_[m];
        layers[m].pixels[pixel] =
            spp == 1 ? s : AColor(s.r * invSamples, s.g * invSamples, s.b * invSamples, s.a * invSamples);
      }
    }
  }
}

// Needs a shader for every worker index the pool can pass, since a shader's buffers and context
// serve one thread at a time.
void ShadeTiles(WorkerPool& pool, Bins& bins, const std::vector<std::unique_ptr<TileShader>>& shaders,
                const ShadeTarget& target, int width, int height, const std::vector<MapEvaluator*>& maps,
                const ProgressSpan& progress) {
  const double tiles = static_cast<double>(bins.tileCount());
  auto at = [&](size_t tile) { return progress.from + (progress.to - progress.from) * static_cast<double>(tile) / tiles; };
  for (size_t batch = 0; batch < bins.batchCount(); ++batch) {
    const size_t t0 = bins.batchBegin(batch), t1 = bins.batchEnd(batch);
    // Start and end are the same fraction, so progress stands still while the bins fill and
    // advances only with shaded tiles.
    bins.Fill(pool, batch, {progress.report, at(t0), at(t0)});
    // Each thread shades rows of neighbouring tiles in turn.
    pool.RunInShares(
        t1 - t0,
        [&](size_t i, int worker) {
          const size_t tile = t0 + i;
          // With 5 tiles across, tile 13 is column 3, row 2. Tiles at the right and bottom edges
          // are cut to the image below.
          const int x0 = static_cast<int>(tile % static_cast<size_t>(bins.tilesX())) * kTile;
          const int y0 = static_cast<int>(tile / static_cast<size_t>(bins.tilesX())) * kTile;
          shaders[static_cast<size_t>(worker)]->Shade(target, x0, y0, std::min(x0 + kTile, width), std::min(y0 + kTile, height),
                                                      bins.begin(tile), bins.size(tile), maps);
        },
        {progress.report, at(t0), at(t1)});
  }
}

}  // namespace velquin::render

#include "raster/TileRaster.h"

#include <algorithm>

#include "raster/Raster.h"

namespace velquin::render {

Point3 FaceBarycentrics(const ScreenTri& t, float w0, float w1) {
  const float w2 = 1.0f - (w0 + w1);
  if (!t.corners) return Point3(w0, w1, w2);
  const Point3* c = t.corners;
  const Point3 b = c[0] * w0 + c[1] * w1 + c[2] * w2;
  return Point3(b.x, b.y, 1.0f - (b.x + b.y));
}

TileShader::TileShader(PreparedScene& scene, float ior, BackFaceMode backFaces)
    : sc_(scene, ior, backFaces == BackFaceMode::Flip) {}

size_t TileShader::BufferBytes() {
  return kMaxBlockSamples * (sizeof(float) + sizeof(const ScreenTri*) + sizeof(std::pair<float, float>));
}

void TileShader::Shade(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris,
                       size_t count, MapEvaluator& map) {
  // Blocks of whole rows of the region, or parts of a row when even one row
  // holds too many samples.
  const size_t spp = target.offsets->size();
  const size_t pixels = std::max<size_t>(1, kMaxBlockSamples / spp);
  const int width = x1 - x0;
  const int blockW = static_cast<int>(std::min<size_t>(static_cast<size_t>(width), pixels));
  const int blockH = static_cast<int>(std::max<size_t>(1, pixels / static_cast<size_t>(blockW)));
  for (int by = y0; by < y1; by += blockH) {
    for (int bx = x0; bx < x1; bx += blockW) {
      ShadeBlock(target, bx, by, std::min(bx + blockW, x1), std::min(by + blockH, y1), tris, count, map);
    }
  }
}

void TileShader::ShadeBlock(const ShadeTarget& target, int x0, int y0, int x1, int y1, const ScreenTri* const* tris,
                            size_t count, MapEvaluator& map) {
  const std::vector<std::pair<int, int>>& offsets = *target.offsets;
  const size_t spp = offsets.size();
  const size_t tw = static_cast<size_t>(x1 - x0);
  const size_t cells = tw * static_cast<size_t>(y1 - y0) * spp;
  depth_.assign(cells, -1.0f);
  id_.assign(cells, nullptr);
  weights_.resize(cells);
  auto cell = [&](int px, int py, size_t s) {
    return (static_cast<size_t>(py - y0) * tw + static_cast<size_t>(px - x0)) * spp + s;
  };

  RasterTri rt;
  for (size_t b = 0; b < count; ++b) {
    const ScreenTri& t = *tris[b];
    const int64_t fx[3] = {t.x[0], t.x[1], t.x[2]}, fy[3] = {t.y[0], t.y[1], t.y[2]};
    if (!SetupRasterTri(fx, fy, rt)) continue;
    float w[3] = {t.invW[0], t.invW[1], t.invW[2]};
    if (rt.swapped) std::swap(w[1], w[2]);
    const double invArea = 1.0 / static_cast<double>(rt.area2);
    CoverTriangle(rt, x0, y0, x1, y1, offsets, [&](int px, int py, int si, const int64_t(&e)[3]) {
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
        weights_[c] = {static_cast<float>(q0 * inv), static_cast<float>((rt.swapped ? q2 : q1) * inv)};
      }
    });
  }

  const float invSamples = 1.0f / static_cast<float>(spp);
  Image& image = *target.image;
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      float r = 0, g = 0, bl = 0, a = 0;
      for (size_t si = 0; si < spp; ++si) {
        const size_t c = cell(px, py, si);
        const ScreenTri* id = id_[c];
        AColor col = target.background;
        if (id) {
          ++covered_;
          sc_.Set(static_cast<int>(id->object), static_cast<int>(id->face), FaceBarycentrics(*id, weights_[c].first, weights_[c].second));
          col = map.Eval(sc_);
        }
        if (si == 0 && target.objectIds) {
          (*target.objectIds)[static_cast<size_t>(py) * static_cast<size_t>(image.width) + static_cast<size_t>(px)] =
              id ? static_cast<int32_t>(id->object) : -1;
        }
        r += col.r;
        g += col.g;
        bl += col.b;
        a += col.a;
      }
      image.at(px, py) = spp == 1 ? AColor(r, g, bl, a) : AColor(r * invSamples, g * invSamples, bl * invSamples, a * invSamples);
    }
  }
}

}  // namespace velquin::render

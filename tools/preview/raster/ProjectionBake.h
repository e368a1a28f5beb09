// The bake's texel lookup beyond the texel's own surface point: projection
// baking (the sample found on a source scene by a ray from the target's
// surface) and tangent-space normals (the sample's normal in the target's
// tangent frame). The bake front-end rasterises the target as usual and
// hands the tile stage this redirect; the maps are then evaluated at the
// source sample through a shading context over the source scene.
#pragma once

#include <memory>
#include <vector>

#include "raster/Bvh.h"
#include "raster/Projection.h"
#include "raster/TileRaster.h"
#include "scene/Scene.h"
#include "scene/Tangents.h"

namespace velquin::render {

struct BakeOptions;

// The redirect of a bake, or null when the bake needs none (no source, no
// tangent-space layer). Builds the source's tree on the pool; throws
// ProjectionError for a cage whose layout is not a target object's, and
// std::invalid_argument for a malformed source or tangents.
class BakeRedirect : public TexelRedirect {
 public:
  BakeRedirect(const Scene& target, const BakeOptions& options, WorkerPool& pool);
  bool Find(TexelSample& s) const override;
  AColor Colour(size_t layer, const TexelSample& s) const override;

  // The scene the maps are evaluated on: the source, or the target itself.
  const Scene& shaded() const { return shaded_; }
  // The source's triangles that no ray can find (a corner not a finite
  // number); 0 without a source.
  size_t sourceNotFinite() const { return bvh_ ? bvh_->notFinite() : 0; }

 private:
  const Scene& shaded_;
  std::unique_ptr<Bvh> bvh_;                 // over the source; null: no projection
  std::vector<ProjectionSetup> setups_;      // per target object
  std::vector<WorldSurface> targets_;        // per target object
  std::vector<WorldSurface> sources_;        // per shaded object
  std::vector<TangentChannel> tangents_;     // per target object (tangent-space layer only)
  GreenAxis green_ = GreenAxis::Up;
};

std::unique_ptr<BakeRedirect> MakeBakeRedirect(const Scene& target, const BakeOptions& options, WorkerPool& pool);

// The target's tangents for the bake channel: the file's where it has them
// for that channel, else computed.
TangentChannel BakeTangents(const SceneObject& obj, int channel);

// The redirect's heap use as an upper estimate: the source's tree and
// world surfaces, and the target's tangents.
unsigned long long EstimateRedirectBytes(const Scene& target, const BakeOptions& options);

}  // namespace velquin::render

/*
 * Chooses, for each target texel, the surface sample its maps are evaluated at, and computes the
 * colour of a tangent-space normal layer. The constructor prepares the surfaces, tree, rays and
 * tangents; afterwards Find and Colour just read them. Find writes the sample fields that Colour
 * uses, so it must have returned true for a texel first. The scenes are held by reference and
 * pointer and must outlive the redirect.
 */
#include "raster/ProjectionBake.h"

#include "raster/Bake.h"

namespace velquin::render {

// Stored tangents count only if made for this very channel; those of another would follow
// different UVs.
TangentChannel BakeTangents(const SceneObject& obj, int channel) {
  if (!obj.vertexTangents.empty() && obj.tangentChannel == channel)
    return TangentsFromVertices(obj, obj.vertexTangents, channel);
  return ComputeTangents(obj, channel);
}

BakeRedirect::BakeRedirect(const Scene& target, const BakeOptions& options, WorkerPool& pool)
    : shaded_(options.source ? *options.source : target), green_(options.green) {
  targets_ = MakeWorldSurfaces(target);
  // Without a source the copy shares the target's computed normals, and sample object numbers
  // index both lists alike.
  sources_ = options.source ? MakeWorldSurfaces(*options.source) : targets_;
  if (options.source) {
    for (const SceneObject& obj : options.source->objects) {
      const std::string err = ValidateObject(obj);
      if (!err.empty()) throw std::invalid_argument("the source " + obj.name + ": " + err);
    }
    // The tree's build reports (the bake's progress at its start), so that a
    // cancel is seen while a large source is sorted.
    bvh_ = std::make_unique<Bvh>(*options.source, pool, ProgressSpan{&options.progress, 0.0, 0.0});
    // The same options serve each target object, so a given cage must match the layout of all of
    // them.
    for (const SceneObject& obj : target.objects) setups_.push_back(PrepareProjection(obj, options.projection));
  }
  if (options.tangentNormalLayer >= 0) {
    // Sized before the parallel run, so each job writes its own slot and no element moves.
    tangents_.resize(target.objects.size());
    pool.Run(target.objects.size(), [&](size_t o, int) { tangents_[o] = BakeTangents(target.objects[o], options.channel); });
  }
}

bool BakeRedirect::Find(TexelSample& s) const {
  if (!bvh_) {
    s.sampleObject = static_cast<int>(s.object);
    s.sampleFace = static_cast<int>(s.face);
    s.sampleBary = s.bary;
    return true;
  }
  const ProjectionHit hit = Project(setups_[s.object], *bvh_, static_cast<int>(s.face), s.bary);
  // A miss returns before the sample fields are touched.
  if (!hit.source.Hit()) return false;
  s.sampleObject = hit.source.object;
  s.sampleFace = hit.source.face;
  s.sampleBary = hit.source.bary;
  return true;
}

// The layer number is ignored. Just the hit's face and barycentrics matter here; its distance and
// side are left at their defaults.
AColor BakeRedirect::Colour(size_t, const TexelSample& s) const {
  BvhHit hit;
  hit.object = s.sampleObject;
  hit.face = s.sampleFace;
  hit.bary = s.sampleBary;
  const Point3 c = TangentNormalColour(targets_[s.object], tangents_[s.object], static_cast<int>(s.face), s.bary,
                                       sources_[static_cast<size_t>(s.sampleObject)], hit, green_);
  return AColor(c.x, c.y, c.z, 1.0f);
}

std::unique_ptr<BakeRedirect> MakeBakeRedirect(const Scene& target, const BakeOptions& options, WorkerPool& pool) {
  if (!options.source && options.tangentNormalLayer < 0) return nullptr;
  return std::make_unique<BakeRedirect>(target, options, pool);
}

unsigned long long EstimateRedirectBytes(const Scene& target, const BakeOptions& options) {
  using u64 = unsigned long long;
  u64 bytes = 0;
  // World surfaces: smooth normals computed for objects without their own.
  const auto surfaces = [](const Scene& scene) {
    u64 b = 0;
    for (const SceneObject& obj : scene.objects) {
      b += sizeof(WorldSurface) + sizeof(ProjectionSetup);
      if (obj.normals.empty()) {
        // A negative count would turn into a huge number once unsigned, so it is held at zero.
        const u64 faces = static_cast<u64>(std::max(obj.mesh.numFaces, 0));
        const u64 verts = static_cast<u64>(std::max(obj.mesh.numVerts, 0));
        b += sizeof(SceneObject) + verts * sizeof(Point3) * 2 + faces * sizeof(FaceIndices) * 2;
      }
    }
    return b;
  };
  if (options.source) {
    bytes += EstimateBvhBytes(*options.source) + surfaces(*options.source) + surfaces(target);
  }
  if (options.tangentNormalLayer >= 0) {
    for (const SceneObject& obj : target.objects)
      bytes += EstimateTangentBytes(static_cast<u64>(std::max(obj.mesh.numFaces, 0)),
                                    static_cast<u64>(std::max(obj.mesh.numVerts, 0)));
    // With a source, the target's surfaces were already added above.
    if (!options.source) bytes += surfaces(target);
  }
  return bytes;
}

}  // namespace velquin::render

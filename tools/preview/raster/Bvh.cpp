#include "raster/Bvh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "limits/Limits.h"

namespace velquin::render {

namespace {

// Build parameters. The split costs are relative: one box test against one
// triangle test.
constexpr int kBins = 16;
constexpr float kTraversalCost = 1.0f;
constexpr float kTriangleCost = 1.0f;
constexpr size_t kMaxLeaf = 4;  // larger leaves are split even when SAH would keep them
// Below this depth SAH chooses; past it every split halves the range, so
// that no tree is deeper than the traversal stack.
constexpr int kSahDepth = 64;
constexpr int kStackSize = 128;  // > kSahDepth + log2(2^32)
// Ranges at most this large are built as independent subtrees, one work
// item each; larger ones are split first, level by level. Fixed, so that
// the tree is the same for any thread count.
constexpr size_t kSubtreeTriangles = 8192;
// Ranges larger than this are binned in chunks on the pool.
constexpr size_t kParallelBinning = 1u << 16;
constexpr size_t kChunk = 1u << 14;

struct Bounds {
  float lo[3] = {INFINITY, INFINITY, INFINITY};
  float hi[3] = {-INFINITY, -INFINITY, -INFINITY};

  void Grow(const float* l, const float* h) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], l[a]);
      hi[a] = std::max(hi[a], h[a]);
    }
  }
  void Grow(const Bounds& b) { Grow(b.lo, b.hi); }
  void GrowPoint(const float* p) { Grow(p, p); }
  float HalfArea() const {
    if (lo[0] > hi[0]) return 0.0f;
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return dx * dy + dy * dz + dz * dx;
  }
};

struct Prim {
  float lo[3], hi[3], centroid[3];
};

struct Bin {
  uint32_t count = 0;
  Bounds bounds, centroids;
};

// Bins per axis; a range uses the first `used` of them.
struct BinSet {
  Bin bins[3][kBins];
  void Reset(int used) {
    for (auto& axis : bins) std::fill(axis, axis + used, Bin{});
  }
  void Merge(const BinSet& o, int used) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < used; ++b) {
        bins[a][b].count += o.bins[a][b].count;
        bins[a][b].bounds.Grow(o.bins[a][b].bounds);
        bins[a][b].centroids.Grow(o.bins[a][b].centroids);
      }
    }
  }
};

// A range of the build order with the bounds of its triangles and of their
// centroids.
struct Range {
  uint32_t node;  // where its node goes
  uint32_t begin, end;
  int depth;
  Bounds bounds, centroids;
};

struct Split {
  bool leaf = true;
  int axis = 0;
  uint32_t mid = 0;
  Bounds leftBounds, leftCentroids, rightBounds, rightCentroids;
};

// Centroids into bins: as many as the range has triangles, up to kBins, so
// that the many small ranges near the leaves cost little.
struct Binning {
  int used;
  float lo[3];
  float scale[3];  // bins per unit of centroid extent; 0: flat axis

  Binning(const Range& r) : used(static_cast<int>(std::clamp<uint32_t>(r.end - r.begin, 2, kBins))) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = r.centroids.lo[a];
      const float extent = r.centroids.hi[a] - r.centroids.lo[a];
      scale[a] = extent > 0.0f ? static_cast<float>(used) / extent : 0.0f;
    }
  }
  int Of(int axis, const float* centroid) const {
    const int k = static_cast<int>((centroid[axis] - lo[axis]) * scale[axis]);
    return std::clamp(k, 0, used - 1);
  }
};

class Builder {
 public:
  Builder(std::vector<Prim>& prims, std::vector<uint32_t>& order) : prims_(prims), order_(order) {}

  void BinRange(const Binning& binning, uint32_t begin, uint32_t end, BinSet& out) const {
    for (uint32_t i = begin; i < end; ++i) {
      const Prim& p = prims_[order_[i]];
      for (int a = 0; a < 3; ++a) {
        if (binning.scale[a] == 0.0f) continue;
        Bin& bin = out.bins[a][binning.Of(a, p.centroid)];
        ++bin.count;
        bin.bounds.Grow(p.lo, p.hi);
        bin.centroids.GrowPoint(p.centroid);
      }
    }
  }

  // Decides r's split from its bins and partitions its part of the order.
  Split Decide(const Range& r, const Binning& binning, const BinSet& set) {
    Split s;
    const uint32_t n = r.end - r.begin;
    if (n <= 1) return s;
    const float area = r.bounds.HalfArea();
    float best = INFINITY;
    int bestAxis = -1, bestSplit = 0;
    if (r.depth < kSahDepth) {
      for (int a = 0; a < 3; ++a) {
        if (binning.scale[a] == 0.0f) continue;
        // Sweep from the right for the right sides' areas, then from the left.
        float rightArea[kBins];
        uint32_t rightCount[kBins];
        Bounds acc;
        uint32_t count = 0;
        for (int b = binning.used - 1; b > 0; --b) {
          acc.Grow(set.bins[a][b].bounds);
          count += set.bins[a][b].count;
          rightArea[b] = acc.HalfArea();
          rightCount[b] = count;
        }
        acc = Bounds();
        count = 0;
        for (int b = 1; b < binning.used; ++b) {
          acc.Grow(set.bins[a][b - 1].bounds);
          count += set.bins[a][b - 1].count;
          if (count == 0 || rightCount[b] == 0) continue;
          const float cost = kTraversalCost + kTriangleCost *
                                                  (acc.HalfArea() * static_cast<float>(count) +
                                                   rightArea[b] * static_cast<float>(rightCount[b])) /
                                                  (area > 0.0f ? area : 1.0f);
          if (cost < best) {
            best = cost;
            bestAxis = a;
            bestSplit = b;
          }
        }
      }
    }
    if (bestAxis >= 0) {
      if (n <= kMaxLeaf && kTriangleCost * static_cast<float>(n) <= best) return s;
      s.leaf = false;
      s.axis = bestAxis;
      const Prim* prims = prims_.data();
      const uint32_t* mid = std::partition(order_.data() + r.begin, order_.data() + r.end, [&](uint32_t i) {
        return binning.Of(bestAxis, prims[i].centroid) < bestSplit;
      });
      s.mid = static_cast<uint32_t>(mid - order_.data());
      for (int b = 0; b < binning.used; ++b) {
        const Bin& bin = set.bins[bestAxis][b];
        (b < bestSplit ? s.leftBounds : s.rightBounds).Grow(bin.bounds);
        (b < bestSplit ? s.leftCentroids : s.rightCentroids).Grow(bin.centroids);
      }
      return s;
    }
    if (n <= kMaxLeaf) return s;
    // No usable split (every centroid in one place, or too deep): halve the
    // range in its present order.
    s.leaf = false;
    s.mid = r.begin + n / 2;
    RangeBounds(r.begin, s.mid, s.leftBounds, s.leftCentroids);
    RangeBounds(s.mid, r.end, s.rightBounds, s.rightCentroids);
    return s;
  }

  Split SplitSerial(const Range& r, BinSet& scratch) {
    const Binning binning(r);
    scratch.Reset(binning.used);
    BinRange(binning, r.begin, r.end, scratch);
    return Decide(r, binning, scratch);
  }

  // Bins a large range in chunks on the pool; merging min/max bounds and
  // counts gives the same bins in any order.
  Split SplitParallel(const Range& r, WorkerPool& pool) {
    const Binning binning(r);
    const size_t n = r.end - r.begin;
    std::vector<BinSet> sets((n + kChunk - 1) / kChunk);
    pool.Run(sets.size(), [&](size_t c, int) {
      sets[c].Reset(binning.used);
      const uint32_t b = r.begin + static_cast<uint32_t>(c * kChunk);
      BinRange(binning, b, static_cast<uint32_t>(std::min<size_t>(r.end, b + kChunk)), sets[c]);
    });
    for (size_t c = 1; c < sets.size(); ++c) sets[0].Merge(sets[c], binning.used);
    return Decide(r, binning, sets[0]);
  }

  // Builds the subtree of r into `local`, its root at local[0]; children
  // indices are local. Leaves index the order directly.
  void BuildSubtree(const Range& root, std::vector<BvhNode>& local) {
    local.assign(1, BvhNode{});
    std::vector<Range> stack{root};
    stack.back().node = 0;
    BinSet scratch;
    while (!stack.empty()) {
      const Range r = stack.back();
      stack.pop_back();
      const Split s = SplitSerial(r, scratch);
      const uint32_t child = static_cast<uint32_t>(local.size());
      Emit(r, s, child, local[r.node]);
      if (s.leaf) continue;
      local.resize(local.size() + 2);
      // The left child is built first.
      stack.push_back(Range{child + 1, s.mid, r.end, r.depth + 1, s.rightBounds, s.rightCentroids});
      stack.push_back(Range{child, r.begin, s.mid, r.depth + 1, s.leftBounds, s.leftCentroids});
    }
  }

  static void Emit(const Range& r, const Split& s, uint32_t child, BvhNode& node) {
    for (int a = 0; a < 3; ++a) {
      node.min[a] = r.bounds.lo[a];
      node.max[a] = r.bounds.hi[a];
    }
    node.first = s.leaf ? r.begin : child;
    node.count = static_cast<uint16_t>(s.leaf ? r.end - r.begin : 0);
    node.axis = static_cast<uint16_t>(s.axis);
  }

 private:
  void RangeBounds(uint32_t begin, uint32_t end, Bounds& bounds, Bounds& centroids) const {
    for (uint32_t i = begin; i < end; ++i) {
      const Prim& p = prims_[order_[i]];
      bounds.Grow(p.lo, p.hi);
      centroids.GrowPoint(p.centroid);
    }
  }

  std::vector<Prim>& prims_;
  std::vector<uint32_t>& order_;
};

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Rounding in the slab test can put a box's far side a little too near;
// widening it by this factor keeps every triangle that the exact test hits.
constexpr float kFarWiden = 1.0f + 2.0f * (3.0f * 0.5f * 1.1920929e-7f) / (1.0f - 3.0f * 0.5f * 1.1920929e-7f);

struct RayBoxSetup {
  float origin[3], inv[3];
  bool negative[3];  // the sign bit of the direction: the box side met first is max
};

// The entry distance of the ray into the node's box within [tMin, tMax], or
// infinity when it misses. A direction component of zero gives an infinite
// inverse: the sides are still chosen by its sign, so that a ray lying in a
// side's plane gives NaN only for the far side of a slab it is inside, and
// NaN fails the comparisons and leaves the interval alone.
float EnterBox(const BvhNode& node, const RayBoxSetup& s, float tMin, float tMax) {
  float t0 = tMin, t1 = tMax;
  for (int a = 0; a < 3; ++a) {
    const float nearSide = s.negative[a] ? node.max[a] : node.min[a];
    const float farSide = s.negative[a] ? node.min[a] : node.max[a];
    const float tNear = (nearSide - s.origin[a]) * s.inv[a];
    const float tFar = (farSide - s.origin[a]) * s.inv[a] * kFarWiden;
    t0 = tNear > t0 ? tNear : t0;
    t1 = tFar < t1 ? tFar : t1;
    if (t0 > t1) return INFINITY;
  }
  return t0;
}

uint64_t Key(uint32_t object, uint32_t face) { return (static_cast<uint64_t>(object) << 32) | face; }

}  // namespace

bool IntersectTriangle(const Ray& ray, const Point3& p0, const Point3& p1, const Point3& p2, BvhHit& hit) {
  const Point3& d = ray.direction;
  // The axis along which the direction is largest becomes z; the ray is
  // then sheared onto +z, so that the triangle's test is two-dimensional.
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  const int kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
  const int kx = (kz + 1) % 3, ky = (kx + 1) % 3;
  const float dz = d[kz];
  if (dz == 0.0f) return false;
  const float sx = -d[kx] / dz, sy = -d[ky] / dz, sz = 1.0f / dz;
  const Point3 a = p0 - ray.origin, b = p1 - ray.origin, c = p2 - ray.origin;
  const float axs = a[kx] + sx * a[kz], ays = a[ky] + sy * a[kz];
  const float bxs = b[kx] + sx * b[kz], bys = b[ky] + sy * b[kz];
  const float cxs = c[kx] + sx * c[kz], cys = c[ky] + sy * c[kz];
  // Edge functions in double: the products of floats are exact there, so an
  // edge shared by two faces gives them exactly opposite values and no ray
  // slips between them. e0 is the weight of p0, and so on.
  const double e0 = double(bxs) * cys - double(bys) * cxs;
  const double e1 = double(cxs) * ays - double(cys) * axs;
  const double e2 = double(axs) * bys - double(ays) * bxs;
  if ((e0 < 0 || e1 < 0 || e2 < 0) && (e0 > 0 || e1 > 0 || e2 > 0)) return false;
  const double det = e0 + e1 + e2;
  if (det == 0.0) return false;
  const double tScaled = e0 * (sz * a[kz]) + e1 * (sz * b[kz]) + e2 * (sz * c[kz]);
  const float t = static_cast<float>(tScaled / det);
  if (!(t >= ray.tMin && t <= ray.tMax)) return false;
  const float b0 = static_cast<float>(e0 / det), b1 = static_cast<float>(e1 / det);
  hit.t = t;
  hit.bary = Point3(b0, b1, 1.0f - (b0 + b1));
  return true;
}

Bvh::Bvh(const Scene& scene, WorkerPool& pool, const ProgressSpan& progress) {
  uint64_t total = 0;
  objects_.resize(scene.objects.size());
  for (size_t o = 0; o < scene.objects.size(); ++o) {
    const SceneObject& src = scene.objects[o];
    const Mesh& mesh = src.mesh;
    for (int f = 0; f < mesh.numFaces; ++f) {
      for (DWORD v : mesh.faces[f].v) {
        if (v >= static_cast<DWORD>(mesh.numVerts)) {
          throw std::invalid_argument("object '" + src.name + "' face " + std::to_string(f) +
                                      " refers to missing vertex " + std::to_string(v));
        }
      }
    }
    total += static_cast<uint64_t>(mesh.numFaces);
    ObjectData& dst = objects_[o];
    const Matrix3& m = src.worldFromObject;
    dst.mirrored = DotProd(m.GetRow(0), CrossProd(m.GetRow(1), m.GetRow(2))) < 0.0f;
    dst.verts.resize(static_cast<size_t>(mesh.numVerts));
    dst.faces.resize(static_cast<size_t>(mesh.numFaces));
  }
  if (total > limits::kMaxSearchTreeTriangles) {
    throw std::invalid_argument("the scene has " + std::to_string(total) + " triangles, more than a search tree holds (" +
                                std::to_string(limits::kMaxSearchTreeTriangles) + ")");
  }

  // World-space corners and faces, in chunks of each object.
  struct Chunk {
    size_t object, begin, end;
    bool verts;
  };
  std::vector<Chunk> chunks;
  for (size_t o = 0; o < objects_.size(); ++o) {
    for (size_t b = 0; b < objects_[o].verts.size(); b += kChunk) {
      chunks.push_back({o, b, std::min(objects_[o].verts.size(), b + kChunk), true});
    }
    for (size_t b = 0; b < objects_[o].faces.size(); b += kChunk) {
      chunks.push_back({o, b, std::min(objects_[o].faces.size(), b + kChunk), false});
    }
  }
  pool.Run(chunks.size(), [&](size_t i, int) {
    const Chunk& c = chunks[i];
    const SceneObject& src = scene.objects[c.object];
    ObjectData& dst = objects_[c.object];
    for (size_t k = c.begin; k < c.end; ++k) {
      if (c.verts) {
        dst.verts[k] = src.worldFromObject.PointTransform(src.mesh.verts[k]);
      } else {
        const Face& f = src.mesh.faces[k];
        dst.faces[k] = {f.v[0], f.v[1], f.v[2]};
      }
    }
  });

  // Every triangle with finite corners, in scene order; the others cannot
  // be hit.
  std::vector<BvhTriangleRef> all;
  all.reserve(static_cast<size_t>(total));
  for (size_t o = 0; o < objects_.size(); ++o) {
    const ObjectData& obj = objects_[o];
    for (size_t f = 0; f < obj.faces.size(); ++f) {
      const FaceIndices& fi = obj.faces[f];
      if (Finite(obj.verts[fi[0]]) && Finite(obj.verts[fi[1]]) && Finite(obj.verts[fi[2]])) {
        all.push_back({static_cast<uint32_t>(o), static_cast<uint32_t>(f)});
      }
    }
  }
  notFinite_ = static_cast<size_t>(total) - all.size();
  if (all.empty()) return;
  std::vector<Prim> prims(all.size());
  std::vector<uint32_t> order(all.size());
  pool.Run((all.size() + kChunk - 1) / kChunk, [&](size_t c, int) {
    for (size_t i = c * kChunk; i < std::min(all.size(), (c + 1) * kChunk); ++i) {
      Point3 p[3];
      Corners(all[i], p[0], p[1], p[2]);
      Prim& prim = prims[i];
      for (int a = 0; a < 3; ++a) {
        prim.lo[a] = std::min({p[0][a], p[1][a], p[2][a]});
        prim.hi[a] = std::max({p[0][a], p[1][a], p[2][a]});
        prim.centroid[a] = (prim.lo[a] + prim.hi[a]) * 0.5f;
      }
      order[i] = static_cast<uint32_t>(i);
    }
  });

  Builder builder(prims, order);
  Range root{0, 0, static_cast<uint32_t>(all.size()), 0, {}, {}};
  for (const Prim& p : prims) {
    root.bounds.Grow(p.lo, p.hi);
    root.centroids.GrowPoint(p.centroid);
  }

  // The top of the tree, level by level, until every open range is small
  // enough to be a subtree of its own.
  std::vector<BvhNode> top(1);
  std::vector<Range> level{root}, subtrees;
  while (!level.empty()) {
    std::vector<Range> open;
    for (const Range& r : level) (r.end - r.begin > kSubtreeTriangles ? open : subtrees).push_back(r);
    std::vector<Split> splits(open.size());
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].end - open[i].begin > kParallelBinning) splits[i] = builder.SplitParallel(open[i], pool);
    }
    pool.Run(open.size(), [&](size_t i, int) {
      BinSet scratch;
      if (open[i].end - open[i].begin <= kParallelBinning) splits[i] = builder.SplitSerial(open[i], scratch);
    });
    std::vector<Range> next;
    for (size_t i = 0; i < open.size(); ++i) {
      const Range& r = open[i];
      const Split& s = splits[i];
      const uint32_t child = static_cast<uint32_t>(top.size());
      Builder::Emit(r, s, child, top[r.node]);
      if (s.leaf) continue;
      top.resize(top.size() + 2);
      next.push_back(Range{child, r.begin, s.mid, r.depth + 1, s.leftBounds, s.leftCentroids});
      next.push_back(Range{child + 1, s.mid, r.end, r.depth + 1, s.rightBounds, s.rightCentroids});
    }
    level = std::move(next);
  }

  std::vector<std::vector<BvhNode>> locals(subtrees.size());
  pool.Run(subtrees.size(), [&](size_t i, int) { builder.BuildSubtree(subtrees[i], locals[i]); }, progress);

  // The top first, then each subtree's nodes but its root, which takes its
  // place in the top.
  size_t count = top.size();
  for (const auto& l : locals) count += l.size() - 1;
  nodes_ = std::move(top);
  nodes_.reserve(count);
  for (size_t i = 0; i < subtrees.size(); ++i) {
    const uint32_t base = static_cast<uint32_t>(nodes_.size());
    const auto remap = [base](BvhNode n) {
      if (n.count == 0) n.first = base + n.first - 1;
      return n;
    };
    nodes_[subtrees[i].node] = remap(locals[i][0]);
    for (size_t k = 1; k < locals[i].size(); ++k) nodes_.push_back(remap(locals[i][k]));
  }
  refs_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) refs_[i] = all[order[i]];
}

void Bvh::Corners(const BvhTriangleRef& ref, Point3& p0, Point3& p1, Point3& p2) const {
  const ObjectData& obj = objects_[ref.object];
  const FaceIndices& f = obj.faces[ref.face];
  p0 = obj.verts[f[0]];
  p1 = obj.verts[f[1]];
  p2 = obj.verts[f[2]];
}

bool Bvh::Front(const BvhHit& hit, const Point3& direction) const {
  Point3 p0, p1, p2;
  Corners({static_cast<uint32_t>(hit.object), static_cast<uint32_t>(hit.face)}, p0, p1, p2);
  const float side = DotProd(CrossProd(p1 - p0, p2 - p0), direction);
  return objects_[static_cast<size_t>(hit.object)].mirrored ? side > 0.0f : side < 0.0f;
}

BvhHit Bvh::Intersect(const Ray& ray) const {
  BvhHit best;
  if (nodes_.empty() || !(ray.tMin <= ray.tMax)) return best;
  RayBoxSetup setup;
  for (int a = 0; a < 3; ++a) {
    setup.origin[a] = ray.origin[a];
    setup.inv[a] = 1.0f / ray.direction[a];
    setup.negative[a] = std::signbit(ray.direction[a]);
  }
  Ray r = ray;
  uint64_t bestKey = ~uint64_t{0};
  uint32_t stack[kStackSize];
  int top = 0;
  uint32_t node = 0;
  if (EnterBox(nodes_[0], setup, r.tMin, r.tMax) == INFINITY) return best;
  for (;;) {
    const BvhNode& n = nodes_[node];
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const BvhTriangleRef& ref = refs_[i];
        Point3 p0, p1, p2;
        Corners(ref, p0, p1, p2);
        BvhHit h;
        if (!IntersectTriangle(r, p0, p1, p2, h)) continue;
        const uint64_t key = Key(ref.object, ref.face);
        // Equal distances go to the lower (object, face), whatever the
        // order the tree visits them in.
        if (best.Hit() && !(h.t < best.t || key < bestKey)) continue;
        best = h;
        best.object = static_cast<int>(ref.object);
        best.face = static_cast<int>(ref.face);
        bestKey = key;
        r.tMax = h.t;
      }
    } else {
      // Boxes are entered up to the best hit's t inclusive, so a triangle at
      // the same distance is still seen.
      const float tl = EnterBox(nodes_[n.first], setup, r.tMin, r.tMax);
      const float tr = EnterBox(nodes_[n.first + 1], setup, r.tMin, r.tMax);
      if (tl != INFINITY && tr != INFINITY) {
        const bool leftFirst = tl <= tr;
        stack[top++] = leftFirst ? n.first + 1 : n.first;
        node = leftFirst ? n.first : n.first + 1;
        continue;
      }
      if (tl != INFINITY || tr != INFINITY) {
        node = tl != INFINITY ? n.first : n.first + 1;
        continue;
      }
    }
    // The next node on the stack that the ray still reaches.
    for (;;) {
      if (top == 0) {
        if (best.Hit()) best.front = Front(best, ray.direction);
        return best;
      }
      node = stack[--top];
      if (EnterBox(nodes_[node], setup, r.tMin, r.tMax) != INFINITY) break;
    }
  }
}

BvhHit Bvh::IntersectBothWays(const Point3& origin, const Point3& direction, float distance) const {
  const BvhHit out = Intersect(Ray{origin, direction, 0.0f, distance});
  BvhHit in = Intersect(Ray{origin, -direction, 0.0f, out.Hit() ? out.t : distance});
  if (in.Hit() && (!out.Hit() || in.t < out.t)) {
    in.t = -in.t;
    return in;
  }
  return out;
}

unsigned long long EstimateBvhBytes(unsigned long long triangles, unsigned long long vertices) {
  // Kept: world-space corners and faces, references, at most 2n - 1 nodes.
  // While building: the scene-order references, each triangle's bounds and
  // centroid, the build order, and the subtrees' nodes before they are
  // copied into place.
  const unsigned long long kept = vertices * sizeof(Point3) + triangles * sizeof(FaceIndices) +
                                  triangles * sizeof(BvhTriangleRef) + 2 * triangles * sizeof(BvhNode);
  const unsigned long long building = triangles * (sizeof(BvhTriangleRef) + sizeof(Prim) + sizeof(uint32_t)) +
                                      2 * triangles * sizeof(BvhNode);
  return kept + building;
}

unsigned long long EstimateBvhBytes(const Scene& scene) {
  unsigned long long triangles = 0, vertices = 0;
  for (const SceneObject& obj : scene.objects) {
    triangles += static_cast<unsigned long long>(std::max(obj.mesh.numFaces, 0));
    vertices += static_cast<unsigned long long>(std::max(obj.mesh.numVerts, 0));
  }
  return EstimateBvhBytes(triangles, vertices);
}

}  // namespace velquin::render

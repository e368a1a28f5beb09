/*
 * Sorts screen triangles into per-tile lists by bounding box, in a counting pass and a filling
 * pass. The constructor counts entries per tile and group of runs, turns the counts into offsets
 * and cuts the tiles into batches. Fill then writes one batch's pointers into a buffer that all
 * batches share, so its lists must be read before the next Fill. Both passes take their tiles from
 * ForTiles and their groups from GroupRuns; the offsets fit only while the two agree.
 */
#include "raster/Binning.h"

#include <algorithm>

#include "raster/Raster.h"

namespace velquin::render {

namespace {

// Groups of consecutive runs counted in parallel; each keeps one counter
// per tile, so their number is bounded whatever the thread count.
constexpr size_t kMaxGroups = 16;

struct TileRange {
  int tx0, ty0, tx1, ty1;  // inclusive; tx0 > tx1 when off screen
};

// Works from the bounding box, so a listed tile may not touch the triangle itself. Pixels 40 to 70
// in x give tiles 1 to 2.
TileRange TilesOf(const ScreenTri& t, int tilesX, int tilesY) {
  const int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  const int64_t tileFixed = int64_t{kTile} << kSubPixelBits;
  // Division truncates toward zero, which would put small negative coordinates in tile 0; -1
  // leaves the range empty for a triangle wholly left of or above the image.
  auto tileOf = [&](int64_t v) { return v < 0 ? int64_t{-1} : v / tileFixed; };
  TileRange r;
  r.tx0 = static_cast<int>(std::max<int64_t>(tileOf(minX), 0));
  r.ty0 = static_cast<int>(std::max<int64_t>(tileOf(minY), 0));
  r.tx1 = static_cast<int>(std::min<int64_t>(tileOf(maxX), tilesX - 1));
  r.ty1 = static_cast<int>(std::min<int64_t>(tileOf(maxY), tilesY - 1));
  return r;
}

// At least one group even without runs, since GroupRuns divides by the count.
size_t GroupCount(size_t runs, int threads) {
  return std::max<size_t>(1, std::min({runs, static_cast<size_t>(std::max(threads, 1)), kMaxGroups}));
}

}  // namespace

// The runs point into the chunks' storage, which must stay in place while they are used.
std::vector<TriangleRun> RunsOf(const std::vector<TriangleChunk>& chunks) {
  std::vector<TriangleRun> runs;
  runs.reserve(chunks.size());
  for (const TriangleChunk& c : chunks) {
    if (!c.tris.empty()) runs.push_back({c.tris.data(), c.tris.size()});
  }
  return runs;
}

template <class Fn>
void Bins::ForTiles(const ScreenTri& t, size_t t0, size_t t1, Fn&& fn) const {
  const TileRange r = TilesOf(t, tilesX_, tilesY_);
  const size_t w = static_cast<size_t>(tilesX_);
  for (int ty = r.ty0; ty <= r.ty1; ++ty) {
    const size_t row = static_cast<size_t>(ty) * w;
    // Clips the row to [t0, t1): with 10 tiles per row, t0 = 12 and columns 1 to 3, row 1 yields
    // tiles 12 and 13.
    const size_t first = std::max(row + static_cast<size_t>(r.tx0), t0);
    const size_t last = std::min(row + static_cast<size_t>(r.tx1) + 1, t1);
    for (size_t tile = first; tile < last; ++tile) fn(tile);
  }
}

Bins::Bins(WorkerPool& pool, std::vector<TriangleRun> runs, int width, int height, const ProgressSpan& progress,
           size_t maxEntries)
    : runs_(std::move(runs)), tilesX_((width + kTile - 1) / kTile), tilesY_((height + kTile - 1) / kTile) {
  const size_t tiles = static_cast<size_t>(tilesX_) * static_cast<size_t>(tilesY_);
  const size_t groups = GroupCount(runs_.size(), pool.size());
  groupCounts_.assign(groups, std::vector<uint32_t>(tiles, 0));
  pool.Run(
      groups,
      [&](size_t g, int) {
        std::vector<uint32_t>& counts = groupCounts_[g];
        const auto [r0, r1] = GroupRuns(g);
        for (size_t r = r0; r < r1; ++r) {
          const TriangleRun& run = runs_[r];
          for (size_t i = 0; i < run.count; ++i) ForTiles(run.first[i], 0, tiles, [&](size_t tile) { ++counts[tile]; });
        }
      },
      progress);
  // Each group's counts become its offset within the tile's list.
  tileStart_.assign(tiles + 1, 0);
  size_t largest = 0;
  for (size_t tile = 0; tile < tiles; ++tile) {
    size_t sum = 0;
    // Counts 3, 0, 2 become offsets 0, 3, 3; groups hold consecutive runs, so the list stays in
    // scene order.
    for (size_t g = 0; g < groups; ++g) {
      const uint32_t n = groupCounts_[g][tile];
      groupCounts_[g][tile] = static_cast<uint32_t>(sum);
      sum += n;
    }
    tileStart_[tile + 1] = tileStart_[tile] + sum;
    largest = std::max(largest, sum);
  }
  // Batches of whole tiles, each within the entry budget unless one tile
  // alone exceeds it.
  batchStart_.push_back(0);
  size_t batchEntries = 0, capacity = 0;
  for (size_t tile = 0; tile < tiles; ++tile) {
    const size_t n = size(tile);
    // The first test keeps batches from being empty: with a budget of 10, sizes 6, 5, 12, 1 give
    // four batches and a capacity of 12.
    if (tile > batchStart_.back() && batchEntries + n > maxEntries) {
      batchStart_.push_back(tile);
      batchEntries = 0;
    }
    batchEntries += n;
    capacity = std::max(capacity, batchEntries);
  }
  batchStart_.push_back(tiles);
  bins_.reset(new const ScreenTri*[std::max<size_t>(capacity, 1)]);  // every entry of a batch is filled before it is read
}

std::pair<size_t, size_t> Bins::GroupRuns(size_t g) const {
  const size_t groups = groupCounts_.size();
  return {g * runs_.size() / groups, (g + 1) * runs_.size() / groups};
}

// Advances the batch's offsets without restoring them, so a batch can be filled only once; the
// order of batches is free.
void Bins::Fill(WorkerPool& pool, size_t batch, const ProgressSpan& progress) {
  const size_t t0 = batchBegin(batch), t1 = batchEnd(batch);
  filled_ = t0;
  const size_t base = tileStart_[t0];
  pool.Run(groupCounts_.size(), [&](size_t g, int) {
    std::vector<uint32_t>& next = groupCounts_[g];
    const auto [r0, r1] = GroupRuns(g);
    for (size_t r = r0; r < r1; ++r) {
      const TriangleRun& run = runs_[r];
      for (size_t i = 0; i < run.count; ++i) {
        const ScreenTri* t = run.first + i;
        // Groups own separate stretches of a tile's list, so they write without locks. With
        // tileStart_ 105, base 100 and next 3, the pointer goes to slot 8.
        ForTiles(*t, t0, t1, [&](size_t tile) { bins_[tileStart_[tile] - base + next[tile]++] = t; });
      }
    }
  }, progress);
}

size_t Bins::TilesCovered(const ScreenTri& t, int width, int height) {
  const TileRange r = TilesOf(t, (width + kTile - 1) / kTile, (height + kTile - 1) / kTile);
  // An off-screen span can be negative, which the casts would turn into a huge count.
  if (r.tx0 > r.tx1 || r.ty0 > r.ty1) return 0;
  return static_cast<size_t>(r.tx1 - r.tx0 + 1) * static_cast<size_t>(r.ty1 - r.ty0 + 1);
}

unsigned long long Bins::EstimateBytes(unsigned long long triangles, unsigned long long entries, int width, int height,
                                       int threads) {
  const unsigned long long tiles = static_cast<unsigned long long>((width + kTile - 1) / kTile) *
                                   static_cast<unsigned long long>((height + kTile - 1) / kTile);
  // The number of runs could only lower this, so leaving it out keeps the estimate an upper one.
  const unsigned long long groups = std::min<unsigned long long>(static_cast<unsigned long long>(std::max(threads, 1)), kMaxGroups);
  // One batch holds at most the budget, or one tile's entries: at most one
  // per triangle.
  const unsigned long long batch = std::min(entries, std::max<unsigned long long>(kMaxBinEntries, triangles));
  return (tiles + 1) * sizeof(size_t) + groups * tiles * sizeof(uint32_t) + batch * sizeof(const ScreenTri*);
}

}  // namespace velquin::render

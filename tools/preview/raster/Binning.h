// Binning: each tile of an image lists the screen triangles that may cover
// it, in scene order, for the camera and the bake alike. The lists are built for a batch of tiles at a time, so
// that the bins never hold more than a bounded number of entries however
// many triangles pile up on the same tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "raster/Geometry.h"
#include "parallel/WorkerPool.h"

namespace velquin::render {

constexpr int kTile = 32;  // pixels on a tile's side

// Bin entries one batch may hold (a batch has at least one tile, which may
// hold more: at most one entry per screen triangle).
constexpr size_t kMaxBinEntries = size_t{1} << 23;

// A run of consecutive screen triangles; the runs given to Bins are in
// scene order.
struct TriangleRun {
  const ScreenTri* first = nullptr;
  size_t count = 0;
};

// The chunks' triangles as runs, in chunk order.
std::vector<TriangleRun> RunsOf(const std::vector<TriangleChunk>& chunks);

class Bins {
 public:
  // Counts the entries of every tile and cuts the tiles into batches of at
  // most `maxEntries` entries each (or one tile); no list is filled yet.
  // The triangles must outlive the bins.
  Bins(WorkerPool& pool, std::vector<TriangleRun> runs, int width, int height, const ProgressSpan& progress,
       size_t maxEntries = kMaxBinEntries);

  int tilesX() const { return tilesX_; }
  size_t tileCount() const { return tileStart_.size() - 1; }
  // Batches are runs of consecutive tiles (row-major).
  size_t batchCount() const { return batchStart_.size() - 1; }
  size_t batchBegin(size_t batch) const { return batchStart_[batch]; }
  size_t batchEnd(size_t batch) const { return batchStart_[batch + 1]; }

  // Fills the lists of the batch's tiles, replacing the previous batch's.
  void Fill(WorkerPool& pool, size_t batch, const ProgressSpan& progress = {});

  // The triangles of a tile of the batch last filled, in scene order.
  const ScreenTri* const* begin(size_t tile) const { return &bins_[tileStart_[tile] - tileStart_[filled_]]; }
  size_t size(size_t tile) const { return tileStart_[tile + 1] - tileStart_[tile]; }

  // The number of tiles the triangle is listed in.
  static size_t TilesCovered(const ScreenTri& t, int width, int height);

  // Upper estimate of the bins' own heap use for at most `triangles` screen
  // triangles with at most `entries` bin entries in all, with the thread
  // count given.
  static unsigned long long EstimateBytes(unsigned long long triangles, unsigned long long entries, int width, int height,
                                          int threads);

 private:
  template <class Fn>
  void ForTiles(const ScreenTri& t, size_t t0, size_t t1, Fn&& fn) const;
  // The runs [first, second) of counting group g.
  std::pair<size_t, size_t> GroupRuns(size_t g) const;

  std::vector<TriangleRun> runs_;
  int tilesX_, tilesY_;
  std::vector<size_t> tileStart_;   // entries before each tile, over the whole image
  std::vector<size_t> batchStart_;  // first tile of each batch
  // Per group of consecutive runs: its offset within each tile's list
  // (and, while filling, the next free place).
  std::vector<std::vector<uint32_t>> groupCounts_;
  std::unique_ptr<const ScreenTri*[]> bins_;
  size_t filled_ = 0;  // first tile of the batch in bins_
};

}  // namespace velquin::render

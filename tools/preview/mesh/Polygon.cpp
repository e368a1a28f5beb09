#include "mesh/Polygon.h"

#include <algorithm>
#include <cmath>

namespace velquin::render {

namespace {

struct Point2 {
  double x, y;
};

constexpr uint32_t kNoCorner = 0xffffffffu;

// Twice the signed area of (a, b, c): positive when they turn left.
double Turn(const Point2& a, const Point2& b, const Point2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Same(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// p in the closed triangle (a, b, c), which turns left; a corner's own
// position (a polygon may pass through a point twice) does not count.
bool Inside(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
  if (Same(p, a) || Same(p, b) || Same(p, c)) return false;
  return Turn(a, b, p) >= 0 && Turn(b, c, p) >= 0 && Turn(c, a, p) >= 0;
}

// Reflex corners in a uniform grid over their box, about one a cell, so
// that an ear test looks only at the corners near its triangle. A corner that
// turns convex stays in its cell until a search meets it. Made anew by
// Reset, in the storage it had.
class CornerGrid {
 public:
  void Reset(const std::vector<Point2>& p, const std::vector<uint32_t>& corners) {
    lo_ = hi_ = {0, 0};
    nx_ = ny_ = 1;
    sx_ = sy_ = 0;
    entries_.clear();
    bool any = false;
    for (uint32_t i : corners) {
      const Point2& q = p[i];
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
      if (!any) {
        lo_ = hi_ = q;
        any = true;
      }
      lo_ = {std::min(lo_.x, q.x), std::min(lo_.y, q.y)};
      hi_ = {std::max(hi_.x, q.x), std::max(hi_.y, q.y)};
    }
    const double w = hi_.x - lo_.x, h = hi_.y - lo_.y;
    const size_t cells = std::max<size_t>(1, corners.size());
    if (w > 0 && h > 0) {
      nx_ = static_cast<size_t>(std::clamp(std::sqrt(cells * (w / h)), 1.0, static_cast<double>(cells)));
      ny_ = std::max<size_t>(1, cells / nx_);
    } else if (w > 0) {
      nx_ = cells;
    } else if (h > 0) {
      ny_ = cells;
    }
    sx_ = w > 0 ? nx_ / w : 0;
    sy_ = h > 0 ? ny_ / h : 0;
    head_.assign(nx_ * ny_, kNoCorner);
    entries_.reserve(corners.size());
    for (uint32_t i : corners) Add(i, p[i]);
  }

  void Add(uint32_t corner, const Point2& q) {
    const size_t cell = Column(q.x) + nx_ * Row(q.y);
    entries_.push_back({corner, head_[cell]});
    head_[cell] = static_cast<uint32_t>(entries_.size() - 1);
  }

  // Calls test(corner) for every corner in a cell that the triangle (a, b,
  // c) meets and that keep(corner) still wants, until test returns false;
  // returns false when it did. Corners no longer kept leave their cell. Each
  // row of cells is searched only across the triangle's part in that row
  // (with half a cell to spare against rounding), so that a thin triangle
  // costs cells along its length, not its whole box.
  template <class Keep, class Test>
  bool ForEachNear(const Point2& a, const Point2& b, const Point2& c, Keep keep, Test test) {
    const Point2 t[3] = {a, b, c};
    const size_t y0 = Row(std::min({a.y, b.y, c.y})), y1 = Row(std::max({a.y, b.y, c.y}));
    for (size_t y = y0; y <= y1; ++y) {
      size_t x0 = 0, x1 = nx_ - 1;
      if (sy_ > 0 && sx_ > 0) {
        // The triangle's x extent in the row's band of y.
        const double bottom = lo_.y + (static_cast<double>(y) - 0.5) / sy_;
        const double top = lo_.y + (static_cast<double>(y) + 1.5) / sy_;
        double xMin = INFINITY, xMax = -INFINITY;
        for (int k = 0; k < 3; ++k) {
          const Point2 &p = t[k], &q = t[(k + 1) % 3];
          const double ya = std::max(std::min(p.y, q.y), bottom), yb = std::min(std::max(p.y, q.y), top);
          if (ya > yb) continue;
          const double xa = p.y == q.y ? p.x : p.x + (q.x - p.x) * ((ya - p.y) / (q.y - p.y));
          const double xb = p.y == q.y ? q.x : p.x + (q.x - p.x) * ((yb - p.y) / (q.y - p.y));
          xMin = std::min({xMin, xa, xb});
          xMax = std::max({xMax, xa, xb});
        }
        if (!(xMin <= xMax)) continue;
        x0 = Column(xMin - 0.5 / sx_);
        x1 = Column(xMax + 0.5 / sx_);
      } else {
        x0 = Column(std::min({a.x, b.x, c.x}));
        x1 = Column(std::max({a.x, b.x, c.x}));
      }
      for (size_t x = x0; x <= x1; ++x) {
        for (uint32_t* link = &head_[x + nx_ * y]; *link != kNoCorner;) {
          Entry& e = entries_[*link];
          if (!keep(e.corner)) {
            *link = e.next;
            continue;
          }
          if (!test(e.corner)) return false;
          link = &e.next;
        }
      }
    }
    return true;
  }

 private:
  // Monotone in the coordinate, so a box's corners bound the cells of every
  // point inside it; what is not a finite number goes to the first cell.
  static size_t Cell(double v, double lo, double scale, size_t n) {
    const double t = (v - lo) * scale;
    if (!(t > 0)) return 0;
    return t >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(t);
  }
  size_t Column(double x) const { return Cell(x, lo_.x, sx_, nx_); }
  size_t Row(double y) const { return Cell(y, lo_.y, sy_, ny_); }

  struct Entry {
    uint32_t corner, next;
  };
  Point2 lo_{0, 0}, hi_{0, 0};
  size_t nx_ = 1, ny_ = 1;
  double sx_ = 0, sy_ = 0;
  std::vector<uint32_t> head_;
  std::vector<Entry> entries_;
};

// A set of corner numbers with the first member at or after a number, in
// a few word operations: one bit per corner, and a level above each level of
// words with a bit for every word that is not zero. Reset empties it for
// corners 0 to n, in the storage it had.
class CornerSet {
 public:
  void Reset(size_t n) {
    size_t level = 0;
    do {
      n = (n + 63) / 64;
      if (level == levels_.size()) levels_.emplace_back();
      levels_[level++].assign(n, 0);
    } while (n > 1);
    levels_.resize(level);
  }

  void Set(uint32_t i, bool on) {
    size_t k = i;
    for (std::vector<uint64_t>& words : levels_) {
      uint64_t& word = words[k / 64];
      const uint64_t bit = uint64_t{1} << (k % 64);
      const bool wasEmpty = word == 0;
      word = on ? word | bit : word & ~bit;
      // A level above changes only when this word turns empty or not.
      if ((word == 0) == wasEmpty) return;
      k /= 64;
    }
  }

  // The first member >= i, or kNoCorner.
  uint32_t NextFrom(size_t i) const {
    size_t level = 0, k = i;
    // Up: find a word that holds a member at or after k.
    while (true) {
      if (k / 64 >= levels_[level].size()) return kNoCorner;
      const uint64_t word = levels_[level][k / 64] & (~uint64_t{0} << (k % 64));
      if (word != 0) {
        k = (k / 64) * 64 + static_cast<size_t>(__builtin_ctzll(word));
        break;
      }
      if (level + 1 == levels_.size()) return kNoCorner;
      k = k / 64 + 1;
      ++level;
    }
    // Down: the lowest member under that bit.
    while (level > 0) {
      --level;
      k = k * 64 + static_cast<size_t>(__builtin_ctzll(levels_[level][k]));
    }
    return static_cast<uint32_t>(k);
  }

 private:
  std::vector<std::vector<uint64_t>> levels_;
};

}  // namespace

struct PolygonScratch::Store {
  std::vector<Point2> p;
  std::vector<uint32_t> prev, next, reflexCorners;
  std::vector<char> reflex, removed;
  CornerGrid grid;
  CornerSet ears;
};

PolygonScratch::PolygonScratch() : store_(new Store) {}
PolygonScratch::~PolygonScratch() = default;

bool TriangulatePolygon(const std::vector<Point3>& corners, std::vector<uint32_t>& triangles) {
  PolygonScratch scratch;
  return TriangulatePolygon(corners, triangles, scratch);
}

bool TriangulatePolygon(const std::vector<Point3>& corners, std::vector<uint32_t>& triangles,
                        PolygonScratch& scratch) {
  const size_t n = corners.size();
  if (n < 3) return false;
  if (n == 3) {
    triangles.insert(triangles.end(), {0, 1, 2});
    return true;
  }
  // The plane: across the largest axis of the Newell normal, with the
  // projection turned so that the polygon winds to the left.
  double normal[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Point3& a = corners[i];
    const Point3& b = corners[(i + 1) % n];
    normal[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
    normal[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
    normal[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
  }
  int axis = 2;
  if (std::fabs(normal[0]) > std::fabs(normal[axis])) axis = 0;
  if (std::fabs(normal[1]) > std::fabs(normal[axis])) axis = 1;
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const double flip = normal[axis] < 0 ? -1.0 : 1.0;
  PolygonScratch::Store& store = *scratch.store_;
  std::vector<Point2>& p = store.p;
  p.resize(n);
  for (size_t i = 0; i < n; ++i) p[i] = {corners[i][u], flip * corners[i][v]};

  std::vector<uint32_t>& prev = store.prev;
  std::vector<uint32_t>& next = store.next;
  prev.resize(n);
  next.resize(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<uint32_t>((i + n - 1) % n);
    next[i] = static_cast<uint32_t>((i + 1) % n);
  }
  // Only reflex corners can lie inside an ear (collinear ones count as
  // reflex, so that no ear spans a corner on its edge): the ear test looks at
  // the reflex corners near the ear, and a convex polygon is clipped in
  // linear time.
  std::vector<char>& reflex = store.reflex;
  std::vector<char>& removed = store.removed;
  std::vector<uint32_t>& reflexCorners = store.reflexCorners;
  reflex.resize(n);
  removed.assign(n, 0);
  reflexCorners.clear();
  for (uint32_t i = 0; i < n; ++i) {
    reflex[i] = Turn(p[prev[i]], p[i], p[next[i]]) <= 0;
    if (reflex[i]) reflexCorners.push_back(i);
  }
  CornerGrid& grid = store.grid;
  grid.Reset(p, reflexCorners);
  // The grid is made anew, finer to coarser, whenever the reflex corners
  // left are a quarter of those it was made for: a search then crosses few
  // empty cells.
  size_t reflexLeft = reflexCorners.size(), gridMadeFor = reflexLeft;
  auto updateReflex = [&](uint32_t i) {
    const bool r = Turn(p[prev[i]], p[i], p[next[i]]) <= 0;
    if (r && !reflex[i]) grid.Add(i, p[i]);
    reflexLeft += r - reflex[i];
    reflex[i] = r;
  };
  auto remakeGrid = [&](uint32_t from, size_t count) {
    if (gridMadeFor < 256 || 4 * reflexLeft > gridMadeFor) return;
    reflexCorners.clear();
    for (uint32_t k = 0, j = from; k < count; ++k, j = next[j]) {
      if (reflex[j]) reflexCorners.push_back(j);
    }
    grid.Reset(p, reflexCorners);
    gridMadeFor = reflexCorners.size();
  };
  auto isEar = [&](uint32_t i) {
    if (reflex[i]) return false;
    const uint32_t a = prev[i], c = next[i];
    return grid.ForEachNear(
        p[a], p[i], p[c], [&](uint32_t r) { return !removed[r] && reflex[r]; },
        [&](uint32_t r) { return r == a || r == i || r == c || !Inside(p[r], p[a], p[i], p[c]); });
  };

  // Clipping an ear changes only whether its two neighbours are ears, so
  // each corner's state is kept and only those two are tested again. The
  // ears are clipped in the order of a walk around the polygon: from the
  // second corner after the last ear, the next ear along. Skipping a corner
  // clips a convex run in rounds of short triangles rather than one fan of
  // slivers, whose long boxes the ear tests would have to search.
  CornerSet& ears = store.ears;
  ears.Reset(n);
  for (uint32_t i = 0; i < n; ++i) ears.Set(i, isEar(i));
  bool simple = true;
  uint32_t i = 0;
  size_t left = n;
  while (left > 3) {
    uint32_t ear = ears.NextFrom(i);
    if (ear == kNoCorner) ear = ears.NextFrom(0);
    // No ear anywhere: self-intersecting or degenerate. The corner at hand
    // is cut off all the same, so that every corner is used.
    if (ear == kNoCorner) {
      simple = false;
    } else {
      i = ear;
    }
    const uint32_t a = prev[i], c = next[i];
    triangles.insert(triangles.end(), {a, i, c});
    removed[i] = 1;
    reflexLeft -= reflex[i];
    ears.Set(i, false);
    next[a] = c;
    prev[c] = a;
    --left;
    updateReflex(a);
    updateReflex(c);
    ears.Set(a, isEar(a));
    ears.Set(c, isEar(c));
    i = next[c];
    remakeGrid(i, left);
  }
  triangles.insert(triangles.end(), {prev[i], i, next[i]});
  return simple;
}

}  // namespace velquin::render

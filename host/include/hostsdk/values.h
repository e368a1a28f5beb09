// Host value types: time, validity intervals, vectors, colours, matrices,
// bit arrays and class/interface identifiers.
#pragma once

#include <cmath>
#include <vector>

#include "hostsdk/platform.h"

// Small inline value types passed between host and plug-in code, mostly constexpr or header-only
// so that they also build without the Windows headers. Intervals are narrowed by intersection,
// starting from a wide span and shrinking with each source that contributes. Points and matrices
// follow a row-vector convention, so transforms chain left to right. The bit array keeps its
// unused tail bits zero, and its counting and comparison depend on that. Equality is exact
// throughout, with no tolerance for rounding.
typedef int TimeValue;
typedef ULONG SClass_ID;

// The smallest 32-bit value, -2147483648. It also marks the empty interval, so an instant at
// exactly this time counts as empty.
constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000u);
constexpr TimeValue TIME_PosInfinity = 0x7fffffff;

// A closed span of time over which a value holds. The empty interval has both
// ends at the smallest time value.
class Interval {
 public:
  constexpr Interval() : start_(TIME_NegInfinity), end_(TIME_NegInfinity) {}
  constexpr Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}

  constexpr TimeValue Start() const { return start_; }
  constexpr TimeValue End() const { return end_; }
  // Only the exact pair of smallest values counts as empty. A reversed interval such as (5, 3) is
  // not Empty(), yet InInterval is false for every time because no t satisfies both bounds.
  constexpr bool Empty() const { return start_ == TIME_NegInfinity && end_ == TIME_NegInfinity; }
  constexpr bool InInterval(TimeValue t) const { return !Empty() && start_ <= t && t <= end_; }
  void Set(TimeValue start, TimeValue end) { start_ = start; end_ = end; }
  void SetEmpty() { start_ = end_ = TIME_NegInfinity; }
  void SetInfinite() { start_ = TIME_NegInfinity; end_ = TIME_PosInfinity; }
  void SetInstant(TimeValue t) { start_ = end_ = t; }

  // Intersection; empty when either side is empty or they do not overlap.
  constexpr Interval operator&(const Interval& other) const {
    if (Empty() || other.Empty()) return Interval();
    // The later start and the earlier end bound the overlap. [0,100] with [50,200] gives [50,100];
    // [0,10] with [10,20] gives the single instant [10,10]; [0,10] with [20,30] gives start 20
    // after end 10, hence the empty interval.
    const TimeValue s = start_ > other.start_ ? start_ : other.start_;
    const TimeValue e = end_ < other.end_ ? end_ : other.end_;
    return s > e ? Interval() : Interval(s, e);
  }
  Interval& operator&=(const Interval& other) { return *this = *this & other; }
  constexpr bool operator==(const Interval& other) const {
    return start_ == other.start_ && end_ == other.end_;
  }
  constexpr bool operator!=(const Interval& other) const { return !(*this == other); }

 private:
  TimeValue start_;
  TimeValue end_;
};

// Neutral element of the intersection, and so the usual starting value before narrowing with &=.
constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);

class Point3 {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr Point3() = default;
  constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  constexpr Point3 operator+(const Point3& p) const { return {x + p.x, y + p.y, z + p.z}; }
  constexpr Point3 operator-(const Point3& p) const { return {x - p.x, y - p.y, z - p.z}; }
  constexpr Point3 operator-() const { return {-x, -y, -z}; }
  constexpr Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
  constexpr Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
  Point3& operator+=(const Point3& p) { x += p.x; y += p.y; z += p.z; return *this; }
  Point3& operator-=(const Point3& p) { x -= p.x; y -= p.y; z -= p.z; return *this; }
  Point3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
  constexpr bool operator==(const Point3& p) const { return x == p.x && y == p.y && z == p.z; }
  constexpr bool operator!=(const Point3& p) const { return !(*this == p); }
  // Any index other than 0 or 1, negative ones included, selects z, so a bad index goes unnoticed
  // instead of reading outside the object.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  float LengthSquared() const { return x * x + y * y + z * z; }
  float Length() const { return std::sqrt(LengthSquared()); }
  // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A vector of length zero comes back
  // unchanged, which avoids dividing by zero, so callers cannot assume a unit result.
  Point3 Normalize() const {
    const float len = Length();
    return len > 0.0f ? *this / len : *this;
  }
};

constexpr Point3 operator*(float f, const Point3& p) { return p * f; }
inline float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 CrossProd(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }

class AColor {
 public:
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

  // Alpha starts at 0 here but defaults to 1 in the three-component form, so AColor() and
  // AColor(0, 0, 0) compare unequal.
  constexpr AColor() = default;
  constexpr AColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr bool operator==(const AColor& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  constexpr bool operator!=(const AColor& c) const { return !(*this == c); }
};

// An affine transform as four rows (three axes and the translation); points
// are row vectors multiplied from the left.
class Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  explicit Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
    rows_[0] = r0; rows_[1] = r1; rows_[2] = r2; rows_[3] = r3;
  }

  void IdentityMatrix() {
    rows_[0] = {1, 0, 0};
    rows_[1] = {0, 1, 0};
    rows_[2] = {0, 0, 1};
    rows_[3] = {0, 0, 0};
  }
  bool IsIdentity() const {
    return rows_[0] == Point3(1, 0, 0) && rows_[1] == Point3(0, 1, 0) && rows_[2] == Point3(0, 0, 1) &&
           rows_[3] == Point3(0, 0, 0);
  }
  void Zero() { rows_[0] = rows_[1] = rows_[2] = rows_[3] = Point3(); }
  // The index is not checked; it must be 0 to 3, with 3 being the translation.
  Point3 GetRow(int i) const { return rows_[i]; }
  void SetRow(int i, const Point3& p) { rows_[i] = p; }
  Point3 GetTrans() const { return rows_[3]; }
  void SetTrans(const Point3& p) { rows_[3] = p; }

  Point3 PointTransform(const Point3& p) const { return VectorTransform(p) + rows_[3]; }
  // Leaves out the translation row, as directions need. With identity axes and translation (10, 0,
  // 0), the vector (1, 2, 3) stays as it is while PointTransform gives (11, 2, 3).
  Point3 VectorTransform(const Point3& v) const { return rows_[0] * v.x + rows_[1] * v.y + rows_[2] * v.z; }
  // Applies this matrix first, then m: p * (A * B) equals (p * A) * B up to rounding. The axes
  // pass through m as directions and the translation as a point. If A moves by (1, 0, 0) and B
  // scales by 2, A * B moves by 2, but B * A moves by 1.
  Matrix3 operator*(const Matrix3& m) const {
    return Matrix3(m.VectorTransform(rows_[0]), m.VectorTransform(rows_[1]), m.VectorTransform(rows_[2]),
                   m.PointTransform(rows_[3]));
  }
  bool operator==(const Matrix3& m) const {
    return rows_[0] == m.rows_[0] && rows_[1] == m.rows_[1] && rows_[2] == m.rows_[2] && rows_[3] == m.rows_[3];
  }
  bool operator!=(const Matrix3& m) const { return !(*this == m); }

 private:
  Point3 rows_[4];
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }

// A fixed-size array of bits; the size is set by its owner.
class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }

  int GetSize() const { return size_; }
  // Without save every bit is cleared, even when the size does not change; with save the surviving
  // bits are kept and added ones are zero. size_ must be set before trimTail, which reads it.
  // Shrinking from 100 to 70 keeps two words, and the trim clears bits 70 to 99 so that growing
  // again cannot bring them back.
  void SetSize(int n, int save = 0) {
    if (n < 0) n = 0;
    if (!save) words_.assign(wordCount(n), 0u);
    else words_.resize(wordCount(n), 0u);
    size_ = n;
    trimTail();
  }
  // Bit 70 lives in word 1 (70 >> 6) at position 6 (70 & 63). Indexes out of range are ignored
  // here and in Clear, and read as 0.
  void Set(int i) { if (inRange(i)) words_[i >> 6] |= bit(i); }
  void Set(int i, int on) { if (on) Set(i); else Clear(i); }
  void Clear(int i) { if (inRange(i)) words_[i >> 6] &= ~bit(i); }
  // Filling whole words also sets bits past the size, so the tail has to be trimmed afterwards.
  void SetAll() { for (auto& w : words_) w = ~0ull; trimTail(); }
  void ClearAll() { for (auto& w : words_) w = 0u; }
  int operator[](int i) const { return inRange(i) && (words_[i >> 6] & bit(i)) ? 1 : 0; }
  int NumberSet() const {
    int n = 0;
    for (unsigned long long w : words_) {
      // Each w &= w - 1 removes the lowest set bit, so the loop runs once per set bit: 12 goes to
      // 8, then 0, counting 2.
      for (; w; w &= w - 1) ++n;
    }
    return n;
  }
  bool IsEmpty() const { return NumberSet() == 0; }
  // Comparing whole words works only because the bits past the size are kept zero.
  bool operator==(const BitArray& o) const { return size_ == o.size_ && words_ == o.words_; }
  bool operator!=(const BitArray& o) const { return !(*this == o); }

 private:
  // Rounds up: 64 bits take one word, 65 take two, 0 takes none.
  static size_t wordCount(int n) { return static_cast<size_t>((n + 63) / 64); }
  static unsigned long long bit(int i) { return 1ull << (i & 63); }
  bool inRange(int i) const { return i >= 0 && i < size_; }
  void trimTail() {
    // A size that is a multiple of 64 is skipped because its mask would be 0 and wipe a full last
    // word. For size 70 the mask is 63, keeping the low six bits.
    if (size_ % 64 && !words_.empty()) words_.back() &= (1ull << (size_ % 64)) - 1;
  }

  int size_ = 0;
  std::vector<unsigned long long> words_;
};

class Class_ID {
 public:
  // The default is all ones in both halves, so it differs from Class_ID(0, 0).
  constexpr Class_ID() : a_(0xffffffffu), b_(0xffffffffu) {}
  constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  constexpr bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }
  // Orders by the first part, then the second, consistent with ==, so ids can serve as keys in
  // ordered containers: (1, 9) comes before (2, 0).
  constexpr bool operator<(const Class_ID& o) const { return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_); }

 private:
  ULONG a_, b_;
};

// Same layout and ordering as Class_ID but a separate type with no conversion between them, so
// passing one for the other does not compile.
class Interface_ID {
 public:
  constexpr Interface_ID() : a_(0xffffffffu), b_(0xffffffffu) {}
  constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  constexpr bool operator==(const Interface_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }
  constexpr bool operator<(const Interface_ID& o) const { return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_); }

 private:
  ULONG a_, b_;
};

// Super class ids used by texture maps.
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;

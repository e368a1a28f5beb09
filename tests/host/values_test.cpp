// Host value types: interval algebra, bit arrays and matrices.
#include <gtest/gtest.h>

#include "hostsdk/values.h"

namespace {

// Bounds at or above 0x80000000 go through unsigned because the bounds are signed. The two
// constants share a start and differ only in their end: NEVER has 0x80000000 at both ends, and it
// still counts as empty, as does a default-constructed Interval.
TEST(Interval, ForeverAndNeverHaveTheHostBitPatterns) {
  EXPECT_EQ(static_cast<unsigned>(FOREVER.Start()), 0x80000000u);
  EXPECT_EQ(FOREVER.End(), 0x7fffffff);
  EXPECT_EQ(static_cast<unsigned>(NEVER.Start()), 0x80000000u);
  EXPECT_EQ(static_cast<unsigned>(NEVER.End()), 0x80000000u);
  EXPECT_TRUE(NEVER.Empty());
  EXPECT_FALSE(FOREVER.Empty());
  EXPECT_TRUE(Interval().Empty());
}

TEST(Interval, IntersectionTable) {
  // Touching and disjoint inputs give different results: [10,10] & [10,20] stays a one-tick
  // interval, while [0,5] & [10,20] must give NEVER itself and not the inverted [10,5].
  struct Row { Interval a, b, expected; };
  const Row rows[] = {
      {FOREVER, FOREVER, FOREVER},
      {FOREVER, Interval(10, 20), Interval(10, 20)},
      {Interval(0, 15), Interval(10, 20), Interval(10, 15)},
      {Interval(0, 5), Interval(10, 20), NEVER},
      {Interval(10, 10), Interval(10, 20), Interval(10, 10)},
      {NEVER, FOREVER, NEVER},
      {FOREVER, NEVER, NEVER},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "[" << r.a.Start() << "," << r.a.End() << "] & [" << r.b.Start() << ","
                                    << r.b.End() << "]");
    EXPECT_EQ(r.a & r.b, r.expected);
    // The compound form runs on a copy, so both operators are held to the same expected value.
    Interval c = r.a;
    c &= r.b;
    EXPECT_EQ(c, r.expected);
  }
}

TEST(BitArray, SetClearAndCountAcrossWordBoundaries) {
  // The sizes sit on both sides of 64, so a bit has to land in the right word. With size 65,
  // indexes 0, 5, 63 and 64 count and 99 and 150 do not, which makes the expected count 4.
  for (int size : {0, 1, 63, 64, 65, 100, 200}) {
    SCOPED_TRACE(size);
    BitArray bits(size);
    EXPECT_EQ(bits.GetSize(), size);
    EXPECT_EQ(bits.NumberSet(), 0);
    for (int i : {0, 5, 63, 64, 99, 150}) {
      bits.Set(i);
      EXPECT_EQ(bits[i], i < size ? 1 : 0);
    }
    bits.Set(-1);
    bits.Set(size);  // out of range: ignored
    int expected = 0;
    for (int i : {0, 5, 63, 64, 99, 150}) expected += i < size;
    EXPECT_EQ(bits.NumberSet(), expected);
    // For size 0 even index 0 is out of range, so clearing and reading it must be tolerated and
    // give 0.
    bits.Clear(0);
    EXPECT_EQ(bits[0], 0);
    bits.SetAll();
    // Unused bits of the last word must not be counted: size 65 gives 65, not 128.
    EXPECT_EQ(bits.NumberSet(), size);
  }
}

TEST(Matrix3, IdentityAndTransforms) {
  Matrix3 m;
  m.Zero();
  EXPECT_FALSE(m.IsIdentity());
  m.IdentityMatrix();
  EXPECT_TRUE(m.IsIdentity());
  m.SetTrans(Point3(1, 2, 3));
  // Translation moves points but not vectors: (1,1,1) becomes (2,3,4) as a point and stays (1,1,1)
  // as a vector.
  EXPECT_EQ(m.PointTransform(Point3(1, 1, 1)), Point3(2, 3, 4));
  EXPECT_EQ(m.VectorTransform(Point3(1, 1, 1)), Point3(1, 1, 1));
}

TEST(Ids, CompareBothWords) {
  EXPECT_EQ(Class_ID(1, 2), Class_ID(1, 2));
  EXPECT_NE(Class_ID(1, 2), Class_ID(2, 1));
  EXPECT_EQ(Interface_ID(0x51340541, 0x43526a26).PartA(), 0x51340541u);
  EXPECT_EQ(Interface_ID(0x51340541, 0x43526a26).PartB(), 0x43526a26u);
  static_assert(sizeof(ULONG) == 4 && sizeof(DWORD) == 4, "Win32 widths");
}

}  // namespace

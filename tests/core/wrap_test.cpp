// The clamp and repeat wraps, by exact bit pattern where the sign of zero or
// the last bit matters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestUtil.h"
#include "core/Evaluate.h"

namespace {

using velquin_test::bitsOf;
using velquin_test::floatOf;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// This pattern is itself a NaN, so it cannot clash with the expected bits of an ordinary number.
const std::uint32_t kNaNBits = 0xFFFFFFFFu;  // any NaN

struct WrapRow {
  float x;
  std::uint32_t clamp;   // expected bits, or kNaNBits for any NaN
  std::uint32_t repeat;
};

// NaN is checked by kind, because its sign and payload may differ. Every other value must match
// bit for bit, which keeps -0 and +0 apart.
void expectBits(float got, std::uint32_t want) {
  if (want == kNaNBits) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(bitsOf(got), want) << got << " wanted " << floatOf(want);
  }
}

const WrapRow kRows[] = {
    {0.0f, 0x00000000u, 0x00000000u},
    {-0.0f, 0x80000000u, 0x00000000u},  // clamp keeps -0 (it is >= 0); repeat gives +0
    {0.5f, 0x3F000000u, 0x3F000000u},
    {1.0f, 0x3F800000u, 0x00000000u},
    {2.0f, 0x3F800000u, 0x00000000u},
    {2.25f, 0x3F800000u, 0x3E800000u},
    {0x1.fffffep-1f, 0x3F7FFFFFu, 0x3F7FFFFFu},  // just below 1
    {0x1.fffffep+0f, 0x3F800000u, 0x3F7FFFFEu},  // just below 2
    {-0.25f, 0x00000000u, 0x3F400000u},
    {-0.5f, 0x00000000u, 0x3F000000u},
    {-0x1.fffffep-1f, 0x00000000u, 0x33800000u},  // just above -1: 1 + x exactly
    {-1.0f, 0x00000000u, 0x00000000u},
    {-1.25f, 0x00000000u, 0x3F400000u},
    {-2.5f, 0x00000000u, 0x3F000000u},
    {-3.0f, 0x00000000u, 0x00000000u},
    {-1e-30f, 0x00000000u, 0x00000000u},  // 1 + x rounds to 1
    {0x1.fffffep+22f, 0x3F800000u, 0x3F000000u},
    {-0x1.fffffep+22f, 0x00000000u, 0x3F000000u},
    {16777216.0f, 0x3F800000u, 0x00000000u},
    {kInf, 0x3F800000u, kNaNBits},
    {-kInf, 0x00000000u, kNaNBits},
    {kNaN, 0x00000000u, kNaNBits},
};

TEST(Wrap, ClampAndRepeatByBits) {
  for (const WrapRow& row : kRows) {
    SCOPED_TRACE(testing::Message() << "x = " << row.x << " (bits 0x" << std::hex << bitsOf(row.x) << ")");
    expectBits(velquin::wrapClamp(row.x), row.clamp);
    expectBits(velquin::wrapRepeat(row.x), row.repeat);
    // Choosing the wrap by mode must give the same bits as calling its function directly.
    expectBits(velquin::wrap(velquin::Clamp, row.x), row.clamp);
    expectBits(velquin::wrap(velquin::Repeat, row.x), row.repeat);
  }
}

TEST(Wrap, RepeatStaysInUnitRangeForFiniteValues) {
  for (const WrapRow& row : kRows) {
    // Repeating an infinity or NaN gives NaN, for which the range checks below would fail.
    if (!std::isfinite(row.x)) continue;
    SCOPED_TRACE(testing::Message() << "x = " << row.x);
    const float r = velquin::wrapRepeat(row.x);
    EXPECT_GE(r, 0.0f);
    // The upper bound is strict. For -1e-30 the sum 1 + x rounds to 1, so the result has to come
    // out as 0 instead.
    EXPECT_LT(r, 1.0f);
    // -0 passes the comparison with 0 above, so its sign needs a check of its own.
    EXPECT_FALSE(std::signbit(r));
  }
}

TEST(Wrap, OtherModesLeaveValuesUnchanged) {
  // The braces turn the enumerator into an int, so that all entries of the list have one type.
  for (int mode : {int{velquin::None}, 3, -1, 100}) {
    for (const WrapRow& row : kRows) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", x = " << row.x);
      if (std::isnan(row.x)) {
        EXPECT_TRUE(std::isnan(velquin::wrap(mode, row.x)));
      } else {
        // Comparing bits proves that the value passes through untouched, including -0, which a
        // float comparison would take for +0.
        EXPECT_EQ(bitsOf(velquin::wrap(mode, row.x)), bitsOf(row.x));
      }
    }
  }
}

}  // namespace

// Counts heap allocations made by this process (global operator new and the
// C allocator), so the benchmark can show that evaluation allocates nothing.
#pragma once

namespace velquin_bench {

long long AllocationCount();

}  // namespace velquin_bench

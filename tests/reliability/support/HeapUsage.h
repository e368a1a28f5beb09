// Bytes the process has allocated and not freed, from whichever allocator is
// in use: a sanitizer's, else the C library's.
#pragma once

namespace velquin_test {

long long heapBytesInUse();
// Peak resident set size of the process so far, in KiB.
long long peakResidentKiB();

}  // namespace velquin_test

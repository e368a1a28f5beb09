/*
 * Reads memory counters of the running process from a source chosen at compile time: for the heap,
 * sanitizer statistics first, then the Windows process counters, else mallinfo2; for the peak, the
 * Windows counters or getrusage.
 */
#include "support/HeapUsage.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RELTEST_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, where Clang answers __has_feature above.
#define RELTEST_SANITIZER_ALLOCATOR 1
#endif

#if defined(RELTEST_SANITIZER_ALLOCATOR)
#include <cstddef>
// The sanitizer runtimes' allocator statistics (not every compiler ships
// the header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) || defined(__linux__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#else
#include <windows.h>
#include <psapi.h>
#endif

namespace velquin_test {

long long heapBytesInUse() {
#if defined(RELTEST_SANITIZER_ALLOCATOR)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(_WIN32)
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  return static_cast<long long>(pmc.PrivateUsage);
#else
  const struct mallinfo2 info = mallinfo2();
  // uordblks covers blocks in use inside the arenas and hblkhd those mapped separately with mmap;
  // without the second, large buffers would be missed.
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

long long peakResidentKiB() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return static_cast<long long>(pmc.PeakWorkingSetSize / 1024);
#else
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB already, so unlike the Windows byte count it needs no division.
  return static_cast<long long>(usage.ru_maxrss);
#endif
}

}  // namespace velquin_test

// Replacement allocation functions that count every allocation. The C
// allocator is wrapped through glibc's __libc_* entry points, so the count
// also covers malloc, calloc and realloc calls that bypass operator new.
#include "alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// The replacements below call these entry points rather than malloc or free, which would lead
// straight back into the replacements and recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {
// Constant-initialised, so allocations made before main by other files' static constructors are
// counted too. Frees never lower it; a caller compares two readings.
std::atomic<long long> g_allocations{0};

void* counted(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A request for 0 bytes becomes 1, so operator new gets a real block and null means failure
  // alone.
  return __libc_malloc(size ? size : 1);
}

void* countedOrThrow(std::size_t size) {
  void* p = counted(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace velquin_bench {
long long AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace velquin_bench

extern "C" {
void* malloc(std::size_t size) { return counted(size); }
void* calloc(std::size_t n, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  // Each call counts once, even when the block shrinks or stays in place.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t size) { return countedOrThrow(size); }
void* operator new[](std::size_t size) { return countedOrThrow(size); }
// Uses counted directly: a bad_alloc thrown out of a noexcept function would end the program
// instead of returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }

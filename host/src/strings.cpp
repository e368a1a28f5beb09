// The host heap (with its test hook and live-block count) and the host's
// utility exception.
#include "hostsdk/strings.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> gLiveBlocks{0};
std::atomic<bool> gFailNext{false};

void* hostAllocate(std::size_t size) noexcept {
  if (gFailNext.exchange(false)) return nullptr;
  // A zero-size request still yields a distinct block.
  void* p = std::malloc(size ? size : 1);
  if (p) gLiveBlocks.fetch_add(1);
  return p;
}

void hostFree(void* p) noexcept {
  if (!p) return;
  gLiveBlocks.fetch_sub(1);
  std::free(p);
}

}  // namespace

void* HostHeapOperators::operator new(std::size_t size) noexcept { return hostAllocate(size); }
void* HostHeapOperators::operator new[](std::size_t size) noexcept { return hostAllocate(size); }
void HostHeapOperators::operator delete(void* p) noexcept { hostFree(p); }
void HostHeapOperators::operator delete[](void* p) noexcept { hostFree(p); }

void HostHeapOperators::FailNextAllocation() { gFailNext.store(true); }
long HostHeapOperators::LiveBlocks() { return gLiveBlocks.load(); }

OutOfRangeException::OutOfRangeException(const MCHAR* message) : message_(message ? message : L"") {
  // what() carries the message in plain ASCII; anything else becomes '?'.
  narrow_.reserve(message_.size());
  for (wchar_t c : message_) narrow_.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
}

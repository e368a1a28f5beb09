// Saves that fail. ScopedWriteFailure makes saving over one file fail for
// the length of a scope, so that a test can check what a failed save leaves
// behind. Natively the process's file
// size limit drops to `bytes` (a longer write fails with "File too large";
// the signal it raises is ignored meanwhile); on Windows the target is held
// open without delete sharing, so it cannot be replaced. FailingSave is a
// chunk stream in memory whose writes fail from a given one on, as they do
// when a disk fills up.
#pragma once

#include <climits>
#include <filesystem>

#include "hostsdk/ioapi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace velquin_test {

class ScopedWriteFailure {
 public:
#ifdef _WIN32
  ScopedWriteFailure(const std::filesystem::path& target, unsigned long long /*bytes*/)
      : held_(CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ScopedWriteFailure() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  }

 private:
  HANDLE held_;
#else
  ScopedWriteFailure(const std::filesystem::path& /*target*/, unsigned long long bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedWriteFailure() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
#endif

 public:
  ScopedWriteFailure(const ScopedWriteFailure&) = delete;
  ScopedWriteFailure& operator=(const ScopedWriteFailure&) = delete;
};

class FailingSave : public MemorySave {
 public:
  // The first `goodWrites` writes of data go through; every later one fails.
  explicit FailingSave(int goodWrites = INT_MAX) : goodWrites_(goodWrites) {}
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override {
    ++writes_;
    if (writes_ <= goodWrites_) return MemorySave::Write(buf, nbytes, nwrit);
    if (nwrit) *nwrit = 0;
    return IO_ERROR;
  }
  // The writes asked for so far, failed ones included.
  int Writes() const { return writes_; }

 private:
  int goodWrites_;
  int writes_ = 0;
};

}  // namespace velquin_test

// The host's wide string, its heap operators and its utility exceptions.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "hostsdk/platform.h"

typedef int StringResID;

// Host wide string. data() is always a null-terminated text, never null.
class HOSTSDK_API WStr {
 public:
  WStr() = default;
  WStr(const MCHAR* text) : s_(text ? text : L"") {}  // NOLINT: implicit like the host's
  WStr(const std::wstring& text) : s_(text) {}        // NOLINT

  const MCHAR* data() const { return s_.c_str(); }
  operator const MCHAR*() const { return s_.c_str(); }  // NOLINT
  int Length() const { return static_cast<int>(s_.size()); }
  bool isNull() const { return s_.empty(); }
  void Resize(int n) { s_.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
  const std::wstring& str() const { return s_; }

  WStr& operator=(const MCHAR* text) { s_ = text ? text : L""; return *this; }
  WStr& operator+=(const WStr& other) { s_ += other.s_; return *this; }
  WStr operator+(const WStr& other) const { return WStr(s_ + other.s_); }
  bool operator==(const WStr& other) const { return s_ == other.s_; }
  bool operator!=(const WStr& other) const { return s_ != other.s_; }
  bool operator==(const MCHAR* other) const { return s_ == (other ? other : L""); }
  bool operator!=(const MCHAR* other) const { return !(*this == other); }

 private:
  std::wstring s_;
};
typedef WStr MSTR;

// Allocation on the host heap. Allocation functions are non-throwing: a
// failed allocation yields null and the new-expression constructs nothing.
class HOSTSDK_API HostHeapOperators {
 public:
  static void* operator new(std::size_t size) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  static void operator delete(void* p, void* place) noexcept { (void)p; (void)place; }

  // Test hook: the next host-heap allocation fails (returns null).
  static void FailNextAllocation();
  // Blocks allocated on the host heap and not yet freed.
  static long LiveBlocks();
};

// Thrown by host containers and by scripting calls given too few arguments.
class HOSTSDK_API OutOfRangeException : public std::exception {
 public:
  explicit OutOfRangeException(const MCHAR* message);
  const MCHAR* message() const noexcept { return message_.c_str(); }
  const char* what() const noexcept override { return narrow_.c_str(); }

 private:
  std::wstring message_;
  std::string narrow_;
};

// Bounds-checked little-endian reader over a resource's bytes: a read past
// the end yields zeros and marks the reader failed, so a malformed resource
// fails its test instead of crashing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velquin_test {

class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& bytes, size_t begin = 0, size_t end = SIZE_MAX)
      : bytes_(bytes), pos_(begin), end_(end < bytes.size() ? end : bytes.size()) {
    if (begin > end_) {
      failed_ = true;
    }
  }

  bool ok() const { return !failed_; }
  size_t pos() const { return pos_; }
  size_t end() const { return end_; }
  bool atEnd() const { return pos_ >= end_; }

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }

  // A null-terminated UTF-16 string.
  std::wstring wstr() {
    std::wstring s;
    while (ok()) {
      uint16_t c = u16();
      if (c == 0) {
        break;
      }
      s.push_back(static_cast<wchar_t>(c));
    }
    return s;
  }

  std::vector<uint8_t> bytes(size_t n) {
    if (n > end_ - pos_) {
      failed_ = true;
      pos_ = end_;
      return {};
    }
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }

  // Skips to the next multiple of 4 counted from the start of the resource.
  void alignTo4() {
    size_t aligned = (pos_ + 3) & ~size_t{3};
    pos_ = aligned < end_ ? aligned : end_;
  }

 private:
  uint64_t take(size_t n) {
    if (failed_ || n > end_ - pos_) {
      failed_ = true;
      pos_ = end_;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
    }
    pos_ += n;
    return v;
  }

  const std::vector<uint8_t>& bytes_;
  size_t pos_;
  size_t end_;
  bool failed_ = false;
};

}  // namespace velquin_test

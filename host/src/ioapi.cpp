// Chunk streams in memory, and whole files through the host's file helper.
//
// A chunk is a 16-bit id, a 32-bit length of its data and the data, all
// little-endian; data may itself be a sequence of chunks. Wide strings are
// stored as UTF-16 code units with a terminating zero unit, so files move
// between Windows and native builds.
#include "hostsdk/ioapi.h"

#include "hostsdk/files.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

// Two bytes of id and four of length. A chunk's own length leaves its header out, but counts the
// headers of chunks nested in it.
constexpr size_t kChunkHeader = 6;

std::vector<uint16_t> toUtf16(const MCHAR* str) {
  std::vector<uint16_t> units;
  for (const MCHAR* p = str; *p; ++p) {
    const unsigned long c = static_cast<unsigned long>(*p);
    // A character beyond 16 bits is split into two units: 0x1F600 leaves 0xF600, which gives
    // 0xD83D and 0xDE00. Where wchar_t has 16 bits this branch is not reached and existing pairs
    // pass through.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      const unsigned long v = c - 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      // Values above 0x10FFFF have no UTF-16 form and become the replacement character 0xFFFD.
      units.push_back(static_cast<uint16_t>(c > 0xFFFF ? 0xFFFD : c));
    }
  }
  units.push_back(0);
  return units;
}

std::wstring fromUtf16(const std::vector<uint16_t>& units) {
  std::wstring out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    // With a 16-bit wchar_t the units already are the string's characters, so pairs are kept and
    // not joined.
    if (sizeof(wchar_t) == 2) {
      out.push_back(static_cast<wchar_t>(u));
    } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
               units[i + 1] < 0xE000) {
      // Undoes the split in toUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The second unit is then skipped.
      const unsigned long c = 0x10000 + ((static_cast<unsigned long>(u) - 0xD800) << 10) +
                              (static_cast<unsigned long>(units[i + 1]) - 0xDC00);
      out.push_back(static_cast<wchar_t>(c));
      ++i;
    } else {
      // A unit without its partner is passed on unchanged, so damaged text does not make the
      // reading fail.
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

}  // namespace

// ISave/ILoad

ISave::~ISave() = default;

// Null is stored like an empty string, as the two bytes of the terminator. Low bytes go first
// whatever the machine's order, and a short write counts as a failure.
IOResult ISave::WriteWString(const MCHAR* str) {
  const std::vector<uint16_t> units = toUtf16(str ? str : L"");
  std::vector<unsigned char> bytes;
  bytes.reserve(units.size() * 2);
  for (uint16_t u : units) {
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  ULONG written = 0;
  const IOResult r = Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  return r == IO_OK && written == bytes.size() ? IO_OK : IO_ERROR;
}

ILoad::~ILoad() = default;

IOResult ILoad::ReadWStringChunk(MSTR& str) {
  std::vector<uint16_t> units;
  for (;;) {
    unsigned char b[2];
    ULONG got = 0;
    // Read stops at the end of the open chunk, so a missing terminator cannot pull in the next
    // chunk's bytes. str is assigned only after the terminator, and keeps its old value on
    // failure.
    if (Read(b, 2, &got) != IO_OK || got != 2) return IO_ERROR;  // no terminator before the end
    const uint16_t u = static_cast<uint16_t>(b[0] | (b[1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  str = fromUtf16(units);
  return IO_OK;
}

// MemorySave

MemorySave::MemorySave() = default;
MemorySave::~MemorySave() = default;

void MemorySave::BeginChunk(USHORT id) {
  // An offset is kept and not a pointer, because bytes_ may move as it grows. The length stays
  // zero until EndChunk knows it.
  open_.push_back(bytes_.size());
  const unsigned char header[kChunkHeader] = {static_cast<unsigned char>(id & 0xFF),
                                              static_cast<unsigned char>(id >> 8), 0, 0, 0, 0};
  bytes_.insert(bytes_.end(), header, header + kChunkHeader);
}

void MemorySave::EndChunk() {
  // A call with no chunk open does nothing. Otherwise the chunk begun last is closed, so the calls
  // must nest.
  if (open_.empty()) return;
  const size_t at = open_.back();
  open_.pop_back();
  // Write keeps every chunk within what the 32-bit length can say.
  const uint32_t len = static_cast<uint32_t>(bytes_.size() - at - kChunkHeader);
  // The low byte goes first, behind the two id bytes: 10 bytes of data leave 0A 00 00 00 at at +
  // 2.
  for (int i = 0; i < 4; ++i) bytes_[at + 2 + static_cast<size_t>(i)] = static_cast<unsigned char>(len >> (8 * i));
}

IOResult MemorySave::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  // Cleared first, so that every failure below reports zero bytes. A write is all or nothing here.
  if (nwrit) *nwrit = 0;
  if (nbytes == 0) return IO_OK;
  if (!buf) return IO_ERROR;
  // A chunk's length field holds 32 bits; the outermost open chunk is the
  // first to run out.
  if (!open_.empty() &&
      bytes_.size() - open_.front() - kChunkHeader + nbytes > std::numeric_limits<uint32_t>::max()) {
    return IO_ERROR;
  }
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  bytes_.insert(bytes_.end(), p, p + nbytes);
  if (nwrit) *nwrit = nbytes;
  return IO_OK;
}

// MemoryLoad

MemoryLoad::MemoryLoad(const unsigned char* data, size_t size) : data_(data), size_(data ? size : 0) {}
MemoryLoad::~MemoryLoad() = default;

IOResult MemoryLoad::OpenChunk() {
  // A nested chunk is bounded by its parent's end, not by the end of the data.
  const size_t limit = open_.empty() ? size_ : open_.back().end;
  // Having nothing left is the normal end of a run of chunks and differs from IO_ERROR, which
  // means a cut-off header or a length that does not fit.
  if (pos_ >= limit) return IO_END;
  if (limit - pos_ < kChunkHeader) return IO_ERROR;
  const unsigned char* h = data_ + pos_;
  const USHORT id = static_cast<USHORT>(h[0] | (h[1] << 8));
  const uint32_t len = static_cast<uint32_t>(h[2]) | (static_cast<uint32_t>(h[3]) << 8) |
                       (static_cast<uint32_t>(h[4]) << 16) | (static_cast<uint32_t>(h[5]) << 24);
  // Compared by subtraction, which cannot go below zero after the header check; adding len to the
  // position could overflow where size_t has 32 bits. A failure leaves pos_ where it was.
  if (len > limit - pos_ - kChunkHeader) return IO_ERROR;
  const size_t begin = pos_ + kChunkHeader;
  open_.push_back(Open{id, begin, begin + len});
  pos_ = begin;
  return IO_OK;
}

USHORT MemoryLoad::CurChunkID() { return open_.empty() ? 0 : open_.back().id; }

ULONG MemoryLoad::CurChunkLength() {
  return open_.empty() ? 0 : static_cast<ULONG>(open_.back().end - open_.back().begin);
}

// Jumps to the chunk's end however much was read, which lets readers skip data they do not know.
// With data from 6 to 16 and 4 bytes read, the position goes from 10 to 16.
IOResult MemoryLoad::CloseChunk() {
  if (open_.empty()) return IO_ERROR;
  pos_ = open_.back().end;
  open_.pop_back();
  return IO_OK;
}

IOResult MemoryLoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread) *nread = 0;
  if (nbytes == 0) return IO_OK;
  if (!buf) return IO_ERROR;
  const size_t limit = open_.empty() ? size_ : open_.back().end;
  const size_t avail = limit > pos_ ? limit - pos_ : 0;
  const size_t n = nbytes < avail ? nbytes : avail;
  // A short read still copies what is there, advances and reports the count, but returns IO_ERROR.
  // With nothing to copy the call is left out, as data_ may be null.
  if (n) std::memcpy(buf, data_ + pos_, n);
  pos_ += n;
  if (nread) *nread = static_cast<ULONG>(n);
  return n == nbytes ? IO_OK : IO_ERROR;
}

// Files

IOResult WriteFileBytes(const MCHAR* path, const std::vector<unsigned char>& bytes, MSTR* error) {
  return WriteFileAtomically(path, bytes.data(), bytes.size(), error) ? IO_OK : IO_ERROR;
}

// maxBytes is passed on as the bound for the read, and a failure's text comes back through error.
IOResult ReadFileBytes(const MCHAR* path, std::vector<unsigned char>& bytes, MSTR* error, uint64_t maxBytes) {
  return ReadFileBounded(path, maxBytes, bytes, error) ? IO_OK : IO_ERROR;
}

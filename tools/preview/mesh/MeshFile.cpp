#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mesh/ByteSearch.h"
#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace fs = std::filesystem;

void FailMesh(const std::string& path, const std::string& what, long long line) {
  throw MeshError(path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

namespace {

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

[[noreturn]] void FailMemory(const std::string& path, const std::string& what, const limits::MeshLimits& limits) {
  FailMesh(path, what + ", more than the limit of " + limits::Megabytes(limits.memoryBytes) + " of memory" +
                     limits.memoryNote);
}

}  // namespace

void CheckMeshSize(const std::string& path, const MeshSize& size, const limits::MeshLimits& limits) {
  if (size.vertices > limits.vertices) {
    FailMesh(path, "the mesh has " + Plural(size.vertices, "vertex", "vertices") + ", more than the limit of " +
                       std::to_string(limits.vertices));
  }
  if (size.triangles > limits.triangles) {
    FailMesh(path, "the mesh has " + Plural(size.triangles, "triangle", "triangles") + " (after triangulation), more than the limit of " +
                       std::to_string(limits.triangles));
  }
  if (size.bytes > limits.memoryBytes) {
    FailMemory(path, "loading the mesh (" + Plural(size.triangles, "triangle", "triangles") + ", " + Plural(size.vertices, "vertex", "vertices") +
                         ") takes about " + limits::Megabytes(size.bytes),
               limits);
  }
}

void CheckMeshFileSize(const std::string& path, const limits::MeshLimits& limits) {
  std::error_code ec;
  const fs::path file = fs::u8path(path);
  if (!fs::is_regular_file(file, ec)) return;
  const uint64_t size = fs::file_size(file, ec);
  if (!ec && size > limits.memoryBytes) {
    FailMemory(path, "the file has " + std::to_string(size) + " bytes, and reading it takes about " + limits::Megabytes(size),
               limits);
  }
}

size_t ThreadsAllowed(int threadLimit) {
  return threadLimit > 0 ? static_cast<size_t>(threadLimit) : std::max(1u, std::thread::hardware_concurrency());
}

void RunTasks(size_t count, size_t threads, const std::function<void(size_t)>& task) {
  threads = std::max<size_t>(1, std::min(threads, count));
  if (threads == 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<size_t> next{0}, failedAt{count};
  std::vector<std::exception_ptr> errors(count);
  auto run = [&] {
    for (size_t i; (i = next++) < count;) {
      if (i > failedAt.load()) continue;
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
        size_t seen = failedAt.load();
        while (i < seen && !failedAt.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  std::vector<std::thread> workers;
  try {
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads: those there are take the tasks.
  }
  run();
  for (std::thread& t : workers) t.join();
  if (failedAt.load() < count) std::rethrow_exception(errors[failedAt.load()]);
}

void FileBytes::resize(size_t n) {
  if (n > capacity_) {
    // Doubling, for a stream read in chunks; a file of known size asks for
    // its size at once.
    const size_t capacity = std::max(n, capacity_ < SIZE_MAX / 2 ? 2 * capacity_ : n);
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  size_ = n;
}

namespace {

// Writes a byte in each page of new memory before a read fills it: under
// Wine, a read into pages not yet touched is several times slower than the
// touch and the read together.
void TouchPages(char* p, size_t n) {
  for (size_t at = 0; at < n; at += 4096) p[at] = 0;
}

// Reads the first `size` bytes of a regular file into data, in ranges of at
// least a few megabytes, each on a thread of its own with its own stream
// (the first on this thread). False, with data cleared, for a file too small
// to share or a range that could not be read whole (the file shrank, or a
// stream failed): the caller then reads it in one piece. A range holding a
// NUL sets `nul`, for text.
template <class Bytes>
bool ReadInRanges(const fs::path& file, size_t size, int threadLimit, Bytes& data, bool text, bool& nul) {
  constexpr size_t kSmallestRange = 4u << 20;
  const size_t count = std::min(ThreadsAllowed(threadLimit), size / kSmallestRange);
  if (count < 2) return false;
  data.resize(size);
  char* const bytes = reinterpret_cast<char*>(data.data());
  std::atomic<bool> whole{true}, holdsNul{false};
  auto readRange = [&](size_t i) {
    const size_t begin = size * i / count, end = size * (i + 1) / count;
    TouchPages(bytes + begin, end - begin);
    std::ifstream in(file, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(begin)) ||
        !in.read(bytes + begin, static_cast<std::streamsize>(end - begin))) {
      whole = false;
      return;
    }
    if (text && FindByte(bytes + begin, bytes + end, '\0') != bytes + end) holdsNul = true;
  };
  std::vector<std::thread> others;
  others.reserve(count - 1);
  try {
    for (size_t i = 1; i < count; ++i) others.emplace_back(readRange, i);
  } catch (...) {
    // No thread to be had: the ranges not started are read here.
    for (size_t i = others.size() + 1; i < count; ++i) readRange(i);
  }
  readRange(0);
  for (std::thread& t : others) t.join();
  if (!whole) {
    data.clear();
    return false;
  }
  nul = holdsNul;
  return true;
}

template <class Bytes>
void ReadLimited(const std::string& path, unsigned long long limit, Bytes& data, bool text, const char* magic,
                 int threads = 1) {
  const fs::path file = fs::u8path(path);
  const std::string limitText = "the limit of " + std::to_string(limit) + " bytes";
  std::error_code ec;
  unsigned long long size = 0;
  const bool regular = fs::is_regular_file(file, ec);
  if (regular) {
    size = fs::file_size(file, ec);
    if (ec) size = 0;
    if (size > limit) FailMesh(path, "the file has " + std::to_string(size) + " bytes, more than " + limitText);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) FailMesh(path, "cannot open the file");
  data.clear();
  // A regular file is read in one piece of its size; anything else (or a
  // file that grew) in chunks, never past the limit.
  const size_t chunk = 1u << 20;
  size_t want = regular && size > 0 ? static_cast<size_t>(size) : chunk;
  bool nul = false;
  if (regular && size > 0 && threads != 1 && !magic &&
      ReadInRanges(file, static_cast<size_t>(size), threads, data, text, nul)) {
    if (nul) FailMesh(path, "not a text file (it holds a NUL byte)");
    // Read to its size; done unless it grew, and then on in chunks.
    if (!in.seekg(static_cast<std::streamoff>(size)) || in.peek() == std::ifstream::traits_type::eof()) {
      if (in.bad()) FailMesh(path, "read error");
      return;
    }
    want = chunk;
  }
  while (true) {
    const size_t old = data.size();
    const size_t room = static_cast<size_t>(std::min<unsigned long long>(want, limit + 1 - old));
    data.resize(old + room);
    TouchPages(reinterpret_cast<char*>(data.data()) + old, room);
    in.read(reinterpret_cast<char*>(data.data()) + old, static_cast<std::streamsize>(room));
    const size_t got = static_cast<size_t>(in.gcount());
    data.resize(old + got);
    const char* const read = reinterpret_cast<const char*>(data.data()) + old;
    if (text && FindByte(read, read + got, '\0') != read + got) {
      FailMesh(path, "not a text file (it holds a NUL byte)");
    }
    if (magic && old == 0 && (got < std::strlen(magic) || std::memcmp(data.data(), magic, std::strlen(magic)) != 0)) {
      FailMesh(path, std::string("not a ") + magic + " file (it does not start with \"" + magic + "\")");
    }
    if (data.size() > limit) FailMesh(path, "the file has more than " + limitText);
    if (got < room || in.eof()) break;
    // A file read to its size is done unless it grew: growing the buffer by
    // a chunk would copy the whole of it.
    if (regular && data.size() == size && in.peek() == std::ifstream::traits_type::eof()) break;
    if (in.bad()) FailMesh(path, "read error");
    want = chunk;
  }
  if (in.bad()) FailMesh(path, "read error");
}

}  // namespace

void ReadFileLimited(const std::string& path, unsigned long long limit, std::string& out, bool text,
                     const char* magic) {
  ReadLimited(path, limit, out, text, magic);
}

void ReadFileLimited(const std::string& path, unsigned long long limit, std::vector<unsigned char>& out) {
  ReadLimited(path, limit, out, false, nullptr);
}

void ReadTextLimited(const std::string& path, unsigned long long limit, FileBytes& out, int threads) {
  ReadLimited(path, limit, out, true, nullptr, threads);
}

}  // namespace velquin::render

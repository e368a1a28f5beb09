/*
 * Reads a whole file into a string or byte vector under a byte limit and reports a failed check as
 * a MeshError that starts with the path. Both public overloads run one template, which tests the
 * known size first and then each piece as it arrives.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace fs = std::filesystem;

void FailMesh(const std::string& path, const std::string& what, int line) {
  throw MeshError(path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

namespace {

template <class Bytes>
void ReadLimited(const std::string& path, unsigned long long limit, Bytes& data, bool text, const char* magic) {
  const fs::path file = fs::u8path(path);
  const std::string limitText = "the limit of " + std::to_string(limit) + " bytes";
  std::error_code ec;
  unsigned long long size = 0;
  const bool regular = fs::is_regular_file(file, ec);
  if (regular) {
    size = fs::file_size(file, ec);
    // On an error file_size returns the largest value, which the limit check would refuse; 0
    // stands for an unknown size and leads to reading in chunks.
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
  while (true) {
    const size_t old = data.size();
    // Asks for up to one byte past the limit, so that an overrun shows: with a limit of 10, a
    // longer stream yields 11 bytes and is refused, while one of exactly 10 falls short of 11 and
    // ends the loop.
    const size_t room = static_cast<size_t>(std::min<unsigned long long>(want, limit + 1 - old));
    data.resize(old + room);
    in.read(reinterpret_cast<char*>(data.data()) + old, static_cast<std::streamsize>(room));
    const size_t got = static_cast<size_t>(in.gcount());
    data.resize(old + got);
    if (text && std::memchr(data.data() + old, '\0', got) != nullptr) {
      FailMesh(path, "not a text file (it holds a NUL byte)");
    }
    // Only the first piece is compared; a file shorter than the magic, even an empty one, is
    // refused too.
    if (magic && old == 0 && (got < std::strlen(magic) || std::memcmp(data.data(), magic, std::strlen(magic)) != 0)) {
      FailMesh(path, std::string("not a ") + magic + " file (it does not start with \"" + magic + "\")");
    }
    if (data.size() > limit) FailMesh(path, "the file has more than " + limitText);
    // A short read means the end or an error; the check after the loop tells them apart.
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

}  // namespace velquin::render

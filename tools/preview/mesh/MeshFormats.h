// The file formats behind ReadMesh, and what their readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/MeshLoader.h"

namespace velquin::render {

// Throws MeshError "<path>[:line]: what".
[[noreturn]] void FailMesh(const std::string& path, const std::string& what, long long line = 0);

// A mesh's size from the counts its reader makes before allocating for
// them: vertices, triangles after triangulation and instancing, and the
// bytes the load takes at its peak (the file's bytes in memory included).
struct MeshSize {
  uint64_t vertices = 0, triangles = 0, bytes = 0;
};

// The size against the load's limits; MeshError naming the limit passed.
void CheckMeshSize(const std::string& path, const MeshSize& size, const limits::MeshLimits& limits);

// The file's size against the load's limits before it is read (its bytes
// are held in memory while it is read); unknown sizes (a pipe) pass.
void CheckMeshFileSize(const std::string& path, const limits::MeshLimits& limits);

// Reads a whole file of at most `limit` bytes. A larger file is refused
// before it is read; a stream without a size (a pipe, a device) is read only
// up to the limit. With `text`, a NUL byte ends the read with an error, since
// no text format holds one; with `magic`, so do other first bytes.
void ReadFileLimited(const std::string& path, unsigned long long limit, std::string& out, bool text,
                     const char* magic = nullptr);
void ReadFileLimited(const std::string& path, unsigned long long limit, std::vector<unsigned char>& out);

// The threads a load may use: the limit given, or one per core for 0.
size_t ThreadsAllowed(int threadLimit);

// Runs task(i) for every i in [0, count) on up to `threads` threads, the
// calling one among them. When tasks throw, the error of the lowest such i
// is rethrown (the one a loop in order would have met first); tasks after
// it are skipped.
void RunTasks(size_t count, size_t threads, const std::function<void(size_t)>& task);

// A file's bytes in memory that is not cleared before the read fills it, so
// that the pages of a large file are first touched by the threads reading it.
class FileBytes {
 public:
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }  // the bytes held: more than size after a read in chunks
  void clear() { size_ = 0; }
  // Makes the size n, keeping the bytes before it; bytes past the old size
  // are undefined until written.
  void resize(size_t n);

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0, capacity_ = 0;
};

// As ReadFileLimited with `text`; a large regular file is read in ranges on
// up to `threads` threads (0: one per core), each range checked for NUL on
// the thread that read it.
void ReadTextLimited(const std::string& path, unsigned long long limit, FileBytes& out, int threads);

// Faces that render as nothing, or not reliably: with a coordinate that is
// not a finite number, with one of 1e18 or more, and without area.
struct GeometryCounts {
  size_t nonFinite = 0, huge = 0, flat = 0;
  GeometryCounts& operator+=(const GeometryCounts& o) {
    nonFinite += o.nonFinite;
    huge += o.huge;
    flat += o.flat;
    return *this;
  }
};

// Counts face f of the mesh (each face in one kind at most, in that order).
void CountGeometry(const Mesh& mesh, int f, GeometryCounts& counts);

// Readers of one format each; `path` is for messages and relative names.
// Each counts the geometry of its faces as it makes them.
LoadedMesh ReadObj(const std::string& path, FileBytes& text, const MeshLoadOptions& options,
                   GeometryCounts& counts);
LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary, const MeshLoadOptions& options,
                    GeometryCounts& counts);
// The same with the default options, the counts dropped.
LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary);
// The external buffer files a glTF file names (MeshInputFiles).
std::vector<std::string> GltfBufferFiles(const std::string& path, const std::string& bytes, bool binary);

}  // namespace velquin::render

// Saving and loading: nested chunk streams (16-bit id, length, data) in
// memory and in files, and the scene-level writer and reader that save an
// object together with its references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostsdk/references.h"
#include "hostsdk/strings.h"

class HOSTSDK_API ISave {
 public:
  virtual ~ISave();
  virtual void BeginChunk(USHORT id) = 0;
  virtual void EndChunk() = 0;
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
  // A wide string with its terminating null.
  virtual IOResult WriteWString(const MCHAR* str);
};

class HOSTSDK_API ILoad {
 public:
  virtual ~ILoad();
  // Opens the next chunk at the current level; IO_END when there is none,
  // IO_ERROR when its header is damaged or its length does not fit.
  virtual IOResult OpenChunk() = 0;
  virtual USHORT CurChunkID() = 0;
  virtual ULONG CurChunkLength() = 0;  // data bytes of the open chunk
  virtual IOResult CloseChunk() = 0;
  // Reads never run past the open chunk: a short read is IO_ERROR.
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  // Reads a null-terminated wide string that fills the rest of the chunk.
  virtual IOResult ReadWStringChunk(MSTR& str);
};

// A chunk stream written into memory.
class HOSTSDK_API MemorySave : public ISave {
 public:
  MemorySave();
  ~MemorySave() override;
  void BeginChunk(USHORT id) override;
  void EndChunk() override;
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override;
  // The bytes written so far; complete when every chunk is ended.
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  int OpenChunks() const { return static_cast<int>(open_.size()); }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<size_t> open_;  // header offsets of chunks not yet ended
};

// A chunk stream read from memory; the bytes must outlive the reader.
class HOSTSDK_API MemoryLoad : public ILoad {
 public:
  MemoryLoad(const unsigned char* data, size_t size);
  ~MemoryLoad() override;
  IOResult OpenChunk() override;
  USHORT CurChunkID() override;
  ULONG CurChunkLength() override;
  IOResult CloseChunk() override;
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override;

 private:
  struct Open { USHORT id; size_t begin; size_t end; };
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<Open> open_;
};

// Whole files (see hostsdk/files.h): writing goes to a fresh temporary file
// beside the target and replaces it only when complete, so a failed save
// leaves the old file; reading refuses a file of more than maxBytes bytes.
// Errors come with a message in *error.
HOSTSDK_API IOResult WriteFileBytes(const MCHAR* path, const std::vector<unsigned char>& bytes, MSTR* error);
HOSTSDK_API IOResult ReadFileBytes(const MCHAR* path, std::vector<unsigned char>& bytes, MSTR* error,
                                   uint64_t maxBytes = UINT64_MAX);

// Scene level: root with every target it references, depth first, each with
// its class identity, its own chunks (ReferenceMaker::Save) and its
// reference table. Loading creates each object through its class
// descriptor (Create(TRUE)), calls its Load, and restores references with
// ReplaceReference, so they reach SetReference. Classes are found in the
// class directory (classdesc.h); the host's own classes (parameter blocks)
// are always known.
HOSTSDK_API IOResult SaveScene(ReferenceTarget* root, std::vector<unsigned char>& bytes, MSTR* error = nullptr);
HOSTSDK_API ReferenceTarget* LoadScene(const unsigned char* data, size_t size, IOResult& result,
                                       MSTR* error = nullptr);
HOSTSDK_API IOResult SaveSceneFile(const MCHAR* path, ReferenceTarget* root, MSTR* error = nullptr);
// Reads at most maxBytes bytes of the file (see ReadFileBytes).
HOSTSDK_API ReferenceTarget* LoadSceneFile(const MCHAR* path, IOResult& result, MSTR* error = nullptr,
                                           uint64_t maxBytes = UINT64_MAX);

// The pieces of a scanline OpenEXR writer: the header's attributes, a
// block's compression, and the pipeline that compresses blocks on a bounded
// number of threads and hands them over in file order, so that a file is
// written as its blocks are ready instead of being built whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/Image.h"

namespace velquin::render {
class WorkerPool;
}

namespace velquin::render::exr {

// Scanlines per block: 16 for ZIP, one for the others.
int LinesPerBlock(ExrCompression compression);

// The compression attribute's value.
unsigned char CompressionCode(ExrCompression compression);

// A header attribute: name, type, little-endian size and the value.
void AppendAttribute(std::vector<unsigned char>& out, const std::string& name, const std::string& type,
                     const void* value, size_t size);
void AppendInt32(std::vector<unsigned char>& out, int32_t v);
void AppendUint64(std::vector<unsigned char>& out, uint64_t v);

// The zlib level of ZIP and ZIPS blocks. The fastest levels (1 to 3) differ
// little in time, and 3 is the smallest of them; the slower ones (4 to 9)
// take about half as long again on rendered passes for files 1 to 3 %
// smaller. Every level decodes alike.
constexpr int kZipLevel = 3;

// zlib's compressor state, kept by a thread from block to block (set up
// once, reset per block), so that no block allocates it anew.
struct Deflater;
struct DeflaterDeleter {
  void operator()(Deflater* d) const;
};

// Buffers a thread reuses from block to block.
struct BlockScratch {
  std::vector<unsigned char> raw;       // the block's pixels, as the file lays them out
  std::vector<unsigned char> shuffled;  // reordered and predicted, before ZIP or RLE
  std::unique_ptr<Deflater, DeflaterDeleter> deflater;
};

// What ZIP and RLE blocks compress: the bytes reordered (even-indexed
// first, then odd) and each replaced by its difference from the one before,
// plus 128, so that the slowly changing high bytes of floats form runs.
// out holds size bytes.
void Predict(const unsigned char* raw, size_t size, unsigned char* out);

// Compresses size bytes at raw (the block's pixels) into out, replacing its
// contents; a compressed block no smaller than its pixels is stored as the
// pixels, as readers expect. zipLevel is zlib's level for ZIP and ZIPS.
void CompressBlock(ExrCompression compression, const unsigned char* raw, size_t size, BlockScratch& scratch,
                   std::vector<unsigned char>& out, int zipLevel = kZipLevel);

// Calls encode(i, out, scratch) for every block i in [0, count), on up to
// `threads` threads (ThreadsFor) of the given pool's, or of a pool of its
// own when it is null, and write(i, out) for each in order of i, all on one
// of those threads. A pool already running saves a small file the start of
// its threads, which costs more than its blocks do. At most a few blocks per
// thread are encoded ahead of the one being written, so the memory held is
// bounded whatever the count. When encode or write throws,
// the other threads stop and the first exception is rethrown here.
void EncodeInOrder(size_t count, int threads, WorkerPool* workers,
                   const std::function<void(size_t, std::vector<unsigned char>&, BlockScratch&)>& encode,
                   const std::function<void(size_t, std::vector<unsigned char>&)>& write);

}  // namespace velquin::render::exr

#include "image/exr/ExrBlocks.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "parallel/Threads.h"
#include "parallel/WorkerPool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velquin::render::exr {

// CheckHeader assumes the same line counts, so a change here must be made there too.
int LinesPerBlock(ExrCompression compression) { return compression == ExrCompression::Zip ? 16 : 1; }

unsigned char CompressionCode(ExrCompression compression) {
  switch (compression) {
    case ExrCompression::None: return 0;
    case ExrCompression::Rle: return 1;
    case ExrCompression::Zips: return 2;
    case ExrCompression::Zip: return 3;
  }
  return 3;
}

void AppendAttribute(std::vector<unsigned char>& out, const std::string& name, const std::string& type,
                     const void* value, size_t size) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(0);
  AppendInt32(out, static_cast<int32_t>(size));
  const auto* p = static_cast<const unsigned char*>(value);
  out.insert(out.end(), p, p + size);
}

void AppendInt32(std::vector<unsigned char>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void AppendUint64(std::vector<unsigned char>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

namespace {

// Run-length coding: a run of 3 to 128 equal bytes as (length - 1, byte), up
// to 127 other bytes as (-count, bytes...). out holds at least size * 3 / 2 + 2
// bytes; returns the bytes written.
size_t RunLengthEncode(const unsigned char* in, size_t size, unsigned char* out) {
  // The run loop counts repeats after the first byte, so 127 allows 128 equal bytes.
  constexpr size_t kMinRun = 3, kMaxRun = 127;
  unsigned char* w = out;
  size_t start = 0, end = 1;
  while (start < size) {
    while (end < size && in[start] == in[end] && end - start - 1 < kMaxRun) ++end;
    if (end - start >= kMinRun) {
      *w++ = static_cast<unsigned char>(end - start - 1);
      *w++ = in[start];
      start = end;
    } else {
      // Literal bytes up to the next run of three.
      while (end < size && (end + 1 >= size || in[end] != in[end + 1] || end + 2 >= size || in[end + 1] != in[end + 2]) &&
             end - start < kMaxRun) {
        // For A B C C C this stops before the first C: the output is 254, A, B, then 2, C.
        ++end;
      }
      *w++ = static_cast<unsigned char>(256 - (end - start));
      while (start < end) *w++ = in[start++];
    }
    // Both branches leave start at end, so this restores end = start + 1 for the next round.
    ++end;
  }
  return static_cast<size_t>(w - out);
}

}  // namespace

void Predict(const unsigned char* raw, size_t size, unsigned char* out) {
  if (size == 0) return;
  // Both halves in one pass: the even bytes' differences, each from the
  // even byte before it, and the odd bytes', the first from the last even
  // byte (the one before it once reordered). The first byte stays as it is
  // (a difference from 128).
  const size_t evens = (size + 1) / 2;
  unsigned char* even = out;
  unsigned char* odd = out + evens;
  unsigned char lastEven = 128, lastOdd = raw[2 * (evens - 1)];
  size_t i = 0;
#if defined(__SSE2__)
  // 32 bytes a step: the even and the odd 16 apart, each less the vector
  // of its predecessors (itself one byte on, the last one before in front).
  const __m128i low = _mm_set1_epi16(0x00ff), bias = _mm_set1_epi8(static_cast<char>(-128));
  __m128i carryEven = _mm_cvtsi32_si128(lastEven), carryOdd = _mm_cvtsi32_si128(lastOdd);
  for (; i + 32 <= size; i += 32, even += 16, odd += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i + 16));
    const __m128i e = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i o = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i pe = _mm_or_si128(_mm_slli_si128(e, 1), carryEven);
    const __m128i po = _mm_or_si128(_mm_slli_si128(o, 1), carryOdd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm_add_epi8(_mm_sub_epi8(e, pe), bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm_add_epi8(_mm_sub_epi8(o, po), bias));
    carryEven = _mm_srli_si128(e, 15);
    carryOdd = _mm_srli_si128(o, 15);
  }
  lastEven = static_cast<unsigned char>(_mm_cvtsi128_si32(carryEven));
  lastOdd = static_cast<unsigned char>(_mm_cvtsi128_si32(carryOdd));
#endif
  for (; i < size; i += 2) {
    const unsigned char e = raw[i];
    *even++ = static_cast<unsigned char>(e - lastEven + 128);
    lastEven = e;
    if (i + 1 < size) {
      const unsigned char o = raw[i + 1];
      *odd++ = static_cast<unsigned char>(o - lastOdd + 128);
      lastOdd = o;
    }
  }
}

struct Deflater {
  z_stream stream{};
  int level = 0;
  bool ready = false;
};

void DeflaterDeleter::operator()(Deflater* d) const {
  if (d && d->ready) deflateEnd(&d->stream);
  delete d;
}

namespace {

// The block's predicted bytes deflated into out (zlib's format, as
// compress2 writes it) with the thread's compressor; false when zlib
// fails.
bool Deflate(BlockScratch& scratch, int level, const unsigned char* in, size_t size, std::vector<unsigned char>& out,
             size_t& packed) {
  if (!scratch.deflater) scratch.deflater.reset(new Deflater);
  Deflater& d = *scratch.deflater;
  if (d.ready && d.level != level) {
    deflateEnd(&d.stream);
    d.ready = false;
  }
  if (!d.ready) {
    d.stream = z_stream{};
    if (deflateInit(&d.stream, level) != Z_OK) return false;
    d.ready = true;
    d.level = level;
  } else if (deflateReset(&d.stream) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&d.stream, static_cast<uLong>(size)));
  d.stream.next_in = const_cast<unsigned char*>(in);
  d.stream.avail_in = static_cast<uInt>(size);
  d.stream.next_out = out.data();
  d.stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&d.stream, Z_FINISH) != Z_STREAM_END) return false;
  packed = static_cast<size_t>(d.stream.total_out);
  return true;
}

}  // namespace

void CompressBlock(ExrCompression compression, const unsigned char* raw, size_t size, BlockScratch& scratch,
                   std::vector<unsigned char>& out, int zipLevel) {
  size_t packed = size;
  if (compression == ExrCompression::Zip || compression == ExrCompression::Zips) {
    scratch.shuffled.resize(size);
    Predict(raw, size, scratch.shuffled.data());
    if (!Deflate(scratch, zipLevel, scratch.shuffled.data(), size, out, packed)) {
      throw ImageError("EXR encoding failed: zlib could not compress a block");
    }
  } else if (compression == ExrCompression::Rle) {
    scratch.shuffled.resize(size);
    Predict(raw, size, scratch.shuffled.data());
    out.resize(size + size / 2 + 2);
    packed = RunLengthEncode(scratch.shuffled.data(), size, out.data());
  }
  if (packed >= size) {
    out.assign(raw, raw + size);
  } else {
    out.resize(packed);
  }
}

void EncodeInOrder(size_t count, int threads, WorkerPool* workers,
                   const std::function<void(size_t, std::vector<unsigned char>&, BlockScratch&)>& encode,
                   const std::function<void(size_t, std::vector<unsigned char>&)>& write) {
  size_t participants = std::min(static_cast<size_t>(ThreadsFor(threads)), count);
  if (workers) participants = std::min(participants, static_cast<size_t>(workers->size()));
  if (participants <= 1) {
    BlockScratch scratch;
    std::vector<unsigned char> block;
    for (size_t i = 0; i < count; ++i) {
      encode(i, block, scratch);
      write(i, block);
    }
    return;
  }

  // Block i is encoded into slot i % window once block i - window is written.
  const size_t window = 4 * participants;
  struct Slot {
    std::vector<unsigned char> bytes;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextTake = 0, nextWrite = 0;
  bool stop = false;
  std::exception_ptr error;
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!error) error = e;
    stop = true;
    changed.notify_all();
  };
  auto canTake = [&] { return nextTake < count && nextTake < nextWrite + window; };
  // Encodes block i outside the lock; false when it failed.
  auto encodeOne = [&](size_t i, BlockScratch& scratch) {
    try {
      encode(i, slots[i % window].bytes, scratch);
    } catch (...) {
      fail(std::current_exception());
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    slots[i % window].ready = true;
    changed.notify_all();
    return true;
  };

  // One worker writes each block when it is ready and encodes one itself
  // while the next is not; the others only encode.
  auto writeInOrder = [&] {
    BlockScratch scratch;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop && nextWrite < count) {
      Slot& slot = slots[nextWrite % window];
      if (slot.ready) {
        lock.unlock();
        try {
          write(nextWrite, slot.bytes);
        } catch (...) {
          lock.lock();
          if (!error) error = std::current_exception();
          break;
        }
        lock.lock();
        slot.ready = false;
        ++nextWrite;
        changed.notify_all();
      } else if (canTake()) {
        const size_t i = nextTake++;
        lock.unlock();
        encodeOne(i, scratch);
        lock.lock();
      } else {
        changed.wait(lock);
      }
    }
    stop = true;
    changed.notify_all();
  };
  auto encodeAhead = [&] {
    BlockScratch scratch;
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || nextTake >= count || canTake(); });
        if (stop || nextTake >= count) return;
        i = nextTake++;
      }
      if (!encodeOne(i, scratch)) return;
    }
  };
  // Item 0, the writer, is the first any worker takes, so it runs even when
  // not every worker could start.
  const auto take = [&](size_t item, int) {
    if (item == 0) {
      writeInOrder();
    } else {
      encodeAhead();
    }
  };
  if (workers) {
    workers->Run(participants, take);
  } else {
    WorkerPool pool(static_cast<int>(participants));
    pool.Run(participants, take);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace velquin::render::exr

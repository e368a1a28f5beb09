/*
 * Builds the parts of a scanline EXR file: header attributes, compressed blocks and the threads
 * that make them. CompressBlock reorders and predicts the bytes, packs them with zlib or run
 * lengths, and falls back to the raw pixels when that saves nothing. EncodeInOrder lets threads
 * encode blocks into a ring of slots while the calling thread empties it in file order. One mutex
 * guards the counters, the flags and the error; a slot's bytes are used outside it, by the block's
 * encoder until ready is set and by the writer after.
 */
#include "image/exr/ExrBlocks.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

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

// The bytes reordered (even-indexed first, then odd) and each replaced by
// its difference from the one before, plus 128: what ZIP and RLE blocks
// compress, so that the slowly changing high bytes of floats form runs.
void Shuffle(const unsigned char* raw, size_t size, std::vector<unsigned char>& out) {
  out.resize(size);
  if (size == 0) return;
  unsigned char* even = out.data();
  // The even half is the longer one for an odd size: five bytes a b c d e become a c e b d, with
  // the odd half from index 3.
  unsigned char* odd = out.data() + (size + 1) / 2;
  for (size_t i = 0; i + 1 < size; i += 2) {
    *even++ = raw[i];
    *odd++ = raw[i + 1];
  }
  if (size % 2) *even = raw[size - 1];
  unsigned char previous = out[0];
  for (size_t i = 1; i < size; ++i) {
    // The original byte is kept because out is overwritten in place. The sums wrap at 256, so 10,
    // 12, 11 becomes 10, 130, 127.
    const unsigned char current = out[i];
    out[i] = static_cast<unsigned char>(current - previous + 128);
    previous = current;
  }
}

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

void CompressBlock(ExrCompression compression, const unsigned char* raw, size_t size, BlockScratch& scratch,
                   std::vector<unsigned char>& out, int zipLevel) {
  // Stays at size for None, which then takes the raw copy below.
  size_t packed = size;
  if (compression == ExrCompression::Zip || compression == ExrCompression::Zips) {
    Shuffle(raw, size, scratch.shuffled);
    uLongf length = compressBound(static_cast<uLong>(size));
    out.resize(length);
    if (compress2(out.data(), &length, scratch.shuffled.data(), static_cast<uLong>(size), zipLevel) != Z_OK) {
      throw ImageError("EXR encoding failed: zlib could not compress a block");
    }
    packed = length;
  } else if (compression == ExrCompression::Rle) {
    Shuffle(raw, size, scratch.shuffled);
    out.resize(size + size / 2 + 2);
    packed = RunLengthEncode(scratch.shuffled.data(), size, out.data());
  }
  // A reader tells raw pixels by their full size, so a packed block of equal size must be stored
  // raw as well.
  if (packed >= size) {
    out.assign(raw, raw + size);
  } else {
    out.resize(packed);
  }
}

int ThreadCount(int threads) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return threads > 0 ? std::min(threads, cores) : cores;
}

void EncodeInOrder(size_t count, int threads,
                   const std::function<void(size_t, std::vector<unsigned char>&, BlockScratch&)>& encode,
                   const std::function<void(size_t, std::vector<unsigned char>&)>& write) {
  const size_t participants = std::min(static_cast<size_t>(ThreadCount(threads)), count);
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
  // Takes the mutex itself, so it must be called with the lock released.
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!error) error = e;
    stop = true;
    changed.notify_all();
  };
  // Reads the shared counters, so the caller holds the lock. With 4 participants the window is 16,
  // and block 17 waits until block 1 has left slot 1.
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

  std::vector<std::thread> workers;
  auto joinAll = [&] {
    for (std::thread& t : workers) t.join();
  };
  try {
    for (size_t t = 1; t < participants; ++t) {
      workers.emplace_back([&] {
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
      });
    }
  } catch (...) {
    // The threads already started use this function's locals, so they must be stopped and joined
    // before the exception leaves.
    fail(std::current_exception());
    joinAll();
    throw;
  }

  // The calling thread writes each block when it is ready and encodes one
  // itself while the next is not.
  BlockScratch scratch;
  std::unique_lock<std::mutex> lock(mutex);
  while (!stop && nextWrite < count) {
    Slot& slot = slots[nextWrite % window];
    if (slot.ready) {
      // Writing without the lock lets the workers go on; the slot cannot be reused meanwhile
      // because nextWrite has not moved.
      lock.unlock();
      try {
        write(nextWrite, slot.bytes);
      } catch (...) {
        fail(std::current_exception());
        lock.lock();
        break;
      }
      lock.lock();
      // Must be cleared before the lock is released, or the slot's next block would be taken as
      // ready with the old bytes.
      slot.ready = false;
      ++nextWrite;
      changed.notify_all();
    } else if (canTake()) {
      const size_t i = nextTake++;
      lock.unlock();
      encodeOne(i, scratch);
      lock.lock();
    } else {
      // No predicate is needed, since the loop tests the state again after any wake-up.
      changed.wait(lock);
    }
  }
  stop = true;
  changed.notify_all();
  // The workers need the mutex to see stop, so joining with it held could hang.
  lock.unlock();
  joinAll();
  if (error) std::rethrow_exception(error);
}

}  // namespace velquin::render::exr

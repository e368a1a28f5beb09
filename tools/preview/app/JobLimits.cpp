#include "app/JobLimits.h"

#include <algorithm>
#include <string>
#include <thread>

#include "app/AppError.h"
#include "image/ContactSheet.h"
#include "limits/Limits.h"

namespace velquin::preview {

namespace {

std::string Mb(uint64_t bytes) { return limits::Megabytes(bytes); }

std::string Plural(uint64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

uint64_t ImagePixels(const JobShape& job) {
  return static_cast<uint64_t>(job.width) * static_cast<uint64_t>(job.height);
}

}  // namespace

uint64_t WrittenPixels(const JobShape& job) {
  if (!job.sheet) return ImagePixels(job) * job.images;
  const render::SheetSize size =
      render::ContactSheetSize(static_cast<int>(job.images), job.columns, job.width, job.height);
  return size.width * size.height;
}

void CheckImageAndSamples(const JobShape& job) {
  const uint64_t pixels = WrittenPixels(job);
  if (pixels > limits::kMaxImagePixels) {
    std::string what;
    if (job.sheet) {
      const render::SheetSize size =
          render::ContactSheetSize(static_cast<int>(job.images), job.columns, job.width, job.height);
      what = "the contact sheet would be " + std::to_string(size.width) + " x " +
             std::to_string(size.height) + " = ";
    } else if (job.images == 1) {
      what = "the image would be " + std::to_string(job.width) + " x " + std::to_string(job.height) + " = ";
    } else {
      what = "the run would write " + std::to_string(job.images) + " images of " + std::to_string(job.width) +
             " x " + std::to_string(job.height) + " = ";
    }
    throw AppError(kExitUsage, what + std::to_string(pixels) + " pixels, over the image limit of " +
                                   std::to_string(limits::kMaxImagePixels) +
                                   " pixels; use a smaller --width or --height");
  }
  const uint64_t samples = ImagePixels(job) * static_cast<uint64_t>(job.samples) * job.images;
  if (samples > limits::kMaxRunSamples && !job.force) {
    throw AppError(kExitUsage, "the run would take " + std::to_string(samples) + " samples (" +
                                   std::to_string(job.width) + " x " + std::to_string(job.height) +
                                   " pixels x " + std::to_string(job.samples) + " per pixel x " +
                                   Plural(job.images, "image") + "), over the limit of " +
                                   std::to_string(limits::kMaxRunSamples) +
                                   " samples per run; --force runs it anyway");
  }
}

uint64_t EncoderBytes(const EncodedFile& file) {
  const uint64_t pixels = file.width * file.height;
  // PNG, streamed row by row into its staged file: the row, the one before
  // it and the five filtered candidates, the output chunk, and zlib's state
  // with as much again for slack.
  if (file.format == render::ImageFormat::Png) {
    const uint64_t rowBytes = file.width * (file.pngDepth == 16 ? 8 : 4) + 1;
    return 8 * rowBytes + (64u << 10) + (1u << 20);
  }
  // EXR, written block by block into its staged file: the uint channel's
  // and the coverage's copies, the block table, and the blocks in flight: four compressed
  // blocks per thread waiting their turn, each thread's raw block and its
  // compressor's output (a block may grow a little), zlib's state, and as
  // much again for the allocator's slack (measured: a 4096 x 4096 run of
  // eight passes holds 0.6 GB of blocks in flight on 15 threads).
  const uint64_t channels = 3 * file.colourLayers + 1 + (file.ids ? 1 : 0) + (file.coverage ? 1 : 0);
  const uint64_t blockBytes = 16 * file.width * channels * sizeof(float) + 4096;
  const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t threads = file.threads > 0 ? std::min<uint64_t>(static_cast<uint64_t>(file.threads), cores) : cores;
  const uint64_t blocks = (file.height + 15) / 16;
  return (file.ids ? pixels * sizeof(uint32_t) : 0) + (file.coverage ? pixels * sizeof(float) : 0) + blocks * sizeof(uint64_t) + (8 * threads + 2) * blockBytes +
         threads * (1ull << 20);
}

uint64_t MeshMemoryBudget(const JobShape& job, uint64_t reserved, uint64_t available) {
  if (job.force) return UINT64_MAX;
  const double allowed = static_cast<double>(available) * limits::kMaxShareOfAvailableMemory;
  return allowed > static_cast<double>(reserved) ? static_cast<uint64_t>(allowed - static_cast<double>(reserved)) : 0;
}

void CheckMemoryEstimate(const JobShape& job, uint64_t needed, uint64_t withoutScene, uint64_t available) {
  if (job.force) return;
  const double allowed = static_cast<double>(available) * limits::kMaxShareOfAvailableMemory;
  if (static_cast<double>(needed) <= allowed) return;
  // Too large without the scene's geometry: the options are to blame.
  const bool optionsAlone = static_cast<double>(withoutScene) > allowed;
  throw AppError(optionsAlone ? kExitUsage : kExitInput,
                 "the run needs about " + Mb(needed) + " of memory (estimate" +
                     (optionsAlone ? "" : ", most of it for the scene's geometry") + "), over the limit of " +
                     std::to_string(static_cast<int>(limits::kMaxShareOfAvailableMemory * 100)) +
                     "% of the " + Mb(available) + " free; --force runs it anyway");
}

}  // namespace velquin::preview

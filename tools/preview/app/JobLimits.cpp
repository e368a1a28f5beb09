#include "app/JobLimits.h"

#include <windows.h>

#include <string>

#include "app/AppError.h"
#include "limits/Limits.h"
#include "image/ContactSheet.h"

namespace velquin::preview {

namespace {

std::string Mb(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// The written image's size.
render::SheetSize OutputSize(const JobShape& job) {
  if (!job.sheet) return {static_cast<uint64_t>(job.width), static_cast<uint64_t>(job.height)};
  return render::ContactSheetSize(job.cells, job.columns, job.width, job.height);
}

// Bytes per pixel the encoder holds at its peak besides the image: PNG's
// bytes, filtered rows and deflate stream (which grows to twice its size)
// and the copy of the result; EXR's four planes, its compressed blocks and
// two copies of the result.
uint64_t EncoderBytesPerPixel(render::ImageFormat format) { return format == render::ImageFormat::Png ? 28 : 64; }

}  // namespace

void CheckImageAndSamples(const JobShape& job) {
  const render::SheetSize size = OutputSize(job);
  const uint64_t pixels = size.width * size.height;
  if (pixels > limits::kMaxImagePixels) {
    throw AppError(kExitUsage, std::string(job.sheet ? "the contact sheet" : "the image") + " would be " +
                                   std::to_string(size.width) + " x " + std::to_string(size.height) + " = " +
                                   std::to_string(pixels) + " pixels, over the image limit of " +
                                   std::to_string(limits::kMaxImagePixels) + " pixels; use a smaller --width or --height");
  }
  const uint64_t samples = static_cast<uint64_t>(job.width) * static_cast<uint64_t>(job.height) *
                           static_cast<uint64_t>(job.samples) * static_cast<uint64_t>(job.cells);
  if (samples > limits::kMaxRunSamples && !job.force) {
    throw AppError(kExitUsage, "the run would take " + std::to_string(samples) + " samples (" + std::to_string(job.width) +
                                   " x " + std::to_string(job.height) + " pixels x " + std::to_string(job.samples) +
                                   " per pixel x " + std::to_string(job.cells) + " image" + (job.cells == 1 ? "" : "s") +
                                   "), over the limit of " + std::to_string(limits::kMaxRunSamples) +
                                   " samples per run; --force runs it anyway");
  }
}

uint64_t EstimateRunBytes(const JobShape& job, const render::Scene& scene, const render::RenderOptions& options) {
  const render::SheetSize size = OutputSize(job);
  const uint64_t outputPixels = size.width * size.height;
  const uint64_t cellPixels = static_cast<uint64_t>(job.width) * static_cast<uint64_t>(job.height);
  uint64_t bytes = render::EstimateRenderBytes(scene, options);
  // The sheet keeps every cell and then the sheet itself.
  if (job.sheet) bytes += cellPixels * sizeof(AColor) * static_cast<uint64_t>(job.cells) + outputPixels * sizeof(AColor);
  return bytes + outputPixels * EncoderBytesPerPixel(job.format);
}

uint64_t AvailableMemoryBytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;  // unknown: the estimate cannot refuse
  return status.ullAvailPhys;
}

void CheckMemory(const JobShape& job, const render::Scene& scene, const render::RenderOptions& options) {
  if (job.force) return;
  CheckMemoryEstimate(job, EstimateRunBytes(job, scene, options), EstimateRunBytes(job, render::Scene(), options));
}

uint64_t EncoderBytes(const JobShape& job) {
  const render::SheetSize size = OutputSize(job);
  return size.width * size.height * EncoderBytesPerPixel(job.format);
}

void CheckMemoryEstimate(const JobShape& job, uint64_t needed, uint64_t withoutScene) {
  if (job.force) return;
  const uint64_t available = AvailableMemoryBytes();
  const double allowed = static_cast<double>(available) * limits::kMaxShareOfAvailableMemory;
  if (static_cast<double>(needed) <= allowed) return;
  // Too large without the scene's geometry: the options are to blame.
  const bool optionsAlone = static_cast<double>(withoutScene) > allowed;
  throw AppError(optionsAlone ? kExitUsage : kExitInput,
                 "the run needs about " + Mb(needed) + " of memory (estimate" +
                     (optionsAlone ? "" : ", most of it for the scene's geometry") + "), over the limit of " + std::to_string(static_cast<int>(limits::kMaxShareOfAvailableMemory * 100)) +
                     "% of the " + Mb(available) + " free; --force runs it anyway");
}

}  // namespace velquin::preview

// A run's size checked against the limits (limits/Limits.h) before anything is
// allocated: the written image's pixels, the samples of the whole run, and
// the memory the run needs against what the machine has free. Each refusal
// is an AppError that names the limit and the estimate.
#pragma once

#include <cstdint>

#include "image/Image.h"
#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::preview {

struct JobShape {
  int width = 0, height = 0;  // of the image, or of each contact-sheet cell
  int cells = 1;              // images rendered: one, or the sheet's cells
  int columns = 1;            // of the contact sheet
  bool sheet = false;
  int samples = 1;
  render::ImageFormat format = render::ImageFormat::Png;
  bool force = false;  // run what only the estimates refuse
};

// The image (or sheet) size and the run's samples; exit 2. The image limit
// holds even with force: the encoders cannot go past it safely.
void CheckImageAndSamples(const JobShape& job);

// The renderer's peak (render::EstimateRenderBytes) with the images the run
// keeps and the encoder's buffers, against the machine's free memory; exit 2
// when the options alone are too large, 3 when the scene makes it so.
void CheckMemory(const JobShape& job, const render::Scene& scene, const render::RenderOptions& options);

// The same for a run whose peak the caller estimated: `needed` with the
// scene, `withoutScene` for the options alone.
void CheckMemoryEstimate(const JobShape& job, uint64_t needed, uint64_t withoutScene);

// The encoder's buffers for the job's written image (or one UV tile), in bytes.
uint64_t EncoderBytes(const JobShape& job);

// The run's memory estimate in bytes, as CheckMemory uses it.
uint64_t EstimateRunBytes(const JobShape& job, const render::Scene& scene, const render::RenderOptions& options);

// Physical memory free for new allocations, in bytes.
uint64_t AvailableMemoryBytes();

}  // namespace velquin::preview

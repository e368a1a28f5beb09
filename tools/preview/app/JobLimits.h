// A run's size checked against the limits (limits/Limits.h) before anything
// is allocated: the pixels the run writes, the samples of the whole run, and
// the memory the run needs against what the machine has free. Each refusal
// is an AppError that names the limit and the estimate. Every image a run
// makes counts: contact-sheet cells, passes and UV tiles alike.
#pragma once

#include <cstdint>

#include "image/Image.h"

namespace velquin::preview {

struct JobShape {
  int width = 0, height = 0;  // of each image: the image, a sheet cell, a pass, a UV tile
  uint64_t images = 1;        // images made: one, the sheet's cells, the passes, tiles x passes
  bool sheet = false;         // the images are laid out in one contact sheet
  int columns = 1;            // of the contact sheet
  int samples = 1;            // per pixel (a bake takes one per texel)
  bool force = false;         // run what only the estimates refuse
};

// Pixels the run writes: the contact sheet's, or every image's.
uint64_t WrittenPixels(const JobShape& job);

// The written pixels and the run's samples; exit 2. The pixel limit holds
// even with force: the encoders cannot go past it safely.
void CheckImageAndSamples(const JobShape& job);

// The run's peak estimate, `needed` with the scene and `withoutScene` for
// the options alone, against `available` bytes; exit 2 when the options
// alone are too large, 3 when the scene makes it so. Nothing with force.
void CheckMemoryEstimate(const JobShape& job, uint64_t needed, uint64_t withoutScene, uint64_t available);

// The memory a mesh load may take: the limit's share of `available` less
// `reserved` (what the rest of the run needs), none when that is nothing;
// no limit with force.
uint64_t MeshMemoryBudget(const JobShape& job, uint64_t reserved, uint64_t available);

// What the encoder holds besides the images it encodes, for one file of
// width x height pixels holding `colourLayers` RGB layers (with their
// alpha, one uint channel when `ids` and a bake's float coverage channel
// when `coverage`), compressed on `threads` threads (0: one per core), or a
// PNG of pngDepth bits a sample, in bytes.
struct EncodedFile {
  render::ImageFormat format = render::ImageFormat::Png;
  uint64_t width = 0, height = 0;
  uint64_t colourLayers = 1;
  bool ids = false;
  bool coverage = false;
  int threads = 0;
  int pngDepth = 8;
};
uint64_t EncoderBytes(const EncodedFile& file);

}  // namespace velquin::preview

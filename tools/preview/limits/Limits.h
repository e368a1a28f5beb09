// The limits velquin-preview checks before it reads, allocates or renders:
// one table, each limit with the reason for its value. A job over a limit is
// refused at once with a message that names the limit and the estimate.
#pragma once

#include <climits>
#include <cstdint>


namespace velquin::limits {

// A saved texture is a few hundred bytes; a megabyte is thousands of times
// that, and reading it costs nothing worth mentioning.
constexpr uint64_t kMaxSettingsFileBytes = 1ull << 20;

// A mesh file (and a glTF file's buffers together): 2 GiB holds tens of
// millions of triangles, far more than a preview needs, and stays within
// what the parsers' int counts and a desktop machine's memory take (the
// parsed form is several times the file).
constexpr uint64_t kMaxMeshFileBytes = 2ull << 30;

// An image side: 16384 keeps every fixed-point edge function of the
// rasteriser (1/16384 pixel steps) far inside 64 bits.
constexpr int kMaxImageSide = 16384;

// Pixels of the written image, the contact sheet included: room for 16384 x
// 8192, and for the sheet of eight 4096 x 4096 cells with their captions
// (16384 x 8236); 2.2 GB of float pixels, and the PNG writer's int
// arithmetic stays in range (below).
constexpr uint64_t kMaxImagePixels = 140000000ull;

// Bytes of the PNG writer's filtered rows, (4 * width + 1) * height. The
// writer keeps sizes in int: its deflate stream can be 9/8 of its input and
// grows by doubling, so the input must stay well below INT_MAX / 2.25.
constexpr uint64_t kMaxPngFilteredBytes = 720000000ull;
// (4 * width + 1) * height is at most 5 * pixels.
static_assert(5 * kMaxImagePixels <= kMaxPngFilteredBytes, "every accepted image must be encodable as PNG");
static_assert(kMaxPngFilteredBytes * 9 / 8 * 2 < static_cast<uint64_t>(INT_MAX), "the PNG writer's stream must fit in int");

// Samples per pixel: 1024 is far past what averaging for viewing needs; the
// tile shader works through a tile in blocks, so its buffers stay bounded.
constexpr int kMaxSamples = 1024;

// Samples of a whole run (pixels x samples, every contact-sheet cell
// counted): 2^32 is a few minutes of rendering on a desktop machine; more is
// refused unless --force is given, so a mistyped size does not start an
// hour-long job.
constexpr uint64_t kMaxRunSamples = 1ull << 32;

// Render threads: far more than any machine's cores; each costs a tile
// buffer per sample (the memory estimate counts them).
constexpr int kMaxThreads = 1024;

// The renderer's peak memory (render::EstimateRenderBytes) plus the images
// the run keeps and the encoder's buffers, against the memory the machine
// has free: more is refused unless --force is given, since the job would
// page for a long time or fail part way.
constexpr double kMaxShareOfAvailableMemory = 0.9;

// OBJ

// Corners of one OBJ face: triangulating a polygon costs time that grows
// faster than its corners (a grid search for each ear); 100000 corners take
// well under a second in any shape tried, and no modelled face comes near.
constexpr uint32_t kMaxPolygonCorners = 100000;

}  // namespace velquin::limits

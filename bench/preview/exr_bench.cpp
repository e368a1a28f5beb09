// The EXR writer at a large size (default 8192 x 8192 RGBA floats): time,
// bytes written, output rate and the peak memory beyond the image, per
// pixel, with the CPU time (the fair figure on a busy machine), for a
// compression and thread count, into a sink that takes the
// bytes as a staged file would (patchable, keeping nothing) or into memory.
// With --levels, the zlib levels of ZIP blocks are compared instead.
//
//   velquin_exr_bench [--size N] [--compression none|rle|zips|zip]
//                     [--threads N] [--sink file|memory] [--levels]
//
// The peak is the process's high-water mark (VmHWM, reset through
// /proc/self/clear_refs after the image is made) less its resident size
// before encoding; Linux only.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/Image.h"
#include "image/exr/ExrBlocks.h"

using namespace velquin::render;

namespace {

// Takes bytes as a file would: counts them, keeps nothing.
struct DiscardingSink : ByteSink {
  uint64_t size = 0;
  void Write(const void*, size_t n) override { size += n; }
  bool CanPatch() const override { return true; }
  uint64_t Position() const override { return size; }
  void Patch(uint64_t, const void*, size_t) override {}
};

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Smooth values with noise in the low bits, like a render's data.
Image TestImage(int size) {
  Image img = Image::Unwritten(size, size);
  uint32_t state = 12345;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      state = state * 1664525u + 1013904223u;
      const float noise = static_cast<float>(state >> 20) * 1e-9f;
      new (&img.at(x, y)) AColor(static_cast<float>(x) / size + noise, static_cast<float>(y) / size,
                                 0.5f + noise, (x / 64 + y / 64) % 5 ? 1.0f : 0.0f);
    }
  }
  return img;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int size = 8192, threads = 0;
  std::string compression = "zip", sinkKind = "file";
  bool levels = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--compression" && i + 1 < argc) compression = argv[++i];
    else if (a == "--sink" && i + 1 < argc) sinkKind = argv[++i];
    else if (a == "--levels") levels = true;
    else {
      std::fprintf(stderr, "usage: %s [--size N] [--compression none|rle|zips|zip] [--threads N] [--sink file|memory] [--levels]\n", argv[0]);
      return 2;
    }
  }
  const ExrCompression c = compression == "none"   ? ExrCompression::None
                           : compression == "rle"  ? ExrCompression::Rle
                           : compression == "zips" ? ExrCompression::Zips
                                                   : ExrCompression::Zip;
  const Image image = TestImage(size);
  const double pixels = static_cast<double>(size) * size;

  if (levels) {
    // ZIP blocks of the image (16 lines, the R, G, B, A planes) at each level.
    const size_t blocks = (static_cast<size_t>(size) + 15) / 16;
    for (int level : {1, 2, 4, 6, 9}) {
      uint64_t total = 0;
      const auto start = std::chrono::steady_clock::now();
      exr::EncodeInOrder(
          blocks, threads,
          [&](size_t i, std::vector<unsigned char>& out, exr::BlockScratch& scratch) {
            const size_t lines = std::min<size_t>(16, static_cast<size_t>(size) - i * 16);
            scratch.raw.resize(lines * static_cast<size_t>(size) * 16);
            unsigned char* w = scratch.raw.data();
            for (size_t y = 0; y < lines; ++y) {
              for (int ch = 0; ch < 4; ++ch) {
                const AColor* p = &image.pixels[(i * 16 + y) * static_cast<size_t>(size)];
                for (int x = 0; x < size; ++x, w += 4) std::memcpy(w, reinterpret_cast<const float*>(p + x) + ch, 4);
              }
            }
            exr::CompressBlock(ExrCompression::Zip, scratch.raw.data(), scratch.raw.size(), scratch, out, level);
          },
          [&](size_t, std::vector<unsigned char>& out) { total += out.size() + 8; });
      const double s = Seconds(start);
      std::printf("zip level %d: %.2f s, %.1f MB (%.1f%% of the raw %.0f MB), %.0f MB/s out, %.0f MB/s in\n", level, s,
                  total / 1e6, 100.0 * total / (pixels * 16), pixels * 16 / 1e6, total / 1e6 / s, pixels * 16 / 1e6 / s);
    }
    return 0;
  }

  const long before = StatusKb("VmRSS:");
  ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  uint64_t bytes = 0;
  if (sinkKind == "memory") {
    MemorySink sink;
    EncodeImage(sink, ImageFormat::Exr, image, {{"velquin/infoType", "Normal"}}, c, threads);
    bytes = sink.bytes.size();
  } else {
    DiscardingSink sink;
    EncodeImage(sink, ImageFormat::Exr, image, {{"velquin/infoType", "Normal"}}, c, threads);
    bytes = sink.size;
  }
  const double s = Seconds(start);
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const long peak = StatusKb("VmHWM:");
  std::printf("%d x %d %s, threads %d, %s sink: %.2f s (%.2f s of CPU), %.1f MB, %.0f MB/s out, %.1f ns (%.1f ns of CPU) per "
              "output byte, peak %.1f B per pixel beyond the image\n",
              size, size, compression.c_str(), exr::ThreadCount(threads), sinkKind.c_str(), s, cpu, bytes / 1e6,
              bytes / 1e6 / s, s * 1e9 / static_cast<double>(bytes), cpu * 1e9 / static_cast<double>(bytes),
              (peak - before) * 1024.0 / pixels);
  return 0;
}

// The EXR writer at a large size (default 8192 x 8192 RGBA floats): time,
// bytes written, output rate and the peak memory beyond the image, per
// pixel, with the CPU time (the fair figure on a busy machine), for a
// compression and thread count, into a sink that takes the
// bytes as a staged file would (patchable, keeping nothing) or into memory.
// With --levels, the zlib levels of ZIP blocks are compared instead. With
// --from, the channels of an EXR file (a rendered pass, say) are written
// instead of the made-up image.
//
//   velquin_exr_bench [--size N] [--compression none|rle|zips|zip]
//                     [--threads N] [--sink file|memory] [--levels]
//                     [--from FILE.exr]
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
#include "image/exr/MultiLayerExr.h"
#include "parallel/Threads.h"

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
  std::string compression = "zip", sinkKind = "file", from;
  bool levels = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--compression" && i + 1 < argc) compression = argv[++i];
    else if (a == "--sink" && i + 1 < argc) sinkKind = argv[++i];
    else if (a == "--levels") levels = true;
    else if (a == "--from" && i + 1 < argc) from = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--size N] [--compression none|rle|zips|zip] [--threads N] [--sink file|memory] [--levels] [--from FILE.exr]\n", argv[0]);
      return 2;
    }
  }
  const ExrCompression c = compression == "none"   ? ExrCompression::None
                           : compression == "rle"  ? ExrCompression::Rle
                           : compression == "zips" ? ExrCompression::Zips
                                                   : ExrCompression::Zip;
  // The file's channels, or the made-up image as one colour layer with A.
  const Image image = from.empty() ? TestImage(size) : Image();
  DecodedExr file;
  if (!from.empty()) {
    file = ReadLayeredExrFile(from);
    size = file.width;
  }
  const int height = from.empty() ? size : file.height;
  LayeredExr exr(size, height, threads);
  if (from.empty()) {
    exr.AddColourView("", image, "A");
  } else {
    for (auto& [name, values] : file.floats) exr.AddFloat(name, std::move(values));
    for (auto& [name, values] : file.uints) exr.AddUint(name, std::move(values));
  }
  exr.AddAttribute("velquin/infoType", "Normal");
  exr.SetCompression(c);
  auto encode = [&](ByteSink& sink, int level) {
    exr.SetZipLevel(level > 0 ? level : exr::kZipLevel);
    exr.EncodeTo(sink);
  };
  const double pixels = static_cast<double>(size) * height;
  const double raw = pixels * 4 * static_cast<double>(from.empty() ? 4 : file.floats.size() + file.uints.size());

  if (levels) {
    for (int level : {1, 2, 3, 4, 5, 6, 9}) {
      DiscardingSink sink;
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpuStart = std::clock();
      encode(sink, level);
      const double s = Seconds(start);
      const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
      std::printf("zip level %d%s: %.2f s (%.2f s of CPU), %.1f MB (%.1f%% of the raw %.0f MB), %.0f MB/s out, %.0f MB/s in\n",
                  level, level == exr::kZipLevel ? " (the writer's)" : "", s, cpu, sink.size / 1e6,
                  100.0 * static_cast<double>(sink.size) / raw, raw / 1e6, sink.size / 1e6 / s, raw / 1e6 / s);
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
    encode(sink, 0);
    bytes = sink.bytes.size();
  } else {
    DiscardingSink sink;
    encode(sink, 0);
    bytes = sink.size;
  }
  const double s = Seconds(start);
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const long peak = StatusKb("VmHWM:");
  std::printf("%d x %d %s, threads %d, %s sink: %.2f s (%.2f s of CPU), %.1f MB, %.0f MB/s out, %.1f ns (%.1f ns of CPU) per "
              "output byte, peak %.1f B per pixel beyond the image\n",
              size, height, compression.c_str(), ThreadsFor(threads), sinkKind.c_str(), s, cpu, bytes / 1e6,
              bytes / 1e6 / s, s * 1e9 / static_cast<double>(bytes), cpu * 1e9 / static_cast<double>(bytes),
              (peak - before) * 1024.0 / pixels);
  return 0;
}

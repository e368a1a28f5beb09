// The encoders' memory estimate (EncoderBytes) against what the encoders
// allocate: every allocation of this program is counted (operator new is
// replaced here), and the peak while a file is encoded, less what was held
// before, must stay within the estimate. On one thread the encoder's buffers
// do not depend on timing, so there the estimate of a bake's file must also
// be less than twice what is allocated: an estimate of half would fall
// below it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/JobLimits.h"
#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

namespace {

std::atomic<long long> gHeld{0}, gPeak{0};

// Each block carries its size in front, 16 bytes to keep the alignment.
constexpr size_t kHeader = 16;

void* Allocate(size_t size) {
  void* p = std::malloc(size + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  const long long held = gHeld += static_cast<long long>(size);
  long long peak = gPeak.load();
  while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void Release(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  gHeld -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace velquin::preview {
namespace {

// Takes the bytes without keeping them, and patches, as a staged file does.
struct DiscardingSink : render::ByteSink {
  uint64_t taken = 0;
  void Write(const void*, size_t size) override { taken += size; }
  bool CanPatch() const override { return true; }
  uint64_t Position() const override { return taken; }
  void Patch(uint64_t, const void*, size_t) override {}
};

// Noise, so that the compressed blocks are as large as their pixels.
render::Image Noise(int w, int h, uint32_t seed) {
  render::Image image(w, h);
  for (AColor& c : image.pixels) {
    seed = seed * 1664525u + 1013904223u;
    c = AColor(static_cast<float>(seed >> 8) / 16777216.0f, static_cast<float>(seed & 0xffff), 0.5f, 1.0f);
  }
  return image;
}

// The peak held above what was held before while the file is encoded as
// the program encodes it: the layers viewed, the ids and the coverage
// handed over as copies.
long long EncodePeak(const EncodedFile& file, const std::vector<render::Image>& layers,
                     const std::vector<uint32_t>& ids, const std::vector<uint8_t>& coverage) {
  DiscardingSink sink;
  const long long before = gHeld.load();
  gPeak = before;
  if (file.format == render::ImageFormat::Png) {
    render::EncodeImage(sink, render::ImageFormat::Png, layers[0], {{"velquin/infoType", "Normal"}},
                        render::ExrCompression::Zip, file.threads, file.pngDepth);
  } else {
    render::LayeredExr exr(static_cast<int>(file.width), static_cast<int>(file.height), file.threads);
    for (size_t i = 0; i < layers.size(); ++i)
      exr.AddColourView(layers.size() == 1 ? "" : "L" + std::to_string(i), layers[i], i == 0 ? "A" : "");
    if (file.ids) exr.AddUint("FaceIndex.id", ids);
    if (file.coverage) exr.AddFloat("coverage", std::vector<float>(coverage.begin(), coverage.end()));
    exr.AddAttribute("velquin/infoType", "Normal");
    exr.EncodeTo(sink);
  }
  return gPeak.load() - before;
}

TEST(EncoderMemory, TheEstimateCoversWhatTheEncodersAllocate) {
  struct Row {
    const char* what;
    render::ImageFormat format;
    int width, height, layers;
    bool ids, coverage;
    int pngDepth;
    // On one thread what is allocated is over half the estimate: where the
    // planes handed over outweigh the fixed allowances (zlib's own state is
    // allocated by malloc, uncounted here).
    bool tight;
  };
  const Row rows[] = {
      {"single EXR", render::ImageFormat::Exr, 1024, 256, 1, false, false, 8, false},
      {"bake EXR", render::ImageFormat::Exr, 1024, 1024, 1, false, true, 8, true},
      {"passes EXR", render::ImageFormat::Exr, 768, 768, 4, true, false, 8, false},
      {"bake passes EXR", render::ImageFormat::Exr, 1000, 1000, 3, true, true, 8, true},
      {"PNG", render::ImageFormat::Png, 2000, 64, 1, false, false, 8, false},
      {"16-bit PNG", render::ImageFormat::Png, 2000, 64, 1, false, false, 16, false},
  };
  for (const Row& row : rows) {
    std::vector<render::Image> layers;
    for (int i = 0; i < row.layers; ++i) layers.push_back(Noise(row.width, row.height, static_cast<uint32_t>(i + 1)));
    const size_t n = static_cast<size_t>(row.width) * static_cast<size_t>(row.height);
    std::vector<uint32_t> ids(n);
    std::vector<uint8_t> coverage(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(i * 2654435761u), coverage[i] = i % 3 != 0;
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(threads) + " threads");
      EncodedFile file;
      file.format = row.format;
      file.width = static_cast<uint64_t>(row.width);
      file.height = static_cast<uint64_t>(row.height);
      file.colourLayers = static_cast<uint64_t>(row.layers);
      file.ids = row.ids;
      file.coverage = row.coverage;
      file.threads = threads;
      file.pngDepth = row.pngDepth;
      const long long peak = EncodePeak(file, layers, ids, coverage);
      const auto estimate = static_cast<long long>(EncoderBytes(file));
      EXPECT_LE(peak, estimate);
      if (threads == 1 && row.tight) {
        EXPECT_GT(2 * peak, estimate) << "allocated " << peak;
      }
    }
  }
}

}  // namespace
}  // namespace velquin::preview

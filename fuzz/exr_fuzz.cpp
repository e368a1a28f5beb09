// The EXR reader and the layer sheet on arbitrary bytes: decoding must
// answer with planes of the header's size or an ImageError, never a crash,
// a read past the data or an allocation the limits do not allow; what
// decodes is composed into its layer sheet, or refused as over the sheet's
// limits. Files of more than a million pixels are decoded only when they
// fit the fuzzer's time and memory (their refusals have unit tests).
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTargets.h"
#include "image/LayerSheet.h"
#include "image/exr/ExrHeader.h"
#include "image/exr/MultiLayerExr.h"

namespace {

using velquin_fuzz::require;

constexpr uint64_t kFuzzPixels = 1u << 20;

}  // namespace

extern "C" int VelquinExrFuzzOne(const std::uint8_t* data, size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    const velquin::render::exr::HeaderFacts facts = velquin::render::exr::CheckHeader(bytes.data(), bytes.size());
    if (static_cast<uint64_t>(facts.width) * static_cast<uint64_t>(facts.height) * facts.channels.size() > kFuzzPixels) {
      return 0;
    }
  } catch (const velquin::render::ImageError&) {
  }
  velquin::render::DecodedExr exr;
  try {
    exr = velquin::render::DecodeLayeredExr(bytes);
  } catch (const velquin::render::ImageError&) {
    return 0;
  }
  const size_t n = static_cast<size_t>(exr.width) * static_cast<size_t>(exr.height);
  require(exr.width > 0 && exr.height > 0, "a decoded file has pixels");
  for (const auto& f : exr.floats) require(f.second.size() == n, "every float plane has the image's size");
  for (const auto& u : exr.uints) require(u.second.size() == n, "every UINT plane has the image's size");
  try {
    const velquin::render::Image sheet = velquin::render::ComposeLayerSheet(exr);
    require(sheet.width > 0 && sheet.height > 0 && sheet.pixels.size() == static_cast<size_t>(sheet.width) * sheet.height,
            "the sheet has its pixels");
    require(sheet.width % exr.width == 0, "the sheet is whole cells wide");
  } catch (const velquin::render::ImageError&) {
  }
  return 0;
}

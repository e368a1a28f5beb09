/*
 * Packs the low 24 bits of a face number into a colour and recovers them by exact match.
 */
#include "image/FaceId.h"

#include <cmath>

namespace velquin::render {

namespace {

// The byte b with b * k == v exactly, or -1.
int DecodeByte(float v) {
  // Written as a negation so that NaN fails too, before it reaches lround.
  if (!(v >= 0.0f && v <= 1.0f)) return -1;
  const long b = std::lround(v * 255.0f);
  // For 0.5, b is 128, but 128 * k is about 0.502, so the value is rejected.
  return static_cast<float>(b) * kFaceByteScale == v ? static_cast<int>(b) : -1;
}

}  // namespace

// Face 0x010203 gives red 3k, green 2k and blue 1k.
AColor EncodeFaceId(uint32_t f) {
  return AColor(static_cast<float>(f & 0xFFu) * kFaceByteScale, static_cast<float>((f >> 8) & 0xFFu) * kFaceByteScale,
                static_cast<float>((f >> 16) & 0xFFu) * kFaceByteScale, 1.0f);
}

uint32_t DecodeFaceId(const AColor& c) {
  const int r = DecodeByte(c.r), g = DecodeByte(c.g), b = DecodeByte(c.b);
  if (r < 0 || g < 0 || b < 0) return kNoFace;
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

std::vector<uint32_t> DecodeFaceIds(const Image& faceIndex, const std::vector<int32_t>& objectIds) {
  std::vector<uint32_t> ids(faceIndex.pixels.size(), kNoFace);
  for (size_t i = 0; i < ids.size(); ++i) {
    // Pixels past the end of objectIds keep kNoFace.
    if (i < objectIds.size() && objectIds[i] >= 0) ids[i] = DecodeFaceId(faceIndex.pixels[i]);
  }
  return ids;
}

}  // namespace velquin::render

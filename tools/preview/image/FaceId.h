// The face number in the map's FaceIndex colour, read back exactly: each of
// red, green and blue holds one byte of the number times the byte scale k
// (the float nearest 1/255), low byte in red; 24 bits in all.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsdk/values.h"
#include "image/Image.h"

namespace velquin::render {

// The byte scale, bit pattern 0x3B808081.
constexpr float kFaceByteScale = 0x1.010102p-8f;
// Where no face is: no object under the pixel, or a colour that is not a
// face colour (a blend of two faces, say).
constexpr uint32_t kNoFace = 0xFFFFFFFFu;

// The FaceIndex colour of face number f (its low 24 bits).
AColor EncodeFaceId(uint32_t f);
// The number whose colour c is exactly, or kNoFace.
uint32_t DecodeFaceId(const AColor& c);

// The face number under each pixel of a FaceIndex render taken at the pixel
// centres; kNoFace where objectIds (the render's object per pixel) is -1.
std::vector<uint32_t> DecodeFaceIds(const Image& faceIndex, const std::vector<int32_t>& objectIds);

}  // namespace velquin::render

// The header of an OpenEXR file read and checked before the decoder sees
// it: the decoder (tinyexr) trusts the data window and channel list, so a
// damaged or hostile header could make it allocate gigabytes or overflow
// its int arithmetic.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velquin::render::exr {

struct HeaderChannel {
  std::string name;
  int type = 2;  // 0 UINT, 1 HALF, 2 FLOAT
};

struct HeaderFacts {
  int width = 0, height = 0;  // of the data window
  int compression = 0;        // the file's code: 0 none, 1 RLE, 2 ZIPS, 3 ZIP
  std::vector<HeaderChannel> channels;  // in file order
};

// Reads the header of a single-part scanline file and checks it against
// the limits (limits/Limits.h): data window, channels, decoded bytes, chunk
// count, and a compression written here (none, RLE, ZIPS, ZIP); then the
// block table: every block inside the file, for its lines, of a size its
// pixels allow. Throws ImageError ("EXR decoding failed: ...").
HeaderFacts CheckHeader(const unsigned char* data, size_t size);

}  // namespace velquin::render::exr

// Checks that the peer renderer saw what velquin-preview saw: the normal
// pass of the peer's multilayer EXR (world-space normals, -1..1) against
// velquin-preview's world-normal EXR (0.5 + 0.5 n), at every pixel that a
// face covers in velquin-preview's image.
//
//   velquin_peer_check PREVIEW.exr PEER.exr
//
// Prints the covered pixels, how many agree within 1e-3, the largest
// difference, and exits 1 when fewer than 99% agree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tinyexr.h"

namespace {

// The peer's channels, by name; null when it lacks one.
struct PeerImage {
  EXRHeader header;
  EXRImage image;
  bool ok = false;
  explicit PeerImage(const char* path) {
    InitEXRHeader(&header);
    InitEXRImage(&image);
    EXRVersion version;
    const char* err = nullptr;
    if (ParseEXRVersionFromFile(&version, path) != TINYEXR_SUCCESS ||
        ParseEXRHeaderFromFile(&header, &version, path, &err) != TINYEXR_SUCCESS) {
      Fail(path, err);
      return;
    }
    for (int i = 0; i < header.num_channels; ++i) header.requested_pixel_types[i] = TINYEXR_PIXELTYPE_FLOAT;
    if (LoadEXRImageFromFile(&image, &header, path, &err) != TINYEXR_SUCCESS) {
      Fail(path, err);
      return;
    }
    ok = image.images != nullptr;  // a scanline image, not tiles
  }
  ~PeerImage() {
    FreeEXRImage(&image);
    FreeEXRHeader(&header);
  }
  const float* Channel(const char* name) const {
    for (int i = 0; i < header.num_channels; ++i) {
      if (std::strcmp(header.channels[i].name, name) == 0) return reinterpret_cast<const float*>(image.images[i]);
    }
    return nullptr;
  }
  static void Fail(const char* path, const char* err) {
    std::fprintf(stderr, "velquin_peer_check: cannot read %s: %s\n", path, err ? err : "unknown error");
    if (err) FreeEXRErrorMessage(err);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velquin_peer_check PREVIEW.exr PEER.exr\n");
    return 2;
  }
  float* ours = nullptr;
  int w = 0, h = 0;
  const char* err = nullptr;
  if (LoadEXR(&ours, &w, &h, argv[1], &err) != TINYEXR_SUCCESS) {
    PeerImage::Fail(argv[1], err);
    return 2;
  }
  PeerImage peer(argv[2]);
  const float* n[3] = {peer.Channel("ViewLayer.Normal.X"), peer.Channel("ViewLayer.Normal.Y"),
                       peer.Channel("ViewLayer.Normal.Z")};
  if (!peer.ok || !n[0] || !n[1] || !n[2] || peer.image.width != w || peer.image.height != h) {
    std::fprintf(stderr, "velquin_peer_check: %s holds no normal pass of %d x %d\n", argv[2], w, h);
    std::free(ours);
    return 2;
  }
  long covered = 0, agree = 0;
  double largest = 0;
  for (long i = 0; i < static_cast<long>(w) * h; ++i) {
    if (!(ours[4 * i + 3] > 0.0f)) continue;
    ++covered;
    double d = 0;
    for (int k = 0; k < 3; ++k) d = std::fmax(d, std::fabs((n[k][i] + 1.0) * 0.5 - ours[4 * i + k]));
    largest = std::fmax(largest, d);
    if (d <= 1e-3) ++agree;
  }
  std::free(ours);
  std::printf("normals agree within 1e-3 at %ld of %ld covered pixels; largest difference %.3g\n", agree, covered, largest);
  return covered > 0 && agree >= 0.99 * covered ? 0 : 1;
}

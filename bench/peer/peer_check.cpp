// Checks that the peer renderer saw what velquin-preview saw.
//
//   velquin_peer_check PREVIEW.exr PEER.exr
//
// The camera job: the normal pass of the peer's multilayer EXR (world-space
// normals, -1..1) against velquin-preview's world-normal EXR (0.5 + 0.5 n),
// at every pixel that a face covers in velquin-preview's image. Prints the
// covered pixels, how many agree within 1e-3, the largest difference, and
// exits 1 when fewer than 99% agree.
//
//   velquin_peer_check --bake PREVIEW.exr PEER.exr
//
// The projection bake: two RGBA bakes of the same size, both 0.5 + 0.5 n,
// rows from the top (v = 1) down. A texel is covered where it holds a unit
// normal, baked or padded. Prints the texels both cover (and how many of
// them velquin-preview padded rather than baked), how many of those hold
// normals within 1 degree of each other, the largest angle, the texels only
// one covers, and exits 1 when fewer than 99% of the texels both cover
// agree.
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

// An RGBA image read whole; empty when unreadable (the reason is printed).
struct RgbaImage {
  float* pixels = nullptr;
  int width = 0, height = 0;
  explicit RgbaImage(const char* path) {
    const char* err = nullptr;
    if (LoadEXR(&pixels, &width, &height, path, &err) != TINYEXR_SUCCESS) {
      PeerImage::Fail(path, err);
      pixels = nullptr;
    }
  }
  ~RgbaImage() { std::free(pixels); }
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  // The unit normal that texel i encodes; false when it holds none. A texel
  // holds a normal when it encodes a vector of unit length (within 10 %):
  // velquin-preview pads with alpha 0 and the peer's margin has alpha 1, and
  // an untouched texel (0, 0, 0) encodes a vector of length sqrt(3).
  bool Normal(long i, double n[3]) const {
    const float* p = pixels + 4 * i;
    double length = 0;
    for (int k = 0; k < 3; ++k) {
      n[k] = 2.0 * p[k] - 1.0;
      length += n[k] * n[k];
    }
    length = std::sqrt(length);
    if (!(length >= 0.9 && length <= 1.1)) return false;
    for (int k = 0; k < 3; ++k) n[k] /= length;
    return true;
  }
  bool Baked(long i) const { return pixels[4 * i + 3] > 0.0f; }
};

int CheckBake(const char* ours_path, const char* peer_path) {
  RgbaImage ours(ours_path), peer(peer_path);
  if (!ours.pixels || !peer.pixels) return 2;
  if (ours.width != peer.width || ours.height != peer.height) {
    std::fprintf(stderr, "velquin_peer_check: %s is %d x %d, %s is %d x %d\n", ours_path, ours.width, ours.height,
                 peer_path, peer.width, peer.height);
    return 2;
  }
  const double cos_limit = std::cos(1.0 * 3.14159265358979323846 / 180.0);
  long ours_only = 0, peer_only = 0, both = 0, padded = 0, agree = 0;
  double smallest_cos = 1;
  for (long i = 0; i < static_cast<long>(ours.width) * ours.height; ++i) {
    double a[3], b[3];
    const bool in_ours = ours.Normal(i, a), in_peer = peer.Normal(i, b);
    if (in_ours != in_peer) {
      ++(in_ours ? ours_only : peer_only);
      continue;
    }
    if (!in_ours) continue;
    ++both;
    if (!ours.Baked(i)) ++padded;
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    smallest_cos = std::fmin(smallest_cos, c);
    if (c >= cos_limit) ++agree;
  }
  std::printf("normals within 1 degree at %ld of %ld texels both cover (%.2f%%; %ld of them padding in "
              "velquin-preview's); largest angle %.3g degrees; covered by velquin-preview alone %ld, by the peer alone "
              "%ld\n",
              agree, both, both ? 100.0 * agree / both : 0.0, padded,
              std::acos(std::fmax(-1.0, std::fmin(1.0, smallest_cos))) * 180.0 / 3.14159265358979323846, ours_only,
              peer_only);
  return both > 0 && agree >= 0.99 * both ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--bake") == 0) return CheckBake(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: velquin_peer_check [--bake] PREVIEW.exr PEER.exr\n");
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

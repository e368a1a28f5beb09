// The scanline renderer: z-buffered, perspective-correct, tile-parallel,
// with one shading context per thread that answers the map's queries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/FaceId.h"
#include "image/Image.h"
#include "limits/Limits.h"
#include "parallel/Threads.h"
#include "raster/MapEvaluator.h"
#include "scene/Scene.h"

namespace velquin::render {

// What the map asked for before the render (its requirement flags and
// mapping channels). The renderer prepares only these: interpolated normals
// for MTLREQ_PHONG (flat face normals otherwise), bounding boxes for
// MTLREQ_XYZ, and the listed mapping channels; everything else answers with
// the shading context's defaults.
struct ShadingRequest {
  ULONG flags = 0;
  std::vector<int> mapChannels;

  // Everything every map could ask for: all flags, every channel 0..99.
  static ShadingRequest All();
  // What any of the requests asks for: their flags and channels together.
  static ShadingRequest Combine(const std::vector<ShadingRequest>& requests);
};

// The request for a map's answers to LocalRequirements and
// LocalMappingsRequired: the set bits of mapreq, plus channel 1 for
// MTLREQ_UV and channel 0 for MTLREQ_UV2.
ShadingRequest RequestFrom(ULONG flags, const BitArray& mapreq);

// What the renderer does with a face seen from behind.
enum class BackFaceMode {
  Keep,  // shaded with its own normal, which faces away from the viewer
  Flip,  // shaded with its normal turned towards the viewer
  Cull,  // left out
};

// What became of the scene's faces in a render: each face is counted once.
struct RenderStats {
  unsigned long long inView = 0;      // on the screen, over part of the image's area
  unsigned long long degenerate = 0;  // no area on the screen
  unsigned long long nonFinite = 0;   // a corner not a finite number after the transforms
  unsigned long long outside = 0;     // wholly out of the view
  unsigned long long culled = 0;      // facing away, with BackFaceMode::Cull
  unsigned long long samplesCovered = 0;  // samples of the image that some face covers

  void Add(const RenderStats& o) {
    inView += o.inView;
    degenerate += o.degenerate;
    nonFinite += o.nonFinite;
    outside += o.outside;
    culled += o.culled;
    samplesCovered += o.samplesCovered;
  }
  unsigned long long Total() const { return inView + degenerate + nonFinite + outside + culled; }
};

// When a scene has faces but they cover no sample, why: one line naming the
// counts ("no face of the mesh is in view: 3 degenerate, 1 not finite"),
// else empty.
std::string NothingInView(const RenderStats& stats);

struct RenderOptions {
  int width = 640;
  int height = 480;
  int samples = 1;  // per pixel; 1 is the pixel centre, N averages N stratified samples
  // A count (0: one per core), whose threads the render starts and waits
  // for before it returns, or a pool the caller started and keeps.
  Threads threads = 0;
  float ior = 1.5f;  // what GetIOR answers
  AColor background{0, 0, 0, 0};
  ShadingRequest request = ShadingRequest::All();
  // Called on the calling thread with the finished fraction while the render
  // runs, at least every 100 ms; may be empty. An exception it throws
  // cancels the render: the threads stop and Render rethrows it.
  std::function<void(double)> progress;
  // When set, receives the object index under each pixel's first sample
  // (row-major, width x height; -1 where no object was hit).
  std::vector<int32_t>* objectIds = nullptr;
  BackFaceMode backFaces = BackFaceMode::Keep;
  // When set, receives what became of the faces.
  RenderStats* stats = nullptr;
  // RenderMaps: also return the object and the face number under each
  // pixel's centre, as the tiles find them (no extra render): the ids a
  // render of one sample gives, whatever the sample count (with several,
  // the centre is one more sample for visibility alone). objectIds, when
  // also set, receives the same object ids.
  bool ids = false;
};

// What one traversal gives: a layer per map and, with RenderOptions::ids,
// what lies under each pixel's centre (row-major, width x height).
struct RenderLayers {
  std::vector<Image> layers;       // one per map, in the order given
  std::vector<int32_t> objectIds;  // object index, -1 where none
  std::vector<uint32_t> faceIds;   // exact face number, kNoFace where none
};

// The renderer's peak heap use for the scene and options with `layers`
// maps, in bytes, as an upper estimate (geometry, bins, per-thread buffers,
// the layers and the ids asked for), so that a caller can refuse a job
// before it allocates.
unsigned long long EstimateRenderBytes(const Scene& scene, const RenderOptions& options, size_t layers = 1);

// Renders the scene with the map: RenderMaps with one map. Throws
// std::invalid_argument for options out of range. The result depends only on the scene, the map and the
// options other than `threads`: every thread count gives the same image.
// An exception from the map, from the progress callback (the way to cancel)
// or from starting a thread stops the render and reaches the caller.
Image Render(const Scene& scene, MapEvaluator& map, const RenderOptions& options);

// Renders every map from one traversal of the scene: visibility is found
// once and each map is one more evaluation at the same samples, so each
// layer has the bits a render of that map alone would give. The request
// must cover what every map asks for (see Combine).
RenderLayers RenderMaps(const Scene& scene, const std::vector<MapEvaluator*>& maps, const RenderOptions& options);

// The request's mapping channels that an object lacks, as one line each
// ("<object>: no mapping channel N"), for the caller to warn about.
std::vector<std::string> MissingMapChannels(const Scene& scene, const ShadingRequest& request);

// The sample offsets within a pixel, in fixed point (1/kSubPixel pixel): `count` stratified
// positions (a Hammersley set); a single sample sits at the pixel centre.
std::vector<std::pair<int, int>> SampleOffsets(int count);

}  // namespace velquin::render

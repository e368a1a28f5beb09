// The vertex pass and clipping: every mesh vertex into clip space once, then
// every face into screen triangles, clipped to the near plane and a guard
// band around the image, in chunks of faces that keep scene order.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "render/Render.h"
#include "render/ScreenTriangle.h"
#include "render/WorkerPool.h"

namespace velquin::render {

class PreparedScene;

// Camera space to clip space and the screen.
struct ClipSetup {
  int width = 1, height = 1;
  double scaleX = 1, scaleY = 1;
  double nearW = 1e-9;  // the near plane, in front of the camera's precision limit
};

ClipSetup MakeClipSetup(const Scene& scene, int width, int height);

// Faces per chunk: small enough to balance the threads, large enough to make
// scheduling cheap.
constexpr size_t kFacesPerChunk = 4096;

// A face cut by the clip planes becomes a fan of at most this many triangles
// (three corners and one more per plane).
constexpr size_t kMaxPiecesPerFace = 6;

// The screen triangles of a run of faces of one object, in face order; a
// clipped face's pieces keep their corner barycentrics in `corners`.
struct TriangleChunk {
  std::vector<ScreenTri> tris;
  std::vector<Point3> corners;  // three per clipped piece; never resized once tris point into it
};

struct ScreenGeometry {
  std::vector<TriangleChunk> chunks;  // in scene order
  RenderStats stats;
};

// Runs the vertex pass and the clipping for every object of the prepared
// scene. Faces that face away are left out when `backFaces` is Cull.
ScreenGeometry BuildScreenGeometry(WorkerPool& pool, const PreparedScene& prepared, const ClipSetup& setup,
                                   BackFaceMode backFaces, const ProgressSpan& progress);

// How many faces of the object have corners on both sides of a clip plane
// (the ones that may be cut into pieces), for the memory estimate.
size_t CountClippedFaces(const SceneObject& obj, const Matrix3& cameraFromObject, const ClipSetup& setup);

// Bytes of one vertex in clip space, for the memory estimate.
size_t ClipVertexBytes();

}  // namespace velquin::render

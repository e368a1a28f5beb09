// The vertex pass and clipping: every mesh vertex into clip space once, then
// every face into screen triangles, clipped to the near plane and a guard
// band around the image, in chunks of faces that keep scene order.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "raster/Render.h"
#include "raster/ScreenTriangle.h"
#include "parallel/WorkerPool.h"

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

// For the memory estimate: visit(tri) for every face of the object, with
// its screen triangle when it lies inside every clip plane, with null when
// it may be cut into pieces; faces wholly beyond a plane or not finite are
// skipped.
void VisitFacesForEstimate(const SceneObject& obj, const Matrix3& cameraFromObject, const ClipSetup& setup,
                           const std::function<void(const ScreenTri*)>& visit);

// Bytes of one vertex in clip space, for the memory estimate.
size_t ClipVertexBytes();

}  // namespace velquin::render

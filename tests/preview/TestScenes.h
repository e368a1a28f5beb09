// Builders for the tiny scenes the renderer tests work out by hand: flat
// meshes in the z = 0 plane seen straight on by a camera on the +z axis.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>

#include "raster/Render.h"
#include "scene/Scene.h"

namespace velquin::render::fixtures {

// A camera at (0, 0, distance) looking at the origin with +y up.
inline Camera FrontCamera(float distance = 10.0f, float fovDegrees = 40.0f) {
  Camera cam;
  cam.position = Point3(0, 0, distance);
  cam.target = Point3(0, 0, 0);
  cam.up = Point3(0, 1, 0);
  cam.fovDegrees = fovDegrees;
  return cam;
}

// Where the ray through the centre of pixel (px, py) meets the z = 0 plane.
inline Point3 HitOnPlane(const Camera& cam, int width, int height, int px, int py) {
  const double t = std::tan(cam.fovDegrees * 3.14159265358979323846 / 360.0);
  const double aspect = static_cast<double>(width) / height;
  const double nx = 2.0 * (px + 0.5) / width - 1.0, ny = 1.0 - 2.0 * (py + 0.5) / height;
  return Point3(static_cast<float>(nx * t * aspect * cam.position.z), static_cast<float>(ny * t * cam.position.z), 0.0f);
}

// A mesh from vertex positions and faces, facing +z, with no other data.
inline SceneObject FlatMesh(const std::vector<Point3>& verts, const std::vector<FaceIndices>& faces) {
  SceneObject obj;
  obj.name = "test";
  obj.mesh.setNumVerts(static_cast<int>(verts.size()));
  for (size_t i = 0; i < verts.size(); ++i) obj.mesh.setVert(static_cast<int>(i), verts[i]);
  obj.mesh.setNumFaces(static_cast<int>(faces.size()));
  for (size_t f = 0; f < faces.size(); ++f) {
    obj.mesh.faces[f].setVerts(static_cast<int>(faces[f][0]), static_cast<int>(faces[f][1]), static_cast<int>(faces[f][2]));
  }
  return obj;
}

// A map that answers with whatever the given function makes of the context.
struct ProbeMap : MapEvaluator {
  std::function<AColor(ShadeContext&)> fn;
  explicit ProbeMap(std::function<AColor(ShadeContext&)> f) : fn(std::move(f)) {}
  AColor Eval(ShadeContext& sc) override { return fn(sc); }
};

// A map that counts its calls (from every render thread).
struct CountingMap : MapEvaluator {
  std::atomic<long> calls{0};
  AColor Eval(ShadeContext&) override {
    calls.fetch_add(1);
    return AColor(1, 1, 1, 1);
  }
};

inline RenderOptions SmallOptions(int width, int height, int threads = 1) {
  RenderOptions o;
  o.width = width;
  o.height = height;
  o.threads = threads;
  return o;
}

}  // namespace velquin::render::fixtures

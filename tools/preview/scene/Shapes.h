// Generated meshes for the built-in scenes, the tests and the benchmark.
#pragma once

#include "scene/Scene.h"

namespace velquin::render {

// A UV sphere about the origin (z is the pole axis): smooth normals, mapping
// channel 1 spherical UVs, channel 2 a planar XY projection, channel 0 a
// colour from the position.
SceneObject MakeSphere(const std::string& name, float radius, int segments, int rings);

// A box about the origin with hard edges (one normal per side) and UVs
// 0..1 on every side in channel 1.
SceneObject MakeBox(const std::string& name, const Point3& size);

// A torus about the z axis: smooth normals, channel 1 UVs around both rings.
SceneObject MakeTorus(const std::string& name, float major, float minor, int segments, int sides);

// A flat grid in the XY plane, centred, facing +z: channel 1 UVs 0..1.
SceneObject MakeGrid(const std::string& name, float width, float height, int cellsX, int cellsY);

// Adds two vertex-data channels from the object-space position: channel 0
// varies smoothly (a slow wave from -0.25 to 1.25, so wrap modes differ),
// channel 1 sharply (a checker of 0 and 1 over the vertices).
void AddDemoVertexData(SceneObject& obj);

// The default scene: a sphere, a box, a torus and a ground grid, each with
// mapping channels 0 to 2 and vertex-data channels 0 and 1, framed by the
// camera for the given aspect ratio.
Scene DefaultScene(float aspect);

// The material editor's sample: one sphere, InMtlEditor on.
Scene MtlEditorScene(float aspect);

}  // namespace velquin::render

// Meshes from files: Wavefront OBJ through tinyobjloader.
#pragma once

#include <stdexcept>
#include <string>

#include "render/Scene.h"

namespace velquin::render {

// Raised for a mesh file that cannot be read or is malformed; the message
// names the file and, where known, the line.
struct MeshError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Loads an OBJ file into one object: positions; the file's normals, or none
// (smooth normals are computed when a render needs them); texture
// coordinates as mapping channel 1; vertex colours ("v x y z r g b") as
// mapping channel 0 and as vertex-data channels 0, 1 and 2. Polygons are
// split into triangle fans.
SceneObject LoadMesh(const std::string& path);

}  // namespace velquin::render

// Meshes from files: Wavefront OBJ through tinyobjloader, glTF 2.0 (.gltf
// and .glb) through tinygltf.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "limits/Limits.h"
#include "parallel/Threads.h"
#include "scene/Scene.h"

namespace velquin::render {

// The largest mesh file (and glTF buffer file) the loader reads.
constexpr unsigned long long kMaxMeshFileBytes = limits::kMaxMeshFileBytes;

// Raised for a mesh file that cannot be read or is malformed; the message
// names the file and, where known, the line or the element.
struct MeshError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One channel a mesh file offers: a mapping channel (as --uvwChannel
// numbers it) or a vertex-data channel (as --dataChannel numbers it, from 1).
struct ChannelInfo {
  enum Kind { kMapping, kVertexData };
  Kind kind = kMapping;
  int channel = 0;
  std::string source;  // where in the file it comes from, e.g. "TEXCOORD_1"
  int components = 0;
};

struct LoadedMesh {
  SceneObject object;
  std::vector<ChannelInfo> channels;  // mapping channels first, each by number
  std::vector<std::string> warnings;  // what was read in a way worth knowing
  size_t faces = 0;      // faces read from the file, polygons counted once
  size_t triangles = 0;  // the object's triangles, the polygons' included
  // The load's peak memory as estimated from the reader's counts, before
  // it allocated for them (the estimate checked against limits.memoryBytes).
  uint64_t estimatedBytes = 0;
};

// How a load runs. `threads` bounds the threads a reader uses (0: one per
// core), or is the caller's pool, which every phase of the load then runs on. `progress`, when set, is called on the loading thread with the
// share done, from 0 to 1; an exception from it ends the load and passes
// through to the caller (the way to cancel). `limits` are checked from the
// reader's counts before it allocates for what they describe: the file's
// size before it is read, and the vertices, triangles and memory of the
// loaded mesh before its arrays are made.
struct MeshLoadOptions {
  Threads threads = 0;
  std::function<void(double)> progress;
  limits::MeshLimits limits;
};

// Reads an OBJ, .gltf or .glb file into one object, with normals for every
// face and the channels the file offers. OBJ: `vt` as mapping channel 1,
// vertex colours ("v x y z r g b") as mapping channel 0 and as vertex-data
// channels 1 to 3; polygons are triangulated by ear clipping, the triangles
// numbered in file order (a face of more than limits::kMaxPolygonCorners
// corners is refused); faces without "vn" get normals from their
// smoothing group (flat in group 0). glTF: every triangle primitive of the scene's
// nodes, placed by the node transforms (a placement that all share is kept as
// the object's worldFromObject instead); TEXCOORD_n as mapping channel n + 1
// (as stored, v down the image: the object's vDown is set),
// COLOR_0 as mapping channel 0, COLOR_1... and then the custom attributes
// (by name) as vertex-data channels, one per component. A load that runs
// out of memory is a MeshError too.
LoadedMesh ReadMesh(const std::string& path, const MeshLoadOptions& options = {});

// ReadMesh's object; the warnings go to `warnings` when given.
SceneObject LoadMesh(const std::string& path, const MeshLoadOptions& options,
                     std::vector<std::string>* warnings = nullptr);
SceneObject LoadMesh(const std::string& path, std::vector<std::string>* warnings = nullptr);

// Every file reading the mesh reads, for the program's check that no output
// overwrites an input: the mesh file itself (as given) and, for .gltf and
// .glb, each external buffer file it names (resolved, symbolic links too,
// UTF-8). Reads only the mesh file, within the mesh file limit; throws
// MeshError for a file the loader would refuse on the same grounds.
std::vector<std::string> MeshInputFiles(const std::string& meshPath);

// ReadMesh's channel list.
std::vector<ChannelInfo> ListChannels(const std::string& path);

// The channel list as lines of a table, with a heading.
std::vector<std::string> FormatChannels(const std::vector<ChannelInfo>& channels);

}  // namespace velquin::render

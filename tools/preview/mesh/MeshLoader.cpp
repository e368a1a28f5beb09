/*
 * Picks a reader for a mesh file by the extension of its name, and turns what comes back into an
 * object, warnings, totals and channel lists. ReadMesh is the centre: ReadFormat checks the file's
 * size, reads its bytes and hands them to the format's reader, and the geometry counts that come
 * back with the mesh become warnings. LoadMesh and ListChannels run that whole load and keep a
 * part of its result. MeshInputFiles stays off that path and decodes no mesh. Nothing is kept from
 * one call to the next.
 */
#include "mesh/MeshLoader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>

#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace {

// Warnings for geometry that renders as nothing, or not reliably: faces
// with a non-finite or huge coordinate, and faces without area.
void GeometryWarnings(const std::string& path, const GeometryCounts& counts, size_t faces,
                      std::vector<std::string>& warnings) {
  const std::string of = " of " + std::to_string(faces) + " face(s)";
  if (counts.nonFinite > 0) {
    warnings.push_back(path + ": " + std::to_string(counts.nonFinite) + of + " have a coordinate that is not a finite number");
  }
  if (counts.huge > 0) {
    warnings.push_back(path + ": " + std::to_string(counts.huge) + of +
                       " have a coordinate of 1e18 or more, too large to render reliably");
  }
  if (counts.flat > 0) warnings.push_back(path + ": " + std::to_string(counts.flat) + of + " are degenerate (no area)");
  // A face is in one kind at most, so the sum reaches the total only when every face is bad: 2
  // non-finite and 10 flat of 12, say. A mesh without faces gets this warning too, as 0 == 0.
  if (counts.nonFinite + counts.huge + counts.flat == faces) {
    warnings.push_back(path + ": no face can be rendered; the image will be empty");
  }
}

// The name's extension, lower-cased (".obj", ".gltf", ".glb").
std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::u8path(path).extension().u8string();
  // tolower is undefined for a negative char, which a byte of a non-ASCII UTF-8 name can be; hence
  // the cast to unsigned char first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The most a mesh file's read may take: the file limit, and the memory the
// load may use, which also bounds a file whose size is not known in advance
// (a pipe), where CheckMeshFileSize cannot look.
uint64_t ReadLimit(const limits::MeshLimits& limits) { return std::min(limits.fileBytes, limits.memoryBytes); }

// The file's mesh, and the geometry counts of its faces (a reader that
// counts them in its own pass over the faces sets `counted`).
LoadedMesh ReadFormat(const std::string& path, const MeshLoadOptions& options, GeometryCounts& counts,
                      bool& counted) {
  const std::string ext = LowerExtension(path);
  if (ext == ".obj") {
    CheckMeshFileSize(path, options.limits);
    FileBytes text;
    ReadTextLimited(path, ReadLimit(options.limits), text, options.threads);
    counted = true;
    return ReadObj(path, text, options, counts);
  }
  if (ext == ".gltf" || ext == ".glb") {
    const bool binary = ext == ".glb";
    CheckMeshFileSize(path, options.limits);
    std::string bytes;
    // A .gltf is JSON text, so a NUL byte refuses it; a .glb holds NULs by nature and is checked
    // by its first four bytes instead.
    ReadFileLimited(path, std::min(ReadLimit(options.limits), limits::kMaxGltfFileBytes), bytes, !binary,
                    binary ? "glTF" : nullptr);
    counted = true;
    return ReadGltf(path, bytes, binary, options, counts);
  }
  // Also reached by a name without an extension, with '' in the message. FailMesh does not return,
  // so no value is needed here.
  FailMesh(path, "unknown mesh type '" + ext + "' (use .obj, .gltf or .glb)");
}

}  // namespace

void CountGeometry(const Mesh& mesh, int f, GeometryCounts& counts) {
  // Coordinates this large overflow the renderer's products of them.
  constexpr float kLargestCoordinate = 1e18f;
  const Face& face = mesh.faces[f];
  bool finite = true, small = true;
  for (DWORD v : face.v) {
    const Point3& p = mesh.verts[v];
    for (int i = 0; i < 3; ++i) {
      finite = finite && std::isfinite(p[i]);
      small = small && std::fabs(p[i]) < kLargestCoordinate;
    }
  }
  // A NaN or an infinity fails both tests, so finite is asked first; otherwise such a face would
  // count as huge.
  if (!finite) {
    ++counts.nonFinite;
  } else if (!small) {
    ++counts.huge;
  } else if (FaceNormal(mesh, f).LengthSquared() == 0.0f) {
    ++counts.flat;
  }
}

LoadedMesh ReadMesh(const std::string& path, const MeshLoadOptions& options) {
  try {
    if (options.progress) options.progress(0.0);
    GeometryCounts counts;
    bool counted = false;
    LoadedMesh loaded = ReadFormat(path, options, counts, counted);
    const Mesh& mesh = loaded.object.mesh;
    for (int f = 0; !counted && f < mesh.numFaces; ++f) CountGeometry(mesh, f, counts);
    const size_t triangles = static_cast<size_t>(mesh.numFaces);
    // The total passed is of triangles, to match counts made per triangle: one quad in the file
    // shows up as 2 faces in a warning.
    GeometryWarnings(path, counts, triangles, loaded.warnings);
    loaded.triangles = triangles;
    // A reader that leaves faces at 0 has no polygons to tell apart, so each triangle counts as a
    // face.
    if (loaded.faces == 0) loaded.faces = triangles;
    if (options.progress) options.progress(1.0);
    return loaded;
  } catch (const std::bad_alloc&) {
    // Only a failed allocation is translated; a MeshError, or an exception from progress, passes
    // through unchanged.
    FailMesh(path, "out of memory while reading the mesh");
  }
}

SceneObject LoadMesh(const std::string& path, const MeshLoadOptions& options, std::vector<std::string>* warnings) {
  LoadedMesh loaded = ReadMesh(path, options);
  // Appended, so one list can gather the warnings of several loads; a load that throws leaves it
  // as it was.
  if (warnings) warnings->insert(warnings->end(), loaded.warnings.begin(), loaded.warnings.end());
  // A member of a local is not moved implicitly on return: without std::move the whole mesh would
  // be copied.
  return std::move(loaded.object);
}

SceneObject LoadMesh(const std::string& path, std::vector<std::string>* warnings) {
  return LoadMesh(path, MeshLoadOptions{}, warnings);
}

std::vector<std::string> MeshInputFiles(const std::string& meshPath) {
  std::vector<std::string> files{meshPath};
  const std::string ext = LowerExtension(meshPath);
  if (ext == ".gltf" || ext == ".glb") {
    const bool binary = ext == ".glb";
    std::string bytes;
    // No options reach this call, so the fixed glTF limit stands alone, without the memory limit
    // that ReadFormat applies.
    ReadFileLimited(meshPath, limits::kMaxGltfFileBytes, bytes, !binary, binary ? "glTF" : nullptr);
    const std::vector<std::string> buffers = GltfBufferFiles(meshPath, bytes, binary);
    files.insert(files.end(), buffers.begin(), buffers.end());
  }
  return files;
}

std::vector<ChannelInfo> ListChannels(const std::string& path) { return ReadMesh(path).channels; }

std::vector<std::string> FormatChannels(const std::vector<ChannelInfo>& channels) {
  size_t width = 6;  // "source"
  for (const ChannelInfo& c : channels) width = std::max(width, c.source.size());
  auto row = [&](const std::string& kind, const std::string& channel, const std::string& source,
                 const std::string& components) {
    std::string line = kind;
    // Each resize pads to the column where the next field starts, and would cut a longer text:
    // "vertex data" takes 11 of its 13. With "TEXCOORD_1" as the longest source, width is 10 and
    // components start at column 34.
    line.resize(13, ' ');
    line += channel;
    line.resize(22, ' ');
    line += source;
    line.resize(22 + width + 2, ' ');
    return line + components;
  };
  std::vector<std::string> lines{row("kind", "channel", "source", "components")};
  for (const ChannelInfo& c : channels) {
    lines.push_back(row(c.kind == ChannelInfo::kMapping ? "mapping" : "vertex data", std::to_string(c.channel),
                        c.source, std::to_string(c.components)));
  }
  if (channels.empty()) lines.push_back("(no mapping or vertex-data channels)");
  return lines;
}

}  // namespace velquin::render

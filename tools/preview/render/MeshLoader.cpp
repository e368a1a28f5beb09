/*
 * Picks a mesh reader by file extension and offers its result as an object, a channel list or a
 * printable table. LoadMesh and ListChannels both go through ReadMesh, so listing the channels
 * costs a full read of the mesh.
 */
#include "render/MeshLoader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "render/MeshFormats.h"

namespace velquin::render {

LoadedMesh ReadMesh(const std::string& path) {
  std::string ext = std::filesystem::u8path(path).extension().u8string();
  // tolower is undefined for most negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".obj") {
    std::string text;
    ReadFileLimited(path, kMaxMeshFileBytes, text, true);
    return ReadObj(path, text);
  }
  if (ext == ".gltf" || ext == ".glb") {
    const bool binary = ext == ".glb";
    std::string bytes;
    ReadFileLimited(path, kMaxMeshFileBytes, bytes, !binary, binary ? "glTF" : nullptr);
    return ReadGltf(path, bytes, binary);
  }
  FailMesh(path, "unknown mesh type '" + ext + "' (use .obj, .gltf or .glb)");
}

SceneObject LoadMesh(const std::string& path, std::vector<std::string>* warnings) {
  LoadedMesh loaded = ReadMesh(path);
  // Appended, so the warnings of several meshes can gather in one list.
  if (warnings) warnings->insert(warnings->end(), loaded.warnings.begin(), loaded.warnings.end());
  return std::move(loaded.object);
}

std::vector<ChannelInfo> ListChannels(const std::string& path) { return ReadMesh(path).channels; }

std::vector<std::string> FormatChannels(const std::vector<ChannelInfo>& channels) {
  size_t width = 6;  // "source"
  for (const ChannelInfo& c : channels) width = std::max(width, c.source.size());
  auto row = [&](const std::string& kind, const std::string& channel, const std::string& source,
                 const std::string& components) {
    std::string line = kind;
    // resize pads with spaces but would also cut longer text, so each column must be wider than
    // its content. width is the longest source for that reason; one of 10 characters puts
    // components at offset 34.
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

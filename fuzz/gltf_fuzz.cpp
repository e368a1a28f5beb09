// The glTF reader on arbitrary bytes, as a .gltf and wrapped as the JSON
// chunk of a .glb (bytes that already start with "glTF" go in as a .glb):
// it must answer with a mesh whose every index is in range, or with a
// MeshError; never a crash, a read past the data, or a job larger than the
// glTF limits allow. What loads is rendered small and baked small with the
// core map, so what the reader produces also passes through the
// rasteriser, the shading context and the bake.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTargets.h"
#include "mesh/MeshFormats.h"
#include "raster/Bake.h"
#include "raster/CoreMap.h"
#include "raster/Render.h"

namespace {

using velquin_fuzz::require;
namespace vr = velquin::render;

// The file's folder: empty and of this process alone, so buffer URIs find
// nothing there.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string f = "/tmp/velquin-gltf-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

void Put(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The bytes as the JSON chunk of a .glb with a small BIN chunk of zeros.
std::string AsGlb(const std::string& json) {
  std::string chunk = json;
  while (chunk.size() % 4) chunk.push_back(' ');
  const std::string bin(64, '\0');
  std::string out = "glTF";
  Put(out, 2);
  Put(out, static_cast<uint32_t>(12 + 8 + chunk.size() + 8 + bin.size()));
  Put(out, static_cast<uint32_t>(chunk.size()));
  out += "JSON" + chunk;
  Put(out, static_cast<uint32_t>(bin.size()));
  out += std::string("BIN\0", 4) + bin;
  return out;
}

void LoadAndDraw(const std::string& bytes, bool binary, int variant) {
  vr::Scene scene;
  try {
    // Memory as a run on a small machine would allow: a few bytes can
    // describe a large scene by instancing.
    vr::MeshLoadOptions options;
    options.limits.memoryBytes = 1ull << 30;
    vr::GeometryCounts counts;
    scene.objects.push_back(
        vr::ReadGltf(Folder() + (binary ? "/mesh.glb" : "/mesh.gltf"), bytes, binary, options, counts).object);
  } catch (const vr::MeshError&) {
    return;
  }
  vr::SceneObject& obj = scene.objects.back();
  require(obj.mesh.numFaces > 0, "a loaded mesh has faces");
  require(vr::ValidateObject(obj).empty(), "every index of a loaded mesh is in range");
  require(obj.mesh.numFaces <= static_cast<int>(velquin::limits::kMaxMeshTriangles), "the triangle limit holds");

  scene.camera = vr::FrameBox(vr::WorldBox(scene), Point3(-1, -2, -1), Point3(0, 0, 1), 45.0f, 1.0f);
  vr::CoreMap map;
  map.settings.infoType = variant % 8;
  map.settings.coordSys = variant % 3;
  map.settings.dataChannel = variant % 3;
  map.settings.uvwChannel = variant % 3;
  vr::RenderOptions options;
  options.width = 16;
  options.height = 16;
  options.threads = 1;
  options.request = map.Request();
  options.backFaces = static_cast<vr::BackFaceMode>(variant % 3);
  const vr::Image image = vr::Render(scene, map, options);
  require(image.width == 16 && image.height == 16 && image.pixels.size() == 256u, "the render has the size asked for");

  vr::BakeOptions bake;
  bake.width = 16;
  bake.height = 16;
  bake.threads = 1;
  bake.padding = 2;
  bake.channel = obj.maps.empty() ? 1 : obj.maps.rbegin()->first;
  bake.request = map.Request();
  try {
    const vr::BakeResult result = vr::BakeToMemory(scene, {&map}, bake);
    for (const vr::BakeTile& tile : result.tiles) {
      require(tile.layers.size() == 1 && tile.layers[0].pixels.size() == 256u, "a baked tile has the size asked for");
    }
  } catch (const vr::BakeError&) {
    require(!obj.maps.count(bake.channel), "a bake refuses only a missing channel");
  }
}

}  // namespace

extern "C" int VelquinGltfFuzzOne(const std::uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int variant = static_cast<int>(size % 24);
  if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
    LoadAndDraw(bytes, true, variant);
  } else {
    LoadAndDraw(bytes, false, variant);
    LoadAndDraw(AsGlb(bytes), true, variant + 1);
  }
  return 0;
}

// The preview's mesh loading on arbitrary files: the bytes go to a file and
// through the loader, which must answer with a mesh whose every index is in
// range, or with a MeshError; never a crash or a read past the data. Bytes
// that start like glTF ("glTF" binary, or "{" JSON) are read as .glb or
// .gltf, anything else as OBJ. A loaded mesh is then framed and rendered
// small, so NaN, infinite and degenerate geometry also passes through
// normals, bounds and the rasteriser.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTargets.h"
#include "core/Evaluate.h"
#include "mesh/MeshLoader.h"
#include "raster/Render.h"

namespace {

using velquin_fuzz::require;

// Evaluates the core directly, cycling through the info types.
struct CoreMap : velquin::render::MapEvaluator {
  velquin::EvalSettings settings;
  AColor Eval(ShadeContext& sc) override { return velquin::EvalColor(settings, sc); }
};

// One scratch file per process and type, removed again after each input, in
// a folder of its own: glTF buffer URIs find nothing else there.
std::string scratchPath(const std::uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = "/tmp/velquin-mesh-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(f);
    return f;
  }();
  const char* ext = ".obj";
  if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) ext = ".glb";
  else if (size >= 1 && data[0] == '{') ext = ".gltf";
  return folder + "/mesh" + ext;
}

}  // namespace

extern "C" int VelquinMeshFuzzOne(const std::uint8_t* data, size_t size) {
  const std::string path = scratchPath(data, size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;

  velquin::render::Scene scene;
  try {
    scene.objects.push_back(velquin::render::LoadMesh(path));
  } catch (const velquin::render::MeshError&) {
    std::remove(path.c_str());
    return 0;
  }
  std::remove(path.c_str());
  velquin::render::SceneObject& obj = scene.objects.back();
  require(obj.mesh.numFaces > 0, "a loaded mesh has faces");
  require(velquin::render::ValidateObject(obj).empty(), "every index of a loaded mesh is in range");

  const velquin::render::Box3 box = velquin::render::WorldBox(scene);
  scene.camera = velquin::render::FrameBox(box, Point3(-1, -2, -1), Point3(0, 0, 1), 45.0f, 1.0f);
  CoreMap map;
  map.settings.infoType = static_cast<int>(size % 8);
  map.settings.dataChannel = static_cast<int>(size % 3);
  velquin::render::RenderOptions options;
  options.width = 24;
  options.height = 16;
  options.threads = 1;
  const velquin::render::Image image = velquin::render::Render(scene, map, options);
  require(image.width == 24 && image.height == 16 && image.pixels.size() == 24u * 16u,
          "the render has the size asked for");
  return 0;
}

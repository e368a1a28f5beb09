// A loaded glTF file and checked views of its accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsdk/values.h"
#include "limits/Limits.h"
#include "mesh/gltf/TinyGltf.h"

namespace velquin::render {

// Elements of one accessor, every byte of which lies inside its buffer.
// Without a buffer view the elements are all zero.
struct AccessorView {
  const unsigned char* data = nullptr;
  size_t stride = 0;
  size_t count = 0;
  int components = 0;
  int componentType = 0;
  bool normalized = false;

  // Component c of element i as a float; normalized integers as glTF maps
  // them to [0, 1] or [-1, 1]; a missing component reads 0.
  float Float(size_t i, int c) const;
  Point3 Vec3(size_t i) const { return Point3(Float(i, 0), Float(i, 1), Float(i, 2)); }
  // Element i of an unsigned integer accessor.
  uint32_t Index(size_t i) const;
};

// The JSON of a file's bytes: all of a .gltf, the JSON chunk of a .glb
// (empty when the .glb's header does not say where it is; the parser then
// reports the header).
std::string_view GltfJson(const std::string& bytes, bool binary);

// Checks the JSON against the glTF limits of limits/Limits.h that bound the
// parse itself (nesting, values, objects, extras, data URIs) without
// parsing it, the data URIs against `dataUriLimit`; throws MeshError naming
// the file and the limit.
void ScanGltfJson(const std::string& path, std::string_view json,
                  uint64_t dataUriLimit = limits::kMaxGltfDataUriBytes);

class GltfFile {
 public:
  // Checks and parses the file's bytes; external buffers are read only from
  // the file's own folder and below; a required extension that is not
  // supported is an error. tinygltf's warnings go to `warnings`.
  // The buffer files together are read within the limits' file size and
  // memory, the file itself counted.
  GltfFile(const std::string& path, const std::string& bytes, bool binary, std::vector<std::string>& warnings,
           const limits::MeshLimits& limits = {});

  [[noreturn]] void Fail(const std::string& what) const;
  // Fails for an extension the file requires that is not supported.
  void CheckRequired(const std::vector<std::string>& required) const;
  const tinygltf::Accessor& Accessor(int index, const std::string& use) const;
  // The checked view of an accessor; `use` names it in messages.
  AccessorView View(int index, const std::string& use) const;

  std::string path;
  tinygltf::Model model;
};

}  // namespace velquin::render

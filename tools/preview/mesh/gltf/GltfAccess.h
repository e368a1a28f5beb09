// A loaded glTF file and checked views of its accessors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsdk/values.h"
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

class GltfFile {
 public:
  // Parses the file's bytes; external buffers are read only from the file's
  // own folder and below. tinygltf's warnings go to `warnings`.
  GltfFile(const std::string& path, const std::string& bytes, bool binary, std::vector<std::string>& warnings);

  [[noreturn]] void Fail(const std::string& what) const;
  const tinygltf::Accessor& Accessor(int index, const std::string& use) const;
  // The checked view of an accessor; `use` names it in messages.
  AccessorView View(int index, const std::string& use) const;

  std::string path;
  tinygltf::Model model;
};

}  // namespace velquin::render

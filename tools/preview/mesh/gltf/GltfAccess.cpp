#include "mesh/gltf/GltfAccess.h"

#include <cstring>
#include <filesystem>

#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace fs = std::filesystem;

namespace {

// The file-system side of tinygltf: external buffers are read only from the
// glTF file's folder and below, up to a byte budget shared by all of them.
struct FolderAccess {
  std::string prefix;  // the folder as tinygltf joins it, with a trailing '/', or empty
  std::string refused;
  unsigned long long budget = kMaxMeshFileBytes;
};

// A relative path that stays inside its folder: no root, drive or scheme,
// and no ".." part.
bool StaysInside(const std::string& rel) {
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\' || rel.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool FileExists(const std::string& joined, void* user) {
  FolderAccess& access = *static_cast<FolderAccess*>(user);
  // tinygltf also tries the working folder: only the file's own folder counts.
  if (joined.compare(0, access.prefix.size(), access.prefix) != 0) return false;
  const std::string rel = joined.substr(access.prefix.size());
  if (!StaysInside(rel)) {
    access.refused = rel;
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(fs::u8path(joined), ec);
}

std::string ExpandFilePath(const std::string& path, void*) { return path; }  // no variables, no '~'

bool ReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  FolderAccess& access = *static_cast<FolderAccess*>(user);
  try {
    ReadFileLimited(path, access.budget, *out);
    access.budget -= out->size();
    return true;
  } catch (const MeshError& e) {
    *err = e.what();
    return false;
  }
}

bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  *err = "not written";
  return false;
}

// Images are not rendered: they are neither decoded nor read.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

template <class T>
T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

float AccessorView::Float(size_t i, int c) const {
  if (!data || c >= components) return 0.0f;
  const unsigned char* p = data + i * stride;
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return Load<float>(p + 4 * c);
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return static_cast<float>(Load<double>(p + 8 * c));
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const float v = static_cast<float>(Load<int8_t>(p + c));
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
      const float v = static_cast<float>(Load<uint8_t>(p + c));
      return normalized ? v / 255.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const float v = static_cast<float>(Load<int16_t>(p + 2 * c));
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const float v = static_cast<float>(Load<uint16_t>(p + 2 * c));
      return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT: return static_cast<float>(Load<int32_t>(p + 4 * c));
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return static_cast<float>(Load<uint32_t>(p + 4 * c));
    default: return 0.0f;
  }
}

uint32_t AccessorView::Index(size_t i) const {
  if (!data) return 0;
  const unsigned char* p = data + i * stride;
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return Load<uint8_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return Load<uint16_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return Load<uint32_t>(p);
    default: return 0;
  }
}

GltfFile::GltfFile(const std::string& filePath, const std::string& bytes, bool binary,
                   std::vector<std::string>& warnings)
    : path(filePath) {
  FolderAccess access;
  const std::string folder = fs::u8path(path).parent_path().u8string();
  access.prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  access.budget = kMaxMeshFileBytes - std::min<unsigned long long>(bytes.size(), kMaxMeshFileBytes);
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&FileExists, &ExpandFilePath, &ReadWholeFile, &WriteWholeFile, &access});
  loader.SetImageLoader(&SkipImage, nullptr);
  std::string err, warn;
  bool ok = false;
  try {
    ok = binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<unsigned int>(bytes.size()), folder)
                : loader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()),
                                             folder);
  } catch (const std::exception& e) {
    Fail(std::string("malformed glTF file: ") + e.what());
  }
  if (!access.refused.empty()) {
    Fail("the buffer file '" + access.refused +
         "' is outside the glTF file's folder; only files in that folder and below are read");
  }
  if (!ok) {
    const std::vector<std::string> lines = Lines(err);
    Fail(lines.empty() ? "malformed glTF file" : lines.front());
  }
  for (const std::string& line : Lines(warn)) warnings.push_back(path + ": " + line);
}

void GltfFile::Fail(const std::string& what) const { FailMesh(path, what); }

const tinygltf::Accessor& GltfFile::Accessor(int index, const std::string& use) const {
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
    Fail(use + ": accessor " + std::to_string(index) + " does not exist");
  }
  return model.accessors[static_cast<size_t>(index)];
}

AccessorView GltfFile::View(int index, const std::string& use) const {
  const tinygltf::Accessor& a = Accessor(index, use);
  const std::string what = use + " (accessor " + std::to_string(index) + ")";
  if (a.sparse.isSparse) Fail(what + ": sparse accessors are not supported");
  const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
  const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
  if (components < 1 || components > 4 || size < 1) Fail(what + ": unsupported type or component type");
  AccessorView view;
  view.count = a.count;
  view.components = components;
  view.componentType = a.componentType;
  view.normalized = a.normalized;
  const size_t element = static_cast<size_t>(components) * static_cast<size_t>(size);
  if (a.bufferView < 0) {
    // All zeros: no more of them than a file within the limit could hold.
    if (a.count > kMaxMeshFileBytes / element) Fail(what + ": " + std::to_string(a.count) + " elements without data");
    return view;
  }
  if (static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) {
    Fail(what + ": buffer view " + std::to_string(a.bufferView) + " does not exist");
  }
  const tinygltf::BufferView& bv = model.bufferViews[static_cast<size_t>(a.bufferView)];
  const std::string viewName = "buffer view " + std::to_string(a.bufferView);
  if (bv.buffer < 0 || static_cast<size_t>(bv.buffer) >= model.buffers.size()) {
    Fail(what + ": " + viewName + " refers to buffer " + std::to_string(bv.buffer) + ", which does not exist");
  }
  const std::vector<unsigned char>& buffer = model.buffers[static_cast<size_t>(bv.buffer)].data;
  if (bv.byteOffset > buffer.size() || bv.byteLength > buffer.size() - bv.byteOffset) {
    Fail(what + ": " + viewName + " (" + std::to_string(bv.byteLength) + " bytes at " + std::to_string(bv.byteOffset) +
         ") lies outside buffer " + std::to_string(bv.buffer) + " (" + std::to_string(buffer.size()) + " bytes)");
  }
  view.stride = bv.byteStride != 0 ? bv.byteStride : element;
  if (view.stride < element) {
    Fail(what + ": " + viewName + " has a byte stride of " + std::to_string(view.stride) + ", less than an element (" +
         std::to_string(element) + " bytes)");
  }
  if (a.count > 0) {
    const size_t room = a.byteOffset <= bv.byteLength ? bv.byteLength - a.byteOffset : 0;
    if (a.byteOffset > bv.byteLength || room < element || (a.count - 1) > (room - element) / view.stride) {
      Fail(what + ": " + std::to_string(a.count) + " elements at " + std::to_string(a.byteOffset) +
           " read past the end of " + viewName + " (" + std::to_string(bv.byteLength) + " bytes)");
    }
    view.data = buffer.data() + bv.byteOffset + a.byteOffset;
  }
  return view;
}

}  // namespace velquin::render

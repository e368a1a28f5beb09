#include "mesh/gltf/GltfAccess.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "mesh/MeshFormats.h"

namespace velquin::render {

namespace fs = std::filesystem;

namespace {

// The file-system side of tinygltf: external buffers are read only from the
// glTF file's folder and below, up to a byte budget shared by all of them.
struct FolderAccess {
  std::string folder;  // the glTF file's folder, "" for the working folder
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

// The folder (a glTF file's parent, "" for the working folder) with every
// symbolic link resolved.
fs::path RealFolder(const std::string& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder.empty() ? fs::path(".") : fs::u8path(folder), ec);
  return ec ? fs::path() : real;
}

// `rel` joined to `folder`, with every symbolic link resolved, when the
// result still lies in the folder or below; empty otherwise.
fs::path ResolveInside(const std::string& folder, const std::string& rel) {
  if (!StaysInside(rel)) return {};
  const fs::path real = RealFolder(folder);
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(real / fs::u8path(rel), ec);
  if (ec || real.empty()) return {};
  const fs::path inner = file.lexically_relative(real);
  if (inner.empty() || *inner.begin() == ".." || inner == ".") return {};
  return file;
}

std::string OutsideMessage(const std::string& uri) {
  return "the buffer file '" + uri + "' is outside the glTF file's folder; only files in that folder and below are read";
}

// A buffer URI as tinygltf turns it into a file name.
std::string UrlDecode(const std::string& uri) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
  };
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '+') {
      out += ' ';
    } else if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(hex(uri[i + 1]) << 4 | hex(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

std::string FolderOf(const std::string& path) { return fs::u8path(path).parent_path().u8string(); }

// Extensions a file may require that change nothing for the geometry read
// here, or that the accessor reader handles (quantized attributes).
const std::set<std::string> kSupportedRequired = {"KHR_mesh_quantization"};

// The top level's "extensionsRequired", read alone: when the parser fails
// on data an extension describes (Draco's accessors have no buffer view),
// the extension is the reason to report.
std::vector<std::string> RequiredExtensions(std::string_view json) {
  const auto keep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    return event != nlohmann::json::parse_event_t::key || depth != 1 || parsed == "extensionsRequired";
  };
  const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), keep, false);
  std::vector<std::string> names;
  if (!doc.is_object() || !doc.contains("extensionsRequired") || !doc["extensionsRequired"].is_array()) return names;
  for (const nlohmann::json& name : doc["extensionsRequired"]) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

// The first mesh whose "primitives" is not an array (the parser reads such
// a mesh as one without primitives), or -1.
int MeshWithoutPrimitiveList(std::string_view json) {
  const auto keep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    return event != nlohmann::json::parse_event_t::key || depth != 1 || parsed == "meshes";
  };
  const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), keep, false);
  if (!doc.is_object() || !doc.contains("meshes") || !doc["meshes"].is_array()) return -1;
  const nlohmann::json& meshes = doc["meshes"];
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (meshes[i].is_object() && meshes[i].contains("primitives") && !meshes[i]["primitives"].is_array()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool FileExists(const std::string& joined, void* user) {
  FolderAccess& access = *static_cast<FolderAccess*>(user);
  // tinygltf also tries the working folder: only the file's own folder counts.
  if (joined.compare(0, access.prefix.size(), access.prefix) != 0) return false;
  const std::string rel = joined.substr(access.prefix.size());
  const fs::path file = ResolveInside(access.folder, rel);
  if (file.empty()) {
    access.refused = rel;
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::string ExpandFilePath(const std::string& path, void*) { return path; }  // no variables, no '~'

bool ReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  FolderAccess& access = *static_cast<FolderAccess*>(user);
  // The file FileExists accepted, resolved again: read what was checked.
  const fs::path file = path.compare(0, access.prefix.size(), access.prefix) == 0
                            ? ResolveInside(access.folder, path.substr(access.prefix.size()))
                            : fs::path();
  if (file.empty()) {
    *err = "not inside the glTF file's folder";
    return false;
  }
  try {
    ReadFileLimited(file.u8string(), access.budget, *out);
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

std::string_view GltfJson(const std::string& bytes, bool binary) {
  if (!binary) return bytes;
  // "glTF", version, length; then the first chunk's length and type.
  if (bytes.size() < 20 || std::memcmp(bytes.data() + 16, "JSON", 4) != 0) return {};
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  return std::string_view(bytes).substr(20, std::min<size_t>(length, bytes.size() - 20));
}

namespace {

// A JSON string's text, escapes decoded, when it has any; a malformed one
// reads as it is (the parser reports it).
std::string Unescaped(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  try {
    return nlohmann::json::parse(token).get<std::string>();
  } catch (const std::exception&) {
    return std::string(token);
  }
}

std::string Limit(uint64_t value, const char* unit) { return "the limit of " + std::to_string(value) + " " + unit; }

}  // namespace

// One pass over the bytes, tracking only strings and brackets: the parser
// (and tinygltf's copy of `extras`) recurse per level and build a tree of
// everything, so what they would build is bounded here first.
void ScanGltfJson(const std::string& path, std::string_view json, uint64_t dataUriLimit) {
  const char* p = json.data();
  const size_t n = json.size();
  int depth = 0;
  uint64_t values = 0, objects = 0, extraBytes = 0, dataUriBytes = 0;
  int extraDepth = -1;  // depth of the object holding the `extras` or `extensions` being measured
  size_t extraStart = 0;
  auto endExtra = [&](size_t at) {
    extraBytes += at - extraStart;
    extraDepth = -1;
    if (extraBytes > limits::kMaxGltfExtraDataBytes) {
      FailMesh(path, "extras and extensions take more than " + Limit(limits::kMaxGltfExtraDataBytes, "bytes"));
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':') continue;
    if (c == '{' || c == '[') {
      if (++depth > limits::kMaxGltfJsonDepth) {
        FailMesh(path, "the JSON nests objects and arrays deeper than " + Limit(limits::kMaxGltfJsonDepth, "levels"));
      }
      if (c == '{' && ++objects > limits::kMaxGltfJsonObjects) {
        FailMesh(path, "the JSON has more objects than " + Limit(limits::kMaxGltfJsonObjects, "objects"));
      }
    } else if (c == '}' || c == ']') {
      if (extraDepth == depth) endExtra(i);
      --depth;
      continue;
    } else if (c == ',') {
      if (extraDepth == depth) endExtra(i);
      continue;
    } else if (c == '"') {
      // The closing quote: the next one not escaped by an odd run of
      // backslashes.
      size_t j = i + 1;
      while (true) {
        const void* q = std::memchr(p + j, '"', n - j);
        if (!q) {
          j = n;
          break;
        }
        j = static_cast<size_t>(static_cast<const char*>(q) - p);
        size_t backslashes = 0;
        while (j - backslashes > i + 1 && p[j - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
        ++j;
      }
      const std::string_view token = json.substr(i, std::min(j + 1, n) - i);
      size_t k = j + 1;
      while (k < n && (p[k] == ' ' || p[k] == '\t' || p[k] == '\n' || p[k] == '\r')) ++k;
      if (k < n && p[k] == ':') {
        // A key: the value of `extras` or `extensions` is measured, the
        // outermost one only.
        if (extraDepth < 0 && token.size() < 16) {
          const std::string key = Unescaped(token);
          if (key == "extras" || key == "extensions") {
            extraDepth = depth;
            extraStart = k + 1;
          }
        }
        i = j;
        continue;
      }
      // A data URI is decoded in memory; an escape in its first bytes
      // could hide the scheme, so such strings count alike.
      const std::string_view head = token.substr(1, 32);
      if (head.compare(0, 5, "data:") == 0 || head.find('\\') != std::string_view::npos) {
        dataUriBytes += token.size();
        if (dataUriBytes > dataUriLimit) {
          FailMesh(path, "data URIs take more than " + Limit(dataUriLimit, "bytes") +
                             " (a buffer this large belongs in a .bin file or a .glb)");
        }
      }
      i = j;
    } else {
      // A number or a literal.
      while (i + 1 < n && std::strchr(",]} \t\n\r:", p[i + 1]) == nullptr) ++i;
    }
    if (++values > limits::kMaxGltfJsonValues) {
      FailMesh(path, "the JSON has more values than " + Limit(limits::kMaxGltfJsonValues, "values"));
    }
    if (extraDepth >= 0 && extraBytes + (i - extraStart) > limits::kMaxGltfExtraDataBytes) endExtra(i);
  }
}

std::vector<std::string> GltfBufferFiles(const std::string& path, const std::string& bytes, bool binary) {
  const std::string_view json = GltfJson(bytes, binary);
  ScanGltfJson(path, json);
  // Only the buffers' URIs are kept of the parse.
  const auto keep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event != nlohmann::json::parse_event_t::key) return true;
    if (depth == 1) return parsed == "buffers";
    if (depth == 3) return parsed == "uri";
    return true;
  };
  const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), keep, false);
  std::vector<std::string> files;
  if (!doc.is_object() || !doc.contains("buffers") || !doc["buffers"].is_array()) return files;
  const std::string folder = FolderOf(path);
  for (const nlohmann::json& buffer : doc["buffers"]) {
    if (!buffer.is_object() || !buffer.contains("uri") || !buffer["uri"].is_string()) continue;
    const std::string uri = buffer["uri"].get<std::string>();
    if (tinygltf::IsDataURI(uri)) continue;
    const std::string rel = UrlDecode(uri);
    const fs::path file = ResolveInside(folder, rel);
    if (file.empty()) FailMesh(path, OutsideMessage(rel));
    files.push_back(file.u8string());
  }
  return files;
}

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
                   std::vector<std::string>& warnings, const limits::MeshLimits& limits)
    : path(filePath) {
  ScanGltfJson(path, GltfJson(bytes, binary), limits.gltfDataUriBytes);
  FolderAccess access;
  const std::string folder = FolderOf(path);
  access.folder = folder;
  access.prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const unsigned long long budget = std::min<unsigned long long>(limits.fileBytes, limits.memoryBytes);
  access.budget = budget - std::min<unsigned long long>(bytes.size(), budget);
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
  if (!access.refused.empty()) Fail(OutsideMessage(access.refused));
  if (ok) CheckRequired(model.extensionsRequired);
  if (!ok) {
    CheckRequired(RequiredExtensions(GltfJson(bytes, binary)));
    const std::vector<std::string> lines = Lines(err);
    Fail(lines.empty() ? "malformed glTF file" : lines.front());
  }
  if (std::any_of(model.meshes.begin(), model.meshes.end(), [](const tinygltf::Mesh& m) { return m.primitives.empty(); })) {
    const int mesh = MeshWithoutPrimitiveList(GltfJson(bytes, binary));
    if (mesh >= 0) Fail("mesh " + std::to_string(mesh) + ": primitives is not an array");
  }
  for (const std::string& line : Lines(warn)) warnings.push_back(path + ": " + line);
}

void GltfFile::Fail(const std::string& what) const { FailMesh(path, what); }

void GltfFile::CheckRequired(const std::vector<std::string>& required) const {
  for (const std::string& ext : required) {
    if (!kSupportedRequired.count(ext)) Fail("the file requires the extension " + ext + ", which is not supported");
  }
}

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
    if (a.count > limits::kMaxGltfZeroAccessorBytes / element) {
      Fail(what + ": " + std::to_string(a.count) + " elements without a buffer view (zeros), more than " +
           Limit(limits::kMaxGltfZeroAccessorBytes, "bytes"));
    }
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

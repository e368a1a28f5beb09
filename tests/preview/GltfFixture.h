// Small glTF files made by the tests: a binary buffer built up accessor by
// accessor, and the JSON around it written as .gltf (buffer embedded as a
// data URI or beside it as a .bin file) or as .glb.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velquin_test {

class GltfFixture {
 public:
  enum ComponentType { kByte = 5120, kUByte = 5121, kShort = 5122, kUShort = 5123, kUInt = 5125, kFloat = 5126 };

  // Appends the values (4-byte aligned) as a buffer view with one accessor;
  // returns the accessor's index.
  template <class T>
  int Add(const std::vector<T>& values, int componentType, const std::string& type, bool normalized = false) {
    const size_t components = type == "SCALAR" ? 1 : static_cast<size_t>(type.back() - '0');
    while (bin.size() % 4) bin.push_back('\0');
    const size_t offset = bin.size();
    bin.resize(offset + values.size() * sizeof(T));
    std::memcpy(&bin[offset], values.data(), values.size() * sizeof(T));
    views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                    ",\"byteLength\":" + std::to_string(values.size() * sizeof(T)) + "}");
    accessors.push_back("{\"bufferView\":" + std::to_string(views.size() - 1) +
                        ",\"componentType\":" + std::to_string(componentType) +
                        ",\"count\":" + std::to_string(values.size() / components) + ",\"type\":\"" + type + "\"" +
                        (normalized ? ",\"normalized\":true" : "") + "}");
    return static_cast<int>(accessors.size() - 1);
  }
  int Floats(const std::vector<float>& values, const std::string& type) { return Add(values, kFloat, type); }

  // The whole JSON; `buffer` is the buffers array's one entry.
  std::string Json(const std::string& buffer) const {
    std::string json = "{\"asset\":{\"version\":\"2.0\"}," + extra + "\"scene\":0,\"scenes\":[{\"nodes\":" + sceneNodes +
                       "}],\"nodes\":" + nodes + ",\"meshes\":" + meshes + ",\"accessors\":[" + Join(accessors) +
                       "],\"bufferViews\":[" + Join(views) + "],\"buffers\":[" + buffer + "]}";
    return json;
  }

  // .gltf with the buffer as a base64 data URI.
  void WriteEmbedded(const std::filesystem::path& file) const {
    Write(file, Json("{\"byteLength\":" + std::to_string(bin.size()) +
                     ",\"uri\":\"data:application/octet-stream;base64," + Base64(bin) + "\"}"));
  }

  // .gltf with the buffer in a file of its own beside it (or at `uri`).
  void WriteExternal(const std::filesystem::path& file, const std::string& uri = "") const {
    const std::string name = uri.empty() ? file.stem().string() + ".bin" : uri;
    if (uri.empty()) Write(file.parent_path() / name, bin);
    Write(file, Json("{\"byteLength\":" + std::to_string(bin.size()) + ",\"uri\":\"" + name + "\"}"));
  }

  // .glb: the JSON chunk and the binary chunk.
  void WriteGlb(const std::filesystem::path& file) const {
    std::string json = Json("{\"byteLength\":" + std::to_string(bin.size()) + "}");
    while (json.size() % 4) json.push_back(' ');
    std::string data = bin;
    while (data.size() % 4) data.push_back('\0');
    std::string out = "glTF";
    Put(out, 2);
    Put(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + data.size()));
    Put(out, static_cast<uint32_t>(json.size()));
    out += "JSON" + json;
    Put(out, static_cast<uint32_t>(data.size()));
    out += std::string("BIN\0", 4) + data;
    Write(file, out);
  }

  std::string bin;
  std::vector<std::string> accessors, views;
  std::string meshes = "[]";
  std::string nodes = "[{\"mesh\":0}]";
  std::string sceneNodes = "[0]";
  std::string extra;  // more top-level members, each followed by a comma

  static void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  static std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : ",") + p;
    return s;
  }
  static void Put(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  static std::string Base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
      out += digits[(v >> 18) & 63];
      out += digits[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
  }
};

// A quad in the z = 0 plane from (-4, -3) to (4, 3), two triangles, with two
// UV sets, a scalar custom attribute _TEMPERATURE and a VEC2 _WIND.
inline GltfFixture TwoUvSetsQuad() {
  GltfFixture g;
  const int pos = g.Floats({-4, -3, 0, 4, -3, 0, 4, 3, 0, -4, 3, 0}, "VEC3");
  const int uv0 = g.Floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2");
  const int uv1 = g.Floats({0.125f, 0.25f, 0.875f, 0.25f, 0.875f, 0.75f, 0.125f, 0.75f}, "VEC2");
  const int temp = g.Floats({0.25f, 0.5f, 0.75f, 1.0f}, "SCALAR");
  const int wind = g.Floats({1, 2, 3, 4, 5, 6, 7, 8}, "VEC2");
  const int idx = g.Add(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, GltfFixture::kUShort, "SCALAR");
  g.meshes = "[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
             ",\"TEXCOORD_0\":" + std::to_string(uv0) + ",\"TEXCOORD_1\":" + std::to_string(uv1) +
             ",\"_TEMPERATURE\":" + std::to_string(temp) + ",\"_WIND\":" + std::to_string(wind) +
             "},\"indices\":" + std::to_string(idx) + "}]}]";
  return g;
}

}  // namespace velquin_test

// The PNG encoder of stb_image_write, compiled here alone (third-party code,
// built without the project's warning set).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "PngWriter.h"

#include "hostsdk/files.h"
#include "stb_image_write.h"

namespace {

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  auto* bytes = static_cast<unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool WritePng(const std::wstring& path, int width, int height, const std::vector<unsigned char>& rgb,
              std::string& error) {
  std::vector<unsigned char> png;
  if (!stbi_write_png_to_func(Append, &png, width, height, 3, rgb.data(), width * 3)) {
    error = "PNG encoding failed";
    return false;
  }
  // Through a fresh temporary and a rename, as every file the project writes.
  MSTR why;
  if (!WriteFileAtomically(path.c_str(), png.data(), png.size(), &why)) {
    error = NativePath(why.data());
    return false;
  }
  return true;
}

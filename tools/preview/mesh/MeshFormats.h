// The file formats behind ReadMesh, and what their readers share.
#pragma once

#include <string>
#include <vector>

#include "mesh/MeshLoader.h"

namespace velquin::render {

// Throws MeshError "<path>[:line]: what".
[[noreturn]] void FailMesh(const std::string& path, const std::string& what, int line = 0);

// Reads a whole file of at most `limit` bytes. A larger file is refused
// before it is read; a stream without a size (a pipe, a device) is read only
// up to the limit. With `text`, a NUL byte ends the read with an error, since
// no text format holds one; with `magic`, so do other first bytes.
void ReadFileLimited(const std::string& path, unsigned long long limit, std::string& out, bool text,
                     const char* magic = nullptr);
void ReadFileLimited(const std::string& path, unsigned long long limit, std::vector<unsigned char>& out);

// Readers of one format each; `path` is for messages and relative names.
LoadedMesh ReadObj(const std::string& path, std::string& text, const MeshLoadOptions& options = {});
LoadedMesh ReadGltf(const std::string& path, const std::string& bytes, bool binary);

}  // namespace velquin::render

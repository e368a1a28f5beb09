// File names of a run: the names derived from -o (a pass's file, a UV
// tile's file), worked on as UTF-8 text so that no conversion through the
// system's code page touches them, and the checks made before any work
// starts (no output is the same file as an input or as another output; the
// output's folder takes new files).
#pragma once

#include <string>
#include <vector>

namespace velquin::preview {

// A file the run reads or writes, with the option that names it.
struct NamedPath {
  std::string option;  // "--load", "-o" ...
  std::string path;    // UTF-8
};

// "dir/out.png" and "Normal": "dir/out.Normal.png" (the name before the
// extension, the separators as given).
std::string PassPath(const std::string& output, const std::string& typeName);

// "dir/name.exr" and tile 1002: "dir/name.1002.exr".
std::string UdimPath(const std::string& output, int tile);

// Throws AppError (exit 2) when an output is the same file as an input or
// as another output: compared by file identity where the file exists, by
// normalised full path otherwise.
void RefuseSameFiles(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Throws AppError (exit 5, "<verb> <path>: ...") when the output is a
// folder, or its folder is missing or takes no new file.
void CheckOutputFolder(const NamedPath& output, const std::string& verb);

// Throws AppError (exit 5, "Cannot write \"<path>\": ...") for the first
// output that no file can replace: one that is not absent or a regular
// file, whose name the folder cannot take, or that is a device name.
void RefuseUnwritableTargets(const std::vector<NamedPath>& outputs);

}  // namespace velquin::preview

// File names on the command line: the arguments as UTF-8 from the wide
// command line, and the checks made before any work starts (no output is
// the same file as an input or as another output; the output's folder
// takes new files).
#pragma once

#include <string>
#include <vector>

namespace velquin::preview {

// The program's arguments, the program name first, as UTF-8.
std::vector<std::string> Utf8Arguments();

// A file the run reads or writes, with the option that names it.
struct NamedPath {
  std::string option;  // "--load", "-o" ...
  std::string path;    // UTF-8
};

// Throws AppError (exit 2) when an output is the same file as an input or
// as another output: compared by file identity where the file exists, by
// normalised full path otherwise.
void RefuseSameFiles(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Throws AppError (exit 5, "<verb> <path>: ...") when the output is a
// folder, or its folder is missing or takes no new file.
void CheckOutputFolder(const NamedPath& output, const std::string& verb);

}  // namespace velquin::preview

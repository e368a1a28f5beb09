// Runs velquin-preview.exe (beside the test program) in a folder of its own
// and collects its exit code, stdout and stderr.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/Image.h"

namespace preview_test {

struct RunResult {
  DWORD code = 0;
  std::string out, err;
};

// A fresh folder, removed with everything in it at the end of the test.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a text file into the folder and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& text) const;
  // The names of the files in the folder.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path path_;
};

std::filesystem::path BinDir();

// Runs the program with args (each passed as one argument) in folder cwd.
RunResult RunPreview(const std::vector<std::string>& args, const std::filesystem::path& cwd);

velquin::render::Image ReadExr(const std::filesystem::path& file);

}  // namespace preview_test

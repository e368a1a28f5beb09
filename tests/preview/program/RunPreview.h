// Runs velquin-preview.exe (beside the test program) in a folder of its own
// and collects its exit code, stdout and stderr.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "image/Image.h"

namespace preview_test {

struct RunResult {
  DWORD code = 0;
  std::string out, err;
  unsigned long long peakBytes = 0;  // the process's peak private memory, when the system reports it
};

// A file of a folder as a test compares it: kind, size, time and contents
// (of files up to a megabyte).
struct FileState {
  bool folder = false;
  unsigned long long size = 0;
  long long time = 0;
  std::string contents;
  bool operator==(const FileState& o) const {
    return folder == o.folder && size == o.size && time == o.time && contents == o.contents;
  }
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
  // The names of the files in the folder (UTF-8).
  std::vector<std::string> Files() const;
  // Every file of the folder by name (UTF-8).
  std::map<std::string, FileState> Listing() const { return ListingOf(path_); }
  static std::map<std::string, FileState> ListingOf(const std::filesystem::path& folder);

 private:
  std::filesystem::path path_;
};

std::filesystem::path BinDir();

// Runs the program with args (each passed as one argument, UTF-8) in
// folder cwd, with the environment variables env (NAME=value) added.
RunResult RunPreview(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env = {});

// Runs the program as RunPreview does, on a console of its own, and sends
// that console a Ctrl-C as soon as ready() holds; ready is polled while the
// program runs. `sent` tells whether the event was sent (a system may have
// no consoles).
RunResult RunPreviewAndInterrupt(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                 const std::function<bool()>& ready, bool& sent);

velquin::render::Image ReadExr(const std::filesystem::path& file);

// The arguments of several lists, in order.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts);

// Runs the program in ws with `-o` the file `output` there.
RunResult RunTo(const Workspace& ws, std::vector<std::string> args, const std::string& output = "out.exr");

// Whether two images have the same size and the same bits in every pixel.
bool SameBits(const velquin::render::Image& a, const velquin::render::Image& b);

// An OBJ grid of cols x rows square cells of the given size in the z = 0
// plane, centred on the origin, two triangles per cell split from lower
// left to upper right, in rows from the bottom.
std::string GridObj(int cols, int rows, float size);

// An OBJ of 2 x 2 quads in the z = 0 plane, side by side, one per UV
// rectangle {u0, v0, u1, v1}; without UVs (one quad for an empty list).
std::string QuadsObj(const std::vector<std::array<float, 4>>& uvRects, bool withUvs = true);

}  // namespace preview_test

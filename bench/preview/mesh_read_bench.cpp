// Time of reading a mesh file: the bounded read of the bytes, the OBJ parser
// alone on them in one piece, and the whole load (read, the loader's passes
// and the parser, which it runs on pieces of the text in parallel where it
// can). Median of the runs.
// Usage: mesh_read_bench FILE [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "render/MeshFormats.h"
#include "tiny_obj_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Fn>
double MedianSeconds(int runs, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct TextBuf : std::streambuf {
  explicit TextBuf(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mesh_read_bench FILE [runs]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  using namespace velquin::render;
  try {
    std::string text;
    const double read = MedianSeconds(runs, [&] { ReadFileLimited(path, kMaxMeshFileBytes, text, false); });
    const bool obj = path.size() > 4 && path.compare(path.size() - 4, 4, ".obj") == 0;
    double parser = 0;
    if (obj) {
      parser = MedianSeconds(runs, [&] {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        TextBuf buf(text);
        std::istream in(&buf);
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr, false, false);
      });
    }
    int faces = 0;
    const double whole = MedianSeconds(runs, [&] { faces = ReadMesh(path).object.mesh.numFaces; });
    std::printf("%s: %d faces, %zu bytes, median of %d runs\n", path.c_str(), faces, text.size(), runs);
    std::printf("  read the bytes            %.3f s\n", read);
    if (obj) std::printf("  parser alone, one piece   %.3f s\n", parser);
    std::printf("  whole load                %.3f s\n", whole);
  } catch (const MeshError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}

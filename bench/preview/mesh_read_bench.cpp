// Time of reading a mesh file: the bounded read of the bytes (in one piece,
// and as the OBJ load reads its text, in ranges on its threads), the OBJ
// parser's callbacks alone (storing the elements, nothing more) on the whole
// text and on pieces of it in parallel, and the whole load (read, the
// loader's passes over the pieces, the parser, triangulation and normals).
// Median of the runs. Then the whole load's time at each of its progress
// reports (medians), which mark the ends of its stages.
// Usage: mesh_read_bench FILE [runs] [pieces] [load threads, 0: one per core]
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "mesh/MeshFormats.h"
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

// What the parser's callbacks hand over, stored as it comes.
struct CbOut {
  std::vector<float> v, vn, vt;
  std::vector<tinyobj::index_t> idx;
  std::vector<uint32_t> counts;
};

void CallbackParse(char* begin, char* end, CbOut& out) {
  tinyobj::callback_t cb;
  cb.vertex_cb = [](void* u, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
    auto& o = *static_cast<CbOut*>(u);
    o.v.insert(o.v.end(), {x, y, z});
  };
  cb.normal_cb = [](void* u, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
    auto& o = *static_cast<CbOut*>(u);
    o.vn.insert(o.vn.end(), {x, y, z});
  };
  cb.texcoord_cb = [](void* u, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
    auto& o = *static_cast<CbOut*>(u);
    o.vt.insert(o.vt.end(), {x, y, z});
  };
  cb.index_cb = [](void* u, tinyobj::index_t* i, int n) {
    auto& o = *static_cast<CbOut*>(u);
    o.idx.insert(o.idx.end(), i, i + n);
    o.counts.push_back(static_cast<uint32_t>(n));
  };
  struct Buf : std::streambuf {
    Buf(char* b, char* e) { setg(b, b, e); }
  } buf(begin, end);
  std::istream in(&buf);
  std::string warn, err;
  tinyobj::LoadObjWithCallback(in, cb, &out, nullptr, &warn, &err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mesh_read_bench FILE [runs] [pieces] [load threads]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  using namespace velquin::render;
  try {
    std::string text;
    // Into new memory each time, as a load does.
    const double read = MedianSeconds(runs, [&] {
      std::string bytes;
      ReadFileLimited(path, kMaxMeshFileBytes, bytes, false);
      text = std::move(bytes);
    });
    // As the OBJ load reads its text: in ranges on the load's threads.
    const int loadThreads = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
    const double readText = MedianSeconds(runs, [&] {
      FileBytes bytes;
      ReadTextLimited(path, kMaxMeshFileBytes, bytes, loadThreads);
    });
    const bool obj = path.size() > 4 && path.compare(path.size() - 4, 4, ".obj") == 0;
    double callback = 0, pieces = 0;
    const int threads = std::max(1, argc > 3 ? std::atoi(argv[3]) : 8);
    if (obj) {
      callback = MedianSeconds(runs, [&] {
        CbOut out;
        CallbackParse(text.data(), text.data() + text.size(), out);
      });
      pieces = MedianSeconds(runs, [&] {
        std::vector<CbOut> outs(threads);
        std::vector<std::thread> ts;
        char* start = text.data();
        char* const end = text.data() + text.size();
        for (int i = 0; i < threads; ++i) {
          char* e = i + 1 == threads ? end : text.data() + text.size() * (i + 1) / threads;
          while (e < end && e[-1] != '\n') ++e;
          ts.emplace_back([&outs, i, start, e] { CallbackParse(start, e, outs[i]); });
          start = e;
        }
        for (auto& t : ts) t.join();
      });
    }
    int faces = 0;
    MeshLoadOptions options;
    options.threads = loadThreads;
    // The time of each progress report from the start of the load, per run.
    std::vector<std::vector<std::pair<double, double>>> reports;
    Clock::time_point start;
    options.progress = [&](double done) {
      reports.back().emplace_back(done, std::chrono::duration<double>(Clock::now() - start).count());
    };
    const double whole = MedianSeconds(runs, [&] {
      reports.emplace_back();
      start = Clock::now();
      faces = ReadMesh(path, options).object.mesh.numFaces;
      reports.back().emplace_back(-1.0, std::chrono::duration<double>(Clock::now() - start).count());
    });
    std::printf("%s: %d faces, %zu bytes, median of %d runs\n", path.c_str(), faces, text.size(), runs);
    std::printf("  read the bytes            %.3f s\n", read);
    std::printf("  read as text, %d thread(s) %.3f s\n", loadThreads, readText);
    if (obj) {
      std::printf("  parser alone, one piece   %.3f s\n", callback);
      std::printf("  parser alone, %d pieces    %.3f s\n", threads, pieces);
    }
    std::printf("  whole load, %d thread(s)   %.3f s\n", options.threads.Count(), whole);
    // Runs that reported alike (every OBJ load does) give the stages' medians.
    bool alike = !reports.empty();
    for (const auto& r : reports) alike = alike && r.size() == reports[0].size();
    for (size_t k = 0; alike && k < reports[0].size(); ++k) {
      std::vector<double> at;
      for (const auto& r : reports) at.push_back(r[k].second);
      std::sort(at.begin(), at.end());
      const double done = reports[0][k].first;
      if (done < 0) {
        std::printf("    returned                %.3f s\n", at[at.size() / 2]);
      } else {
        std::printf("    progress %.2f reported  %.3f s\n", done, at[at.size() / 2]);
      }
    }
  } catch (const MeshError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}

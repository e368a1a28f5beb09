// Replays every fuzz target's seed corpus and kept regression inputs through
// the target's own entry point, so each input that once crashed stays a
// test in every build, sanitizers included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each fuzz target's LLVMFuzzerTestOneInput, renamed when built into this test.
extern "C" int VelquinEvalFuzzOne(const std::uint8_t* data, size_t size);
extern "C" int VelquinChunkFuzzOne(const std::uint8_t* data, size_t size);
#if defined(RELTEST_HAVE_MESH_FUZZ)
extern "C" int VelquinMeshFuzzOne(const std::uint8_t* data, size_t size);
#endif

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(RELTEST_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::string& target, int (*entry)(const std::uint8_t*, size_t)) {
  const std::vector<fs::path> files = inputsOf(target);
  EXPECT_FALSE(files.empty()) << "no seed corpus for " << target;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact-size copy, as libFuzzer hands it over.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    EXPECT_EQ(entry(exact.data(), exact.size()), 0);
  }
}

TEST(FuzzReplay, Eval) { replay("eval_fuzz", VelquinEvalFuzzOne); }
TEST(FuzzReplay, Chunk) { replay("chunk_fuzz", VelquinChunkFuzzOne); }
#if defined(RELTEST_HAVE_MESH_FUZZ)
TEST(FuzzReplay, Mesh) { replay("mesh_fuzz", VelquinMeshFuzzOne); }
#endif

}  // namespace

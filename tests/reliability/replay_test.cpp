// Replays every fuzz target's seed corpus and kept regression inputs through
// the target's own entry point, so each input that once crashed stays a
// test in every build, sanitizers included. Each input is a test of its own,
// named after its target, folder and file; a failed check of the target
// fails that test and the replay goes on with the next input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

const Target kTargets[] = {
    {"eval_fuzz", VelquinEvalFuzzOne},
    {"chunk_fuzz", VelquinChunkFuzzOne},
    {"mesh_fuzz", VelquinMeshFuzzOne},
    {"gltf_fuzz", VelquinGltfFuzzOne},
    {"exr_fuzz", VelquinExrFuzzOne},
};

struct Input {
  std::string target;
  Entry entry;
  fs::path file;
};

// Printed by GoogleTest in place of the parameter's bytes.
void PrintTo(const Input& input, std::ostream* os) { *os << input.file.string(); }

std::vector<Input> inputsOf(const Target& target) {
  std::vector<Input> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(RELTEST_FUZZ_DIR) / kind / target.name;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().filename().string()[0] != '.')
        inputs.push_back({target.name, target.entry, e.path()});
    }
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.file < b.file; });
  return inputs;
}

std::vector<Input> allInputs() {
  std::vector<Input> all;
  for (const Target& target : kTargets) {
    const std::vector<Input> inputs = inputsOf(target);
    all.insert(all.end(), inputs.begin(), inputs.end());
  }
  return all;
}

// "chunk_fuzz/regressions/texture-block-is-a-texture" as a test name.
std::string testName(const testing::TestParamInfo<Input>& info) {
  const Input& in = info.param;
  std::string name = in.target + "_" + in.file.parent_path().parent_path().filename().string() + "_" +
                     in.file.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

TEST(FuzzReplay, EveryTargetHasInputs) {
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    EXPECT_FALSE(inputsOf(target).empty()) << "no seed corpus";
  }
}

class FuzzInput : public testing::TestWithParam<Input> {};

TEST_P(FuzzInput, PassesItsTargetsChecks) {
  const Input& input = GetParam();
  std::ifstream in(input.file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << input.file.string();
  // An exact-size copy, as libFuzzer hands it over.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  try {
    EXPECT_EQ(input.entry(bytes.data(), bytes.size()), 0) << input.file.string();
  } catch (const std::exception& e) {
    // libFuzzer would stop on this: a failed check, or an exception the
    // code under test let out.
    ADD_FAILURE() << input.file.string() << ": " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Replay, FuzzInput, testing::ValuesIn(allInputs()), testName);

}  // namespace

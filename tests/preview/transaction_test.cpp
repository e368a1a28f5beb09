// The outputs of a run as one transaction: until the renames every target
// is as it was and a cancel or a failure removes only the run's temporaries;
// a failed rename says which targets were already replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Transaction.h"
#include "hostsdk/files.h"
#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

namespace {

namespace fs = std::filesystem;
using velquin::preview::AppError;
using velquin::preview::CancelError;
using velquin::preview::OutputTransaction;
using Listing = std::map<std::string, std::string>;

// The cases' functions use the folder's helpers too, hence public.
class Transaction : public testing::Test {
 public:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("velquin_transaction_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : kNames) std::ofstream(dir_ / name, std::ios::binary) << "old " << name;
  }
  void TearDown() override {
    StagedFile::ClearFailures();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string target(const std::string& name) const { return (dir_ / name).u8string(); }
  // Every file of the folder with its contents.
  Listing listing() const {
    Listing files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().u8string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  // The folder as it is before a run, and with the first `replaced` targets
  // holding the run's bytes.
  static Listing expected(size_t replaced) {
    Listing files;
    for (size_t i = 0; i < std::size(kNames); ++i) {
      files[kNames[i]] = (i < replaced ? "new " : "old ") + std::string(kNames[i]);
    }
    return files;
  }
  // Stages every target and writes its bytes in two pieces.
  void stageAll(OutputTransaction& run) const {
    for (const char* name : kNames) {
      velquin::render::ByteSink& sink = run.Stage(target(name));
      sink.Write("new ", 4);
      sink.Write(name, std::char_traits<char>::length(name));
    }
  }

  static constexpr const char* kNames[] = {"image.png", "passes.exr", "settings.vqs"};
  fs::path dir_;
};

const std::function<void()> kNoCancel = [] {};

TEST_F(Transaction, ACommitReplacesEveryTargetAndLeavesNoTemporary) {
  OutputTransaction run(kNoCancel);
  stageAll(run);
  EXPECT_EQ(listing().size(), 2 * std::size(kNames));
  EXPECT_EQ(run.targets(), (std::vector<std::string>{target(kNames[0]), target(kNames[1]), target(kNames[2])}));
  run.Commit();
  EXPECT_EQ(listing(), expected(std::size(kNames)));
  EXPECT_TRUE(run.targets().empty());
}

TEST_F(Transaction, AStagedExrHasTheBytesOfOneEncodedInMemory) {
  // The encoder writes the header and the zeroed block table in small
  // pieces, streams the blocks and patches the table in at the end: the
  // table then lies in the staged file's buffer (a small file), across the
  // buffer and the file (a table larger than the 64 KiB buffer), or in the
  // file (a large file).
  using velquin::render::ExrCompression;
  using velquin::render::Image;
  struct Row {
    const char* what;
    int width, height;
    ExrCompression compression;
  };
  const Row rows[] = {
      {"small", 40, 30, ExrCompression::None},
      {"table over 64 KiB", 1, 10000, ExrCompression::Rle},
      {"blocks over 64 KiB", 300, 400, ExrCompression::Zip},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Image image(row.width, row.height);
    uint32_t state = 7;
    for (AColor& c : image.pixels) {
      state = state * 1664525u + 1013904223u;
      c = AColor(static_cast<float>(state >> 8) / 16777216.0f, 0.5f, static_cast<float>(state & 0xff), 1.0f);
    }
    const std::vector<unsigned char> expected =
        velquin::render::EncodeExr(image, {{"velquin/infoType", "Normal"}}, row.compression, 1);
    ASSERT_GT(expected.size(), row.height > 1000 ? 10000u * 8 : 0u);
    OutputTransaction run(kNoCancel);
    velquin::render::EncodeImage(run.Stage(target("passes.exr")), velquin::render::ImageFormat::Exr, image,
                                 {{"velquin/infoType", "Normal"}}, row.compression, 2);
    run.Commit();
    std::ifstream in(dir_ / "passes.exr", std::ios::binary);
    const std::vector<unsigned char> staged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(staged.size(), expected.size());
    EXPECT_TRUE(staged == expected);
    const Image back = velquin::render::DecodeExr(staged);
    EXPECT_EQ(back.pixels[back.pixels.size() - 1], image.pixels[image.pixels.size() - 1]);
  }
}

TEST_F(Transaction, EndingBeforeTheRenamesLeavesEveryTargetAsItWas) {
  struct Row {
    const char* what;
    std::function<void(Transaction&)> run;
  };
  const Row rows[] = {
      {"abort", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         t.stageAll(run);
         run.Abort();
       }},
      {"destroyed without a commit", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         t.stageAll(run);
       }},
      {"cancel while writing", [](Transaction& t) {
         try {
           OutputTransaction run(kNoCancel);
           t.stageAll(run);
           throw CancelError();  // as the progress report after a Ctrl-C does
         } catch (const CancelError&) {
         }
       }},
      {"cancel at the commit", [](Transaction& t) {
         bool asked = false;
         OutputTransaction run([&] {
           // Asked once every file is complete and before any rename.
           asked = true;
           EXPECT_EQ(t.listing().size(), 2 * std::size(kNames));
           throw CancelError();
         });
         t.stageAll(run);
         EXPECT_THROW(run.Commit(), CancelError);
         EXPECT_TRUE(asked);
         EXPECT_EQ(t.listing(), expected(0));
       }},
      {"a flush that fails at the commit", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         t.stageAll(run);
         StagedFile::FailStep(StagedFile::kFlush, 1);
         try {
           run.Commit();
           ADD_FAILURE() << "no error";
         } catch (const AppError& e) {
           EXPECT_EQ(e.code, velquin::preview::kExitOutput);
           EXPECT_NE(std::string(e.what()).find(t.target(kNames[1])), std::string::npos) << e.what();
         }
       }},
      {"a write through the sink that fails", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         velquin::render::ByteSink& sink = run.Stage(t.target(kNames[0]));
         StagedFile::FailStep(StagedFile::kWrite);
         try {
           sink.Write("new", 3);
           ADD_FAILURE() << "no error";
         } catch (const AppError& e) {
           EXPECT_EQ(e.code, velquin::preview::kExitOutput);
           EXPECT_NE(std::string(e.what()).find(t.target(kNames[0])), std::string::npos) << e.what();
         }
       }},
      {"a folder that does not exist", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         run.Stage(t.target(kNames[0]));
         const std::string missing = t.target("missing/out.png");
         try {
           run.Stage(missing);
           ADD_FAILURE() << "no error";
         } catch (const AppError& e) {
           EXPECT_EQ(e.code, velquin::preview::kExitOutput);
           EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
         }
         EXPECT_EQ(run.targets(), std::vector<std::string>{t.target(kNames[0])});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run(*this);
    EXPECT_EQ(listing(), expected(0));
    StagedFile::ClearFailures();
  }
}

TEST_F(Transaction, AFailedRenameListsTheTargetsAlreadyReplaced) {
  struct Row {
    int failing;  // the rename that fails, from 0
    std::string says;
  };
  const Row rows[] = {
      {0, " (no output was replaced)"},
      {1, " (already replaced: " + target(kNames[0]) + "; the others were left as they were)"},
      {2, " (already replaced: " + target(kNames[0]) + ", " + target(kNames[1]) +
              "; the others were left as they were)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    for (const char* name : kNames) std::ofstream(dir_ / name, std::ios::binary) << "old " << name;
    OutputTransaction run(kNoCancel);
    stageAll(run);
    StagedFile::FailStep(StagedFile::kReplace, row.failing);
    try {
      run.Commit();
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, velquin::preview::kExitOutput);
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("Cannot replace \"" + target(kNames[row.failing]) + "\": ", 0), 0u) << message;
      EXPECT_GE(message.size(), row.says.size());
      EXPECT_EQ(message.substr(message.size() - std::min(message.size(), row.says.size())), row.says) << message;
    }
    EXPECT_EQ(listing(), expected(static_cast<size_t>(row.failing)));
    EXPECT_TRUE(run.targets().empty());
  }
}

}  // namespace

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
    // Each test has a folder named after itself, so tests running side by side don't touch each
    // other's files.
    dir_ = fs::temp_directory_path() / (std::string("velquin_transaction_") + info->name());
    // Files left by a run that ended early would show up in the listings.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : kNames) std::ofstream(dir_ / name, std::ios::binary) << "old " << name;
  }
  void TearDown() override {
    // Failures are set on the class and not on one file, so one that is still armed could strike
    // in the next test.
    StagedFile::ClearFailures();
    std::error_code ec;
    // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
    // fail the test.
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

// The transaction calls this at the commit to ask whether to stop: returning lets it go on,
// throwing CancelError ends it.
const std::function<void()> kNoCancel = [] {};

TEST_F(Transaction, ACommitReplacesEveryTargetAndLeavesNoTemporary) {
  OutputTransaction run(kNoCancel);
  stageAll(run);
  // Three targets and one temporary beside each make six files; the targets still have their old
  // bytes.
  EXPECT_EQ(listing().size(), 2 * std::size(kNames));
  EXPECT_EQ(run.targets(), (std::vector<std::string>{target(kNames[0]), target(kNames[1]), target(kNames[2])}));
  run.Commit();
  EXPECT_EQ(listing(), expected(std::size(kNames)));
  EXPECT_TRUE(run.targets().empty());
}

TEST_F(Transaction, EndingBeforeTheRenamesLeavesEveryTargetAsItWas) {
  struct Row {
    const char* what;
    std::function<void(Transaction&)> run;
  };
  // Each row's transaction is a local of its function, so it is destroyed before the loop below
  // looks at the folder.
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
           // Declared inside the try, so that unwinding destroys it without a commit or an abort.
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
         // `run` still exists here, so Commit itself must have removed the temporaries before it
         // let the error out, without waiting for the destructor.
         EXPECT_EQ(t.listing(), expected(0));
       }},
      {"a flush that fails at the commit", [](Transaction& t) {
         OutputTransaction run(kNoCancel);
         t.stageAll(run);
         // The count starts at 0, so 1 fails the second file's flush and the error names
         // passes.exr. The first target must still be old afterwards, which holds only if every
         // flush comes before the first rename.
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
           // The error has to come out of this very call and name the target, though the caller
           // holds just a ByteSink.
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
         // A target that could not be staged is not listed, and the one staged before it stays in
         // the run.
         EXPECT_EQ(run.targets(), std::vector<std::string>{t.target(kNames[0])});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run(*this);
    EXPECT_EQ(listing(), expected(0));
    // A failure that a row armed but didn't use up would otherwise hit a later row.
    StagedFile::ClearFailures();
  }
}

TEST_F(Transaction, AFailedRenameListsTheTargetsAlreadyReplaced) {
  struct Row {
    int failing;  // the rename that fails, from 0
    std::string says;
  };
  // The expected endings follow the rename order: when rename 2 fails, targets 0 and 1 are named
  // as replaced.
  const Row rows[] = {
      {0, " (no output was replaced)"},
      {1, " (already replaced: " + target(kNames[0]) + "; the others were left as they were)"},
      {2, " (already replaced: " + target(kNames[0]) + ", " + target(kNames[1]) +
              "; the others were left as they were)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    // The row before may have left new bytes in some targets, so all of them are made old again.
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
      // rfind from position 0 tests how the message starts. The reason between this start and the
      // ending checked below is not compared.
      EXPECT_EQ(message.rfind("Cannot replace \"" + target(kNames[row.failing]) + "\": ", 0), 0u) << message;
      EXPECT_GE(message.size(), row.says.size());
      // Without the min, a message shorter than the ending would wrap the unsigned subtraction and
      // make substr throw; with it, the whole message is compared and shown.
      EXPECT_EQ(message.substr(message.size() - std::min(message.size(), row.says.size())), row.says) << message;
    }
    // Targets renamed before the failure keep the new bytes and are not rolled back: failing = 2
    // leaves two new files and one old, with no temporaries.
    EXPECT_EQ(listing(), expected(static_cast<size_t>(row.failing)));
    EXPECT_TRUE(run.targets().empty());
  }
}

}  // namespace

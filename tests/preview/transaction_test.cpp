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

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Transaction.h"
#include "hostsdk/files.h"
#include "image/Image.h"
#include "image/exr/MultiLayerExr.h"

#ifdef _WIN32
#include <process.h>
long velquin_test_process_id() { return static_cast<long>(_getpid()); }
#else
#include <unistd.h>
long velquin_test_process_id() { return static_cast<long>(getpid()); }
#endif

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
      // A pipe is not opened: that would wait for a writer.
      std::ifstream in;
      if (e.is_regular_file()) in.open(e.path(), std::ios::binary);
      files[e.path().filename().u8string()] =
          e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<not a file>");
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

  // The temporaries of the folder.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& [name, text] : listing()) {
      if (name.rfind("~vq", 0) == 0) names.push_back(name);
    }
    return names;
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

// An error of the commit: exit code 5, and the message.
std::string CommitError(OutputTransaction& run) {
  try {
    run.Commit();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, velquin::preview::kExitOutput);
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A target that turned into something no file may replace while the run
// was writing is found before the first rename: nothing is replaced.
TEST_F(Transaction, ATargetThatCannotBeReplacedStopsTheCommitBeforeAnyRename) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string says;
  };
  std::vector<Row> rows = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
#ifndef _WIN32
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file (a device, a pipe or a socket)"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "it is not a regular file (a device, a pipe or a socket)"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const char* name : kNames) {
      fs::remove(dir_ / name);
      std::ofstream(dir_ / name, std::ios::binary) << "old " << name;
    }
    OutputTransaction run(kNoCancel);
    stageAll(run);
    const fs::path last = dir_ / kNames[2];
    fs::remove(last);
    row.make(last);
    Listing before = listing();
    for (auto it = before.begin(); it != before.end();) it = it->first.rfind("~vq", 0) == 0 ? before.erase(it) : std::next(it);
    const std::string message = CommitError(run);
    EXPECT_EQ(message.rfind("Cannot write \"" + target(kNames[2]) + "\": " + row.says, 0), 0u) << message;
    EXPECT_TRUE(EndsWith(message, " (no output was replaced)")) << message;
    EXPECT_EQ(listing(), before);
    fs::remove(last);
  }
}

// A name the folder cannot take, or one Windows takes for a device, is
// refused when staged, naming it; the names next to those are files.
TEST_F(Transaction, NamesNoFileCanHaveAreRefusedWhenStaged) {
  const std::vector<std::string> refused = {"NUL.vqs", "con", "COM1.png", "lpt9 .txt", "aux.tar.gz",
                                            "CONOUT$", std::string(252, 'n') + ".png"};
  const std::vector<std::string> taken = {"CONSOLE.png", "COM10.png", "nul_.png", "a.con", std::string(251, 'n') + ".png"};
  const Listing before = listing();
  OutputTransaction run(kNoCancel);
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    try {
      run.Stage(target(name));
      ADD_FAILURE() << "staged";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, velquin::preview::kExitOutput);
      const std::string says = name.size() > 255 ? "its name is 256 long, more than the 255 a folder takes"
                                                 : "it is a device name";
      EXPECT_EQ(std::string(e.what()), "Cannot write \"" + target(name) + "\": " + says);
    }
    EXPECT_EQ(listing(), before);
  }
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    run.Stage(target(name)).Write("new", 3);
  }
  run.Commit();
  EXPECT_EQ(listing().size(), before.size() + taken.size());
  for (const std::string& name : taken) EXPECT_EQ(listing()[name], "new");
}

// While one run commits, another run's commit in the same folder waits for
// it, then gives up naming it, having replaced nothing: the folder holds the
// first run's whole result. Once the first is done, the next goes ahead.
TEST_F(Transaction, OneCommitAtATimeInAFolder) {
  const auto stageWith = [&](OutputTransaction& run, const std::string& text) {
    for (const char* name : kNames) run.Stage(target(name)).Write(text.data(), text.size());
  };
  OutputTransaction first(kNoCancel);
  stageAll(first);
  OutputTransaction second(kNoCancel, 100);
  stageWith(second, "second");
  std::string message;
  first.OnCommitStep([&](size_t replaced) {
    if (replaced == 1) message = CommitError(second);
  });
  first.Commit();
  const std::string pid = std::to_string(velquin_test_process_id());
  EXPECT_EQ(message.rfind("cannot write to the folder \"", 0), 0u) << message;
  EXPECT_NE(message.find(dir_.filename().u8string() + "\": another run (process " + pid +
                         ") is committing its outputs there; waited 0 s (no output was replaced)"),
            std::string::npos)
      << message;
  EXPECT_EQ(listing(), expected(std::size(kNames)));
  OutputTransaction third(kNoCancel, 100);
  stageWith(third, "third");
  third.Commit();
  for (const char* name : kNames) EXPECT_EQ(listing()[name], "third");
}

// A commit removes, in its folders, the temporaries of runs that have
// ended (a process that no longer runs, or a process id now given to
// another process), and nothing else.
TEST_F(Transaction, ACommitRemovesTheTemporariesOfRunsThatEnded) {
  OutputTransaction other(kNoCancel);  // a run of this process, still writing
  other.Stage(target("other.png")).Write("x", 1);
  const std::vector<std::string> own = temporaries();
  ASSERT_EQ(own.size(), 1u);
  // "~vq<pid, 8>-<start, 16>-<nonce, 6>.tmp"
  ASSERT_EQ(own[0].size(), 3u + 8 + 1 + 16 + 1 + 6 + 4) << own[0];
  const std::string pid = own[0].substr(3, 8);
  const std::vector<std::string> ended = {"~vq7ffffffc-" + own[0].substr(12, 16) + "-abcdef.tmp",
                                          "~vq" + pid + "-0000000000000001-abcdef.tmp"};
  const std::vector<std::string> kept = {"~vq0123abcd.tmp", "~vqnotes.tmp", "~vq7ffffffc-0000000000000001-abcdef.tmp.png"};
  for (const std::string& name : ended) std::ofstream(dir_ / name) << "left by a killed run";
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "the user's";
  OutputTransaction run(kNoCancel);
  stageAll(run);
  run.Commit();
  Listing after = listing();
  for (const std::string& name : ended) EXPECT_EQ(after.count(name), 0u) << name;
  for (const std::string& name : kept) EXPECT_EQ(after[name], "the user's") << name;
  EXPECT_EQ(after[own[0]], "");  // still being written: left alone
}

}  // namespace

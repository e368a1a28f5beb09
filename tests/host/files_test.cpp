// Whole-file writing and reading of the host: a write (a staged file)
// replaces the target only when complete, through a temporary of its own,
// and leaves every other file of the folder alone; a read stops at its
// bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "../support/WriteFailure.h"
#include "hostsdk/files.h"

namespace {

long CurrentProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

class AtomicFiles : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // One folder per test and per process: test runs of several builds may
    // share the temporary folder at the same time.
    dir_ = fs::temp_directory_path() /
           (std::string("velquin_files_") + info->name() + "_" + std::to_string(CurrentProcessId()));
    // Clears a folder left by an earlier process that happened to have the same id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A failure that was asked for but not reached would otherwise strike a write in the next
    // test, so it is cleared before anything else.
    StagedFile::ClearFailures();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::wstring path(const std::wstring& name) const { return dir_.wstring() + L"/" + name; }
  // The same file for the standard library, which natively cannot convert
  // wide names outside the C locale.
  fs::path file(const std::wstring& name) const { return fs::u8path(NativePath(path(name).c_str())); }
  // The stream is a temporary object, so the file is flushed and closed when the statement ends
  // and can be read at once.
  void put(const std::wstring& name, const std::string& text) const { std::ofstream(file(name), std::ios::binary) << text; }
  // A file that cannot be opened reads as empty text, so a test that must tell missing from empty
  // looks at the listing.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string text(const std::wstring& name) const { return read(file(name)); }
  // Every file of the folder (UTF-8 names) with its contents.
  std::map<std::string, std::string> listing() const {
    // Comparing two of these maps checks names and contents together, so a leftover temporary, a
    // lost file and a changed byte all show up. What is inside a folder is not included.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      files[e.path().filename().u8string()] = e.is_directory() ? "<folder>" : read(e.path());
    }
    return files;
  }
  static std::string narrow(const MSTR& text) { return NativePath(text.data()); }
  static bool write(const std::wstring& p, const std::string& data, MSTR* error = nullptr) {
    return WriteFileAtomically(p.c_str(), data.data(), data.size(), error);
  }

  fs::path dir_;
};

TEST_F(AtomicFiles, WritesAndReplacesWithNothingElseInTheFolder) {
  // Names a fixed-suffix temporary would take, and an odd first character.
  const std::vector<std::wstring> names = {L"out.png", L"s.vqs", std::wstring(246, L'n') + L".png", L"\u65e5\u672c.png"};
  // The long name has 250 characters. Common file systems allow 255, so a temporary named by
  // adding something like ".partial" to it could not be created.
  for (const std::wstring& name : names) {
    SCOPED_TRACE(NativePath(name.c_str()));
    MSTR error;
    ASSERT_TRUE(write(path(name), "first", &error)) << narrow(error);
    // The second write goes over an existing file, while the first had none to replace.
    ASSERT_TRUE(write(path(name), "second, longer", &error)) << narrow(error);
    EXPECT_EQ(text(name), "second, longer");
    EXPECT_EQ(listing().size(), 1u);
    // Each name starts from an empty folder, or the count above would grow with every pass.
    fs::remove(file(name));
  }
}

TEST_F(AtomicFiles, FilesNamedLikeTemporariesAreLeftAlone) {
  put(L"out.png.partial", "a user's file");
  put(L"s.vqs.tmp", "another user's file");
  put(L"out.png", "old image");
  // The expected state starts as the folder's real contents and only two entries are then changed:
  // out.png is replaced and s.vqs is added. The two files with temporary-like names must therefore
  // stay as they were.
  std::map<std::string, std::string> expected = listing();
  ASSERT_TRUE(write(path(L"out.png"), "new image"));
  ASSERT_TRUE(write(path(L"s.vqs"), "settings"));
  expected["out.png"] = "new image";
  expected["s.vqs"] = "settings";
  EXPECT_EQ(listing(), expected);
}

TEST_F(AtomicFiles, AFailedWriteLeavesTheTargetAndNoTemporary) {
  put(L"scene.vqs", "old");
  const auto before = listing();
  MSTR error;
  {
    // The 100000 bytes written below are far more than the 3 given here, so the write cannot
    // complete.
    const velquin_test::ScopedWriteFailure failing(dir_ / "scene.vqs", 3);
    EXPECT_FALSE(write(path(L"scene.vqs"), std::string(100000, 'x'), &error));
  }
  // One comparison covers both halves of the promise: the old contents are kept and no extra file
  // stays behind.
  EXPECT_EQ(listing(), before);
  EXPECT_NE(error.str().find(path(L"scene.vqs")), std::wstring::npos);
  // The system's reason, not a generic word.
#ifdef _WIN32
  EXPECT_NE(error.str().find(L"(error "), std::wstring::npos) << narrow(error);
#else
  // This is the system's text for a write beyond the allowed file size.
  EXPECT_NE(error.str().find(L"File too large"), std::wstring::npos) << narrow(error);
#endif
}

TEST_F(AtomicFiles, TargetsThatCannotBeWrittenAreErrorsThatSayWhy) {
  // The folder is not empty, so the check at the end can show that its contents survived as well.
  fs::create_directory(dir_ / "folder.png");
  put(L"folder.png/inside", "kept");
  struct Row {
    const char* what;
    std::wstring target;
    std::wstring says;
  };
  const Row rows[] = {
      {"a folder", path(L"folder.png"), L"it is a folder"},
      {"in a missing folder", path(L"missing/out.png"), L"cannot create a temporary file beside it: "},
      {"no name", L"", L"No file name given"},
  };
  const auto before = listing();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MSTR error;
    EXPECT_FALSE(write(row.target, "data", &error));
    EXPECT_NE(error.str().find(row.says), std::wstring::npos) << narrow(error);
    EXPECT_NE(error.str().find(row.target), std::wstring::npos);
    EXPECT_EQ(listing(), before);
  }
  // The listing shows a folder only as a marker, so the file inside it needs its own check.
  EXPECT_EQ(text(L"folder.png/inside"), "kept");
}

TEST_F(AtomicFiles, WritersAtTheSameTimeEachReplaceTheWholeFile) {
  // Every writer gets a temporary of its own: the file always holds one
  // writer's complete bytes, and no temporary remains.
  const int writers = 8, rounds = 40;
  std::vector<std::thread> pool;
  // Each writer has its own counter and message slot, so no lock is needed. The checks run on the
  // main thread after the joins.
  std::vector<int> failures(writers, 0);
  std::vector<std::string> reasons(writers);
  for (int w = 0; w < writers; ++w) {
    pool.emplace_back([&, w] {
      // Length and letter both identify the writer: number 3 writes 1003 times 'd'. A file mixed
      // from two writers shows either a second letter or a length that does not fit its letter.
      const std::string data(1000 + static_cast<size_t>(w), static_cast<char>('a' + w));
      for (int r = 0; r < rounds; ++r) {
        MSTR error;
        // A failed round is counted and the loop goes on. Only the last message of each writer is
        // kept.
        if (write(path(L"shared.bin"), data, &error)) continue;
        ++failures[static_cast<size_t>(w)];
        reasons[static_cast<size_t>(w)] = narrow(error);
      }
    });
  }
  for (auto& t : pool) t.join();
  for (int w = 0; w < writers; ++w) EXPECT_EQ(failures[static_cast<size_t>(w)], 0) << reasons[static_cast<size_t>(w)];
  const std::string last = text(L"shared.bin");
  // Stops the test before the first character of an empty file would be used below.
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  // Any writer may finish last, so the expected length is worked out from the letter found: 'd'
  // means 1003.
  EXPECT_EQ(last.size(), 1000u + static_cast<size_t>(last[0] - 'a'));
  EXPECT_EQ(listing().size(), 1u);
}

// The text a failure injected through StagedFile::FailStep reports.
#ifdef _WIN32
const wchar_t* const kIoErrorText = L"(error 1117)";
#else
const wchar_t* const kIoErrorText = L"Input/output error";
#endif

TEST_F(AtomicFiles, AStagedFileIsWrittenInPiecesAndReplacesOnlyAtTheEnd) {
  put(L"out.exr", "old");
  // Small pieces (gathered), one larger than any buffer, and small again.
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "piece " + std::to_string(i) + ";";
  expected += std::string(300000, 'L');
  expected += "tail";
  StagedFile file;
  MSTR error;
  ASSERT_TRUE(file.Create(path(L"out.exr").c_str(), &error)) << narrow(error);
  const std::wstring temp = file.Temporary();
  // The temporary must be in the target's own folder, because a rename can replace a file in one
  // step only within one file system.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(path(L"out.exr")).parent_path());
  for (size_t at = 0; at < expected.size();) {
    const size_t n = at < 60000 ? 7 : expected.size() - at > 300000 ? 300000 : 4;
    ASSERT_TRUE(file.Write(expected.data() + at, std::min(n, expected.size() - at), &error)) << narrow(error);
    at += n;
  }
  ASSERT_TRUE(file.Finish(&error)) << narrow(error);
  EXPECT_EQ(text(L"out.exr"), "old");
  // After Finish the folder holds the old target and the complete temporary side by side. The
  // target changes only with Replace.
  EXPECT_EQ(listing().size(), 2u);
  ASSERT_TRUE(file.Replace(&error)) << narrow(error);
  EXPECT_EQ(text(L"out.exr"), expected);
  EXPECT_EQ(listing().size(), 1u);
  // Once the file has been put in place there is no temporary left to name or remove.
  EXPECT_STREQ(file.Temporary(), L"");
}

TEST_F(AtomicFiles, APatchOverwritesWrittenBytesInTheFileAndInItsBuffer) {
  // A table at the start patched once the rest is written, as an encoder
  // does: bytes already in the file, bytes still buffered, and a range across
  // both; appends after a patch go to the end. A range past what was
  // written is an error that leaves the target as it was.
  put(L"out.exr", "old");
  std::string expected(200000, '.');
  StagedFile file;
  MSTR error;
  ASSERT_TRUE(file.Create(path(L"out.exr").c_str(), &error)) << narrow(error);
  ASSERT_TRUE(file.Write(expected.data(), 150000, &error)) << narrow(error);  // straight to the file
  ASSERT_TRUE(file.Write(expected.data(), 100, &error)) << narrow(error);     // buffered
  // The size counts the buffered bytes as well as those already in the file: 150000 + 100.
  EXPECT_EQ(file.Size(), 150100u);
  const struct {
    uint64_t at;
    std::string bytes;
  } patches[] = {{0, "TABLE"}, {150050, "BUFFERED"}, {149995, "ACROSS-BOTH"}};
  // The second patch covers 150050 to 150057, all in the buffer. The third is 11 bytes from
  // 149995, so it crosses the border at 150000 with five bytes in the file and six in the buffer.
  for (const auto& p : patches) {
    ASSERT_TRUE(file.Patch(p.at, p.bytes.data(), p.bytes.size(), &error)) << narrow(error);
    // The same change is made to the expected text. Old and new ranges have equal length, so
    // nothing after them moves.
    expected.replace(static_cast<size_t>(p.at), p.bytes.size(), p.bytes);
  }
  ASSERT_TRUE(file.Write("tail", 4, &error)) << narrow(error);
  // The text was made longer than what was written, so it is cut to the 150100 written bytes
  // before the tail is added, giving 150104.
  expected.resize(150100);
  expected += "tail";
  EXPECT_EQ(file.Size(), expected.size());
  // Finish is not called here: Replace must complete the file by itself.
  ASSERT_TRUE(file.Replace(&error)) << narrow(error);
  EXPECT_EQ(text(L"out.exr"), expected);

  put(L"kept.exr", "old");
  StagedFile past;
  ASSERT_TRUE(past.Create(path(L"kept.exr").c_str(), &error)) << narrow(error);
  ASSERT_TRUE(past.Write("abc", 3, &error));
  // Three bytes are written, and a patch of two at offset 2 would end at 4. A patch may not extend
  // the file.
  EXPECT_FALSE(past.Patch(2, "xy", 2, &error));
  EXPECT_NE(narrow(error).find("kept.exr"), std::string::npos) << narrow(error);
  EXPECT_EQ(text(L"kept.exr"), "old");
  // The staged file is still in scope here, so its temporary was removed by the failed patch and
  // not by the destructor.
  EXPECT_EQ(listing().size(), 2u);  // out.exr and kept.exr, no temporary
}

TEST_F(AtomicFiles, ADiscardedFileLeavesTheTargetAndNoTemporary) {
  put(L"scene.vqs", "old");
  const auto before = listing();
  struct Row {
    const char* what;
    bool finish;
  };
  for (const Row row : {Row{"while open", false}, Row{"when finished", true}}) {
    SCOPED_TRACE(row.what);
    {
      StagedFile file;
      ASSERT_TRUE(file.Create(path(L"scene.vqs").c_str(), nullptr));
      ASSERT_TRUE(file.Write("new", 3, nullptr));
      if (row.finish) {
        ASSERT_TRUE(file.Finish(nullptr));
      }
      // The second entry is the temporary, which shows that there was something to discard.
      EXPECT_EQ(listing().size(), 2u);
      file.Discard();
      EXPECT_EQ(listing(), before);
      MSTR error;
      // A discarded file cannot be brought back: Replace reports an error and leaves the target
      // alone.
      EXPECT_FALSE(file.Replace(&error));
      EXPECT_EQ(listing(), before);
    }
    // The destructor discards too.
    {
      // The block ends before the listing is compared, so the destructor has run by then.
      StagedFile file;
      ASSERT_TRUE(file.Create(path(L"scene.vqs").c_str(), nullptr));
      ASSERT_TRUE(file.Write("new", 3, nullptr));
      if (row.finish) {
        ASSERT_TRUE(file.Finish(nullptr));
      }
    }
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(AtomicFiles, AFailedStepLeavesTheTargetAndNoTemporary) {
  struct Row {
    const char* what;
    StagedFile::Step step;
    bool whole;  // through WriteFileAtomically
    const wchar_t* says;
  };
  // Failures up to the flush are reported as a failed write, and only the rename as a failed
  // replacement. The last two rows check that the one-call write reports its steps in the same
  // words.
  const Row rows[] = {
      {"write", StagedFile::kWrite, false, L"Cannot write "},
      {"flush", StagedFile::kFlush, false, L"Cannot write "},
      {"rename", StagedFile::kReplace, false, L"Cannot replace "},
      {"flush of a whole-file write", StagedFile::kFlush, true, L"Cannot write "},
      {"rename of a whole-file write", StagedFile::kReplace, true, L"Cannot replace "},
  };
  put(L"scene.vqs", "old");
  const auto before = listing();
  const std::wstring target = path(L"scene.vqs");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The failure is set up before any file is created and is used up by the first file that
    // reaches the step.
    StagedFile::FailStep(row.step);
    MSTR error;
    StagedFile file;
    if (row.whole) {
      EXPECT_FALSE(write(target, "new", &error));
    } else {
      EXPECT_TRUE(file.Create(target.c_str(), nullptr));
      // The chain stops at the first failing step, so the message is the one from that step and no
      // later call can overwrite it.
      const bool ok = file.Write("new", 3, &error) && file.Finish(&error) && file.Replace(&error);
      EXPECT_FALSE(ok);
      // Every later step reports the same failure.
      MSTR again;
      // The file remembers its first failure, so a caller that checks only the last call still
      // learns the real reason.
      EXPECT_FALSE(file.Replace(&again));
      EXPECT_EQ(again, error);
      EXPECT_STREQ(file.Temporary(), L"");
    }
    EXPECT_EQ(listing(), before);
    // A search backwards from position 0 can match only at the start, so this asks that the
    // message begin with the step's words and the quoted target.
    EXPECT_EQ(error.str().rfind(row.says + (L"\"" + target + L"\": "), 0), 0u) << narrow(error);
    EXPECT_NE(error.str().find(kIoErrorText), std::wstring::npos) << narrow(error);
  }
  // Each asked-for failure happened once: the next write succeeds.
  EXPECT_TRUE(write(target, "new"));
  EXPECT_EQ(text(L"scene.vqs"), "new");
}

TEST_F(AtomicFiles, AFailureCanBeAskedForAFileLaterInTheRun) {
  // The second argument is the number of files to let through: with 1, the first rename works, the
  // second fails and the third works again.
  StagedFile::FailStep(StagedFile::kReplace, 1);
  EXPECT_TRUE(write(path(L"first.png"), "1"));
  EXPECT_FALSE(write(path(L"second.png"), "2"));
  EXPECT_TRUE(write(path(L"third.png"), "3"));
  // The failed file is missing altogether, because it had no earlier version to keep.
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"first.png", "1"}, {"third.png", "3"}}));
}

TEST_F(AtomicFiles, AFolderThatDoesNotExistFailsAtCreationNamingIt) {
  const auto before = listing();
  const std::wstring folder = path(L"missing");
  StagedFile file;
  MSTR error;
  EXPECT_FALSE(file.Create((folder + L"/out.png").c_str(), &error));
  // The message must name the target the caller gave, not the temporary that could not be created.
  EXPECT_EQ(error.str().rfind(L"Cannot write \"" + folder + L"/out.png\": cannot create a temporary file beside it: ", 0),
            0u)
      << narrow(error);
  EXPECT_EQ(listing(), before);
  // A file whose creation failed refuses to be written to, even when the caller overlooked the
  // first error.
  EXPECT_FALSE(file.Write("x", 1, nullptr));
}

TEST_F(AtomicFiles, TemporariesStagedAtTheSameTimeAreDistinct) {
  const int threads = 8, each = 40;
  std::vector<std::vector<StagedFile>> files(threads);
  std::vector<std::thread> pool;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      files[static_cast<size_t>(t)].resize(each);
      for (StagedFile& f : files[static_cast<size_t>(t)]) {
        if (!f.Create(path(L"shared.png").c_str(), nullptr)) ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& t : pool) t.join();
  std::map<std::wstring, int> temps;
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(failures[static_cast<size_t>(t)], 0);
    for (const StagedFile& f : files[static_cast<size_t>(t)]) ++temps[f.Temporary()];
  }
  EXPECT_EQ(temps.size(), static_cast<size_t>(threads * each));
  EXPECT_EQ(listing().size(), static_cast<size_t>(threads * each));
  files.clear();
  EXPECT_TRUE(listing().empty());
}

// A source without an end, fed through a pipe by a writer that counts what
// the read took from it: the read stops once past its bound, so the writer
// gets no further than the bound, one read's buffer and the pipe's own.
TEST_F(AtomicFiles, AReadFromAPipeStopsJustPastItsBound) {
  constexpr uint64_t kBound = 1 << 20;
  constexpr uint64_t kMost = 64ull << 20;  // the writer's end, so that a read that never stops ends too
  const std::vector<char> chunk(65536, 'p');
  uint64_t written = 0;
#ifdef _WIN32
  const std::wstring pipe = L"\\\\.\\pipe\\velquin_files_" + std::to_wstring(CurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                   nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  std::thread writer([&] {
    if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    DWORD put = 0;
    while (written < kMost && WriteFile(server, chunk.data(), static_cast<DWORD>(chunk.size()), &put, nullptr)) {
      written += put;
    }
    DisconnectNamedPipe(server);
  });
  const std::wstring source = pipe;
#else
  const std::wstring source = path(L"pipe");
  ASSERT_EQ(mkfifo(NativePath(source.c_str()).c_str(), 0600), 0);
  // The writer learns that the reader has gone from a failed write, not
  // from the signal that would end the process.
  void (*const oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = open(NativePath(source.c_str()).c_str(), O_WRONLY);
    if (fd < 0) return;
    while (written < kMost) {
      const ssize_t put = ::write(fd, chunk.data(), chunk.size());
      if (put <= 0) break;
      written += static_cast<uint64_t>(put);
    }
    close(fd);
  });
#endif
  Bytes bytes;
  MSTR error;
  EXPECT_FALSE(ReadFileBounded(source.c_str(), kBound, bytes, &error));
  writer.join();
#ifdef _WIN32
  CloseHandle(server);
#else
  signal(SIGPIPE, oldPipe);
#endif
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(error.str().find(L"larger than the limit of 1048576 bytes"), std::wstring::npos) << narrow(error);
  EXPECT_GT(written, kBound);
  EXPECT_LE(written, kBound + 4 * chunk.size()) << "the read went on past its bound";
}

#ifndef _WIN32
TEST_F(AtomicFiles, AReplacedFileKeepsItsPermissions) {
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0600), fs::perms(0755), fs::perms(0444)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    put(L"out.png", "old");
    fs::permissions(file(L"out.png"), mode);
    MSTR error;
    ASSERT_TRUE(write(path(L"out.png"), "new", &error)) << narrow(error);
    EXPECT_EQ(text(L"out.png"), "new");
    EXPECT_EQ(fs::status(file(L"out.png")).permissions() & fs::perms::all, mode);
    fs::remove(file(L"out.png"));
  }
}

// Natively a target made read-only (or given other permissions) while its
// replacement was written keeps those it has at the replacement.
TEST_F(AtomicFiles, AReplacedFileTakesThePermissionsTheTargetHasWhenReplaced) {
  for (const fs::perms mode : {fs::perms(0444), fs::perms(0600)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    put(L"out.png", "old");
    fs::permissions(file(L"out.png"), fs::perms(0644));
    StagedFile staged;
    MSTR error;
    ASSERT_TRUE(staged.Create(path(L"out.png").c_str(), &error)) << narrow(error);
    ASSERT_TRUE(staged.Write("new", 3, &error)) << narrow(error);
    fs::permissions(file(L"out.png"), mode);
    ASSERT_TRUE(staged.Replace(&error)) << narrow(error);
    EXPECT_EQ(text(L"out.png"), "new");
    EXPECT_EQ(fs::status(file(L"out.png")).permissions() & fs::perms::all, mode);
    fs::permissions(file(L"out.png"), fs::perms(0644));
    fs::remove(file(L"out.png"));
  }
}
#else
TEST_F(AtomicFiles, AReadOnlyTargetIsRefusedAndKept) {
  // Marked before the staging, or while the file is being written.
  for (const bool markedLate : {false, true}) {
    SCOPED_TRACE(markedLate ? "marked while written" : "marked before");
    put(L"out.png", "old");
    const std::wstring target = path(L"out.png");
    if (!markedLate) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    const auto before = listing();
    StagedFile staged;
    MSTR error;
    const bool created = staged.Create(target.c_str(), &error);
    EXPECT_EQ(created, markedLate);
    if (markedLate) {
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
      EXPECT_TRUE(staged.Write("new", 3, nullptr));
      EXPECT_FALSE(staged.Replace(&error));
    }
    EXPECT_NE(error.str().find(L"\"" + target + L"\": it is read-only"), std::wstring::npos) << narrow(error);
    EXPECT_EQ(listing(), before);
    EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(file(L"out.png"));
  }
}
#endif

// A lock is held by one open lock at a time, in this process as across
// processes; one that waits in vain says who holds it.
TEST_F(AtomicFiles, ALockIsHeldByOneAtATime) {
  const std::wstring lockPath = path(L"folder.lock");
  FileLock first, second;
  MSTR error;
  ASSERT_TRUE(first.Acquire(lockPath.c_str(), 0, &error)) << narrow(error);
  EXPECT_FALSE(second.Acquire(lockPath.c_str(), 50, &error));
  EXPECT_TRUE(second.Busy());
  EXPECT_EQ(second.Holder(), static_cast<uint64_t>(CurrentProcessId()));
  EXPECT_NE(error.str().find(L"another run (process " + std::to_wstring(CurrentProcessId()) + L") held it"),
            std::wstring::npos)
      << narrow(error);
  first.Release();
  EXPECT_TRUE(second.Acquire(lockPath.c_str(), 0, &error)) << narrow(error);
  EXPECT_FALSE(first.Acquire(lockPath.c_str(), 0, nullptr));
  // A lock file that cannot be made is a failure of its own, not a holder.
  FileLock nowhere;
  EXPECT_FALSE(nowhere.Acquire(path(L"missing/folder.lock").c_str(), 0, &error));
  EXPECT_FALSE(nowhere.Busy());
}

TEST_F(AtomicFiles, ReadsStopAtTheirBound) {
  put(L"small.bin", std::string(100, 's'));
  Bytes bytes;
  MSTR error;
  EXPECT_TRUE(ReadFileBounded(path(L"small.bin").c_str(), 100, bytes, &error));
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_FALSE(ReadFileBounded(path(L"small.bin").c_str(), 99, bytes, &error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(error.str().find(L"larger than the limit of 99 bytes"), std::wstring::npos);
  EXPECT_NE(error.str().find(path(L"small.bin")), std::wstring::npos);

  // An endless device fails as soon as the bound is passed.
#ifdef _WIN32
  const std::wstring zero = L"Z:\\dev\\zero";
#else
  const std::wstring zero = L"/dev/zero";
#endif
  EXPECT_FALSE(ReadFileBounded(zero.c_str(), 1 << 20, bytes, &error));
  EXPECT_NE(error.str().find(L"larger than the limit"), std::wstring::npos) << narrow(error);

  fs::create_directory(dir_ / "folder");
  EXPECT_FALSE(ReadFileBounded(path(L"folder").c_str(), 100, bytes, &error));
  EXPECT_NE(error.str().find(L"it is a folder"), std::wstring::npos);
  EXPECT_FALSE(ReadFileBounded(path(L"absent").c_str(), 100, bytes, &error));
  EXPECT_NE(error.str().find(L"Cannot open"), std::wstring::npos);
}

}  // namespace

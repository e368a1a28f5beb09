// Staged files (an exclusive temporary, written, flushed and renamed over
// the target) and bounded reading, on the platform calls of files_system.h.
#include "hostsdk/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "files_system.h"

using namespace hostfiles;

namespace {

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

void setError(MSTR* error, const std::wstring& text) {
  if (error) *error = text;
}

// A name of a few characters that no earlier call of this process gave and
// that other processes are unlikely to give; creation is exclusive anyway,
// so a clash only costs another try.
std::wstring uniqueName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= hostfiles::processId() << 32;
  x += 0x9e3779b97f4a7c15ull * (counter.fetch_add(1) + 1);
  // splitmix64's finaliser spreads every input bit over the name.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  wchar_t name[16];
  const wchar_t* digits = L"0123456789abcdef";
  name[0] = L'~';
  name[1] = L'v';
  name[2] = L'q';
  for (int i = 0; i < 8; ++i) name[3 + i] = digits[(x >> (4 * i)) & 0xF];
  std::wcscpy(name + 11, L".tmp");
  return name;
}

// The folder part of a path, with its separator ("" for a bare name).
std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(hostfiles::kSeparators);
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

constexpr int kNameTries = 64;

}  // namespace

std::wstring ErrnoText(int code) {
  const char* text = std::strerror(code);
  std::wstring out;
  for (const char* p = text; p && *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out.empty() ? L"error " + std::to_wstring(code) : out;
}

bool CanCreateFileBeside(const MCHAR* path, MSTR* error) {
  const std::wstring target(path ? path : L"");
  const std::wstring folder = folderOf(target);
  const std::wstring shown = folder.empty() ? std::wstring(L".") : folder;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && why == kExists; ++i) {
    const std::wstring temp = folder + uniqueName();
    const File file = createNew(temp, std::wstring(), why);
    if (file == kNoFile) continue;
    Reason ignored = 0;
    closeFile(file, ignored);
    removeFile(temp);
    return true;
  }
  setError(error, L"no file can be created in the folder " + quoted(shown) + L": " + reasonText(why, quoted(shown)));
  return false;
}

// What a staged file holds: its names, the open temporary, the bytes not
// yet written to it, and the text of its first failure.
struct StagedFile::State {
  std::wstring target;
  std::wstring temp;  // "" once replaced, discarded or failed
  File file = kNoFile;
  bool finished = false;  // flushed and closed, the temporary still there
  std::wstring failure;
  std::vector<unsigned char> pending;
  uint64_t written = 0;  // bytes in the file, pending ones not counted

  // Closes and removes the temporary, if any; the target is not touched.
  void drop() {
    if (file != kNoFile) {
      Reason ignored = 0;
      closeFile(file, ignored);
      file = kNoFile;
    }
    if (!temp.empty()) removeFile(temp);
    temp.clear();
    pending = std::vector<unsigned char>();
    finished = false;
  }
  // Drops the temporary and keeps the first failure's text for every later
  // call.
  bool fail(const std::wstring& text, MSTR* error) {
    drop();
    if (failure.empty()) failure = text;
    setError(error, failure);
    return false;
  }
  // Why no further step can be taken, or "" when it can.
  std::wstring refusal() const {
    if (!failure.empty()) return failure;
    if (temp.empty()) return L"Cannot write " + quoted(target) + L": it is not staged";
    return std::wstring();
  }
};

namespace {

// Pieces are gathered up to this size before a system call, so that an
// encoder writing a few bytes at a time does not make one call per piece;
// a larger piece goes straight to the file.
constexpr size_t kPendingBytes = 64 * 1024;

// Failures that tests asked for (StagedFile::FailStep): the number of
// passes of each step still to succeed, -1 for none.
std::atomic<int> pendingFailure[StagedFile::kStepCount] = {{-1}, {-1}, {-1}};

bool injectedFailure(StagedFile::Step step) {
  std::atomic<int>& left = pendingFailure[step];
  int n = left.load();
  while (n >= 0 && !left.compare_exchange_weak(n, n - 1)) {
  }
  return n == 0;
}

bool writeAll(File file, const unsigned char* p, size_t size, Reason& why) {
  while (size > 0) {
    const size_t n = writeSome(file, p, size, why);
    if (n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

}  // namespace

void StagedFile::FailStep(Step step, int after) {
  if (step >= 0 && step < kStepCount) pendingFailure[step] = after < 0 ? 0 : after;
}

void StagedFile::ClearFailures() {
  for (auto& left : pendingFailure) left = -1;
}

StagedFile::StagedFile() : state_(new State) {}
StagedFile::~StagedFile() { Discard(); }
StagedFile::StagedFile(StagedFile&& other) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool StagedFile::Create(const MCHAR* target, MSTR* error) {
  Discard();
  if (!state_) state_.reset(new State);
  State& s = *state_;
  s = State();
  s.target = target ? target : L"";
  if (s.target.empty()) return s.fail(L"No file name given", error);
  const std::wstring cannot = L"Cannot write " + quoted(s.target) + L": ";
  if (isFolder(s.target)) return s.fail(cannot + L"it is a folder", error);
  if (isReadOnly(s.target)) return s.fail(cannot + L"it is read-only", error);
  std::wstring temp;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && s.file == kNoFile && why == kExists; ++i) {
    temp = folderOf(s.target) + uniqueName();
    s.file = createNew(temp, s.target, why);
  }
  if (s.file == kNoFile) {
    return s.fail(cannot + L"cannot create a temporary file beside it: " + reasonText(why, quoted(temp)), error);
  }
  s.temp = temp;
  return true;
}

bool StagedFile::Write(const void* data, size_t size, MSTR* error) {
  if (!state_) state_.reset(new State);
  State& s = *state_;
  const std::wstring refused = s.finished ? L"Cannot write " + quoted(s.target) + L": it is already finished" : s.refusal();
  if (!refused.empty()) {
    setError(error, refused);
    return false;
  }
  const std::wstring cannot = L"Cannot write " + quoted(s.target) + L": ";
  if (injectedFailure(kWrite)) return s.fail(cannot + reasonText(kInjectedFailure, quoted(s.target)), error);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (s.pending.size() + size <= kPendingBytes) {
    s.pending.insert(s.pending.end(), p, p + size);
    return true;
  }
  Reason why = 0;
  if (!writeAll(s.file, s.pending.data(), s.pending.size(), why)) {
    return s.fail(cannot + reasonText(why, quoted(s.target)), error);
  }
  s.written += s.pending.size();
  s.pending.clear();
  if (size < kPendingBytes) {
    s.pending.insert(s.pending.end(), p, p + size);
    return true;
  }
  if (!writeAll(s.file, p, size, why)) return s.fail(cannot + reasonText(why, quoted(s.target)), error);
  s.written += size;
  return true;
}

uint64_t StagedFile::Size() const { return state_ ? state_->written + state_->pending.size() : 0; }

bool StagedFile::Patch(uint64_t offset, const void* data, size_t size, MSTR* error) {
  if (!state_) state_.reset(new State);
  State& s = *state_;
  const std::wstring refused = s.finished ? L"Cannot write " + quoted(s.target) + L": it is already finished" : s.refusal();
  if (!refused.empty()) {
    setError(error, refused);
    return false;
  }
  const std::wstring cannot = L"Cannot write " + quoted(s.target) + L": ";
  if (offset > Size() || size > Size() - offset) return s.fail(cannot + L"a patch past the end of what was written", error);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The part that lies in the file, then the part still in the buffer.
  const size_t inFile = offset < s.written ? static_cast<size_t>(std::min<uint64_t>(size, s.written - offset)) : 0;
  Reason why = 0;
  if (inFile > 0 && !writeAt(s.file, offset, p, inFile, why)) return s.fail(cannot + reasonText(why, quoted(s.target)), error);
  if (inFile < size) {
    const size_t at = static_cast<size_t>(offset + inFile - s.written);
    std::copy(p + inFile, p + size, s.pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return true;
}

bool StagedFile::Finish(MSTR* error) {
  if (!state_) state_.reset(new State);
  State& s = *state_;
  const std::wstring refused = s.refusal();
  if (!refused.empty()) {
    setError(error, refused);
    return false;
  }
  if (s.finished) return true;
  const std::wstring cannot = L"Cannot write " + quoted(s.target) + L": ";
  Reason why = 0;
  bool ok = writeAll(s.file, s.pending.data(), s.pending.size(), why);
  if (ok && injectedFailure(kFlush)) {
    ok = false;
    why = kInjectedFailure;
  }
  ok = ok && flush(s.file, why);
  // The reason of the first failure is the one reported.
  Reason closeWhy = 0;
  const bool closed = closeFile(s.file, closeWhy);
  s.file = kNoFile;
  if (!closed && ok) {
    ok = false;
    why = closeWhy;
  }
  if (!ok) return s.fail(cannot + reasonText(why, quoted(s.target)), error);
  s.pending = std::vector<unsigned char>();
  s.finished = true;
  return true;
}

bool StagedFile::Replace(MSTR* error) {
  if (!Finish(error)) return false;
  State& s = *state_;
  const std::wstring cannot = L"Cannot replace " + quoted(s.target) + L": ";
  // Checked again: the mark may have been set while the file was written.
  if (isReadOnly(s.target)) return s.fail(cannot + L"it is read-only", error);
  Reason why = 0;
  if (injectedFailure(kReplace)) {
    why = kInjectedFailure;
  } else if (replaceFile(s.temp, s.target, why)) {
    s.temp.clear();
    s.finished = false;
    return true;
  }
  return s.fail(cannot + reasonText(why, quoted(s.target)), error);
}

void StagedFile::Discard() {
  if (state_) state_->drop();
}

const MCHAR* StagedFile::Target() const { return state_ ? state_->target.c_str() : L""; }
const MCHAR* StagedFile::Temporary() const { return state_ ? state_->temp.c_str() : L""; }

bool WriteFileAtomically(const MCHAR* path, const void* data, size_t size, MSTR* error) {
  StagedFile file;
  return file.Create(path, error) && file.Write(data, size, error) && file.Replace(error);
}

bool ReadFileBounded(const MCHAR* path, uint64_t maxBytes, std::vector<unsigned char>& bytes, MSTR* error) {
  bytes.clear();
  if (!path || !*path) {
    setError(error, L"No file name given");
    return false;
  }
  const std::wstring name(path);
  if (isFolder(name)) {
    setError(error, L"Cannot read " + quoted(name) + L": it is a folder");
    return false;
  }
  Reason why = 0;
  const File file = openRead(name, why);
  if (file == kNoFile) {
    setError(error, L"Cannot open " + quoted(name) + L": " + reasonText(why, quoted(name)));
    return false;
  }
  unsigned char buf[65536];
  bool ok = true, tooLarge = false;
  // A regular file's size is known before it is read: one over the bound is
  // refused at once, and the bytes are held in one allocation.
  uint64_t size = 0;
  if (regularFileSize(file, size)) {
    if (size > maxBytes) tooLarge = true;
    else bytes.reserve(static_cast<size_t>(size));
  }
  while (!tooLarge) {
    size_t got = 0;
    ok = readSome(file, buf, sizeof buf, got, why);
    if (!ok || got == 0) break;
    if (bytes.size() + got > maxBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + got);
  }
  Reason ignored = 0;
  closeFile(file, ignored);
  if (tooLarge) {
    bytes.clear();
    setError(error, L"Cannot read " + quoted(name) + L": it is larger than the limit of " + std::to_wstring(maxBytes) +
                        L" bytes");
    return false;
  }
  if (!ok) {
    bytes.clear();
    setError(error, L"Cannot read " + quoted(name) + L": " + reasonText(why, quoted(name)));
    return false;
  }
  return true;
}

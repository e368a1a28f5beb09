// Staged files (an exclusive temporary, written, flushed and renamed over
// the target) and bounded reading, on the platform calls of files_system.h.
#include "hostsdk/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <utility>
#include <vector>

#include "files_system.h"

using namespace hostfiles;

namespace {

std::wstring inQuotes(const std::wstring& path) { return L"\"" + path + L"\""; }

void setError(MSTR* error, const std::wstring& text) {
  if (error) *error = text;
}

const wchar_t* const kHex = L"0123456789abcdef";

void appendHex(std::wstring& out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

// This process's start, read once.
uint64_t ownStart() {
  static const uint64_t start = hostfiles::processStartTime();
  return start;
}

// A temporary's name says whose it is: "~vq<process id>-<start>-<nonce>.tmp"
// (hexadecimal), so that a later run can tell one whose process is gone
// from one still being written. The nonce is one no earlier call of this
// process gave; creation is exclusive anyway, so a clash only costs
// another try.
std::wstring uniqueName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9e3779b97f4a7c15ull * (counter.fetch_add(1) + 1);
  // splitmix64's finaliser spreads every input bit over the nonce.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  std::wstring name = L"~vq";
  appendHex(name, hostfiles::processId(), 8);
  name.push_back(L'-');
  appendHex(name, ownStart(), 16);
  name.push_back(L'-');
  appendHex(name, x, 6);
  return name + L".tmp";
}

// The owner of a temporary named by uniqueName; false for any other name.
bool ownerOf(const std::wstring& name, uint64_t& pid, uint64_t& start) {
  const size_t kLength = 3 + 8 + 1 + 16 + 1 + 6 + 4;
  if (name.size() != kLength || name.compare(0, 3, L"~vq") != 0 || name.compare(kLength - 4, 4, L".tmp") != 0 ||
      name[11] != L'-' || name[28] != L'-') {
    return false;
  }
  auto hex = [&](size_t from, size_t count, uint64_t& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
      const wchar_t* d = std::wcschr(kHex, name[i]);
      if (!d || !*d) return false;
      value = (value << 4) | static_cast<uint64_t>(d - kHex);
    }
    return true;
  };
  uint64_t nonce = 0;
  return hex(3, 8, pid) && hex(12, 16, start) && hex(29, 6, nonce);
}

// The folder part of a path, with its separator ("" for a bare name).
std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(hostfiles::kSeparators);
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

constexpr int kNameTries = 64;

// The longest file name a folder takes: 255 UTF-16 units on Windows, 255
// bytes natively.
constexpr size_t kNameLimit = 255;

size_t nameLength(const std::wstring& name) {
#ifdef _WIN32
  return name.size();
#else
  return NativePath(name.c_str()).size();
#endif
}

// Whether Windows takes the name for a device, whatever follows its first
// dot or trailing spaces: "NUL", "con.png", "COM1 .txt".
bool isDeviceName(const std::wstring& name) {
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* d : kDevices) {
    if (stem == d) return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
    const wchar_t n = stem[3];
    return (n >= L'0' && n <= L'9') || n == 0xB9 || n == 0xB2 || n == 0xB3;  // also superscript 1, 2, 3
  }
  return false;
}

// Why the target cannot be replaced by a staged file, or "": it must be
// absent or a regular file, with a name the folder takes.
std::wstring refusalOf(const std::wstring& target, const std::wstring& verb) {
  const std::wstring cannot = verb + inQuotes(target) + L": ";
  const size_t slash = target.find_last_of(hostfiles::kSeparators);
  const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
  const size_t length = nameLength(name);
  if (length > kNameLimit) {
    return cannot + L"its name is " + std::to_wstring(length) + L" long, more than the " + std::to_wstring(kNameLimit) +
           L" a folder takes";
  }
  if (isDeviceName(name)) return cannot + L"it is a device name";
  switch (fileKind(target)) {
    case kFolder:
      return cannot + L"it is a folder";
    case kSpecial:
      return cannot + L"it is not a regular file (a device, a pipe or a socket)";
    default:
      break;
  }
  if (isReadOnly(target)) return cannot + L"it is read-only";
  return std::wstring();
}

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
  setError(error, L"no file can be created in the folder " + inQuotes(shown) + L": " + reasonText(why, inQuotes(shown)));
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
    if (temp.empty()) return L"Cannot write " + inQuotes(target) + L": it is not staged";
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

// The system's flush, or the failure a test asked for in its place.
bool flushFile(File file, Reason& why) {
  if (injectedFailure(StagedFile::kFlush)) {
    why = kInjectedFailure;
    return false;
  }
  return flush(file, why);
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
  const std::wstring cannot = L"Cannot write " + inQuotes(s.target) + L": ";
  const std::wstring refused = refusalOf(s.target, L"Cannot write ");
  if (!refused.empty()) return s.fail(refused, error);
  std::wstring temp;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && s.file == kNoFile && why == kExists; ++i) {
    temp = folderOf(s.target) + uniqueName();
    s.file = createNew(temp, s.target, why);
  }
  if (s.file == kNoFile) {
    return s.fail(cannot + L"cannot create a temporary file beside it: " + reasonText(why, inQuotes(temp)), error);
  }
  s.temp = temp;
  return true;
}

bool StagedFile::Write(const void* data, size_t size, MSTR* error) {
  if (!state_) state_.reset(new State);
  State& s = *state_;
  const std::wstring refused = s.finished ? L"Cannot write " + inQuotes(s.target) + L": it is already finished" : s.refusal();
  if (!refused.empty()) {
    setError(error, refused);
    return false;
  }
  const std::wstring cannot = L"Cannot write " + inQuotes(s.target) + L": ";
  if (injectedFailure(kWrite)) return s.fail(cannot + reasonText(kInjectedFailure, inQuotes(s.target)), error);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (s.pending.size() + size <= kPendingBytes) {
    s.pending.insert(s.pending.end(), p, p + size);
    return true;
  }
  Reason why = 0;
  if (!writeAll(s.file, s.pending.data(), s.pending.size(), why)) {
    return s.fail(cannot + reasonText(why, inQuotes(s.target)), error);
  }
  s.written += s.pending.size();
  s.pending.clear();
  if (size < kPendingBytes) {
    s.pending.insert(s.pending.end(), p, p + size);
    return true;
  }
  if (!writeAll(s.file, p, size, why)) return s.fail(cannot + reasonText(why, inQuotes(s.target)), error);
  s.written += size;
  return true;
}

uint64_t StagedFile::Size() const { return state_ ? state_->written + state_->pending.size() : 0; }

bool StagedFile::Patch(uint64_t offset, const void* data, size_t size, MSTR* error) {
  if (!state_) state_.reset(new State);
  State& s = *state_;
  const std::wstring refused = s.finished ? L"Cannot write " + inQuotes(s.target) + L": it is already finished" : s.refusal();
  if (!refused.empty()) {
    setError(error, refused);
    return false;
  }
  const std::wstring cannot = L"Cannot write " + inQuotes(s.target) + L": ";
  if (offset > Size() || size > Size() - offset) return s.fail(cannot + L"a patch past the end of what was written", error);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The part that lies in the file, then the part still in the buffer.
  const size_t inFile = offset < s.written ? static_cast<size_t>(std::min<uint64_t>(size, s.written - offset)) : 0;
  Reason why = 0;
  if (inFile > 0 && !writeAt(s.file, offset, p, inFile, why)) return s.fail(cannot + reasonText(why, inQuotes(s.target)), error);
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
  const std::wstring cannot = L"Cannot write " + inQuotes(s.target) + L": ";
  Reason why = 0;
  bool ok = writeAll(s.file, s.pending.data(), s.pending.size(), why);
  ok = ok && flushFile(s.file, why);
  // The reason of the first failure is the one reported.
  Reason closeWhy = 0;
  const bool closed = closeFile(s.file, closeWhy);
  s.file = kNoFile;
  if (!closed && ok) {
    ok = false;
    why = closeWhy;
  }
  if (!ok) return s.fail(cannot + reasonText(why, inQuotes(s.target)), error);
  s.pending = std::vector<unsigned char>();
  s.finished = true;
  return true;
}

bool StagedFile::Replace(MSTR* error) {
  if (!Finish(error)) return false;
  State& s = *state_;
  const std::wstring cannot = L"Cannot replace " + inQuotes(s.target) + L": ";
  // Checked again: the target may have changed while the file was written.
  const std::wstring refused = refusalOf(s.target, L"Cannot replace ");
  if (!refused.empty()) return s.fail(refused, error);
  keepPermissions(s.temp, s.target);
  Reason why = 0;
  if (injectedFailure(kReplace)) {
    why = kInjectedFailure;
  } else if (replaceFile(s.temp, s.target, why)) {
    s.temp.clear();
    s.finished = false;
    return true;
  }
  return s.fail(cannot + reasonText(why, inQuotes(s.target)), error);
}

void StagedFile::Discard() {
  if (state_) state_->drop();
}

const MCHAR* StagedFile::Target() const { return state_ ? state_->target.c_str() : L""; }
const MCHAR* StagedFile::Temporary() const { return state_ ? state_->temp.c_str() : L""; }

bool CanReplace(const MCHAR* target, MSTR* error) {
  const std::wstring t(target ? target : L"");
  const std::wstring refused = t.empty() ? std::wstring(L"No file name given") : refusalOf(t, L"Cannot write ");
  if (refused.empty()) return true;
  setError(error, refused);
  return false;
}

size_t RemoveAbandonedTemporaries(const MCHAR* folder) {
  namespace fs = std::filesystem;
  std::wstring f(folder ? folder : L"");
  if (f.empty()) f = L".";
  if (f.find_last_of(kSeparators) != f.size() - 1) f.push_back(kSeparators[0]);
  std::error_code ec;
  fs::directory_iterator it(fs::path(f), ec), end;
  std::vector<std::wstring> abandoned;
  for (; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    uint64_t pid = 0, start = 0;
    if (!ownerOf(name, pid, start)) continue;
    if (pid == processId() && start == ownStart()) continue;  // this run's own
    if (!processRunning(pid, start)) abandoned.push_back(f + name);
  }
  for (const std::wstring& path : abandoned) {
    if (fileKind(path) == kRegular) removeFile(path);
  }
  return abandoned.size();
}

// What a lock holds: the open lock file and its name.
struct FileLock::State {
  std::wstring path;
  File file = kNoFile;
  uint64_t holder = 0;
  bool busy = false;
};

FileLock::FileLock() : state_(new State) {}
FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const MCHAR* path, unsigned long waitMs, MSTR* error) {
  Release();
  State& s = *state_;
  s.path = path ? path : L"";
  s.holder = 0;
  s.busy = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    bool busy = false;
    Reason why = 0;
    s.file = tryLock(s.path, busy, why);
    if (s.file != kNoFile) break;
    if (!busy) {
      setError(error, L"Cannot lock " + inQuotes(s.path) + L": " + reasonText(why, inQuotes(s.path)));
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      s.busy = true;
      // The holder wrote its process id into the file.
      std::vector<unsigned char> text;
      ReadFileBounded(s.path.c_str(), 64, text, nullptr);
      s.holder = 0;
      for (unsigned char c : text) {
        if (c < '0' || c > '9') break;
        s.holder = s.holder * 10 + (c - '0');
      }
      setError(error, L"Cannot lock " + inQuotes(s.path) + L": another run" +
                          (s.holder ? L" (process " + std::to_wstring(s.holder) + L")" : std::wstring()) +
                          L" held it for " + std::to_wstring((waitMs + 999) / 1000) + L" s");
      return false;
    }
    pause(20);
  }
  // The process id, for a run that waits for this one to name it.
  const std::string text = std::to_string(processId()) + "\n";
  Reason ignored = 0;
  writeAt(s.file, 0, reinterpret_cast<const unsigned char*>(text.data()), text.size(), ignored);
  return true;
}

uint64_t FileLock::Holder() const { return state_ ? state_->holder : 0; }
bool FileLock::Busy() const { return state_ && state_->busy; }

void FileLock::Release() {
  if (!state_ || state_->file == kNoFile) return;
  Reason ignored = 0;
  closeFile(state_->file, ignored);
  state_->file = kNoFile;
}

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
    setError(error, L"Cannot read " + inQuotes(name) + L": it is a folder");
    return false;
  }
  Reason why = 0;
  const File file = openRead(name, why);
  if (file == kNoFile) {
    setError(error, L"Cannot open " + inQuotes(name) + L": " + reasonText(why, inQuotes(name)));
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
    setError(error, L"Cannot read " + inQuotes(name) + L": it is larger than the limit of " + std::to_wstring(maxBytes) +
                        L" bytes");
    return false;
  }
  if (!ok) {
    bytes.clear();
    setError(error, L"Cannot read " + inQuotes(name) + L": " + reasonText(why, inQuotes(name)));
    return false;
  }
  return true;
}

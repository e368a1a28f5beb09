// Whole files natively: POSIX calls on UTF-8 names, strerror texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "files_system.h"
#include "hostsdk/files.h"

// Files are handled as POSIX descriptors, with wide names encoded to UTF-8 for each system call. A
// failing step stores errno in its reason argument, which reasonText later turns into words. A
// staged write goes through createNew, writeSome or writeAt, flush, closeFile and replaceFile in
// that order, so the target name changes only at the final rename.
std::string NativePath(const MCHAR* path) {
  std::string out;
  for (const MCHAR* p = path; p && *p; ++p) {
    const unsigned long c = static_cast<unsigned long>(*p);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring WidePath(const std::string& utf8) {
  // Invalid sequences become U+FFFD, one per byte.
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The lead byte's top bits give the number of continuation bytes: 0xE2 >> 4 is 14, so two
    // follow. A stray continuation byte such as 0x80 fits no pattern and gives -1.
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    unsigned long v = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      const size_t j = i + static_cast<size_t>(k);
      ok = j < n && (p[j] & 0xC0) == 0x80;
      if (ok) v = (v << 6) | (p[j] & 0x3F);
    }
    if (!ok) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Only the lead byte is skipped, so a valid character after a broken sequence survives: E2
      // 41 gives U+FFFD, then "A".
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(v));
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

namespace hostfiles {

const File kNoFile = -1;
const Reason kExists = EEXIST;
const wchar_t* const kSeparators = L"/";
const Reason kInjectedFailure = EIO;

uint64_t processId() { return static_cast<uint64_t>(getpid()); }

namespace {

// Field 22 of /proc/<pid>/stat: the start in clock ticks since boot; 0 when
// the process does not exist.
uint64_t startOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

}  // namespace

uint64_t processStartTime() { return startOf("self"); }

bool processRunning(uint64_t pid, uint64_t start) {
  if (pid == 0 || pid > 0x7fffffffu) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const uint64_t now = startOf(std::to_string(pid));
  return now == 0 ? ::kill(static_cast<pid_t>(pid), 0) == 0 : now == start;
}

Kind fileKind(const std::wstring& path) {
  const std::string name = NativePath(path.c_str());
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kAbsent : kSpecial;
  if (S_ISREG(st.st_mode)) return kRegular;
  return S_ISDIR(st.st_mode) ? kFolder : kSpecial;
}

void keepPermissions(const std::wstring& temp, const std::wstring& target) {
  struct stat st {};
  if (::stat(NativePath(target.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::chmod(NativePath(temp.c_str()).c_str(), st.st_mode & 07777);
  }
}

File tryLock(const std::wstring& path, bool& busy, Reason& why) {
  busy = false;
  const File f = ::open(NativePath(path.c_str()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (f < 0) {
    why = errno;
    return kNoFile;
  }
  // flock belongs to the open file, so two opens in one process exclude
  // each other as two processes do.
  if (::flock(f, LOCK_EX | LOCK_NB) == 0) return f;
  why = errno;
  busy = why == EWOULDBLOCK;
  ::close(f);
  return kNoFile;
}

void pause(unsigned milliseconds) { ::usleep(milliseconds * 1000u); }

std::wstring reasonText(Reason why, const std::wstring& /*subject*/) { return ErrnoText(static_cast<int>(why)); }

bool isFolder(const std::wstring& path) {
  struct stat st {};
  return ::stat(NativePath(path.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Rename needs write permission on the folder, not on the file it replaces, so the target's own
// mode is no obstacle here.
bool isReadOnly(const std::wstring& /*path*/) { return false; }

File createNew(const std::wstring& path, const std::wstring& like, Reason& why) {
  // O_EXCL makes an existing name fail with EEXIST, which callers take as the cue to try another
  // name; no existing file is opened or truncated.
  const File f = ::open(NativePath(path.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f < 0) {
    why = errno;
    return kNoFile;
  }
  struct stat old {};
  // The umask has already narrowed 0666 at open, so the old file's mode is set explicitly. An
  // empty or missing name fails stat and leaves the mode alone; a failed fchmod is ignored.
  if (::stat(NativePath(like.c_str()).c_str(), &old) == 0) (void)::fchmod(f, old.st_mode & 07777);
  return f;
}

File openRead(const std::wstring& path, Reason& why) {
  const File f = ::open(NativePath(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) why = errno;
  return f;
}

bool regularFileSize(File f, uint64_t& size) {
  struct stat st;
  // For pipes and devices st_size does not tell how much can be read, so no size is given.
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// May write fewer than n bytes, so the caller loops. Zero signals failure, so n must not be zero.
size_t writeSome(File f, const unsigned char* p, size_t n, Reason& why) {
  for (;;) {
    const ssize_t w = ::write(f, p, n);
    if (w > 0) return static_cast<size_t>(w);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so a full disk is reported instead.
    why = w < 0 ? errno : ENOSPC;
    return 0;
  }
}

bool writeAt(File f, uint64_t offset, const unsigned char* p, size_t n, Reason& why) {
  while (n > 0) {
    // pwrite leaves the file position alone, so later writeSome calls still append at the end.
    const ssize_t w = ::pwrite(f, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      why = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool readSome(File f, unsigned char* p, size_t n, size_t& got, Reason& why) {
  for (;;) {
    const ssize_t r = ::read(f, p, n);
    if (r >= 0) {
      // Success with zero bytes means the end of the file.
      got = static_cast<size_t>(r);
      return true;
    }
    if (errno == EINTR) continue;
    why = errno;
    return false;
  }
}

bool flush(File f, Reason& why) {
  // This must come before the rename, or a crash could leave the target name on incomplete data.
  if (::fsync(f) == 0) return true;
  why = errno;
  return false;
}

bool closeFile(File f, Reason& why) {
  // Not retried after EINTR: the descriptor may already be released, and its number reused by
  // another thread.
  if (::close(f) == 0) return true;
  why = errno;
  return false;
}

bool replaceFile(const std::wstring& from, const std::wstring& to, Reason& why) {
  // rename swaps the name in one step but works only within one file system, which is why the
  // temporary lies beside its target.
  if (::rename(NativePath(from.c_str()).c_str(), NativePath(to.c_str()).c_str()) == 0) return true;
  why = errno;
  return false;
}

void removeFile(const std::wstring& path) { ::unlink(NativePath(path.c_str()).c_str()); }

}  // namespace hostfiles

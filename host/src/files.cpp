// Whole-file writing through an exclusive temporary and a rename, bounded
// reading, and the system's error texts, for Windows (wide APIs) and for the
// native build (POSIX calls on UTF-8 names).
#include "hostsdk/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
  x ^= static_cast<uint64_t>(GetCurrentProcessId()) << 32;
#else
  x ^= static_cast<uint64_t>(getpid()) << 32;
#endif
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
#ifdef _WIN32
  const size_t slash = path.find_last_of(L"\\/:");
#else
  const size_t slash = path.find_last_of(L'/');
#endif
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

// The system calls behind the two operations, one set per platform. A
// failure leaves its reason in `why`: a GetLastError code on Windows, an
// errno value elsewhere.
namespace {

#ifdef _WIN32
typedef HANDLE File;
const File kNoFile = INVALID_HANDLE_VALUE;
typedef DWORD Reason;
const Reason kExists = ERROR_FILE_EXISTS;

// The path in the form every wide call accepts: past MAX_PATH only as a
// full path with the \\?\ prefix.
std::wstring longForm(const std::wstring& path) {
  if (path.size() < MAX_PATH - 20 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring reasonText(Reason why, const std::wstring& subject) { return SystemErrorText(why, subject); }

bool isFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(longForm(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

File createNew(const std::wstring& path, const std::wstring& /*like*/, Reason& why) {
  const File f = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == kNoFile) why = GetLastError();
  return f;
}

File openRead(const std::wstring& path, Reason& why) {
  const File f = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == kNoFile) why = GetLastError();
  return f;
}

// Bytes written (> 0), or 0 with why set.
size_t writeSome(File f, const unsigned char* p, size_t n, Reason& why) {
  DWORD written = 0;
  if (!WriteFile(f, p, static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30)), &written, nullptr) || written == 0) {
    why = GetLastError();
    return 0;
  }
  return written;
}

// Bytes read, 0 at the end; false with why set on failure.
bool readSome(File f, unsigned char* p, size_t n, size_t& got, Reason& why) {
  DWORD count = 0;
  if (!ReadFile(f, p, static_cast<DWORD>(n), &count, nullptr)) {
    why = GetLastError();
    return false;
  }
  got = count;
  return true;
}

bool flush(File f, Reason& why) {
  if (FlushFileBuffers(f)) return true;
  why = GetLastError();
  return false;
}

bool closeFile(File f, Reason& why) {
  if (CloseHandle(f)) return true;
  why = GetLastError();
  return false;
}

// A target that another process (or another writer's rename) holds for a
// moment refuses the replacement; it is tried again for up to half a second.
bool replaceFile(const std::wstring& from, const std::wstring& to, Reason& why) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(longForm(from).c_str(), longForm(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    why = GetLastError();
    if ((why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    Sleep(10);
  }
}

void removeFile(const std::wstring& path) { DeleteFileW(longForm(path).c_str()); }

#else
typedef int File;
const File kNoFile = -1;
typedef int Reason;
const Reason kExists = EEXIST;

std::wstring reasonText(Reason why, const std::wstring& /*subject*/) { return ErrnoText(why); }

bool isFolder(const std::wstring& path) {
  struct stat st {};
  return ::stat(NativePath(path.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Created with the permissions of `like` when that file exists.
File createNew(const std::wstring& path, const std::wstring& like, Reason& why) {
  const File f = ::open(NativePath(path.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f < 0) {
    why = errno;
    return kNoFile;
  }
  struct stat old {};
  if (::stat(NativePath(like.c_str()).c_str(), &old) == 0) (void)::fchmod(f, old.st_mode & 07777);
  return f;
}

File openRead(const std::wstring& path, Reason& why) {
  const File f = ::open(NativePath(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) why = errno;
  return f;
}

size_t writeSome(File f, const unsigned char* p, size_t n, Reason& why) {
  for (;;) {
    const ssize_t w = ::write(f, p, n);
    if (w > 0) return static_cast<size_t>(w);
    if (w < 0 && errno == EINTR) continue;
    why = w < 0 ? errno : ENOSPC;
    return 0;
  }
}

bool readSome(File f, unsigned char* p, size_t n, size_t& got, Reason& why) {
  for (;;) {
    const ssize_t r = ::read(f, p, n);
    if (r >= 0) {
      got = static_cast<size_t>(r);
      return true;
    }
    if (errno == EINTR) continue;
    why = errno;
    return false;
  }
}

bool flush(File f, Reason& why) {
  if (::fsync(f) == 0) return true;
  why = errno;
  return false;
}

bool closeFile(File f, Reason& why) {
  if (::close(f) == 0) return true;
  why = errno;
  return false;
}

bool replaceFile(const std::wstring& from, const std::wstring& to, Reason& why) {
  if (::rename(NativePath(from.c_str()).c_str(), NativePath(to.c_str()).c_str()) == 0) return true;
  why = errno;
  return false;
}

void removeFile(const std::wstring& path) { ::unlink(NativePath(path.c_str()).c_str()); }
#endif

}  // namespace

#ifdef _WIN32
std::wstring SystemErrorText(unsigned long code, const std::wstring& subject) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring s = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  // Inserts (%1 ... %9) stand for the object of the call.
  for (size_t at = s.find(L'%'); at != std::wstring::npos; at = s.find(L'%', at)) {
    if (at + 1 < s.size() && s[at + 1] >= L'1' && s[at + 1] <= L'9') {
      s.replace(at, 2, subject);
      at += subject.size();
    } else {
      ++at;
    }
  }
  while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ' || s.back() == L'.')) s.pop_back();
  return s.empty() ? L"error " + std::to_wstring(code) : s + L" (error " + std::to_wstring(code) + L")";
}

std::wstring WidePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string NativePath(const MCHAR* path) {
  const std::wstring text(path ? path : L"");
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#else
std::string NativePath(const MCHAR* path) {
  std::string out;
  for (const MCHAR* p = path; p && *p; ++p) {
    const unsigned long c = static_cast<unsigned long>(*p);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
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
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(v));
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}
#endif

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

bool WriteFileAtomically(const MCHAR* path, const void* data, size_t size, MSTR* error) {
  if (!path || !*path) {
    setError(error, L"No file name given");
    return false;
  }
  const std::wstring target(path);
  if (isFolder(target)) {
    setError(error, L"Cannot write " + quoted(target) + L": it is a folder");
    return false;
  }
  std::wstring temp;
  File file = kNoFile;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && file == kNoFile && why == kExists; ++i) {
    temp = folderOf(target) + uniqueName();
    file = createNew(temp, target, why);
  }
  if (file == kNoFile) {
    setError(error, L"Cannot write " + quoted(target) + L": cannot create a temporary file beside it: " +
                        reasonText(why, quoted(temp)));
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  bool ok = true;
  for (size_t left = size; ok && left > 0;) {
    const size_t n = writeSome(file, p, left, why);
    ok = n > 0;
    p += n;
    left -= n;
  }
  ok = ok && flush(file, why);
  // The reason of the first failure is the one reported.
  Reason closeWhy = 0;
  if (!closeFile(file, closeWhy) && ok) {
    ok = false;
    why = closeWhy;
  }
  if (!ok) {
    removeFile(temp);
    setError(error, L"Cannot write " + quoted(target) + L": " + reasonText(why, quoted(target)));
    return false;
  }
  if (!replaceFile(temp, target, why)) {
    removeFile(temp);
    setError(error, L"Cannot replace " + quoted(target) + L": " + reasonText(why, quoted(target)));
    return false;
  }
  return true;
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
  for (;;) {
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

// Whole files on Windows: wide calls, long paths, the system's error texts.
#include <windows.h>

#include "files_system.h"
#include "hostsdk/files.h"

// Gives the host wide-character file operations that report failure as a GetLastError code,
// together with the text and path conversions around them. Paths handed to file calls first pass
// through longForm, so a long path is treated alike when a file is created, opened, queried,
// renamed or removed. A caller writes a new file in pieces, patches earlier bytes with writeAt,
// flushes and closes it, then renames it over its target with replaceFile. The handle belongs to
// the caller until closeFile, and a reason code becomes readable through SystemErrorText.
std::wstring SystemErrorText(unsigned long code, const std::wstring& subject) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the odd cast and the
  // LocalFree below. Inserts are left as %1 and so on, because no argument array is passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring s = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  // Inserts (%1 ... %9) stand for the object of the call.
  for (size_t at = s.find(L'%'); at != std::wstring::npos; at = s.find(L'%', at)) {
    if (at + 1 < s.size() && s[at + 1] >= L'1' && s[at + 1] <= L'9') {
      // Both characters of the insert go, so "%1 is in use" with subject "a.txt" becomes "a.txt is
      // in use".
      s.replace(at, 2, subject);
      // The search resumes behind the inserted subject. A path that itself contains "%1" would
      // otherwise be expanded again without end.
      at += subject.size();
    } else {
      ++at;
    }
  }
  while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ' || s.back() == L'.')) s.pop_back();
  // The code is kept in both forms: a code without a system text gives "error 1234", one with a
  // text gives the text, stripped of its final full stop and line break, and "(error 1234)".
  return s.empty() ? L"error " + std::to_wstring(code) : s + L" (error " + std::to_wstring(code) + L")";
}

// Converts in two calls, the first only measuring. The length is passed explicitly, so the result
// has no extra terminating character; text that cannot be converted gives an empty string.
std::wstring WidePath(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of WidePath, with the same two calls. A null path counts as empty, and empty text
// returns early because the conversion call rejects a length of zero.
std::string NativePath(const MCHAR* path) {
  const std::wstring text(path ? path : L"");
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace hostfiles {

const File kNoFile = INVALID_HANDLE_VALUE;
const Reason kExists = ERROR_FILE_EXISTS;
const wchar_t* const kSeparators = L"\\/:";
const Reason kInjectedFailure = ERROR_IO_DEVICE;

uint64_t processId() { return GetCurrentProcessId(); }

namespace {

uint64_t creationOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

uint64_t processStartTime() { return creationOf(GetCurrentProcess()); }

bool processRunning(uint64_t pid, uint64_t start) {
  if (pid == 0 || pid > 0xffffffffu) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  const uint64_t created = creationOf(process);
  CloseHandle(process);
  return alive && (created == 0 || created == start);
}

namespace {

// The path in the form every wide call accepts: past MAX_PATH only as a
// full path with the \\?\ prefix.
std::wstring longForm(const std::wstring& path) {
  // MAX_PATH is 260, so paths below 240 characters go through as they are. A path that already has
  // the prefix must not get it twice.
  if (path.size() < MAX_PATH - 20 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  // The measuring call counts the terminating zero, the filling call does not. That is why got
  // must be less than n, and why the string is cut to got afterwards.
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  // A network path takes a different prefix: \\server\share\f becomes \\?\UNC\server\share\f, its
  // two leading backslashes replaced.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::wstring reasonText(Reason why, const std::wstring& subject) { return SystemErrorText(why, subject); }

bool isFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(longForm(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A missing file and a folder both count as not read-only; on a folder the attribute does not mean
// that its contents are protected.
bool isReadOnly(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(longForm(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY);
}

Kind fileKind(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(longForm(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kAbsent : kSpecial;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return kFolder;
  if (a & FILE_ATTRIBUTE_DEVICE) return kSpecial;
  // Opened without access only to ask what it is; a pipe or a device is
  // not a disk file.
  const HANDLE f = CreateFileW(longForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return kRegular;  // held by another program: the rename will say
  const DWORD type = GetFileType(f);
  CloseHandle(f);
  return type == FILE_TYPE_DISK ? kRegular : kSpecial;
}

void keepPermissions(const std::wstring& /*temp*/, const std::wstring& /*target*/) {}

// The lock covers one byte far past the text in the file, so that the
// text (the holder's process id) stays readable while it is held.
File tryLock(const std::wstring& path, bool& busy, Reason& why) {
  busy = false;
  const File f = CreateFileW(longForm(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == kNoFile) {
    why = GetLastError();
    busy = why == ERROR_SHARING_VIOLATION;
    return kNoFile;
  }
  OVERLAPPED at = {};
  at.OffsetHigh = 0x40000000u;
  if (LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return f;
  why = GetLastError();
  busy = why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING;
  CloseHandle(f);
  return kNoFile;
}

void pause(unsigned milliseconds) { Sleep(milliseconds); }

// Shared for deletion only: a second Ctrl-C removes the temporaries of a
// run still writing them (each goes when the system closes it).
File createNew(const std::wstring& path, const std::wstring& /*like*/, Reason& why) {
  const File f = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == kNoFile) why = GetLastError();
  return f;
}

File openRead(const std::wstring& path, Reason& why) {
  // Other readers and writers are let in, but deletion is not shared, so the file cannot be
  // replaced while this handle is open.
  const File f = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == kNoFile) why = GetLastError();
  return f;
}

bool regularFileSize(File f, uint64_t& size) {
  LARGE_INTEGER n;
  if (GetFileType(f) != FILE_TYPE_DISK || !GetFileSizeEx(f, &n) || n.QuadPart < 0) return false;
  size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

// Bytes written (> 0), or 0 with why set.
size_t writeSome(File f, const unsigned char* p, size_t n, Reason& why) {
  DWORD written = 0;
  // A request is cut to 1 GiB to fit the DWORD count. The caller has to go on from the returned
  // number, which may be less than n.
  if (!WriteFile(f, p, static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30)), &written, nullptr) || written == 0) {
    why = GetLastError();
    return 0;
  }
  return written;
}

// A write with an offset moves a synchronous handle's position: it is put
// back at the end, where the appends go.
bool writeAt(File f, uint64_t offset, const unsigned char* p, size_t n, Reason& why) {
  while (n > 0) {
    OVERLAPPED at = {};
    // The 64-bit offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(f, p, static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30)), &written, &at) || written == 0) {
      why = GetLastError();
      return false;
    }
    p += written;
    n -= written;
    offset += written;
  }
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(f, zero, nullptr, FILE_END)) {
    why = GetLastError();
    return false;
  }
  return true;
}

// Bytes read, 0 at the end; false with why set on failure.
bool readSome(File f, unsigned char* p, size_t n, size_t& got, Reason& why) {
  DWORD count = 0;
  // Success with a count of zero is how a file's end shows itself, so it is passed on as got = 0
  // and not as a failure.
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
    // Only the two refusals that may pass are retried. Attempts run from 0 to 50 with 10 ms
    // between them, 500 ms of waiting in all. After a late success why still holds the last
    // refusal, so the return value decides.
    if ((why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    Sleep(10);
  }
}

void removeFile(const std::wstring& path) { DeleteFileW(longForm(path).c_str()); }

}  // namespace hostfiles

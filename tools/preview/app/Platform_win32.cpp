#include "app/Platform.h"

// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "hostsdk/files.h"

namespace velquin::preview::platform {

std::vector<std::string> Utf8Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) args.push_back(NativePath(wide[i]));
  // The array and its strings are one allocation, released only after the loop has copied them.
  if (wide) LocalFree(wide);
  return args;
}

std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string p = NativePath(std::wstring(path, n).c_str());
  return p.substr(0, p.find_last_of("\\/") + 1);
}

void UseUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in LF as a script reading the output expects, not CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

uint64_t AvailableMemoryBytes() {
  MEMORYSTATUSEX status;
  // The call fails unless the size is set first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullAvailPhys;
}

namespace {
void (*stopHandler)() = nullptr;

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  if (stopHandler) stopHandler();
  // After these the system ends the process once the handler returns: the
  // run is given a few seconds to remove its temporaries and exit itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}
}  // namespace

void InstallStopHandler(void (*onStop)()) {
  stopHandler = onStop;
  // A process started with Ctrl-C ignored (as "start /b" does) is given it
  // back, so that the handler sees it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveFileNow(const char* utf8Path) { DeleteFileW(WidePath(utf8Path).c_str()); }

void EndProcessNow(const char* line, int code) {
  DWORD written = 0;
  DWORD n = 0;
  while (line[n]) ++n;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, n, &written, nullptr);
  // The other threads are stopped where they are; the system closes the
  // files and releases the locks.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached; tells the compiler the call does not return
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

FileIdentity IdentityOf(const std::string& utf8Path) {
  FileIdentity id;
  const std::wstring wide = WidePath(utf8Path);
  // Without a buffer the call returns the size including the terminating zero, with one the length
  // without it. For C:\a that is 5, then 4, and the resize drops the zero.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    id.fullPath.assign(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, id.fullPath.data(), nullptr);
    id.fullPath.resize(got < n ? got : 0);
  }
  if (id.fullPath.empty()) id.fullPath = wide;
  CharLowerBuffW(id.fullPath.data(), static_cast<DWORD>(id.fullPath.size()));
  // No access asked: only the identity is read; folders need backup semantics.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
      id.exists = true;
      id.device = info.dwVolumeSerialNumber;
      // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
      id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(file);
  }
  return id;
}

bool IsFolder(const std::string& utf8Path) {
  const DWORD attributes = GetFileAttributesW(WidePath(utf8Path).c_str());
  // The failure value has every bit set, the directory bit included, so it is ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace velquin::preview::platform

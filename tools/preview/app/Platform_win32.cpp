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
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullAvailPhys;
}

namespace {
bool (*stopHandler)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  return stopHandler && stopHandler() ? TRUE : FALSE;
}
}  // namespace

void InstallStopHandler(bool (*onStop)()) {
  stopHandler = onStop;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

FileIdentity IdentityOf(const std::string& utf8Path) {
  FileIdentity id;
  const std::wstring wide = WidePath(utf8Path);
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
      id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(file);
  }
  return id;
}

bool IsFolder(const std::string& utf8Path) {
  const DWORD attributes = GetFileAttributesW(WidePath(utf8Path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace velquin::preview::platform

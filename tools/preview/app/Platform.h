// The few operating-system calls the program makes, behind one interface so
// that everything else in app/ builds and is tested on every platform:
// Platform_win32.cpp for the program, Platform_posix.cpp for native tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velquin::preview::platform {

// The program's arguments, the program name first, as UTF-8.
std::vector<std::string> Utf8Arguments();

// The folder of the running program, with a trailing separator (UTF-8).
std::string ProgramFolder();

// Makes the console show UTF-8 output as such, and stdout and stderr write
// their bytes unchanged (LF line ends).
void UseUtf8Console();

// Physical memory free for new allocations, in bytes; UINT64_MAX when unknown.
uint64_t AvailableMemoryBytes();

// Calls onStop (which must be async-safe: flags and the two calls below) on
// Ctrl-C, Ctrl-Break or the console closing, and natively on SIGINT, SIGTERM
// and SIGHUP.
void InstallStopHandler(void (*onStop)());

// For the stop handler, async-safe: removes a file (UTF-8 name), and ends
// the process at once with the exit code after writing line to stderr.
void RemoveFileNow(const char* utf8Path);
[[noreturn]] void EndProcessNow(const char* line, int code);

// Whether stderr is a terminal (a progress bar is drawn only there).
bool StderrIsTerminal();

// What makes two names the same file: the device and file number of an
// existing file, else the full path, case-folded where the file system
// compares names without case.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0, file = 0;
  std::wstring fullPath;

  bool operator==(const FileIdentity& o) const {
    if (exists && o.exists) return device == o.device && file == o.file;
    return fullPath == o.fullPath;
  }
};
FileIdentity IdentityOf(const std::string& utf8Path);

// Whether the path names an existing folder.
bool IsFolder(const std::string& utf8Path);

}  // namespace velquin::preview::platform

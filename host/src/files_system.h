// The system calls behind the host's staged files (hostsdk/files.h),
// one implementation per platform: files_win.cpp (wide Win32 calls) and
// files_posix.cpp (POSIX calls on UTF-8 names). A failure leaves its reason
// in `why`: a GetLastError code on Windows, an errno value elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostfiles {

#ifdef _WIN32
typedef void* File;  // a HANDLE
#else
typedef int File;  // a descriptor
#endif
typedef unsigned long Reason;

extern const File kNoFile;
extern const Reason kExists;         // what creating an existing file fails with
extern const wchar_t* const kSeparators;  // characters that end a path's folder part
extern const Reason kInjectedFailure;     // an input/output error, for StagedFile::FailStep

uint64_t processId();
// When this process started, in the system's units: with the process id it
// names the run, so that a process id the system gives again later is not
// taken for it.
uint64_t processStartTime();
// Whether the process with that id and start time still runs; true when
// that cannot be told (the process is not ours to query).
bool processRunning(uint64_t pid, uint64_t start);
// What a path names, following a symbolic link; a link to nothing is absent
// (replacing it replaces the link).
enum Kind { kAbsent, kRegular, kFolder, kSpecial };
Kind fileKind(const std::wstring& path);
// Gives the temporary the target's permissions as they are now (natively;
// nothing on Windows, where a read-only target is refused instead).
void keepPermissions(const std::wstring& temp, const std::wstring& target);
// Opens (creating it if needed) the file at path and takes an exclusive
// lock on it without waiting; kNoFile when it cannot, with busy set when
// another open file holds the lock. The system releases the lock when the
// file is closed or the process ends.
File tryLock(const std::wstring& path, bool& busy, Reason& why);
// Waits about that long.
void pause(unsigned milliseconds);
std::wstring reasonText(Reason why, const std::wstring& subject);
bool isFolder(const std::wstring& path);
// Whether the file is one that must not be replaced because the user marked
// it read-only: on Windows its read-only attribute; never natively, where a
// replaced file keeps its permissions instead.
bool isReadOnly(const std::wstring& path);
// Creates a file that must not exist yet, for writing; natively with the
// permissions of the file `like` when that exists.
File createNew(const std::wstring& path, const std::wstring& like, Reason& why);
File openRead(const std::wstring& path, Reason& why);
// The size of an open regular file; false for anything else (a device, a
// pipe), whose size is only known by reading it.
bool regularFileSize(File f, uint64_t& size);
// Bytes written (> 0), or 0 with why set.
size_t writeSome(File f, const unsigned char* p, size_t n, Reason& why);
// Bytes read into got (0 at the end); false with why set on failure.
bool readSome(File f, unsigned char* p, size_t n, size_t& got, Reason& why);
// Writes n bytes at offset without moving the file's position; false with
// why set on failure.
bool writeAt(File f, uint64_t offset, const unsigned char* p, size_t n, Reason& why);
bool flush(File f, Reason& why);
bool closeFile(File f, Reason& why);
// Renames from over to, replacing it.
bool replaceFile(const std::wstring& from, const std::wstring& to, Reason& why);
void removeFile(const std::wstring& path);

}  // namespace hostfiles

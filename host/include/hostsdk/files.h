// Whole files as the host and its programs write and read them: a write goes
// to a fresh temporary file and replaces the target only when complete; a
// read stops at a bound; every failure names the file and the system's
// reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostsdk/strings.h"

// Writes size bytes at data to path. The bytes go to a temporary file that
// did not exist before (created exclusively, a short unique name in the
// target's folder, so a target name near the file system's limit still
// works), flushed to disk and renamed over the target. On any failure the
// temporary is removed, the target is left as it was, false is returned and
// *error (if given) names the file and the system's reason.
HOSTSDK_API bool WriteFileAtomically(const MCHAR* path, const void* data, size_t size, MSTR* error);

// Reads the whole file into bytes. A file of more than maxBytes bytes is
// refused without reading past the bound (so an endless device fails fast);
// on failure bytes is empty and *error names the file and the reason.
HOSTSDK_API bool ReadFileBounded(const MCHAR* path, uint64_t maxBytes, std::vector<unsigned char>& bytes, MSTR* error);

// The text of a C library error number (strerror).
HOSTSDK_API std::wstring ErrnoText(int code);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError), with the code,
// and with any insert such as %1 replaced by subject, so that no placeholder
// reaches a message.
HOSTSDK_API std::wstring SystemErrorText(unsigned long code, const std::wstring& subject = L"the file");
#endif

// Checks that a file can be created in the folder of path, by creating and
// removing a temporary there; false otherwise, with *error naming the
// folder and the reason ("no file can be created in the folder ..."), for
// the caller to put after its own words. Leaves the folder as it was.
HOSTSDK_API bool CanCreateFileBeside(const MCHAR* path, MSTR* error);

// A wide text in UTF-8 and back (wide is UTF-16 on Windows, whole code
// points elsewhere), for file names and messages.
HOSTSDK_API std::string NativePath(const MCHAR* path);
HOSTSDK_API std::wstring WidePath(const std::string& utf8);

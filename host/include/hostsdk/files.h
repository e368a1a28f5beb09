// Whole files as the host and its programs write and read them: a write goes
// to a fresh temporary file and replaces the target only when complete; a
// read stops at a bound; every failure names the file and the system's
// reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsdk/strings.h"

// A file that replaces its target only when complete. Create makes a
// temporary that did not exist before (created exclusively, a short unique
// name in the target's folder, so a target name near the file system's limit
// still works); Write adds bytes to it; Finish flushes it to disk and closes
// it; Replace renames it over the target. Discard (and the destructor)
// removes the temporary, never the target.
//
// On any failure the temporary is removed, the target is left as it was,
// false is returned and *error (if given) names the target and the system's
// reason; every later call fails with the same text.
//
// The target keeps its permissions natively (a 0640 file replaced stays
// 0640). On Windows a target marked read-only is refused, at Create and
// again at Replace ("it is read-only"), as saving over such a file fails in
// other programs: replacing it would silently drop the mark, since the file
// put in its place is a new one.
class HOSTSDK_API StagedFile {
 public:
  // The steps that tests can make fail (FailStep).
  enum Step { kWrite, kFlush, kReplace, kStepCount };

  StagedFile();
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary for target (a file staged before is discarded).
  bool Create(const MCHAR* target, MSTR* error);
  // Appends size bytes; small pieces are gathered into a bounded buffer.
  bool Write(const void* data, size_t size, MSTR* error);
  // Bytes written so far (buffered ones included), where the next Write goes.
  uint64_t Size() const;
  // Overwrites size bytes at offset, within what was written, without moving
  // where the next Write goes: for a table at a file's start that is known
  // only once the rest is written.
  bool Patch(uint64_t offset, const void* data, size_t size, MSTR* error);
  // Writes what is buffered, flushes the file to disk and closes it.
  bool Finish(MSTR* error);
  // Renames the finished temporary over the target (finishing it first if
  // needed).
  bool Replace(MSTR* error);
  // Removes the temporary if one is left; the target is not touched.
  void Discard();

  // The target given to Create, and the temporary ("" once replaced,
  // discarded or failed).
  const MCHAR* Target() const;
  const MCHAR* Temporary() const;

  // Test hook: the step fails, as if the system had reported an input/output
  // error, for the staged file that reaches it after `after` more successful
  // passes of that step in this process; once. ClearFailures cancels every
  // pending failure.
  static void FailStep(Step step, int after = 0);
  static void ClearFailures();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes size bytes at data to path through a StagedFile: the target is
// replaced only by the complete, flushed bytes. On any failure the temporary
// is removed, the target is left as it was, false is returned and *error (if
// given) names the file and the system's reason.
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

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
// The target must be absent or a regular file (a symbolic link is judged by
// what it names, and replaced itself: the file it named is left as it was)
// whose name fits the folder (255) and is not a Windows device name (NUL,
// CON, COM1 ..., whatever the extension); Create refuses any other, and
// Replace checks again.
//
// The temporary is named "~vq<process id>-<process start>-<nonce>.tmp", so
// that RemoveAbandonedTemporaries can tell one whose process is gone.
//
// The target keeps its permissions natively, as they are at Replace (a 0640
// file replaced stays 0640). On Windows a target marked read-only is refused, at Create and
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

// The checks Create and Replace make on a target (absent or a regular file,
// a name the folder takes, not a device name, not read-only on Windows):
// false with *error naming the target and why, for a caller that checks
// every target before it replaces the first.
HOSTSDK_API bool CanReplace(const MCHAR* target, MSTR* error);

// Removes, in the folder, the temporaries of staged files (their names only)
// whose process no longer runs: left by a run that was killed. Returns how
// many it found.
HOSTSDK_API size_t RemoveAbandonedTemporaries(const MCHAR* folder);

// An exclusive lock, across processes, on a file that serves only as the
// lock (created if missing, and left in place: removing it would let two
// runs lock two different files, so it belongs in a folder of its own). The system releases it when the process
// ends, however it ends.
class HOSTSDK_API FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock, waiting up to waitMs while another holds it, and writes
  // this process's id into the file. False with *error naming the file and,
  // when another run holds it, that run's process id.
  bool Acquire(const MCHAR* path, unsigned long waitMs, MSTR* error);
  void Release();
  // After an Acquire that waited in vain: the process id of the run that
  // held the lock (0 when unknown).
  uint64_t Holder() const;
  // After an Acquire that failed: whether another held the lock (else the
  // lock file could not be made).
  bool Busy() const;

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

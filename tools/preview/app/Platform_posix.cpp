/*
 * Answers system questions through /proc, sysconf and stat, and turns three signals into one
 * callback. InstallStopHandler keeps the callback in stopHandler and OnSignal calls it inside the
 * signal handler, so RemoveFileNow and EndProcessNow keep to unlink, write and _exit. Failed
 * lookups show in the returned value, such as an empty folder or UINT64_MAX.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/Platform.h"
#include "hostsdk/files.h"

namespace velquin::preview::platform {

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  return args;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  const std::string p = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  // When readlink fails, p is empty and npos + 1 wraps to 0, giving an empty folder; "/opt/v/tool"
  // gives "/opt/v/".
  return p.substr(0, p.find_last_of('/') + 1);
}

void UseUtf8Console() {}

uint64_t AvailableMemoryBytes() {
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

namespace {
void (*stopHandler)() = nullptr;

void OnSignal(int) {
  if (stopHandler) stopHandler();
}
}  // namespace

void InstallStopHandler(void (*onStop)()) {
  // Stored before the signals are hooked, so that one arriving at once finds it.
  stopHandler = onStop;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void RemoveFileNow(const char* utf8Path) { unlink(utf8Path); }

void EndProcessNow(const char* line, int code) {
  size_t n = 0;
  while (line[n]) ++n;
  if (write(STDERR_FILENO, line, n) < 0) {
  }
  // Unlike exit, this runs no destructors and flushes no stdio, neither of which is
  // async-signal-safe.
  _exit(code);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

FileIdentity IdentityOf(const std::string& utf8Path) {
  FileIdentity id;
  std::error_code ec;
  // Resolves the part of the path that exists and keeps the rest, so a file not yet made can be
  // compared.
  const std::filesystem::path full =
      std::filesystem::weakly_canonical(std::filesystem::absolute(utf8Path, ec), ec);
  id.fullPath = WidePath(ec ? utf8Path : full.string());
  struct stat st;
  if (stat(utf8Path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
  }
  return id;
}

bool IsFolder(const std::string& utf8Path) {
  struct stat st;
  return stat(utf8Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velquin::preview::platform

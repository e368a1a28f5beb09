/*
 * Runs the preview program as a child process and returns its exit code, output and peak memory,
 * with helpers that make scratch folders, list them, write OBJ text and compare images. Both
 * public run functions go through Run, which sends the child's output to two temporary files,
 * polls the child until it ends, then reads and deletes them. Run changes the environment, and for
 * an interrupt also the console, of the test process itself, so runs must follow one another and
 * not overlap on several threads.
 */
#include "RunPreview.h"

#include <psapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace preview_test {

namespace fs = std::filesystem;

// The process id keeps test programs running side by side apart, and the counter does the same for
// several workspaces in one process.
Workspace::Workspace() {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("velquin-preview-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
  // A folder left by an earlier process with the same id would otherwise be taken over with its
  // old files, since create_directories accepts an existing folder.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

Workspace::~Workspace() {
  // With an error code a failed removal is ignored; an exception leaving the destructor would end
  // the whole test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path Workspace::Write(const std::string& name, const std::string& text) const {
  const fs::path p = path_ / name;
  // Binary mode keeps "\n" a single byte on Windows. The temporary stream closes at the end of
  // this statement, so the file is complete before its path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::vector<std::string> Workspace::Files() const {
  std::vector<std::string> names;
  // The order is whatever the directory yields, so a caller that needs a fixed one must sort.
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().u8string());
  return names;
}

std::map<std::string, FileState> Workspace::ListingOf(const fs::path& folder) {
  std::map<std::string, FileState> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    FileState& f = files[e.path().filename().u8string()];
    f.folder = e.is_directory();
    f.time = static_cast<long long>(e.last_write_time().time_since_epoch().count());
    // A subfolder is recorded by kind and time alone, with size 0, and is not descended into.
    if (f.folder) continue;
    f.size = static_cast<unsigned long long>(e.file_size());
    // Above 1,048,576 bytes the contents stay empty, and two such files are told apart by size and
    // time.
    if (f.size <= (1u << 20)) {
      std::ifstream in(e.path(), std::ios::binary);
      f.contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

fs::path BinDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

namespace {

// A file that cannot be opened reads as an empty string. Binary mode keeps line ends as the
// program wrote them.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The handle is marked inheritable because a child receives no others. The caller closes it.
HANDLE InheritableFile(const fs::path& p) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

// Starts the program; with `ready`, on a console of its own, sent a Ctrl-C
// once ready() holds.
RunResult Run(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env,
              const std::function<bool()>* ready, bool* sent) {
  const fs::path exe = BinDir() / "velquin-preview.exe";
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  // The quotes keep an argument with spaces in one piece. Nothing inside is escaped, so an
  // argument must not contain a double quote.
  for (const std::string& a : args) cmd += L" \"" + fs::u8path(a).wstring() + L"\"";
  // The child inherits this process's environment, with env added for it alone.
  std::vector<std::wstring> added;
  for (const std::string& e : env) {
    const std::wstring w = fs::u8path(e).wstring();
    // Splits at the first '=', so "A=b=c" sets A to "b=c".
    const size_t eq = w.find(L'=');
    added.push_back(w.substr(0, eq));
    SetEnvironmentVariableW(added.back().c_str(), w.substr(eq + 1).c_str());
  }
  // Output goes to files outside the folder under test.
  static std::atomic<int> counter{0};
  const int n = counter++;
  const fs::path outFile = fs::temp_directory_path() / ("velquin-preview-out-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n));
  const fs::path errFile = fs::path(outFile.wstring() + L".err");
  HANDLE out = InheritableFile(outFile), err = InheritableFile(errFile);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets a mutable copy, with the terminator
  // that the string's range leaves out.
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(L'\0');
  // A console event needs a console: the program gets one of its own, which
  // this process attaches to to send the event.
  const DWORD flags = ready ? CREATE_NEW_CONSOLE : 0;
  // Under Wine on a loaded machine a process start now and then fails
  // outright; a start is tried again, since no test is about starting.
  BOOL ok = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (attempt > 0) Sleep(250);
    ok = CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        cwd.wstring().c_str(), &si, &pi);
    // Read at once, before the sleep or the CloseHandle calls can replace the error.
    if (!ok) startError = GetLastError();
  }
  CloseHandle(out);
  CloseHandle(err);
  // Done before the throw below, so that a failed start does not leave the variables to later
  // runs.
  for (const std::wstring& name : added) SetEnvironmentVariableW(name.c_str(), nullptr);
  if (!ok) throw std::runtime_error("cannot start velquin-preview.exe (error " + std::to_string(startError) + ")");
  RunResult r;
  // The peak as the system reports it while the program runs (Wine reports
  // nothing for a process that has ended).
  bool waiting = ready != nullptr;
  // The body runs before the first wait, so even a short run is sampled. The 2 ms wait paces both
  // the memory readings and the calls of ready().
  do {
    if (waiting && (*ready)()) {
      waiting = false;
      // This process joins the program's console to send the event, and
      // ignores the event itself; then it leaves the console again.
      FreeConsole();
      if (AttachConsole(pi.dwProcessId)) {
        // Event group 0 reaches the processes sharing the console, this one included, so it must
        // ignore Ctrl-C before the event goes out.
        SetConsoleCtrlHandler(nullptr, TRUE);
        *sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
      }
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters)) {
      r.peakBytes = std::max<unsigned long long>({r.peakBytes, counters.PeakPagefileUsage, counters.PeakWorkingSetSize});
    }
  } while (WaitForSingleObject(pi.hProcess, 2) == WAIT_TIMEOUT);
  GetExitCodeProcess(pi.hProcess, &r.code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Read after the process has ended, when its output is complete.
  r.out = ReadText(outFile);
  r.err = ReadText(errFile);
  std::error_code ec;
  fs::remove(outFile, ec);
  fs::remove(errFile, ec);
  return r;
}

}  // namespace

RunResult RunPreview(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env) {
  return Run(args, cwd, env, nullptr, nullptr);
}

RunResult RunPreviewAndInterrupt(const std::vector<std::string>& args, const fs::path& cwd,
                                 const std::function<bool()>& ready, bool& sent) {
  // Run sets this only when it attaches and sends, so a program that ends before ready() holds
  // leaves it false.
  sent = false;
  return Run(args, cwd, {}, &ready, &sent);
}

velquin::render::Image ReadExr(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return velquin::render::DecodeExr(bytes);
}

std::string GridObj(int cols, int rows, float size) {
  std::ostringstream obj;
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i <= cols; ++i) obj << "v " << (i - cols / 2.0f) * size << " " << (j - rows / 2.0f) * size << " 0\n";
  }
  // OBJ indices start at 1 and rows hold cols + 1 vertices: with cols = 2, at(0, 1) is 4.
  auto at = [&](int i, int j) { return j * (cols + 1) + i + 1; };
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      obj << "f " << at(i, j) << " " << at(i + 1, j) << " " << at(i + 1, j + 1) << "\n";
      obj << "f " << at(i, j) << " " << at(i + 1, j + 1) << " " << at(i, j + 1) << "\n";
    }
  }
  return obj.str();
}

std::string QuadsObj(const std::vector<std::array<float, 4>>& uvRects, bool withUvs) {
  std::ostringstream s;
  int base = 1;
  // An empty list still gives one quad, but only with withUvs false, since uvRects[q] is read
  // otherwise.
  for (size_t q = 0; q < std::max<size_t>(uvRects.size(), 1); ++q) {
    const float x = static_cast<float>(q) * 3;
    s << "v " << x << " 0 0\nv " << x + 2 << " 0 0\nv " << x + 2 << " 2 0\nv " << x << " 2 0\n";
    if (withUvs) {
      const auto& r = uvRects[q];
      // The UV corners follow the order of the vertices, so one index serves both. Quad q yields
      // faces 2q and 2q + 1.
      s << "vt " << r[0] << " " << r[1] << "\nvt " << r[2] << " " << r[1] << "\nvt " << r[2] << " " << r[3]
        << "\nvt " << r[0] << " " << r[3] << "\n";
      s << "f " << base << "/" << base << " " << base + 1 << "/" << base + 1 << " " << base + 2 << "/"
        << base + 2 << "\n";
      s << "f " << base << "/" << base << " " << base + 2 << "/" << base + 2 << " " << base + 3 << "/"
        << base + 3 << "\n";
    } else {
      s << "f " << base << " " << base + 1 << " " << base + 2 << "\nf " << base << " " << base + 2 << " "
        << base + 3 << "\n";
    }
    base += 4;
  }
  return s.str();
}

std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

RunResult RunTo(const Workspace& ws, std::vector<std::string> args, const std::string& output) {
  args.push_back("-o");
  args.push_back((ws / output).string());
  return RunPreview(args, ws.path());
}

bool SameBits(const velquin::render::Image& a, const velquin::render::Image& b) {
  // Sizes are compared first so that memcmp stays within both buffers. As bits, 0 and -0 differ,
  // while equal NaN patterns match.
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(AColor)) == 0;
}

}  // namespace preview_test

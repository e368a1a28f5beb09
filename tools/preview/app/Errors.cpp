#include <cerrno>
#include <cstdio>
#include <new>

#include "CLI/CLI.hpp"
#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Platform.h"
#include "app/Progress.h"
#include "hostsdk/files.h"
#include "image/Image.h"
#include "mesh/MeshLoader.h"

namespace velquin::preview {

std::string Narrow(const std::wstring& text) { return NativePath(text.c_str()); }

std::wstring Widen(const std::string& text) { return WidePath(text); }

void CheckInputFile(const std::string& what, const std::string& path) {
  if (platform::IsFolder(path)) throw AppError(kExitInput, what + " " + path + " is a folder, not a file");
  errno = 0;
#ifdef _WIN32
  std::FILE* file = _wfopen(WidePath(path).c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file) {
    std::fclose(file);
    return;
  }
  const int code = errno;
  throw AppError(kExitInput, path + ": cannot open the file" + (code ? ": " + NativePath(ErrnoText(code).c_str()) : ""));
}

namespace {
bool strictWarnings = false;
std::vector<std::string>& Given() {
  static std::vector<std::string> given;
  return given;
}
}  // namespace

void SetStrictWarnings(bool strict) { strictWarnings = strict; }

const std::vector<std::string>& WarningsGiven() { return Given(); }

void Warn(const std::string& text) {
  if (strictWarnings) throw AppError(kExitUsage, text + " (a warning, which --strict makes an error)");
  Given().push_back(text);
  std::fprintf(stderr, "velquin-preview: warning: %s\n", text.c_str());
}

int ExitForCurrentError() {
  const auto fail = [](ExitCode code, const std::string& text) {
    std::fprintf(stderr, "velquin-preview: error: %s\n", text.c_str());
    return static_cast<int>(code);
  };
  try {
    throw;
  } catch (const AppError& e) {
    return fail(e.code, e.what());
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, e.what());
  } catch (const render::MeshError& e) {
    return fail(kExitInput, e.what());
  } catch (const render::ImageError& e) {
    return fail(kExitOutput, e.what());
  } catch (const CancelError&) {
    const std::string& stage = RunProgress().stage();
    return fail(kExitRender, "cancelled; nothing was written" + (stage.empty() ? "" : " (stopped while " + stage + ")"));
  } catch (const std::bad_alloc&) {
    return fail(kExitRender, "render failed: out of memory");
  } catch (const std::exception& e) {
    return fail(kExitRender, std::string("render failed: ") + e.what());
  } catch (...) {
    return fail(kExitRender, "render failed: unknown error");
  }
}

}  // namespace velquin::preview

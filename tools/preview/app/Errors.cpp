/*
 * Turns failures and warnings into the text and exit codes the program ends with. Code that fails
 * throws, and a catch handler in the caller asks for the current exception's code and message,
 * printed as one line on stderr. Warnings go through one function that prints them, keeps them for
 * the run's report and copies them to a capture when one is set, or throws in strict mode. The
 * warning state is shared by the whole process and changed under one mutex.
 */
#include <cerrno>
#include <cstdio>
#include <mutex>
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

// Copies well-formed UTF-8 unchanged and writes each other byte, control characters and DEL
// included, as \xNN, so that a file name cannot break the line or steer the terminal. A backslash
// passes as it is, so the result cannot be turned back into the original.
std::string PrintableUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The length of the sequence c starts, and the range of its second
    // byte (which rules out overlong forms, surrogates and values past
    // U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0x20 && c < 0x7F) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // A length of 0 marks a byte that cannot start a sequence. The bounds test comes first, so a
    // sequence cut off by the end of the text is never read past it.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char b = p[i + k];
      valid = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // Only the first byte is escaped, and the scan resumes at the next one, so a valid character
    // after a broken sequence survives: the bytes C3 28 become "\xC3(".
    static const char* const kHex = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  return out;
}

void CheckInputFile(const std::string& what, const std::string& path) {
  // Tested before opening, since on some systems fopen opens a folder for reading and the failure
  // would show only at the first read.
  if (platform::IsFolder(path)) throw AppError(kExitInput, what + " " + path + " is a folder, not a file");
  // Cleared so that a code left by an earlier call is not reported; 0 after a failed open leaves
  // the reason out of the message.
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
std::mutex warningMutex;
// Not owned: the capture has to stay alive until CaptureWarnings is called with another one or
// with null.
WarningCapture* warningCapture = nullptr;
bool strictWarnings = false;
std::vector<std::string>& Given() {
  static std::vector<std::string> given;
  return given;
}
}  // namespace

void CaptureWarnings(WarningCapture* capture) {
  const std::lock_guard<std::mutex> lock(warningMutex);
  warningCapture = capture;
}

void SetStrictWarnings(bool strict) {
  const std::lock_guard<std::mutex> lock(warningMutex);
  strictWarnings = strict;
  Given().clear();  // a run's report lists its own warnings
}

// The reference is to the live list: a later Warn adds to it and SetStrictWarnings empties it.
const std::vector<std::string>& WarningsGiven() { return Given(); }

void Warn(const std::string& text) {
  const std::lock_guard<std::mutex> lock(warningMutex);
  // Thrown before the text is recorded or printed, so a strict run reports it once, as its error;
  // the lock is released as the exception leaves.
  if (strictWarnings) throw AppError(kExitUsage, text + " (a warning, which --strict makes an error)");
  Given().push_back(text);
  const std::string prefix = warningCapture ? warningCapture->prefix : std::string();
  std::fprintf(stderr, "velquin-preview: warning: %s%s\n", PrintableUtf8(prefix).c_str(),
               PrintableUtf8(text).c_str());
  if (warningCapture) warningCapture->lines.push_back(text);
}

// Rethrows the exception being handled to sort it by type, so it may be called only inside a catch
// handler; with no exception in flight, the bare throw ends the process. CancelError and bad_alloc
// derive from std::exception and must stay above its handler, or they would be reported as plain
// render failures.
Failure CurrentFailure() {
  try {
    throw;
  } catch (const AppError& e) {
    return {e.code, e.what()};
  } catch (const CLI::ParseError& e) {
    return {kExitUsage, e.what()};
  } catch (const render::MeshError& e) {
    return {kExitInput, e.what()};
  } catch (const render::ImageError& e) {
    return {kExitOutput, e.what()};
  } catch (const CancelError&) {
    const std::string& stage = RunProgress().stage();
    return {kExitRender, "cancelled; nothing was written" + (stage.empty() ? "" : " (stopped while " + stage + ")")};
  } catch (const std::bad_alloc&) {
    return {kExitRender, "render failed: out of memory"};
  } catch (const std::exception& e) {
    return {kExitRender, std::string("render failed: ") + e.what()};
  } catch (...) {
    return {kExitRender, "render failed: unknown error"};
  }
}

int ExitForCurrentError() {
  const Failure failure = CurrentFailure();
  std::fprintf(stderr, "velquin-preview: error: %s\n", PrintableUtf8(failure.message).c_str());
  return static_cast<int>(failure.code);
}

}  // namespace velquin::preview

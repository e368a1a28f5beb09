// How the program ends on bad input: one line on stderr and an exit code
// that says which kind of input was bad.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velquin::preview {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,   // unknown option, bad value, unknown parameter or enumeration name
  kExitInput = 3,   // mesh or settings file that cannot be read or is malformed
  kExitModule = 4,  // module that does not load, has the wrong version or lacks the texture class
  kExitOutput = 5,  // image or settings file that cannot be written
  kExitRender = 6,  // the render itself failed
  kExitBatch = 7,   // a batch ran, and one of its jobs or more failed
};

struct AppError : std::runtime_error {
  ExitCode code;
  AppError(ExitCode c, const std::string& message) : std::runtime_error(message), code(c) {}
};

// UTF-8 and the host's wide strings.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// The text as valid UTF-8 on one line: each byte that is not part of a
// valid UTF-8 sequence, and each control character, becomes \xNN. Every
// message goes through it, so that bytes quoted from a file (an EXR
// channel name, a line of a mesh) cannot make stderr invalid or split it.
std::string PrintableUtf8(const std::string& text);

// Throws AppError (exit 3) when the input file named by `what` ("the
// mesh", "--load") is a folder or cannot be opened, with the system's
// reason ("no such file or directory").
void CheckInputFile(const std::string& what, const std::string& path);

// One warning line on stderr, kept for the run's report. Under strict
// warnings (--strict) it is an error instead: Warn throws AppError (exit 2)
// with the warning's text.
void Warn(const std::string& text);
void SetStrictWarnings(bool strict);
// The warnings given so far, in order.
const std::vector<std::string>& WarningsGiven();

// While one is set, each warning line also names the job (prefix, such as
// "job 3 (line 4): ") and its text is kept in lines: a batch's jobs each
// report their own.
struct WarningCapture {
  std::string prefix;
  std::vector<std::string> lines;
};
void CaptureWarnings(WarningCapture* capture);

// The one place where failures become exit codes and their messages: call
// it in a catch block.
struct Failure {
  ExitCode code;
  std::string message;  // the error line without the program's prefix
};
Failure CurrentFailure();

// CurrentFailure's code, its message printed as an error line on stderr.
int ExitForCurrentError();

}  // namespace velquin::preview

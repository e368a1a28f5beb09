// Cancelling a run: Ctrl-C (or Ctrl-Break, or the console closing) asks the
// run to stop; the progress callback then throws CancelError, which the
// renderer passes back to its caller, so the program ends with an error and
// writes nothing.
#pragma once

#include <stdexcept>
#include <string>

namespace velquin::preview {

struct CancelError : std::runtime_error {
  CancelError() : std::runtime_error("cancelled") {}
};

// Installs the console handler (SIGINT, SIGTERM and SIGHUP natively),
// first thing in main, so that a stop at any moment is a cancel; once per
// process (the runs of a batch share it). A second stop ends the process at
// once, with exit code 6 and one line, after removing the run's temporaries
// that can be removed (a file still open is left for a later run to
// remove). For tests, VELQUIN_PREVIEW_CANCEL_AFTER=N asks for the stop at
// the N+1th progress report of the process, as a Ctrl-C at that moment
// would.
void InstallCancelHandler();

// Whether a stop was asked for.
bool StopRequested();

// Throws CancelError once a stop was asked for; called between the stages
// of a run.
void ThrowIfCancelled();
// The same, called with every progress report.
void OnProgressReport();

// The run's temporary files, for a second stop to remove: each is noted
// when created and forgotten once renamed or removed.
struct TemporaryNote;
TemporaryNote* NoteTemporary(const std::string& utf8Path);
void ForgetTemporary(TemporaryNote* note);

// While one lives, a second stop does not end the process: a commit's
// renames run under it.
struct RenamesUnderWay {
  RenamesUnderWay();
  ~RenamesUnderWay();
  RenamesUnderWay(const RenamesUnderWay&) = delete;
  RenamesUnderWay& operator=(const RenamesUnderWay&) = delete;
};

}  // namespace velquin::preview

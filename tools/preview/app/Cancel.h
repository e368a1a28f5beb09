// Cancelling a run: Ctrl-C (or Ctrl-Break, or the console closing) asks the
// run to stop; the progress callback then throws CancelError, which the
// renderer passes back to its caller, so the program ends with an error and
// writes nothing.
#pragma once

#include <stdexcept>

namespace velquin::preview {

struct CancelError : std::runtime_error {
  CancelError() : std::runtime_error("cancelled") {}
};

// Installs the console handler, once per process (the runs of a batch share
// it). A second Ctrl-C ends the process at once. For tests,
// VELQUIN_PREVIEW_CANCEL_AFTER=N asks for the stop at the N+1th progress
// report of the process, as a Ctrl-C at that moment would.
void InstallCancelHandler();

// Whether a stop was asked for.
bool StopRequested();

// Throws CancelError once a stop was asked for; called between the stages
// of a run.
void ThrowIfCancelled();
// The same, called with every progress report.
void OnProgressReport();

}  // namespace velquin::preview

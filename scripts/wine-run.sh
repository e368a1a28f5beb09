#!/bin/sh
# Runs a Windows program under Wine in a private prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made once (null graphics driver, so windows and dialogs work
# headless; no Mono or Gecko add-ons), one wineserver is kept alive across
# the programs of a test run, and Wine's own debug output is silenced.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The null driver needs no X server; never hand one to the test prefix.
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.velquin-ready" ]; then
    echo "wine-run: creating Wine prefix $WINEPREFIX (once)" >&2
    started=$(date +%s)
    wine wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
    touch "$WINEPREFIX/.velquin-ready"
    # CI keeps its log to what it has always said.
    if [ "${CI:-}" != true ]; then
      echo "wine-run: Wine prefix made in $(($(date +%s) - started)) s" >&2
    fi
  fi
) 9>"$WINEPREFIX.lock"

# Keep one server for the whole run; it ends a minute after its last client,
# or at once when the test command calls "wineserver -k". The server and the
# Wine services it starts (on the first program of a session) must not hold
# the caller's output open, so both are started here with their output sent
# away. wineserver exits 2 when a server is already running: its services
# were started with it, and the extra program that starts them (as long
# again as a short run of the program itself) is left out.
(
  flock 9
  started=0
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || started=$?
  if [ "$started" -ne 2 ]; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

# The program's output goes to files that are relayed to ours while it
# runs, and its exit ends the relay: a Wine process that the program starts
# and that outlives it (the desktop's explorer.exe, started by the first
# program to make a window, or a server started by the program itself)
# inherits the program's output and lives as long as any other Wine program
# of the run, and a caller that waits for the end of our output (ctest)
# would wait for all of them.
# At a terminal no such caller waits, and the program's own progress bar
# needs the terminal: it runs there directly.
if [ -t 1 ] || [ -t 2 ]; then
  exec wine "$@"
fi
relay=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
: >"$relay/out"
: >"$relay/err"
# (An asynchronous command's input is /dev/null unless it is given one, and
# it ignores SIGINT unless told otherwise: env gives it back.)
exec 3<&0
env --default-signal=INT wine "$@" <&3 >"$relay/out" 2>"$relay/err" 3<&- &
program=$!
# A signal to us goes on to the program as the same signal: Wine turns
# SIGINT into the console's Ctrl-C, which the program answers as a cancel.
trap 'kill -INT "$program" 2>/dev/null' INT
trap 'kill -TERM "$program" 2>/dev/null' TERM
trap 'kill -HUP "$program" 2>/dev/null' HUP
tail -n +1 -s 0.05 --pid="$program" -f "$relay/out" &
out=$!
tail -n +1 -s 0.05 --pid="$program" -f "$relay/err" >&2 &
err=$!
code=0
wait "$program" || code=$?
# A signal ends the first wait early: wait for the program itself.
while kill -0 "$program" 2>/dev/null; do wait "$program" || code=$?; done
wait "$out" "$err" || true
rm -rf "$relay"
exit "$code"

#!/usr/bin/python3
"""Runs a velquin-preview batch manifest on a Dask distributed cluster (Debian's
python3-distributed, for the system's Python: hence /usr/bin/python3).

    farm.py MANIFEST [--scheduler ADDRESS] [--workers N] [--shards S]
                     [--program PATH] [--wine-prefix DIR] [--threads T]
                     [--module PATH]

The manifest is split into S shards; each is one task that runs
`velquin-preview --batch MANIFEST --shard k/S` (under Wine through
scripts/wine-run.sh, unless this is Windows) in the folder farm.py runs in,
so the manifest's relative paths mean what they mean here. The result lines
of every shard are printed on stdout as each shard ends, the shards' own
messages on stderr. Without --scheduler the tasks run on a local cluster of
this machine's cores.

Exit code: 0 every job succeeded, 7 one job failed or more (every job has its
result line), 6 cancelled (Ctrl-C), 2 bad arguments, 1 a shard did not run
through (jobs without a result line, or the cluster failed).
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import uuid

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_CANCELLED, EXIT_BATCH = 0, 1, 2, 6, 7
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def job_count(manifest):
    """The jobs of the manifest: its lines that are not blank, as the program counts them."""
    count = 0
    with open(manifest, "rb") as f:
        for number, line in enumerate(f):
            if number == 0 and line.startswith(b"\xef\xbb\xbf"):
                line = line[3:]
            if line.rstrip(b"\r\n").strip(b" \t"):
                count += 1
    return count


def program_command(program, wine_prefix):
    """The command that starts the program: Wine for a Windows program elsewhere."""
    if os.name == "nt" or not program.lower().endswith(".exe"):
        return [program]
    return [os.path.join(REPO, "scripts", "wine-run.sh"), wine_prefix, program]


def run_shard(command, args, folder, stop_name):
    """One task: the program on one shard, stopped with Ctrl-C once the farm asks."""
    # Imported here so the task carries nothing of this script's process.
    import distributed

    stop = distributed.Event(stop_name)
    options = {"cwd": folder, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    if os.name == "nt":
        options["creationflags"] = subprocess.CREATE_NEW_PROCESS_GROUP
    else:
        # A Ctrl-C at the terminal reaches the farm alone, which sends one on.
        options["start_new_session"] = True
    with subprocess.Popen(command + args, **options) as proc:
        out, err = [], []
        readers = [threading.Thread(target=lambda s=s, b=b: b.append(s.read())) for s, b in
                   ((proc.stdout, out), (proc.stderr, err))]
        for r in readers:
            r.start()
        asked = False
        while proc.poll() is None:
            if not asked and stop.wait(timeout=0.2):
                asked = True
                proc.send_signal(signal.CTRL_BREAK_EVENT if os.name == "nt" else signal.SIGINT)
        for r in readers:
            r.join()
    return {"code": proc.returncode, "out": b"".join(out).decode("utf-8", "replace"),
            "err": b"".join(err).decode("utf-8", "replace")}


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Runs a velquin-preview batch manifest on a Dask cluster.")
    parser.add_argument("manifest", help="the manifest: JSON lines, a job each (see the README)")
    parser.add_argument("--scheduler", help="address of an existing Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, help="workers of the local cluster (default: one per core, "
                        "at most one per job)")
    parser.add_argument("--shards", type=int, help="tasks the manifest is split into (default: one per worker "
                        "thread, at most one per job)")
    parser.add_argument("--program", default=os.path.join(REPO, "build", "windows", "bin", "velquin-preview.exe"),
                        help="velquin-preview (default: the Windows build of this checkout)")
    parser.add_argument("--wine-prefix", default=os.path.join(REPO, "build", "windows", "wineprefix"),
                        help="the Wine prefix a Windows program runs in")
    parser.add_argument("--threads", type=int, help="--threads for every job that gives none (default on a "
                        "local cluster: the cores shared among the workers)")
    parser.add_argument("--module", help="the plug-in module (default: Velquin.dlt beside the program)")
    args = parser.parse_args(argv)
    for name in ("workers", "shards", "threads"):
        value = getattr(args, name)
        if value is not None and value < 1:
            parser.error(f"--{name} must be at least 1")
    if args.scheduler and args.workers:
        parser.error("--workers is for the local cluster; an existing scheduler has its own")
    return args


class Report:
    """The shards' results as they come: result lines on stdout, messages on stderr."""

    def __init__(self, futures, jobs):
        self.futures, self.jobs = futures, jobs
        self.results, self.broken, self.codes, self.done = {}, [], [], set()

    def gather(self):
        import distributed

        for future in distributed.as_completed([f for f in self.futures if f not in self.done]):
            self.done.add(future)
            self.take(self.futures[future], future)

    def take(self, shard, future):
        try:
            ran = future.result()
        except Exception as e:  # the task itself failed: the cluster's error
            self.broken.append(f"shard {shard}: the task failed: {e}")
            return
        self.codes.append(ran["code"])
        for line in ran["err"].splitlines():
            print(f"farm: shard {shard}: {line}", file=sys.stderr)
        for line in ran["out"].splitlines():
            line = line.strip()
            if not line:
                continue
            try:
                result = json.loads(line)
                self.results[int(result["job"])] = result
            except (ValueError, KeyError, TypeError):
                self.broken.append(f"shard {shard}: not a result line: {line[:200]}")
                continue
            print(json.dumps(result), flush=True)
        if ran["code"] not in (EXIT_OK, EXIT_BATCH, EXIT_CANCELLED):
            self.broken.append(f"shard {shard}: velquin-preview ended with exit code {ran['code']}")

    def exit_code(self, cancelled):
        for line in self.broken:
            print(f"farm: error: {line}", file=sys.stderr)
        missing = [job for job in range(self.jobs) if job not in self.results]
        failed = [job for job, result in self.results.items() if result.get("exit") != 0]
        print(f"farm: {len(self.results)} of {self.jobs} jobs reported, {len(failed)} failed", file=sys.stderr)
        if missing:
            print(f"farm: error: no result for jobs {', '.join(map(str, missing[:20]))}"
                  f"{', ...' if len(missing) > 20 else ''}", file=sys.stderr)
        if cancelled or EXIT_CANCELLED in self.codes:
            return EXIT_CANCELLED
        if self.broken or missing:
            return EXIT_FAILED
        return EXIT_BATCH if failed else EXIT_OK


def main(argv):
    args = parse_args(argv)
    try:
        jobs = job_count(args.manifest)
    except OSError as e:
        print(f"farm: error: cannot read the manifest {args.manifest}: {e.strerror}", file=sys.stderr)
        return EXIT_USAGE
    import distributed

    cores = os.cpu_count() or 1
    if args.scheduler:
        # The address and its security (tls://, and dask's distributed.comm.tls
        # settings) are Dask's own; a plain tcp:// scheduler trusts anyone who
        # reaches it.
        client = distributed.Client(args.scheduler)
        cluster = None
        threads = args.threads
    else:
        workers = args.workers or max(1, min(cores, jobs))
        # Threads in this process, talking in process: every task only waits
        # on its program, and nothing listens on the network.
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=False,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
        threads = args.threads or max(1, cores // workers)
    try:
        slots = sum(client.nthreads().values()) or 1
        shards = args.shards or max(1, min(slots, jobs))
        command = program_command(os.path.abspath(args.program), os.path.abspath(args.wine_prefix))
        options = ["--batch", os.path.abspath(args.manifest)]
        if threads:
            options += ["--threads", str(threads)]
        if args.module:
            options += ["--module", os.path.abspath(args.module)]
        stop_name = f"velquin-farm-stop-{uuid.uuid4().hex}"
        stop = distributed.Event(stop_name, client=client)
        futures = {}
        for k in range(1, shards + 1):
            future = client.submit(run_shard, command, options + ["--shard", f"{k}/{shards}"], os.getcwd(),
                                   stop_name, key=f"velquin-shard-{k}-of-{shards}-{stop_name}", pure=False)
            futures[future] = f"{k}/{shards}"
        print(f"farm: {jobs} jobs in {shards} shards on {slots} worker threads", file=sys.stderr)
        results = Report(futures, jobs)
        try:
            results.gather()
            return results.exit_code(cancelled=False)
        except KeyboardInterrupt:
            # Every shard's program cancels its job under way and starts no
            # other; their result lines still come back.
            print("farm: cancelling", file=sys.stderr)
            stop.set()
            results.gather()
            return results.exit_code(cancelled=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

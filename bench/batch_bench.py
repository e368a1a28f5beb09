#!/usr/bin/python3
"""Times a library of small jobs three ways: one velquin-preview --batch
process, one process per job, and scripts/farm.py on a local Dask cluster.
Each job renders (or bakes) a 20 x 20 grid of 800 triangles at 64 x 48;
every way runs ROUNDS times in turn and the median wall time of each is
printed, with its time per job and its ratio to one process per job.

Usage: bench/batch_bench.py [--jobs N] [--rounds R] [--bake] [--shards S ...]
                           [--program EXE] [--wine-prefix DIR]
Run it after building the Windows configuration; it works in a folder of
its own under the system's temporary folder and removes it.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def grid_obj(n=20):
    lines = []
    for j in range(n + 1):
        for i in range(n + 1):
            lines.append(f"v {i - n / 2} {j - n / 2} 0\nvt {i / n} {j / n}")
    at = lambda i, j: j * (n + 1) + i + 1  # noqa: E731
    for j in range(n):
        for i in range(n):
            a, b, c, d = at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)
            lines.append(f"f {a}/{a} {b}/{b} {c}/{c}\nf {a}/{a} {c}/{c} {d}/{d}")
    return "\n".join(lines) + "\n"


def timed(command, folder):
    start = time.perf_counter()
    run = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"batch_bench: {command[0]} ended with exit code {run.returncode}:\n{run.stderr.decode()[-2000:]}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bake", action="store_true", help="bake into UV space instead of a camera render")
    parser.add_argument("--shards", type=int, action="append", help="farm.py shards (default 1 and 4)")
    parser.add_argument("--program", default=os.path.join(REPO, "build", "windows", "bin", "velquin-preview.exe"))
    parser.add_argument("--wine-prefix", default=os.path.join(REPO, "build", "windows", "wineprefix"))
    args = parser.parse_args()
    shards = args.shards or [1, 4]
    start = [args.program] if os.name == "nt" else [os.path.join(REPO, "scripts", "wine-run.sh"),
                                                     args.wine_prefix, args.program]
    folder = tempfile.mkdtemp(prefix="velquin-batch-bench-")
    try:
        with open(os.path.join(folder, "grid.obj"), "w") as f:
            f.write(grid_obj())
        kind = ["--bake-uv", "--width", "64", "--height", "48"] if args.bake else ["--width", "64", "--height", "48"]
        jobs = [["grid.obj", *kind, "-o", f"j{i}.png"] for i in range(args.jobs)]
        with open(os.path.join(folder, "jobs.jsonl"), "w") as f:
            f.writelines(json.dumps({"args": job}) + "\n" for job in jobs)
        ways = {"one batch": lambda: timed(start + ["--batch", "jobs.jsonl"], folder),
                "a process per job": lambda: sum(timed(start + job, folder) for job in jobs)}
        for s in shards:
            ways[f"farm.py, {s} shard{'s' if s > 1 else ''}"] = lambda s=s: timed(
                [sys.executable, os.path.join(REPO, "scripts", "farm.py"), "jobs.jsonl", "--shards", str(s),
                 "--workers", str(s), "--program", args.program, "--wine-prefix", args.wine_prefix], folder)
        # One warm-up of each (the Wine prefix, the file cache), then the rounds in turn.
        for way in ways.values():
            way()
        times = {name: [] for name in ways}
        for _ in range(args.rounds):
            for name, way in ways.items():
                times[name].append(way())
        separate = statistics.median(times["a process per job"])
        print(f"{args.jobs} {'bakes' if args.bake else 'camera renders'} of 800 triangles at 64 x 48, "
              f"median of {args.rounds} rounds:")
        for name, values in times.items():
            median = statistics.median(values)
            print(f"  {name:22} {median:7.3f} s  {1000 * median / args.jobs:7.1f} ms/job  "
                  f"{median / separate:5.2f} x a process per job")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Sums the CPU time of a Windows program run under Wine by source file,
from a `perf record -F HZ` of the whole process and Wine's +loaddll trace of
the same run (which says where each module was loaded). Samples in the
program's and its modules' own code (the folder BIN's .exe and .dll/.dlt
files) are named by the file of the function they fall in, through the
modules' debug lines (the outermost of any inlined frames, so that a
library template inlined into a loop counts as that loop's file); the rest
by the library they fall in, or as the kernel.

Prints one line per group, "seconds<TAB>group", most first (seconds are
samples over HZ, summed over threads).

Usage: bench/perf_by_file.py PERF_DATA WINE_LOG BIN [--hz HZ]
"""
import argparse
import collections
import os
import re
import subprocess


def pe_header(path, objdump):
    """The module's preferred image base and its size in memory."""
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", out, re.M).group(1), 16)
    size = int(re.search(r"^SizeOfImage\s+([0-9a-fA-F]+)", out, re.M).group(1), 16)
    return base, size


def files_of(path, addresses, addr2line):
    """The source file (its last two path parts) of each address's
    outermost frame, or "(no line)"."""
    out = subprocess.run([addr2line, "-a", "-i", "-e", path] + ["%#x" % a for a in addresses],
                         capture_output=True, text=True, check=True).stdout
    result, current, frames = {}, None, []

    def close():
        if current is not None:
            where = frames[-1].split(" (")[0].rsplit(":", 1)[0] if frames else "??"
            result[current] = "(no line)" if where.startswith("??") else "/".join(where.split("/")[-2:])

    for line in out.splitlines():
        if line.startswith("0x"):
            close()
            current, frames = int(line, 16), []
        else:
            frames.append(line)
    close()
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("perf_data")
    parser.add_argument("wine_log")
    parser.add_argument("bin")
    parser.add_argument("--hz", type=float, default=999)
    parser.add_argument("--tools", default="x86_64-w64-mingw32-", help="prefix of objdump and addr2line")
    args = parser.parse_args()

    # 'Loaded L"Z:\\...\\bin\\Velquin.dlt" at 0000000001620000: native'
    modules = []
    with open(args.wine_log, errors="replace") as f:
        for line in f:
            m = re.search(r'Loaded L"([^"]*)" at ([0-9A-Fa-f]+): native', line)
            if not m:
                continue
            name = m.group(1).replace("\\\\", "\\").split("\\")[-1]
            path = os.path.join(args.bin, name)
            if os.path.isfile(path):
                base, size = pe_header(path, args.tools + "objdump")
                modules.append((int(m.group(2), 16), size, base, name, path))

    script = subprocess.run(["perf", "script", "-i", args.perf_data, "-F", "ip,dso"],
                            capture_output=True, text=True, check=True).stdout
    groups = collections.Counter()
    in_module = collections.defaultdict(collections.Counter)  # module -> preferred-base address -> samples
    for line in script.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        ip, dso = int(parts[0], 16), parts[1].strip("()")
        for load, size, base, name, path in modules:
            if load <= ip < load + size:
                in_module[(name, path)][ip - load + base] += 1
                break
        else:
            if "kernel" in dso:
                groups["kernel"] += 1
            elif dso.startswith("/tmp/perf-"):
                groups["other Windows code"] += 1
            else:
                groups[os.path.basename(dso)] += 1
    for (name, path), counts in in_module.items():
        where = files_of(path, sorted(counts), args.tools + "addr2line")
        for address, n in counts.items():
            groups["%s: %s" % (name, where.get(address, "(no line)"))] += n
    for group, n in groups.most_common():
        print("%.3f\t%s" % (n / args.hz, group))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs clang's lock analysis over every source of the libraries that share
state between threads (common, server/core, client/media, client/core,
client/ui), using the compile commands of an existing build tree, whatever
compiler that tree was built with. The analysis reads the annotations of
common/ThreadAnnotations.h; a finding fails the check.

Usage: scripts/check-thread-safety.py BUILD_DIR [SOURCE_DIR]
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FOLDERS = ("common/", "server/core/", "client/media/", "client/core/", "client/ui/")


def clang_command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        # Warnings and sanitizers are the build's business; only the lock
        # analysis is asked for here.
        if a.startswith(("-W", "-fsanitize", "-fno-sanitize")) or a in ("-c", "-g"):
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    source = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    wanted = []
    for e in entries:
        path = os.path.relpath(os.path.abspath(os.path.join(e["directory"], e["file"])), source)
        if path.startswith(FOLDERS) and path.endswith(".cpp"):
            wanted.append((path, e))
    if not wanted:
        sys.exit("check-thread-safety: no sources of the checked libraries in " + build)

    def run(item):
        path, e = item
        r = subprocess.run(clang_command(e), cwd=e["directory"], capture_output=True, text=True)
        return path, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, code, err in pool.map(run, sorted(wanted, key=lambda w: w[0])):
            if code != 0:
                failed += 1
                sys.stderr.write(err)
    print(f"check-thread-safety: {len(wanted)} sources, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

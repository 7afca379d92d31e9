#!/usr/bin/env python3
"""Checks the lock annotations (windows/shared/thread_annotations.h) with clang's -Wthread-safety, as errors.

Usage: scripts/lib/thread_safety.py BUILD_DIR...   (each with a compile_commands.json; jobs=N bounds the
parallel clang runs, default: every processor)

Every C++ file of each build's compile database is parsed again by clang with the build's own flags; only the
thread-safety warnings are on. Files of a mingw-w64 build are parsed for that target, with the C++ headers of
the mingw-w64 g++ that the build uses. Prints the diagnostics of each failing file and one line that counts the
files; the exit code is 0 only when every file passed.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

CLANG = "clang++"
CHECK_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
# Output options of the build's command, with the number of arguments each takes.
DROPPED = {"-o": 1, "-MF": 1, "-MT": 1, "-MQ": 1, "-c": 0, "-MD": 0, "-MMD": 0}


def cxx_include_dirs(compiler):
    """The C++ header folders that a g++ searches (its libstdc++), in its own order."""
    probe = subprocess.run([compiler, "-xc++", "-E", "-v", "-"], input="", capture_output=True, text=True)
    dirs, inside = [], False
    for line in probe.stderr.splitlines():
        if line.startswith("#include <...> search starts here:"):
            inside = True
        elif line.startswith("End of search list."):
            break
        elif inside and "/c++" in line:
            dirs.append(os.path.normpath(line.strip()))
    return dirs


def clang_command(entry, targets):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    compiler, rest = args[0], args[1:]
    out = [CLANG]
    if "mingw32" in os.path.basename(compiler):
        if compiler not in targets:
            targets[compiler] = cxx_include_dirs(compiler)
        out.append("--target=x86_64-w64-mingw32")
        for d in targets[compiler]:
            out += ["-isystem", d]
    skip = 0
    for arg in rest:
        if skip:
            skip -= 1
        elif arg in DROPPED:
            skip = DROPPED[arg]
        else:
            out.append(arg)
    return out + CHECK_FLAGS


def check(job):
    command, directory, file = job
    run = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return file, run.returncode, run.stdout + run.stderr


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 64
    jobs, targets = [], {}
    for build in sys.argv[1:]:
        database = os.path.join(build, "compile_commands.json")
        try:
            with open(database, encoding="utf-8") as f:
                entries = json.load(f)
        except OSError as error:
            print(f"thread-safety: cannot read {database}: {error.strerror}", file=sys.stderr)
            return 1
        for entry in entries:
            # The resource scripts are compiled by windres, not by a C++ compiler.
            if entry["file"].endswith(".rc"):
                continue
            jobs.append((clang_command(entry, targets), entry["directory"], entry["file"]))
    workers = int(os.environ.get("jobs") or os.cpu_count() or 1)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for file, rc, output in pool.map(check, jobs):
            if rc != 0:
                failed += 1
                print(f"thread-safety: {file}")
                print(output, end="")
    print(f"thread-safety: {len(jobs) - failed} of {len(jobs)} files passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

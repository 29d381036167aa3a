#!/usr/bin/env python3
"""Writes a compile database clang-tidy can read from the GCC build's one.

GCC-only flags are dropped, and generated sources (moc, rcc, the QML
compiler's output) are left out: the project's own files are what is checked.
A precompiled header is left out: each source is read with the includes it
names itself (so one that leans on the PCH for a header fails here), and
clang would refuse GCC's .gch besides.
"""
import json
import shlex
import sys

GCC_ONLY = {"-fcoroutines", "-fconcepts-diagnostics-depth", "-Wno-maybe-uninitialized", "-fpch-preprocess"}


def without_gcc_pch(arguments: list) -> list:
    kept = []
    for argument in arguments:
        if kept and kept[-1] == "-include" and argument.endswith("cmake_pch.hxx"):
            kept.pop()
            continue
        kept.append(argument)
    return kept


def own_source(path: str, source_root: str) -> bool:
    return path.startswith(source_root + "/") and "/build" not in path[len(source_root):].split("/src/")[0]


def main() -> int:
    build_db, source_root, output = sys.argv[1], sys.argv[2].rstrip("/"), sys.argv[3]
    with open(build_db) as f:
        entries = json.load(f)
    kept = []
    for entry in entries:
        path = entry["file"]
        if not path.startswith(source_root + "/") or path.startswith(source_root + "/build"):
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        arguments = without_gcc_pch([a for a in arguments if a not in GCC_ONLY])
        # The build runs through ccache; clang-tidy wants the compiler itself.
        if arguments and arguments[0].endswith("ccache"):
            arguments = arguments[1:]
        arguments[0] = "clang++"
        kept.append({"directory": entry["directory"], "file": path, "arguments": arguments})
    with open(output, "w") as f:
        json.dump(kept, f, indent=1)
    print(f"clang-tidy: {len(kept)} translation units")
    return 0


if __name__ == "__main__":
    sys.exit(main())

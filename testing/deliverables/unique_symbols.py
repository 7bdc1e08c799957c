#!/usr/bin/python3
"""Fails when a symbol is defined by two of the given shared libraries.

Each module's code belongs in one shared library; another library that needs it
links that library. A strong dynamic symbol (code, data, read-only data) defined
in two libraries means a module's objects were copied into both, and with them
its process-wide state. Weak and unique symbols (inline functions, template
instances, static members of templates) are merged by the dynamic linker and
are expected in several libraries. Symbols that the linker itself defines in
every library are ignored.
"""
import collections
import subprocess
import sys

LINKER_DEFINED = {"_init", "_fini", "_edata", "_end", "__bss_start", "_DYNAMIC", "_GLOBAL_OFFSET_TABLE_"}
STRONG = set("TDBRGSI")


def strong_symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        kind, name = parts[-2], parts[-1]
        if kind in STRONG and name not in LINKER_DEFINED:
            yield name.split("@")[0]


def main(paths):
    if len(paths) < 2:
        print("fewer than two shared libraries: nothing to compare")
        return 0
    owners = collections.defaultdict(list)
    for path in paths:
        for name in set(strong_symbols(path)):
            owners[name].append(path)
    twice = {name: libs for name, libs in owners.items() if len(libs) > 1}
    for name in sorted(twice)[:50]:
        print("defined in %s: %s" % (", ".join(twice[name]), name))
    if twice:
        print("%d symbols defined in more than one of: %s" % (len(twice), " ".join(paths)))
        return 1
    print("%d symbols, each defined once in: %s" % (len(owners), " ".join(paths)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

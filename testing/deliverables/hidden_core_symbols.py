#!/usr/bin/python3
"""Fails when a shared library exports a symbol of the engine's own classes.

usage: hidden_core_symbols.py SOURCE_DIR LIBRARY ENTRY_POINT...

The engine (core/) is compiled with hidden symbols; only its C entry points
are exported. Every class or struct declared in a core header is looked for
in the library's demangled dynamic symbols (its members, vtable, typeinfo).
The entry points named on the command line must be exported.
"""
import pathlib
import re
import subprocess
import sys


def core_types(source):
    names = set()
    decl = re.compile(r"^\s*(?:class|struct)\s+(?:QV_EXPORT\s+)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]", re.M)
    for header in pathlib.Path(source, "core").rglob("*.h"):
        names.update(decl.findall(header.read_text(errors="replace")))
    return names


def main():
    source, library, entry_points = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = subprocess.run(["nm", "-DC", "--defined-only", library], check=True, capture_output=True, text=True)
    symbols = [line.split(" ", 2)[2] for line in out.stdout.splitlines() if line.count(" ") >= 2]
    types = core_types(source)
    leaked = []
    for s in symbols:
        for name in re.findall(r"\b([A-Za-z_]\w*)(?:::|$)", s.replace("vtable for ", "").replace("typeinfo for ", "")):
            if name in types and ("::" in s or s.startswith(("vtable for", "typeinfo"))):
                leaked.append(s)
                break
    missing = [e for e in entry_points if e not in symbols]
    for s in leaked[:40]:
        print("exported engine symbol:", s)
    for e in missing:
        print("entry point not exported:", e)
    print("%d symbols, %d engine types checked" % (len(symbols), len(types)))
    return 1 if leaked or missing else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Fails when a shared library exports a symbol of the engine's own classes,
or misses one of the engine's entry points.

usage: hidden_core_symbols.py SOURCE_DIR LIBRARY

The engine (core/) is compiled with hidden symbols; only its C entry points
are exported. Every class or struct declared in a core header is looked for
in the library's demangled dynamic symbols (its members, vtable, typeinfo).

The entry points are read from the core headers the SDK installs (those that
declare a QV_EXPORT function, and the project headers they include, as
cmake/qv_install_headers.cmake picks them): every function declared at
namespace scope with QV_EXPORT or C linkage, and every function declared at
namespace scope in a header made of entry points (*_entry_points.h). Each
must be exported, so a declaration that forgets QV_EXPORT fails here instead
of in an application's link.
"""
import pathlib
import re
import subprocess
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def core_types(source):
    names = set()
    decl = re.compile(r"^\s*(?:class|struct)\s+(?:QV_EXPORT\s+)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]", re.M)
    for header in pathlib.Path(source, "core").rglob("*.h"):
        names.update(decl.findall(header.read_text(errors="replace")))
    return names


def installed_core_headers(source):
    """The core headers the SDK install copies."""
    root = pathlib.Path(source)
    skip = re.compile(r"(_test[^/]*\.h$|/testing/|/testdata/)")
    queue = [h.relative_to(root).as_posix() for h in root.glob("core/**/*.h")
             if not skip.search(h.as_posix()) and "QV_EXPORT " in h.read_text(errors="replace")]
    seen = set()
    while queue:
        h = queue.pop()
        if h in seen or not (root / h).is_file():
            continue
        seen.add(h)
        queue.extend(INCLUDE.findall((root / h).read_text(errors="replace")))
    return sorted(h for h in seen if h.startswith("core/"))


def strip_code(text):
    """The text without comments, string and character literals, and
    preprocessor lines; extern "C" is kept as a marker word."""
    text = text.replace('extern "C"', "extern_C")
    text = re.sub(r"\\\n", " ", text)
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"' + r"|'(?:\\.|[^'\\\n])*'", '""', text)
    return re.sub(r"^[ \t]*#[^\n]*", " ", text, flags=re.M)


def namespace_functions(text):
    """(name, declaration) of every function declared or defined at namespace
    scope (inside namespaces and extern "C" blocks, not in classes)."""
    found = []
    stack = []  # True for a namespace or extern "C" block
    stmt = ""
    for ch in strip_code(text):
        if ch in "{;":
            at_ns = all(stack)
            head = " ".join(stmt.split())
            if ch == "{":
                opens_ns = bool(re.search(r"(\bnamespace\b[\w:\s]*|\bextern_C\s*)$", head))
                if at_ns and not opens_ns:
                    found.append(head)
                stack.append(opens_ns)
            elif at_ns:
                found.append(head)
            stmt = ""
        elif ch == "}":
            if stack:
                stack.pop()
            stmt = ""
        else:
            stmt += ch
    out = []
    for head in found:
        m = re.match(r"(.*?)\b([A-Za-z_]\w*)\s*\(", head)
        if not m or re.match(r"\s*(typedef|using|template|friend|static_assert|enum|class|struct|union)\b", head):
            continue
        before = m.group(1)
        if "=" in before or re.search(r"\b(static|inline|constexpr|operator)\b", before) or not before.strip():
            continue
        out.append((m.group(2), head))
    return out


def entry_points(source):
    points = set()
    for h in installed_core_headers(source):
        text = (pathlib.Path(source) / h).read_text(errors="replace")
        whole = h.endswith("_entry_points.h")
        # Declarations inside an extern "C" block have C linkage too.
        stripped = strip_code(text)
        c_block = set()
        for block in re.finditer(r"extern_C\s*\{", stripped):
            depth, i = 1, block.end()
            while depth and i < len(stripped):
                depth += {"{": 1, "}": -1}.get(stripped[i], 0)
                i += 1
            c_block.update(name for name, _ in namespace_functions(stripped[block.start():i]))
        for name, head in namespace_functions(text):
            if whole or "QV_EXPORT" in head or "extern_C" in head or name in c_block:
                points.add((name, h))
    return sorted(points)


def main():
    source, library = sys.argv[1], sys.argv[2]
    out = subprocess.run(["nm", "-DC", "--defined-only", library], check=True, capture_output=True, text=True)
    symbols = [line.split(" ", 2)[2] for line in out.stdout.splitlines() if line.count(" ") >= 2]
    types = core_types(source)
    leaked = []
    for s in symbols:
        for name in re.findall(r"\b([A-Za-z_]\w*)(?:::|$)", s.replace("vtable for ", "").replace("typeinfo for ", "")):
            if name in types and ("::" in s or s.startswith(("vtable for", "typeinfo"))):
                leaked.append(s)
                break
    # A C++ entry point shows as "name(args)" once demangled.
    exported = {s.split("(", 1)[0] for s in symbols}
    points = entry_points(source)
    missing = [(name, h) for name, h in points if name not in exported]
    for s in leaked[:40]:
        print("exported engine symbol:", s)
    for name, h in missing:
        print("entry point not exported: %s (%s)" % (name, h))
    print("%d symbols, %d engine types, %d entry points checked" % (len(symbols), len(types), len(points)))
    return 1 if leaked or missing or not points else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the source layout that keeps the platform backend in one folder.

1. No file of src/ outside src/shell/gtk/ includes a GTK, GDK, WebKit, JavaScriptCore, libsoup, X11, GLib,
   GObject, GIO or GModule header.
2. No file outside src/shell/gtk/ includes a header from it, except the one place that picks the backend
   (src/lib/run.cpp) and the tests of the GTK backend itself.
3. No include cycle between folders: a folder's files never reach, through the includes of other folders,
   back into that folder. The backend folder with its subfolders counts as one folder.
4. No file of src/ outside src/shell/gtk/ names a platform concept: X keysyms, Linux memory files (memfd),
   GVariant calls or XDG variables ("keysym" and "memfd" in any letter case, "g_variant", "XDG_"), be it in
   code, comments or strings.

Checks the tree the script sits in, or the one given with --root. Prints each breach and exits 1 when there
is one.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BACKEND = "src/shell/gtk/"
BACKEND_CHOICE = {"src/lib/run.cpp"}
# Unit tests of the GTK backend's own parts (they run under Xvfb and include what they test), and the
# benchmark's bare-engine baseline, which drives the backend's web-process extension as one of its roads.
BACKEND_TESTS = {
    "bench/baseline/baseline_main.cpp",
    "tests/menu/menu_gtk_test.cpp",
    "tests/menu/menu_window.cpp",
    "tests/services/gtk_platforms_test.cpp",
    "tests/bridge/fast_road_test.cpp",
    "tests/bridge/shared_bytes_test.cpp",
    "fuzz/bridge/shared_bytes_fuzzer.cpp",
    "tests/shell/xdg_directories_test.cpp",
    "tests/e2e/hostile_extension/hostile_extension.cpp",
}
PLATFORM_HEADER = re.compile(
    r"^((gtk|gdk|gdk-pixbuf|webkit|jsc|libsoup|X11|glib|gio|gobject)/|(glib|glib-object|gmodule)\.h$)")
PLATFORM_WORD = re.compile(r"(?i:keysym|memfd)|g_variant|XDG_")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SCANNED = ("src", "tests", "bench", "fuzz")


def files(tops, suffixes=None):
    for top in tops:
        for directory, folders, names in os.walk(os.path.join(ROOT, top)):
            folders[:] = sorted(f for f in folders if f not in ("data", "corpus"))
            for name in sorted(names):
                if suffixes is None or name.endswith(suffixes):
                    path = os.path.join(directory, name)
                    yield os.path.relpath(path, ROOT).replace(os.sep, "/")


def sources():
    return files(SCANNED, SOURCE_SUFFIXES)


def text_of(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def platform_words(path):
    """Each line of the file that names a platform concept, as (line number, word)."""
    for number, line in enumerate(text_of(path).splitlines(), 1):
        for match in PLATFORM_WORD.finditer(line):
            yield number, match.group(0)


def project_header(path, kind, name):
    """The repository path of a quoted include that names a project file, else None."""
    if kind != '"':
        return None
    for candidate in (os.path.join("src", name), os.path.join(os.path.dirname(path), name)):
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


def unit_of(folder):
    """The folder as the cycle check counts it: the backend's subfolders are the backend."""
    backend = BACKEND.rstrip("/")
    return backend if folder == backend or folder.startswith(BACKEND) else folder


def find_cycles(edges):
    """The strongly connected components with more than one folder (Tarjan's algorithm)."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return cycles


def main():
    global ROOT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=ROOT, help="the project tree to check (default: this script's)")
    ROOT = os.path.abspath(parser.parse_args().root)
    breaches = []
    edges = {}
    witnesses = {}
    for path in sources():
        in_backend = path.startswith(BACKEND)
        folder = unit_of(os.path.dirname(path))
        for kind, name in INCLUDE.findall(text_of(path)):
            if not in_backend and kind == "<" and PLATFORM_HEADER.match(name) and path.startswith("src/"):
                breaches.append("%s: includes the platform header <%s> outside %s" % (path, name, BACKEND))
            header = project_header(path, kind, name)
            if header is None:
                continue
            if (header.startswith(BACKEND) and not in_backend and path not in BACKEND_CHOICE
                    and path not in BACKEND_TESTS):
                breaches.append("%s: includes %s from the backend folder" % (path, header))
            target = unit_of(os.path.dirname(header))
            if target != folder and path.startswith("src/"):
                edges.setdefault(folder, set()).add(target)
                witnesses.setdefault((folder, target), "%s -> %s" % (path, header))
    # Every text of src/ counts here (scripts, pages and build files too), not only the C++ sources.
    for path in files(("src",)):
        if not path.startswith(BACKEND):
            for number, word in platform_words(path):
                breaches.append('%s:%d: names the platform concept "%s" outside %s'
                                % (path, number, word, BACKEND))
    for cycle in find_cycles(edges):
        lines = [witnesses[(a, b)] for a in cycle for b in cycle if (a, b) in witnesses]
        breaches.append("include cycle between folders %s:\n    %s" % (", ".join(cycle), "\n    ".join(lines)))
    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print("layout: the backend folder is closed, its concepts stay in it, and folders include each other "
          "without cycles")
    return 0


if __name__ == "__main__":
    sys.exit(main())

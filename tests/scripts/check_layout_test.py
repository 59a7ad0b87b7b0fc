#!/usr/bin/env python3
"""The layout check (scripts/check_layout.py) on small trees of its own: what it refuses outside the backend
folder and what it lets pass inside it or in tests."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "scripts",
                      "check_layout.py")

# (what the case shows, the one file of the tree, its text, whether the check passes)
CASES = [
    ("a GLib header outside the backend", "src/shell/bridge/block.cpp", "#include <glib.h>\n", False),
    ("a GLib header in the backend", "src/shell/gtk/block.cpp", "#include <glib.h>\n", True),
    ("a memory file outside the backend", "src/shell/core/block.cpp",
     "int open_block() { return memfd_create(\"b\", 0); }\n", False),
    ("a memory file in the backend", "src/shell/gtk/block.cpp",
     "int open_block() { return memfd_create(\"b\", 0); }\n", True),
    ("a GIO header", "src/shell/core/fds.cpp", "#include <gio/gunixfdlist.h>\n", False),
    ("the GObject header", "src/shell/core/object.h", "#  include <glib-object.h>\n", False),
    ("a GObject subheader", "src/shell/core/object.h", "#include <gobject/gvaluecollector.h>\n", False),
    ("the GModule header", "src/shell/core/module.h", "#include <gmodule.h>\n", False),
    ("a GLib subheader", "src/shell/core/file.cpp", "#include <glib/gstdio.h>\n", False),
    ("a GTK header, as before", "src/shell/core/view.cpp", "#include <gtk/gtk.h>\n", False),
    ("a keysym in a comment, any letter case", "src/shell/menu/menu.h", "// the X KeySym name\n", False),
    ("a memory file named in a page script", "src/shell/scripts/road.js", "// MEMFD blocks\n", False),
    ("a GVariant call", "src/shell/core/state.cpp", "auto v = g_variant_new_string(\"x\");\n", False),
    ("an XDG variable", "src/shell/core/paths.cpp", "const char* name = \"XDG_CONFIG_HOME\";\n", False),
    ("the word xdg in lower case", "src/shell/core/paths.cpp", "// xdg_directories.h knows the folders\n",
     True),
    ("a GLib header in a test", "tests/bridge/block_test.cpp", "#include <glib.h>\n// memfd, keysym\n", True),
    ("a header of the standard library", "src/shell/core/block.cpp", "#include <string>\n", True),
]


def check(files):
    """The check's exit status and output on a tree of just these files."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True,
                             check=False)
        return run.returncode, run.stdout


class CheckLayoutTest(unittest.TestCase):
    def test_cases(self):
        for what, path, text, passes in CASES:
            with self.subTest(what):
                status, output = check({path: text})
                self.assertEqual(status, 0 if passes else 1, output)
                # A breach names the file it was found in.
                self.assertEqual(path in output, not passes, output)

    def test_the_backend_header_rule_still_holds_with_a_root(self):
        status, output = check({"src/shell/gtk/window.h": "#pragma once\n",
                                "src/shell/core/app.cpp": '#include "shell/gtk/window.h"\n'})
        self.assertEqual(status, 1, output)
        self.assertIn("src/shell/core/app.cpp: includes src/shell/gtk/window.h from the backend folder",
                      output)


if __name__ == "__main__":
    unittest.main()

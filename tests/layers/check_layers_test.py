#!/usr/bin/env python3
"""scripts/check-layers on small fixture trees: a table of includes, each in a
tree of four folders (low, mid, mid/sub, high in that order, plus tools/ and
tests/ outside the order), with whether the check passes and the FILE:LINE it
must name when it fails. Then the command line: --help, an unknown option, a
missing order file."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-layers")

ORDER = "# earliest first\nlow\nmid/sub\nmid\nhigh\n"

# Every tree holds these files; a case adds one more file with its include.
BASE_FILES = {
    "low/low.h": "#pragma once\n",
    "mid/mid.h": '#pragma once\n#include "low/low.h"\n',
    "mid/sub/sub.h": "#pragma once\n",
    "high/high.h": '#pragma once\n#include "mid/mid.h"\n',
    "tools/tool.h": "#pragma once\n",
    "tests/fixture.h": "#pragma once\n",
}

# (name, file, text, passes, what the failure names)
CASES = [
    ("later folder", "low/bad.cpp", '#include "low/low.h"\n#include "high/high.h"\n', False,
     'low/bad.cpp:2: low/ includes "high/high.h" of high/, which comes later'),
    ("earlier folder", "high/good.cpp", '#include "low/low.h"\n#include "mid/mid.h"\n', True, None),
    ("same folder, by its own name", "mid/x.cpp", '#include "mid.h"\n', True, None),
    ("header of a later folder", "mid/y.h", '#pragma once\n\n#include "high/high.h"\n', False,
     "mid/y.h:3: mid/ includes"),
    ("subfolder earlier than its parent", "mid/z.cpp", '#include "mid/sub/sub.h"\n', True, None),
    ("parent later than its subfolder", "mid/sub/w.cpp", '#include "mid/mid.h"\n', False,
     'mid/sub/w.cpp:1: mid/sub/ includes "mid/mid.h" of mid/'),
    ("relative name into a later folder", "low/r.cpp", '#include "../high/high.h"\n', False,
     "low/r.cpp:1: low/ includes"),
    ("folder outside the order", "high/t.cpp", '#include "tools/tool.h"\n', False,
     'high/t.cpp:1: high/ includes "tools/tool.h" of tools/, which is outside the build order'),
    ("tests include anything", "tests/any_test.cpp", '#include "high/high.h"\n#include "low/low.h"\n', True, None),
    ("tools include anything", "tools/main.cpp", '#include "high/high.h"\n', True, None),
    ("system and library headers", "low/s.cpp", '#include <vector>\n#include "irrlicht.h"\n#include "vp/version.h"\n',
     True, None),
    ("spaced directive", "low/sp.cpp", '  #  include   "high/high.h"\n', False, "low/sp.cpp:1:"),
]


def make_tree(root, extra_file, extra_text):
    files = dict(BASE_FILES)
    files[extra_file] = extra_text
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "cmake"), exist_ok=True)
    with open(os.path.join(root, "cmake", "build_order.txt"), "w", encoding="utf-8") as f:
        f.write(ORDER)


def run(*args):
    return subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)


class Table(unittest.TestCase):
    def test_cases(self):
        for name, rel, text, passes, named in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, rel, text)
                r = run("--root", root)
                if passes:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertIn("no include runs back up the build order", r.stdout)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertIn(named, r.stdout)
                    self.assertIn("1 includes in", r.stdout)

    def test_every_wrong_include_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, "low/two.cpp", '#include "mid/mid.h"\n#include "low/low.h"\n#include "high/high.h"\n')
            r = run("--root", root)
            self.assertEqual(r.returncode, 1)
            self.assertIn("low/two.cpp:1:", r.stdout)
            self.assertIn("low/two.cpp:3:", r.stdout)
            self.assertNotIn("low/two.cpp:2:", r.stdout)

    def test_order_file_given_apart(self):
        # The same wrong include passes under an order that puts high first.
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, "low/bad.cpp", '#include "high/high.h"\n')
            other = os.path.join(root, "other_order.txt")
            with open(other, "w", encoding="utf-8") as f:
                f.write("high\nlow\nmid/sub\nmid\n")
            self.assertEqual(run("--root", root).returncode, 1)
            # high.h includes mid.h, which now comes after high: that one is named instead.
            r = run("--root", root, "--order", other)
            self.assertIn("high/high.h:2:", r.stdout)
            self.assertNotIn("low/bad.cpp", r.stdout)


class CommandLine(unittest.TestCase):
    def test_help_and_unknown_option(self):
        for flag in ("--help", "-h"):
            r = run(flag)
            self.assertEqual(r.returncode, 0)
            self.assertIn("Usage: scripts/check-layers", r.stdout)
        r = run("--no-such-option")
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown option '--no-such-option'", r.stderr)
        self.assertIn("Usage:", r.stderr)
        self.assertEqual(run("--root").returncode, 2)

    def test_missing_order_file_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            r = run("--root", root)
            self.assertEqual(r.returncode, 1)
            self.assertIn(os.path.join(root, "cmake", "build_order.txt"), r.stderr)
            self.assertIn("cannot read the build order", r.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Every package file the stage names is in the program's package folder.

Reads the names from the engine's and the visualiser's sources (string
literals under res/ and img/, and the printf patterns of numbered files) and
from the style files the stage loads (the art-font documents, the brush
libraries and the visualiser's style presets), and finds each in PACKAGE.

usage: package_names.py SOURCE_DIR PACKAGE_DIR
"""
import glob
import json
import os
import re
import sys

# Numbered files the code makes with a counter: the numbers it runs through.
PATTERNS = {
    "res/fw/knllight/ptr0%d.png": range(5),  # the star-light slice cycles mod 5
    "sample%d.sdsave": range(3),  # the three sample paintings of "Ink FX"
}
LITERAL = re.compile(r'L?"((?:res|img)/[^"%\\]+)"')
PRINTF = re.compile(r'L?"([A-Za-z0-9_./]*%d[A-Za-z0-9_./]*\.[a-z0-9]+)"')
VALUE = re.compile(r'value="([^"]+)"')
FILE_EXT = (".png", ".jpg", ".dds", ".obj", ".xml", ".cso", ".txt", ".sdsave", ".eqvdat")


def code_names(src):
    names, patterns = {}, set()
    for folder in ("engine", "visualiser"):
        for path in glob.glob(os.path.join(src, folder, "**", "*.*"), recursive=True):
            if not path.endswith((".cpp", ".h")):
                continue
            text = open(path, encoding="utf-8", errors="replace").read()
            rel = os.path.relpath(path, src)
            for m in LITERAL.finditer(text):
                names.setdefault(m.group(1).rstrip("/"), rel)
            for m in PRINTF.finditer(text):
                patterns.add((m.group(1), rel))
    return names, patterns


def style_names(src):
    """Package paths inside the style files the stage reads."""
    names = {}
    xml = glob.glob(os.path.join(src, "assets", "res", "**", "*.xml"), recursive=True)
    xml += glob.glob(os.path.join(src, "artfont", "media", "res", "appdata", "**", "*.xml"), recursive=True)
    for path in xml:
        rel = os.path.relpath(path, src)
        for v in VALUE.findall(open(path, encoding="utf-8", errors="replace").read()):
            if "/" in v and v.lower().endswith(FILE_EXT):
                names.setdefault(v, rel)

    def walk(value, rel):
        if isinstance(value, dict):
            for v in value.values():
                walk(v, rel)
        elif isinstance(value, list):
            for v in value:
                walk(v, rel)
        elif isinstance(value, str) and value.lower().endswith(FILE_EXT):
            names.setdefault(value, rel)

    for path in glob.glob(os.path.join(src, "visualiser", "presets", "*", "*.eqvdef")):
        walk(json.load(open(path, encoding="utf-8")), os.path.relpath(path, src))
    return names


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    src, package = sys.argv[1], sys.argv[2]
    if not os.path.isdir(package):
        print(f"{package}: the package folder was not found")
        return 1
    names, patterns = code_names(src)
    styles = style_names(src)
    missing = []
    for name, where in sorted({**names, **styles}.items()):
        if not os.path.exists(os.path.join(package, name)):
            missing.append(f"{name} (named in {where})")
    for pattern, where in sorted(patterns):
        if pattern not in PATTERNS:
            # Not a package file (a local file the stage writes) unless it has a package folder.
            if pattern.startswith(("res/", "img/")):
                missing.append(f"{pattern} (named in {where}): a numbered file with no known count")
            continue
        for n in PATTERNS[pattern]:
            name = pattern.replace("%d", str(n))
            if not os.path.exists(os.path.join(package, name)):
                missing.append(f"{name} (named as {pattern} in {where})")
    checked = len(set(names) | set(styles)) + sum(len(PATTERNS[p]) for p, _ in patterns if p in PATTERNS)
    for m in missing:
        print(f"missing from the package: {m}")
    if missing:
        return 1
    print(f"package: all {checked} named files found")
    return 0


if __name__ == "__main__":
    sys.exit(main())

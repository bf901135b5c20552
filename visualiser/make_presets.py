#!/usr/bin/env python3
"""Zips each preset folder of visualiser/presets into OUT/<folder>.eqvdat (a
ZIP archive without a password holding "style.eqvdef" and the preset's other
files), with fixed dates so that a rebuild gives the same bytes.
   make_presets.py PRESETS_DIR OUT_DIR"""
import os
import sys
import zipfile


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(src)):
        folder = os.path.join(src, name)
        if not os.path.isfile(os.path.join(folder, "style.eqvdef")):
            continue
        target = os.path.join(out, name + ".eqvdat")
        temp = target + ".part"
        with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as z:
            for root, _, files in sorted(os.walk(folder)):
                for f in sorted(files):
                    path = os.path.join(root, f)
                    info = zipfile.ZipInfo(os.path.relpath(path, folder).replace(os.sep, "/"), (2020, 1, 1, 0, 0, 0))
                    info.compress_type = zipfile.ZIP_DEFLATED
                    with open(path, "rb") as fh:
                        z.writestr(info, fh.read())
        os.replace(temp, target)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Converts every PCX file of an interop corpus with togif and checks the result.

usage: corpus_check_pcx.py CORPUS_DIR TOGIF_EXE

CORPUS_DIR holds the files and a MANIFEST.tsv with the columns file, kind,
expect (ok / fatal:<text> / any), size and expected_rgb_sha256 (rows from the
top, 3 bytes per pixel). Each file is converted alone in a scratch directory,
as a user would; the GIF is decoded with Pillow and its RGB pixels hashed.
Exit status 0 when every file behaves as expected.
"""
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image


def check(corpus, togif, row):
    name = row["file"]
    expect = row["expect"]
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.path.join(corpus, name), os.path.join(work, name))
        run = subprocess.run([togif, name], cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        out = run.stdout.decode("latin-1")
        if run.returncode < 0:
            return False, f"killed by signal {-run.returncode}"
        if expect == "any":
            return run.returncode in (0, 4), f"exit {run.returncode}"
        if expect.startswith("fatal:"):
            text = expect[len("fatal:"):]
            line = f"\a\a\aFatal error - {text}.\n"
            return run.returncode == 4 and line in out, f"exit {run.returncode}, wanted '{text}'"
        if run.returncode != 0:
            return False, f"exit {run.returncode}: {out.splitlines()[-1:]}"
        gif = os.path.join(work, os.path.splitext(name)[0] + ".GIF")
        with Image.open(gif) as im:
            size = f"{im.size[0]}x{im.size[1]}"
            digest = hashlib.sha256(im.convert("RGB").tobytes()).hexdigest()
        ok = digest == row["expected_rgb_sha256"] and size == row["size"]
        return ok, f"{size} {digest[:16]}"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    corpus, togif = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(os.path.join(corpus, "MANIFEST.tsv"), newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["kind"] == "PCX"]
    failed = 0
    for row in rows:
        ok, detail = check(corpus, togif, row)
        failed += not ok
        print(f"{'ok  ' if ok else 'MISS'} {row['file']:10} {row['expect']:28} {detail}")
    print(f"{len(rows) - failed} of {len(rows)} PCX files as expected")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

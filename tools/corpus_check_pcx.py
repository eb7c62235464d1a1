#!/usr/bin/python3
"""Converts every PCX file of an interop corpus with togif and checks the result.

usage: corpus_check_pcx.py TOGIF CORPUS_DIR

CORPUS_DIR holds the files and a MANIFEST.tsv with the columns file, kind,
expect, size and expected_rgb_sha256 (rows from the top, 3 bytes per pixel).
Each file is converted alone in a scratch directory, as a user would; the GIF
is decoded with Pillow. What `expect` asks for:

  ok            exit 0; the GIF's size and the SHA-256 of its RGB pixels match
  ok-noimage    exit 0 and no GIF file
  fatal:<text>  exit 4 with the line "togif: NAME.PCX: Fatal error - <text>."
  any           exit 0 or 4 (no crash)
  quantized:X   exit 0, the GIF's size matches, a second conversion gives the
                same bytes, and the PSNR of its pixels against the source's
                24-bit RGB (all three components, 10 log10(255^2 / MSE)) is
                reported against X, the best peer's figure: within 0.5 dB
                below X passes, "goal" marks X or better

Exit status 0 when every file behaves as expected.
"""
import csv
import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image


def decode_rgb_data(data, pos, length, lines):
    """`lines` run-length coded lines of `length` bytes; in 24-bit data a run
    that reaches past the end of a line goes on into the next one."""
    out = bytearray()
    total = length * lines
    while len(out) < total:
        if pos >= len(data):
            raise ValueError("image data ends early")
        b = data[pos]
        pos += 1
        if b >= 0xC0:
            if pos >= len(data):
                raise ValueError("image data ends early")
            out += bytes([data[pos]]) * (b & 0x3F)
            pos += 1
        else:
            out.append(b)
    return bytes(out[:total])


def source_rgb(path):
    """The RGB pixels of a 24-bit PCX file (8 bits x 3 planes)."""
    data = open(path, "rb").read()
    if len(data) < 128 or data[3] != 8 or data[65] != 3:
        raise ValueError("not a 24-bit PCX file")
    width = (int.from_bytes(data[8:10], "little") - int.from_bytes(data[4:6], "little") + 1) & 0xFFFF
    height = (int.from_bytes(data[10:12], "little") - int.from_bytes(data[6:8], "little") + 1) & 0xFFFF
    line = int.from_bytes(data[66:68], "little")
    lines = decode_rgb_data(data, 128, line, 3 * height)
    rgb = bytearray(3 * width * height)
    for y in range(height):
        for c in range(3):
            start = (3 * y + c) * line
            rgb[3 * y * width + c:3 * (y + 1) * width:3] = lines[start:start + width]
    return width, height, bytes(rgb)


def psnr(a, b):
    squared = sum((p - q) * (p - q) for p, q in zip(a, b))
    if squared == 0:
        return math.inf
    return 10 * math.log10(255 * 255 * len(a) / squared)


def convert(togif, source, work):
    name = os.path.basename(source)
    shutil.copy(source, os.path.join(work, name))
    run = subprocess.run([togif, name], cwd=work, capture_output=True, timeout=300)
    return run, os.path.join(work, os.path.splitext(name)[0] + ".GIF")


def check(corpus, togif, row):
    """(passed, detail, psnr or None)"""
    name = row["file"]
    expect = row["expect"]
    source = os.path.join(corpus, name)
    with tempfile.TemporaryDirectory() as work:
        run, gif = convert(togif, source, work)
        out = run.stdout.decode("latin-1")
        err = run.stderr.decode("latin-1")  # fatal errors go here
        if run.returncode < 0:
            return False, f"killed by signal {-run.returncode}", None
        if expect == "any":
            return run.returncode in (0, 4), f"exit {run.returncode}", None
        if expect.startswith("fatal:"):
            text = expect[len("fatal:"):]
            stem = os.path.splitext(os.path.basename(gif))[0]
            line = f"togif: {stem}.PCX: Fatal error - {text}.\n"
            return run.returncode == 4 and err == line, f"exit {run.returncode}, wanted '{text}'", None
        if run.returncode != 0:
            return False, f"exit {run.returncode}: {out.splitlines()[-1:]}", None
        if expect == "ok-noimage":
            return not os.path.exists(gif), "no GIF" if not os.path.exists(gif) else "a GIF was written", None
        with Image.open(gif) as im:
            size = f"{im.size[0]}x{im.size[1]}"
            pixels = im.convert("RGB").tobytes()
        if expect == "ok":
            digest = hashlib.sha256(pixels).hexdigest()
            return digest == row["expected_rgb_sha256"] and size == row["size"], f"{size} {digest[:16]}", None
        if expect.startswith("quantized:"):
            best = float(expect[len("quantized:"):])
            first = open(gif, "rb").read()
            with tempfile.TemporaryDirectory() as again:
                run2, gif2 = convert(togif, source, again)
                same = run2.returncode == 0 and open(gif2, "rb").read() == first
            try:
                width, height, rgb = source_rgb(source)
            except ValueError as e:
                return False, f"source: {e}", None
            figure = psnr(rgb, pixels)
            margin = figure - best
            verdict = "goal" if margin >= 0 else ("bar" if margin >= -0.5 else "below bar")
            ok = size == row["size"] and size == f"{width}x{height}" and same and margin >= -0.5
            detail = f"{size} PSNR {figure:.2f} dB, best peer {best:.2f} ({margin:+.2f}, {verdict})"
            if not same:
                detail += ", second run differs"
            return ok, detail, figure
        return False, f"unknown expectation '{expect}'", None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    togif, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(corpus, "MANIFEST.tsv"), newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["kind"] == "PCX"]
    failed = 0
    for row in rows:
        ok, detail, _ = check(corpus, togif, row)
        failed += not ok
        print(f"{'ok  ' if ok else 'MISS'} {row['file']:10} {row['expect']:28} {detail}")
    print(f"{len(rows) - failed} of {len(rows)} PCX files as expected")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs topcx over every GIF of an interop corpus, as a user would, and checks
the outcome against the corpus manifest.

usage: corpus_check_gif.py TOPCX CORPUS_DIR

Each GIF is copied into a fresh temporary directory and converted there. For
`ok` rows the PCX file is decoded here (header, run-length code, bit planes or
bytes, header or trailing palette) and the SHA-256 of its RGB pixels compared;
for `fatal:<text>` rows the exit status must be 4 and the last line
"topcx: NAME.GIF: Fatal error - <text>."; for `ok-noimage` rows the exit status must be 0 and no
PCX file may appear; for `any` rows the exit status must be 0 or 4 (no crash).
Any other expectation counts as a miss.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def decode_rle(data, pos, count):
    out = bytearray()
    while len(out) < count:
        if pos >= len(data):
            raise ValueError("scan line data ends early")
        b = data[pos]
        pos += 1
        if b >= 0xC0:
            n = b & 0x3F
            if pos >= len(data):
                raise ValueError("run without a value")
            out += bytes([data[pos]]) * n
            pos += 1
        else:
            out.append(b)
    if len(out) != count:
        raise ValueError("run crosses a scan line")
    return bytes(out), pos


def pcx_rgb(data):
    if len(data) < 128 or data[0] != 10 or data[2] != 1:
        raise ValueError("not a run-length PCX file")
    bpp, planes = data[3], data[65]
    w = int.from_bytes(data[8:10], "little") - int.from_bytes(data[4:6], "little") + 1
    h = int.from_bytes(data[10:12], "little") - int.from_bytes(data[6:8], "little") + 1
    bpl = int.from_bytes(data[66:68], "little")
    pos = 128
    rgb = bytearray()
    if bpp == 1:
        pal = data[16:64]
        for _ in range(h):
            lines = []
            for _ in range(planes):
                line, pos = decode_rle(data, pos, bpl)
                lines.append(line)
            for x in range(w):
                idx = 0
                for j, line in enumerate(lines):
                    if line[x >> 3] & (0x80 >> (x & 7)):
                        idx |= 1 << j
                rgb += pal[3 * idx:3 * idx + 3]
    elif bpp == 8 and planes == 1:
        if len(data) < 769 or data[-769] != 12:
            raise ValueError("no trailing palette")
        pal = data[-768:]
        for _ in range(h):
            line, pos = decode_rle(data, pos, bpl)
            for x in range(w):
                rgb += pal[3 * line[x]:3 * line[x] + 3]
        if pos != len(data) - 769:
            raise ValueError("extra bytes before the trailing palette")
    else:
        raise ValueError("unexpected form %d bits x %d planes" % (bpp, planes))
    return w, h, bytes(rgb)


def main():
    topcx, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    rows = []
    with open(os.path.join(corpus, "MANIFEST.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    good = bad = 0
    for row in rows:
        if row["kind"] != "GIF":
            continue
        name = row["file"]
        stem = name.rsplit(".", 1)[0]
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(corpus, name), os.path.join(tmp, name))
            run = subprocess.run([topcx, stem.lower()], cwd=tmp, capture_output=True, timeout=120)
            # Fatal errors go to standard error, progress to standard output.
            err = run.stderr.decode("latin-1")
            out = err or run.stdout.decode("latin-1")
            last = out.rstrip("\n").split("\n")[-1].split("\r")[-1]
            pcx = os.path.join(tmp, stem + ".PCX")
            expect = row["expect"]
            problem = None
            if expect == "ok":
                if run.returncode != 0:
                    problem = "exit %d: %s" % (run.returncode, last)
                else:
                    try:
                        w, h, rgb = pcx_rgb(open(pcx, "rb").read())
                        size = "%dx%d" % (w, h)
                        digest = hashlib.sha256(rgb).hexdigest()
                        if size != row["size"]:
                            problem = "size %s, expected %s" % (size, row["size"])
                        elif digest != row["expected_rgb_sha256"]:
                            problem = "pixels differ"
                    except (OSError, ValueError) as e:
                        problem = "PCX: %s" % e
            elif expect == "ok-noimage":
                if run.returncode != 0 or os.path.exists(pcx):
                    problem = "exit %d, PCX %s" % (run.returncode, os.path.exists(pcx))
            elif expect.startswith("fatal:"):
                want = "topcx: %s.GIF: Fatal error - %s." % (stem.upper(), expect[len("fatal:"):])
                if run.returncode != 4 or last != want:
                    problem = "exit %d: %r" % (run.returncode, last)
            elif expect == "any":
                if run.returncode not in (0, 4):
                    problem = "exit %d" % run.returncode
            else:
                problem = "unknown expectation"
            if problem:
                bad += 1
                print("MISS %s (%s): %s" % (name, expect, problem))
            else:
                good += 1
    print("%d match, %d miss" % (good, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""PSNR of togif's colour reduction against four peers' PCX -> GIF conversions.

usage: quantizer_psnr.py [--corpus DIR] [--work DIR] [--no-make] [--big] [--time N] [--togif EXE] [PCX ...]

For each 24-bit PCX input the picture goes through reduce_colours (togif's
quantizer, built here with tools/quantizer_harness.cpp) and through
  ImageMagick   convert x.pcx x.gif
  GraphicsMagick gm convert x.pcx x.gif
  Pillow        Image.open('x.pcx').save('x.gif')
  netpbm        pcxtoppm x.pcx | pnmquant 256 | pamtogif > x.gif
and the PSNR (RGB, 8 bits, 10 log10(255^2 / MSE)) of each result against the
source is printed, with the best peer and our margin over it. A peer that
fails or is absent shows "-".

Inputs: the files named, the MANIFEST.tsv rows of --corpus whose expect is
quantized:X (X, the best peer figure recorded there, is shown too), and,
unless --no-make, pictures made in --work from ImageMagick's built-ins
(rose:, logo:, wizard: scaled up; --big adds 4000x3000 pictures).
"--time N" also times the conversions of the largest input: reduce_colours
(fastest of N runs in the harness) and each peer (fastest of N, interleaved),
plus togif on an 8-bit PCX of the same size as the estimate of the rest.
"--dither" adds a column: our palette applied with Floyd-Steinberg error
diffusion (exact nearest colours, in the harness), to show what dithering
would do to the figure.
"""
import argparse
import csv
import math
import os
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
import find_peers  # noqa: E402

find_peers.rerun_with_pil()
from PIL import Image, ImageChops  # noqa: E402

# Commands (lists) or None: the first convert on PATH may not be ImageMagick,
# the first python3 may lack Pillow.
IMAGEMAGICK = find_peers.imagemagick("convert")
IDENTIFY = find_peers.imagemagick("identify")
PYTHON = find_peers.python_with_pil() or sys.executable  # this one has Pillow by now
PEERS = ["imagemagick", "graphicsmagick", "pillow", "netpbm"]

MADE = [  # name, ImageMagick arguments
    ("rose8.pcx", ["rose:", "-resize", "800%"]),
    ("logo3.pcx", ["logo:", "-resize", "300%"]),
    ("wizard4.pcx", ["wizard:", "-resize", "400%"]),
    ("plasma.pcx", ["-seed", "7", "-size", "800x600", "plasma:fractal", "-blur", "0x1"]),
]
BIG = [
    ("photo4k.pcx", ["-seed", "3", "-size", "4000x3000", "plasma:fractal", "-blur", "0x2"]),
    ("wizard4k.pcx", ["wizard:", "-resize", "4000x3000!"]),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def psnr(a, b):
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    hist = diff.histogram()
    sse = sum(hist[k * 256 + v] * v * v for k in range(3) for v in range(256))
    mse = sse / (3 * a.size[0] * a.size[1])
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def build_harness(work):
    exe = os.path.join(work, "quantizer_harness")
    run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-Wall", "-Wextra", "-I", os.path.join(REPO, "togif"),
         os.path.join(REPO, "tools", "quantizer_harness.cpp"), os.path.join(REPO, "togif", "quantizer.cpp"),
         "-o", exe])
    return exe


def make_inputs(work, big):
    if IMAGEMAGICK is None or IDENTIFY is None:
        sys.exit("making the inputs needs ImageMagick (--no-make to go without)")
    made = []
    for name, args in MADE + (BIG if big else []):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            run(IMAGEMAGICK + args + ["-type", "TrueColor", path])
        info = run(IDENTIFY + ["-format", "%[type] %z", path]).stdout.decode()
        made.append(path)
        with open(path, "rb") as f:
            header = f.read(66)
        if header[3] != 8 or header[65] != 3:
            sys.exit(f"{name} is not a 24-bit PCX ({info})")
    return made


def peer_command(peer, src, gif):
    if peer == "imagemagick":
        return IMAGEMAGICK + [src, gif] if IMAGEMAGICK else ["false"]
    if peer == "graphicsmagick":
        return ["gm", "convert", src, gif]
    if peer == "pillow":
        return [PYTHON, "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                src, gif]
    return ["sh", "-c", 'pcxtoppm "$1" | pnmquant 256 | pamtogif > "$2"', "sh", src, gif]


def ours(harness, src, work, repeats=1, dither=False):
    ppm = os.path.join(work, "src.ppm")
    out = os.path.join(work, "ours.ppm")
    with Image.open(src) as im:
        im.convert("RGB").save(ppm)
    extra = [os.path.join(work, "dithered.ppm")] if dither else []
    words = run([harness, ppm, out, str(repeats)] + extra).stdout.decode().split()
    res = dict(zip(words[::2], words[1::2]))
    return out, int(res["colours"]), res, float(res["dithered"]) if dither else None


def measure(harness, src, work, dither):
    row = {}
    with Image.open(src) as im:
        source = im.convert("RGB")
    out, colours, _, dithered = ours(harness, src, work, dither=dither)
    with Image.open(out) as im:
        row["ours"] = psnr(source, im)
    row["colours"] = colours
    row["dithered"] = dithered
    for peer in PEERS:
        gif = os.path.join(work, peer + ".gif")
        try:
            run(peer_command(peer, src, gif), timeout=600)
            with Image.open(gif) as im:
                row[peer] = psnr(source, im)
        except (subprocess.CalledProcessError, FileNotFoundError, OSError):
            row[peer] = None
    return row


def fmt(v):
    return "      -" if v is None else f"{v:7.2f}"


def time_conversions(harness, src, work, repeats, togif, peers):
    print(f"\nTimes for {os.path.basename(src)} (fastest of {repeats}, interleaved):")
    _, colours, res, _ = ours(harness, src, work, repeats)
    ms = float(res["ms"])
    print(f"  reduce_colours        {ms:8.1f} ms  ({colours} colours; processor time {res['cpu_ms']} ms,"
          f" heap {res['heap_kib']} KiB)")
    best = {p: math.inf for p in peers}
    for _ in range(repeats):
        for peer in peers:
            gif = os.path.join(work, peer + ".gif")
            t0 = time.perf_counter()
            subprocess.run(peer_command(peer, src, gif), capture_output=True)
            best[peer] = min(best[peer], (time.perf_counter() - t0) * 1000)
    for peer in peers:
        print(f"  {peer:20}  {best[peer]:8.1f} ms")
    if togif:
        # The rest of togif's work, near enough: an 8-bit PCX of the reduced picture.
        pcx8 = os.path.join(work, "REST.PCX")
        with Image.open(os.path.join(work, "ours.ppm")) as im:
            im.quantize(colors=256, method=Image.Quantize.MAXCOVERAGE).save(pcx8)
        rest = math.inf
        for _ in range(repeats):
            t0 = time.perf_counter()
            subprocess.run([togif, "REST"], cwd=work, capture_output=True)
            rest = min(rest, (time.perf_counter() - t0) * 1000)
        print(f"  togif on 8-bit PCX    {rest:8.1f} ms  (estimate of the rest; total about {rest + ms:.0f} ms)")
    print(f"  fastest peer          {min(best.values()):8.1f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("pcx", nargs="*")
    ap.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quantizer_psnr"))
    ap.add_argument("--no-make", action="store_true")
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--dither", action="store_true")
    ap.add_argument("--time", type=int, default=0, metavar="N")
    ap.add_argument("--togif", default=None)
    ap.add_argument("--time-peers", default=",".join(PEERS), help="peers to time, comma-separated")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    harness = build_harness(args.work)

    inputs = [(p, None) for p in args.pcx]
    manifest = os.path.join(args.corpus, "MANIFEST.tsv")
    if os.path.exists(manifest):
        with open(manifest, newline="") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                if r["expect"].startswith("quantized:"):
                    inputs.append((os.path.join(args.corpus, r["file"]), float(r["expect"].split(":")[1])))
    if not args.no_make:
        inputs += [(p, None) for p in make_inputs(args.work, args.big)]

    extra = "  dithered" if args.dither else ""
    print(f"{'file':14} {'size':>10}    ours   IM      GM      Pillow  netpbm   best  margin  recorded{extra}")
    worst = math.inf
    for src, recorded in inputs:
        with Image.open(src) as im:
            size = f"{im.size[0]}x{im.size[1]}"
        row = measure(harness, src, args.work, args.dither)
        peers = [row[p] for p in PEERS if row[p] is not None]
        best = max(peers) if peers else None
        margin = None if best is None else row["ours"] - best
        if margin is not None:
            worst = min(worst, margin)
        rec = "       -" if recorded is None else f"{recorded:8.2f}"
        tail = f"  {fmt(row['dithered'])}" if args.dither else ""
        print(f"{os.path.basename(src):14} {size:>10} {fmt(row['ours'])} " + " ".join(fmt(row[p]) for p in PEERS)
              + f" {fmt(best)} {'      -' if margin is None else f'{margin:+7.2f}'} {rec}{tail}")
    print(f"worst margin {worst:+.2f} dB")
    if args.time:
        largest = max((s for s, _ in inputs), key=lambda s: os.path.getsize(s))
        time_conversions(harness, largest, args.work, args.time, args.togif and os.path.abspath(args.togif),
                         args.time_peers.split(","))


if __name__ == "__main__":
    main()

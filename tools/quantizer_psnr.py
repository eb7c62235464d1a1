#!/usr/bin/python3
"""How close togif's colour reduction comes to the source, against peers' PCX -> GIF conversions.

usage: quantizer_psnr.py [--corpus DIR] [--work DIR] [--no-make] [--smooth] [--big] [--old REV]
                         [--time N] [--togif EXE] [PCX ...]

For each 24-bit PCX input the picture goes through reduce_colours (togif's
quantizer, built here with tools/quantizer_harness.cpp) and through
  pngquant      pngquant 256 (dithered, its default) and pngquant --nofs 256
  ImageMagick   convert x.pcx x.gif
  GraphicsMagick gm convert x.pcx x.gif
  Pillow        Image.open('x.pcx').save('x.gif')
  netpbm        pcxtoppm x.pcx | pnmquant 256 | pamtogif > x.gif
and three figures of each result against the source are printed as
plain/low-pass/SSIM:
  plain     PSNR (RGB, 8 bits, 10 log10(255^2 / MSE))
  low-pass  the PSNR after a Gaussian blur (sigma 1 pixel) of both pictures:
            bands survive the blur, fine dithering noise does not
  SSIM      mean structural similarity over the three channels
Low-pass needs scipy and SSIM scikit-image; without them the figure shows
"-". A peer that fails or is absent shows "-" too. The last lines give our
worst margins: plain and low-pass against dithered pngquant, and low-pass
against the best peer.

Inputs: the files named, the MANIFEST.tsv rows of --corpus whose expect is
quantized:X, and, unless --no-make, pictures made in --work from
ImageMagick's built-ins (rose:, logo:, wizard: scaled up); --smooth adds
smooth pictures where bands would show (gradients, a blurred plasma, a
swirl, a scaled-up photo), --big 4000x3000 pictures.
"--old REV" adds a column for the quantizer of git revision REV (with that
revision's harness), to compare before and after a change.
"--time N" also times the conversions of the largest input: reduce_colours
(fastest of N runs in the harness) and each peer (fastest of N, interleaved),
plus togif on an 8-bit PCX of the same size as the estimate of the rest.
"""
import argparse
import csv
import glob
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
from PIL import Image  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None
try:
    from scipy.ndimage import gaussian_filter
except ImportError:
    gaussian_filter = None
try:
    from skimage.metrics import structural_similarity
except ImportError:
    structural_similarity = None

# Commands (lists) or None: the first convert on PATH may not be ImageMagick,
# the first python3 may lack Pillow.
IMAGEMAGICK = find_peers.imagemagick("convert")
IDENTIFY = find_peers.imagemagick("identify")
PYTHON = find_peers.python_with_pil() or sys.executable  # this one has Pillow by now
PEERS = ["pngquant", "pngquant-nofs", "imagemagick", "graphicsmagick", "pillow", "netpbm"]
SHORT = {"old": "old", "ours": "ours", "pngquant": "pq", "pngquant-nofs": "pq-nofs", "imagemagick": "IM",
         "graphicsmagick": "GM", "pillow": "Pillow", "netpbm": "netpbm"}

MADE = [  # name, ImageMagick arguments
    ("rose8.pcx", ["rose:", "-resize", "800%"]),
    ("logo3.pcx", ["logo:", "-resize", "300%"]),
    ("wizard4.pcx", ["wizard:", "-resize", "400%"]),
    ("plasma.pcx", ["-seed", "7", "-size", "800x600", "plasma:fractal", "-blur", "0x1"]),
]
SMOOTH = [  # pictures where bands would show
    ("sky.pcx", ["-size", "800x600", "gradient:skyblue-white",
                 "(", "-size", "600x800", "gradient:steelblue-lightcyan", "-rotate", "90", ")",
                 "-compose", "blend", "-define", "compose:args=60", "-composite"]),
    ("dusk.pcx", ["-size", "800x600", "gradient:#1b1848-#f0a070",
                  "(", "-size", "800x600", "radial-gradient:#ffd0a0-#302050", ")",
                  "-compose", "blend", "-define", "compose:args=70", "-composite"]),
    ("radial.pcx", ["-size", "800x600", "radial-gradient:gold-darkblue"]),
    ("blurplasma.pcx", ["-seed", "11", "-size", "800x600", "plasma:fractal", "-blur", "0x8"]),
    ("swirl.pcx", ["-size", "800x600", "radial-gradient:orange-purple", "-swirl", "180",
                   "(", "-size", "800x600", "gradient:teal-pink", ")",
                   "-compose", "blend", "-define", "compose:args=50", "-composite"]),
    ("rose800.pcx", ["rose:", "-resize", "800x600"]),
]
BIG = [
    ("photo4k.pcx", ["-seed", "3", "-size", "4000x3000", "plasma:fractal", "-blur", "0x2"]),
    ("wizard4k.pcx", ["wizard:", "-resize", "4000x3000!"]),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def pixels(im):
    return numpy.asarray(im.convert("RGB"), dtype=numpy.float64)


def figures(source, result):
    """(plain PSNR, low-pass PSNR, SSIM) of result against source (arrays), None where a module is missing."""
    def to_psnr(mse):
        return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)
    plain = to_psnr(numpy.mean((source - result) ** 2))
    low = None
    if gaussian_filter is not None:
        blur = [gaussian_filter(p, sigma=(1, 1, 0)) for p in (source, result)]
        low = to_psnr(numpy.mean((blur[0] - blur[1]) ** 2))
    ssim = None
    if structural_similarity is not None:
        ssim = structural_similarity(source, result, channel_axis=2, data_range=255)
    return plain, low, ssim


def build_harness(work, rev=None):
    """The harness of the working tree, or of git revision rev (its quantizer and harness)."""
    if rev is None:
        exe = os.path.join(work, "quantizer_harness")
        folder = os.path.join(REPO, "src", "quantize")
        sources = sorted(glob.glob(os.path.join(folder, "*.cpp")))
        run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-Wall", "-Wextra", "-I", folder,
             os.path.join(REPO, "tools", "quantizer_harness.cpp")] + sources + ["-o", exe])
        return exe
    src = os.path.join(work, "old")
    os.makedirs(src, exist_ok=True)
    # The colour reduction has lived in togif/, then quantize/, then src/quantize/
    # (split into several files).
    folder = "togif"
    for candidate in ("src/quantize", "quantize"):
        if subprocess.run(["git", "-C", REPO, "cat-file", "-e", f"{rev}:{candidate}/quantizer.h"],
                          capture_output=True).returncode == 0:
            folder = candidate
            break
    listed = run(["git", "-C", REPO, "ls-tree", "--name-only", f"{rev}:{folder}"]).stdout.decode().split()
    if folder == "togif":
        listed = ["quantizer.h", "quantizer.cpp"]
    paths = [f"{folder}/{name}" for name in listed if name.endswith((".h", ".cpp"))] + ["tools/quantizer_harness.cpp"]
    for path in paths:
        text = run(["git", "-C", REPO, "show", f"{rev}:{path}"]).stdout
        with open(os.path.join(src, os.path.basename(path)), "wb") as f:
            f.write(text)
    exe = os.path.join(work, "quantizer_harness_old")
    sources = [os.path.join(src, os.path.basename(p)) for p in paths if p.endswith(".cpp")]
    run(["g++", "-std=c++20", "-O3", "-DNDEBUG", "-I", src] + sources + ["-o", exe])
    return exe


def make_inputs(work, lists):
    if IMAGEMAGICK is None or IDENTIFY is None:
        sys.exit("making the inputs needs ImageMagick (--no-make to go without)")
    made = []
    for name, args in lists:
        path = os.path.join(work, name)
        if not os.path.exists(path):
            run(IMAGEMAGICK + args + ["-depth", "8", "-type", "TrueColor", path])
        info = run(IDENTIFY + ["-format", "%[type] %z", path]).stdout.decode()
        made.append(path)
        with open(path, "rb") as f:
            header = f.read(66)
        if header[3] != 8 or header[65] != 3:
            sys.exit(f"{name} is not a 24-bit PCX ({info})")
    return made


def peer_command(peer, src, out, work):
    """The command converting src to out (a GIF, or a PNG for pngquant)."""
    if peer.startswith("pngquant"):
        png = os.path.join(work, "src.png")
        nofs = ["--nofs"] if peer == "pngquant-nofs" else []
        return ["pngquant", "--force", "--output", out] + nofs + ["256", png]
    if peer == "imagemagick":
        return IMAGEMAGICK + [src, out] if IMAGEMAGICK else ["false"]
    if peer == "graphicsmagick":
        return ["gm", "convert", src, out]
    if peer == "pillow":
        return [PYTHON, "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                src, out]
    return ["sh", "-c", 'pcxtoppm "$1" | pnmquant 256 | pamtogif > "$2"', "sh", src, out]


def peer_output(peer, work):
    return os.path.join(work, peer + (".png" if peer.startswith("pngquant") else ".gif"))


def ours(harness, src, work, repeats=1, name="ours.ppm"):
    ppm = os.path.join(work, "src.ppm")
    out = os.path.join(work, name)
    with Image.open(src) as im:
        im.convert("RGB").save(ppm)
    words = run([harness, ppm, out, str(repeats)]).stdout.decode().split()
    res = dict(zip(words[::2], words[1::2]))
    return out, int(res["colours"]), res


def measure(harness, old_harness, src, work):
    row = {}
    with Image.open(src) as im:
        source = im.convert("RGB")
    source.save(os.path.join(work, "src.png"))
    base = pixels(source)
    for key, exe in (("ours", harness), ("old", old_harness)):
        if exe is None:
            continue
        out, colours, _ = ours(exe, src, work, name=key + ".ppm")
        with Image.open(out) as im:
            row[key] = figures(base, pixels(im))
        if key == "ours":
            row["colours"] = colours
    for peer in PEERS:
        out = peer_output(peer, work)
        try:
            run(peer_command(peer, src, out, work), timeout=600)
            with Image.open(out) as im:
                row[peer] = figures(base, pixels(im))
        except (subprocess.CalledProcessError, FileNotFoundError, OSError):
            row[peer] = None
    return row


def fmt(v):
    if v is None:
        return f"{'-':>16}"
    plain, low, ssim = v
    low_text = "-" if low is None else f"{low:.2f}"
    ssim_text = "-" if ssim is None else f"{ssim:.4f}"
    return f"{f'{plain:.2f}/{low_text}/{ssim_text}':>19}"


def time_conversions(harness, src, work, repeats, togif, peers):
    print(f"\nTimes for {os.path.basename(src)} (fastest of {repeats}, interleaved):")
    _, colours, res = ours(harness, src, work, repeats)
    ms = float(res["ms"])
    print(f"  reduce_colours        {ms:8.1f} ms  ({colours} colours; processor time {res['cpu_ms']} ms,"
          f" heap {res['heap_kib']} KiB)")
    with Image.open(src) as im:
        im.convert("RGB").save(os.path.join(work, "src.png"))
    best = {p: math.inf for p in peers}
    for _ in range(repeats):
        for peer in peers:
            t0 = time.perf_counter()
            subprocess.run(peer_command(peer, src, peer_output(peer, work), work), capture_output=True)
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
    ap.add_argument("--smooth", action="store_true")
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--old", default=None, metavar="REV")
    ap.add_argument("--time", type=int, default=0, metavar="N")
    ap.add_argument("--togif", default=None)
    ap.add_argument("--time-peers", default=",".join(PEERS), help="peers to time, comma-separated")
    args = ap.parse_args()
    if numpy is None:
        sys.exit("quantizer_psnr.py needs numpy")
    if gaussian_filter is None:
        print("scipy is not installed: no low-pass figures")
    if structural_similarity is None:
        print("scikit-image is not installed: no SSIM")
    for peer, program in (("pngquant", "pngquant"), ("GraphicsMagick", "gm"), ("netpbm", "pnmquant")):
        if not find_peers.on_path(program):
            print(f"{peer} is not installed: its columns are skipped")
    if IMAGEMAGICK is None:
        print("ImageMagick is not installed: its column is skipped")
    os.makedirs(args.work, exist_ok=True)
    harness = build_harness(args.work)
    old_harness = build_harness(args.work, args.old) if args.old else None

    inputs = [(p, None) for p in args.pcx]
    manifest = os.path.join(args.corpus, "MANIFEST.tsv")
    if os.path.exists(manifest):
        with open(manifest, newline="") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                if r["expect"].startswith("quantized:"):
                    inputs.append((os.path.join(args.corpus, r["file"]), float(r["expect"].split(":")[1])))
    if not args.no_make:
        lists = MADE + (SMOOTH if args.smooth else []) + (BIG if args.big else [])
        inputs += [(p, None) for p in make_inputs(args.work, lists)]

    columns = (["old"] if old_harness else []) + ["ours"] + PEERS
    print("plain PSNR / low-pass PSNR / SSIM")
    print(f"{'file':15} {'size':>9} " + " ".join(f"{SHORT[c]:>19}" for c in columns))
    margins = {"plain vs pq": math.inf, "low-pass vs pq": math.inf, "low-pass vs best peer": math.inf}
    for src, _ in inputs:
        with Image.open(src) as im:
            size = f"{im.size[0]}x{im.size[1]}"
        row = measure(harness, old_harness, src, args.work)
        print(f"{os.path.basename(src):15} {size:>9} " + " ".join(fmt(row.get(c)) for c in columns))
        mine = row["ours"]
        pq = row.get("pngquant")
        if pq is not None:
            margins["plain vs pq"] = min(margins["plain vs pq"], mine[0] - pq[0])
            if mine[1] is not None:
                margins["low-pass vs pq"] = min(margins["low-pass vs pq"], mine[1] - pq[1])
        lows = [row[p][1] for p in PEERS if row.get(p) is not None and row[p][1] is not None]
        if lows and mine[1] is not None:
            margins["low-pass vs best peer"] = min(margins["low-pass vs best peer"], mine[1] - max(lows))
    for what, value in margins.items():
        print(f"worst margin, {what:22} {'-' if value == math.inf else f'{value:+.2f} dB'}")
    if args.time:
        largest = max((s for s, _ in inputs), key=lambda s: os.path.getsize(s))
        time_conversions(harness, largest, args.work, args.time, args.togif and os.path.abspath(args.togif),
                         args.time_peers.split(","))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Benchmark topcx (GIF -> PCX) and togif (PCX -> GIF) against peer converters.

Usage (from anywhere; paths default to the build directory build-bench/):

    bench/run_bench.py                    # full run: large pictures, 1,000-file batch, micro-benchmarks
    bench/run_bench.py --quick            # small pictures, 100-file batch, 3 runs: a smoke test
    bench/run_bench.py --peers-only       # peers only (no topcx/togif needed)
    bench/run_bench.py --generate-only    # just create the cached inputs
    bench/run_bench.py --markdown results.md --json results.json

Options worth knowing: --build DIR (where topcx/togif and bench/ live, default
<repo>/build-bench), --data DIR (input cache, default $BENCH_DATA or
<build>/bench-data), --runs N, --warmup N, --sections large-gif,large-pcx,batch,micro,
--inputs NAME,..., --peers imagemagick,graphicsmagick,netpbm,pillow, --batch-count N,
--before DIR (an earlier build timed beside this one in the large and batch rows),
--before-commit REV (the same, the earlier build made from commit REV: see
build_before_commit).

What it does:
  * Creates deterministic inputs once (in the cache directory, one subdirectory per
    size profile): a photo-like picture (4000 x 3000) at 256, 16 and 2 colours as
    sequential and interlaced GIF (netpbm's pamtogif: exact colours, table and LZW
    code size fitted to the colour count), a 2000 x 2000 picture of uniform random
    256-colour noise and a flat single-colour 4000 x 3000 picture (both by Pillow,
    256-entry table), PCX counterparts written by netpbm's ppmtopcx in the 8-bit
    (PHOTO256, NOISE, FLAT), 4-plane (PHOTO16) and 1-plane (PHOTO2) forms, and
    1,000 small 64 x 64 pictures (GIF and PCX) for the batch.  Inputs written
    by another program: ImageMagick's plasma (4000 x 3000) reduced with
    Floyd-Steinberg dithering to 256, 16 and 2 colours (PLASMA256, PLASMA16,
    PLASMA2; sequential and interlaced GIF by ImageMagick, PCX by ppmtopcx).
    A 24-bit PCX of the photo-like picture (PHOTO24) needs a colour reduction:
    its outputs are judged by PSNR against the source (netpbm gets pnmquant 256
    in its pipeline), with the target that togif is no slower than the fastest
    peer and at most 0.5 dB below the best peer's PSNR.  Every input is
    checked: header forms, and pixels decoded back by a second tool.
  * Times topcx / togif and every peer present (ImageMagick's convert and
    mogrify, the first on PATH that is ImageMagick itself; GraphicsMagick gm
    convert / gm mogrify, netpbm pipelines, Pillow) with a warm-up run each,
    then N runs interleaved A B C A B C ...  Peak RSS is GNU time's %M; for
    pipelines (netpbm) it is the largest single process.
  * Checks every output's pixels (RGB) against the input's: PCX outputs are
    decoded with pcxtoppm, GIF outputs with Pillow.  A peer with wrong pixels is
    reported and left out of "fastest correct peer".
  * Prints per input: median and minimum wall time, peak RSS, output bytes and the
    ratio to the fastest correct peer; then PASS/FAIL lines for the targets.
  * Times the programs with no file named (start-up floor), and giflib's gif2rgb
    (-1 -o /dev/null) on the GIF inputs as the reference pixel rate for LZW
    decoding.
  * Times, beside the batch, bench/syscall_floor: a copy of each batch file
    made with the programs' own system calls per file and nothing else. No
    tool can beat it, so it shows how large a speed-up over the fastest peer
    the machine allows at all.
  * After the GIF -> PCX batch, runs bench/decode_floor on the same files:
    the input's system calls alone, decode_gif, giflib's decoder when built
    with it, and topcx's PCX coder over the decoded pictures. The system-call
    floor plus decoding alone is the least a converter on one thread needs
    with this decoder.
  * Runs the Google Benchmark programs of bench/ when built
    (-DBUILD_BENCHMARKS=ON), passing the large GIFs to bench_lzw_decode, and
    prints their MB/s of pixels.
hyperfine is not used: it runs one command's runs back to back (no A B A B
interleaving) and does not report peak memory.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
import find_peers  # noqa: E402

find_peers.rerun_with_pil()
from PIL import Image, ImageChops, ImageDraw, ImageFilter  # noqa: E402
GEN_VERSION = 4  # bump whenever generated inputs change

PROFILES = {
    "full": dict(photo=(4000, 3000), noise=(2000, 2000), flat=(4000, 3000),
                 small=(64, 64), batch=1000, runs=7),
    "quick": dict(photo=(400, 300), noise=(200, 200), flat=(400, 300),
                  small=(64, 64), batch=100, runs=3),
}

# Commands (lists) or None; the first convert on PATH may not be ImageMagick,
# the first python3 may lack Pillow.
IMAGEMAGICK = find_peers.imagemagick("convert")
MOGRIFY = find_peers.imagemagick("mogrify")
PYTHON = find_peers.python_with_pil() or sys.executable  # this one has Pillow by now
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

TARGET_TOPCX = 0.3    # topcx time / fastest correct peer, each large GIF
TARGET_TOGIF = 0.35   # togif time / fastest correct peer, each large PCX of 256 colours or fewer
TARGET_TOGIF_24 = 1.0  # togif time / fastest peer on a 24-bit PCX (colour reduction included)
TARGET_BATCH = 5.0    # fastest correct peer / program, 1,000-file batch
TARGET_24_BEFORE = 1.3  # togif time / --before's togif time on a 24-bit PCX (dithering added)
PSNR_FLOOR_24 = 20.0  # dB: a reduced 24-bit picture below this counts as wrong (peers reach 27-29 on PHOTO24)
TARGET_LZW = 2.0      # LZW decoding pixel rate / gif2rgb pixel rate
RSS_SLACK = 2 * 1024 * 1024


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def which(name):
    return shutil.which(name)


# --------------------------------------------------------------------------
# Input generation (deterministic: fixed seeds, Pillow only, no numpy)
# --------------------------------------------------------------------------

def smooth_field(rng, w, h, cell):
    fw, fh = max(2, w // cell), max(2, h // cell)
    small = Image.frombytes("L", (fw, fh), rng.randbytes(fw * fh))
    return small.resize((w, h), Image.Resampling.BICUBIC)


def photo_rgb(w, h, seed):
    """Smooth gradients, soft-edged shapes, cloudy colour variation, a textured
    region and mild grain: a stand-in for a photograph."""
    rng = random.Random(seed)
    g = Image.linear_gradient("L")
    base = Image.merge("RGB", (
        g.rotate(90).resize((w, h), Image.Resampling.BILINEAR),
        g.resize((w, h), Image.Resampling.BILINEAR),
        Image.radial_gradient("L").resize((w, h), Image.Resampling.BILINEAR)))
    shapes = base.copy()
    d = ImageDraw.Draw(shapes)
    s = min(w, h)
    for _ in range(60):
        x, y = rng.randrange(w), rng.randrange(h)
        rad = rng.randrange(s // 40 + 1, s // 5 + 2)
        col = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        kind = rng.randrange(3)
        if kind == 0:
            d.ellipse((x - rad, y - rad // 2, x + rad, y + rad // 2), fill=col)
        elif kind == 1:
            d.rectangle((x, y, x + rad, y + rad * 2 // 3), fill=col)
        else:
            d.polygon([(x + rng.randrange(-rad, rad), y + rng.randrange(-rad, rad))
                       for _ in range(5)], fill=col)
    shapes = shapes.filter(ImageFilter.GaussianBlur(max(1, s / 300)))
    img = Image.blend(base, shapes, 0.65)
    clouds = Image.merge("RGB", [smooth_field(rng, w, h, max(8, s // 12)) for _ in range(3)])
    img = Image.blend(img, clouds, 0.3)
    tex = smooth_field(rng, w, h, 4)
    tex3 = Image.merge("RGB", (tex, tex, tex))
    mask = smooth_field(rng, w, h, max(8, s // 6)).point(lambda v: 255 if v > 150 else 0)
    mask = mask.filter(ImageFilter.GaussianBlur(3))
    img = Image.composite(Image.blend(img, ImageChops.overlay(img, tex3), 0.35), img, mask)
    grain = Image.frombytes("L", (w, h), rng.randbytes(w * h)).point(lambda v: v % 15)
    return ImageChops.add(img, Image.merge("RGB", (grain, grain, grain)), 1.0, -7)


def quantize(rgb, colours):
    p = rgb.quantize(colors=colours, method=Image.Quantize.MEDIANCUT,
                     dither=Image.Dither.FLOYDSTEINBERG)
    return p.convert("RGB")


def noise_picture(w, h, seed):
    rng = random.Random(seed)
    colours = set()
    palette = []
    while len(palette) < 256:
        c = tuple(rng.randbytes(3))
        if c not in colours:
            colours.add(c)
            palette.append(c)
    p = Image.frombytes("P", (w, h), rng.randbytes(w * h))
    p.putpalette([v for c in palette for v in c])
    return p


def flat_picture(w, h):
    # A blank 256-colour canvas: one index of a full palette.
    p = Image.new("P", (w, h), 201)
    pal = []
    for i in range(256):
        pal += [i, (i * 7) & 255, 255 - i]
    p.putpalette(pal)
    return p


def ppm_bytes(rgb):
    return b"P6\n%d %d\n255\n" % rgb.size + rgb.tobytes()


def rgb_digest(data):
    return hashlib.sha256(data).hexdigest()


def gif_info(path):
    b = open(path, "rb").read()
    gct = b[10] & 0x80
    bits = (b[10] & 7) + 1 if gct else 0
    i = 13 + (3 << bits if gct else 0)
    while b[i] == 0x21:
        i += 2
        while b[i]:
            i += b[i] + 1
        i += 1
    if b[i] != 0x2C:
        raise RuntimeError(f"{path}: no image descriptor where expected")
    return dict(bits=bits, interlaced=bool(b[i + 9] & 0x40), min_code=b[i + 10])


def pcx_form(path):
    with open(path, "rb") as f:
        h = f.read(128)
        size = f.seek(0, 2)
        marker = None
        if size >= 769:
            f.seek(-769, 2)
            marker = f.read(1)[0]
    return dict(version=h[1], bpp=h[3], planes=h[65],
                bytes_per_line=h[66] | h[67] << 8, byte_769_from_end=marker)


def pamtogif(ppm_data, out, interlace):
    # pamtogif keeps the exact colours and sizes table and LZW code to them
    # (ImageMagick re-quantizes some pictures of 256 colours or fewer).
    with open(out, "wb") as f:
        subprocess.run(["pamtogif", "-quiet"] + (["-interlace"] if interlace else []),
                       input=ppm_data, stdout=f, check=True)


def imagemagick(argv):
    if IMAGEMAGICK is None:
        sys.exit("input generation needs ImageMagick's convert for the plasma pictures")
    subprocess.run(IMAGEMAGICK + argv, check=True)


def decode_pnm_of(path):
    r = subprocess.run(["giftopnm", "-quiet", path], capture_output=True, check=True)
    return parse_pnm(r.stdout)


def ppmtopcx(ppm_data, out, form):
    opt = {"8bit": ["-8bit"], "4plane": ["-planes=4"], "1plane": ["-planes=1"], "24bit": ["-24bit"]}[form]
    with open(out, "wb") as f:
        subprocess.run(["ppmtopcx", "-quiet"] + opt, input=ppm_data, stdout=f, check=True)


EXPECTED_PCX = {"8bit": (8, 1), "4plane": (1, 4), "1plane": (1, 1), "24bit": (8, 3)}


def check_pcx_form(path, form):
    info = pcx_form(path)
    if (info["bpp"], info["planes"]) != EXPECTED_PCX[form]:
        raise RuntimeError(f"{path}: expected {form}, header says {info}")
    if form in ("4plane", "1plane") and info["version"] >= 5 and info["byte_769_from_end"] == 12:
        # A reader that looks for the 256-colour palette in every version-5 file
        # would take it from here.  Worth knowing when a reader fails this input.
        log(f"warning: {path} is planar but has the palette marker 12 at 769 bytes from the end")
    return info


def generate(data_dir, profile):
    """Creates the inputs of one size profile in data_dir unless its manifest is current."""
    prof = PROFILES[profile]
    manifest_path = os.path.join(data_dir, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            m = json.load(f)
        if m.get("version") == GEN_VERSION and all(
                os.path.exists(os.path.join(data_dir, x["file"]))
                for x in m["gif"] + m["pcx"]) and os.path.isdir(os.path.join(data_dir, "batch")):
            return m
    log(f"generating {profile} inputs in {data_dir} ...")
    for tool in ("ppmtopcx", "pcxtoppm", "pamtogif"):
        if not which(tool):
            sys.exit(f"input generation needs netpbm's {tool}")
    os.makedirs(data_dir, exist_ok=True)
    gifs, pcxs = [], []

    def add_gif(name, rgb, colours, interlace, note, writer):
        path = os.path.join(data_dir, name + ".GIF")
        if writer == "netpbm":
            pamtogif(ppm_bytes(rgb), path, interlace)
        else:
            writer(path)
        info = gif_info(path)
        with Image.open(path) as im:
            decoded = im.convert("RGB")
        got = decoded.tobytes()
        if rgb is None:
            # Written by another program: a second decoder must agree on its pixels.
            rgb = decoded
            if decode_pnm_of(path) != (rgb.width, rgb.height, got):
                raise RuntimeError(f"{path}: Pillow and giftopnm disagree on the pixels")
        if got != rgb.tobytes():
            raise RuntimeError(f"{path}: written pixels differ from the picture")
        if info["interlaced"] != interlace:
            raise RuntimeError(f"{path}: interlace flag is {info['interlaced']}")
        gifs.append(dict(name=name, file=name + ".GIF", width=rgb.width, height=rgb.height,
                         colours=colours, table_bits=info["bits"], interlaced=interlace,
                         note=note, rgb_sha256=rgb_digest(got)))

    def add_pcx(name, rgb, colours, form, note):
        path = os.path.join(data_dir, name + ".PCX")
        ppmtopcx(ppm_bytes(rgb), path, form)
        info = check_pcx_form(path, form)
        got = decode_pcx(path)
        if got != (rgb.width, rgb.height, rgb.tobytes()):
            raise RuntimeError(f"{path}: ppmtopcx output decodes to other pixels")
        pcxs.append(dict(name=name, file=name + ".PCX", width=rgb.width, height=rgb.height,
                         colours=colours or len(set(zip(*[iter(got[2])] * 3))), form=form,
                         pcx_header=info, note=note, rgb_sha256=rgb_digest(got[2])))

    pw, ph = prof["photo"]
    t0 = time.time()
    photo = photo_rgb(pw, ph, 20240611)
    for colours, form in ((256, "8bit"), (16, "4plane"), (2, "1plane")):
        q = quantize(photo, colours)
        base = f"PHOTO{colours}"
        add_gif(base, q, colours, False, "photo-like, sequential", "netpbm")
        add_gif(base + "I", q, colours, True, "photo-like, interlaced", "netpbm")
        add_pcx(base, q, colours, form, f"photo-like, {form}")
        log(f"  {base}: {time.time() - t0:.1f}s")
    nw, nh = prof["noise"]
    noise = noise_picture(nw, nh, 77)
    noise_rgb = noise.convert("RGB")
    add_gif("NOISE", noise_rgb, 256, False, "uniform random 256-colour noise",
            lambda p: noise.save(p, "GIF", interlace=False, optimize=False))
    add_pcx("NOISE", noise_rgb, 256, "8bit", "uniform random 256-colour noise, 8bit")
    fw, fh = prof["flat"]
    flat = flat_picture(fw, fh)
    # Pillow writes the full 256-entry table (LZW code size 8), as a paint program would.
    add_gif("FLAT", flat.convert("RGB"), 256, False, "one colour, 256-entry palette",
            lambda p: flat.save(p, "GIF", interlace=False, optimize=False))
    add_pcx("FLAT", flat.convert("RGB"), 256, "8bit", "one colour, 8bit")
    # Pictures written by another program: ImageMagick's plasma, reduced with
    # Floyd-Steinberg dithering, which leaves little for LZW to find.
    plasma = os.path.join(data_dir, "plasma.ppm")
    imagemagick(["-seed", "4711", "-size", f"{pw}x{ph}", "plasma:", f"ppm:{plasma}"])
    for colours, form in ((256, "8bit"), (16, "4plane"), (2, "1plane")):
        base = f"PLASMA{colours}"
        seq = os.path.join(data_dir, base + ".GIF")
        add_gif(base, None, colours, False, "ImageMagick plasma, dithered, sequential",
                lambda p, c=colours: imagemagick([plasma, "-dither", "FloydSteinberg", "-colors", str(c),
                                                  "-interlace", "None", f"gif:{p}"]))
        with Image.open(seq) as im:
            rgb = im.convert("RGB")
        add_gif(base + "I", rgb, colours, True, "ImageMagick plasma, dithered, interlaced",
                lambda p: imagemagick([seq, "-interlace", "GIF", f"gif:{p}"]))
        add_pcx(base, rgb, colours, form, f"ImageMagick plasma, {form} by ppmtopcx")
        log(f"  {base}: {time.time() - t0:.1f}s")
    os.unlink(plasma)
    # A 24-bit photo: the GIF needs a colour reduction, so outputs are judged by PSNR.
    add_pcx("PHOTO24", photo, None, "24bit", "photo-like, 24-bit (reduced to 256 colours)")
    log(f"  large inputs: {time.time() - t0:.1f}s")

    batch = generate_batch(os.path.join(data_dir, "batch"), prof)
    m = dict(version=GEN_VERSION, profile=profile, gif=gifs, pcx=pcxs, batch=batch)
    with open(manifest_path, "w") as f:
        json.dump(m, f, indent=1)
    log(f"  done in {time.time() - t0:.1f}s")
    return m


def generate_batch(batch_dir, prof):
    """Small pictures cut from a photo-like source: three in four at 256 colours,
    the rest at 16 or 2; every third GIF interlaced."""
    if os.path.isdir(batch_dir):
        shutil.rmtree(batch_dir)
    os.makedirs(batch_dir)
    sw, sh = prof["small"]
    src = photo_rgb(1024, 1024, 4242)
    rng = random.Random(99)
    names, digests = [], []
    for i in range(1, prof["batch"] + 1):
        name = f"F{i:04d}"
        x, y = rng.randrange(1024 - sw), rng.randrange(1024 - sh)
        colours = 256 if i % 4 else (16 if i % 8 else 2)
        q = quantize(src.crop((x, y, x + sw, y + sh)), colours)
        data = ppm_bytes(q)
        gif = os.path.join(batch_dir, name + ".GIF")
        pcx = os.path.join(batch_dir, name + ".PCX")
        pamtogif(data, gif, i % 3 == 0)
        form = {256: "8bit", 16: "4plane", 2: "1plane"}[colours]
        ppmtopcx(data, pcx, form)
        check_pcx_form(pcx, form)
        for path, dec in ((gif, decode_gif), (pcx, decode_pcx)):
            if dec(path) != (sw, sh, q.tobytes()):
                raise RuntimeError(f"{path}: pixels differ from the picture")
        names.append(name)
        digests.append(rgb_digest(q.tobytes()))
    return dict(count=len(names), width=sw, height=sh, names=names, rgb_sha256=digests)


# --------------------------------------------------------------------------
# Decoding outputs for the pixel check
# --------------------------------------------------------------------------

def parse_pnm(data):
    """(width, height, RGB bytes) of a P6/P5/P4 image with maxval 255."""
    fields, pos = [], 0
    magic = data[:2]
    need = 3 if magic == b"P4" else 4
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    if magic == b"P6" and int(fields[3]) == 255:
        return w, h, data[pos:pos + 3 * w * h]
    mode = {b"P5": "L", b"P4": "1"}.get(magic)
    if mode is None or (magic == b"P5" and int(fields[3]) != 255):
        raise RuntimeError(f"unexpected PNM output {fields}")
    im = Image.frombytes(mode, (w, h), data[pos:])
    return w, h, im.convert("RGB").tobytes()


def decode_pcx(path):
    # pcxtoppm rather than Pillow: Pillow shows every 1-bit PCX as black and white.
    r = subprocess.run(["pcxtoppm", "-quiet", path], capture_output=True)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode(errors="replace").strip() or "pcxtoppm failed")
    return parse_pnm(r.stdout)


def decode_gif(path):
    with Image.open(path) as im:
        return im.width, im.height, im.convert("RGB").tobytes()


def psnr(a, b):
    """PSNR in dB of two equal-length RGB byte strings."""
    ia, ib = Image.frombytes("L", (len(a), 1), a), Image.frombytes("L", (len(b), 1), b)
    hist = ImageChops.difference(ia, ib).histogram()
    mse = sum(n * d * d for d, n in enumerate(hist)) / len(a)
    return float("inf") if mse == 0 else 10 * __import__("math").log10(255 * 255 / mse)


def check_reduced(path, width, height, source_pcx):
    """(reason or None, PSNR) for a GIF that reduces a 24-bit PCX."""
    if not os.path.exists(path):
        return "no output", None
    try:
        w, h, data = decode_gif(path)
    except Exception as e:  # noqa: BLE001
        return f"undecodable ({str(e)[:60]})", None
    if (w, h) != (width, height):
        return f"size {w}x{h}", None
    _, _, src = decode_pcx(source_pcx)
    q = psnr(data, src)
    return (None if q >= PSNR_FLOOR_24 else f"PSNR {q:.2f} dB"), q


def check_output(path, kind, width, height, digest):
    """None when the file holds the expected pixels, else a short reason."""
    if not os.path.exists(path):
        return "no output"
    try:
        w, h, data = (decode_pcx if kind == "PCX" else decode_gif)(path)
    except Exception as e:  # noqa: BLE001 - any decoder failure means a bad file
        return f"undecodable ({str(e)[:60]})"
    if (w, h) != (width, height):
        return f"size {w}x{h}"
    if rgb_digest(data) != digest:
        return "wrong pixels"
    return None


# --------------------------------------------------------------------------
# Candidates
# --------------------------------------------------------------------------

PILLOW_ONE = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])"
PILLOW_MANY = ("import sys\nfrom PIL import Image\nsrc, dst, a, b = sys.argv[1:5]\n"
               "for n in sys.argv[5:]:\n"
               "    Image.open(f'{src}/{n}.{a}').save(f'{dst}/{n}.{b}')")


class Job:
    """One command to time: argv, working directory, the outputs it must produce
    and a cleanup that removes them before every run."""

    def __init__(self, argv, cwd, outputs):
        self.argv, self.cwd, self.outputs = argv, cwd, outputs

    def clean(self):
        for p in self.outputs:
            try:
                os.unlink(p)
            except FileNotFoundError:
                pass


def single_jobs(args, src_path, name, out_kind, work, reduce=False):
    """Jobs converting one file: {candidate: Job}.  out_kind is 'PCX' or 'GIF';
    reduce: a 24-bit input, which netpbm must reduce to 256 colours first."""
    in_kind = "GIF" if out_kind == "PCX" else "PCX"
    jobs = {}

    def d(tag):
        p = os.path.join(work, tag)
        os.makedirs(p, exist_ok=True)
        return p

    prog = args.topcx if out_kind == "PCX" else args.togif
    pname = "topcx" if out_kind == "PCX" else "togif"
    if prog:
        wd = d(pname)
        link = os.path.join(wd, f"{name}.{in_kind}")
        if not os.path.lexists(link):
            os.symlink(src_path, link)
        # The programs write NAME.<ext> next to the input, given a bare name.
        jobs[pname] = Job([prog, name], wd, [os.path.join(wd, f"{name}.{out_kind}")])
    if args.before:
        # An earlier build beside this one, in the same interleaved runs.
        wd = d(pname + "-before")
        link = os.path.join(wd, f"{name}.{in_kind}")
        if not os.path.lexists(link):
            os.symlink(src_path, link)
        jobs[pname + "-before"] = Job([os.path.join(os.path.abspath(args.before), pname, pname), name], wd,
                                      [os.path.join(wd, f"{name}.{out_kind}")])
    ext = out_kind.lower()
    if "imagemagick" in args.peers:
        out = os.path.join(d("imagemagick"), f"{name}.{out_kind}")
        jobs["imagemagick"] = Job(IMAGEMAGICK + [src_path, f"{ext}:{out}"], work, [out])
    if "graphicsmagick" in args.peers:
        out = os.path.join(d("graphicsmagick"), f"{name}.{out_kind}")
        # GraphicsMagick writes PCX without run-length coding unless told.
        comp = ["-compress", "RLE"] if out_kind == "PCX" else []
        jobs["graphicsmagick"] = Job(["gm", "convert", src_path] + comp + [f"{ext}:{out}"],
                                     work, [out])
    if "netpbm" in args.peers:
        out = os.path.join(d("netpbm"), f"{name}.{out_kind}")
        pipe = ("giftopnm -quiet \"$1\" | ppmtopcx -quiet > \"$2\"" if out_kind == "PCX"
                else "pcxtoppm -quiet \"$1\" | pamtogif -quiet > \"$2\"")
        if reduce:
            pipe = "pcxtoppm -quiet \"$1\" | pnmquant -quiet 256 | pamtogif -quiet > \"$2\""
        jobs["netpbm"] = Job(["bash", "-c", "set -o pipefail; " + pipe, "netpbm", src_path, out],
                             work, [out])
    if "pillow" in args.peers:
        out = os.path.join(d("pillow"), f"{name}.{out_kind}")
        jobs["pillow"] = Job([PYTHON, "-c", PILLOW_ONE, src_path, out], work, [out])
    return jobs


def batch_jobs(args, batch_dir, names, out_kind, work):
    in_kind = "GIF" if out_kind == "PCX" else "PCX"
    jobs = {}

    def d(tag):
        p = os.path.join(work, tag)
        os.makedirs(p, exist_ok=True)
        return p

    def by_name(tag, argv):
        # Run in a directory of links to the inputs, taking bare names as the programs do.
        wd = d(tag)
        for n in names:
            link = os.path.join(wd, f"{n}.{in_kind}")
            if not os.path.lexists(link):
                os.symlink(os.path.join(batch_dir, f"{n}.{in_kind}"), link)
        jobs[tag] = Job(argv + names, wd, [os.path.join(wd, f"{n}.{out_kind}") for n in names])

    prog = args.topcx if out_kind == "PCX" else args.togif
    if prog:
        by_name("topcx" if out_kind == "PCX" else "togif", [prog])
    if args.before:
        # An earlier build beside this one, in the same interleaved runs.
        name = "topcx" if out_kind == "PCX" else "togif"
        by_name(name + "-before", [os.path.join(os.path.abspath(args.before), name, name)])
    floor = os.path.abspath(os.path.join(args.build, "bench", "syscall_floor"))
    if os.access(floor, os.X_OK):
        # Copies each input with the programs' own system calls: no tool can go below it.
        by_name("floor", [floor, in_kind, out_kind])
    inputs = [f"{n}.{in_kind}" for n in names]
    ext = out_kind.lower()
    if "imagemagick" in args.peers:
        od = d("imagemagick")
        jobs["imagemagick"] = Job(MOGRIFY + ["-path", od, "-format", ext] + inputs, batch_dir,
                                  [os.path.join(od, f"{n}.{ext}") for n in names])
    if "graphicsmagick" in args.peers:
        od = d("graphicsmagick")
        comp = ["-compress", "RLE"] if out_kind == "PCX" else []
        jobs["graphicsmagick"] = Job(["gm", "mogrify", "-output-directory", od, "-format", ext]
                                     + comp + inputs, batch_dir,
                                     [os.path.join(od, f"{n}.{ext}") for n in names])
    if "netpbm" in args.peers:
        od = d("netpbm")
        pipe = ("giftopnm -quiet \"$n.GIF\" | ppmtopcx -quiet > \"$out/$n.PCX\"" if out_kind == "PCX"
                else "pcxtoppm -quiet \"$n.PCX\" | pamtogif -quiet > \"$out/$n.GIF\"")
        script = f"set -o pipefail; out=\"$1\"; shift; for n in \"$@\"; do {pipe} || exit 1; done"
        jobs["netpbm"] = Job(["bash", "-c", script, "netpbm", od] + names, batch_dir,
                             [os.path.join(od, f"{n}.{out_kind}") for n in names])
    if "pillow" in args.peers:
        od = d("pillow")
        jobs["pillow"] = Job([PYTHON, "-c", PILLOW_MANY, batch_dir, od, in_kind, out_kind] + names,
                             batch_dir, [os.path.join(od, f"{n}.{out_kind}") for n in names])
    return jobs


# --------------------------------------------------------------------------
# Timing
# --------------------------------------------------------------------------

def run_once(job, errpath):
    """(wall seconds, peak RSS bytes, exit status) of one run of job.

    A child forked from this (large) Python process would report at least the
    parent's RSS, which the kernel carries over into the child's peak at exec.
    GNU time, a small process, forks the command instead and reports its peak."""
    job.clean()
    rss_file = errpath + ".rss"
    if os.path.exists(rss_file):
        os.unlink(rss_file)
    argv = ([GNU_TIME, "-f", "%M", "-o", rss_file] if GNU_TIME else []) + job.argv
    with open(errpath, "wb") as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, cwd=job.cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
        _, status, ru = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    rss = ru.ru_maxrss * 1024
    if GNU_TIME:
        try:
            with open(rss_file) as f:
                rss = int(f.read().split()[-1]) * 1024
        except (OSError, ValueError, IndexError):
            pass
    return elapsed, rss, p.returncode


def time_jobs(jobs, args, work, checker):
    """Warm-up, pixel check, then interleaved timed runs.  Returns {candidate: result}."""
    res = {}
    live = []
    for tag, job in jobs.items():
        errpath = os.path.join(work, f"{tag}.stderr")
        r = dict(times=[], rss=0, bytes=None, status=None, problem=None)
        res[tag] = r
        for _ in range(max(1, args.warmup)):
            _, rss, rc = run_once(job, errpath)
        if rc != 0:
            msg = open(errpath, errors="replace").read().strip().splitlines()
            r["problem"] = f"exit {rc}" + (f": {msg[-1][:60]}" if msg else "")
            continue
        r["rss"] = rss
        r["problem"] = checker(tag, job) if checker else None
        r["bytes"] = sum(os.path.getsize(p) for p in job.outputs if os.path.exists(p))
        live.append(tag)
    for _ in range(args.runs):
        for tag in live:
            t, rss, rc = run_once(jobs[tag], os.path.join(work, f"{tag}.stderr"))
            r = res[tag]
            if rc != 0 and not r["problem"]:
                r["problem"] = f"exit {rc} in a timed run"
            r["times"].append(t)
            r["rss"] = max(r["rss"], rss)
    for r in res.values():
        if r["times"]:
            r["median"] = statistics.median(r["times"])
            r["min"] = min(r["times"])
    return res


PROGRAMS = ("topcx", "togif", "topcx-before", "togif-before")
REFERENCES = ("gif2rgb", "floor")


def fastest_peer(res):
    peers = [(r["median"], t) for t, r in res.items()
             if t not in PROGRAMS + REFERENCES and "median" in r and not r["problem"]]
    return min(peers) if peers else (None, None)


# --------------------------------------------------------------------------
# Reporting
# --------------------------------------------------------------------------

class Report:
    def __init__(self, quick):
        self.quick = quick
        self.md = []
        self.targets = []   # (ok or None, text)
        self.data = dict(sections={}, targets=[])

    def table(self, title, res, extra=None):
        best, best_tag = fastest_peer(res)
        print(f"\n== {title}")
        head = f"{'tool':<16}{'median s':>10}{'min s':>10}{'RSS MiB':>9}{'out bytes':>12}{'ratio':>8}  check"
        print(head)
        self.md += [f"\n#### {title}\n", "| tool | median s | min s | peak RSS MiB | output bytes | ratio to fastest peer | check |",
                    "|---|---:|---:|---:|---:|---:|---|"]
        for tag, r in res.items():
            med = r.get("median")
            ratio = (med / best) if (med is not None and best) else None
            check = r["problem"] or "ok"
            if tag == best_tag:
                check += " (fastest peer)"
            if tag in REFERENCES:
                check = (r["problem"] or "reference") + (f", {extra[tag]}" if extra and tag in extra else "")
            elif extra and tag in extra:
                check += f", {extra[tag]}"
            cells = [tag,
                     f"{med:.4f}" if med is not None else "-",
                     f"{r['min']:.4f}" if med is not None else "-",
                     f"{r['rss'] / 2**20:.1f}" if r["rss"] else "-",
                     str(r["bytes"]) if r["bytes"] is not None else "-",
                     f"{ratio:.3f}" if ratio is not None and tag not in REFERENCES else "-"]
            print(f"{cells[0]:<16}{cells[1]:>10}{cells[2]:>10}{cells[3]:>9}{cells[4]:>12}{cells[5]:>8}  {check}")
            self.md.append("| " + " | ".join(cells + [check]) + " |")
        self.data["sections"][title] = {t: {k: v for k, v in r.items()} for t, r in res.items()}

    def note(self, title, lines, data):
        print(f"\n== {title}")
        for line in lines:
            print(line)
        self.md += [f"\n#### {title}\n"] + [f"- {line}" for line in lines]
        self.data.setdefault("notes", {})[title] = data

    def target(self, ok, text):
        word = {True: "PASS", False: "FAIL", None: "n/a "}[ok]
        if self.quick and ok is not None:
            word += "*"
        self.targets.append(f"{word}  {text}")
        self.data["targets"].append(dict(ok=ok, text=text))

    def finish(self, md_path, json_path, header):
        if self.quick:
            self.targets.append("* quick sizes: indicative only (start-up dominates the times; "
                                "the RSS limit is meant for the large pictures)")
        print("\n== Targets")
        for t in self.targets:
            print(t)
        if md_path:
            with open(md_path, "w") as f:
                f.write(header + "\n")
                f.write("\n".join(self.md) + "\n\n#### Targets\n\n")
                f.write("\n".join(f"- {t}" for t in self.targets) + "\n")
            log(f"markdown written to {md_path}")
        if json_path:
            with open(json_path, "w") as f:
                json.dump(self.data, f, indent=1)
            log(f"json written to {json_path}")


def rss_target(rep, tag, r, pixels, name, per_pixel=1):
    if r and r.get("rss"):
        limit = per_pixel * pixels + RSS_SLACK
        rep.target(r["rss"] <= limit,
                   f"{tag} peak RSS on {name}: {r['rss'] / 2**20:.1f} MiB (limit {limit / 2**20:.1f} MiB)")


def run_large(args, m, rep, out_kind, gif2rgb_rates):
    entries = m["gif"] if out_kind == "PCX" else m["pcx"]
    prog = "topcx" if out_kind == "PCX" else "togif"
    limit = TARGET_TOPCX if out_kind == "PCX" else TARGET_TOGIF
    work = os.path.join(args.work, "large-" + out_kind.lower())
    for e in entries:
        if args.inputs and e["name"] not in args.inputs:
            continue
        src = os.path.join(args.data, e["file"])
        reduce = e.get("form") == "24bit"
        jobs = single_jobs(args, src, e["name"], out_kind, work, reduce)
        extra = {}
        if out_kind == "PCX" and "gif2rgb" in args.refs:
            jobs["gif2rgb"] = Job(["gif2rgb", "-1", "-o", "/dev/null", src], work, [])

        def checker(tag, job, e=e, src=src, reduce=reduce):
            if tag in REFERENCES:
                return None
            if reduce:
                why, q = check_reduced(job.outputs[0], e["width"], e["height"], src)
                if q is not None:
                    extra[tag] = f"PSNR {q:.2f} dB"
                return why
            return check_output(job.outputs[0], out_kind, e["width"], e["height"], e["rgb_sha256"])

        log(f"timing {e['file']} ({len(jobs)} commands x {args.runs} runs) ...")
        res = time_jobs(jobs, args, work, checker)
        pixels = e["width"] * e["height"]
        if "gif2rgb" in res and res["gif2rgb"].get("median"):
            rate = pixels / res["gif2rgb"]["median"] / 1e6
            gif2rgb_rates[e["name"]] = rate
            extra["gif2rgb"] = f"{rate:.1f} Mpx/s"
        desc = (f"{'GIF -> PCX' if out_kind == 'PCX' else 'PCX -> GIF'}: {e['file']} "
                f"({e['width']}x{e['height']}, {e['colours']} colours, "
                f"{e.get('form') or ('interlaced' if e['interlaced'] else 'sequential')}; "
                f"{e['note']}; input {os.path.getsize(src)} bytes)")
        rep.table(desc, res, extra)
        best, best_tag = fastest_peer(res)
        r = res.get(prog)
        if r is None:
            rep.target(None, f"{prog} on {e['file']}: not run")
            continue
        if r["problem"] or "median" not in r:
            rep.target(False, f"{prog} on {e['file']}: {r['problem']}")
            continue
        if best is None:
            rep.target(None, f"{prog} on {e['file']}: no correct peer to compare with")
        else:
            ratio = r["median"] / best
            lim = TARGET_TOGIF_24 if reduce else limit
            rep.target(ratio <= lim, f"{prog} on {e['file']}: {ratio:.3f}x {best_tag} (target <= {lim}x)")
        before = res.get(prog + "-before")
        if reduce and before and "median" in before and not before["problem"]:
            ratio = r["median"] / before["median"]
            rep.target(ratio <= TARGET_24_BEFORE, f"{prog} on {e['file']}: {ratio:.3f}x the build before "
                       f"(target <= {TARGET_24_BEFORE}x)")
        if reduce:
            best_q = max((float(v.split()[1]) for t, v in extra.items()
                          if t not in (prog, prog + "-before")), default=None)
            ours = extra.get(prog)
            if ours and best_q is not None:
                q = float(ours.split()[1])
                rep.target(q >= best_q - 0.5, f"{prog} PSNR on {e['file']}: {q:.2f} dB, best peer "
                           f"{best_q:.2f} dB (bar: at most 0.5 dB below)")
        rss_target(rep, prog, r, pixels, e["file"], 4 if reduce else 1)


def run_startup(args, rep):
    """The programs with no file named: the floor under every time and RSS figure."""
    work = os.path.join(args.work, "startup")
    os.makedirs(work, exist_ok=True)
    jobs = {tag: Job([getattr(args, tag)], work, []) for tag in ("topcx", "togif") if getattr(args, tag)}
    log("timing start-up ...")
    rep.table("Start-up: the programs with no file named (usage line only)",
              time_jobs(jobs, args, work, None))


def run_batch(args, m, rep):
    b = m["batch"]
    names = b["names"][:args.batch_count] if args.batch_count else b["names"]
    digests = dict(zip(b["names"], b["rgb_sha256"]))
    batch_dir = os.path.join(args.data, "batch")
    for out_kind in ("PCX", "GIF"):
        prog = "topcx" if out_kind == "PCX" else "togif"
        work = os.path.join(args.work, "batch-" + out_kind.lower())
        jobs = batch_jobs(args, batch_dir, names, out_kind, work)

        def checker(tag, job):
            if tag == "floor":
                return None  # copies, not conversions
            bad = 0
            first = None
            for n, p in zip(names, job.outputs):
                why = check_output(p, out_kind, b["width"], b["height"], digests[n])
                if why:
                    bad += 1
                    first = first or f"{n}: {why}"
            return f"{bad} of {len(names)} wrong ({first})" if bad else None

        log(f"timing the {len(names)}-file batch -> {out_kind} ({len(jobs)} commands x {args.runs} runs) ...")
        res = time_jobs(jobs, args, work, checker)
        best, best_tag = fastest_peer(res)
        floor = res.get("floor", {}).get("median")
        extra = {}
        if floor:
            extra = {t: f"{r['median'] / floor:.2f}x the floor" for t, r in res.items()
                     if r.get("median") and not r["problem"] and t != "floor"}
            extra["floor"] = "system calls only (copies each file)"
            if best:
                extra["floor"] += f"; at most {best / floor:.2f}x faster than {best_tag} is possible"
        rep.table(f"Batch: {len(names)} files of {b['width']}x{b['height']}, "
                  f"{'GIF -> PCX' if out_kind == 'PCX' else 'PCX -> GIF'}, one invocation each", res, extra)
        if out_kind == "PCX" and floor and best:
            decoding_floor(args, os.path.join(work, "topcx"), names, floor, best, best_tag,
                           res.get("topcx", {}).get("median"), rep)
        r = res.get(prog)
        if r is None:
            rep.target(None, f"{prog} batch: not run")
            continue
        if r["problem"] or "median" not in r:
            rep.target(False, f"{prog} batch: {r['problem']}")
        elif best is None:
            rep.target(None, f"{prog} batch: no correct peer to compare with")
        else:
            speedup = best / r["median"]
            rep.target(speedup >= TARGET_BATCH,
                       f"{prog} batch of {len(names)}: {speedup:.1f}x faster than {best_tag} "
                       f"(target >= {TARGET_BATCH}x)")


def decoding_floor(args, link_dir, names, floor, best, best_tag, ours_s, rep):
    """The system-call floor plus LZW decoding alone (bench/decode_floor): what
    a converter on one thread cannot go below with the fastest decoder here;
    then with the PCX coding added, how much of topcx's time the parts make."""
    prog = os.path.abspath(os.path.join(args.build, "bench", "decode_floor"))
    if not os.access(prog, os.X_OK) or not os.path.isdir(link_dir):
        return
    p = subprocess.run([prog, "--rounds", "15"] + [f"{n}.GIF" for n in names], cwd=link_dir,
                       capture_output=True, text=True)
    if p.returncode != 0:
        log(f"decode_floor failed: {p.stderr.strip()}")
        return
    words = p.stdout.split()
    got = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    calls = got["input_calls_ms"]
    ours = got["decode_gif_ms"] - calls
    lines = [f"input calls alone {calls:.1f} ms; decode_gif {got['decode_gif_ms']:.1f} ms, "
             f"so LZW decoding alone takes {ours:.1f} ms (min of 15 rounds)"]
    data = dict(got, decoding_ms=ours, syscall_floor_s=floor)
    if "giflib_ms" in got:
        theirs = got["giflib_ms"] - calls
        lines.append(f"giflib (DGifSlurp) {got['giflib_ms']:.1f} ms, less the input calls {theirs:.1f} ms: "
                     f"{theirs / ours:.2f}x this project's decoding")
        data["giflib_decoding_ms"] = theirs
    least = floor + ours / 1000
    lines.append(f"system-call floor {floor:.4f} s + decoding {ours / 1000:.4f} s = {least:.4f} s: with this "
                 f"decoder, a converter on one thread is at most {best / least:.2f}x faster than {best_tag}, "
                 f"before any PCX coding (batch target {TARGET_BATCH}x)")
    data["one_thread_floor_s"] = least
    data["most_speedup"] = best / least
    if "pcx_coding_ms" in got:
        coding = got["pcx_coding_ms"]
        parts = least + coding / 1000
        line = (f"PCX coding of the decoded pictures alone {coding:.1f} ms; floor + decoding + coding "
                f"= {parts:.4f} s")
        if ours_s:
            line += f", topcx {ours_s:.4f} s ({parts / ours_s:.0%} of it)"
        lines.append(line)
        data["parts_s"] = parts
    rep.note(f"Batch GIF -> PCX: the decoding floor ({len(names)} files)", lines, data)


MICRO = ("bench_lzw_decode", "bench_lzw_encode", "bench_pcx_rle")


def run_micro(args, m, rep, gif2rgb_rates):
    bench_dir = os.path.join(args.build, "bench")
    found = [b for b in MICRO if os.access(os.path.join(bench_dir, b), os.X_OK)]
    if not found:
        log(f"no micro-benchmarks in {bench_dir} (configure with -DBUILD_BENCHMARKS=ON)")
        rep.target(None, "LZW decoding vs gif2rgb: micro-benchmarks not built")
        return
    print("\n== Micro-benchmarks (MB/s of pixels)")
    rep.md += ["\n#### Micro-benchmarks\n", "| benchmark | MB/s of pixels | time per iteration |", "|---|---:|---:|"]
    decode_rates = {}
    for b in found:
        argv = [os.path.join(bench_dir, b), "--benchmark_format=json"]
        if args.micro_min_time:
            argv.append(f"--benchmark_min_time={args.micro_min_time}")
        if b == "bench_lzw_decode":
            argv += [f"--gif={os.path.join(args.data, e['file'])}" for e in m["gif"]
                     if not args.inputs or e["name"] in args.inputs]
        log(f"running {b} ...")
        r = subprocess.run(argv, capture_output=True, text=True)
        if r.returncode != 0:
            print(f"{b}: failed ({r.stderr.strip()[-200:]})")
            continue
        for bm in json.loads(r.stdout)["benchmarks"]:
            mbs = bm.get("bytes_per_second", 0) / 1e6
            t = f"{bm['real_time']:.3g} {bm['time_unit']}"
            print(f"{bm['name']:<50}{mbs:>10.1f}  {t}")
            rep.md.append(f"| {bm['name']} | {mbs:.1f} | {t} |")
            if b == "bench_lzw_decode" and bm["name"].startswith("file/"):
                decode_rates[bm["name"].split("/")[1]] = mbs
    for name, ref in gif2rgb_rates.items():
        got = decode_rates.get(name + ".GIF")
        if got is None:
            rep.target(None, f"LZW decoding of {name}.GIF: no micro-benchmark result")
        else:
            rep.target(got >= TARGET_LZW * ref,
                       f"LZW decoding of {name}.GIF: {got:.1f} Mpx/s = {got / ref:.2f}x gif2rgb's "
                       f"{ref:.1f} Mpx/s (target >= {TARGET_LZW}x)")


# --------------------------------------------------------------------------

def build_before_commit(args):
    """Builds commit args.before_commit's topcx and togif, and its decode_speed
    and decode_dump when it has them, in Release, and returns the build
    directory, laid out as --before expects.  The sources are checked out
    into a git worktree that is removed again once the build is done; the
    build stays in BUILD/before-<commit>/build and is reused while its stamp
    names the same commit."""
    git = ["git", "-C", REPO]
    r = subprocess.run(git + ["rev-parse", "--verify", "--quiet", args.before_commit + "^{commit}"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"--before-commit {args.before_commit}: no such commit in {REPO}")
    commit = r.stdout.strip()
    home = os.path.abspath(os.path.join(args.build, f"before-{commit[:12]}"))
    build = os.path.join(home, "build")
    stamp = os.path.join(build, "before-commit")
    programs = [os.path.join(build, p, p) for p in ("topcx", "togif")]
    try:
        with open(stamp) as f:
            if f.read().strip() == commit and all(os.access(p, os.X_OK) for p in programs):
                log(f"--before-commit {args.before_commit}: reusing the build in {build}")
                return build
    except FileNotFoundError:
        pass
    if os.path.isdir(build):
        shutil.rmtree(build)
    os.makedirs(home, exist_ok=True)
    src = os.path.join(home, "src")
    if os.path.exists(src):
        # Left by a run that was interrupted.
        subprocess.run(git + ["worktree", "remove", "--force", src], capture_output=True)
        shutil.rmtree(src, ignore_errors=True)
        subprocess.run(git + ["worktree", "prune"], capture_output=True)
    log(f"--before-commit {args.before_commit}: checking out {commit[:12]} into {src} and building it ...")
    subprocess.run(git + ["worktree", "add", "--detach", "--quiet", src, commit], check=True)
    try:
        targets = ["topcx", "togif"]
        with open(os.path.join(src, "bench", "CMakeLists.txt")) as f:
            bench_cmake = f.read()
        targets += [t for t in ("decode_speed", "decode_dump") if f"add_executable({t} " in bench_cmake]
        subprocess.run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_BENCHMARKS=ON", "-DBUILD_TESTING=OFF", "-DWARNINGS_AS_ERRORS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", str(args.jobs), "--target"] + targets,
                       check=True, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"--before-commit {args.before_commit}: the build failed ({e})")
    finally:
        subprocess.run(git + ["worktree", "remove", "--force", src], check=False)
    with open(stamp, "w") as f:
        f.write(commit + "\n")
    log(f"--before-commit {args.before_commit}: built {', '.join(targets)} in {build}")
    return build


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("BENCH_BUILD", os.path.join(REPO, "build-bench")))
    ap.add_argument("--data", help="input cache (default $BENCH_DATA or BUILD/bench-data)")
    ap.add_argument("--work", help="scratch directory for outputs (default DATA/work-PROFILE)")
    ap.add_argument("--topcx", help="topcx binary (default BUILD/topcx/topcx)")
    ap.add_argument("--togif", help="togif binary (default BUILD/togif/togif)")
    ap.add_argument("--before", help="an earlier build directory whose topcx and togif run beside "
                                     "these in the large and batch rows (tagged -before)")
    ap.add_argument("--before-commit", metavar="REV",
                    help="as --before, with the earlier build made from commit REV of this repository "
                         "(in a temporary git worktree, built in BUILD/before-<commit>/build)")
    ap.add_argument("--jobs", type=int, default=2, help="parallel jobs for --before-commit's build (default 2)")
    ap.add_argument("--quick", action="store_true", help="small pictures, 100-file batch, 3 runs")
    ap.add_argument("--peers-only", action="store_true", help="do not run topcx/togif")
    ap.add_argument("--generate-only", action="store_true")
    ap.add_argument("--runs", type=int, help="timed runs per command (default 7, quick 3)")
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--sections", default="large-gif,large-pcx,batch,micro")
    ap.add_argument("--inputs", help="comma list of input names (e.g. PHOTO256,NOISE)")
    ap.add_argument("--peers", default="imagemagick,graphicsmagick,netpbm,pillow")
    ap.add_argument("--no-gif2rgb", action="store_true", help="skip the gif2rgb reference")
    ap.add_argument("--batch-count", type=int, help="use only the first N batch files")
    ap.add_argument("--micro-min-time", help="passed to the micro-benchmarks as --benchmark_min_time")
    ap.add_argument("--markdown", help="also write the tables as markdown to this file")
    ap.add_argument("--json", help="also write raw results as JSON to this file")
    args = ap.parse_args()
    if args.before and args.before_commit:
        sys.exit("--before and --before-commit name the same thing: give one")

    profile = "quick" if args.quick else "full"
    base_data = args.data or os.environ.get("BENCH_DATA") or os.path.join(args.build, "bench-data")
    args.data = os.path.abspath(os.path.join(base_data, profile))
    args.work = os.path.abspath(args.work or os.path.join(base_data, f"work-{profile}"))
    args.runs = args.runs or PROFILES[profile]["runs"]
    args.inputs = set(args.inputs.split(",")) if args.inputs else None
    sections = set(args.sections.split(","))
    wanted = set(args.peers.split(",")) if args.peers else set()
    available = {"imagemagick": IMAGEMAGICK is not None and MOGRIFY is not None,
                 "graphicsmagick": bool(which("gm")),
                 "netpbm": all(which(t) for t in ("giftopnm", "ppmtopcx", "pcxtoppm", "pamtogif")),
                 "pillow": True}
    for p in sorted(wanted - set(available)):
        sys.exit(f"unknown peer {p}")
    for p in sorted(wanted):
        if not available[p]:
            log(f"peer {p} not installed: skipped")
    args.peers = [p for p in ("imagemagick", "graphicsmagick", "netpbm", "pillow")
                  if p in wanted and available[p]]
    args.refs = [] if args.no_gif2rgb or not which("gif2rgb") else ["gif2rgb"]

    if not GNU_TIME:
        log("/usr/bin/time not found: peak RSS includes this script's own size")
    m = generate(args.data, profile)
    if args.generate_only:
        print(f"inputs ready in {args.data}")
        return
    if args.before_commit:
        args.before = build_before_commit(args)

    if args.peers_only:
        args.topcx = args.togif = None
    else:
        for attr, rel in (("topcx", "topcx/topcx"), ("togif", "togif/togif")):
            path = getattr(args, attr) or os.path.join(args.build, rel)
            if not os.access(path, os.X_OK):
                sys.exit(f"{path} not found: build it, pass --{attr}, or use --peers-only")
            setattr(args, attr, os.path.abspath(path))
    if os.path.isdir(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)

    rep = Report(args.quick)
    header = (f"Benchmark ({profile} inputs, {args.runs} timed runs after {args.warmup} warm-up, "
              f"interleaved; {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs). "
              f"Peers: {', '.join(args.peers) or 'none'}.")
    print(header)
    gif2rgb_rates = {}
    if args.topcx or args.togif:
        run_startup(args, rep)
    if "large-gif" in sections:
        run_large(args, m, rep, "PCX", gif2rgb_rates)
    if "large-pcx" in sections:
        run_large(args, m, rep, "GIF", gif2rgb_rates)
    if "batch" in sections:
        run_batch(args, m, rep)
    if "micro" in sections:
        run_micro(args, m, rep, gif2rgb_rates)
    rep.finish(args.markdown, args.json, header)


if __name__ == "__main__":
    main()

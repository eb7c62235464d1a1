#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, byte for byte, from scratch.

Every file is assembled here (own LZW and run-length coders), so the seeds do
not depend on the programs they feed. Run from anywhere:

    python3 fuzz/make_seeds.py          # rewrites fuzz/corpus/*/

The output is deterministic; the files are committed.
"""

import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


# ---- GIF ---------------------------------------------------------------------

def lzw_codes(pixels, min_size, deferred_clear=False, leading_clear=True,
              extra_clears=0, end_code=True):
    """GIF LZW: returns [(code, width)] with every code at the width a decoder
    reads it (so the end code is widened where the decoder has widened).
    end_code=False leaves the end code out, as some encoders do."""
    clear = 1 << min_size
    end = clear + 1
    out = []

    def reset():
        return {}, clear + 2, min_size + 1

    table, next_code, width = reset()
    if leading_clear:
        for _ in range(1 + extra_clears):
            out.append((clear, width))
    prefix = pixels[0]
    for p in pixels[1:]:
        key = (prefix, p)
        if key in table:
            prefix = table[key]
            continue
        out.append((prefix, width))
        if next_code < 4096:
            table[key] = next_code
            assigned = next_code
            next_code += 1
            if assigned >= (1 << width) and width < 12:
                width += 1
        elif not deferred_clear:
            out.append((clear, width))
            table, next_code, width = reset()
        prefix = p
    out.append((prefix, width))
    if not end_code:
        return out
    # The decoder adds one more entry after the last code; its width follows.
    dec_width = min(12, max(min_size + 1, next_code.bit_length()))
    if next_code >= 4096:
        dec_width = 12
    out.append((end, max(width, dec_width)))
    return out


def pack_codes(codes):
    acc = 0
    nbits = 0
    data = bytearray()
    for code, width in codes:
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        data.append(acc & 0xFF)
    return bytes(data)


def sub_blocks(data, size=255, terminate=True):
    out = bytearray()
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
        out.append(len(chunk))
        out += chunk
    if terminate:
        out.append(0)
    return bytes(out)


def palette(bits, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(3 * (1 << bits)))


def screen(width, height, bits=None, background=0, version=b"89a", aspect=0):
    flags = 0
    if bits is not None:
        flags = 0x80 | 0x70 | (bits - 1)
    return b"GIF" + version + struct.pack("<HHBBB", width, height, flags, background, aspect)


def image(width, height, pixels, min_size, local_bits=None, local_seed=0,
          interlaced=False, left=0, top=0, block=255, terminate=True, **lzw):
    flags = 0x40 if interlaced else 0
    out = bytearray(b",")
    if local_bits is not None:
        flags |= 0x80 | (local_bits - 1)
    out += struct.pack("<HHHHB", left, top, width, height, flags)
    if local_bits is not None:
        out += palette(local_bits, local_seed)
    out.append(min_size)
    out += sub_blocks(pack_codes(lzw_codes(pixels, min_size, **lzw)), block, terminate)
    return bytes(out)


def interlace_order(height):
    rows = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        rows += range(start, height, step)
    return rows


def picture(width, height, bits, kind, seed=1):
    rng = random.Random(seed)
    top = (1 << bits) - 1
    if kind == "noise":
        return [rng.randrange(top + 1) for _ in range(width * height)]
    if kind == "bands":
        return [((x // 3) + (y // 2)) & top for y in range(height) for x in range(width)]
    if kind == "flat":
        return [top] * (width * height)
    raise ValueError(kind)


def interlaced_stream(pixels, width, height):
    rows = [pixels[r * width:(r + 1) * width] for r in range(height)]
    out = []
    for r in interlace_order(height):
        out += rows[r]
    return out


def extension(code, *chunks):
    out = bytearray(b"!")
    out.append(code)
    for c in chunks:
        out.append(len(c))
        out += c
    out.append(0)
    return bytes(out)


def min_code_size(bits):
    return max(2, bits)


def gif_seeds():
    seeds = {}
    # Every colour depth, global colour map, sequential rows.
    for bits in range(1, 9):
        w, h = 13 + bits, 7
        px = picture(w, h, bits, "bands" if bits % 2 else "noise", bits)
        seeds[f"depth{bits}.gif"] = (screen(w, h, bits) + palette(bits, bits)
                                     + image(w, h, px, min_code_size(bits)) + b";")
    # Interlaced images of several heights (passes with no rows included).
    for h in (1, 3, 5, 11, 21):
        w = 9
        px = picture(w, h, 4, "bands", h)
        seeds[f"interlaced_h{h}.gif"] = (screen(w, h, 4) + palette(4, 40)
                                         + image(w, h, interlaced_stream(px, w, h), 4,
                                                 interlaced=True) + b";")
    # Several images, local colour maps of other depths, every kind of extension.
    w, h = 10, 6
    body = screen(16, 16, 8) + palette(8, 7)
    body += extension(0xF9, bytes([0x05, 0x0A, 0x00, 0x03]))
    body += image(w, h, picture(w, h, 8, "noise", 3), 8)
    body += extension(0xFE, b"a comment", b"in two blocks")
    body += image(w, h, picture(w, h, 3, "bands", 4), 3, local_bits=3, local_seed=5,
                  left=3, top=2)
    body += extension(0xFF, b"NETSCAPE2.0", bytes([1, 0, 0]))
    body += extension(0x01, bytes(12), b"text")
    body += image(5, 4, picture(5, 4, 3, "noise", 6), 3, interlaced=True)
    body += image(7, 3, picture(7, 3, 1, "bands", 7), 2, local_bits=1, local_seed=8)
    seeds["multi_local_ext.gif"] = body + b";"
    # Deferred clear: the table fills and codes go on at 12 bits.
    w, h = 64, 72
    px = picture(w, h, 8, "noise", 11)
    seeds["deferred_clear.gif"] = (screen(w, h, 8) + palette(8, 1)
                                   + image(w, h, px, 8, deferred_clear=True) + b";")
    # Table full with a clear code (the common encoder behaviour), 4 bits.
    w, h = 96, 64
    px = picture(w, h, 4, "noise", 12)
    seeds["table_full_clear.gif"] = (screen(w, h, 4) + palette(4, 2)
                                     + image(w, h, px, 4) + b";")
    # No colour map anywhere; local map only.
    w, h = 8, 4
    seeds["no_colour_map.gif"] = (screen(w, h) + image(w, h, picture(w, h, 2, "bands"), 2)
                                  + b";")
    seeds["local_map_only.gif"] = (screen(w, h) + image(w, h, picture(w, h, 5, "noise"), 5,
                                                         local_bits=5, local_seed=9) + b";")
    # Stream without a leading clear code, and with repeated clears.
    px = picture(12, 5, 2, "noise", 13)
    seeds["no_leading_clear.gif"] = (screen(12, 5, 2, version=b"87a") + palette(2, 3)
                                     + image(12, 5, px, 2, leading_clear=False) + b";")
    seeds["repeated_clears.gif"] = (screen(12, 5, 2) + palette(2, 3)
                                    + image(12, 5, px, 2, extra_clears=3) + b";")
    # Minimum code size above the colour depth; tiny sub-blocks (codes straddle them).
    px = picture(20, 4, 1, "noise", 14)
    seeds["code_size_above_depth.gif"] = (screen(20, 4, 1) + palette(1, 4)
                                          + image(20, 4, px, 7, block=3) + b";")
    # Excess pixels (more lines than the height), data after the end code,
    # missing trailer, something after the trailer.
    w, h = 6, 3
    px = picture(w, 5, 3, "bands", 15)
    seeds["excess_lines.gif"] = (screen(w, h, 3) + palette(3, 5) + image(w, h, px, 3) + b";")
    img = image(w, h, picture(w, h, 3, "noise", 16), 3)
    seeds["after_end_code.gif"] = (screen(w, h, 3) + palette(3, 5) + img[:-1]
                                   + bytes([4, 1, 2, 3, 4, 0]) + b";")
    seeds["no_trailer.gif"] = screen(w, h, 3) + palette(3, 5) + img
    seeds["after_trailer.gif"] = screen(w, h, 3) + palette(3, 5) + img + b";junk"
    # Odd sizes: 1 x 1, a single column, a wide single row.
    seeds["one_pixel.gif"] = screen(1, 1, 1) + palette(1, 6) + image(1, 1, [1], 2) + b";"
    seeds["one_column.gif"] = (screen(1, 40, 2) + palette(2, 6)
                               + image(1, 40, picture(1, 40, 2, "noise"), 2) + b";")
    seeds["wide_row.gif"] = (screen(3000, 1, 1) + palette(1, 6)
                             + image(3000, 1, picture(3000, 1, 1, "bands"), 2) + b";")
    # Damaged streams: raster cut short, a bad introducer, a bad screen byte.
    full = screen(w, h, 3) + palette(3, 5) + img + b";"
    seeds["truncated_raster.gif"] = full[: len(full) - 8]
    seeds["bad_introducer.gif"] = screen(w, h, 3) + palette(3, 5) + img + b"?"
    seeds["bad_screen_byte.gif"] = full[:12] + b"\x05" + full[13:]
    seeds["extension_cut.gif"] = screen(w, h, 3) + palette(3, 5) + b"!\xfe\x10abc"
    # What other encoders write: a pixel aspect byte; raster data without an
    # end code, ended by the terminator or by the end of the file after the
    # last line (and an image after such a one); one line short of that.
    seeds["ratio_byte.gif"] = (screen(w, h, 3, aspect=0xC0) + palette(3, 2)
                                + image(w, h, picture(w, h, 3, "noise", 2), 3) + b";")
    px = picture(w, h, 3, "noise", 17)
    no_end = image(w, h, px, 3, end_code=False)
    seeds["no_end_code.gif"] = (screen(w, h, 3) + palette(3, 5) + no_end
                                + image(4, 2, picture(4, 2, 3, "bands", 18), 3) + b";")
    seeds["no_end_code_interlaced.gif"] = (
        screen(w, h, 3) + palette(3, 5)
        + image(w, h, interlaced_stream(px, w, h), 3, interlaced=True, end_code=False, block=4)
        + b";")
    seeds["no_end_code_file_end.gif"] = (screen(w, h, 3) + palette(3, 5)
                                         + image(w, h, px, 3, end_code=False, terminate=False))
    seeds["no_end_code_line_short.gif"] = (screen(w, h, 3) + palette(3, 5)
                                           + image(w, h, px[:w * (h - 1)], 3, end_code=False)
                                           + b";")
    # Several files in one input, cut apart where the harness cuts them: a
    # file that fails, then files that convert (one without a colour map,
    # which takes the depth the failed file must not have changed).
    sep = b"\nNEXT\n"
    good = seeds["depth4.gif"]
    seeds["batch_cut_then_good.gif"] = good[:20] + sep + good + sep + seeds["no_colour_map.gif"]
    seeds["batch_bad_then_no_map.gif"] = (good + sep + seeds["depth8.gif"][:400] + sep
                                          + seeds["no_colour_map.gif"])
    return seeds


# ---- PCX ---------------------------------------------------------------------

def rle(line):
    out = bytearray()
    i = 0
    while i < len(line):
        j = i
        while j + 1 < len(line) and line[j + 1] == line[i] and j - i + 1 < 63:
            j += 1
        count = j - i + 1
        if count > 1 or line[i] >= 0xC0:
            out += bytes([0xC0 | count, line[i]])
        else:
            out.append(line[i])
        i = j + 1
    return bytes(out)


def pcx_header(version, bpp, width, height, planes, bpl, colour_map, x_min=0, y_min=0):
    head = struct.pack("<BBBBHHHHHH", 10, version, 1, bpp, x_min, y_min,
                       x_min + width - 1, y_min + height - 1, 72, 72)
    head += colour_map.ljust(48, b"\0")[:48]
    head += struct.pack("<BBHH", 0, planes, bpl, 1)
    return head.ljust(128, b"\0")


def planar_pcx(width, height, planes, seed, version=5, bpl=None, x_min=0):
    bpl = bpl or (width + 7) // 8
    px = picture(width, height, planes, "noise" if seed % 2 else "bands", seed)
    body = bytearray()
    for y in range(height):
        for j in range(planes):
            plane = bytearray(bpl)
            for x in range(width):
                if px[y * width + x] >> j & 1:
                    plane[x // 8] |= 0x80 >> (x % 8)
            body += rle(plane)
    return pcx_header(version, 1, width, height, planes, bpl, palette(4, seed), x_min) + body


def byte_pcx(width, height, bits, seed, version=5, tail=True, bpl=None, planes=1,
             kind="noise"):
    bpl = bpl or width
    px = picture(width, height, bits, kind, seed)
    body = bytearray()
    for y in range(height):
        for _ in range(planes):
            row = bytes(px[y * width:(y + 1) * width]) + bytes(bpl - width)
            body += rle(row)
    out = pcx_header(version, 8 if bits == 8 else bits, width, height, planes, bpl,
                     palette(4, seed + 1)) + body
    if tail:
        out += b"\x0c" + palette(8, seed)
    return out


def packed_pcx(width, height, bpp, seed, extra_bpl=0, fill=0, tail=False, colour_map=None,
               kind="bands"):
    """2 or 4 bits per pixel in one plane, the first pixel in the high bits;
    the bits after the last pixel of a line hold `fill`."""
    bpl = (width * bpp + 7) // 8 + extra_bpl
    px = picture(width, height, bpp, kind, seed)
    body = bytearray()
    per_byte = 8 // bpp
    for y in range(height):
        line = bytearray([fill]) * bpl
        for x in range(width):
            shift = 8 - bpp * (1 + x % per_byte)
            line[x // per_byte] &= ~(((1 << bpp) - 1) << shift) & 0xFF
            line[x // per_byte] |= px[y * width + x] << shift
        body += rle(line)
    if colour_map is None:
        colour_map = palette(4, seed)
    out = pcx_header(5, bpp, width, height, 1, bpl, colour_map) + body
    if tail:
        out += b"\x0c" + palette(8, seed)
    return out


def rgb_pcx(width, height, seed, kind, extra_bpl=0, version=5, tail=False, alpha=False):
    """8 bits x 3 planes: each row a red, a green and a blue line (and an
    alpha line with alpha=True, 4 planes)."""
    rng = random.Random(seed)
    bpl = width + extra_bpl
    if kind == "few":
        colours = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(3)]
        px = [colours[(x // 2 + y) % 3] for y in range(height) for x in range(width)]
    elif kind == "grey":
        px = [((x * 256 // width),) * 3 for y in range(height) for x in range(width)]
    elif kind == "many":
        px = [(x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), rng.randrange(256))
              for y in range(height) for x in range(width)]
    else:
        raise ValueError(kind)
    body = bytearray()
    planes = 4 if alpha else 3
    for y in range(height):
        for c in range(planes):
            if c == 3:
                line = bytes((x * 37 + y) & 0xFF for x in range(width)) + bytes([0x5A]) * extra_bpl
            else:
                line = bytes(px[y * width + x][c] for x in range(width)) + bytes([0x5A]) * extra_bpl
            body += rle(line)
    out = pcx_header(version, 8, width, height, planes, bpl, palette(4, seed)) + body
    if tail:
        out += b"\x0c" + palette(8, seed)
    return out


def stored(make, *args, **kwargs):
    """The file `make` writes, with encoding 0: every line stored as it is."""
    global rle
    coded = rle
    rle = bytes
    try:
        out = bytearray(make(*args, **kwargs))
    finally:
        rle = coded
    out[2] = 0
    return bytes(out)


def pcx_seeds():
    seeds = {}
    for planes in (1, 2, 3, 4):
        for version in (3, 5):
            seeds[f"planes{planes}_v{version}.pcx"] = planar_pcx(21, 9, planes, planes + version,
                                                                 version)
    seeds["planes4_wide_bpl.pcx"] = planar_pcx(17, 5, 4, 30, bpl=6)
    seeds["planes1_x_min.pcx"] = planar_pcx(16, 4, 1, 31, x_min=10)
    seeds["byte8_tail_v5.pcx"] = byte_pcx(23, 11, 8, 1)
    seeds["byte8_no_tail_v5.pcx"] = byte_pcx(23, 11, 8, 2, tail=False)
    seeds["byte8_v3.pcx"] = byte_pcx(16, 8, 8, 3, version=3, tail=False)
    seeds["byte8_v3_with_tail.pcx"] = byte_pcx(16, 8, 8, 4, version=3)
    seeds["byte8_odd_width_padded.pcx"] = byte_pcx(19, 7, 8, 5, bpl=20, kind="bands")
    seeds["byte8_runs.pcx"] = byte_pcx(200, 6, 8, 6, kind="flat")
    seeds["byte24_3planes.pcx"] = byte_pcx(12, 5, 8, 7, tail=False, planes=3)
    for bits in (5, 6, 7):
        seeds[f"byte{bits}_bits.pcx"] = byte_pcx(14, 6, bits, 8 + bits)
    seeds["packed2.pcx"] = packed_pcx(20, 6, 2, 20)
    seeds["packed4.pcx"] = packed_pcx(20, 6, 4, 21)
    # Packed pixels at odd widths with set padding bits, a wider line, a
    # palette tail, header colours all zero; a 1-bit file with a zero header.
    seeds["packed2_odd_padded.pcx"] = packed_pcx(21, 5, 2, 26, extra_bpl=1, fill=0xFF, kind="noise")
    seeds["packed4_odd_tail.pcx"] = packed_pcx(13, 7, 4, 27, fill=0xFF, tail=True, kind="noise")
    seeds["packed2_zero_header.pcx"] = packed_pcx(9, 4, 2, 28, colour_map=bytes(48))
    seeds["planes1_zero_header.pcx"] = planar_pcx(23, 4, 1, 29)[:16] + bytes(48) \
        + planar_pcx(23, 4, 1, 29)[64:]
    # 24-bit: 3 colours, a grey ramp, thousands of colours; a line wider than
    # the picture with a palette tail (which does not apply); cut short.
    seeds["rgb24_few.pcx"] = rgb_pcx(17, 5, 32, "few")
    seeds["rgb24_grey.pcx"] = rgb_pcx(256, 2, 33, "grey")
    seeds["rgb24_many.pcx"] = rgb_pcx(40, 30, 34, "many")
    seeds["rgb24_wide_line_tail.pcx"] = rgb_pcx(11, 6, 35, "few", extra_bpl=3, tail=True)
    seeds["rgb24_truncated.pcx"] = rgb_pcx(12, 6, 36, "many")[:300]
    # Filler byte 70 = 'S' makes the harness repeat the image data past the
    # stream's buffer: codes then straddle its refills.
    for name, data in (("stretched_byte8.pcx", byte_pcx(640, 400, 8, 24, tail=False)[:1500]),
                       ("stretched_planes4.pcx", planar_pcx(640, 500, 4, 25)[:1500]),
                       ("stretched_rgb24.pcx", rgb_pcx(300, 200, 37, "many")[:1500])):
        seeds[name] = data[:70] + b"S" + data[71:]
    # Encoding 0 (lines stored as they are) in every form, bytes of 0xC0 and
    # above among them; cut short.
    seeds["stored_planes1.pcx"] = stored(planar_pcx, 21, 9, 1, 41)
    seeds["stored_planes4.pcx"] = stored(planar_pcx, 21, 9, 4, 42)
    seeds["stored_byte8_tail.pcx"] = stored(byte_pcx, 23, 11, 8, 43)
    seeds["stored_byte5_bits.pcx"] = stored(byte_pcx, 14, 6, 5, 44)
    seeds["stored_packed2.pcx"] = stored(packed_pcx, 21, 5, 2, 45, extra_bpl=1, fill=0xFF, kind="noise")
    seeds["stored_rgb24_many.pcx"] = stored(rgb_pcx, 40, 30, 46, "many")
    seeds["stored_rgba32_few.pcx"] = stored(rgb_pcx, 17, 5, 47, "few", alpha=True)
    seeds["stored_truncated.pcx"] = stored(byte_pcx, 23, 11, 8, 48)[:300]
    # A 256-colour file whose pixels are 12s, cut inside its palette tail: the
    # byte 769 from the end is a pixel.
    twelves = bytearray(byte_pcx(64, 24, 8, 49, kind="flat"))
    twelves[128:] = bytes(12 if i % 3 else i & 0x7F for i in range(1536)) + b"\x0c" + palette(8, 49)
    seeds["byte8_twelves_tail_cut.pcx"] = bytes(twelves[:-300])
    small = byte_pcx(8, 4, 8, 22)
    seeds["truncated_image.pcx"] = small[:140]
    seeds["header_only.pcx"] = small[:128]
    seeds["short_header.pcx"] = small[:100]
    seeds["tail_marker_short.pcx"] = planar_pcx(8, 2, 4, 23)[:128] + b"\x01\x02" * 2
    seeds["rgba32_many.pcx"] = rgb_pcx(20, 9, 37, "many", alpha=True)
    seeds["rgba32_few.pcx"] = rgb_pcx(13, 4, 38, "few", alpha=True)
    tailed = byte_pcx(23, 11, 8, 1)
    seeds["byte8_tail_cut.pcx"] = tailed[:-1]
    # Several files in one input, as the harness cuts them apart: a file that
    # fails after its palette area was written, then one without a tail,
    # whose colours beyond its own come from the files before.
    sep = b"\nNEXT\n"
    seeds["batch_cut_tail_then_planes.pcx"] = (tailed + sep + tailed[:-40] + sep
                                               + seeds["planes2_v3.pcx"])
    seeds["batch_missing_then_rgb.pcx"] = seeds["short_header.pcx"] + sep + seeds["rgb24_few.pcx"]
    return seeds


# ---- Round trip --------------------------------------------------------------
# Input layout read by the round-trip harness: depth, width (2 bytes), height
# (2 bytes), fill mode, then palette and pixel bytes. Bit 7 of the depth byte
# sends the picture's colours through a 24-bit PCX file first; a mode byte
# whose value / 3 is odd gives its lines a spare byte.

def roundtrip_seeds():
    seeds = {}
    rng = random.Random(99)
    for bits in range(1, 9):
        for mode in (0, 1, 2):
            w = rng.randrange(1, 200)
            h = rng.randrange(1, 64)
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(8, 64)))
            seeds[f"depth{bits}_mode{mode}.bin"] = struct.pack("<BHHB", bits - 1, w - 1, h - 1,
                                                               mode) + data
    seeds["wide_5000.bin"] = struct.pack("<BHHB", 7, 4999, 12, 1) + b"\x01\x02"
    seeds["one_pixel.bin"] = struct.pack("<BHHB", 0, 0, 0, 0) + b"\x01"
    seeds["big_noise.bin"] = struct.pack("<BHHB", 7, 255, 255, 1) + b"seed"
    seeds["big_flat.bin"] = struct.pack("<BHHB", 7, 255, 255, 2) + b"\x07"
    for bits in (1, 2, 5, 8):
        for mode in (0, 1, 2):
            w = rng.randrange(1, 120)
            h = rng.randrange(1, 40)
            spare = 3 if (bits + mode) % 2 else 0
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(8, 64)))
            seeds[f"rgb24_depth{bits}_mode{mode}.bin"] = struct.pack(
                "<BHHB", 0x80 | (bits - 1), w - 1, h - 1, mode + spare) + data
    seeds["rgb24_wide.bin"] = struct.pack("<BHHB", 0x87, 4999, 9, 1) + b"\x05\x06"
    return seeds


def diff_seeds():
    """fuzz_gif_diff: size, width, height, flags, then the raster data."""
    def seed(size, width, height, codes, flags=0):
        return bytes([size, width, height, flags]) + pack_codes(codes)

    seeds = {}
    # Long strings, copied from the output over many lines, and a table
    # that fills up: cleared, or kept at 12 bits.
    seeds["flat.bin"] = seed(8, 200, 250, lzw_codes(picture(200, 250, 8, "flat"), 8), 0x7C)
    seeds["flat_deferred.bin"] = seed(2, 97, 255, lzw_codes(picture(97, 255, 2, "flat"), 2,
                                                            deferred_clear=True))
    seeds["noise.bin"] = seed(8, 64, 64, lzw_codes(picture(64, 64, 8, "noise"), 8), 0x10)
    seeds["bands_interlaced.bin"] = seed(4, 61, 37, lzw_codes(
        interlaced_stream(picture(61, 37, 4, "bands"), 61, 37), 4), 0x01)
    seeds["bands_no_end.bin"] = seed(3, 30, 20, lzw_codes(picture(30, 20, 3, "bands"), 3,
                                                          end_code=False), 0x02)
    # Lines up to the longest, and roots of 256 and above.
    seeds["widest.bin"] = seed(2, 255, 1, lzw_codes(picture(65535, 1, 2, "flat"), 2), 0x80)
    seeds["wide_roots.bin"] = seed(9, 40, 9, lzw_codes(picture(40, 9, 8, "bands") * 2, 9), 0x05)
    # The entry about to be made, a code beyond it, a cut stream.
    seeds["next_entry.bin"] = seed(2, 8, 2, [(4, 3), (1, 3), (6, 3), (7, 3), (9, 4), (5, 4)])
    seeds["beyond_next.bin"] = seed(2, 8, 2, [(4, 3), (1, 3), (2, 3), (7, 3), (5, 3)])
    seeds["cut.bin"] = seed(5, 50, 50, lzw_codes(picture(50, 50, 5, "noise", 3), 5))[:300]
    return seeds


def write_all(name, seeds):
    folder = os.path.join(CORPUS, name)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for file_name, data in sorted(seeds.items()):
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
    total = sum(len(d) for d in seeds.values())
    print(f"{name}: {len(seeds)} files, {total} bytes")


def main():
    write_all("fuzz_gif_decode", gif_seeds())
    write_all("fuzz_pcx_read", pcx_seeds())
    write_all("fuzz_roundtrip", roundtrip_seeds())
    write_all("fuzz_gif_diff", diff_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())

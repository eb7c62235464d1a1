#!/usr/bin/python3
"""Writes COUNT generated GIF files into OUT_DIR for decode_dump: pictures of
many shapes (flat, runs, noise; sequential and interlaced), sound LZW data
with and without clears when the table fills, with and without the end code,
and damaged data: random code streams (codes beyond the next free one, the
entry about to be made, clears, end codes, long runs of 12-bit codes past a
full table), cut sub-blocks and cut files, random raster bytes.

usage: make_lzw_streams.py OUT_DIR COUNT [SEED]
"""
import os
import random
import struct
import sys


def pack(codes):
    out = bytearray()
    acc = 0
    n = 0
    for value, width in codes:
        acc |= (value & ((1 << width) - 1)) << n
        n += width
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    return bytes(out)


def encode(pixels, size, clear_when_full, end_code):
    clear = 1 << size
    codes = [(clear, size + 1)]
    table = {}
    next_code = clear + 2
    width = size + 1
    prefix = None
    for p in pixels:
        if prefix is None:
            prefix = p
            continue
        key = (prefix, p)
        if key in table:
            prefix = table[key]
            continue
        codes.append((prefix, width))
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        elif clear_when_full:
            codes.append((clear, width))
            table = {}
            next_code = clear + 2
            width = size + 1
        prefix = p
    if prefix is not None:
        codes.append((prefix, width))
    if end_code:
        codes.append((clear + 1, width))
    return codes


def random_codes(rng, size, count, bad):
    clear = 1 << size
    next_code = clear + 2
    width = size + 1
    limit = 2 * clear
    old = False
    codes = []
    for _ in range(count):
        r = rng.random()
        if r < 0.004:
            code = clear
        elif r < 0.006:
            code = clear + 1
        elif r < 0.006 + bad:
            code = min(next_code + rng.randint(1, 5), (1 << width) - 1)
        elif r < 0.1:
            code = next_code
        elif r < 0.45:
            code = rng.randrange(clear)
        else:
            code = rng.randrange(clear + 2, next_code) if next_code > clear + 2 else rng.randrange(clear)
        if code >= 1 << width:
            code = rng.randrange(clear)
        codes.append((code, width))
        if code == clear:
            next_code, width, limit, old = clear + 2, size + 1, 2 * clear, False
            continue
        if code == clear + 1 and rng.random() < 0.5:
            break
        if old and next_code < 4096:
            next_code += 1
            if next_code == limit and width < 12:
                width += 1
                limit *= 2
        old = True
    return codes


def pixels_for(rng, count, bits):
    kind = rng.choice(["flat", "runs", "noise", "bands", "few"])
    top = (1 << bits) - 1
    if kind == "flat":
        v = rng.randint(0, top)
        return [v] * count
    if kind == "noise":
        return [rng.randint(0, top) for _ in range(count)]
    if kind == "few":
        vals = [rng.randint(0, top) for _ in range(2)]
        return [rng.choice(vals) for _ in range(count)]
    if kind == "bands":
        return [(i // max(1, count // 7)) & top for i in range(count)]
    out = []
    while len(out) < count:
        out += [rng.randint(0, top)] * rng.choice([1, 2, 5, 40, 300, 3000])
    return out[:count]


def sub_blocks(rng, data, terminator):
    out = bytearray()
    sizes = rng.choice([[255], [1], [3, 255, 7], [rng.randint(1, 255)]])
    i = 0
    k = 0
    while i < len(data):
        n = sizes[min(k, len(sizes) - 1)]
        k += 1
        chunk = data[i:i + n]
        out.append(len(chunk))
        out += chunk
        i += n
    if terminator:
        out.append(0)
    return bytes(out)


def make(rng):
    bits = rng.choice([1, 2, 3, 4, 5, 6, 7, 8])
    size = max(2, bits) if rng.random() < 0.95 else rng.choice([0, 1, 9, 11, 12, 255])
    shape = rng.random()
    if shape < 0.1:
        width, height = rng.choice([(4000, 3), (3000, 2), (1, 500), (0, 5), (7, 0), (65535, 1)])
    elif shape < 0.3:
        width, height = rng.randint(50, 700), rng.randint(1, 40)
    else:
        width, height = rng.randint(1, 60), rng.randint(1, 60)
    interlaced = rng.random() < 0.3
    mode = rng.random()
    if mode < 0.55:
        count = width * height
        if count > 300000:
            count = 300000
        if rng.random() < 0.15:
            count += rng.randint(1, 3 * max(width, 1) + 5)
        pix = [p & ((1 << size) - 1) if size < 12 else p for p in pixels_for(rng, count, min(bits, max(size, 1)))]
        eff = size if 2 <= size <= 11 else 2
        codes = encode(pix, eff, rng.random() < 0.6, rng.random() < 0.7)
        data = pack(codes)
    elif mode < 0.9:
        eff = size if 2 <= size <= 11 else 2
        data = pack(random_codes(rng, eff, rng.choice([20, 200, 2000, 6000, 12000]), rng.choice([0.006, 0.0001, 0.0])))
    else:
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 2000)))
    cut = rng.random()
    if cut < 0.1 and data:
        data = data[:rng.randrange(len(data))]
    raster = sub_blocks(rng, data, rng.random() < 0.85)
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", width, height, 0x80 | (bits - 1), rng.randrange(256), 0)
    gif += bytes(rng.randrange(256) for _ in range(3 << bits))
    if rng.random() < 0.2:
        gif += b"!\xf9\x04\x01\x00\x00\x00\x00"
    gif += b","
    gif += struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlaced else 0)
    gif.append(size)
    gif += raster
    if rng.random() < 0.8:
        gif += b";"
    if rng.random() < 0.05 and len(gif) > 20:
        gif = gif[:rng.randrange(13, len(gif))]
    return bytes(gif)


def main():
    out_dir, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    os.makedirs(out_dir, exist_ok=True)
    for i in range(count):
        rng = random.Random(seed * 1000003 + i)
        with open(os.path.join(out_dir, "g%05d.gif" % i), "wb") as f:
            f.write(make(rng))


main()

#!/usr/bin/env python3
"""convert.py [--library PATH] IN OUT: a GIF file to the PCX file topcx
writes for it, or a PCX file to the GIF file togif writes, through the shared
library with ctypes. The library is PATH, else $GIFPCX_LIBRARY, else
libgifpcx.so.1 wherever the loader finds it."""
import argparse
import ctypes
import os
import sys


def load(path):
    lib = ctypes.CDLL(path)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.gifpcx_context_new.restype = ctypes.c_void_p
    lib.gifpcx_context_free.argtypes = [ctypes.c_void_p]
    lib.gifpcx_status_text.restype = ctypes.c_char_p
    lib.gifpcx_status_text.argtypes = [ctypes.c_int]
    lib.gifpcx_free.argtypes = [ctypes.c_void_p]
    lib.gifpcx_gif_to_pcx_memory.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                             ctypes.c_void_p, ctypes.POINTER(u8p), ctypes.POINTER(ctypes.c_size_t)]
    lib.gifpcx_pcx_to_gif_memory.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                             ctypes.c_void_p, ctypes.POINTER(u8p), ctypes.POINTER(ctypes.c_size_t)]
    return lib


def convert(lib, data):
    """The converted bytes, or raises RuntimeError with the status text."""
    context = lib.gifpcx_context_new()
    if not context:
        raise MemoryError("no memory for a context")
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t(0)
    try:
        if data[:1] == b"G":
            status = lib.gifpcx_gif_to_pcx_memory(context, data, len(data), 0, None, ctypes.byref(out), ctypes.byref(size))
        elif data[:1] == b"\x0a":
            status = lib.gifpcx_pcx_to_gif_memory(context, data, len(data), None, ctypes.byref(out), ctypes.byref(size))
        else:
            status = 1  # GIFPCX_NOT_GIF
        if status != 0:
            raise RuntimeError(lib.gifpcx_status_text(status).decode())
        return ctypes.string_at(out, size.value)
    finally:
        lib.gifpcx_free(out)
        lib.gifpcx_context_free(context)


def main():
    parser = argparse.ArgumentParser(description="GIF to PCX or PCX to GIF, as topcx and togif convert.")
    parser.add_argument("--library", default=os.environ.get("GIFPCX_LIBRARY", "libgifpcx.so.1"),
                        help="path of the shared library")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    lib = load(args.library)
    with open(args.input, "rb") as f:
        data = f.read()
    try:
        result = convert(lib, data)
    except RuntimeError as error:
        print(f"{parser.prog}: {args.input}: {error}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Peer programs by lookup on PATH, checked: the first name found may be
something else (a convert that is not ImageMagick, a python3 without Pillow).

Used by bench/run_bench.py and tools/quantizer_psnr.py.
"""
import os
import shutil
import subprocess
import sys


def on_path(name):
    """Every executable called `name` on PATH, in PATH order, each file once."""
    found, files = [], set()
    for directory in os.environ.get("PATH", os.defpath).split(os.pathsep):
        path = shutil.which(name, path=directory or ".")
        if path is None:
            continue
        real = os.path.realpath(path)
        if real not in files:
            files.add(real)
            found.append(path)
    return found


def _is_script(path):
    # A script in front of another program may change its arguments: the
    # program itself is wanted.
    try:
        with open(path, "rb") as f:
            return f.read(2) == b"#!"
    except OSError:
        return True


def _says(cmd, text):
    try:
        r = subprocess.run(cmd + ["-version"], capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return False
    return r.returncode == 0 and text in r.stdout.decode(errors="replace")


def imagemagick(program="convert"):
    """The command (a list) that runs ImageMagick's `program` (convert,
    identify, mogrify): that program if it is ImageMagick's own, else the
    magick program with `program` as its first argument; None when there is
    neither."""
    for path in on_path(program):
        if not _is_script(path) and _says([path], "Version: ImageMagick"):
            return [path]
    for path in on_path("magick"):
        if not _is_script(path) and _says([path], "Version: ImageMagick"):
            return [path] if program == "convert" else [path, program]
    return None


def python_with_pil():
    """The first python3 on PATH that imports Pillow, or None."""
    for path in on_path("python3"):
        try:
            r = subprocess.run([path, "-c", "import PIL.Image"], capture_output=True, timeout=60)
        except (OSError, subprocess.SubprocessError):
            continue
        if r.returncode == 0:
            return path
    return None


def rerun_with_pil():
    """Runs this script again under the first python3 on PATH with Pillow
    when the running interpreter lacks it; returns when it has it."""
    try:
        import PIL.Image  # noqa: F401
        return
    except ImportError:
        pass
    python = python_with_pil()
    if python is None:
        sys.exit(f"{os.path.basename(sys.argv[0])} needs Pillow, and no python3 on PATH has it")
    os.execv(python, [python] + sys.argv)

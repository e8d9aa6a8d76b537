#!/usr/bin/env python3
"""Decodes an animated WebP or GIF with Pillow, an independent reader of both formats.

Usage: decode_animation.py FILE OUTDIR
Writes OUTDIR/index.tsv ("frame<TAB>duration_ms", one line per frame, from 1) and
OUTDIR/frame-NNNN.rgb (each frame as the viewer shows it: 8-bit RGB, top row first).
"""
import os
import sys

from PIL import Image


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    with Image.open(path) as im:
        lines = []
        n = getattr(im, "n_frames", 1)
        for i in range(n):
            im.seek(i)
            frame = im.convert("RGB")
            with open(os.path.join(outdir, "frame-%04d.rgb" % (i + 1)), "wb") as f:
                f.write(frame.tobytes())
            lines.append("%d\t%d\n" % (i + 1, im.info.get("duration", 0)))
        with open(os.path.join(outdir, "index.tsv"), "w") as f:
            f.write("".join(lines))
        print("%s %dx%d %d frames" % (im.format, im.width, im.height, n))


if __name__ == "__main__":
    main()

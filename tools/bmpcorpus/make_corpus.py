#!/usr/bin/python3
"""Makes the corpus of tool-made BMP pictures in tests/data/bmp-tools.

Each picture is written by one of the tools people use (ImageMagick, GraphicsMagick, netpbm,
ffmpeg, Pillow) from a small source PNG in tools/bmpcorpus/sources, and decoded again by
Pillow (and, as a cross-check, by ffmpeg) into a reference rendering. The manifest records,
for every file, the tool, its version and the exact command, and whether the two decoders
agreed.

Usage (Debian: imagemagick graphicsmagick netpbm ffmpeg python3-pil python3-numpy):
    tools/bmpcorpus/make_corpus.py [--sources-only]

Run from anywhere; paths are relative to the repository. The sources are drawn by this script
too (--sources-only redraws just them); they are committed, so a new tool version can be run
over the same pictures.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = os.path.join(ROOT, "tools", "bmpcorpus", "sources")
OUT = os.path.join(ROOT, "tests", "data", "bmp-tools")

# ---------------------------------------------------------------- source pictures

FOUR = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0)]


def few_colours(width, height):
    """Four colours in diagonal bands: a picture a palette holds in 2 bits."""
    im = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            im.putpixel((x, y), FOUR[(x // 3 + y) % 4])
    return im


def palette_colours(width, height):
    """About forty colours: more than 16, so tools pick 8 bits per pixel."""
    im = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            i = (x * 7 + y * 3) % 41
            im.putpixel((x, y), ((i * 53) % 256, (i * 97) % 256, (i * 29 + 40) % 256))
    return im


def many_colours(width, height):
    """A smooth gradient of more than 256 colours."""
    im = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            im.putpixel((x, y), (x * 255 // max(1, width - 1), y * 255 // max(1, height - 1),
                                 (x * 11 + y * 17) % 256))
    return im


def grey_levels(width, height):
    im = Image.new("L", (width, height))
    for y in range(height):
        for x in range(width):
            im.putpixel((x, y), (x * 23 + y * 41) % 256)
    return im


def with_alpha(width, height):
    """Colours over a range of opacities, 0 and 255 among them."""
    im = Image.new("RGBA", (width, height))
    for y in range(height):
        for x in range(width):
            r, g, b = FOUR[(x + y) % 4]
            im.putpixel((x, y), (r, g, b, [0, 64, 128, 200, 255][(x * 2 + y) % 5]))
    return im


SOURCE_PICTURES = {
    "few-1x7.png": lambda: few_colours(1, 7),
    "few-3x5.png": lambda: few_colours(3, 5),
    "few-10x7.png": lambda: few_colours(10, 7),
    "few-127x9.png": lambda: few_colours(127, 9),
    "palette-1x7.png": lambda: palette_colours(1, 7),
    "palette-3x5.png": lambda: palette_colours(3, 5),
    "palette-10x7.png": lambda: palette_colours(10, 7),
    "palette-127x9.png": lambda: palette_colours(127, 9),
    "many-13x11.png": lambda: many_colours(13, 11),
    "grey-10x7.png": lambda: grey_levels(10, 7),
    "alpha-13x11.png": lambda: with_alpha(13, 11),
}


def draw_sources():
    os.makedirs(SOURCES, exist_ok=True)
    for name, make in SOURCE_PICTURES.items():
        make().save(os.path.join(SOURCES, name), optimize=False)


# ---------------------------------------------------------------- tools and their commands


def version(command):
    text = subprocess.run(command, capture_output=True, text=True, shell=True).stdout
    return " ".join(text.split("\n")[0].split())


def tool_versions():
    return {
        "imagemagick": version("convert -version").split(" https")[0].replace("Version: ", ""),
        "graphicsmagick": version("gm version").split(" http")[0],
        "netpbm": version("ppmtobmp --version 2>&1 | grep -o 'Netpbm Version: .*'").replace(
            "Version: ", ""),
        "ffmpeg": " ".join(version("ffmpeg -version").split()[0:3]),
        "pillow": "Pillow " + Image.__version__ if hasattr(Image, "__version__") else "Pillow",
    }


# (output name, tool, command with {src} and {out}); shell commands run in a scratch folder.
def recipes():
    r = []
    for w, src in (("1", "few-1x7"), ("3", "few-3x5"), ("10", "few-10x7"), ("127", "few-127x9")):
        r.append((f"im-default-{src}.bmp", "imagemagick", "convert {src} {out}", src))
    for src in ("palette-1x7", "palette-3x5", "palette-10x7", "palette-127x9"):
        r.append((f"im-type-palette-{src}.bmp", "imagemagick", "convert {src} -type palette {out}",
                  src))
        r.append((f"im-colors16-rle-{src}.bmp", "imagemagick",
                  "convert {src} -colors 16 -compress RLE {out}", src))
        r.append((f"im-default-{src}.bmp", "imagemagick", "convert {src} {out}", src))
    for src in ("many-13x11", "palette-10x7"):
        for sub in ("RGB565", "ARGB1555", "ARGB4444"):
            r.append((f"im-subtype-{sub.lower()}-{src}.bmp", "imagemagick",
                      f"convert {{src}} -define bmp:subtype={sub} {{out}}", src))
        r.append((f"im-bmp2-{src}.bmp", "imagemagick", "convert {src} BMP2:{out}", src))
        r.append((f"im-bmp3-{src}.bmp", "imagemagick", "convert {src} BMP3:{out}", src))
    r.append(("im-default-many-13x11.bmp", "imagemagick", "convert {src} {out}", "many-13x11"))
    r.append(("im-default-grey-10x7.bmp", "imagemagick", "convert {src} {out}", "grey-10x7"))
    r.append(("im-default-alpha-13x11.bmp", "imagemagick", "convert {src} {out}", "alpha-13x11"))
    r.append(("im-subtype-argb1555-alpha-13x11.bmp", "imagemagick",
              "convert {src} -define bmp:subtype=ARGB1555 {out}", "alpha-13x11"))
    r.append(("im-subtype-argb4444-alpha-13x11.bmp", "imagemagick",
              "convert {src} -define bmp:subtype=ARGB4444 {out}", "alpha-13x11"))
    r.append(("im-bmp3-alpha-13x11.bmp", "imagemagick", "convert {src} BMP3:{out}",
              "alpha-13x11"))

    for src in ("few-10x7", "palette-10x7", "many-13x11", "alpha-13x11", "grey-10x7"):
        r.append((f"gm-default-{src}.bmp", "graphicsmagick", "gm convert {src} {out}", src))
    for src in ("palette-10x7", "many-13x11"):
        r.append((f"gm-bmp2-{src}.bmp", "graphicsmagick", "gm convert {src} BMP2:{out}", src))
        r.append((f"gm-bmp3-{src}.bmp", "graphicsmagick", "gm convert {src} BMP3:{out}", src))
        r.append((f"gm-type-palette-{src}.bmp", "graphicsmagick",
                  "gm convert {src} -type palette {out}", src))

    for src, bpps in (("few-10x7", (1, 4, 8, 24)), ("palette-10x7", (8, 24)),
                      ("many-13x11", (24,)), ("few-3x5", (1, 4, 8, 24))):
        for bpp in bpps:
            cmd = "pngtopnm {src} | ppmtobmp -bpp %d > {out}" % bpp
            if bpp == 1:
                cmd = "pngtopnm {src} | ppmquant -quiet 2 | ppmtobmp -bpp 1 > {out}"
            r.append((f"netpbm-bpp{bpp}-{src}.bmp", "netpbm", cmd, src))
        r.append((f"netpbm-os2-{src}.bmp", "netpbm",
                  "pngtopnm {src} | ppmtobmp -os2 > {out}", src))

    for fmt in ("bgra", "bgr24", "rgb565le", "rgb555le", "rgb444le", "rgb8", "bgr8", "rgb4_byte",
                "bgr4_byte", "gray", "pal8", "monob"):
        src = "alpha-13x11" if fmt == "bgra" else "many-13x11"
        r.append((f"ffmpeg-{fmt}-{src}.bmp", "ffmpeg",
                  f"ffmpeg -loglevel error -y -i {{src}} -pix_fmt {fmt} {{out}}", src))

    for mode, src in (("1", "few-10x7"), ("L", "grey-10x7"), ("P", "palette-10x7"),
                      ("RGB", "many-13x11"), ("RGBA", "alpha-13x11"), ("P", "few-3x5"),
                      ("RGB", "few-127x9")):
        r.append((f"pillow-{mode.lower()}-{src}.bmp", "pillow",
                  f"Image.open(src).convert('{mode}').save(out)", src))
    return r


def run_recipe(tool, command, src, out, scratch):
    if tool == "pillow":
        mode = command.split("convert('")[1].split("'")[0]
        Image.open(src).convert(mode).save(out)
        return
    shell = command.format(src=src, out=out)
    subprocess.run(shell, shell=True, check=True, cwd=scratch)


# ---------------------------------------------------------------- decoding the results


def decode_pillow(path):
    try:
        with Image.open(path) as im:
            im.load()
            return im.convert("RGBA")
    except Exception as e:  # noqa: BLE001 - any decoder failure means "no reference"
        return str(e)


def decode_ffmpeg(path, size):
    res = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgba", "-"], capture_output=True)
    if res.returncode != 0 or len(res.stdout) != size[0] * size[1] * 4:
        return None
    return Image.frombytes("RGBA", size, res.stdout)


def decode_bitfields(path):
    """Channel-mask pictures decoded from the file's bits: each channel where its mask says,
    widened to 8 bits as round(v * 255 / max). Readers differ here (some drop a 16-bit
    picture's alpha mask, some widen 4-bit channels by shifting), so the bits decide."""
    d = open(path, "rb").read()
    offset, info = struct.unpack("<II", d[10:18])
    w, h, _, bpp, comp = struct.unpack("<iiHHI", d[18:34])
    if comp not in (3, 6) or bpp not in (16, 32):
        return None
    masks = list(struct.unpack("<III", d[54:66]))
    masks.append(struct.unpack("<I", d[66:70])[0] if info >= 56 or comp == 6 else 0)
    im = Image.new("RGBA", (w, abs(h)))
    step = bpp // 8
    stride = (w * step + 3) // 4 * 4
    for j in range(abs(h)):
        y = j if h < 0 else abs(h) - 1 - j
        for x in range(w):
            at = offset + j * stride + x * step
            v = int.from_bytes(d[at:at + step], "little")
            px = []
            for m in masks:
                if m == 0:
                    px.append(255)
                    continue
                shift = (m & -m).bit_length() - 1
                top = m >> shift
                px.append(((v & m) >> shift) * 255 // top if top == 255 else
                          (((v & m) >> shift) * 255 * 2 + top) // (2 * top))
            im.putpixel((x, y), tuple(px))
    return im


def rgb565_over_white(im):
    """What the loader puts in a white frame: alpha over white, then the top bits of each
    channel."""
    out = bytearray()
    for r, g, b, a in im.getdata():
        if a < 255:
            r = (r * a + 255 * (255 - a) + 127) // 255
            g = (g * a + 255 * (255 - a) + 127) // 255
            b = (b * a + 255 * (255 - a) + 127) // 255
        v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
        out += struct.pack("<H", v)
    return bytes(out)


def header_fields(path):
    d = open(path, "rb").read()
    info = struct.unpack("<I", d[14:18])[0]
    if info == 12:
        w, h, _, bpp = struct.unpack("<HHHH", d[18:26])
        return info, w, h, bpp, 0
    w, h, _, bpp, comp = struct.unpack("<iiHHI", d[18:34])
    return info, w, h, bpp, comp


COMPRESSION = {0: "rgb", 1: "rle8", 2: "rle4", 3: "bitfields", 6: "alphabitfields"}


def main():
    draw_sources()
    if "--sources-only" in sys.argv:
        return
    versions = tool_versions()
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(os.path.join(OUT, "expected"))
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, tool, command, src in recipes():
            src_path = os.path.join(SOURCES, src + ".png")
            shutil.copy(src_path, os.path.join(scratch, src + ".png"))
            out = os.path.join(OUT, name)
            run_recipe(tool, command, src + ".png" if tool != "pillow" else src_path,
                       out, scratch)
            info, w, h, bpp, comp = header_fields(out)
            ref = decode_pillow(out)
            check = "pillow"
            bits = decode_bitfields(out)
            if bits is not None:
                agree = [n for n, other in (("pillow", None if isinstance(ref, str) else ref),
                                            ("ffmpeg", decode_ffmpeg(out, bits.size)))
                         if other is not None and rgb565_over_white(other) == rgb565_over_white(bits)]
                ref = bits
                check = "file bits" + ("; " + " and ".join(agree) + " agree" if agree else
                                       "; pillow and ffmpeg differ (alpha or widening)")
            elif isinstance(ref, str):
                ref = decode_ffmpeg(out, (w, abs(h)))
                check = "ffmpeg (pillow cannot read it)"
            else:
                other = decode_ffmpeg(out, ref.size)
                if other is None:
                    check = "pillow (ffmpeg cannot read it)"
                elif other.tobytes() == ref.tobytes():
                    check = "pillow = ffmpeg"
                elif rgb565_over_white(other) == rgb565_over_white(ref):
                    check = "pillow = ffmpeg in RGB565"
                else:
                    check = "pillow; ffmpeg differs"
            reference = "-"
            if ref is not None:
                reference = "expected/" + name.replace(".bmp", ".rgb565")
                with open(os.path.join(OUT, reference), "wb") as f:
                    f.write(rgb565_over_white(ref))
            shown = command.format(src=src + ".png", out=name) if tool != "pillow" else \
                command.replace("src", f"'{src}.png'").replace("out", f"'{name}'")
            # 16-bit pictures carry 4- and 5-bit channels, which readers widen in more than one
            # right way: one step of RGB565 either way per channel is still the same colour.
            tolerance = "one-step" if bpp == 16 else "exact"
            rows.append([name, tool, versions[tool], shown, str(w), str(abs(h)), str(bpp),
                         str(info), COMPRESSION.get(comp, str(comp)), reference, tolerance, check])
    with open(os.path.join(OUT, "manifest.tsv"), "w") as f:
        f.write("file\ttool\tversion\tcommand\twidth\theight\tbits\tinfo_header\tcompression\t"
                "reference\ttolerance\tdecoded_by\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    print(f"{len(rows)} pictures in {os.path.relpath(OUT, ROOT)}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times the BMP loader beside two peers on the same file, in one run, and prints the ratios.

- the loader: Gui_show_bmp into the frame (the BM_BmpFruits24 case of bench/hat_bench);
- stb_image: stbi_load plus an RGB565 loop (bench/peers/bmp_peer_stb);
- Pillow: Image.open, load, and a numpy conversion of the pixels to RGB565.

The three take turns, round by round, so that a busy machine slows them alike; the median of
the rounds is reported. Needs python3-pil and python3-numpy (Debian), run by the bench-peers
target: cmake --build build/default --target bench-peers
"""

import argparse
import json
import statistics
import subprocess
import timeit

import numpy as np
from PIL import Image


def google_benchmark_us(binary, case):
    res = subprocess.run([binary, f"--benchmark_filter={case}", "--benchmark_format=json",
                          "--benchmark_min_time=0.2"], capture_output=True, text=True, check=True)
    report = json.loads(res.stdout)
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit(f"{binary}: {b.get('error_message')}")
        unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        return b["real_time"] * unit
    raise SystemExit(f"{binary}: no benchmark matches {case}")


def pillow_us(path):
    def load():
        with Image.open(path) as im:
            rgb = np.asarray(im.convert("RGB"), dtype=np.uint16)
        return ((rgb[..., 0] >> 3) << 11) | ((rgb[..., 1] >> 2) << 5) | (rgb[..., 2] >> 3)

    timer = timeit.Timer(load)
    n, _ = timer.autorange()
    return min(timer.repeat(repeat=3, number=n)) / n * 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--loader", required=True, help="bench/hat_bench")
    ap.add_argument("--stb", required=True, help="bench/peers/bmp_peer_stb")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("picture")
    args = ap.parse_args()

    runs = {"Gui_show_bmp": [], "stb_image + RGB565": [], "Pillow + numpy": []}
    for _ in range(args.rounds):
        runs["Gui_show_bmp"].append(google_benchmark_us(args.loader, "BM_BmpFruits24$"))
        runs["stb_image + RGB565"].append(google_benchmark_us(args.stb, "BM_StbBmpToRgb565"))
        runs["Pillow + numpy"].append(pillow_us(args.picture))

    ours = statistics.median(runs["Gui_show_bmp"])
    print(f"{args.picture}, median of {args.rounds} rounds:")
    for name, times in runs.items():
        t = statistics.median(times)
        ratio = "" if name == "Gui_show_bmp" else f"  {t / ours:5.1f} x the loader's time"
        print(f"  {name:20s} {t:8.1f} us  (range {min(times):.1f} to {max(times):.1f}){ratio}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Prints the figures of one kova_bench run (its JSON output) as one table, with the
Wine figures of bench/wine-image (its "wine-image" lines) beside the Linux ones."""
import json
import sys


def mb(value):
    return f"{value / 1e6:.1f} MB/s"


def kb(value):
    return f"{value / 1e3:.1f} kB/s"


def wine_figures(path):
    figures = {}
    with open(path) as f:
        for line in f:
            _, baud, rate, limit, ratio = line.split()
            figures[baud] = (float(rate), float(ratio))
    return figures


def rows(bench, wine):
    name = bench["name"].split("/iterations")[0].replace("/manual_time", "")
    c = bench
    if name == "BM_EncodeRecord":
        yield "encoder, 16-byte records in", mb(c["bytes_per_second"]), "", None
    elif name == "BM_DecodeStream":
        yield "decoder, packet bytes in", mb(c["bytes_per_second"]), "", None
    elif name.startswith("BM_Crc16Block/"):
        size = int(name.split("/")[1])
        yield f"CRC-16/XMODEM, {size // 1024} KiB block", mb(c["bytes_per_second"]), "", None
    elif name == "BM_CloseDeviceSilentLine":
        mean = c["real_time"]
        yield "KOVA_CloseDevice, silent line, mean", f"{mean:.1f} ms", "< 70 ms", mean < 70
        yield "KOVA_CloseDevice, silent line, worst", f"{c['worst_ms']:.1f} ms", "< 70 ms", c["worst_ms"] < 70
    elif name == "BM_NodeChecksOnABusyBus":
        where = "node checks, another node at 3000 frames/s, 921600 baud"
        lost = int(c["lost"])
        yield f"{where}: lost of {int(c['checks'])}", f"{lost}", "0", lost == 0
        yield f"{where}: round trip", f"{c['real_time']:.2f} ms", "", None
    elif name.startswith("BM_ImagePhysical/baud:"):
        baud = name.split(":")[1]
        where = f"256 KiB image, {baud} baud, 500 kbit/s"
        yield f"{where}: library", kb(c["image_Bps"]), "", None
        yield f"{where}: protocol limit", kb(c["limit_Bps"]), "", None
        yield f"{where}: ratio to limit", f"{c['ratio']:.3f}", ">= 0.95", c["ratio"] >= 0.95
        yield f"{where}: minimal host ratio", f"{c['minimal_ratio']:.3f}", "", None
        if baud in wine:
            rate, ratio = wine[baud]
            yield f"{where}: library under Wine", kb(rate), "", None
            yield f"{where}: ratio to limit under Wine", f"{ratio:.3f}", "", None
    elif name == "BM_ImagePty":
        where = "256 KiB image, pty, no physical timing"
        yield f"{where}: library", kb(c["image_Bps"]), "", None
        yield f"{where}: floor (no library)", kb(c["floor_Bps"]), "", None
        yield f"{where}: ratio to floor, median", f"{c['ratio']:.3f}", ">= 0.8", c["ratio"] >= 0.8
        yield f"{where}: ratio to floor, range", f"{c['ratio_min']:.2f}-{c['ratio_max']:.2f}", "", None
    else:
        yield name, f"{c['real_time']:.3g} {c['time_unit']}", "", None


def main(path, wine_path=None):
    with open(path) as f:
        run = json.load(f)
    wine = wine_figures(wine_path) if wine_path else {}
    table, errors = [], []
    for bench in run["benchmarks"]:
        if bench.get("error_occurred"):
            errors.append(f"{bench['name']}: {bench.get('error_message', 'error')}")
            continue
        table.extend(rows(bench, wine))
    width = max(len(r[0]) for r in table) if table else 10
    print(f"{'figure':<{width}}  {'value':>12}  {'target':>8}  met")
    print("-" * (width + 30))
    for figure, value, target, met in table:
        mark = "" if met is None else ("yes" if met else "NO")
        print(f"{figure:<{width}}  {value:>12}  {target:>8}  {mark}")
    for e in errors:
        print(f"ERROR {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

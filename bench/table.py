#!/usr/bin/env python3
"""Prints the figures of one kova_bench run (its JSON output) as one table, with the
Wine figures of bench/wine-image (its "wine-image" lines) beside the Linux ones, and the
figures of a second run pinned to two cores, if given, marked "(2 cores)".
    table.py RUN.json WINE.txt [PINNED.json]"""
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
    elif name == "BM_NodeChecks":
        where = "node checks, 921600 baud"
        lost = int(c["lost"])
        cb_us = c["callback_ms"] * 1e3
        yield f"{where}: lost of {int(c['checks'])}", f"{lost}", "0", lost == 0
        yield f"{where}: round trip, no callback", f"{c['bare_ms']:.2f} ms", "", None
        yield f"{where}: round trip, {cb_us:.0f} us callback", f"{c['quiet_ms']:.2f} ms", "", None
        yield (f"{where}: round trip, that callback, 3000 frames/s of another node",
               f"{c['busy_ms']:.2f} ms", "", None)
        yield f"{where}: busy bus to quiet bus", f"{c['busy_ratio']:.2f}", "<= 1.2", c["busy_ratio"] <= 1.2
        yield (f"{where}: time the callback adds to a check, to its own",
               f"{c['callback_ratio']:.2f}", "<= 1.0", c["callback_ratio"] <= 1.0)
    elif name == "BM_ReceiveCpuPerFrame":
        where = "CPU a received frame, 3000 frames/s"
        yield f"{where}: bare read loop", f"{c['bare_us']:.1f} us", "", None
        yield f"{where}: RecvCANMessage loop", f"{c['recv_us']:.1f} us", "", None
        yield f"{where}: package callback", f"{c['callback_us']:.1f} us", "", None
        yield f"{where}: RecvCANMessage to bare, median", f"{c['recv_ratio']:.2f}", "<= 1.3", c["recv_ratio"] <= 1.3
        yield f"{where}: callback to bare, median", f"{c['callback_ratio']:.2f}", "", None
    elif name.startswith("BM_BlocksWithCopies/copy_delay_ms:"):
        delay = int(c["delay_ms"])
        where = f"16 KiB, 921600 baud, one copy {delay} ms late"
        extra = c["extra_block_ms"]
        target = delay + 15
        yield f"{where}: a block, clean bus", f"{c['clean_block_ms']:.1f} ms", "", None
        yield f"{where}: a block, with copies", f"{c['copies_block_ms']:.1f} ms", "", None
        yield f"{where}: restarts", f"{int(c['restarts'])}", "", None
        yield f"{where}: cost a block", f"{extra:.1f} ms", f"<= {target} ms", extra <= target
        yield f"{where}: cost a block once learned", f"{c['learned_extra_block_ms']:.1f} ms", "", None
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
        yield f"{where}: ratio to floor, median", f"{c['ratio']:.3f}", ">= 0.9", c["ratio"] >= 0.9
        yield f"{where}: ratio to floor, range", f"{c['ratio_min']:.2f}-{c['ratio_max']:.2f}", "", None
    else:
        yield name, f"{c['real_time']:.3g} {c['time_unit']}", "", None


def collect(path, wine, suffix, table, errors):
    with open(path) as f:
        run = json.load(f)
    for bench in run["benchmarks"]:
        if bench.get("error_occurred"):
            errors.append(f"{bench['name']}{suffix}: {bench.get('error_message', 'error')}")
            continue
        table.extend((figure + suffix, value, target, met) for figure, value, target, met in rows(bench, wine))


def main(path, wine_path=None, pinned_path=None):
    wine = wine_figures(wine_path) if wine_path else {}
    table, errors = [], []
    collect(path, wine, "", table, errors)
    if pinned_path:
        collect(pinned_path, {}, " (2 cores)", table, errors)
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
    sys.exit(main(*sys.argv[1:4]))

#!/usr/bin/env python3
"""Reads Google Benchmark JSON files of core_bench and prints, for each, the
core path's throughput on the largest image and its time per MiB there
against that at 1 MiB.

    bench/targets.py <label>=<core_bench.json> ...
"""
import json
import sys

MIB = 1 << 20

for argument in sys.argv[1:]:
    label, path = argument.split("=", 1)
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    core = {int(r["name"].split("/")[1]): r for r in runs if r["name"].startswith("BM_CorePath/")}
    if not core:
        # A filter that matched nothing still ends well: no figure is a failure here.
        sys.exit(f"{path}: no BM_CorePath results to read")
    largest = max(core)
    seconds = {size: r["real_time"] / 1000 for size, r in core.items()}  # reported in ms
    print(f"{label}: core path on {largest // 1024} KiB: "
          f"{core[largest]['bytes_per_second'] / 1e6:.0f} MB/s (target at least 300)")
    if MIB in seconds and largest > MIB:
        ratio = (seconds[largest] / (largest / MIB)) / seconds[MIB]
        print(f"{label}: time per MiB at {largest // MIB} MiB / at 1 MiB = {ratio:.2f} (target at most 1.25)")

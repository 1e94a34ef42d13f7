#!/usr/bin/env python3
"""Times the whole tool on a release (the reference one, or another) against two
floors and srec_cat. The durable floor (durable_floor, built beside the tool) does the
least I/O the tool's contract needs with no checks: read the image, save the
output and then the log each as a flushed temporary file renamed into place
with the folder flushed, print a line. The dd floor reads the image and writes
one flushed copy. srec_cat makes the same edit. The commands take turns, in a new
order every round, so that drifts of a noisy machine and the caches one
command leaves warm for the next fall on all of them alike; the
medians of wall time and of CPU time (user and system) and their ratios are
printed.

The release and its parameter addresses come from the release's description.

    bench/whole_run.py <tool executable> <release.json> [rounds]
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
from release_description import DescriptionError, describe_release  # noqa: E402


def memory_image(path, work):
    binary = os.path.join(work, os.path.basename(path) + ".bin")
    subprocess.run(["objcopy", "-I", "srec", "-O", "binary", path, binary], check=True)
    with open(binary, "rb") as f:
        return f.read()


def srec_cat_edit(description, output):
    """srec_cat making the tool's edit for the serial 1234 and the timer 400: the
    bytes excluded from the image (a filter on it), then each generated (inputs of
    their own); a refreshed image check's value is configure's for that pair."""
    serial, timer = description.serial_address, description.timer_address
    edits = [(serial, 4, ["-repeat-string", "1234"]), (timer, 2, ["-constant-l-e", "400", "2"])]
    proven = description.image_check
    if proven is not None and proven.refreshed:
        check, size = proven.check, proven.check.algorithm.size
        order = "-constant-b-e" if check.big_endian else "-constant-l-e"
        edits.append((check.at, size, [order, str(proven.sample), str(size)]))
    command = ["srec_cat", description.image]
    for address, size, _ in edits:
        command += ["-exclude", hex(address), hex(address + size)]
    for address, size, generator in edits:
        command += ["-generate", hex(address), hex(address + size), *generator]
    return command + ["-o", output]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.rstrip().splitlines()[-1].strip())
    tool = os.path.abspath(sys.argv[1])
    floor = os.path.join(os.path.dirname(tool), "durable_floor")
    if not os.path.exists(floor):
        sys.exit(f"{floor} is missing: give the tool of the bench preset's build, "
                 "which builds the durable floor beside it (cmake --build --preset bench)")
    try:
        description = describe_release(sys.argv[2])
    except DescriptionError as error:
        sys.exit(str(error))
    release = description.image
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    work = tempfile.mkdtemp(prefix="tarvex-bench-")
    try:
        installed = os.path.join(work, "tool", os.path.basename(tool))
        os.mkdir(os.path.dirname(installed))
        shutil.copy2(tool, installed)
        floor_folder = os.path.join(work, "floor")
        os.mkdir(floor_folder)
        commands = {
            "tool": [installed, release, "1234", "400"],
            "durable floor": [floor, release, floor_folder],
            "floor (dd, fsync)": ["dd", "if=" + release, "of=" + os.path.join(work, "copy.s"),
                                  "conv=fsync", "status=none"],
            "srec_cat": srec_cat_edit(description, os.path.join(work, "srec_cat.s")),
        }
        for command in commands.values():
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        # Both editors must have made the same memory image.
        ours = memory_image(os.path.join(os.path.dirname(installed), "Firmware_Gerado.s"), work)
        theirs = memory_image(os.path.join(work, "srec_cat.s"), work)
        if ours != theirs:
            sys.exit("srec_cat and the tool made different images")

        times = {name: [] for name in commands}
        cpu_times = {name: [] for name in commands}
        # A new order every round. In a fixed cycle each command always follows the
        # same one: the floor, run just after the tool, would find the paths they
        # share warm, and the tool, run just after srec_cat, would find them cold.
        shuffler = random.Random(0)
        names = list(commands)
        for _ in range(rounds):
            shuffler.shuffle(names)
            for name in names:
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                subprocess.run(commands[name], stdout=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu_times[name].append(after.ru_utime + after.ru_stime
                                       - before.ru_utime - before.ru_stime)
        medians = {name: statistics.median(values) for name, values in times.items()}
        cpu = {name: statistics.median(values) for name, values in cpu_times.items()}
        for name, median in medians.items():
            print(f"{name:18} median {median * 1000:6.2f} ms, CPU {cpu[name] * 1000:6.2f} ms"
                  f" over {rounds} runs")
        durable_ratio = medians["tool"] / medians["durable floor"]
        floor_ratio = medians["tool"] / medians["floor (dd, fsync)"]
        srec_ratio = medians["tool"] / medians["srec_cat"]
        print(f"tool / durable floor = {durable_ratio:.2f}  (target at most 1.15)")
        print(f"tool / dd floor      = {floor_ratio:.2f}  (target at most 1.5)")
        print(f"tool / srec_cat      = {srec_ratio:.2f}  (target below 1)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

#!/bin/sh
# Measures the core path stage by stage, its peak memory, and the whole tool
# against the floor and against srec_cat. Stops, naming the command, when a
# package it needs is missing.
# Usage: bench/run.sh [--smoke]   (--smoke: small images and few runs, for CI)
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
require_packages cmake g++ make libbenchmark-dev binutils srecord python3 python3-pyelftools \
  python3-crcmod

if [ "${1:-}" = --smoke ]; then
  min_time=0.01 filter='/(65536|1048576)/' sizes="65536 1048576" rounds=5
else
  min_time=1 filter='.' sizes="65536 1048576 16777216 67108864" rounds=200
fi
build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench

# The allocator decides whether an iteration gets fresh memory from the kernel;
# both cases are pinned down, since first touches of memory are slow here.
cold=glibc.malloc.mmap_threshold=131072
warm=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736
for regime in cold warm; do
  if [ $regime = cold ]; then
    echo "== Core path, fresh memory every iteration, as a run of the tool gets it"
    tunables=$cold
  else
    echo "== Core path, memory kept between iterations: the code's own speed"
    tunables=$warm
  fi
  GLIBC_TUNABLES=$tunables $build/core_bench --benchmark_min_time=$min_time \
    --benchmark_filter="$filter" --benchmark_out=$build/$regime.json --benchmark_out_format=json
done
python3 bench/targets.py cold=$build/cold.json warm=$build/warm.json

echo "== Peak memory of the core path (target: at most 3 x image + 4 MiB above the process's start)"
for size in $sizes; do
  $build/core_path_probe write "$size" $build/probe-image.s
  $build/core_path_probe run $build/probe-image.s $build/probe-output.s |
    awk -v size="$size" '{
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      budget = 3 * size / 1024 + 4096
      printf "%9d bytes: peak %7d KiB, above start %7d KiB, budget %7d KiB, ratio %.2f\n",
        size, v["peak_kib"], v["peak_kib"] - v["baseline_kib"], budget, (v["peak_kib"] - v["baseline_kib"]) / budget
    }'
done
rm -f $build/probe-image.s $build/probe-output.s

echo "== Whole run on the reference release, against the durable floor, dd and srec_cat"
# Debian's python3, which has the description's modules (the first on PATH may lack them).
/usr/bin/python3 bench/whole_run.py $build/Tarvex_ZUT_KIMU firmware/release.json $rounds

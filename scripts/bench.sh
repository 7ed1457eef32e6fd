#!/usr/bin/env bash
# Builds the benchmarks and reports the figures: engine load against the least
# possible work, saves against cp, peak memory of a big picture, and the
# application's Open against the engine alone. Collections are generated once under
# build-bench/data (about 1.5 GB).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BENCH=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target bench_engine bench_app
data=build-bench/data
bench=build-bench/bench
[ -d "$data/c1000" ] || "$bench/bench_engine" generate "$data/c1000" 1000
[ -d "$data/c10000" ] || "$bench/bench_engine" generate "$data/c10000" 10000
echo "== engine load, 1,000 files";  "$bench/bench_engine" load "$data/c1000"
echo "== engine load, 10,000 files"; "$bench/bench_engine" load "$data/c10000"
echo "== saves";                     "$bench/bench_engine" save "$data/save" 20
echo "== memory";                    "$bench/bench_engine" memory 20971520 "$data/memory"
echo "== application Open, 10,000 files"
QT_QPA_PLATFORM=offscreen "$bench/bench_app" "$data/c10000" 2>/dev/null

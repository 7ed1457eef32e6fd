#!/usr/bin/env bash
# Builds the benchmarks and reports the figures: engine load against the least
# possible work, the application's Open against the engine alone, peak memory, and
# saves against cp and against TagLib. Every timed figure is one pass in a fresh
# process, repeated BENCH_RUNS times (default 9); the table gives the median and, in
# brackets, the fastest run. Collections are generated once under build-bench/data
# (about 4.1 GB).
# BENCH_BIN=<folder with bench_engine, bench_app and bench_save> times another build
# (for example an older commit's) on the same collections instead of building this one.
#
#   bash scripts/bench.sh save-cost
# runs only the comparison of a save's price with TagLib's (about 430 MB of songs,
# BENCH_SAVE_SONGS songs per collection, default 50).
#
#   bash scripts/bench.sh save-floor
# runs only the save against the crash-safe floor (bench_save's floor: the old bytes
# into a journal + fdatasync, the folder's fsync, the bytes in place + fsync, unlink),
# side by side in one run: save + fsync against the floor's time on 4 MB songs
# without a picture, the system calls of each (strace), those of a save of a 4 MB
# song with a second name (the copy road), and the peak memory of saves of a song
# with a 20 MB picture. BENCH_SAVE_WORK=<folder> saves there instead (a file system
# mounted for the purpose); the songs are generated under build-bench/data.
#
#   bash scripts/bench.sh folder-cost
# runs only the price of meeting one song in a folder of 2,000 and of 50,000 small
# songs (about 410 MB; BENCH_FOLDER_SONGS songs timed per folder, default 20), the load
# of 2,000 songs with and without the look for an interrupted save, and the save + fsync
# of songs without a picture against TagLib's.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in
  all) targets=(bench_engine bench_app bench_save bench_folder) ;;
  save-cost) targets=(bench_save) ;;
  folder-cost) targets=(bench_save bench_folder) ;;
  save-floor) targets=(bench_save bench_engine) ;;
  *) echo "usage: $0 [save-cost|folder-cost|save-floor]" >&2; exit 2 ;;
esac
data="$PWD/build-bench/data"  # absolute, as the application opens files
if [ -n "${BENCH_BIN:-}" ]; then
  bench=$BENCH_BIN
else
  bash scripts/install-deps.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BENCH=ON > /dev/null
  cmake --build build-bench -j "$(nproc)" --target "${targets[@]}"
  bench=build-bench/bench
fi
runs=${BENCH_RUNS:-9}

# Runs a command that prints "<seconds> <peak-rss-KB> ..." $runs times; prints
# "<median seconds> <fastest seconds> <largest peak-rss-KB>".
repeat() {
  local i
  for ((i = 0; i < runs; i++)); do "$@" 2>/dev/null; done | sort -n -k1,1 | awk '
    { t[NR] = $1; if ($2 > m) m = $2 }
    END { n = NR; med = n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2; printf "%s %s %d\n", med, t[1], m }'
}
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# The head of a table of bench_save compare lines.
compare_header() {
  echo "| change | KB written, ours | KB written, TagLib | ours / TagLib | ms, ours | ms, TagLib | ours / TagLib |"
  echo "|---|---|---|---|---|---|---|"
}

# The price of a save against TagLib's: per song, the bytes handed to write calls
# (wchar of /proc/self/io, journal and temporary files included) and the wall time of
# the save and an fsync of the song, each save in a fresh process on a fresh copy that
# is already on the disk and in the page cache; bytes are the mean per song, times
# the median over the songs of each song's median over $runs runs.
save_cost() {
  local songs=${BENCH_SAVE_SONGS:-50} kind
  for kind in cover plain; do
    [ -d "$data/savecost-$kind" ] || "$bench/bench_save" generate "$data/savecost-$kind" "$songs" "$kind"
  done
  echo
  echo "== the price of a save against TagLib (per song; save + fsync; $songs songs, $runs runs each)"
  compare_header
  "$bench/bench_save" compare title "$data/savecost-cover" "$data/savecost-work" "$runs" \
    "(a) title 3 characters longer in front of a 413 KB cover, 4.5 MB songs"
  "$bench/bench_save" compare title+v1 "$data/savecost-cover" "$data/savecost-work" "$runs" \
    "(b) the same title and the ID3v1 title in one save, 4.5 MB songs with the cover"
  "$bench/bench_save" compare title+v1 "$data/savecost-plain" "$data/savecost-work" "$runs" \
    "(b) the same on 4 MB songs without a picture (a 2.5 KB tag area)"
}
if [ "$mode" = save-cost ]; then
  save_cost
  exit 0
fi

# The system calls strace counts in one run of "bench_save calls <what> <song>".
count_calls() {
  local out
  out=$(mktemp)
  strace -f -c -o "$out" "$bench/bench_save" calls "$1" "$2" > /dev/null
  awk '$NF == "total" { print $4 }' "$out"
  rm -f "$out"
}

# The save against the crash-safe floor, side by side in one run: time and bytes,
# system calls (a save's own: the load's are counted alone and taken off), the copy
# road's, and peak memory.
save_floor() {
  local songs work=${BENCH_SAVE_WORK:-$data}/savecost-floor-work fstype song load small floor grown
  [ -d "$data/savecost-plain" ] || "$bench/bench_save" generate "$data/savecost-plain" "${BENCH_SAVE_SONGS:-50}" plain
  songs=$(ls "$data"/savecost-plain/*.mp3 | wc -l)
  mkdir -p "$work"
  fstype=$(stat -f -c %T "$work")
  echo
  echo "== save + fsync against the floor on $fstype (per song; $songs songs, $runs runs each)"
  echo "| change | KB written, ours | KB written, floor | ours / floor | ms, ours | ms, floor | ours / floor |"
  echo "|---|---|---|---|---|---|---|"
  "$bench/bench_save" compare title "$data/savecost-plain" "$work" "$runs" \
    "(a) title 3 characters longer, 4 MB songs without a picture (a 2.5 KB tag area)" floor
  "$bench/bench_save" compare title+v1 "$data/savecost-plain" "$work" "$runs" \
    "(b) the same and the ID3v1 title, same songs" floor
  mkdir -p "$work"
  song="$work/calls.mp3"
  cp "$(ls "$data"/savecost-plain/*.mp3 | head -1)" "$song"
  load=$(count_calls load "$song")
  small=$(( $(count_calls title "$song") - load ))
  floor=$(( $(count_calls floor "$song") - $(count_calls none "$song") ))
  cp "$(ls "$data"/savecost-plain/*.mp3 | head -1)" "$song"
  ln "$song" "$work/calls-second.mp3"
  load=$(count_calls load "$song")
  grown=$(( $(count_calls grow "$song") - load ))
  rm -rf "$work"
  echo
  echo "== system calls of one save (strace; the process's start and the load taken off), $fstype"
  echo "small-tag save in place: $small; the floor: $floor;" \
       "a 4 MB song with a second name whose tag grows (the copy road): $grown"
  echo
  echo "== peak memory of saves of a song with a 20 MB picture"
  "$bench/bench_engine" savepeak 20971520 "$data/memory"
  rm -rf "$data/memory"
}
if [ "$mode" = save-floor ]; then
  save_floor
  exit 0
fi

# One song met in a large folder: its load, then a save of its title in place, each
# pair in a fresh process; the figures are the median over the songs of each song's
# median over $runs runs. Then the load of every song of the smaller folder in one
# fresh process, with and without the look for an interrupted save (bypassed in
# bench_folder only), and the save + fsync of songs without a picture against TagLib's.
folder_cost() {
  local songs=${BENCH_FOLDER_SONGS:-20} n l2 s2 l50 s50 c c0 u u0
  for n in 2000 50000; do
    [ -d "$data/folder$n" ] || "$bench/bench_folder" generate "$data/folder$n" "$n"
  done
  [ -d "$data/savecost-plain" ] || "$bench/bench_save" generate "$data/savecost-plain" "${BENCH_SAVE_SONGS:-50}" plain
  read -r l2 s2 < <("$bench/bench_folder" meet "$data/folder2000" "$songs" "$runs")
  read -r l50 s50 < <("$bench/bench_folder" meet "$data/folder50000" "$songs" "$runs")
  echo
  echo "== one song met in a folder (ms; load, then a save of its title in place, in a fresh process; $songs songs, $runs runs each)"
  echo "| folder | load | save | load + save |"
  echo "|---|---|---|---|"
  echo "| 2,000 songs | $l2 | $s2 | $(awk -v a="$l2" -v b="$s2" 'BEGIN { printf "%.3f", a + b }') |"
  echo "| 50,000 songs | $l50 | $s50 | $(awk -v a="$l50" -v b="$s50" 'BEGIN { printf "%.3f", a + b }') |"
  echo "50,000 / 2,000: load $(ratio "$l50" "$l2"), save $(ratio "$s50" "$s2")," \
       "load + save $(awk -v a="$l50" -v b="$s50" -v c="$l2" -v d="$s2" 'BEGIN { printf "%.2f", (a + b) / (c + d) }')"
  "$bench/bench_folder" load "$data/folder2000" check > /dev/null  # page cache warm
  read -r c c0 _ < <(repeat "$bench/bench_folder" load "$data/folder2000" check)
  read -r u u0 _ < <(repeat "$bench/bench_folder" load "$data/folder2000" nocheck)
  echo
  echo "== the load of 2,000 songs (ms per pass; median of $runs fresh processes, fastest in brackets)"
  echo "with the look for an interrupted save: $(ms "$c") ($(ms "$c0")); without: $(ms "$u") ($(ms "$u0"));" \
       "with / without: $(ratio "$c" "$u") ($(ratio "$c0" "$u0"))"
  echo
  echo "== save + fsync against TagLib's on songs without a picture (per song; ${BENCH_SAVE_SONGS:-50} songs, $runs runs each)"
  compare_header
  "$bench/bench_save" compare title "$data/savecost-plain" "$data/savecost-work" "$runs" \
    "(a) title 3 characters longer, 4 MB songs without a picture (a 2.5 KB tag area)"
  "$bench/bench_save" compare title+v1 "$data/savecost-plain" "$data/savecost-work" "$runs" \
    "(b) the same and the ID3v1 title in one save, same songs"
}
if [ "$mode" = folder-cost ]; then
  folder_cost
  exit 0
fi

# name:files:kind
collections=(c1000:1000:mixed c10000:10000:mixed plain2000:2000:plain art2000:2000:art
             cover1m1000:1000:cover1m nocover1000:1000:nocover)
for c in "${collections[@]}"; do
  IFS=: read -r name count kind <<< "$c"
  [ -d "$data/$name" ] || "$bench/bench_engine" generate "$data/$name" "$count" 102400 "$kind"
done

echo
echo "== load (ms per pass over the collection; median of $runs fresh processes, fastest in brackets)"
echo "| collection | floor | engine | engine / floor | song pass (engine only) | application Open | Open / song pass | peak RSS engine / Open |"
echo "|---|---|---|---|---|---|---|---|"
declare -A engine_ms
for c in "${collections[@]}"; do
  IFS=: read -r name count kind <<< "$c"
  dir="$data/$name"
  "$bench/bench_engine" time floor "$dir" > /dev/null  # page cache warm for every figure
  read -r f f0 _ < <(repeat "$bench/bench_engine" time floor "$dir")
  read -r e e0 erss < <(repeat "$bench/bench_engine" time engine "$dir")
  read -r s s0 _ < <(repeat "$bench/bench_engine" time songs "$dir")
  read -r o o0 orss < <(repeat env QT_QPA_PLATFORM=offscreen "$bench/bench_app" "$dir")
  echo "| $name ($count files, $kind) | $(ms "$f") ($(ms "$f0")) | $(ms "$e") ($(ms "$e0")) |" \
       "$(ratio "$e" "$f") ($(ratio "$e0" "$f0")) | $(ms "$s") ($(ms "$s0")) | $(ms "$o") ($(ms "$o0")) |" \
       "$(ratio "$o" "$s") ($(ratio "$o0" "$s0")) | $(mb "$erss") MB / $(mb "$orss") MB |"
  engine_ms[$name]="$e $e0"
done
read -r with with0 <<< "${engine_ms[cover1m1000]}"
read -r without without0 <<< "${engine_ms[nocover1000]}"
echo
echo "engine load of files with a 1 MB cover / the same files without: $(ratio "$with" "$without") ($(ratio "$with0" "$without0"))"

echo
echo "== memory: one file with a 20 MB picture, peak RSS of a fresh process"
"$bench/bench_engine" picture 20971520 "$data/memory"
read -r base _ < <("$bench/bench_engine" peak load "$data/memory/small.mp3")
read -r load _ < <("$bench/bench_engine" peak load "$data/memory/big.mp3")
read -r read bytes < <("$bench/bench_engine" peak read "$data/memory/big.mp3")
pic=$((20971520 / 1024))
echo "same file without the picture: $(mb "$base") MB"
echo "load: +$(mb $((load - base))) MB ($(ratio $((load - base)) $pic) x the picture)"
echo "load and a copy of the picture ($bytes bytes): +$(mb $((read - base))) MB ($(ratio $((read - base)) $pic) x the picture)"
"$bench/bench_engine" savepeak 20971520 "$data/memory"
rm -rf "$data/memory"

echo
echo "== saves"
"$bench/bench_engine" save "$data/save" 20

save_cost
folder_cost
save_floor

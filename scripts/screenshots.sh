#!/usr/bin/env bash
# Screenshots of the real program in an X server with a window manager, the way a
# user sees it: a folder of 100 tagged MP3 files is opened through the File menu
# and its file dialog, a tagged file is selected, and the screen is saved as PNG
# under build-shots/, once at 1600x1000 and once at 1024x768. Then, by keyboard
# alone, an Open of 8,000 files and a Mass tag of 2,000 files are shot while they
# run: the window must show the new folder's rows only and no dialog.
#
#   scripts/screenshots.sh            # builds into build/, writes build-shots/*.png
#   scripts/screenshots.sh work       # only the shots taken while the work runs
#
# Needs (installed when missing, from Debian): xvfb, openbox, xdotool, x11-apps (xwd).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build-shots"
mkdir -p "$out"

need=(xvfb openbox xdotool x11-apps)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" || {
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  }
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j3 --target sorvane
program="$root/build/app/sorvane"

work=$(mktemp -d /tmp/sorvane-shots.XXXXXX)
cleanup() {
  for pid in ${pids:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
pids=""

# 100 MP3 files with an ID3v2.3 tag (artist, album, title, track, year, genre,
# comment) and a little silent audio.
music="$work/music"
python3 - "$music" <<'EOF'
import os, struct, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
artists = ["The Harbour Lights", "Marta Oyelaran", "Kettle & Sparrow", "Ninefold", "Ada Brannigan Quartet"]
albums = ["Low Tide Recordings", "Songs for a Long Winter", "Paper Lanterns", "Northbound"]
def frame(fid, body):
    return fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
def text(fid, s):
    return frame(fid, b"\0" + s.encode("latin-1"))
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
silence = (b"\xff\xfb\x90\x00" + b"\0" * 413) * 40
for i in range(100):
    a, b = artists[i % 5], albums[(i // 5) % 4]
    frames = (text("TPE1", a) + text("TALB", b) + text("TIT2", "Track number %d of the set" % (i + 1)) +
              text("TRCK", "%02d/25" % (i % 25 + 1)) + text("TYER", str(1990 + i % 30)) +
              text("TCON", "(%d)" % [17, 13, 8, 32, 52][i % 5]) +
              frame("COMM", b"\0eng\0" + ("Recorded live, take %d" % (i % 7 + 1)).encode()))
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames) + 256) + frames + b"\0" * 256
    name = "%03d - %s - Track number %d.mp3" % (i + 1, a, i + 1)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(tag + silence)
EOF

# xwd's dump of the screen as a PNG (ZPixmap, 24 or 32 bits per pixel).
xwd_to_png() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header_size, width, height = h[0], h[4], h[5]
byte_order, bpp, bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
red_mask, green_mask, blue_mask = h[14], h[15], h[16]
pixels = data[header_size + ncolors * 12:]
def shift(mask):
    s = 0
    while mask and not mask & 1:
        mask >>= 1; s += 1
    return s
rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
step = bpp // 8
rows = []
for y in range(height):
    line = pixels[y * bytes_per_line:(y * bytes_per_line) + width * step]
    out = bytearray(b"\0")
    for x in range(0, width * step, step):
        v = int.from_bytes(line[x:x + step], "little" if byte_order == 0 else "big")
        out += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
    rows.append(bytes(out))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
EOF
}

# The first visible window whose name matches, once it is there (windows come and
# go while the program starts, so a single search can fail).
wait_for_window() {
  local found=""
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && break
    sleep 0.2
  done
  [ -n "$found" ] || { echo "no window named $1" >&2; return 1; }
  echo "$found"
}

# An X server of the size, its window manager and the program, its window active;
# sets xvfb, wm, app and win.
start_session() {
  local size=$1 display=$2
  local w=${size%x*} h=${size#*x}
  Xvfb ":$display" -screen 0 "${w}x${h}x24" -nolisten tcp > "$work/xvfb-$display.log" 2>&1 &
  xvfb=$!
  pids="$pids $xvfb"
  export DISPLAY=":$display"
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; xwd -root -silent > /dev/null 2>&1 && break; sleep 0.1; done
  openbox > "$work/openbox-$display.log" 2>&1 &
  wm=$!
  pids="$pids $wm"
  sleep 1
  # A home of its own: whatever the toolkit writes stays out of the user's.
  HOME="$work/home-$display" XDG_CONFIG_HOME="$work/home-$display/.config" QT_QPA_PLATFORM=xcb \
    LC_ALL=C.UTF-8 "$program" > "$work/sorvane-$display.log" 2>&1 &
  app=$!
  pids="$pids $app"
  win=$(wait_for_window '^Sorvane$')
  sleep 1
  xdotool windowactivate --sync "$win" 2>/dev/null || true
}

shoot() {
  local size=$1 display=$2
  local xvfb wm app win
  start_session "$size" "$display"
  # File > Open > No Subdirectories: the menu bar's first entry, then the keys.
  xdotool mousemove --window "$win" 18 10 click 1
  sleep 0.7
  xdotool key Down
  sleep 0.3
  xdotool key Right
  sleep 0.5
  xdotool key Return
  # The file dialog: type the folder and confirm it.
  wait_for_window '^Find Directory' > /dev/null
  sleep 1
  xdotool type --delay 5 "$music"
  sleep 0.3
  xdotool key Return
  sleep 3
  # Select a tagged file: a click on the list's third row, then one row down.
  xdotool mousemove --window "$win" 300 135 click 1
  sleep 0.5
  xdotool key Down
  sleep 1
  xwd -root -silent > "$work/shot-$display.xwd"
  xwd_to_png "$work/shot-$display.xwd" "$out/sorvane-$size.png"
  echo "wrote $out/sorvane-$size.png"
  kill "$app" "$wm" "$xvfb" 2>/dev/null || true
  wait "$app" "$wm" "$xvfb" 2>/dev/null || true
  pids=""
  if [ -e "$work/home-$display/.config/QtProject.conf" ]; then
    echo "note: the file dialog wrote $work/home-$display/.config/QtProject.conf:"
    sed 's/^/  /' "$work/home-$display/.config/QtProject.conf"
  fi
}

# Small tagged songs in great number, for the shots taken while the work runs.
many_songs() {
  python3 - "$1" "$2" <<'EOF'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
def text(fid, s):
    body = b"\0" + s.encode("latin-1")
    return fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
silence = (b"\xff\xfb\x90\x00" + b"\0" * 413) * 2
for i in range(count):
    frames = text("TPE1", "Old Artist %d" % (i % 40)) + text("TIT2", "Song %05d" % i)
    size = len(frames) + 64
    tag = b"ID3\x03\x00\x00" + bytes([0, 0, size >> 7, size & 0x7F]) + frames + b"\0" * 64
    with open(os.path.join(folder, "song%05d.mp3" % i), "wb") as f:
        f.write(tag + silence)
EOF
}

shot() {
  xwd -root -silent > "$work/shot.xwd"
  xwd_to_png "$work/shot.xwd" "$out/sorvane-$1.png"
  echo "wrote $out/sorvane-$1.png"
}

# File > Open > No Subdirectories by its key, the folder typed into the dialog.
open_folder() {
  xdotool key ctrl+o
  wait_for_window '^Find Directory' > /dev/null
  sleep 1
  xdotool type --delay 5 "$1"
  sleep 0.3
  xdotool key Return
}

shoot_work() {
  local xvfb wm app win
  many_songs "$work/open-8000" 8000
  many_songs "$work/tag-2000" 2000
  start_session 1600x1000 93
  # A first folder, then the Open of 8,000 files, shot while it fills the list.
  open_folder "$music"
  sleep 3
  open_folder "$work/open-8000"
  sleep "${OPEN_SHOT_AFTER:-1.2}"
  shot open-8000-running
  sleep 8
  # Mass tag of 2,000 files, typed and confirmed by keyboard, shot while it runs.
  open_folder "$work/tag-2000"
  sleep 4
  xdotool key alt+t
  sleep 0.5
  xdotool key m
  sleep 1
  xdotool type --delay 20 "Kbd Artist"
  xdotool key Return
  sleep "${TAG_SHOT_AFTER:-4}"
  shot masstag-2000-running
  kill "$app" "$wm" "$xvfb" 2>/dev/null || true
  wait "$app" "$wm" "$xvfb" 2>/dev/null || true
  pids=""
}

if [ "${1:-}" != work ]; then
  shoot 1600x1000 91
  shoot 1024x768 92
fi
shoot_work


#!/usr/bin/env bash
# Builds and starts Кворлин. Without a display it starts the program in a
# virtual X server and serves that screen to VNC viewers on 127.0.0.1 only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
program=${KVORLIN_BUILD_DIR:-$root/build}/app/kvorlin

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi

echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): starting Кворлин in a virtual X server."
display=:$(( 90 + RANDOM % 100 ))
while [ -e "/tmp/.X11-unix/X${display#:}" ]; do display=:$(( ${display#:} + 1 )); done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $vnc $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
DISPLAY=$display setxkbmap -layout us,ru -option grp:alt_shift_toggle 2>/dev/null || true
port=5900
while (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((port + 1)); done
x11vnc -display "$display" -localhost -rfbport "$port" -forever -shared -nopw -quiet >/dev/null 2>&1 &
vnc=$!
echo "Connect a VNC viewer to 127.0.0.1:$port (for example: vncviewer 127.0.0.1::$port); from another machine, tunnel it: ssh -L $port:127.0.0.1:$port this-host."
DISPLAY=$display "$program"

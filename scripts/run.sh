#!/usr/bin/env bash
# Builds and starts Кворлин (into build-run/, without the tests and the
# benchmarks). Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it
# starts the program in a virtual X server of its own that only this user may
# connect to (an X authority cookie) and serves that screen over VNC on the
# loopback addresses only, with a password made fresh for this run. Ctrl+C,
# or closing the program's window, ends all of it and removes its files.
#
#   scripts/run.sh [ARGUMENTS...]   (passed to the program, e.g. a data file)
#
#   KVORLIN_PROGRAM  start this program instead of building one (the tests do)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

headless=""
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1
# Started with SIGINT ignored (as a background job of a script), bash could
# not trap it and Ctrl+C would not end the headless run; so the script starts
# again with SIGINT at its default, as a terminal's job has it.
if [ -n "$headless" ] && (( 0x$(sed -n 's/^SigIgn:\t*//p' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT bash "$0" "$@"
fi

program=${KVORLIN_PROGRAM:-}
if [ -z "$program" ]; then
  "$root/scripts/setup-debian.sh" run ${headless:+headless}
  KVORLIN_BUILD_DIR=$root/build-run "$root/scripts/build.sh" --preset run
  program=$root/build-run/app/kvorlin
fi

[ -n "$headless" ] || exec "$program" "$@"

echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): starting Кворлин in a virtual X server."
umask 077
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvorlin-run.XXXXXX")
pids=()
display=""
program_pid=""
# Ends PIDs with TERM, then KILL those that are left after 5 s.
# shellcheck disable=SC2317 # run by cleanup, from the traps below
stop() {
  [ $# -gt 0 ] || return 0
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=""
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for pid in "$@"; do
    kill -KILL "$pid" 2>/dev/null && killed=1
    wait "$pid" 2>/dev/null || true
  done
}
# shellcheck disable=SC2317 # run by the traps below
cleanup() {
  trap - EXIT INT TERM HUP
  killed=""
  # The program first, as closing its window ends it, so that it never sees
  # its X server go away (which it reports as a broken X connection).
  [ -n "$program_pid" ] && stop "$program_pid"
  stop "${pids[@]}"
  # What the X server leaves only when it could not end by itself; otherwise
  # the display number may already belong to another server.
  if [ -n "$killed" ] && [ -n "$display" ]; then rm -f "/tmp/.X11-unix/X$display" "/tmp/.X$display-lock"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Prints what COMMAND prints once it prints something, trying for 30 s while
# process PID lives; otherwise shows LOG, says WHAT did not start and fails.
# x11vnc can take over 10 s on a machine without a name server: it looks up
# its IPv6 addresses, and each lookup waits for the resolver to time out.
wait_for() {
  local pid=$1 log=$2 what=$3 value=""
  shift 3
  for _ in $(seq 300); do
    value=$("$@")
    [ -n "$value" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$value" ]; then
    cat "$log" >&2
    echo "run.sh: $what did not start" >&2
    return 1
  fi
  echo "$value"
}

# The servers run in sessions of their own, so that the Ctrl+C of the
# terminal reaches only this script, which ends them after the program (a
# background job of a script, which ignores Ctrl+C itself).
# The X server accepts only clients that show the cookie of this file.
export XAUTHORITY=$tmp/Xauthority
# The cookie and the password go through files and pipes, never on a command
# line, where ps shows them to everyone.
: >"$XAUTHORITY"
cookie=$(mcookie)
echo "add :0 . $cookie" | xauth -q -f "$XAUTHORITY" source -
setsid Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 1280x1024x24 \
  3>"$tmp/display" >"$tmp/Xvfb.log" 2>&1 &
pids+=($!)
display=$(wait_for "${pids[0]}" "$tmp/Xvfb.log" "the virtual X server" sed 's/[^0-9]//g' "$tmp/display") || exit 1
echo "add :$display . $cookie" | xauth -q -f "$XAUTHORITY" source -
export DISPLAY=:$display

setsid openbox >/dev/null 2>&1 &
pids+=($!)
# The US layout with the Russian letters on the same keys, in one group
# (scripts/xkb/symbols/kvorlin says why): what a VNC viewer sends in Russian
# arrives as typed, and x11vnc never changes the keyboard mapping for it.
setxkbmap -I"$root/scripts/xkb" -symbols "pc+kvorlin(us_ru)+inet(evdev)" -print |
  xkbcomp -w 0 -I"$root/scripts/xkb" - "$DISPLAY" 2>"$tmp/xkbcomp.log" ||
  echo "run.sh: the keyboard map with the Russian letters was not set; see $tmp/xkbcomp.log" >&2

# A VNC password has at most 8 characters.
password=$(head -c 6 /dev/urandom | base64 | tr '+/' 'xy')
echo "$password" >"$tmp/vncpasswd"
setsid x11vnc -display "$DISPLAY" -auth "$XAUTHORITY" -passwdfile "$tmp/vncpasswd" -localhost -forever -shared \
  >"$tmp/x11vnc.log" 2>&1 &
pids+=($!)
port=$(wait_for "${pids[2]}" "$tmp/x11vnc.log" "the VNC server" sed -n 's/^PORT=\([0-9]*\)$/\1/p' "$tmp/x11vnc.log") ||
  exit 1

# Without a runtime folder Qt makes one in the temporary folder and leaves it there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$tmp/runtime
  mkdir "$XDG_RUNTIME_DIR"
fi

echo "Connect a VNC viewer to port $port on 127.0.0.1 or ::1 with the password $password (Debian's tigervnc-viewer: vncviewer 127.0.0.1::$port); from another machine, tunnel it: ssh -L $port:127.0.0.1:$port this-host."
echo "The screen is X display :$display; its cookie is in $XAUTHORITY. Ctrl+C here or closing the program's window ends everything."
set +e
"$program" "$@" &
program_pid=$!
wait "$program_pid"
status=$?
set -e
exit "$status"

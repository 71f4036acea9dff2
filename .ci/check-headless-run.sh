#!/usr/bin/env bash
# Runs the README's run command as someone without a display would, on a
# machine that has only what that command installs, and checks what it
# promises: the program's window appears on a virtual X server that refuses
# clients without its cookie; VNC asks for a password (VNC authentication, not
# None) and listens on loopback only; Ctrl+C ends everything, the program
# first (it prints no X error), with status 130, and leaves no process, socket
# or temporary folder. tests/e2e/test_headless_run.py checks
# the same run more closely (the password itself) once the tests are built.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "headless run: FAILED: $*" >&2; [ -n "${log:-}" ] && cat "$log" >&2; exit 1; }

log=$(mktemp)
start=$SECONDS
# A session of its own, as a terminal gives it, so that Ctrl+C can be sent to
# its group. As a background job of this script it starts with SIGINT ignored.
setsid bash scripts/run.sh >"$log" 2>&1 </dev/null &
pgid=$!
# The run's processes: its process group, and the servers that run.sh starts
# in sessions of their own.
group() {
  for p in /proc/[0-9]*; do
    awk -v g="$pgid" '{sub(/.*\) /, ""); if ($3 == g || $2 == g) found = 1} END {exit !found}' "$p/stat" 2>/dev/null &&
      echo "${p#/proc/}"
  done
  return 0
}
alive() { for p in "$@"; do [ -e "/proc/$p" ] && echo "$p"; done; return 0; }
stop() {
  kill -TERM -- "-$pgid" 2>/dev/null || true
  for _ in $(seq 50); do [ -z "$(group)" ] && break; sleep 0.1; done
  for p in $(group); do kill -KILL "$p" 2>/dev/null; done
  rm -f "$log"
}
trap stop EXIT

# The first run installs and builds; then the program starts.
until grep -q '^The screen is X display' "$log"; do
  kill -0 "$pgid" 2>/dev/null || fail "run.sh ended before it said where to connect"
  [ $((SECONDS - start)) -lt 3600 ] || fail "no connect line within an hour"
  sleep 1
done
read -r port password < <(sed -n 's/^Connect a VNC viewer to port \([0-9]*\) on 127.0.0.1 or ::1 with the password \([^ ]*\) .*/\1 \2/p' "$log")
read -r display cookie < <(sed -n 's/^The screen is X display :\([0-9]*\); its cookie is in \(.*\)\. Ctrl+C.*/\1 \2/p' "$log")
{ [ -n "${port:-}" ] && [ -n "${password:-}" ] && [ -n "${display:-}" ] && [ -f "${cookie:-}" ]; } ||
  fail "the connect lines do not name a port, a password, a display and a cookie file"
folder=$(dirname "$cookie")
grep -E '^(Installing|Installed) ' "$log" || true
echo "headless run: started in $((SECONDS - start)) s; VNC port $port, X display :$display"

# grep reads all of xwininfo's output: with -q it would stop early, and pipefail see a broken pipe.
shown() { XAUTHORITY=$cookie xwininfo -display ":$display" -root -tree 2>/dev/null | grep -F '("kvorlin" "kvorlin")' >/dev/null; }
for _ in $(seq 60); do shown && break; sleep 0.5; done
shown || fail "no window of kvorlin on display :$display"
if XAUTHORITY=/dev/null xwininfo -display ":$display" -root >/dev/null 2>&1; then
  fail "the X server let in a client without the cookie"
fi

# RFB 3.8: the server's version, ours, then the security types it offers.
exec 3<>"/dev/tcp/127.0.0.1/$port"
version=$(dd bs=1 count=12 <&3 2>/dev/null)
[ "$version" = "RFB 003.008" ] || fail "VNC server said '$version'"
printf 'RFB 003.008\n' >&3
count=$(dd bs=1 count=1 <&3 2>/dev/null | od -An -tu1 | tr -d ' ')
types=$(dd bs=1 count="$count" <&3 2>/dev/null | od -An -tu1 | xargs)
exec 3>&-
[[ " $types " == *" 2 "* && " $types " != *" 1 "* ]] ||
  fail "the VNC server offers the security types '$types' (2 is VNC authentication, 1 is none)"

# Every listening TCP socket of the run, by its inode, on a loopback address only.
inodes=$(for p in $(group); do ls -l "/proc/$p/fd" 2>/dev/null; done | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | sort -u)
listening=$(awk -v inodes=" ${inodes//$'\n'/ } " '
  $4 == "0A" && index(inodes, " " $10 " ") { split($2, a, ":"); print a[1] }' /proc/net/tcp /proc/net/tcp6 | sort)
expected=$(printf '%s\n' 0100007F 00000000000000000000000001000000 | sort)
[ "$listening" = "$expected" ] ||
  fail "listening addresses (hex, as in /proc/net/tcp) are '${listening//$'\n'/ }', not 127.0.0.1 and ::1"

mapfile -t started < <(group)
kill -INT -- "-$pgid"
set +e
wait "$pgid"
status=$?
set -e
for _ in $(seq 200); do [ -z "$(alive "${started[@]}")" ] && break; sleep 0.1; done
[ -z "$(alive "${started[@]}")" ] || fail "processes left after Ctrl+C: $(alive "${started[@]}" | xargs)"
[ "$status" -eq 130 ] || fail "run.sh ended with status $status after Ctrl+C, not 130"
! grep -E 'X11 connection broke|XIO:|X connection to' "$log" || fail "the program reported its X server gone"
for f in "/tmp/.X11-unix/X$display" "/tmp/.X$display-lock" "$folder"; do
  [ ! -e "$f" ] || fail "$f left after Ctrl+C"
done
echo "headless run: OK: window shown, X client without the cookie refused, VNC offers only VNC authentication ($types), listens on 127.0.0.1 and ::1 only, Ctrl+C left nothing"

#!/usr/bin/env bash
# Runs a shell command in a brand-new Debian 12 (bookworm) minbase root, as a
# new user's machine has it: only git and ca-certificates added, and this
# project cloned into it. Needs root (debootstrap, chroot, mounts).
#
#   scripts/fresh-root.sh [--user] [--copy FILE]... -- 'command'
#
#   --user       run the command as the ordinary user "dev" who may use sudo
#                (sudo is then installed too, as such a machine has it);
#                without it the command runs as root
#   --copy FILE  put FILE into the home folder of whoever runs the command
#                (~/NAME); may be given more than once
#
# The command runs with bash in the clone (~/kvorlin), a clone of the
# repository this script lies in, so it sees what is committed, not what is
# only in the work tree. Its exit status is the script's. The root's / is
# bind-mounted onto itself, so that it is a mount point, with /proc, /sys,
# /dev, /dev/pts and a tmpfs /tmp and /dev/shm; all of it is mounted in a
# mount namespace of the script's own, unmounted and the root deleted
# afterwards, also on failure or Ctrl+C.
#
# The packages come from the archive that this machine's apt sources name
# (/etc/apt/sources.list.d/*.sources, else /etc/apt/sources.list), and the
# root gets those sources and this machine's apt settings for reaching that
# archive (proxy, accepting an archive snapshot's dated Release files).
#
#   KVORLIN_FRESH_ROOT_PARENT  folder in which the root is made (default: /var/tmp)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
repo=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '5,11p' "$self" >&2; exit 2; }

# Second stage: inside the private mount namespace, with the root made.
if [ "${1:-}" = --inside ]; then
  shift
  dir=$1 user=$2 cmd=$3
  mount --bind "$dir" "$dir"
  mount -t proc proc "$dir/proc"
  mount -t sysfs sysfs "$dir/sys"
  mount --bind /dev "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
  # The PATHs that Debian's login gives root and everyone else.
  if [ "$user" = root ]; then
    run=(chroot "$dir" env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
         PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    home=/root
  else
    run=(chroot "$dir" runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user"
         SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin:/usr/games)
    home=/home/$user
  fi
  [ -n "${TERM:-}" ] && run+=(TERM="$TERM")
  [ -n "${CI:-}" ] && run+=(CI="$CI")
  # shellcheck disable=SC2317 # run by the traps below
  finish() {
    trap - EXIT INT TERM
    # Whatever the command left running inside the root ends with it.
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$dir" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    sleep 0.5
    for m in tmp dev/shm dev/pts dev sys proc; do umount -l "$dir/$m" 2>/dev/null || true; done
    umount -l "$dir" 2>/dev/null || true
  }
  trap finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  set +e
  "${run[@]}" bash -c "cd ~/kvorlin && $cmd" </dev/null
  status=$?
  set -e
  echo "fresh-root: the command ended with status $status (as $user, in $home/kvorlin)"
  exit "$status"
fi

as_user=""
copies=()
while [ $# -gt 0 ]; do
  case $1 in
    --user) as_user=1; shift ;;
    --copy) [ $# -ge 2 ] || usage; copies+=("$(realpath "$2")"); shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -eq 1 ] || usage
cmd=$1
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: needs root (debootstrap, chroot and mounts)" >&2; exit 1; }
for f in "${copies[@]}"; do [ -f "$f" ] || { echo "fresh-root.sh: no file $f" >&2; exit 1; }; done

"$repo/scripts/setup-debian.sh" fresh-root

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list)
fi
mirror=${mirror:-http://deb.debian.org/debian}

parent=${KVORLIN_FRESH_ROOT_PARENT:-/var/tmp}
dir=$(mktemp -d "$parent/kvorlin-fresh-root.XXXXXX")
chmod 0755 "$dir"  # it becomes /, which everyone walks through
# shellcheck disable=SC2317 # run by the traps below
cleanup() {
  trap - EXIT INT TERM
  # The mounts live in the namespace of the second stage and end with it, so
  # nothing of this machine's /dev or /sys is under the root when it is deleted.
  # grep reads all of findmnt's output: with -q it could stop early, and pipefail see a broken pipe.
  if findmnt -rn -o TARGET | grep -F "$dir" >/dev/null; then
    echo "fresh-root.sh: $dir still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
  rm -f "$dir.debootstrap.log"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

include=git,ca-certificates
[ -n "$as_user" ] && include+=,sudo
start=$SECONDS
echo "fresh-root: making a Debian 12 minbase root in $dir from $mirror (adding $include)"
log=$dir.debootstrap.log
# In a mount namespace of its own, so that what debootstrap mounts in the root
# goes away with it even when it is interrupted.
if ! unshare --mount --propagation private \
     debootstrap --variant=minbase --include="$include" bookworm "$dir" "$mirror" >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "fresh-root.sh: debootstrap failed (the end of its output is above)" >&2
  exit 1
fi

# This machine's way of reaching the archive.
rm -f "$dir/etc/apt/sources.list"
if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
  cp /etc/apt/sources.list.d/*.sources "$dir/etc/apt/sources.list.d/"
elif [ -f /etc/apt/sources.list ]; then
  cp /etc/apt/sources.list "$dir/etc/apt/sources.list"
fi
grep -lE 'Acquire::(Check-Valid-Until|Check-Date|https?::Proxy)' /etc/apt/apt.conf.d/* 2>/dev/null |
  xargs -r cp -t "$dir/etc/apt/apt.conf.d/"
cp /etc/resolv.conf /etc/hosts "$dir/etc/"

if [ -n "$as_user" ]; then
  user=dev home=/home/dev
  chroot "$dir" useradd -m -s /bin/bash -G sudo "$user"
  # No one answers a password prompt in CI.
  echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$dir/etc/sudoers.d/$user"
  chmod 0440 "$dir/etc/sudoers.d/$user"
else
  user=root home=/root
fi
git clone -q "$repo" "$dir$home/kvorlin"
for f in "${copies[@]}"; do cp "$f" "$dir$home/"; done
chroot "$dir" chown -R "$user:" "$home"
echo "fresh-root: root made in $((SECONDS - start)) s; running as $user in $home/kvorlin: $cmd"

set +e
unshare --mount --propagation private "$self" --inside "$dir" "$user" "$cmd"
status=$?
set -e
echo "fresh-root: done in $((SECONDS - start)) s"
exit "$status"

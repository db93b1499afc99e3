#!/usr/bin/env bash
# slurm-cluster.sh SCRIPT: the cluster script refuses a folder that is not
# safely the caller's (symbolic links inside or as the folder, another
# user's folder or key, a folder others may write), makes a missing one
# with mode 0700, and trusts a pid file only for the daemon it names with
# this configuration.  Nothing is started: a stand-in `munged` first in
# PATH records that it ran and fails, so `start` stops there.
set -uo pipefail
script="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch="$(mktemp -d)"
sleepers=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local p
  for p in "${sleepers[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# The scratch folder is reachable by the unprivileged user of the tests below.
chmod 0755 "$scratch"

stub="$scratch/stub"
mkdir "$stub"
printf '#!/bin/sh\ntouch "%s/munged-ran"\nexit 1\n' "$scratch" >"$stub/munged"
chmod 0755 "$stub/munged"
start() { PATH="$stub:$PATH" "$script" start "$1" 2>&1; }

# Each hostile folder: `start` exits 1 with its reason, runs nothing and
# leaves the victim file as it was.
victim="$scratch/victim"
hostile_case() {
  local name="$1" expect="$2" d="$scratch/$1" out
  echo "precious" >"$victim"
  rm -f "$scratch/munged-ran"
  out="$(start "$d")"; rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit $rc, not 1 ($out)"
  case "$out" in *"$expect"*) ;; *) fail "$name: '$out' does not say '$expect'" ;; esac
  [ "$(wc -l <<<"$out")" -eq 1 ] || fail "$name: more than one line: $out"
  [ ! -e "$scratch/munged-ran" ] || fail "$name: munged ran"
  [ "$(cat "$victim")" = "precious" ] || fail "$name: the victim file was changed"
  [ -e "$victim" ] || fail "$name: the victim file was removed"
}

mkdir -m 0700 "$scratch/state-link" && ln -s "$scratch" "$scratch/state-link/state"
hostile_case state-link "state-link/state is a symbolic link"
mkdir -m 0700 "$scratch/conf-link" && ln -s "$victim" "$scratch/conf-link/slurm.conf"
hostile_case conf-link "conf-link/slurm.conf is a symbolic link"
mkdir -m 0700 "$scratch/real" && ln -s "$scratch/real" "$scratch/dir-link"
hostile_case dir-link "dir-link is a symbolic link"
mkdir -m 0777 "$scratch/open"
hostile_case open "is writable by others (mode 777)"
mkdir -m 0700 "$scratch/group" && chmod 0770 "$scratch/group"
hostile_case group "is writable by others (mode 770)"
mkdir -m 0700 "$scratch/logs-open" && mkdir -m 0777 "$scratch/logs-open/log"
hostile_case logs-open "logs-open/log is a symbolic link, another user's or writable by others"
touch "$victim"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 0700 "$scratch/foreign" && chown nobody "$scratch/foreign"
  hostile_case foreign "belongs to user $(id -u nobody), not to you"
  mkdir -m 0700 "$scratch/foreign-key" && mkdir -m 0755 "$scratch/foreign-key/munge"
  echo "attacker's key" >"$scratch/foreign-key/munge/munge.key"
  chown nobody "$scratch/foreign-key/munge/munge.key"
  hostile_case foreign-key "foreign-key/munge/munge.key is a symbolic link, another user's"
  # A folder made by another user where the default would be, and one of
  # that user's with a symbolic link to root's file.
  mkdir -m 1777 "$scratch/shared"   # as /tmp is
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  if ! { as_nobody mkdir -m 0755 "$scratch/shared/theirs" &&
    as_nobody ln -s "$victim" "$scratch/shared/theirs/env"; }; then
    fail "cannot act as nobody"
  fi
  hostile_case shared/theirs "belongs to user $(id -u nobody), not to you"
else
  echo "not root: the cases of another user's folder are skipped"
fi

# A missing folder is made, the caller's with mode 0700; start then goes on
# (to the stand-in munged, which fails).
if [ "$(id -u)" -eq 0 ]; then
  rm -f "$scratch/munged-ran"
  out="$(start "$scratch/new")"
  [ "$(stat -c '%u %a' "$scratch/new")" = "0 700" ] || fail "new folder: $(stat -c '%u %a' "$scratch/new")"
  [ -e "$scratch/munged-ran" ] || fail "new folder: start stopped before munged ($out)"
  if [ -L "$scratch/new/slurm.conf" ] || [ ! -f "$scratch/new/slurm.conf" ]; then
    fail "new folder: no configuration written"
  fi
fi

# Pid files naming processes that are not this cluster's daemons: an
# unrelated sleep, a process of the daemon's program for another
# configuration.  `status` reports them not running, `stop` leaves them.
d="$scratch/pids"
mkdir -m 0700 "$d"
sleep 300 & sleepers+=($!); unrelated=$!
fake="$scratch/fakebin"
mkdir "$fake"
cp "$(readlink -f /usr/bin/python3)" "$fake/slurmd"
nap='import time; time.sleep(300)'
"$fake/slurmd" -c "$nap" -f "$scratch/other/slurm.conf" & sleepers+=($!); other=$!
"$fake/slurmd" -c "$nap" -f "$d/slurm.conf" & sleepers+=($!); ours=$!
sleep 0.5
echo "$unrelated" >"$d/munged.pid"
echo "$unrelated" >"$d/slurmctld.pid"
echo "$other" >"$d/slurmd.pid"
out="$(PATH="$fake:$PATH" "$script" status "$d" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] || fail "status of strangers: exit $rc"
for p in munged slurmctld slurmd; do
  grep -qx "$p not running" <<<"$out" || fail "status reports $p running: $out"
done
grep -q "names process $unrelated, which is not this cluster's munged; left alone" <<<"$out" ||
  fail "status does not say why the pid is ignored: $out"
out="$(PATH="$fake:$PATH" "$script" stop "$d" 2>&1)"
kill -0 "$unrelated" 2>/dev/null || fail "stop killed the unrelated process"
kill -0 "$other" 2>/dev/null || fail "stop killed the daemon of another configuration"
grep -q "stopped 0 daemon" <<<"$out" || fail "stop: $out"
# The daemon's program with this configuration is taken for the daemon.
echo "$ours" >"$d/slurmd.pid"
out="$(PATH="$fake:$PATH" "$script" status "$d" 2>&1)"
grep -qx "slurmd running (pid $ours)" <<<"$out" || fail "status misses our slurmd: $out"
out="$(PATH="$fake:$PATH" "$script" stop "$d" 2>&1)"
grep -q "stopped 1 daemon" <<<"$out" || fail "stop: $out"
sleep 0.2
! kill -0 "$ours" 2>/dev/null || fail "stop left our slurmd running"
kill -0 "$other" 2>/dev/null || fail "stop killed the daemon of another configuration"

if [ "$failures" -eq 0 ]; then echo "slurm-cluster.sh: all cases passed"; fi
exit $((failures > 0))

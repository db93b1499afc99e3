#!/usr/bin/env bash
# slurm-cluster.sh start|stop|status [DIR]: a one-node Slurm cluster on this
# machine, for tests and for trying cohort runs out.
#
# Runs as root with Debian's munge, slurmctld and slurmd; no systemd and no
# cgroups (processes tracked through /proc, no task plug-in, no accounting
# database, finished jobs recorded in a text file).  Everything the cluster
# keeps (configuration, munge key and socket, state, spool, logs, pid
# files) lives under DIR (default: $KOVA_SLURM_DIR, else /tmp/kova-slurm).
# `start` makes DIR (mode 0700) when it is missing; an existing DIR must be
# the caller's own: a folder, not a symbolic link, writable by no one else,
# holding no symbolic link and nothing of another user.  `stop` and
# `status` take a PID from a pid file only when that process runs the
# daemon's program with this configuration.
#
#   eval "$(scripts/slurm-cluster.sh start)"   # sets SLURM_CONF for sbatch, squeue, ...
#   scripts/slurm-cluster.sh stop              # stops the daemons by their PIDs
#
# `start` prints the line `export SLURM_CONF=DIR/slurm.conf` on standard
# output (and writes it to DIR/env); all messages go to standard error.
# The ports default to 6817/6818 and can be set with KOVA_SLURM_PORT (the
# controller's; the node daemon uses the next one).
set -euo pipefail

die() { echo "slurm-cluster.sh: $*" >&2; exit 1; }
say() { echo "slurm-cluster.sh: $*" >&2; }

cmd="${1:-}"
dir="${2:-${KOVA_SLURM_DIR:-/tmp/kova-slurm}}"
port="${KOVA_SLURM_PORT:-6817}"

# The daemon's program file and the argument that names this cluster's
# configuration on its command line.
daemon_program() { readlink -f "$(PATH="$PATH:/usr/sbin" command -v "$1")" 2>/dev/null; }
config_argument() {
  case "$1" in
    munged) echo "--socket=$dir/munge/munge.socket.2" ;;
    *) echo "$dir/slurm.conf" ;;
  esac
}

# The PID recorded in DIR/NAME.pid, if that process is alive and is the
# daemon NAME of this cluster: its executable is the daemon's program and
# its command line names this configuration.  A PID left by another
# process (stale after reuse, or written by someone else) is reported on
# standard error and not returned.
live_pid() {
  local name="$1" f="$dir/$1.pid" pid exe want arg
  [ -f "$f" ] && [ ! -L "$f" ] && [ -s "$f" ] || return 1
  pid="$(head -c 32 "$f" | tr -dc 0-9)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || exe=""
  exe="${exe% (deleted)}"
  want="$(daemon_program "$name")"
  arg="$(config_argument "$name")"
  if [ -z "$want" ] || [ "$exe" != "$want" ] ||
     ! tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -Fxq -- "$arg"; then
    say "$f names process $pid, which is not this cluster's $name; left alone"
    return 1
  fi
  echo "$pid"
}

# DIR as an absolute path, its own last component kept (not resolved).
absolute_dir() {
  local parent base
  parent="$(dirname -- "$dir")"; base="$(basename -- "$dir")"
  parent="$(realpath -m -- "$parent")" || die "cannot resolve $dir"
  dir="${parent%/}/$base"
}

# Refuse DIR unless it is safe to keep the cluster in: a folder (not a
# symbolic link) of the caller's, writable by no one else, holding no
# symbolic link, nothing of another user and nothing writable by others
# (the munge socket excepted).
check_dir() {
  local uid owner mode bad
  uid="$(id -u)"
  [ ! -L "$dir" ] || die "$dir is a symbolic link; give a folder of your own"
  [ -d "$dir" ] || die "$dir is not a folder"
  read -r owner mode < <(stat -c '%u %a' -- "$dir")
  [ "$owner" = "$uid" ] ||
    die "$dir belongs to user $owner, not to you (user $uid); remove it or give another folder"
  (( (8#$mode & 8#022) == 0 )) ||
    die "$dir is writable by others (mode $mode); remove it or give another folder"
  bad="$(find "$dir" -mindepth 1 \( -type l -o ! -user "$uid" -o \( -perm /022 ! -type s \) \) \
         -print -quit 2>&1)" || die "cannot read $dir: $bad"
  [ -z "$bad" ] ||
    die "$bad is a symbolic link, another user's or writable by others; remove it or give another folder"
}

# Make DIR (mode 0700) when it is missing, then check it.
prepare_dir() {
  if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
    mkdir -m 0700 -- "$dir" || die "cannot make $dir"
  fi
  check_dir
}

# Wait up to SECONDS for a command to succeed.
wait_for() {
  local secs="$1"; shift
  local end=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

write_conf() {
  local host cpus mem
  host="$(hostname -s)"
  cpus="$(nproc)"
  mem="$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.8 }' /proc/meminfo)"
  cat >"$dir/slurm.conf" <<EOF
# One-node cluster made by slurm-cluster.sh; everything under $dir.
ClusterName=kova
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket.2
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MaxArraySize=100001
MinJobAge=300
KillWait=5
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
}

start_munge() {
  mkdir -p "$dir/munge"
  chmod 0755 "$dir/munge"
  if [ ! -s "$dir/munge/munge.key" ]; then
    (umask 077 && head -c 1024 /dev/urandom >"$dir/munge/munge.key")
  fi
  chmod 0400 "$dir/munge/munge.key"
  munged --force \
    --socket="$dir/munge/munge.socket.2" \
    --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munged.pid" \
    --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed" ||
    die "munged did not start (see $dir/log/munged.log)"
  wait_for 10 test -S "$dir/munge/munge.socket.2" || die "munged made no socket (see $dir/log/munged.log)"
}

start() {
  [ "$(id -u)" -eq 0 ] || die "must run as root"
  local p
  for p in munged slurmctld slurmd; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || die "$p is not installed (see scripts/packages.txt)"
  done
  export PATH="$PATH:/usr/sbin"
  prepare_dir
  for p in munged slurmctld slurmd; do
    if live_pid "$p" >/dev/null; then
      die "a cluster is already running under $dir ($p); stop it first"
    fi
  done
  mkdir -p "$dir"/{log,state,spool}
  rm -rf "${dir:?}/state/"* "${dir:?}/spool/"*
  write_conf
  export SLURM_CONF="$dir/slurm.conf"
  start_munge
  slurmctld -c -f "$SLURM_CONF" || die "slurmctld did not start (see $dir/log/slurmctld.log)"
  wait_for 20 scontrol ping || die "slurmctld does not answer (see $dir/log/slurmctld.log)"
  slurmd -f "$SLURM_CONF" -N "$(hostname -s)" || die "slurmd did not start (see $dir/log/slurmd.log)"
  wait_for 30 node_ready || die "the node did not come up (see $dir/log/slurmd.log)"
  echo "export SLURM_CONF=$SLURM_CONF" >"$dir/env"
  say "one-node cluster up under $dir"
  echo "export SLURM_CONF=$SLURM_CONF"
}

node_ready() {
  local state
  state="$(sinfo -h -N -o %T 2>/dev/null | head -1)"
  case "$state" in idle*|mixed*|allocated*) return 0 ;; *) return 1 ;; esac
}

# Stop each daemon by the PID in its pid file: the node daemon first, then
# the controller, then munge.
stop() {
  local p pid stopped=0
  if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
    say "no cluster under $dir"
    return 0
  fi
  check_dir
  for p in slurmd slurmctld munged; do
    if pid="$(live_pid "$p")"; then
      kill -TERM "$pid"
      if ! wait_for 15 sh -c "! kill -0 $pid"; then
        say "$p ($pid) did not stop on SIGTERM; sending SIGKILL"
        kill -KILL "$pid" 2>/dev/null || true
      fi
      stopped=$((stopped + 1))
    fi
    rm -f "$dir/$p.pid"
  done
  say "stopped $stopped daemon(s) under $dir"
}

status() {
  local p pid rc=0
  for p in munged slurmctld slurmd; do
    if [ -d "$dir" ] && pid="$(live_pid "$p")"; then
      echo "$p running (pid $pid)"
    else
      echo "$p not running"; rc=1
    fi
  done
  return $rc
}

case "$cmd" in start|stop|status) absolute_dir ;; esac
case "$cmd" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  -h|-help|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) die "usage: slurm-cluster.sh start|stop|status [DIR]" ;;
esac

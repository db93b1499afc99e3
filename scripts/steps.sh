# shellcheck shell=bash
# steps.sh -- sourced by the set-up and test commands: section headings,
# steps whose output goes to a log file (its last lines shown when the step
# fails), and the elapsed time.

kova_started=$SECONDS

# kova_duration SECONDS: "2 min 5 s" or "42 s".
kova_duration() {
  if (($1 >= 60)); then
    printf '%d min %d s' $(($1 / 60)) $(($1 % 60))
  else
    printf '%d s' "$1"
  fi
}

# section TITLE...: a heading.
section() {
  printf '\n==> %s\n' "$*"
}

# step LOG WHAT COMMAND...: run COMMAND with all its output appended to LOG,
# print WHAT and how long it took; on failure show LOG's last lines and
# leave with COMMAND's status.
step() {
  local log="$1" what="$2" started=$SECONDS status=0
  shift 2
  mkdir -p "$(dirname "$log")"
  printf '### %s: %s\n' "$what" "$*" >>"$log"
  printf '    %s ... ' "$what"
  "$@" >>"$log" 2>&1 || status=$?
  if ((status == 0)); then
    printf 'done (%s)\n' "$(kova_duration $((SECONDS - started)))"
    return 0
  fi
  printf 'FAILED (status %d)\n' "$status"
  echo "---- last lines of $log:"
  tail -n 40 "$log"
  echo "---- the whole output is in $log"
  exit "$status"
}

# finished WHAT: the closing line with the time since the script started.
finished() {
  printf '\n%s took %s\n' "$1" "$(kova_duration $((SECONDS - kova_started)))"
}

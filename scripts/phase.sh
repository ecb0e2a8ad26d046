# Sourced by the scripts that run in steps. phase NAME COMMAND... runs the
# command (a function or a program), prints how long it took and adds a line
# to the array `durations`; a failing command ends the script with its exit
# status after saying so.
durations=()

phase() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  if [ "$status" -ne 0 ]; then
    durations+=("$(printf '%-14s %5d s  failed (exit %d)' "$name" "$took" "$status")")
    echo "== $name failed (exit $status) after $took s" >&2
    exit "$status"
  fi
  durations+=("$(printf '%-14s %5d s' "$name" "$took")")
  echo "== $name: $took s"
}

# Prints every phase's line so far.
phase_times() {
  echo "== phase times"
  local line
  for line in "${durations[@]+"${durations[@]}"}"; do echo "   $line"; done
}

#!/usr/bin/env bash
# A short run of the user trials (a few minutes): three rounds of fixed
# seeds, then every kept step list of tests/soak/replays played again; a
# failure of these ends the run with 1. Then one round of a random seed,
# printed with the command that plays it again: a new seed finds what no
# round before it did, so its failure is reported loudly and kept, with its
# steps.json, under $USER_TRIALS_KEEP (default build/user-trials), but it
# does not fail the run. Step lists of faults still open wait in
# tests/soak/replays/open and are not played here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TARVO_BUILD_DIR=${TARVO_BUILD_DIR:-$root/build}
keep=${USER_TRIALS_KEEP:-$TARVO_BUILD_DIR/user-trials}
trials=(node "$root/tests/soak/user_trials.js" --timeout 120 --keep "$keep")
status=0
"${trials[@]}" --rounds 3 --steps 20 --seed 1000 || status=1
# The kept lists are played three at a time, each kept apart on failure: a
# round mostly waits (its pauses, the watcher's settle, the server's
# interval), so this shortens the phase even on two cores. Their output
# follows in the lists' order.
logs=$(mktemp -d)
for list in "$root"/tests/soak/replays/*.json; do
  [ -e "$list" ] || continue
  name=$(basename "$list" .json)
  while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n || true; done
  (node "$root/tests/soak/user_trials.js" --timeout 120 --keep "$keep/$name" --replay "$list" \
     > "$logs/$name.log" 2>&1; echo $? > "$logs/$name.rc") &
done
wait
for list in "$root"/tests/soak/replays/*.json; do
  [ -e "$list" ] || continue
  name=$(basename "$list" .json)
  echo "== replay $name"
  cat "$logs/$name.log"
  [ "$(cat "$logs/$name.rc")" = 0 ] || status=1
done
rm -rf "$logs"
seed=$(( (RANDOM * 32768 + RANDOM) % 1000000 ))
echo "random seed $seed (again: node tests/soak/user_trials.js --rounds 1 --steps 20 --seed $seed)"
if ! "${trials[@]}" --rounds 1 --steps 20 --seed "$seed"; then
  echo "USER TRIALS: the random round of seed $seed FAILED; its steps are kept in $keep (a new fault to look at)" >&2
fi
[ "$status" -eq 0 ] && echo "user trials passed"
exit "$status"

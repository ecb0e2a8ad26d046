#!/usr/bin/env bash
# A short run of the user trials (a few minutes): three rounds of fixed
# seeds, one round of a random seed (printed, with the command that runs it
# again), then every kept step list of tests/soak/replays played again. Each
# round that fails keeps its folder under $USER_TRIALS_KEEP (default
# build/user-trials) with its steps.json. Exit 1 when a round failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TARVO_BUILD_DIR=${TARVO_BUILD_DIR:-$root/build}
keep=${USER_TRIALS_KEEP:-$TARVO_BUILD_DIR/user-trials}
trials=(node "$root/tests/soak/user_trials.js" --timeout 120 --keep "$keep")
status=0
"${trials[@]}" --rounds 3 --steps 20 --seed 1000 || status=1
seed=$(( (RANDOM * 32768 + RANDOM) % 1000000 ))
echo "random seed $seed (again: node tests/soak/user_trials.js --rounds 1 --steps 20 --seed $seed)"
"${trials[@]}" --rounds 1 --steps 20 --seed "$seed" || status=1
for list in "$root"/tests/soak/replays/*.json; do
  [ -e "$list" ] || continue
  "${trials[@]}" --replay "$list" || status=1
done
[ "$status" -eq 0 ] && echo "user trials passed"
exit "$status"

#!/usr/bin/env bash
# The Node.js tests under Node's test runner, for scripts/test.sh and the
# addon run of scripts/sanitize.sh. NODE_TEST_JOBS files run at once: by
# default twice $JOBS (or the processors), as the tests mostly wait on the
# processes they start (measured on 2 processors). A single test that runs
# longer than NODE_TEST_TIMEOUT_S seconds (default 600) fails, so a hung one
# ends the run in minutes.
# Usage: TARVO_BUILD_DIR=DIR scripts/node-tests.sh FILE...
set -euo pipefail
jobs=${NODE_TEST_JOBS:-$((2 * ${JOBS:-$(nproc)}))}
timeout_s=${NODE_TEST_TIMEOUT_S:-600}
exec node --test --test-concurrency="$jobs" --test-timeout=$((timeout_s * 1000)) "$@"

#!/usr/bin/env bash
# run-fuzz-target.sh TARGET SEED_DIR SECONDS: runs a libFuzzer target over its seeds and then mutates for
# SECONDS, writing new inputs and any crash into a scratch folder that is removed afterwards.
set -euo pipefail
target=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus"
"$target" "$scratch/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$scratch/" -print_final_stats=0 2>"$scratch/log" || {
    status=$?
    tail -n 60 "$scratch/log"
    for crash in "$scratch"/crash-* "$scratch"/timeout-* "$scratch"/oom-* "$scratch"/leak-*; do
        [ -e "$crash" ] && { echo "input: $(basename "$crash")"; od -A x -t x1z "$crash" | head -n 20; }
    done
    exit "$status"
}
grep -E '^#[0-9]+ *DONE' "$scratch/log" || tail -n 2 "$scratch/log"

#!/usr/bin/env bash
# Throughput of `zentrope-inspect --jsonl --jobs 2` against twice the rate of one worker (--jobs 1), over
# the sample packages and COPIES copies of the small synthetic package (bench/make-large-ipa.py --small):
# the two-worker run should reach at least 0.9 of twice the one-worker rate. Also prints when the first
# line came (it should come after the first package, not at the end) and the peak resident size of each run.
#
# Usage: bench/batch-inspect.sh [RUNS] [COPIES]   (defaults 3 and 1000; the median of each side is compared)
# ZENTROPE_BUILD=dir uses the zentrope-inspect of an existing build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
copies=${2:-1000}
build=${ZENTROPE_BUILD:-$root/build/release}
inspect="$build/tools/zentrope-inspect/zentrope-inspect"
[ -x "$inspect" ] || cmake --build "$build" --target zentrope-inspect >/dev/null

set_dir="$root/bench/out/batch-set"
rm -rf "$set_dir"
mkdir -p "$set_dir/samples" "$set_dir/synthetic"
small="$root/bench/out/small.ipa"
[ -f "$small" ] || python3 "$root/bench/make-large-ipa.py" "$small" --small
for sample in "$root"/../shared/fixtures/ipa/*.ipa; do
    [ -f "$sample" ] && cp "$sample" "$set_dir/samples/"
done
for i in $(seq -w 1 "$copies"); do
    cp "$small" "$set_dir/synthetic/small-$i.ipa"
done
count=$(find "$set_dir" -name '*.ipa' | wc -l)
echo "Packages: $count ($(du -sm "$set_dir" | cut -f1) MB)"

# Prints "SECONDS FIRST_LINE_SECONDS PEAK_KB" for one run.
run() {
    local jobs=$1
    # Exit status 1 is expected: some samples are not analysable. The clock runs around zentrope-inspect
    # alone. The reader notes when the first line came and drains the rest in large reads: a shell loop
    # reading line by line would read the pipe a byte at a time and become the bottleneck itself.
    {
        date +%s.%N >"$set_dir/start"
        /usr/bin/time -f %M -o "$set_dir/rss" "$inspect" --jsonl --jobs "$jobs" "$set_dir" || [ $? -eq 1 ]
        date +%s.%N >"$set_dir/end"
    } | python3 -c '
import sys, time
first = None
for _ in sys.stdin.buffer:
    if first is None:
        first = time.time()
        with open(sys.argv[1], "w") as out:
            out.write("%.6f" % first)
' "$set_dir/first"
    local start end
    start=$(cat "$set_dir/start")
    end=$(cat "$set_dir/end")
    echo "$(echo "$end - $start" | bc) $(echo "$(cat "$set_dir/first") - $start" | bc) $(tail -n 1 "$set_dir/rss")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

one=() two=()
for _ in $(seq "$runs"); do
    read -r t f m < <(run 1); one+=("$t"); echo "jobs 1: $t s (first line after $f s, peak $((m / 1024)) MB)"
    read -r t f m < <(run 2); two+=("$t"); echo "jobs 2: $t s (first line after $f s, peak $((m / 1024)) MB)"
done
t1=$(printf '%s\n' "${one[@]}" | median)
t2=$(printf '%s\n' "${two[@]}" | median)
ratio=$(echo "scale=3; $t1 / (2 * $t2)" | bc)
printf 'one worker: %.1f packages/s; two workers: %.1f packages/s; ratio to twice one worker: %s (target >= 0.9)\n' \
    "$(echo "$count / $t1" | bc -l)" "$(echo "$count / $t2" | bc -l)" "$ratio"
rm -rf "$set_dir"
[ "$(echo "$ratio >= 0.9" | bc)" -eq 1 ]

#!/usr/bin/env bash
# Times unpacking a large synthetic IPA with `unzip -qq -o` against the whole analysis of it by
# zentrope-inspect (which unpacks it the same way, inspects it and removes the folder again), and prints
# the ratio. Everything besides unpacking must stay cheap: the ratio must not exceed 1.15.
#
# Usage: bench/unpack-vs-inspect.sh [RUNS]   (default 5; the median of each side is compared)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
out="$root/bench/out"
mkdir -p "$out"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --target zentrope-inspect >/dev/null
inspect="$root/build/release/tools/zentrope-inspect/zentrope-inspect"

ipa="$out/large.ipa"
if [ ! -f "$ipa" ]; then
    echo "Writing $ipa …"
    python3 "$root/bench/make-large-ipa.py" "$ipa"
fi
echo "Package: $(du -m "$ipa" | cut -f1) MB compressed, $(unzip -Zt "$ipa" | sed 's/,.*//')"

seconds() { date +%s.%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

unzip_times=()
inspect_times=()
for ((i = 1; i <= runs; i++)); do
    # Alternate the two so that neither profits from a warmer cache or a quieter machine.
    target="$out/unpacked"
    rm -rf "$target"
    mkdir -p "$target"
    sync
    start=$(seconds)
    unzip -qq -o "$ipa" -d "$target"
    end=$(seconds)
    unzip_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    rm -rf "$target"
    sync

    start=$(seconds)
    TMPDIR="$out" "$inspect" "$ipa" >"$out/record.json"
    end=$(seconds)
    inspect_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
done

u=$(printf '%s\n' "${unzip_times[@]}" | median)
z=$(printf '%s\n' "${inspect_times[@]}" | median)
ratio=$(awk -v a="$u" -v b="$z" 'BEGIN { print b / a }')
printf 'unzip -qq -o:      %.3f s (median of %d)\n' "$u" "$runs"
printf 'zentrope-inspect:  %.3f s (median of %d)\n' "$z" "$runs"
printf 'ratio:             %.3f (limit 1.15)\n' "$ratio"
if awk -v r="$ratio" 'BEGIN { exit !(r > 1.15) }'; then
    echo "The analysis costs too much beyond unpacking." >&2
    exit 1
fi

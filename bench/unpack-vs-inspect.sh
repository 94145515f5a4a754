#!/usr/bin/env bash
# Times unpacking a large synthetic IPA with `unzip -qq -o` against, in the same runs:
# - the whole analysis by zentrope-inspect with the app icon saved, as the application runs it (the
#   package is read in place through its ZIP directory): at most 0.05 of unpacking, with a peak resident
#   size of at most 200 MB;
# - the same analysis of a variant whose folder entries store mode 0600 and no file-type bits, as some
#   scripting tools write them: at most 0.05 as well;
# - the browser's tree with every file's kind, `zentrope-inspect --tree`: at most 0.05;
# - the whole package unpacked in process, as the browser puts it on disk for the desktop: at most 0.6.
# The analysis forced to unpack first (ZENTROPE_ALWAYS_UNPACK=1) is timed too, for comparison.
#
# Usage: bench/unpack-vs-inspect.sh [RUNS]   (default 5; the median of each side is compared)
# ZENTROPE_BUILD=dir uses the programs of an existing build (with -DZENTROPE_BENCH=ON) instead of
# building them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
out="$root/bench/out"
mkdir -p "$out"

build=${ZENTROPE_BUILD:-}
if [ -z "$build" ]; then
    "$root/scripts/install-deps.sh"
    build="$root/build/release"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROPE_BENCH=ON >/dev/null
    cmake --build "$build" --target zentrope-inspect unpack-package >/dev/null
fi
inspect="$build/tools/zentrope-inspect/zentrope-inspect"
unpacker="$build/bench/unpack-package"

ipa="$out/large.ipa"
if [ ! -f "$ipa" ]; then
    echo "Writing $ipa …"
    python3 "$root/bench/make-large-ipa.py" "$ipa"
fi
loose="$out/large-0600-folders.ipa"
if [ ! -f "$loose" ]; then
    echo "Writing $loose …"
    python3 "$root/bench/make-large-ipa.py" "$loose" --folder-mode 0600
fi
echo "Package: $(du -m "$ipa" | cut -f1) MB compressed, $(unzip -Zt "$ipa" | sed 's/,.*//')"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# Wall-clock seconds, peak resident kilobytes and processor seconds of a command, as "SECONDS KB CPU".
# time(1) gives the wall clock in hundredths only, too coarse beside a bar of a few hundredths, so the
# shell's clock (microseconds) times it instead.
measure() {
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$out/time.txt" "$@" >/dev/null || return
    local end=$EPOCHREALTIME
    awk -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" \
        '{ printf "%s %s %.2f\n", wall, $1, $2 + $3 }' "$out/time.txt"
}

unzip_times=()
unzip_cpu=()
inspect_cpu=()
inspect_times=()
inspect_peaks=()
fallback_times=()
loose_times=()
tree_times=()
inproc_times=()
for ((i = 1; i <= runs; i++)); do
    # Alternate the sides so that none profits from a warmer cache or a quieter machine.
    target="$out/unpacked"
    rm -rf "$target"
    mkdir -p "$target"
    sync
    read -r t _ c < <(measure unzip -qq -o "$ipa" -d "$target")
    unzip_times+=("$t")
    unzip_cpu+=("$c")
    rm -rf "$target" "$out/icons"
    sync

    read -r t kb c < <(TMPDIR="$out" measure "$inspect" --icon "$out/icons" "$ipa")
    inspect_times+=("$t")
    inspect_cpu+=("$c")
    inspect_peaks+=("$kb")

    read -r t _ < <(TMPDIR="$out" ZENTROPE_ALWAYS_UNPACK=1 measure "$inspect" --icon "$out/icons" "$ipa")
    fallback_times+=("$t")

    read -r t _ < <(TMPDIR="$out" measure "$inspect" --icon "$out/icons" "$loose")
    loose_times+=("$t")

    read -r t _ < <(TMPDIR="$out" measure "$inspect" --tree "$ipa")
    tree_times+=("$t")

    rm -rf "$out/inproc"
    sync
    read -r t _ < <(measure "$unpacker" "$ipa" "$out/inproc")
    inproc_times+=("$t")
    rm -rf "$out/inproc"
done

u=$(printf '%s\n' "${unzip_times[@]}" | median)
z=$(printf '%s\n' "${inspect_times[@]}" | median)
f=$(printf '%s\n' "${fallback_times[@]}" | median)
uc=$(printf '%s\n' "${unzip_cpu[@]}" | median)
zc=$(printf '%s\n' "${inspect_cpu[@]}" | median)
peak=$(printf '%s\n' "${inspect_peaks[@]}" | sort -n | tail -1)
l=$(printf '%s\n' "${loose_times[@]}" | median)
tr=$(printf '%s\n' "${tree_times[@]}" | median)
ip=$(printf '%s\n' "${inproc_times[@]}" | median)
ratio=$(awk -v a="$u" -v b="$z" 'BEGIN { print b / a }')
loose_ratio=$(awk -v a="$u" -v b="$l" 'BEGIN { print b / a }')
tree_ratio=$(awk -v a="$u" -v b="$tr" 'BEGIN { print b / a }')
inproc_ratio=$(awk -v a="$u" -v b="$ip" 'BEGIN { print b / a }')
printf 'unzip -qq -o:                  %.3f s (median of %d)\n' "$u" "$runs"
printf 'zentrope-inspect --icon:       %.3f s, peak %d MB\n' "$z" "$((peak / 1024))"
printf 'the same, always unpacking:    %.3f s\n' "$f"
printf 'ratio:                         %.3f (limit 0.05)\n' "$ratio"
printf 'folders stored as 0600:        %.3f s, ratio %.3f (limit 0.05)\n' "$l" "$loose_ratio"
printf 'zentrope-inspect --tree:       %.3f s, ratio %.3f (limit 0.05)\n' "$tr" "$tree_ratio"
printf 'unpacked in process:           %.3f s, ratio %.3f (limit 0.6)\n' "$ip" "$inproc_ratio"
# On a machine shared with other work the wall clock also counts waiting for a processor; the processor
# time of each side is shown for comparison.
printf 'processor time:                unzip %.2f s, analysis %.2f s (ratio %.3f)\n' "$uc" "$zc" \
    "$(awk -v a="$uc" -v b="$zc" 'BEGIN { print b / a }')"
status=0
if awk -v r="$ratio" 'BEGIN { exit !(r > 0.05) }'; then
    echo "The analysis costs too much beside unpacking." >&2
    status=1
fi
for check in "$loose_ratio 0.05 folders stored as 0600" "$tree_ratio 0.05 the browser's tree" \
    "$inproc_ratio 0.6 the in-process unpack"; do
    read -r value bar what <<<"$check"
    if awk -v r="$value" -v b="$bar" 'BEGIN { exit !(r > b) }'; then
        echo "$what costs too much beside unpacking." >&2
        status=1
    fi
done
if [ "$peak" -gt $((200 * 1024)) ]; then
    echo "The analysis takes more than 200 MB." >&2
    status=1
fi
exit $status

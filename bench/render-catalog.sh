#!/usr/bin/env bash
# render-catalog.sh [TOOL] [CATALOG...]: times zentrope-assetutil on compiled asset catalogs, rendering
# every rendition. `--info` decodes every bitmap to report its status; `--export` also writes each image
# as a PNG file into a temporary folder. Prints the median wall time of 5 runs of each.
# TOOL defaults to build/tools/zentrope-assetutil/zentrope-assetutil (use a release build); CATALOG
# defaults to the largest .car below the shared fixtures beside the project.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/zentrope-assetutil/zentrope-assetutil}
shift || true
catalogs=("$@")
if [ ${#catalogs[@]} -eq 0 ]; then
    largest=$(find "$here/../shared/fixtures" -name '*.car' -printf '%s %p\n' 2>/dev/null | sort -n | tail -n 1 | cut -d' ' -f2-)
    [ -n "$largest" ] || { echo "no catalog given and none found beside the project" >&2; exit 2; }
    catalogs=("$largest")
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { # prints the wall time of "$@" in seconds
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

for catalog in "${catalogs[@]}"; do
    size=$(stat -c %s "$catalog")
    info=$(for _ in 1 2 3 4 5; do seconds "$tool" --info "$catalog"; done | median)
    out="$scratch/$(basename "$catalog")"
    export=$(for i in 1 2 3 4 5; do seconds "$tool" --export "$out/$i" "$catalog"; done | median)
    images=$(ls "$out/1" | wc -l)
    printf '%s (%s bytes): --info %.3f s, --export %.3f s (%s PNG files)\n' "$(basename "$catalog")" "$size" "$info" "$export" "$images"
done

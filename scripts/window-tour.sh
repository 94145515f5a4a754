#!/usr/bin/env bash
# Walks the window through its states on a virtual X display and saves a screenshot of each into the
# folder given (default: build/window-tour): empty, history, two-factor sign-in, search results, a
# download, the error alert, the info page, the package browser (the bundle, a filter, a text file, a
# program's hex dump with its Mach-O summary, a package gone from the cache), the Security tab of a
# hand-built report (60- to 64-security-*), the comparison of two records (70-compare), and all of it in a
# dark palette.
# Then every preview kind at the default and at the minimum window size, in both palettes (50-/51-fit-*).
# ZENTROPE_BUILD names another build folder to use (default: build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZENTROPE_BUILD:-$root/build/release}"
out=$(realpath -m "${1:-$build/window-tour}")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target window-tour -j "$(nproc)" >/dev/null
demo=$(mktemp -d)
demo_package="$root/../shared/fixtures/ipa/sentry_ipa_with_asset.ipa"
. "$root/scripts/demo-env.sh"
demo_start
trap 'kill $STORE_PID 2>/dev/null || true; rm -rf "$demo"' EXIT
# The catalog listing and PDF tools are looked for beside the program; the tour lives elsewhere in the build.
ZENTROPE_ASSETUTIL="$build/tools/zentrope-assetutil/zentrope-assetutil" ZENTROPE_PDF="$build/tools/zentrope-pdf/zentrope-pdf" \
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" \
    "$build/tests/window-tour" "$out" "$root/../shared/fixtures/ipa"

#!/usr/bin/env bash
# Opens the window against the stand-in download tool and catalogue service (see the README): sign in
# with any e-mail and password and the code 123456, search, analyse. Its data lives in a scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zentrope zentrope-assetutil fake-ipatool fake-store -j "$(nproc)" >/dev/null
demo=${ZENTROPE_DEMO_DIR:-$(mktemp -d)}
demo_package=$(ls "$root"/../shared/fixtures/ipa/sentry_ipa_with_asset.ipa 2>/dev/null || true)
. "$root/scripts/demo-env.sh"
demo_start
echo "Demo data in $demo; store stand-in at $ZENTROPE_STORE_URL"
"$build/app/zentrope" "$@"

# Sourced by scripts/demo.sh and scripts/window-tour.sh: points Zentrope at the stand-in download tool and
# a stand-in catalogue service, with a data folder of its own, so the window can be shown without an
# Apple account or network access and without touching the user's own history.
#   needs: $build (the build folder), $demo (a scratch folder)

demo_start() {
    mkdir -p "$demo/data" "$demo/config" "$demo/runtime" "$demo/tool"
    chmod 700 "$demo/runtime"
    export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/runtime"
    # No keyring either: the demonstration's passphrase stays in memory and never replaces the one the
    # real application keeps in the desktop's keyring.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$demo/runtime/no-bus"
    # The stand-in tool: found on PATH; it asks for a two-factor code (123456) and downloads slowly
    # enough to watch, delivering the sample package named by $demo_package.
    export PATH="$build/tests/support/fake-ipatool/bin:$PATH"
    export FAKE_IPATOOL_STATE="$demo/tool"
    cat >"$demo/scenario.json" <<JSON
{"credentials": {"code": "123456"},
 "account": {"name": "Jane Appleseed"},
 "fixture": "${demo_package:-}",
 "commands": {"download": {"outcome": "ok", "steps": 40, "stepMs": 200}}}
JSON
    export FAKE_IPATOOL_SCENARIO="$demo/scenario.json"
    # The stand-in catalogue service prints its address first; its apps are as large as the package the
    # stand-in tool delivers, so the download's progress reads true.
    if [ -n "${demo_package:-}" ] && [ -f "$demo_package" ]; then
        export FAKE_STORE_PACKAGE_SIZE=$(stat -c %s "$demo_package")
    fi
    coproc STORE { exec "$build/tests/fake-store"; }
    read -r store_url <&"${STORE[0]}"
    export ZENTROPE_STORE_URL="$store_url"
    trap 'kill $STORE_PID 2>/dev/null || true' EXIT
}

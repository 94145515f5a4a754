#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing. Quick and silent
# when everything is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev # toolchains (clang for the sanitizer and fuzz build)
    qt6-base-dev libgl-dev                         # Qt 6 (Core, Gui, Network, Concurrent, Test)
    qt6-multimedia-dev                             # the notification sound, later the media previews
    qt6-svg-dev adwaita-icon-theme                 # the window's symbols (SVG icons of one set)
    qtkeychain-qt6-dev                             # the credential store (Secret Service)
    gnome-keyring dbus-daemon                      # a private keyring for the credential tests
    zlib1g-dev libheif-dev                         # raw deflate (crushed PNGs, catalogs), HEVC renditions
    libssl-dev                                     # SHA-256 of catalog renditions (libcrypto)
    openssl                                        # an independent reading of real signatures' certificates
    unzip                                          # unpacks packages for the analysis
    libzip-dev librlottie-dev pkgconf              # dotLottie archives and packages read in place; Lottie playback
    qt6-pdf-dev libfreetype-dev qt6-image-formats-plugins # PDF previews; font faces; TIFF, WebP, ICNS images
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav # media playback (MP4, AAC, H.264, HEVC)
    libgstreamer1.0-dev                            # the media framework's registry (network and playlist elements removed)
    xvfb xauth                                     # a virtual display for the window tour's screenshots
    strace                                         # proves hostile previews never name what is outside the package
    python3                                        # the security report checked against an independent reading
    llvm                                           # llvm-objdump and llvm-nm: an independent reading of Mach-O samples
    parallel                                       # batch analyses fanned out over cores or SSH hosts (scripts/batch-inspect)
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null

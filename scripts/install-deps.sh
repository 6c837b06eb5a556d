#!/usr/bin/env bash
# Installs everything the project builds, tests and benchmarks with, from Debian's packages.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libfftw3-dev libzita-convolver-dev
    libgtest-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    python3-numpy python3-pil fonts-inter fonts-ebgaramond fonts-ebgaramond-extra
    clang libclang-rt-14-dev
    sound-theme-freedesktop # real recordings the analysis tests measure (not shipped)
    openssl python3 # the update-check tests make a throw-away authority and serve HTTPS locally
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

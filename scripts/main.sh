#!/usr/bin/env bash
# The main job: install what is needed, build the plug-in, install it in ~/.vst3 and render a
# short sound through it in our VST3 host with its default state.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON > /dev/null
cmake --build "$build" --parallel "$jobs" --target VESK_VST3 vesk_host

bundle="$build/VESK_artefacts/Release/VST3/VESK.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VESK.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "installed $HOME/.vst3/VESK.vst3"

# The road of one file: a clap in a hall is learned, and a short phrase is heard in that space.
mkdir -p "$root/out"
"$build/tools/vesk_host" write-room "$root/out/hall-clap.wav"
"$build/tools/vesk_host" render "$HOME/.vst3/VESK.vst3" --demo "$root/out/vesk-demo.wav" --rate 48000 --block 512 \
    --learn "$root/out/hall-clap.wav"

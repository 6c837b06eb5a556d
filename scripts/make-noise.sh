#!/usr/bin/env bash
# Rewrites the built-in noise textures (resources/noise/NN name.ogg) from the generator's fixed
# seeds. The build itself never runs this: the textures are committed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tools"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_PLUGIN=OFF > /dev/null
cmake --build "$build" --target vesk_make_noise
"$build/tools/vesk_make_noise" "$root/resources/noise"

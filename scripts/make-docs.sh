#!/usr/bin/env bash
# Remakes the pictures in docs/ from the current code: the plug-in's window as our VST3 host shows
# it (docs/window.png) and what learning does (docs/learning.png, tools/docs_learning_plot.py).
# usage: bash scripts/make-docs.sh [BUILD_DIR]   (default build-release, the main command's build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-release}"

"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON > /dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target VESK_VST3 vesk_host vesk_analyse

bundle="$build/VESK_artefacts/Release/VST3/VESK.vst3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A home of its own: no first-run tour over the stage, no update check.
mkdir -p "$work/home/sorvan"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<PROPERTIES>' '  <VALUE name="tourDone" val="1"/>' \
    '  <VALUE name="lastCheck" val="4102444800000"/>' '</PROPERTIES>' > "$work/home/sorvan/vesk.settings"

HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tools/vesk_host" screenshot "$bundle" "$root/docs/window.png" --scale 0.8 --seconds 1 > "$work/shot.log"
echo "wrote $root/docs/window.png"
/usr/bin/python3 "$root/tools/docs_learning_plot.py" "$build/tools/vesk_analyse" "$work" "$root/docs/learning.png"
echo "wrote $root/docs/learning.png"

#!/usr/bin/env bash
# Makes the built-in presets and the second pack's cover from resources/recipes.
#   bash scripts/make-content.sh           rewrite resources/presets (commit the result)
#   bash scripts/make-content.sh --check   run the generator twice into temporary folders: fails
#                                          when the two runs differ; reports (without failing)
#                                          files that differ from the committed ones
#   CONTENT_TOOL=path/to/vesk_content      use an already built generator
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="${CONTENT_TOOL:-}"
if [[ -z "$tool" ]]; then
    cmake -S "$here" -B "$here/build-content" -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_PLUGIN=OFF >/dev/null
    cmake --build "$here/build-content" --target vesk_content -j4 >/dev/null
    tool="$here/build-content/tools/vesk_content"
fi

if [[ "${1:-}" != "--check" ]]; then
    "$tool" "$here/resources"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for run in one two; do
    mkdir -p "$work/$run"
    cp -r "$here/resources/recipes" "$work/$run/"
    "$tool" "$work/$run" >/dev/null
done
if ! diff -r "$work/one/presets" "$work/two/presets" >/dev/null; then
    echo "FAIL: two runs of the generator gave different files:"
    diff -rq "$work/one/presets" "$work/two/presets" || true
    exit 1
fi
echo "two runs gave identical bytes ($(find "$work/one/presets" -type f | wc -l) files)"
# The committed files were made on one machine; another CPU's FFT may round a last digit differently.
if ! diff -rq "$here/resources/presets" "$work/one/presets"; then
    echo "note: the files above differ from the committed ones (recipes changed without regenerating, or a different CPU)"
fi

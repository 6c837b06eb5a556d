#!/usr/bin/env bash
# Fails when a source includes a header of a layer above its own. The layers, lowest first: the
# shared helpers, the sound engine, learning, the preset library, the processor that uses them,
# the look and feel, the preset browser, the editor. Tools, tests and benchmarks sit on top.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
layers=(common engine learning presets core ui/style ui/browser ui/editor)

rank() {
    local i
    for i in "${!layers[@]}"; do
        if [[ "$1" == "${layers[$i]}" ]]; then echo "$i"; return; fi
    done
    echo -1
}

failed=0
for i in "${!layers[@]}"; do
    layer=${layers[$i]}
    [[ -d "$root/$layer" ]] || { echo "check-layers: no folder $layer" >&2; exit 2; }
    while IFS= read -r hit; do
        file=${hit%%:*}
        header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
        [[ "$header" == */* ]] || continue # a neighbour in the same folder
        target=${header%/*}
        [[ "$target" == ui/* ]] || target=${header%%/*}
        r=$(rank "$target")
        if (( r > i )); then
            echo "${file#"$root"/}: includes $header, from $target above $layer" >&2
            failed=1
        elif (( r < 0 )); then
            echo "${file#"$root"/}: includes $header, from outside the layers" >&2
            failed=1
        fi
    done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$layer"/*.h "$root/$layer"/*.cpp 2>/dev/null || true)
done
exit $failed

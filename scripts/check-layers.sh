#!/usr/bin/env bash
# Fails when a source includes a header of a layer above its own. The layers, lowest first: the
# shared helpers, the sound engine, learning, the preset library, the processor that uses them,
# the look and feel, the preset browser, the editor. Tools, tests and benchmarks sit on top.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
layers="common engine learning presets core ui/style ui/browser ui/editor"

cd "$root"
for layer in $layers; do
    [[ -d "$layer" ]] || { echo "check-layers: no folder $layer" >&2; exit 2; }
done
# One pass over every include line: FILE:LINE:#include "folder/Header.h".
{ grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' $(for l in $layers; do echo "$l"/*.h "$l"/*.cpp; done) 2>/dev/null || true; } |
awk -v layers="$layers" '
    BEGIN { n = split(layers, list, " "); for (i = 1; i <= n; ++i) rank[list[i]] = i }
    function layerOf(path,   parts, k) {
        k = split(path, parts, "/")
        return parts[1] == "ui" ? parts[1] "/" parts[2] : parts[1]
    }
    {
        file = substr($0, 1, index($0, ":") - 1)
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
        from = layerOf(file); to = layerOf(header)
        if (!(to in rank)) { print file ": includes " header ", from outside the layers" > "/dev/stderr"; bad = 1 }
        else if (rank[to] > rank[from]) { print file ": includes " header ", from " to " above " from > "/dev/stderr"; bad = 1 }
    }
    END { exit bad }'

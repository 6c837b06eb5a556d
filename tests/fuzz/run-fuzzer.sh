#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time over its corpus. New inputs go to a scratch
# folder; a crash, a hang (10 s per input) or running out of memory fails the run and leaves
# the input in the build folder, from where it is added to the corpus once mended. A fixed seed
# makes a run repeatable: a slower machine explores a prefix of the same sequence.
set -euo pipefail
fuzzer="$1"; corpus="$2"; seconds="${3:-30}"
name="$(basename "$fuzzer")"
scratch="$(mktemp -d)"
artifacts="$(dirname "$fuzzer")/findings-$name"
mkdir -p "$artifacts"
trap 'rm -rf "$scratch"' EXIT

status=0
"$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$corpus" 2>&1 | tail -n 25 || status=$?
if [ "$status" -ne 0 ]; then
    echo "$name: finding kept in $artifacts"
    ls -la "$artifacts"
fi
exit "$status"

#!/usr/bin/env bash
# Builds and runs the whole test suite:
#  1. a release build with JUCE's assertions logged: unit tests, and the built bundle in our VST3
#     host (conformance, rendering, the rate x block-size stress grid);
#  2. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests and the
#     interface tests (headless, under xvfb-run), then each libFuzzer target for a bounded time;
#  3. a clang build with ThreadSanitizer: the unit tests.
# VESK_TEST_QUICK=1 runs the first stage only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

# configure DIR ARGS...: a Ninja build in DIR (a folder left by another generator starts afresh).
configure() {
    local dir="$1"; shift
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    cmake -S "$root" -B "$dir" -G Ninja "$@" > /dev/null
}

echo "== release build with assertions"
build="$root/build-tests"
configure "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_ASSERTS=ON -DVESK_TESTS=ON
cmake --build "$build" --parallel "$jobs"
(cd "$build" && ctest --output-on-failure --parallel "$jobs")

if [ "${VESK_TEST_QUICK:-0}" = "1" ]; then
    exit 0
fi

echo "== address and undefined-behaviour sanitizers, fuzzing"
build="$root/build-asan"
CC=clang CXX=clang++ configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_ASSERTS=ON \
    -DVESK_SANITIZE=address,undefined -DVESK_FUZZ=ON
cmake --build "$build" --parallel "$jobs" --target vesk_tests vesk_ui_tests vesk_gallery vesk_fuzzers
(cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --parallel "$jobs")

echo "== thread sanitizer"
build="$root/build-tsan"
CC=clang CXX=clang++ configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_ASSERTS=ON \
    -DVESK_SANITIZE=thread
cmake --build "$build" --parallel "$jobs" --target vesk_tests
(cd "$build" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure --parallel "$jobs" -R '^unit_')

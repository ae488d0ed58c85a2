#!/bin/sh
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# with libFuzzer coverage in every library, then runs every test and a short
# fuzzing run of each fuzz target (seconds: FUZZ_SECONDS, default 20).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${SANITIZE_BUILD_DIR:-"$ROOT/build-sanitize"}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

"$ROOT/scripts/install-packages.sh" cmake make pkg-config sqlite3 libsqlite3-dev qtbase5-dev qtbase5-dev-tools \
    libqt5sql5-sqlite libqt5webkit5-dev libqt5svg5-dev fonts-dejavu-core libjemalloc-dev \
    clang-14 libclang-rt-14-dev llvm-14

CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMEPORT_FUZZ=ON -DLUMEPORT_FUZZ_SECONDS="$FUZZ_SECONDS" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" "$@"

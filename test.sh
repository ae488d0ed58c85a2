#!/bin/sh
# The same set-up as run.sh, then every test, headless.
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
export BUILD_DIR
"$ROOT/scripts/setup.sh"
# The tests watch a commit's syncs with it (they skip where it is missing).
"$ROOT/scripts/install-packages.sh" strace
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" "$@"

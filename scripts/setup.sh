#!/bin/sh
# Shared by run.sh and test.sh: installs missing Debian packages and builds in Release.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}

"$ROOT/scripts/install-packages.sh" cmake g++ make pkg-config sqlite3 libsqlite3-dev qtbase5-dev qtbase5-dev-tools \
    libqt5sql5-sqlite libqt5webkit5-dev libqt5svg5-dev fonts-dejavu-core libglib2.0-dev libjemalloc-dev

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

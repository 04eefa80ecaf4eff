#!/usr/bin/env bash
# C++: configure and build build/release (with the page), then every CTest test of the tree,
# inside a private keyring session and display (credential-store and web-view tests need them).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j2
scripts/lib/with-keyring.sh scripts/lib/with-xvfb.sh \
  ctest --test-dir build/release --output-on-failure --timeout 300 -j2

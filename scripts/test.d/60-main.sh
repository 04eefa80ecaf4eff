#!/usr/bin/env bash
# The built boat simulator read by the page's own intake and gateway client. Its C++ tests run
# with the rest of CTest in stage 20; this reuses that build.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target veyra-simulator
VEYRA_SIMULATOR="$PWD/$build/tools/simulator/veyra-simulator" npx vitest run tools/simulator

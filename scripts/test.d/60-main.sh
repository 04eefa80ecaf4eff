#!/usr/bin/env bash
# Boat simulator and main screen: the simulator's C++ tests, and its output read by the page's intake.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/main-sim
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_WITH_UI=OFF >/dev/null
cmake --build "$build" -j2 --target veyra-simulator veyra_simulator_tests
ctest --test-dir "$build/tools/simulator" --output-on-failure
VEYRA_SIMULATOR="$PWD/$build/tools/simulator/veyra-simulator" npx vitest run tools/simulator

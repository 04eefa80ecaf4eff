#!/usr/bin/env bash
# C++ under AddressSanitizer + UndefinedBehaviorSanitizer: the libraries and their tests, without
# the page (the host tests use the fixture asset table).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEYRA_SANITIZE=address -DVEYRA_WITH_UI=OFF
cmake --build build/asan -j2
# Full stacks on malloc, so that leak suppressions can name the library function at fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/test.d/21-cpp-asan.lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scripts/lib/with-keyring.sh scripts/lib/with-xvfb.sh \
  ctest --test-dir build/asan --output-on-failure --timeout 600 -j2

# ThreadSanitizer run of the host's concurrency tests (runtime, bridge outbox, UDP listeners).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_SANITIZE=thread \
  -DVEYRA_WITH_UI=OFF >/dev/null
cmake --build build/tsan -j2 --target veyra_host_core_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/host/veyra_host_core_test \
  --gtest_brief=1

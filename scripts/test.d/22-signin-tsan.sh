#!/usr/bin/env bash
# ThreadSanitizer run of the sign-in engine's concurrency tests (live provider, real Secret
# Service, loopback receiver) in its own build dir.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRA_SANITIZE=thread \
  -DVEYRA_WITH_UI=OFF >/dev/null
cmake --build "$build" -j2 --target signin_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/signin/tests/tsan.supp"
scripts/lib/with-keyring.sh "$build/signin/signin_tests" \
  --gtest_filter='AuthEngine*:LoopbackTransport.Cancellation*:KeyringTokenStoreTest.*'

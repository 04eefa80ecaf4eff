#!/usr/bin/env bash
# libFuzzer runs of the parsers of outside input, briefly: the sign-in engine's (loopback request
# head, ID-token payload) and the host's (port payload, bridge messages from the page); set
# VEYRA_FUZZ_SECONDS for a longer run by hand. Separate clang build dirs.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VEYRA_FUZZ_SECONDS:-20}

# fuzz BUILD_DIR SEED_DIR TARGET...: runs each target on its corpus (seeded from SEED_DIR/TARGET).
fuzz() {
  local build=$1 seeds=$2
  shift 2
  for target in "$@"; do
    local corpus=$build/corpus/$target
    mkdir -p "$corpus"
    for seed in "$seeds/$target"/*; do
      [[ -e "$corpus/$(basename "$seed")" ]] || cp "$seed" "$corpus/"
    done
    echo "fuzz: $target for ${seconds}s"
    local log=$build/$target.log
    if ! "$build/fuzz_$target" -max_total_time="$seconds" -max_len=20000 -timeout=5 \
        -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$corpus" >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "fuzz: $target FAILED (input saved under $build/crash-$target-*)"
      exit 1
    fi
    grep -E '^(Done|stat::new_units_added)' "$log"
  done
}

build=build/signin-fuzz
cmake -S signin/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
fuzz "$build" signin/fuzz/corpus request_head jwt_payload

build=build/host-fuzz
cmake -S host/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
fuzz "$build" host/fuzz/corpus ports_payload bridge_message

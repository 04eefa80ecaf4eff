#!/usr/bin/env bash
# libFuzzer runs of the parsers of outside input, briefly: the sign-in engine's (loopback request
# head, ID-token payload, token endpoint answer) and the host's (port payload, bridge messages from
# the page, recording files); set VEYRA_FUZZ_SECONDS for a longer run by hand. Separate build dirs with clang 16
# (see signin/fuzz/CMakeLists.txt and host/fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VEYRA_FUZZ_SECONDS:-20}

# fuzz SOURCE_DIR BUILD_DIR TARGET...: builds the targets, then runs each on its corpus (seeded
# from SOURCE_DIR/corpus/TARGET).
fuzz() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2
  for target in "$@"; do
    local corpus=$build/corpus/$target
    mkdir -p "$corpus"
    for seed in "$source/corpus/$target"/*; do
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

fuzz signin/fuzz build/signin-fuzz request_head jwt_payload token_response
fuzz host/fuzz build/host-fuzz ports_payload bridge_message recording_file

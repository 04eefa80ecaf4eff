#!/usr/bin/env bash
# libFuzzer runs of the sign-in engine's outside-input parsers (loopback request head, ID-token
# payload, token endpoint answer), briefly; set VEYRA_FUZZ_SECONDS for a longer run by hand.
# Separate build dir with clang 16 (see signin/fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/signin-fuzz
seconds=${VEYRA_FUZZ_SECONDS:-20}
cmake -S signin/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
for target in request_head jwt_payload token_response; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  for seed in signin/fuzz/corpus/$target/*; do
    [[ -e "$corpus/$(basename "$seed")" ]] || cp "$seed" "$corpus/"
  done
  echo "fuzz: $target for ${seconds}s"
  log=$build/$target.log
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -max_len=20000 -timeout=5 \
      -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$corpus" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target FAILED (input saved under $build/crash-$target-*)"
    exit 1
  fi
  grep -E '^(Done|stat::new_units_added)' "$log"
done

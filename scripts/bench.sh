#!/usr/bin/env bash
# Builds what the benchmarks need, runs every benchmark of bench/run.d (or only those named), and
# writes the summary table (figure, value, target, met) to artifacts/bench.md. A benchmark that
# fails is marked in the table; the others still run. Each benchmark's output goes to
# artifacts/bench/<name>.log, its figures to artifacts/bench/<name>.json (bench/lib/figures.ts).
# Usage: bash scripts/bench.sh [name...]     names: the files of bench/run.d without ".sh"
# Options (environment): BENCH_TIMEOUT seconds per benchmark (default 1800); BENCH_BUILD=0 skips
# the build (for benchmarks that need none, or a build already made).
set -uo pipefail
cd "$(dirname "$0")/.."
export VEYRA_ROOT=$PWD

bash scripts/install-deps.sh || exit 1
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error || exit 1

scripts=()
if (($#)); then
  for name in "$@"; do
    [[ -f bench/run.d/$name.sh ]] || { echo "bench.sh: no benchmark '$name' in bench/run.d" >&2; exit 2; }
    scripts+=("bench/run.d/$name.sh")
  done
else
  scripts=(bench/run.d/*.sh)
fi

if [[ ${BENCH_BUILD:-1} != 0 ]]; then
  echo "=== building build/release (the dashboard harness is built by its benchmark)"
  nice cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  nice cmake --build build/release -j2 || exit 1
fi
export VEYRA_AUTOMATION_BINARY=$PWD/build/release/host/veyra-duvu-automation
export VEYRA_SIMULATOR=$PWD/build/release/tools/simulator/veyra-simulator

mkdir -p artifacts/bench
: >artifacts/bench/runs.tsv
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  rm -f "artifacts/bench/$name.json"
  echo "=== benchmark $name"
  start=$(date +%s)
  timeout -k 10 "${BENCH_TIMEOUT:-1800}" bash "$script" 2>&1 | tee "artifacts/bench/$name.log"
  status=${PIPESTATUS[0]}
  seconds=$(($(date +%s) - start))
  echo "=== benchmark $name $( ((status == 0)) && echo "done" || echo "FAILED (exit $status)") in ${seconds}s"
  printf '%s\t%s\t%s\n' "$name" "$status" "$seconds" >>artifacts/bench/runs.tsv
done

npx tsx bench/lib/summary.ts

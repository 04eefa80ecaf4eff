#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, then runs each stage of scripts/test.d
# in order. Artefacts (screenshots, logs) go to artifacts/. Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
export VEYRA_ROOT=$PWD
mkdir -p artifacts

bash scripts/install-deps.sh || exit 1
npm ci --no-audit --no-fund --loglevel=error || exit 1

failed=()
passed=0
for stage in scripts/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== stage $name"
  start=$(date +%s)
  if bash "$stage"; then
    echo "=== stage $name passed in $(( $(date +%s) - start ))s"
    passed=$((passed + 1))
  else
    echo "=== stage $name FAILED in $(( $(date +%s) - start ))s"
    failed+=("$name")
  fi
done

((${#failed[@]})) && echo "test.sh: failed stages: ${failed[*]}"
echo "stages: $passed passed, ${#failed[@]} failed"
((${#failed[@]} == 0))

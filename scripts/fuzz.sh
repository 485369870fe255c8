#!/usr/bin/env bash
# Runs every fuzz target of a GRIDLARK_FUZZ build for a set time, one after the other.
#   fuzz.sh <build dir> <seconds per target>
# Each target starts from its seed corpus and stored findings (tests/fuzz/corpus/<name>,
# tests/fuzz/findings/<name>) and from what earlier runs collected (<build>/corpus/<name>,
# where new inputs go). Inputs that fail go to <build>/findings/<name>/. Prints the
# executions of each target and ends with a failure status when any target found something.
set -uo pipefail

build=${1:?usage: fuzz.sh <build dir> <seconds per target>}
seconds=${2:?usage: fuzz.sh <build dir> <seconds per target>}
repo=$(cd "$(dirname "$0")/.." && pwd)
failed=()
summary=()

for target in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  work="$build/corpus/$name"
  found="$build/findings/$name"
  mkdir -p "$work" "$found"
  inputs=("$work")
  for dir in "$repo/tests/fuzz/corpus/$name" "$repo/tests/fuzz/findings/$name"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done
  log="$build/$name.log"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$found/" "${inputs[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-18s %12s executions' "$name" "${runs:-?}")")
  if [ $status -ne 0 ]; then
    failed+=("$name")
    echo "fuzz: $name found something (see $log and $found)"
    grep -m 5 -E 'ERROR|property failed|runtime error' "$log" || true
  fi
done

printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi

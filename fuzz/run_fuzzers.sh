#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan + UBSan) and
# runs each for a bounded time. A crash, leak, timeout or out-of-memory input
# is copied to fuzz/regressions/<target>/, where the test suite replays it,
# and the script exits with status 1.
#
#   fuzz/run_fuzzers.sh [SECONDS_PER_TARGET [TARGET...]]     (default: 60, all)
#
# The growing corpus lives in build-fuzz/fuzz-work/corpus/<target>, seeded from
# fuzz/corpus/<target>. FUZZ_SKIP_BUILD=1 uses the binaries already built.
set -euo pipefail

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_gif_decode fuzz_pcx_read fuzz_roundtrip fuzz_gif_diff)
fi

if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "${targets[@]}"
fi

work=$root/build-fuzz/fuzz-work
status=0
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target
  log=$work/$target.log
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  rc=0
  "$root/build-fuzz/fuzz/$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  echo "$target: ${runs:-?} runs in ${took:-?} s, cov ${cov:-?}, ft ${ft:-?}, exit $rc (log: $log)"

  found=0
  for artifact in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -e "$artifact" ] || continue
    mkdir -p "$root/fuzz/regressions/$target"
    cp "$artifact" "$root/fuzz/regressions/$target/"
    echo "$target: FINDING kept as fuzz/regressions/$target/$(basename "$artifact")"
    found=1
  done
  if [ $found = 1 ] || [ $rc != 0 ]; then
    # The end of the log names the error and carries the input in Base64, so
    # a finding on a CI machine can be taken home from its output.
    tail -n 40 "$log"
    status=1
  fi
done
exit $status

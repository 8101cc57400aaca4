#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a while.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   targets: message_codec line_reader decrypt verify options rule_file api_body (default: all)
# New inputs collect in build/fuzz/corpus/TARGET (the seeds in fuzz/corpus
# are only read); a finding is written to build/fuzz/findings/ and ends the
# run with a non-zero status.
source "$(dirname "$0")/setup.sh"
ensure_packages clang libclang-rt-14-dev cmake ninja-build pkg-config nettle-dev \
  nlohmann-json3-dev libre2-dev

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(message_codec line_reader decrypt verify options rule_file api_body)

tree="$PROTOLAB_ROOT/build/fuzz"
build_tree "$tree" -DPROTOLAB_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$tree/findings"
for target in "${targets[@]}"; do
  mkdir -p "$tree/corpus/$target"
  echo "Fuzzing $target for ${seconds}s" >&2
  "$tree/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$tree/findings/${target}-" \
    "$tree/corpus/$target" "$PROTOLAB_ROOT/fuzz/corpus/$target" 2>"$tree/$target.log" || {
    tail -n 40 "$tree/$target.log" >&2
    echo "Fuzzing $target found a failure; the input is in $tree/findings/" >&2
    exit 1
  }
  grep -E "^stat::number_of_executed_units" "$tree/$target.log" >&2 || true
done

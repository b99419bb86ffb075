#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a time budget on a copy of its corpus.
#   fuzz/run.sh [SECONDS_PER_TARGET]     (default 60)
# FUZZ_BUILD_DIR   where to build (default: build-fuzz at the top of the tree)
# FUZZ_TARGETS     the targets to run (default: every target in fuzz/CMakeLists.txt)
# FUZZ_MERGE=1     afterwards, add to fuzz/corpus the inputs that reach code it does not reach yet
#                  (-merge=1 on edges alone, so that the kept corpus stays small); without it the
#                  repository is left as it was
# Exits non-zero when any target finds a crash, a leak, a timeout or runs out of memory; the
# input that did it is kept in the build folder under artifacts/ and shown in hex.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-"fuzz_item_reader fuzz_key_decoder fuzz_line_editor fuzz_number_text fuzz_screen_renderer fuzz_charset fuzz_block_reader fuzz_split_reading fuzz_record_reader fuzz_questionnaire"}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null
cmake --build "$build" -j"$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

options_for() {
    case $1 in
        # Inputs near the length limit are 32 KiB once stretched: spend less time on them.
        fuzz_item_reader) echo "-entropic_scale_per_exec_time=1" ;;
        fuzz_number_text) echo "-max_len=4" ;;
        *) echo "" ;;
    esac
}

# The targets run side by side, each on its own copy of the corpus.
declare -A pids
for target in $targets; do
    mkdir -p "$work/$target"
    rm -f "$artifacts/$target-"*
    cp "$root/fuzz/corpus/$target/"* "$work/$target/"
    # shellcheck disable=SC2046
    "$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" $(options_for "$target") \
        "$work/$target" >"$work/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=0
for target in $targets; do
    status=0
    wait "${pids[$target]}" || status=$?
    echo "== $target (exit status $status)"
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
        "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        failed=1
        grep -E '^fuzz_|ERROR|SUMMARY|Test unit written' "$work/$target.log" || true
        tail -n 40 "$work/$target.log"
        for input in "$artifacts/$target-"*; do
            [ -f "$input" ] || continue
            echo "input $input: $(od -An -v -tx1 "$input" | tr -d ' \n' | head -c 4000)"
        done
    fi
done

if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$failed" -eq 0 ]; then
    for target in $targets; do
        # shellcheck disable=SC2046
        "$build/$target" -merge=1 -use_counters=0 $(options_for "$target") \
            "$root/fuzz/corpus/$target" "$work/$target" >"$work/$target.merge.log" 2>&1
        grep -E 'MERGE-OUTER: [0-9]+ new files' "$work/$target.merge.log" || true
    done
fi

exit "$failed"

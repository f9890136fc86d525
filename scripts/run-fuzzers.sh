#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each for a bounded time, starting from its seed corpus.
#
#   bash scripts/run-fuzzers.sh [seconds per target, default 30] [extra libFuzzer flags...]
#
# For an exact number of runs: bash scripts/run-fuzzers.sh 0 -runs=10000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$(nproc)"

status=0
for target in json_reply update_document token_file token_response oauth_request; do
	work="build-fuzz/corpus/$target"
	mkdir -p "$work" build-fuzz/artifacts
	limit=()
	[ "$seconds" != "0" ] && limit=(-max_total_time="$seconds")
	echo "== fuzz_$target"
	if ! ./build-fuzz/tests/fuzz/fuzz_$target "${limit[@]}" "$@" -artifact_prefix=build-fuzz/artifacts/$target- \
		-print_final_stats=1 "$work" "tests/fuzz/corpus/$target" 2>"build-fuzz/fuzz_$target.log"; then
		status=1
		tail -40 "build-fuzz/fuzz_$target.log"
	fi
	grep -E "stat::number_of_executed_units|stat::peak_rss_mb|^Done|ERROR" "build-fuzz/fuzz_$target.log" || true
done
exit $status

#!/usr/bin/env bash
# The dock talking to a far service: builds the far-service benchmark and the delay proxy (release build,
# build-bench/) and runs them in a private network namespace (root needed), so that their ports meet
# nothing else on the machine. Prints the figures; asserts nothing.
#
#   bash scripts/run-far-bench.sh [--seconds 120] [--one-way-ms 50] [--no-tcp-handshake]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset bench >/dev/null
# Others build and measure on this machine too: two jobs at most.
cmake --build build-bench -j 2 --target vellora-far-bench >/dev/null

log=build-bench/far-bench.log
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), Qt $(sed -n 's/^VELLORA_QT_MAJOR:[^=]*=//p' build-bench/CMakeCache.txt), $(date '+%F %H:%M')"
# The benchmark starts the proxy and (with no DISPLAY) a private Xvfb for libobs; both end with it.
unshare -n bash -c 'ip link set lo up && exec "$@"' far-bench \
	env -u DISPLAY ./build-bench/bench/vellora-far-bench "$@" 2>"$log" &
bench=$!
trap 'kill "$bench" 2>/dev/null || true; wait "$bench" 2>/dev/null || true' EXIT
status=0
wait "$bench" || status=$?
trap - EXIT
if [ "$status" -ne 0 ]; then
	echo "the benchmark failed ($status); the end of $log:" >&2
	tail -n 20 "$log" >&2
fi
exit "$status"

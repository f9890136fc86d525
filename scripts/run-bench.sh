#!/usr/bin/env bash
# Builds the benchmarks (release build) and prints their table, then times the plugin's load and the
# dock's construction inside real OBS Studio under Xvfb.
#
#   bash scripts/run-bench.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tests/obs-host/obs-session.sh

bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target vellora-bench vellora-obs-plugin

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), Qt $(grep VELLORA_QT_MAJOR build-bench/CMakeCache.txt | cut -d= -f2)"
./build-bench/bench/vellora-bench "$@" 2>/dev/null
./build-bench/bench/vellora-bench --soak "$@" 2>/dev/null | tail -n 2

OBS_TEST_HOME=$(mktemp -d /tmp/vellora-bench-home.XXXXXX)
export OBS_TEST_HOME
trap 'obs_stop_display; rm -rf "$OBS_TEST_HOME"' EXIT
obs_prepare_home build-bench/vellora-obs-plugin.so
obs_start_display
export OBS_EXTRA_ARGS=--verbose
for run in 1 2 3; do
	log="build-bench/obs-bench-$run.log"
	obs_start "$log"
	obs_wait_for "$log" "[vellora-obs-plugin] Vellora dock created" 90 || true
	sleep 2
	obs_quit 30 || true
	# OBS's profiler writes a no-break space before "ms".
	load=$(grep -o 'obs_init_module(vellora-obs-plugin.so): [0-9.]*' "$log" | grep -o '[0-9.]*$' || true)
	load=${load:+$load ms}
	dock=$(grep -o 'dock built, registered and restored in [0-9.]* ms' "$log" | grep -o '[0-9.]* ms' || true)
	printf '| %-62s | %28s |\n' "real OBS run $run: module load / dock construction" "${load:-?} / ${dock:-?}"
done

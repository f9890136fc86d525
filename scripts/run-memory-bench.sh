#!/usr/bin/env bash
# Real OBS Studio's anonymous memory 40 s after its start, without the plugin and with it logged in to the
# local service holding 1000 records per list (polled every 5 s), in turns, as the plugin's own cost. Prints
# each run and the plugin's figure of each pair. Builds the bench-obs preset of the given tree.
#
#   bash scripts/run-memory-bench.sh [runs (default 2)] [source tree (default this checkout)]
#
# To compare two commits: git worktree add /tmp/before <commit>, then run it once with each tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
tree=$(cd "${2:-$root}" && pwd)
cd "$root"
source tests/obs-host/obs-session.sh
source scripts/preset-port.sh

port=$(preset_port bench-obs)
(cd "$tree" && cmake --preset bench-obs >/dev/null && cmake --build build-bench-obs -j "$(nproc)" >/dev/null)
plugin="$tree/build-bench-obs/vellora-obs-plugin.so"
service="$tree/build-bench-obs/tools/vellora-demo-service"

obs_session_begin vellora-memory-bench
obs_start_display
anonymous_kib() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup"; }

# $1: "with" or "without" the plugin.
memory_run() {
	local log
	obs_fresh_home
	obs_prepare_home "$plugin"
	log="$OBS_TEST_HOME/obs.log"
	if [ "$1" = without ]; then
		rm -rf "$OBS_TEST_HOME/.config/obs-studio/plugins/vellora-obs-plugin"
	else
		obs_start_service "$service" "$port" "$OBS_TEST_HOME/service.log" --records 1000 --interval 100000 ||
			{ echo "the demo service did not start" >&2; return 1; }
	fi
	obs_start "$log"
	sleep 40
	local kib
	kib=$(anonymous_kib "$OBS_PID" 2>/dev/null || true)
	# OBS under Xvfb now and then ends at its start with an empty log: such a run says nothing.
	local started=yes
	grep -q "Loaded Modules:" "$log" || started=""
	if [ "$1" = with ] && ! grep -q "Vellora: User info received" "$log"; then started=""; fi
	obs_quit 30 >/dev/null || true
	obs_stop_service
	[ -n "$started" ] && [ -n "$kib" ] && echo "$kib"
}

# memory_run, again when OBS did not start as it should (at most three times).
measured() {
	local kib attempt
	for attempt in 1 2 3; do
		if kib=$(memory_run "$1") && [ -n "$kib" ]; then
			echo "$kib"
			return 0
		fi
		echo "(run $1 the plugin: OBS did not start or log in, again)" >&2
	done
	return 1
}

echo "tree: $tree ($(git -C "$tree" log --oneline -1 | cut -c1-60))"
for run in $(seq "$runs"); do
	without=$(measured without)
	with=$(measured with)
	awk -v a="$without" -v b="$with" -v r="$run" \
		'BEGIN { printf "run %d: without the plugin %.1f MiB, with it %.1f MiB: plugin +%.1f MiB\n", r, a / 1024, b / 1024, (b - a) / 1024 }'
done

#!/usr/bin/env bash
# Builds the benchmarks (release build) and prints their table, then times the plugin's load and the
# dock's construction inside real OBS Studio under Xvfb.
#
#   bash scripts/run-bench.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tests/obs-host/obs-session.sh
source scripts/preset-port.sh

bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build build-bench -j "$(nproc)" --target vellora-bench vellora-obs-plugin
# The same plugin pointed at a local service (the port is the preset's), for the memory runs inside OBS.
port=$(preset_port bench-obs)
cmake --preset bench-obs >/dev/null
cmake --build build-bench-obs -j "$(nproc)" >/dev/null
# And a build that logs the longest event-loop turn of each second, for the stalls inside OBS.
probe_port=$(preset_port bench-probe)
cmake --preset bench-probe >/dev/null
cmake --build build-bench-probe -j "$(nproc)" >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), Qt $(grep VELLORA_QT_MAJOR build-bench/CMakeCache.txt | cut -d= -f2)"
./build-bench/bench/vellora-bench "$@" 2>/dev/null
./build-bench/bench/vellora-bench --soak "$@" 2>/dev/null | tail -n 2

# The same rows built by a browser panel, in headless Chromium on this machine.
chromium --headless --no-sandbox --disable-gpu --disable-background-networking --dump-dom \
	"file://$root/bench/browser-rows.html" 2>/dev/null | sed -n 's/^\(<pre id="result">\)\{0,1\}\(browser panel[^<]*\).*/\2/p' |
	while IFS= read -r line; do printf '| %-62s | %28s |\n' "${line%%: *}" "${line##*: }"; done

obs_session_begin vellora-bench-home
obs_prepare_home build-bench/vellora-obs-plugin.so
obs_start_display
export OBS_EXTRA_ARGS=--verbose
for run in 1 2 3; do
	log="build-bench/obs-bench-$run.log"
	obs_start_with_dock "$log" || true
	sleep 2
	obs_quit 30 || true
	# OBS's profiler writes a no-break space before "ms".
	load=$(grep -o 'obs_init_module(vellora-obs-plugin.so): [0-9.]*' "$log" | grep -o '[0-9.]*$' || true)
	load=${load:+$load ms}
	dock=$(grep -o 'dock built, registered and restored in [0-9.]* ms' "$log" | grep -o '[0-9.]* ms' || true)
	printf '| %-62s | %28s |\n' "real OBS run $run: module load / dock construction" "${load:-?} / ${dock:-?}"
done

# OBS's private memory (what it alone holds) without the plugin, and with it logged in to the local
# service showing N more records in each list than the demo's own six.
private_kib() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
memory_run() {
	local records=$1 log
	obs_fresh_home
	obs_prepare_home build-bench-obs/vellora-obs-plugin.so
	log="build-bench/obs-memory-${records:-none}.log"
	if [ -z "$records" ]; then
		rm -rf "$OBS_TEST_HOME/.config/obs-studio/plugins/vellora-obs-plugin"
	else
		obs_start_service ./build-bench-obs/tools/vellora-demo-service "$port" "$OBS_TEST_HOME/service.log" \
			--records "$records" --interval 100000 ||
			{ echo "the demo service did not start: $(cat "$OBS_TEST_HOME/service.log")" >&2; return 1; }
	fi
	OBS_EXTRA_ARGS=--verbose obs_start "$log"
	obs_wait_for "$log" "Loading module: " 90 || true
	if [ -n "$records" ]; then
		obs_wait_for "$log" "Vellora: $((records + 2)) pending rows shown" 300 || true
		obs_wait_for "$log" "Vellora: $((records + 4)) donation rows shown" 300 || true
	fi
	sleep 8
	private_kib "$OBS_PID"
	obs_quit 30 || true
	obs_stop_service
}
unset OBS_EXTRA_ARGS
base=$(memory_run "")
printf '| %-62s | %28s |\n' "real OBS private memory without the plugin (MiB)" "$(awk -v k="$base" 'BEGIN { printf "%.1f", k / 1024 }')"
for records in 0 100 1000; do
	with=$(memory_run "$records")
	printf '| %-62s | %28s |\n' "real OBS, plugin added, $records (+6 demo) records per list (MiB)" \
		"$(awk -v k="$with" -v b="$base" 'BEGIN { printf "%.1f", (k - b) / 1024 }')"
	[ "$records" = 0 ] && zero=$with
	[ "$records" = 1000 ] && printf '| %-62s | %28s |\n' "real OBS, memory per row (2000 rows, KiB)" \
		"$(awk -v k="$with" -v z="$zero" 'BEGIN { printf "%.1f", (k - z) / 2000 }')"
done

# The longest event-loop turns inside real OBS (its theme, its own work beside the dock's), read from the
# probe build's log: logged in with 1000 more records in each list, then a 10 MB message (after 30 s), then
# a 64 MB body (after 60 s); and logged in with the demo's few rows only, for OBS's own turns.
stall_run() {
	local records=$1 hostile=$2 seconds=$3 log=$4
	obs_fresh_home
	obs_prepare_home build-bench-probe/vellora-obs-plugin.so
	obs_start_service ./build-bench-probe/tools/vellora-demo-service "$probe_port" "$OBS_TEST_HOME/service.log" \
		--records "$records" --interval 4 ${hostile:+--hostile "$hostile"} || return 1
	OBS_EXTRA_ARGS=--verbose obs_start_with_dock "$log" || true
	sleep "$seconds"
	obs_quit 30 || true
	obs_stop_service
}
longest_turns() {
	# Per phase: the longest turn (wall time) and the busiest (the thread's own processor time).
	awk '
		# The first second after loading holds the start of OBS and of the dock: reported apart.
		/Vellora probe: longest turn/ && !started { started = 1; startup = $(NF - 8) "/" $(NF - 4); next }
		/Vellora probe: longest turn/ {
			v = $(NF - 8) + 0; c = $(NF - 4) + 0
			if (v > worst[phase]) worst[phase] = v
			if (c > cpu[phase]) cpu[phase] = c
			next
		}
		/is shown cut to 2000/ && phase == "rows" { phase = "message" }
		/response body larger than 16 MiB/ { phase = "body" }
		BEGIN { phase = "rows" }
		END { printf "%s/%s %s/%s %s/%s %s\n", worst["rows"] + 0, cpu["rows"] + 0, worst["message"] + 0, cpu["message"] + 0,
			worst["body"] + 0, cpu["body"] + 0, startup }' "$1"
}
stall_run 0 "" 30 build-bench/obs-turns-quiet.log
read -r quiet _ _ quiet_start < <(longest_turns build-bench/obs-turns-quiet.log)
stall_run 1000 30 75 build-bench/obs-turns-hostile.log
read -r rows message body hostile_start < <(longest_turns build-bench/obs-turns-hostile.log)
printf '| %-62s | %28s |\n' "real OBS longest / busiest turn, first second after loading (ms)" "$quiet_start, $hostile_start"
printf '| %-62s | %28s |\n' "real OBS longest / busiest turn, demo rows only, 30 s (ms)" "$quiet"
printf '| %-62s | %28s |\n' "real OBS longest / busiest turn, 1000 new records per list (ms)" "$rows"
printf '| %-62s | %28s |\n' "real OBS longest / busiest turn, a 10 MB message (ms)" "$message"
printf '| %-62s | %28s |\n' "real OBS longest / busiest turn, a 64 MB body (ms)" "$body"

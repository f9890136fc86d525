#!/usr/bin/env bash
# Real OBS Studio with the plugin logged in to the local service, moderation on, while the waiting list
# turns huge for a while: once the dock shows its rows, 20 s as usual ("before"), then 40 s in which every
# answer of the waiting list is a message that changes at each answer followed by 100,000 messages of the
# same content ("during"), then 30 s of the usual list again ("after"). For each phase it prints the
# longest wait for OBS's File menu after Alt+F (how long OBS's user-interface thread was busy), OBS's CPU
# time per second, and OBS's anonymous memory at the phase's end. A benchmark: it prints figures and
# fails only when OBS did not stay alive.
#
#   tests/obs-host/bench-obs-huge-list.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
#
# VELLORA_HUGE_COUNT sets how many messages of the same content follow (default 100000);
# VELLORA_HUGE_SAME_IDS=1 gives them all one id instead of huge-1, huge-2 and so on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"
huge_count=${VELLORA_HUGE_COUNT:-100000}
before_s=20
during_s=40
after_s=30

obs_session_begin vellora-obs-huge-list
service_log="$out_dir/service.log"

# OBS's user plus system CPU time so far, in milliseconds.
obs_cpu_ms() {
	local ticks
	# Fields 14 and 15 of /proc/PID/stat, counted after the command name (which may hold blanks).
	ticks=$(sed 's/^.*) //' "/proc/$OBS_PID/stat" | awk '{ print $12 + $13 }')
	echo $((ticks * 1000 / $(getconf CLK_TCK)))
}
# OBS's anonymous memory, in MiB.
obs_anon_mib() {
	awk '$1 == "Anonymous:" { printf "%d", $2 / 1024 }' "/proc/$OBS_PID/smaps_rollup"
}
now_ms() {
	date +%s%3N
}
# The last count of waiting rows the dock logged.
rows_shown() {
	{ grep -oE "Vellora: [0-9]+ pending rows shown" "$log" || true; } | tail -1 | awk '{ print $2 }'
}

# Runs phase $1 for $2 seconds under the menu probe; appends its row to the table.
phase() {
	local name=$1 seconds=$2 cpu0 cpu1 t0 t1 menu
	cpu0=$(obs_cpu_ms)
	t0=$(now_ms)
	obs_menu_probe "$seconds" "$out_dir/menu-$name.txt"
	t1=$(now_ms)
	if ! kill -0 "$OBS_PID" 2>/dev/null; then
		obs_fail "OBS stayed alive through the $name phase"
		return 1
	fi
	cpu1=$(obs_cpu_ms)
	menu=$(sed -n 's/.*: \([0-9]*\) ms$/\1/p' "$out_dir/menu-$name.txt")
	printf '| %-7s | %5d | %14s | %18d | %15s | %15s |\n' "$name" $(((t1 - t0) / 1000)) "${menu:-?}" \
		$(((cpu1 - cpu0) * 1000 / (t1 - t0))) "$(obs_anon_mib)" "$(rows_shown)" >>"$out_dir/table.txt"
}

obs_prepare_home "$plugin_so"
obs_start_display
huge_trigger="$OBS_TEST_HOME/huge-now"
same_ids=()
[ "${VELLORA_HUGE_SAME_IDS:-}" = "1" ] && same_ids=(--huge-same-ids)
obs_start_service "$service_bin" "$port" "$service_log" --records 20 --interval 100000 \
	--huge-pending "$huge_count" --huge-for "$during_s" --huge-when-file "$huge_trigger" "${same_ids[@]}" ||
	{ obs_fail "the service did not start"; exit 1; }
log="$out_dir/obs.log"
obs_start_verbose_dock "$log"
obs_expect "rows shown" obs_wait_for "$log" "pending rows shown" 90
sleep 2
xdotool windowsize "$(obs_main_window)" 1600 1000
sleep 1
xdotool windowfocus --sync "$(obs_main_window)" 2>/dev/null || true

{
	echo "| phase   | s     | longest menu ms | OBS CPU ms per s   | anon MiB at end | waiting rows    |"
	echo "|---------|-------|-----------------|--------------------|-----------------|-----------------|"
	printf '| %-7s | %5s | %14s | %18s | %15s | %15s |\n' start - - - "$(obs_anon_mib)" "$(rows_shown)"
} >"$out_dir/table.txt"
# A dead OBS ends the run with the rows measured so far.
gone() {
	cat "$out_dir/table.txt"
	obs_finish "real OBS huge waiting list benchmark" "$out_dir"
}
phase before "$before_s" || gone
touch "$huge_trigger"
phase during "$during_s" || gone
# The usual list from the next poll on: the phase "after" starts when the service serves it again.
obs_wait_for "$service_log" "huge: the usual waiting list again" 30 || true
phase after "$after_s" || gone

echo "$huge_count waiting messages of the same content${same_ids:+ (one id)}, $before_s s / $during_s s / $after_s s"
cat "$out_dir/table.txt"
grep -E "^huge:" "$service_log" || true
obs_expect "OBS stayed alive" kill -0 "$OBS_PID"
obs_quit 60 || true
echo "OBS exit status: $OBS_STATUS"
obs_finish "real OBS huge waiting list benchmark" "$out_dir"

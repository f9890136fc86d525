#!/usr/bin/env bash
# Real OBS Studio against a slow service: once the dock shows its rows, every read of the API is answered
# 29 s late (changes at once) for a while, long enough for held reads to fill any shared pool. Then, as a stream deck would,
# "accept the first message" is pressed through obs-websocket: the accept must reach the service while
# the reads are still slow. When the service is fast again, the reads must come at tick pace, not as a
# burst of stale ones. Last, OBS is stopped for 20 s (SIGSTOP, as a machine asleep) and continued: one
# round of reads, not one per missed tick. Prints the figures: the accept's delay after the press, the
# reads in the first 30 s after recovery, the reads in the 4 s after the stop, and, with a plugin built
# with the turn probe (preset bench-probe), the longest event-loop turn in the 10 s after recovery.
#
#   tests/obs-host/test-obs-slow-service.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
#
# VELLORA_SLOW_SECONDS sets how long the reads are slow (default 60). The obs-websocket client
# (vellora-obs-hotkey) is taken from beside the demo service; obs-websocket listens on PORT + 1000.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"
hotkey_client=$(dirname "$service_bin")/vellora-obs-hotkey
ws_port=$((port + 1000))
slow_for=${VELLORA_SLOW_SECONDS:-60}

obs_session_begin vellora-obs-slow-service
service_log="$out_dir/service.log"

# Reads (GETs of the API) that arrived from $1 up to $2 (milliseconds since the epoch).
reads_between() {
	awk -v from="$1" -v to="$2" '$1 == "arrived:" && $3 == "GET" && $4 !~ /^\/oauth/ && $2 >= from && $2 < to' \
		"$service_log" | wc -l
}
now_ms() {
	date +%s%3N
}

obs_prepare_home "$plugin_so"
obs_enable_websocket "$ws_port"
obs_start_display
slow_trigger="$OBS_TEST_HOME/slow-now"
obs_start_service "$service_bin" "$port" "$service_log" --records 20 --interval 100000 --log-arrivals \
	--slow-reads 29000 --slow-when-file "$slow_trigger" --slow-for "$slow_for" ||
	{ obs_fail "the service did not start"; exit 1; }
log="$out_dir/obs.log"
obs_start_verbose_dock "$log"
obs_expect "rows shown" obs_wait_for "$log" "pending rows shown" 90
touch "$slow_trigger"
obs_expect "the reads became slow" obs_wait_for "$service_log" "slow: reads answered 29000 ms late" 10

# The turn probe logs each second's longest turn: the lines logged so far when the reads become fast
# again mark where the 10 s after recovery begin.
(
	obs_wait_for "$service_log" "slow: reads answered at once again" $((slow_for + 60)) &&
		grep -c "Vellora probe: longest turn" "$log" >"$out_dir/probe-mark" || true
) &
OBS_EXTRA_PIDS=$!

# Three ticks and more of held reads: a shared pool of a few threads is full.
sleep 20
press_accept() {
	"$hotkey_client" --port "$ws_port" --wait 30 vellora.accept_first_message >>"$out_dir/websocket.log" 2>&1
}
pressed=$(now_ms)
obs_expect "obs-websocket took the accept" press_accept
# Waited for even after the reads are fast again, for the figure.
obs_wait_for "$service_log" "PATCH /v1/moderation/moderate/" $((slow_for + 180)) || true
accepted=$(awk '$1 == "arrived:" && $3 == "PATCH" && $4 ~ /^\/v1\/moderation\/moderate\// { print $2; exit }' "$service_log")
obs_expect "the accept reached the service" [ -n "$accepted" ]

obs_expect "the service answered reads at once again" \
	obs_wait_for "$service_log" "slow: reads answered at once again" $((slow_for + 30))
recovered=$(sed -n 's/^slow: reads answered at once again from \([0-9]*\)$/\1/p' "$service_log")
obs_expect "the accept arrived while the reads were still slow" [ -n "$accepted" -a "${accepted:-0}" -lt "${recovered:-0}" ]
sleep 31
after_recovery=$(reads_between "$recovered" $((recovered + 30000)))
# Six ticks of three reads, a read again after the accept, and the reads that were held answering late.
obs_expect "reads at tick pace after recovery ($after_recovery in 30 s)" [ "$after_recovery" -le 24 ]

kill -STOP "$OBS_PID"
sleep 20
continued=$(now_ms)
kill -CONT "$OBS_PID"
sleep 4
after_stop=$(reads_between "$continued" $((continued + 4000)))
obs_expect "one round of reads after a 20 s stop ($after_stop in 4 s)" [ "$after_stop" -le 4 ]

wait "$OBS_EXTRA_PIDS" || true
OBS_EXTRA_PIDS=""
probe_mark=$(cat "$out_dir/probe-mark" 2>/dev/null || echo 0)
turn=""
if [ "$probe_mark" -gt 0 ]; then
	turn=$(awk -v from="$probe_mark" '/Vellora probe: longest turn/ && ++seen > from && seen <= from + 10 { print $(NF - 8) }' "$log" |
		sort -n | tail -1)
fi

{
	echo "reads slow for $slow_for s, from when the dock showed its rows"
	echo "accept delay after the press: ${accepted:+$((accepted - pressed)) ms}"
	echo "reads in the 30 s after recovery: $after_recovery"
	echo "reads in the 4 s after a 20 s stop: $after_stop"
	if [ -n "$turn" ]; then echo "longest event-loop turn in the 10 s after recovery: $turn ms"; fi
} | tee "$out_dir/figures.txt"

obs_quit 30 || true
obs_expect "OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
obs_finish "real OBS slow-service test" "$out_dir"

#!/usr/bin/env bash
# Real OBS Studio against the local service over TLS by name (https://api.vellora.test, trusted through the
# system's store), as against the real service: the lists fill, the plugin keeps its connections (the
# service's TLS handshakes over a minute of polling are printed as a figure), and one "accept the first
# message" pressed through obs-websocket reaches the service exactly once, for the first waiting message.
# Then the service's reads become 2 s slow and "accept the first message" is pressed twice, 300 ms apart,
# as a streamer tapping a stream deck twice: the first press must take the first waiting message and the
# second press the next one, never the same message twice. No request may fail, and OBS must exit with
# status 0.
#
#   tests/obs-host/test-obs-tls.sh <vellora-obs-plugin.so of preset obs-tls> <vellora-demo-service> <PORT> \
#       <output dir> [certificate dir]
#
# The certificates (scripts/make-test-certificates.sh) are made in <output dir>/certificates unless a
# folder holding them is given. The script runs itself again through scripts/with-test-trust.sh: in a
# namespace of its own, where the names resolve to 127.0.0.1 and the test authority is trusted. The
# obs-websocket client (vellora-obs-hotkey) is taken from beside the demo service; obs-websocket listens on
# PORT + 1000.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$1" "$2" "$3" "$4"

if [ -z "${VELLORA_TLS_TEST_INSIDE:-}" ]; then
	certdir=$(realpath -m "${5:-$out_dir/certificates}")
	if [ ! -f "$certdir/test-ca.pem" ]; then bash "$here/../../scripts/make-test-certificates.sh" "$certdir" >/dev/null; fi
	VELLORA_TLS_TEST_INSIDE=1 exec bash "$here/../../scripts/with-test-trust.sh" "$certdir" \
		bash "$0" "$plugin_so" "$service_bin" "$port" "$out_dir" "$certdir"
fi
certdir=$5
hotkey_client=$(dirname "$service_bin")/vellora-obs-hotkey
ws_port=$((port + 1000))

obs_session_begin vellora-obs-tls
service_log="$out_dir/service.log"
: >"$out_dir/websocket.log"

now_ms() {
	date +%s%3N
}
# "<connections> <handshakes>" that the service had counted at time $1 (milliseconds since the epoch).
counts_at() {
	awk -v at="$1" '$1 == "connections:" && $2 <= at { c = $3; h = $5 } END { print c + 0, h + 0 }' "$service_log"
}
# The ids that the accepts (PATCHes of a waiting message) arrived for, in order of arrival, one a line.
accepted_ids() {
	sed -n 's|^request: PATCH /v1/moderation/moderate/\([^ ]*\) accept$|\1|p' "$service_log"
}
# The first waiting messages at the service now, as it last printed them.
waiting_first() {
	sed -n 's/^waiting first: //p' "$service_log" | tail -1
}
no_failed_request() {
	! grep -q "Vellora HTTP: Request failed" "$log"
}
press_accept() {
	"$hotkey_client" --port "$ws_port" --wait 30 vellora.accept_first_message >>"$out_dir/websocket.log" 2>&1
}

obs_prepare_home "$plugin_so"
obs_enable_websocket "$ws_port"
obs_start_display
slow_trigger="$OBS_TEST_HOME/slow-now"
obs_start_service "$service_bin" "$port" "$service_log" --tls-cert "$certdir/server.pem" \
	--tls-key "$certdir/server.key" --host-name api.vellora.test --records 20 --interval 100000 --log-arrivals \
	--slow-reads 2000 --slow-when-file "$slow_trigger" || { obs_fail "the service did not start"; exit 1; }
obs_expect "the service serves https://api.vellora.test" obs_log_has "$service_log" "on https://api.vellora.test:$port"
log="$out_dir/obs.log"
obs_start_verbose_dock "$log"
obs_expect "waiting messages shown" obs_wait_for "$log" "pending rows shown" 90
obs_expect "donations shown" obs_wait_for "$log" "donation rows shown" 30
obs_expect "the plugin asked over TLS by name" obs_log_has "$log" "Vellora HTTP: GET https://api.vellora.test:$port/"

# A minute of polling on what the start opened.
from=$(now_ms)
sleep 60
to=$(now_ms)
read -r connections_from handshakes_from <<<"$(counts_at "$from")"
read -r connections_to handshakes_to <<<"$(counts_at "$to")"
reads=$(awk -v from="$from" -v to="$to" '$1 == "arrived:" && $3 == "GET" && $2 >= from && $2 < to' "$service_log" | wc -l)
connections=$((connections_to - connections_from))
handshakes=$((handshakes_to - handshakes_from))
obs_expect "reads went on over TLS ($reads in a minute)" [ "$reads" -ge 6 ]
# One handshake per request would be one per read; a generous bound, not a target.
obs_expect "connections kept between polls ($handshakes handshakes in a minute)" [ "$handshakes" -lt 20 ]

# One press: one accept, of the first waiting message.
first=$(waiting_first)
first=${first%% *}
obs_expect "obs-websocket took the accept" press_accept
obs_expect "the accept reached the service" obs_wait_for "$service_log" "request: PATCH /v1/moderation/moderate/" 15
# Time for a repeat to show, were there one.
sleep 5
single=$(accepted_ids | paste -sd' ' -)
obs_expect "one press, one accept, of the first waiting message (expected $first, arrived: $single)" \
	[ -n "$first" -a "$single" = "$first" ]

# Two presses 300 ms apart while the reads are slow: the list on screen still shows the first message when
# the second press comes.
touch "$slow_trigger"
obs_expect "the reads became slow" obs_wait_for "$service_log" "slow: reads answered 2000 ms late" 10
# A slow round of reads answered: the dock shows the list without the message accepted above.
sleep 8
read -r next second _ <<<"$(waiting_first)"
press_accept &
first_press=$!
sleep 0.3
press_accept &
second_press=$!
obs_expect "obs-websocket took the first press" wait "$first_press"
obs_expect "obs-websocket took the second press" wait "$second_press"
for _ in $(seq 1 150); do
	[ "$(accepted_ids | wc -l)" -ge 3 ] && break
	sleep 0.1
done
sleep 5
double=$(accepted_ids | tail -n +2 | paste -sd' ' -)
obs_expect "two presses, the first and then the second waiting message (expected $next $second, arrived: $double)" \
	[ -n "$next" -a -n "$second" -a "$double" = "$next $second" ]

obs_expect "no request failed" no_failed_request
{
	echo "TLS handshakes in a minute of polling: $handshakes (TCP connections: $connections, reads: $reads)"
	echo "since the service started: $connections_to TCP connections, $handshakes_to TLS handshakes"
	echo "double press with 2 s reads, 300 ms apart: expected $next $second, arrived: ${double:-none}"
} | tee "$out_dir/figures.txt"

obs_quit 30 || true
obs_expect "OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
obs_expect "the plugin was unloaded" obs_log_has "$log" "[vellora-obs-plugin] plugin unloaded"
obs_finish "real OBS over TLS test" "$out_dir"

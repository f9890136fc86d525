#!/usr/bin/env bash
# Real OBS Studio asked to exit while a refresh grant is on its way: the local service has rotated the
# refresh token when the grant arrived and answers 1.5 s late; Ctrl+Q comes 0.8 s after the grant. OBS
# must exit cleanly within 3 s, OBS's log must show that the answer was saved during the exit (its
# "Tokens saved" after the dock's "Vellora dock saved", none before), and the next start must still be
# logged in (the rotated token kept), without a browser.
#
#   tests/obs-host/test-obs-exit-refresh.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"

obs_session_begin vellora-obs-exit-refresh

# Whether log $1 shows the grant's answer saved during the exit: a "Tokens saved" line after the dock's
# "Vellora dock saved" line, and none before it (an answer saved before Ctrl+Q is another case).
saved_during_exit() {
	awk '/Vellora dock saved/ && !dock { dock = NR }
		/Vellora: Tokens saved/ { if (dock) saved = NR; else early = 1 }
		END { exit !(dock && saved && !early) }' "$1"
}

service_log="$out_dir/service.log"

obs_prepare_home "$plugin_so"
obs_start_display
# A live login whose access token has expired: the dock's first request gets 401 and sets off the grant.
obs_start_service "$service_bin" "$port" "$service_log" --interval 600 --expired-login --token-delay 1500 ||
	{ obs_fail "the service did not start"; exit 1; }

log="$out_dir/obs-exit.log"
OBS_EXTRA_ARGS=--verbose obs_start "$log"
if obs_wait_for "$service_log" "request: POST /oauth/token" 90; then
	sleep 0.8
	start=$(date +%s%N)
	obs_quit 20 || true
	elapsed=$((($(date +%s%N) - start) / 1000000))
	echo "OBS exited with status $OBS_STATUS after $elapsed ms, the grant's answer due 0.7 s after Ctrl+Q"
	obs_expect "OBS exited cleanly" [ "$OBS_STATUS" -eq 0 ]
	obs_expect "OBS exited within 3 s" [ "$elapsed" -le 3000 ]
	obs_expect "the plugin unloaded" grep -qF "[vellora-obs-plugin] plugin unloaded" "$log"
	obs_expect "the answer was saved during the exit (\"Tokens saved\" after \"Vellora dock saved\")" \
		saved_during_exit "$log"
else
	obs_fail "no refresh grant reached the service"
	obs_quit 20 || true
fi

log="$out_dir/obs-restart.log"
OBS_EXTRA_ARGS=--verbose obs_start "$log"
obs_expect "still logged in after the restart" obs_wait_for "$log" "Vellora: User info received: DemoStreamer" 60
obs_quit 20 || true
obs_expect "the restart neither refreshed in vain nor logged out" \
	bash -c "! grep -qE 'Vellora: (Token refresh failed|Logged out)' '$log'"
obs_expect "one refresh grant in all" [ "$(grep -c '^request: POST /oauth/token' "$service_log")" -eq 1 ]
obs_finish "real OBS exit-during-refresh test" "$out_dir"

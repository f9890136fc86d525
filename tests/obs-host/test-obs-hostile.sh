#!/usr/bin/env bash
# Real OBS Studio with the plugin logged in to the local service in a hostile mode: 1000 records in each
# list, then a donation with a 10 MB message, one with a 10 MB goal name and one whose goal name and currency
# are markup naming a FIFO as a picture, then a 64 MB body. Checks what cannot flake on a shared machine:
# the rows arrive with whole ✓ and ✗ glyphs, the long text is shown cut, the FIFO is never opened (the
# markup is text; obs-markup.png shows it), the big body is refused with its log line, OBS's File menu
# opens within 2 s of Alt+F all along (as a streamer's click would), and OBS exits cleanly.
#
#   tests/obs-host/test-obs-hostile.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"

obs_session_begin vellora-obs-hostile

# Waits up to $4 seconds for text $2 in file $1 and reports check $3.
check() {
	obs_expect "$3" obs_wait_for "$1" "$2" "$4"
}

obs_prepare_home "$plugin_so"
obs_start_display
hostile_after=30
obs_start_service "$service_bin" "$port" "$out_dir/service.log" --records 1000 --interval 4 --hostile "$hostile_after" ||
	{ obs_fail "the service did not start"; exit 1; }

log="$out_dir/obs-hostile.log"
obs_start_verbose_dock "$log"
sleep 2
# A window of a usual size, so that the waiting list shows whole rows with their buttons.
xdotool windowsize "$(obs_main_window)" 1600 1000
sleep 1
xdotool windowfocus --sync "$(obs_main_window)"
obs_menu_probe $((2 * hostile_after + 25)) "$out_dir/menu.txt" &
OBS_EXTRA_PIDS=$!

# The demo service adds a record every few seconds: the lists hold a thousand and a few.
for list in pending donation; do
	for _ in $(seq 1 600); do
		grep -qE "Vellora: 1[0-9]{3} $list rows shown" "$log" && break
		sleep 0.2
	done
	obs_expect "1000 $list rows shown" grep -qE "Vellora: 1[0-9]{3} $list rows shown" "$log"
done
obs_screenshot "$out_dir/obs-1000-rows.png"
obs_expect "whole glyphs on the row buttons" bash "$here/check-row-buttons.sh" "$out_dir/obs-1000-rows.png"
check "$log" "Vellora: a text of 10000000 characters is shown cut to 2000" "the 10 MB message shown cut" 120
# "cut to 200" is a prefix of "cut to 2000": the goal's line is matched whole.
for _ in $(seq 1 300); do
	grep -qE "Vellora: a text of 10000000 characters is shown cut to 200\s*$" "$log" && break
	sleep 0.1
done
obs_expect "the 10 MB goal name shown cut" grep -qE "Vellora: a text of 10000000 characters is shown cut to 200\s*$" "$log"
obs_screenshot "$out_dir/obs-long-message.png"
check "$out_dir/service.log" "hostile: markup naming a FIFO as a picture" "the markup donation added" 10
# Two polls later the row is built (or the FIFO would have been opened).
sleep 10
obs_screenshot "$out_dir/obs-markup.png"
obs_expect "the FIFO named in markup was never opened" \
	bash -c '! grep -qF "hostile: the FIFO named in markup was opened" "$1"' _ "$out_dir/service.log"
check "$log" "Vellora HTTP: Request failed: response body larger than 16 MiB" "the 64 MB body refused" 120

if wait "$OBS_EXTRA_PIDS"; then :; fi
OBS_EXTRA_PIDS=""
cat "$out_dir/menu.txt"
longest=$(sed -n 's/.*: \([0-9]*\) ms$/\1/p' "$out_dir/menu.txt")
obs_expect "OBS answered within 2 s all along" [ "${longest:-2000}" -lt 2000 ]

obs_quit 30 || true
obs_expect "OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
check "$log" "[vellora-obs-plugin] plugin unloaded" "plugin unloaded" 1
obs_finish "real OBS hostile test" "$out_dir"

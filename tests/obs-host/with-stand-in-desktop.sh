#!/usr/bin/env bash
# Runs a command that starts OBS as if from a developer's desktop terminal, and fails if anything it did
# reached that desktop. The desktop is a display of this script's own with one window titled like a
# streamer's OBS, which records every key, click and focus change it gets (xev); the command runs with
# that display as DISPLAY. The command must pass, and the window must have got nothing.
#
#   tests/obs-host/with-stand-in-desktop.sh <command...>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_require_tools

work=$(mktemp -d /tmp/vellora-stand-in-desktop.XXXXXX)
xev_pid=""
cleanup() {
	if [ -n "$xev_pid" ]; then kill "$xev_pid" 2>/dev/null || true; fi
	obs_stop_display
	rm -rf "$work"
}
trap cleanup EXIT

VELLORA_USE_DISPLAY= obs_start_display
desktop=$DISPLAY
title="OBS 29.0.2 (linux) - Profile: Streamer - Scenes: Live"
stdbuf -oL xev -name "$title" -event keyboard -event button -event mouse >"$work/events.log" 2>&1 &
xev_pid=$!
# xev names its window first: "Outer window is 0x..., inner window is 0x...".
window=""
for _ in $(seq 1 50); do
	window=$(sed -n 's/^Outer window is \(0x[0-9a-f]*\),.*/\1/p' "$work/events.log")
	[ -n "$window" ] && break
	sleep 0.1
done
[ -n "$window" ] || { echo "xev did not start: $(cat "$work/events.log")"; exit 1; }
window=$((window))
# The keyboard focus on the stand-in, as on a desktop where the streamer last clicked their own OBS.
xdotool windowfocus --sync "$window"
sleep 0.5
before=$(grep -cE '^(KeyPress|KeyRelease|ButtonPress|ButtonRelease|MotionNotify)' "$work/events.log" || true)

# Every half second, how many windows are shown on the stand-in desktop.
(
	while :; do
		DISPLAY=$desktop xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l
		sleep 0.5
	done
) >"$work/windows.log" &
sampler_pid=$!

echo "== a stand-in desktop on $desktop with a window \"$title\"; running: $*"
status=0
DISPLAY=$desktop "$@" || status=$?
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true

events=$(($(grep -cE '^(KeyPress|KeyRelease|ButtonPress|ButtonRelease|MotionNotify)' "$work/events.log" || true) - before))
windows=$(sort -n "$work/windows.log" | tail -1)
obs_expect "the command passed" [ "$status" -eq 0 ]
obs_expect "no key, click or pointer motion reached the stand-in desktop's window ($events seen)" [ "$events" -eq 0 ]
obs_expect "the stand-in window kept the keyboard focus" [ "$(xdotool getwindowfocus)" = "$window" ]
obs_expect "no other window opened on the stand-in desktop (at most $windows visible)" [ "${windows:-1}" -le 1 ]
[ "$events" -eq 0 ] || grep -E '^(KeyPress|ButtonPress)' -A 3 "$work/events.log" | head -40
obs_finish "stand-in desktop check" "the events printed above"

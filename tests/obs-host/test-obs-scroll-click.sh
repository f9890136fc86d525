#!/usr/bin/env bash
# Real OBS Studio with 1000 waiting messages, used as a streamer with a busy queue uses it, for a few
# minutes: click a message's text (the list takes the keyboard focus), page 2 to 8 screens down or up with
# the keyboard, click the top row's text and its ✓. OBS must stay alive, and each ✓ must reach the service
# as exactly one accept.
#
#   tests/obs-host/test-obs-scroll-click.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
#
# VELLORA_SCROLL_CLICK_SECONDS sets how long it clicks (default 120).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"
seconds=${VELLORA_SCROLL_CLICK_SECONDS:-120}

obs_session_begin vellora-obs-scroll-click

service_log="$out_dir/service.log"
accepts() {
	grep -c "^request: PATCH /v1/moderation/moderate/.* accept$" "$service_log" || true
}

# Prints "x y" of the topmost ✓ in screenshot $1: the tallest patch of its green about a button wide, as
# tests/obs-host/check-row-buttons.sh finds buttons; nothing when none is in sight.
top_accept() {
	convert "$1" -fill black +opaque 'srgb(39,174,96)' -fill white -opaque 'srgb(39,174,96)' \
		-define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
		awk '$5 ~ /255,255,255|gray\(255\)/ { split($2, s, /[x+]/); if (s[1] >= 22 && s[1] <= 34 && s[2] >= 20) print s[4] + int(s[2] / 2), s[3] + int(s[1] / 2) }' |
		sort -n | head -1 | awk '{ print $2, $1 }'
}

# Clicks at $1,$2 of the screenshot. Not --sync: it waits for a motion, and there is none when the pointer
# is there already. On a display of the developer's (VELLORA_USE_DISPLAY=1) the screenshot is OBS's window
# alone: its place on the screen is added.
click_at() {
	xdotool mousemove $(($1 + origin_x)) $(($2 + origin_y)) click 1
	sleep 0.3
}

# Whether the waiting list shows other rows in screenshots $1 and $2: the part of the list left of the
# topmost ✓ at $3,$4 (in the first).
list_moved() {
	local a b
	a=$(convert "$1" -crop "360x160+$(($3 - 360 > 0 ? $3 - 360 : 0))+$(($4 - 100 > 0 ? $4 - 100 : 0))" +repage rgb:- | md5sum)
	b=$(convert "$2" -crop "360x160+$(($3 - 360 > 0 ? $3 - 360 : 0))+$(($4 - 100 > 0 ? $4 - 100 : 0))" +repage rgb:- | md5sum)
	[ "$a" != "$b" ]
}

obs_prepare_home "$plugin_so"
obs_start_display
obs_start_service "$service_bin" "$port" "$service_log" --records 1000 --interval 100000 ||
	{ obs_fail "the service did not start"; exit 1; }
log="$out_dir/obs.log"
obs_start_verbose_dock "$log"
sleep 2
window=$(obs_main_window)
[ -n "$window" ] || { obs_fail "no OBS main window"; exit 1; }
xdotool windowsize "$window" 1600 1000
origin_x=0
origin_y=0
if [ -z "${XVFB_PID:-}" ]; then
	eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^[XY]=')"
	origin_x=$X
	origin_y=$Y
fi
for _ in $(seq 1 600); do
	grep -qE "Vellora: 1[0-9]{3} pending rows shown" "$log" && break
	sleep 0.2
done
obs_expect "1000 pending rows shown" grep -qE "Vellora: 1[0-9]{3} pending rows shown" "$log"

shot="$out_dir/shot.png"
paged="$out_dir/paged.png"
clicks=0
rounds=0
lost=0
moved=0
RANDOM=7
end=$(($(date +%s) + seconds))
while [ "$(date +%s)" -lt "$end" ] && kill -0 "$OBS_PID" 2>/dev/null; do
	rounds=$((rounds + 1))
	xdotool windowfocus "$window" 2>/dev/null || true
	obs_screenshot "$shot"
	read -r x y <<<"$(top_accept "$shot")" || true
	if [ -z "${x:-}" ]; then
		# Paged past the end or before the rows came back: the top of the list again.
		xdotool key Home
		sleep 1
		continue
	fi
	# A message's text: left of the row's buttons, on its message line.
	click_at $((x - 200)) $((y - 18))
	pages=$((2 + RANDOM % 7))
	key=Page_Down
	[ $((RANDOM % 2)) -eq 0 ] && key=Page_Up
	for _ in $(seq 1 "$pages"); do
		xdotool key "$key"
		sleep 0.1
	done
	sleep 0.5
	obs_screenshot "$paged"
	if list_moved "$shot" "$paged" "$x" "$y"; then moved=$((moved + 1)); fi
	cp "$paged" "$shot"
	read -r x y <<<"$(top_accept "$shot")" || true
	[ -n "${x:-}" ] || continue
	before=$(accepts)
	click_at $((x - 200)) $((y - 18))
	click_at "$x" "$y"
	clicks=$((clicks + 1))
	waited=0
	while [ "$(accepts)" -le "$before" ] && [ "$waited" -lt 100 ]; do
		sleep 0.1
		waited=$((waited + 1))
	done
	if [ "$(accepts)" -ne $((before + 1)) ]; then
		lost=$((lost + 1))
		echo "click $clicks on ✓ at $x,$y: $(($(accepts) - before)) accepts"
		cp "$shot" "$out_dir/click-$clicks.png"
	fi
done
sleep 3
echo "$rounds rounds, the list paged in $moved, $clicks clicks on ✓, $(accepts) accepts, $lost clicks without exactly one accept"
if kill -0 "$OBS_PID" 2>/dev/null; then
	echo "ok: OBS alive after $seconds s of paging and clicking"
	alive=1
else
	ended=0
	wait "$OBS_PID" || ended=$?
	OBS_PID=""
	obs_fail "OBS ended during the paging and clicking, with status $ended"
	alive=0
fi
obs_expect "clicked ✓ at least 10 times" [ "$clicks" -ge 10 ]
# A round pages up or down from where it is: at the top, paging up leaves the list as it was.
obs_expect "the keys paged the list in a third of the rounds or more" [ $((moved * 3)) -ge "$rounds" ]
obs_expect "each ✓ one accept ($clicks clicks, $(accepts) accepts)" [ "$lost" -eq 0 -a "$(accepts)" -eq "$clicks" ]
obs_screenshot "$out_dir/obs-after-clicks.png"

if [ "$alive" -eq 1 ]; then
	obs_quit 30 || true
	obs_expect "OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
fi
obs_finish "real OBS scroll-and-click test" "$out_dir"

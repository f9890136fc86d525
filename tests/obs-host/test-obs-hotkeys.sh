#!/usr/bin/env bash
# The dock's hotkeys in real OBS Studio, pressed the two ways a streamer's setup presses them: keys held
# on the keyboard (xdotool, with bindings stored in the plugin's settings beforehand: F9 for "Vellora:
# Pomiń alert", F7 for "Vellora: Akceptuj pierwszą wiadomość") and all four hotkeys by name through OBS's
# own obs-websocket, as stream decks and remote tools do. Each press must reach the local service exactly
# once; pressed while logged out, none sends anything. Settings -> Hotkeys is shown in a screenshot; the
# bindings are still there, and working, after a restart.
#
#   tests/obs-host/test-obs-hotkeys.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
#
# The obs-websocket client (vellora-obs-hotkey) is taken from beside the demo service; obs-websocket
# listens on PORT + 1000.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
obs_service_test_args "$@"
hotkey_client=$(dirname "$service_bin")/vellora-obs-hotkey
ws_port=$((port + 1000))

obs_session_begin vellora-obs-hotkeys

service_log="$out_dir/service.log"
requests_to() {
	grep -c "^request: $1\$" "$service_log" || true
}
# Waits until the service has seen no new request for 2 s (at most 15 s), so that a late duplicate
# is counted too.
settle() {
	local last="" now waited=0
	while [ "$waited" -lt 150 ]; do
		now=$(grep -c "^request: " "$service_log" || true)
		if [ "$now" = "$last" ]; then
			sleep 2
			[ "$(grep -c "^request: " "$service_log" || true)" = "$now" ] && return 0
		fi
		last=$now
		sleep 0.5
		waited=$((waited + 5))
	done
}
expect_requests() {
	local text=$1 count=$2
	obs_expect "$3 (saw $(requests_to "$text") \"$text\", want $count)" [ "$(requests_to "$text")" -eq "$count" ]
}
# Presses the hotkeys named in the arguments through obs-websocket, in order.
press_by_name() {
	"$hotkey_client" --port "$ws_port" --wait 30 "$@" >>"$out_dir/websocket.log" 2>&1
}

obs_prepare_home "$plugin_so"
obs_enable_websocket "$ws_port"
settings="$OBS_TEST_HOME/.config/Vellora/OBSPlugin.conf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'INI'
[Hotkeys]
vellora.skip_alert="{\"bindings\":[{\"key\":\"OBS_KEY_F9\"}]}"
vellora.accept_first_message="{\"bindings\":[{\"key\":\"OBS_KEY_F7\"}]}"
INI
obs_start_display
# Waiting messages demo-5, demo-6, demo-8 and demo-10, in that order; moderation on.
obs_start_service "$service_bin" "$port" "$service_log" --interval 600 --records 2 ||
	{ obs_fail "the service did not start"; exit 1; }
tokens="$OBS_TEST_HOME/.config/obs-studio/plugin_config/vellora-obs-plugin/tokens.json"
mv "$tokens" "$out_dir/tokens.json.kept"

all_hotkeys=(vellora.skip_alert vellora.accept_first_message vellora.reject_first_message vellora.toggle_moderation)

# Logged out: every hotkey pressed, both ways; nothing may reach the service.
log="$out_dir/obs-hotkeys-logged-out.log"
if OBS_EXTRA_ARGS=--verbose obs_start_with_dock "$log"; then
	sleep 2
	obs_expect "logged out: obs-websocket took the four hotkeys" press_by_name "${all_hotkeys[@]}"
	obs_press_key F9
	obs_press_key F7
	settle
	obs_expect "logged out: no request reached the service" [ "$(grep -c "^request: " "$service_log" || true)" -eq 0 ]
else
	obs_fail "the dock was not created while logged out"
fi
obs_quit 30 || true
obs_expect "logged out: OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
mv "$out_dir/tokens.json.kept" "$tokens"

for run in 1 2; do
	log="$out_dir/obs-hotkeys-$run.log"
	OBS_EXTRA_ARGS=--verbose obs_start "$log"
	if ! obs_wait_for "$log" " pending rows shown" 90; then
		obs_fail "no waiting rows in run $run"
		break
	fi
	xdotool windowsize "$(obs_main_window)" 1600 1000
	sleep 1
	if [ "$run" = 1 ]; then
		obs_press_key F9
		obs_press_key F7
		settle
		expect_requests "POST /v1/donations/queue/skip" 1 "run 1: F9 skipped the alert once"
		expect_requests "PATCH /v1/moderation/moderate/demo-5 accept" 1 "run 1: F7 accepted the top waiting message once"
		# Each by name, the list given time to follow the previous one; moderation switched off and on.
		for name in "${all_hotkeys[@]}" vellora.toggle_moderation; do
			obs_expect "run 1: obs-websocket took $name" press_by_name "$name"
			settle
		done
		expect_requests "POST /v1/donations/queue/skip" 2 "run 1: skip_alert by name skipped the alert once"
		expect_requests "PATCH /v1/moderation/moderate/demo-6 accept" 1 \
			"run 1: accept_first_message by name accepted the next waiting message once"
		expect_requests "PATCH /v1/moderation/moderate/demo-8 reject" 1 \
			"run 1: reject_first_message by name rejected the next waiting message once"
		expect_requests "PATCH /v1/moderation" 2 \
			"run 1: toggle_moderation by name, pressed twice, switched moderation off and on again"

		# Settings -> Hotkeys: File, Settings (the third item), then the sixth page of the list on the left.
		xdotool windowfocus --sync "$(obs_main_window)" 2>/dev/null || true
		xdotool key alt+f
		sleep 0.5
		xdotool key Down Down Return
		settings_window=""
		for _ in $(seq 1 50); do
			settings_window=$(obs_windows --name '^Settings$' | head -1)
			[ -n "$settings_window" ] && break
			sleep 0.2
		done
		if [ -n "$settings_window" ]; then
			# Placed and laid out before its geometry is read.
			sleep 1
			eval "$(xdotool getwindowgeometry --shell "$settings_window")"
			xdotool mousemove $((X + 72)) $((Y + 212)) click 1
			sleep 1
			# The page's filter, then Cancel at the bottom right.
			xdotool mousemove $((X + 355)) $((Y + 27)) click 1
			xdotool type Vellora
			sleep 2
			obs_screenshot "$out_dir/obs-settings-hotkeys.png"
			xdotool mousemove $((X + WIDTH - 175)) $((Y + HEIGHT - 28)) click 1
			sleep 1
		else
			obs_fail "no Settings window"
		fi
	else
		# The stored bindings, read again at this start.
		obs_press_key F9
		obs_press_key F7
		settle
		expect_requests "POST /v1/donations/queue/skip" 3 "run 2: F9 skipped the alert once"
		expect_requests "PATCH /v1/moderation/moderate/demo-10 accept" 1 \
			"run 2: F7 accepted the top waiting message once"
	fi
	obs_quit 30 || true
	obs_expect "run $run: OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
	obs_expect "run $run: the bindings are stored again" grep -q 'OBS_KEY_F9' "$settings"
done

obs_finish "real OBS hotkey test" "$out_dir"

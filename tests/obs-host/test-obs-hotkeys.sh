#!/usr/bin/env bash
# The dock's hotkeys in real OBS Studio: bindings stored in the plugin's settings beforehand (F9 for
# "Vellora: Pomiń alert", F7 for "Vellora: Akceptuj pierwszą wiadomość"), the keys pressed with xdotool
# in the OBS window, the requests seen at the local service; Settings -> Hotkeys shown in a screenshot;
# the bindings still there, and working, after a restart.
#
#   tests/obs-host/test-obs-hotkeys.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> \
#       <vellora-demo-service> <PORT> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_so=$(realpath "$1")
service_bin=$(realpath "$2")
port=$3
out_dir=$(realpath -m "$4")
mkdir -p "$out_dir"
source "$here/obs-session.sh"

obs_require_tools

obs_session_begin vellora-obs-hotkeys

failures=0
ok_or_fail() {
	if "$@"; then echo "ok: $label"; else echo "FAIL: $label"; failures=$((failures + 1)); fi
}
service_log="$out_dir/service.log"
requests_to() {
	grep -c "^request: $1" "$service_log" || true
}
wait_requests() {
	local text=$1 count=$2
	for _ in $(seq 1 100); do
		[ "$(requests_to "$text")" -ge "$count" ] && break
		sleep 0.1
	done
	[ "$(requests_to "$text")" -eq "$count" ]
}
press() {
	xdotool windowfocus --sync "$(xdotool search --name '^OBS ' | head -1)" 2>/dev/null || true
	xdotool keydown "$1"
	sleep 0.3
	xdotool keyup "$1"
}

obs_prepare_home "$plugin_so"
settings="$OBS_TEST_HOME/.config/Vellora/OBSPlugin.conf"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'INI'
[Hotkeys]
vellora.skip_alert="{\"bindings\":[{\"key\":\"OBS_KEY_F9\"}]}"
vellora.accept_first_message="{\"bindings\":[{\"key\":\"OBS_KEY_F7\"}]}"
INI
obs_start_display
obs_start_service "$service_bin" "$port" "$service_log" --interval 600 || { echo "FAIL: the service did not start"; exit 1; }

for run in 1 2; do
	log="$out_dir/obs-hotkeys-$run.log"
	OBS_EXTRA_ARGS=--verbose obs_start "$log"
	if ! obs_wait_for "$log" " pending rows shown" 90; then
		echo "FAIL: no waiting rows in run $run"; failures=$((failures + 1)); break
	fi
	xdotool windowsize "$(xdotool search --name '^OBS ' | head -1)" 1600 1000
	sleep 1
	press F9
	label="run $run: F9 skipped the alert once" ok_or_fail wait_requests "POST /v1/donations/queue/skip" "$run"
	press F7
	# The demo's waiting messages are demo-5 and demo-6, the first accepted in the first run.
	label="run $run: F7 accepted the top waiting message once" ok_or_fail \
		wait_requests "PATCH /v1/moderation/moderate/demo-$((4 + run))" 1
	if [ "$run" = 1 ]; then
		# Settings -> Hotkeys: File, Settings (the third item), then the sixth page of the list on the left.
		xdotool key alt+f
		sleep 0.5
		xdotool key Down Down Return
		settings_window=""
		for _ in $(seq 1 50); do
			settings_window=$(xdotool search --onlyvisible --name '^Settings$' | head -1) && [ -n "$settings_window" ] && break
			sleep 0.2
		done
		if [ -n "$settings_window" ]; then
			eval "$(xdotool getwindowgeometry --shell "$settings_window")"
			xdotool mousemove $((X + 72)) $((Y + 212)) click 1
			sleep 1
			# The page's filter, then Cancel at the bottom right.
			xdotool mousemove $((X + 355)) $((Y + 27)) click 1
			xdotool type Vellora
			sleep 2
			import -window root "$out_dir/obs-settings-hotkeys.png"
			xdotool mousemove $((X + WIDTH - 175)) $((Y + HEIGHT - 28)) click 1
			sleep 1
		else
			echo "FAIL: no Settings window"; failures=$((failures + 1))
		fi
	fi
	obs_quit 30 || true
	label="run $run: OBS exited with status 0" ok_or_fail [ "$OBS_STATUS" -eq 0 ]
	label="run $run: the bindings are stored again" ok_or_fail grep -q 'OBS_KEY_F9' "$settings"
done

if [ "$failures" -ne 0 ]; then
	echo "$failures check(s) failed; logs in $out_dir"
	exit 1
fi
echo "real OBS hotkey test passed"

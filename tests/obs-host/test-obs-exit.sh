#!/usr/bin/env bash
# Asks real OBS Studio to exit while three requests of the plugin hang on the service, and checks that
# it exits cleanly within 3 seconds, every time.
#
#   tests/obs-host/test-obs-exit.sh <vellora-obs-plugin.so pointed at 127.0.0.1:PORT> <vellora-demo-service> \
#       <PORT> <runs> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_so=$(realpath "$1")
service_bin=$(realpath "$2")
port=$3
runs=$4
out_dir=$(realpath -m "$5")
mkdir -p "$out_dir"
source "$here/obs-session.sh"

obs_require_tools

obs_session_begin vellora-obs-exit
obs_start_display
obs_start_service "$service_bin" "$port" "$out_dir/service.log" --hang || { obs_fail "the service did not start"; exit 1; }

times=()
for run in $(seq 1 "$runs"); do
	obs_fresh_home
	obs_prepare_home "$plugin_so"
	# A stored login: at start the dock asks for the user and the moderation status, next to the update
	# check; all three hang.
	tokens="$OBS_TEST_HOME/.config/obs-studio/plugin_config/vellora-obs-plugin"
	mkdir -p "$tokens"
	printf '{"access_token":"at","expires_at":"","refresh_token":"rt"}' >"$tokens/tokens.json"

	log="$out_dir/obs-exit-$run.log"
	if ! obs_start_with_dock "$log"; then
		obs_fail "run $run: no dock"
		obs_kill
		continue
	fi
	# The user, moderation and update requests are started together, each on a read thread of the plugin's
	# own.
	for _ in $(seq 1 100); do
		[ "$(grep -c 'Vellora HTTP: GET' "$log")" -ge 2 ] && break
		sleep 0.1
	done
	sleep 2
	started=$(grep -c 'Vellora HTTP: GET' "$log")
	start=$(date +%s%N)
	obs_quit 20 || true
	elapsed=$((($(date +%s%N) - start) / 1000000))
	times+=("$elapsed")
	verdict=ok
	[ "$OBS_STATUS" -eq 0 ] || verdict="FAIL (status $OBS_STATUS)"
	[ "$elapsed" -le 3000 ] || verdict="FAIL (too slow)"
	grep -qF "[vellora-obs-plugin] plugin unloaded" "$log" || verdict="FAIL (no unload line)"
	if ls "$OBS_TEST_HOME/.config/obs-studio/crashes/"* >/dev/null 2>&1; then verdict="FAIL (crash report)"; fi
	echo "run $run: $started requests hanging, $(grep -c 'aborted by an application callback' "$log") aborted at exit, exit status $OBS_STATUS after ${elapsed} ms: $verdict"
	[ "$verdict" = ok ] || OBS_FAILURES=$((OBS_FAILURES + 1))
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "exit times (ms): min $(echo "$sorted" | head -1), median $(echo "$sorted" | sed -n "$(((${#times[@]} + 1) / 2))p"), max $(echo "$sorted" | tail -1)"
echo "$((runs - OBS_FAILURES)) of $runs runs exited cleanly within 3 s"
obs_finish "real OBS exit test" "$out_dir"

#!/usr/bin/env bash
# Asks real OBS Studio to exit while the plugin's requests are stuck before any HTTP: first in a TLS
# handshake that the service never answers (it takes the connections and stays silent), then in a name
# lookup that never ends (the name is in no hosts file, and the only name server reads its queries and never
# answers). Each time OBS must exit cleanly (status 0, the plugin unloaded, no crash report) within 3 s:
# the plugin's unload takes at most 2 s, and OBS needs its own time to close; and every stuck request must
# have ended (aborted) before the unload is over, none left behind.
#
#   tests/obs-host/test-obs-exit-tls.sh <vellora-obs-plugin.so of preset obs-tls> <vellora-demo-service> \
#       <PORT> <runs of each> <output dir> [certificate dir]
#
# Runs itself again through scripts/with-test-trust.sh (names, trust, a network of its own); the name
# server and its resolv.conf exist only in that namespace. Needs root for those mounts (run as a user, it
# asks sudo), and python3 for the name server (silent-name-server.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/obs-session.sh"
runs=$4
obs_service_test_args "$1" "$2" "$3" "$5"

if [ -z "${VELLORA_EXIT_TLS_INSIDE:-}" ]; then
	# The mounts and the name server's port need root all along: run as a user, the script asks sudo and
	# hands its output back to the user at the end.
	if [ "$(id -u)" -ne 0 ]; then
		exec sudo --preserve-env -- env VELLORA_EXIT_TLS_OWNER="$(id -u):$(id -g)" bash "$0" "$@"
	fi
	certdir=$(realpath -m "${6:-$out_dir/certificates}")
	if [ ! -f "$certdir/test-ca.pem" ]; then bash "$here/../../scripts/make-test-certificates.sh" "$certdir" >/dev/null; fi
	status=0
	VELLORA_EXIT_TLS_INSIDE=1 bash "$here/../../scripts/with-test-trust.sh" "$certdir" \
		bash "$0" "$plugin_so" "$service_bin" "$port" "$runs" "$out_dir" "$certdir" || status=$?
	if [ -n "${VELLORA_EXIT_TLS_OWNER:-}" ]; then chown -R "$VELLORA_EXIT_TLS_OWNER" "$out_dir" "$certdir"; fi
	exit "$status"
fi
if [ "$(id -u)" -ne 0 ] || ! command -v python3 >/dev/null; then
	obs_fail "needs root (for a resolv.conf of the namespace's own) and python3 (scripts/install-deps.sh)"
	obs_finish "real OBS exit test with stuck handshakes and lookups" "$out_dir"
fi

obs_session_begin vellora-obs-exit-tls
# The name server's files and what is mounted over /etc go with the script, as the rest of the session.
stage=$(mktemp -d /tmp/vellora-silent-names.XXXXXX)
mounted=()
end_all() {
	local target
	for target in "${mounted[@]}"; do umount "$target" 2>/dev/null || true; done
	case "$stage" in
	/tmp/vellora-silent-names.?*) rm -rf -- "$stage" ;;
	esac
	obs_session_end
}
trap end_all EXIT
obs_start_display

# One OBS run of case $1 (silent-tls or silent-name), number $2: started with a stored login, asked to exit
# once its requests are stuck (stuck_now counts the connections or queries that wait); prints a line and adds
# the exit time to times_<case>.
exit_run() {
	local case=$1 run=$2 log="$out_dir/obs-$1-$2.log" started before stuck start elapsed ended verdict
	before=$(stuck_now)
	obs_fresh_home
	obs_prepare_home "$plugin_so"
	local tokens="$OBS_TEST_HOME/.config/obs-studio/plugin_config/vellora-obs-plugin"
	mkdir -p "$tokens"
	printf '{"access_token":"at","expires_at":"","refresh_token":"rt"}' >"$tokens/tokens.json"
	if ! obs_start_with_dock "$log"; then
		obs_fail "$case run $run: no dock"
		obs_kill
		return
	fi
	for _ in $(seq 1 100); do
		[ "$(grep -c 'Vellora HTTP: GET' "$log")" -ge 2 ] && break
		sleep 0.1
	done
	sleep 2
	started=$(grep -c 'Vellora HTTP: GET' "$log")
	stuck=$(($(stuck_now) - before))
	start=$(date +%s%N)
	obs_quit 20 || true
	elapsed=$((($(date +%s%N) - start) / 1000000))
	eval "times_${case//-/_}+=($elapsed)"
	# Each stuck request must end (aborted) before the unload is over: one still stuck there is left behind
	# running when the unload gives up after its bound.
	ended=$(sed '/\[vellora-obs-plugin\] plugin unloaded/q' "$log" | grep -c 'aborted by an application callback' || true)
	verdict=ok
	[ "$ended" -ge "$started" ] || verdict="FAIL (only $ended of $started requests ended before the unload)"
	[ "$stuck" -gt 0 ] || verdict="FAIL (nothing was stuck)"
	[ "$OBS_STATUS" -eq 0 ] || verdict="FAIL (status $OBS_STATUS)"
	[ "$elapsed" -le 3000 ] || verdict="FAIL (too slow)"
	grep -qF "[vellora-obs-plugin] plugin unloaded" "$log" || verdict="FAIL (no unload line)"
	if ls "$OBS_TEST_HOME/.config/obs-studio/crashes/"* >/dev/null 2>&1; then verdict="FAIL (crash report)"; fi
	echo "$case run $run: $started requests started, $stuck waiting (connections or name queries), $ended aborted at unload, exit status $OBS_STATUS after ${elapsed} ms: $verdict"
	[ "$verdict" = ok ] || OBS_FAILURES=$((OBS_FAILURES + 1))
}

# "min, median, max" of the numbers given.
summary() {
	local sorted
	sorted=$(printf '%s\n' "$@" | sort -n)
	echo "min $(head -1 <<<"$sorted"), median $(sed -n "$((($# + 1) / 2))p" <<<"$sorted"), max $(tail -1 <<<"$sorted")"
}

# A service that takes TCP connections and never answers a TLS hello; its connection count tells that the
# plugin's requests are waiting in their handshakes.
times_silent_tls=()
service_log="$out_dir/service.log"
obs_start_service "$service_bin" "$port" "$service_log" --silent-tls --log-arrivals ||
	{ obs_fail "the service did not start"; exit 1; }
stuck_now() {
	awk '$1 == "connections:" { c = $3 } END { print c + 0 }' "$service_log"
}
for run in $(seq 1 "$runs"); do exit_run silent-tls "$run"; done
obs_stop_service

# A name that never resolves: api.vellora.test is taken out of the namespace's hosts file, and the name
# server of its resolv.conf (silent-name-server.py) reads its queries and answers none of them.
times_silent_name=()
grep -v 'vellora\.test' /etc/hosts >"$stage/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$stage/resolv.conf"
chmod 644 "$stage/hosts" "$stage/resolv.conf"
for target in hosts resolv.conf; do
	mount --bind "$stage/$target" "/etc/$target"
	mounted+=("/etc/$target")
done
# Emptied first: a "listening" of an earlier run must not pass for this server's.
: >"$out_dir/name-server.log"
python3 "$here/silent-name-server.py" >>"$out_dir/name-server.log" 2>&1 &
OBS_EXTRA_PIDS=$!
obs_expect "the name server listens" obs_wait_for "$out_dir/name-server.log" "listening" 10
# The plugin's lookup must hang, or the runs below would test a quick failure instead; OBS's own lookups
# must not, or they would hold up its exit themselves (its service list's update check joins its thread).
lookup=0
timeout 2 getent hosts api.vellora.test >/dev/null || lookup=$?
obs_expect "a lookup of api.vellora.test gets no answer (getent status $lookup: 124 is still waiting after 2 s)" [ "$lookup" -eq 124 ]
lookup=0
timeout 2 getent hosts obsproject.com >/dev/null || lookup=$?
obs_expect "other names fail at once (getent status $lookup)" [ "$lookup" -eq 2 ]
stuck_now() {
	# The plugin's queries that reached the name server: its lookups wait for them.
	grep -c '^query: api\.vellora\.test$' "$out_dir/name-server.log" || true
}
for run in $(seq 1 "$runs"); do exit_run silent-name "$run"; done

{
	echo "exit times with a silent TLS handshake (ms): $(summary "${times_silent_tls[@]}")"
	echo "exit times with a name that never resolves (ms): $(summary "${times_silent_name[@]}")"
} | tee "$out_dir/figures.txt"
obs_finish "real OBS exit test with stuck handshakes and lookups" "$out_dir"

# Helpers to run real OBS Studio with the plugin in a throw-away HOME under an Xvfb of its own. Sourced by
# every script that starts OBS (tests, benchmarks, the demo without a desktop); they call
# obs_session_begin first. Every window search, key and click goes to the OBS these functions started,
# on a display they started: a developer's desktop is never touched (VELLORA_USE_DISPLAY=1 opts in to
# watching a run there).

# Pass and fail: one counter for the calling script, reported by obs_finish.
OBS_FAILURES=0

# Runs the command after label $1 and reports "ok: label" or "FAIL: label".
obs_expect() {
	local label=$1
	shift
	if "$@"; then echo "ok: $label"; else obs_fail "$label"; fi
}

obs_fail() {
	echo "FAIL: $*"
	OBS_FAILURES=$((OBS_FAILURES + 1))
}

# Whether file $1 holds text $2 (for obs_expect).
obs_log_has() {
	grep -qF -- "$2" "$1" 2>/dev/null
}

# Ends the calling script: "$1 passed", or the number of failed checks and where the logs are ($2).
obs_finish() {
	local file
	if [ "$OBS_FAILURES" -ne 0 ]; then
		echo "$OBS_FAILURES check(s) failed; logs in $2"
		# The logs' last lines, for a run whose folder is gone with its fresh root.
		for file in "$2"/*.log; do
			[ -f "$file" ] || continue
			echo "--- the last lines of $file (debug lines left out)"
			{ grep -v '^debug:' "$file" || true; } | tail -n 25
		done
		exit 1
	fi
	echo "$1 passed"
	exit 0
}

# Prints the LIBOBS_API_VER of the installed OBS, which OBS keeps as LastVersion in global.ini.
obs_api_version() {
	local version major minor patch
	version=$(obs --version 2>/dev/null | sed -n 's/.* \([0-9]\+\.[0-9]\+\.[0-9]\+\).*/\1/p' | head -1)
	IFS=. read -r major minor patch <<<"${version:-29.0.2}"
	echo $(((major << 24) | (minor << 16) | patch))
}

# Reads the arguments shared by the scripts that run OBS against the local service: <plugin .so pointed at
# 127.0.0.1:PORT> <vellora-demo-service> <PORT> <output dir>; sets plugin_so, service_bin, port and
# out_dir (made if missing), then exits the script when OBS or its tools are missing (obs_require_tools).
obs_service_test_args() {
	plugin_so=$(realpath "$1")
	service_bin=$(realpath "$2")
	port=$3
	out_dir=$(realpath -m "$4")
	mkdir -p "$out_dir"
	obs_require_tools
}

# Makes a throw-away $OBS_TEST_HOME (named after $1) and sets a trap that, when the script exits, kills OBS,
# the demo service (obs_start_service) and the processes listed in OBS_EXTRA_PIDS, stops Xvfb and removes
# the home. A PID is cleared once it has been waited for, so that nothing kills a reused one.
obs_session_begin() {
	OBS_TEST_HOME=$(mktemp -d "/tmp/$1.XXXXXX")
	export OBS_TEST_HOME
	OBS_PID=""
	SERVICE_PID=""
	OBS_EXTRA_PIDS=""
	XVFB_PID=""
	trap obs_session_end EXIT
}

obs_session_end() {
	local pid
	if [ -n "${OBS_PID:-}" ]; then kill -9 "$OBS_PID" 2>/dev/null || true; fi
	for pid in ${SERVICE_PID:-} ${OBS_EXTRA_PIDS:-}; do kill "$pid" 2>/dev/null || true; done
	obs_stop_display
	rm -rf "$OBS_TEST_HOME"
}

# Empties $OBS_TEST_HOME for the next OBS run of the session.
obs_fresh_home() {
	rm -rf "$OBS_TEST_HOME"
	mkdir -p "$OBS_TEST_HOME"
}

# Starts the demo service $1 on port $2, its output in $3, with the options after those and a live login
# written where the plugin in $OBS_TEST_HOME reads it; sets SERVICE_PID and waits until it listens.
obs_start_service() {
	local service=$1 port=$2 log=$3
	shift 3
	# Emptied before the service starts: the wait below must not take an earlier run's line in a kept log
	# (the background's own redirection may come after the first look).
	: >"$log"
	"$service" --port "$port" "$@" \
		--login-file "$OBS_TEST_HOME/.config/obs-studio/plugin_config/vellora-obs-plugin/tokens.json" >"$log" 2>&1 &
	SERVICE_PID=$!
	obs_wait_for "$log" "Vellora demo service on" 20
}

obs_stop_service() {
	if [ -n "${SERVICE_PID:-}" ]; then
		kill "$SERVICE_PID" 2>/dev/null || true
		wait "$SERVICE_PID" 2>/dev/null || true
	fi
	SERVICE_PID=""
}

# Prepares $OBS_TEST_HOME: the plugin installed in the user's plugin folder (unless $1 is empty), and a
# global.ini that skips the first-run wizard.
obs_prepare_home() {
	local plugin_so=$1
	local plugin_dir="$OBS_TEST_HOME/.config/obs-studio/plugins/vellora-obs-plugin/bin/64bit"
	mkdir -p "$OBS_TEST_HOME/.config/obs-studio"
	# An empty path: no plugin of the user's own (a system-wide one is tested).
	if [ -n "$plugin_so" ]; then
		mkdir -p "$plugin_dir"
		cp "$plugin_so" "$plugin_dir/vellora-obs-plugin.so"
		mkdir -p "$OBS_TEST_HOME/.config/obs-studio/plugins/vellora-obs-plugin/data"
		cp -r "$(dirname "${BASH_SOURCE[0]}")/../../data/." "$OBS_TEST_HOME/.config/obs-studio/plugins/vellora-obs-plugin/data/"
	fi
	printf '[General]\nLastVersion=%s\n' "$(obs_api_version)" >"$OBS_TEST_HOME/.config/obs-studio/global.ini"
}

# Turns on OBS's own obs-websocket server, without a password, on port $1 of the loopback, for outside
# clients (tools/obs-hotkey-client). Call after obs_prepare_home. OBS 29's obs-websocket reads a section
# of global.ini, later ones a file of their own: both are written.
obs_enable_websocket() {
	local port=$1 dir="$OBS_TEST_HOME/.config/obs-studio/plugin_config/obs-websocket"
	printf '[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=%s\nAlertsEnabled=false\nAuthRequired=false\nServerPassword=\n' \
		"$port" >>"$OBS_TEST_HOME/.config/obs-studio/global.ini"
	mkdir -p "$dir"
	printf '{"alerts_enabled":false,"auth_required":false,"first_load":false,"server_enabled":true,"server_password":"","server_port":%s}\n' \
		"$port" >"$dir/config.json"
}

# The visible windows that `xdotool search --onlyvisible` finds with the arguments given, kept only if
# they belong to the OBS started by obs_start (never another program's window titled like OBS's).
obs_windows() {
	local window
	[ -n "${OBS_PID:-}" ] || return 0
	for window in $(xdotool search --onlyvisible "$@" 2>/dev/null); do
		if [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$OBS_PID" ]; then echo "$window"; fi
	done
}

# The main window of this OBS. `search --pid` alone can answer with another window of the process first.
obs_main_window() {
	obs_windows --name '^OBS ' | head -1
}

# Opens OBS's File menu with Alt+F and closes it with Escape, again and again for $1 seconds; writes the
# longest wait for the menu to appear to $2. The menu is a window that only OBS's user-interface thread
# can map, so the wait is how long that thread was busy.
obs_menu_probe() {
	local seconds=$1 out=$2 base longest=0 end start waited window
	base=$(obs_windows --classname obs | wc -l)
	window=$(obs_main_window)
	end=$(($(date +%s) + seconds))
	while [ "$(date +%s)" -lt "$end" ]; do
		# The keyboard focus, set on OBS's window each time: with no window manager nothing restores it
		# if it moves, and the probe must measure how long OBS takes, not where the keys went.
		xdotool windowfocus "$window" 2>/dev/null || true
		start=$(date +%s%N)
		xdotool key alt+f
		while [ "$(obs_windows --classname obs | wc -l)" -le "$base" ]; do
			[ $(($(date +%s%N) - start)) -gt 30000000000 ] && break
			sleep 0.01
		done
		waited=$((($(date +%s%N) - start) / 1000000))
		[ "$waited" -gt "$longest" ] && longest=$waited
		xdotool key Escape
		for _ in $(seq 1 300); do
			[ "$(obs_windows --classname obs | wc -l)" -le "$base" ] && break
			sleep 0.01
		done
		sleep 0.4
	done
	echo "longest wait for the File menu: $longest ms" >"$out"
}

# Saves a picture of the session's display in $1: the whole screen of its own Xvfb, or only OBS's main
# window on a display of the developer's.
obs_screenshot() {
	if [ -n "${XVFB_PID:-}" ]; then
		import -window root "$1"
	else
		import -window "$(obs_main_window)" "$1"
	fi
}

# Presses key $1 in OBS's main window for 0.3 s, as a user holding it. While OBS 32 runs under Xvfb,
# xdotool presses Alt_L together with a function key, and OBS then sees Alt+F9, which no binding of F9
# matches: Alt is released again before the key comes up (a no-op where xdotool did not press it).
obs_press_key() {
	local window
	window=$(obs_main_window)
	[ -n "$window" ] || { echo "no OBS window for key $1" >&2; return 1; }
	# OBS reads its hotkeys from the keyboard's state, which only real (XTEST) presses change, not events
	# sent to a window: the focus is put on OBS's window and the key pressed on the session's display.
	xdotool windowfocus --sync "$window" 2>/dev/null || true
	xdotool keydown "$1"
	xdotool keyup Alt_L
	sleep 0.3
	xdotool keyup "$1"
}

# Starts an Xvfb of its own on a free display, whatever DISPLAY the caller has (a developer's desktop is
# never used: its windows would get the test's keys and clicks); sets DISPLAY and XVFB_PID. Only
# VELLORA_USE_DISPLAY=1 keeps the caller's DISPLAY, to watch a run.
obs_start_display() {
	XVFB_PID=""
	if [ "${VELLORA_USE_DISPLAY:-}" = "1" ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
	local fifo
	fifo=$(mktemp -u)
	mkfifo "$fifo"
	Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$fifo" >/dev/null 2>&1 &
	XVFB_PID=$!
	local number
	read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; return 1; }
	rm -f "$fifo"
	export DISPLAY=":$number"
}

obs_stop_display() {
	if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
	XVFB_PID=""
}

# Starts OBS in the background with its output in $1; sets OBS_PID.
obs_start() {
	local logfile=$1
	# OBS's sound and D-Bus clients keep their runtime files there: inside the throw-away home, not
	# in /tmp, where they would outlive the run.
	mkdir -p -m 700 "$OBS_TEST_HOME/runtime"
	(cd "$OBS_TEST_HOME" && HOME="$OBS_TEST_HOME" XDG_RUNTIME_DIR="$OBS_TEST_HOME/runtime" LIBGL_ALWAYS_SOFTWARE=1 \
		QT_QPA_PLATFORM=xcb \
		exec obs --multi --disable-shutdown-check --disable-updater ${OBS_EXTRA_ARGS:-}) >"$logfile" 2>&1 &
	OBS_PID=$!
}

# Starts OBS with its output in $1 (obs_start, with OBS_EXTRA_ARGS as the caller set them) and waits up to
# 90 s for the plugin's "Vellora dock created" line; returns 1 without it (OBS may still run: obs_kill).
obs_start_with_dock() {
	obs_start "$1"
	obs_wait_for "$1" "[vellora-obs-plugin] Vellora dock created" 90
}

# How the tests against the local service start OBS: with its verbose log in $1, and the dock created
# within 90 s; without the dock, a failed check ("the dock was not created") that ends the script.
obs_start_verbose_dock() {
	if ! OBS_EXTRA_ARGS=--verbose obs_start_with_dock "$1"; then
		obs_fail "the dock was not created"
		exit 1
	fi
}

# Waits up to $3 seconds for text $2 to appear in file $1.
obs_wait_for() {
	local file=$1 text=$2 timeout=${3:-60} waited=0
	while ! grep -qF -- "$text" "$file" 2>/dev/null; do
		if [ "$waited" -ge $((timeout * 10)) ]; then return 1; fi
		if [ -n "${OBS_PID:-}" ] && ! kill -0 "$OBS_PID" 2>/dev/null; then
			grep -qF -- "$text" "$file" 2>/dev/null && return 0
			return 1
		fi
		sleep 0.1
		waited=$((waited + 1))
	done
}

# Asks OBS to quit the way a user does (Ctrl+Q on the main window) and waits up to $1 seconds.
# Sets OBS_STATUS to its exit status (124 when it did not exit in time).
obs_quit() {
	local timeout=${1:-30} window waited=0
	window=$(obs_main_window)
	if [ -n "$window" ]; then
		xdotool windowactivate --sync "$window" 2>/dev/null || true
		# Without a window manager, activating does nothing: the keyboard focus is set directly (after a
		# closed dialog it is on no window at all).
		xdotool windowfocus "$window" 2>/dev/null || true
		xdotool key --window "$window" ctrl+q
	fi
	while kill -0 "$OBS_PID" 2>/dev/null; do
		if [ "$waited" -ge $((timeout * 10)) ]; then
			kill -9 "$OBS_PID" 2>/dev/null || true
			wait "$OBS_PID" 2>/dev/null || true
			OBS_PID=""
			OBS_STATUS=124
			return 1
		fi
		sleep 0.1
		waited=$((waited + 1))
	done
	OBS_STATUS=0
	wait "$OBS_PID" || OBS_STATUS=$?
	OBS_PID=""
}

# Kills this OBS at once (a run that went wrong) and clears its PID.
obs_kill() {
	if [ -n "${OBS_PID:-}" ]; then
		kill -9 "$OBS_PID" 2>/dev/null || true
		wait "$OBS_PID" 2>/dev/null || true
	fi
	OBS_PID=""
}

# Exits the calling script when OBS, Xvfb or xdotool is missing: a skip on a developer's machine, a
# failure in CI.
obs_require_tools() {
	if command -v obs >/dev/null && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then return 0; fi
	# The same rule as the C++ tests': any non-empty CI means a CI run.
	if [ -n "${CI:-}" ]; then echo "FAIL: OBS, Xvfb or xdotool missing" >&2; exit 1; fi
	echo "SKIP: OBS Studio, Xvfb or xdotool is not installed (scripts/install-deps.sh installs them)"
	exit 0
}

#!/usr/bin/env bash
# Installs what is needed, builds the plugin pointed at the local demo service, starts that service and
# OBS Studio with the plugin in a throw-away OBS profile.
#
#   bash scripts/run-obs.sh
#
# With a display, OBS opens on it and you log in from the Vellora dock yourself. Without one (a server,
# CI), OBS runs under Xvfb, headless Chromium plays the browser, the script clicks "Zaloguj" itself and
# saves screenshots in build-demo/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tests/obs-host/obs-session.sh
source scripts/preset-port.sh

bash scripts/install-deps.sh host

# The demo preset points the plugin at its port; the demo service is started on that port.
port=$(preset_port demo)
cmake --preset demo
cmake --build build-demo -j "$(nproc)"

obs_session_begin vellora-demo-home
shots="$root/build-demo/screenshots"
mkdir -p "$shots"
headless=false
[ -z "${DISPLAY:-}" ] && headless=true

# No login written beforehand: the streamer logs in through the browser.
./build-demo/tools/vellora-demo-service --port "$port" --interval 6 > >(tee build-demo/service.log) 2>&1 &
SERVICE_PID=$!
obs_wait_for build-demo/service.log "Vellora demo service on" 20 || { echo "the demo service did not start"; exit 1; }

obs_prepare_home build-demo/vellora-obs-plugin.so
if $headless; then
	obs_start_display
	# The login opens "the browser": headless Chromium loads the authorization page and follows the
	# service's redirect back to the plugin's loopback listener.
	browser="$OBS_TEST_HOME/browser.sh"
	cat >"$browser" <<BROWSER
#!/bin/sh
exec chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
	--disable-component-update --disable-sync --user-data-dir="$OBS_TEST_HOME/chromium" --dump-dom "\$1" >/dev/null 2>&1
BROWSER
	chmod +x "$browser"
	export BROWSER="$browser"
	# xdg-open asks the desktop's handler list before $BROWSER: register the wrapper there too.
	mkdir -p "$OBS_TEST_HOME/.local/share/applications" "$OBS_TEST_HOME/.config"
	printf '[Desktop Entry]\nType=Application\nName=Headless browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
		"$browser" >"$OBS_TEST_HOME/.local/share/applications/vellora-headless-browser.desktop"
	printf '[Default Applications]\nx-scheme-handler/http=vellora-headless-browser.desktop\nx-scheme-handler/https=vellora-headless-browser.desktop\n' \
		>"$OBS_TEST_HOME/.config/mimeapps.list"
fi

log="$root/build-demo/obs.log"
if ! obs_start_with_dock "$log"; then
	echo "OBS did not show the Vellora dock; see $log"
	exit 1
fi

if ! $headless; then
	echo
	echo "OBS is running with the Vellora dock (demo service on http://127.0.0.1:$port)."
	echo "Click \"Zaloguj\" in the Vellora dock: your browser opens, the demo service approves at once, and the"
	echo "dock shows \"DemoStreamer\", waiting messages with ✓/✗ and recent donations. Close OBS to finish."
	echo "OBS's log: $log"
	wait "$OBS_PID" || true
	OBS_PID=""
	exit 0
fi

sleep 3
# "Zaloguj" sits at the top right of the dock, which a fresh profile docks on the right of the window,
# below the update banner that the demo service's newer version brings up (or in its place without it).
window=$(obs_main_window)
xdotool windowsize "$window" 1600 1000
sleep 2
obs_screenshot "$shots/1-logged-out.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
for y in 139 85; do
	xdotool mousemove --window "$window" $((WIDTH - 48)) "$y" click 1
	obs_wait_for "$log" "Vellora: Opening authorization URL" 3 && break
done
if obs_wait_for "$log" "Vellora: Authentication successful, tokens saved" 60; then
	echo "logged in through headless Chromium"
else
	echo "the login did not complete; see $log"
fi
sleep 12
obs_screenshot "$shots/2-logged-in.png"
obs_quit 30 || true
echo "OBS exited with status $OBS_STATUS; screenshots in $shots, OBS log in $log"

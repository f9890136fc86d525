#!/usr/bin/env bash
# Runs the plugin inside real OBS Studio under Xvfb and checks, from OBS's own log, that it loads, shows
# its dock, saves the dock's state on a clean exit and restores it at the next start: moved to the left,
# floating, hidden.
#
#   tests/obs-host/test-obs-host.sh <path to vellora-obs-plugin.so built for the installed OBS> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_so=$(realpath "$1")
out_dir=$(realpath -m "${2:-.}")
mkdir -p "$out_dir"
source "$here/obs-session.sh"
# The plugin's version, from the project() line of CMakeLists.txt, where the build takes it from.
version=$(sed -n 's/^project(.* VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$here/../../CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no VERSION in the project() line of CMakeLists.txt" >&2; exit 1; }

obs_require_tools

obs_session_begin vellora-obs-home

check() {
	obs_expect "$3" obs_log_has "$1" "$2"
}

obs_prepare_home "$plugin_so"
obs_start_display

# First run: empty settings store.
log1="$out_dir/obs-run1.log"
if ! obs_start_with_dock "$log1"; then
	echo "FAIL: the dock was not created"; cat "$log1"; exit 1
fi
check "$log1" "[vellora-obs-plugin] plugin loaded successfully (version $version)" "plugin loaded"
check "$log1" "[vellora-obs-plugin] Vellora dock created, visible: true" "dock created and visible"
# OBS 30 and later register docks by id; OBS 29 gets the plugin's own QDockWidget.
if [ "$(obs_api_version)" -ge $((30 << 24)) ]; then
	check "$log1" "[vellora-obs-plugin] Vellora dock registered with obs_frontend_add_dock_by_id" "registered by id"
else
	check "$log1" "[vellora-obs-plugin] Vellora dock registered as a QDockWidget with obs_frontend_add_dock" \
		"registered as a QDockWidget"
fi
sleep 3
obs_screenshot "$out_dir/obs-dock.png"
echo "screenshot: $out_dir/obs-dock.png"
obs_quit 30 || true
echo "OBS exit status: $OBS_STATUS"
obs_expect "OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
check "$log1" "[vellora-obs-plugin] Vellora dock saved: visible=true, area=" "dock state saved"
check "$log1" "[vellora-obs-plugin] plugin unloaded" "plugin unloaded"
if ls "$OBS_TEST_HOME/.config/obs-studio/crashes/"* >/dev/null 2>&1; then obs_fail "OBS wrote a crash report"; fi

settings="$OBS_TEST_HOME/.config/Vellora/OBSPlugin.conf"
for key in DockVisible DockGeometry DockArea DockFloating SplitterState; do
	check "$settings" "$key=" "settings hold $key"
done

# The OBS window's geometry as X, Y, WIDTH, HEIGHT.
obs_window_geometry() {
	eval "$(xdotool getwindowgeometry --shell "$(obs_main_window)")"
}

# Starts OBS with the stored state, waits for the dock, runs $2 (a function, may be empty), quits, and
# checks the exit and the state the plugin saved against $3.
obs_run() {
	local log="$out_dir/obs-$1.log" action=$2 saved=$3
	if ! obs_start_with_dock "$log"; then
		obs_fail "the dock was not created ($1)"
		obs_kill
		return
	fi
	sleep 2
	if [ -n "$action" ]; then "$action"; fi
	obs_screenshot "$out_dir/obs-$1.png"
	obs_quit 30 || true
	obs_expect "$1: OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
	check "$log" "[vellora-obs-plugin] Vellora dock saved: $saved" "$1: dock saved as $saved"
}

# A user moves the dock: its title bar, at the top of the right dock area, dragged to the window's left edge.
drag_dock_left() {
	obs_window_geometry
	local x=$((X + WIDTH - 150)) y=$((Y + 36)) step
	xdotool mousemove "$x" "$y"
	sleep 0.3
	xdotool mousedown 1
	sleep 0.2
	for step in $(seq 1 40); do
		xdotool mousemove $((x - step * (x - X - 20) / 40)) $((y + step * 7))
		sleep 0.03
	done
	sleep 0.5
	xdotool mouseup 1
	sleep 1
}

# The dock frame's top left corner in the main window, as "X Y", from the geometry the plugin saved at
# the last exit (QWidget::saveGeometry: a magic number, two 16-bit version numbers, then the frame
# rectangle as four big-endian 32-bit integers). QSettings writes the bytes with C-style escapes.
dock_frame_origin() {
	perl -ne '
		next unless s/^DockGeometry=//;
		chomp;
		s/^"(.*)"$/$1/;
		next unless s/^\@ByteArray\((.*)\)$/$1/s;
		utf8::decode($_);
		my %named = (a => "\a", b => "\b", f => "\f", n => "\n", r => "\r", t => "\t", v => "\x0b");
		s{\\(?:x([0-9a-fA-F]+)|([0-7]+)|(.))}{defined $1 ? chr(hex $1) : defined $2 ? chr(oct $2) : ($named{$3} // $3)}ge;
		my (undef, undef, undef, $x, $y) = unpack("N n n l> l>", $_);
		print "$x $y\n";
	' "$settings"
}

# A double click on the title bar of the dock, now on the left, makes it float. Where on the left
# depends on the host: OBS 29 puts the dock at the top of the empty left area, OBS 32 below its Scenes
# and Sources docks there.
float_dock() {
	local origin
	origin=$(dock_frame_origin)
	if [ -z "$origin" ]; then
		obs_fail "no dock geometry in $settings"
		return
	fi
	echo "dock frame at $origin in the main window"
	obs_window_geometry
	xdotool mousemove $((X + ${origin% *} + 100)) $((Y + ${origin#* } + 10))
	sleep 0.3
	xdotool click --repeat 2 --delay 80 1
	sleep 1
}

floating_window_shown() {
	obs_expect "the dock floats in a window of its own" [ -n "$(obs_windows --name '^Vellora$')" ]
}

# A moved dock comes back where it was: the plugin's restore and the host's own dock state must agree.
obs_run moved-left drag_dock_left "visible=true, area=1, floating=false"
obs_run restored-left "" "visible=true, area=1, floating=false"
obs_run floated float_dock "visible=true, area=1, floating=true"
obs_run restored-floating floating_window_shown "visible=true, area=1, floating=true"

# The stored visibility is applied.
sed -i 's/^DockVisible=.*/DockVisible=false/' "$settings"
log2="$out_dir/obs-run2.log"
if obs_start_with_dock "$log2"; then
	check "$log2" "[vellora-obs-plugin] Vellora dock created, visible: false" "stored visibility restored"
else
	obs_fail "the dock was not created on the hidden run"
fi
sleep 1
obs_quit 30 || true
obs_expect "hidden run: OBS exited with status 0" [ "$OBS_STATUS" -eq 0 ]
check "$log2" "[vellora-obs-plugin] Vellora dock saved: visible=false" "hidden dock saved as hidden"

obs_finish "real OBS test" "$out_dir"

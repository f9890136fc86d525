#!/usr/bin/env bash
# Inside a fresh root: installs build-deb/vellora-obs-plugin_*.deb with apt, starts OBS Studio under Xvfb
# with no plugin of the user's own and checks that it loads the packaged one, then removes the package
# and checks that none of its files is left.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
deb=$(ls "$PWD"/build-deb/vellora-obs-plugin_*.deb)
source "$here/../obs-host/obs-session.sh"

apt-get update -qq
# Packages built for another suite's OBS (build-deb/foreign/<suite>.deb): a Debian upgrade must not keep
# them, as that OBS links another Qt or front-end interface.
for foreign in "$PWD"/build-deb/foreign/*.deb; do
	[ -e "$foreign" ] || continue
	obs_expect "apt refuses the package built for $(basename "$foreign" .deb)'s OBS" \
		bash -c "! apt-get install --simulate -y -qq '$foreign' >/dev/null 2>&1"
done
apt-get install -y -qq "$deb"
obs_expect "installed with what it needs" dpkg-query -W -f='${Status}\n' vellora-obs-plugin
files=$(dpkg -L vellora-obs-plugin)
# OBS itself and a display to run it on: the package depends on OBS's libraries, not on its program.
apt-get install -y -qq --no-install-recommends obs-studio xvfb xauth xdotool procps

obs_session_begin vellora-obs-package
obs_prepare_home ""
obs_start_display
log=$PWD/build-deb/obs-package.log
obs_expect "OBS loaded the packaged plugin" obs_start_with_dock "$log"
obs_expect "no plugin of the user's own" [ ! -e "$OBS_TEST_HOME/.config/obs-studio/plugins" ]
grep -F "[vellora-obs-plugin] plugin loaded successfully" "$log" || true
obs_quit 30 || true
obs_expect "OBS exited cleanly" [ "$OBS_STATUS" -eq 0 ]
obs_session_end
trap - EXIT

apt-get remove -y -qq vellora-obs-plugin
left=()
while read -r path; do
	[ -e "$path" ] || continue
	# Folders that other packages own stay (/usr/lib/<arch>/obs-plugins, /usr/share/doc ...).
	if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
	left+=("$path")
done <<<"$files"
obs_expect "removal left none of the package's files (${left[*]:-})" [ "${#left[@]}" -eq 0 ]
found=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /work -o -path "${VELLORA_ROOT_CACHE:-/var/cache/vellora-roots}" \) -prune -o -iname '*vellora*' -print)
obs_expect "nothing named vellora left outside the checkout (${found:-})" [ -z "$found" ]
obs_finish "package install and removal" "$PWD/build-deb"

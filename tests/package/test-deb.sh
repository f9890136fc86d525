#!/usr/bin/env bash
# The Debian package: built here with scripts/build-deb.sh, checked (layout, stripped module, dependencies
# from dpkg-shlibdeps, licence), then installed with apt in a fresh Debian root of this machine's release,
# where OBS Studio must load the plugin from the system folder; removed again, it must leave no file.
#
#   bash tests/package/test-deb.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash scripts/build-deb.sh
deb=$(ls build-deb/vellora-obs-plugin_*.deb)

source tests/obs-host/obs-session.sh
echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb")
depends=$(dpkg-deb --field "$deb" Depends)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
obs_expect "named vellora-obs-plugin_<version>_<arch>.deb" \
	[ "$(basename "$deb")" = "vellora-obs-plugin_$(dpkg-deb --field "$deb" Version)_$(dpkg --print-architecture).deb" ]
obs_expect "module in OBS's plugin folder" grep -q "./usr/lib/$multiarch/obs-plugins/vellora-obs-plugin.so$" <<<"$contents"
obs_expect "data beside OBS's plugin data" grep -q "./usr/share/obs/obs-plugins/vellora-obs-plugin/locale/en-US.ini$" <<<"$contents"
obs_expect "licence in the package" grep -q "./usr/share/doc/vellora-obs-plugin/copyright$" <<<"$contents"
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
obs_expect "module stripped" bash -c "file '$unpacked/usr/lib/$multiarch/obs-plugins/vellora-obs-plugin.so' | grep -q ', stripped'"
obs_expect "licence GPL-2.0-or-later" grep -q "^License: GPL-2.0-or-later" "$unpacked/usr/share/doc/vellora-obs-plugin/copyright"
rm -rf "$unpacked"
for package in libobs0 libcurl4 "libqt[56]core"; do
	obs_expect "depends on $package" grep -Eq "(^|, )$package" <<<"$depends"
done
obs_major=$(dpkg-query -W -f='${Version}' obs-studio | cut -d. -f1)
obs_expect "depends on the OBS it was built for (obs-studio $obs_major)" \
	grep -q "obs-studio (>= $obs_major\.[0-9]*~), obs-studio (<< $((obs_major + 1))~)" <<<"$depends"

# The packages built for the other suites' OBS (build-packages/<suite>/, left by earlier runs of the test
# command) go into the root too: apt there must refuse them, as it would on an upgrade of Debian.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
rm -rf build-deb/foreign
for other in build-packages/*/vellora-obs-plugin_*.deb; do
	[ -e "$other" ] || continue
	other_suite=$(basename "$(dirname "$other")")
	[ "$other_suite" = "$suite" ] && continue
	mkdir -p build-deb/foreign
	cp "$other" "build-deb/foreign/$other_suite.deb"
done

# A fresh root: apt must pull what the package needs; OBS then loads it from the system folder.
if ! VELLORA_ROOT_INPUT=build-deb VELLORA_ROOT_OUTPUT=build-deb bash scripts/fresh-root.sh "$suite" \
	'bash tests/package/install-and-remove.sh'; then
	obs_fail "the package in a fresh $suite root"
fi
if [ "$OBS_FAILURES" -eq 0 ]; then
	mkdir -p "build-packages/$suite"
	cp "$deb" "build-packages/$suite/"
fi
obs_finish "package test" build-deb

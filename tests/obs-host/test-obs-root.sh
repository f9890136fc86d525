#!/usr/bin/env bash
# Another real host: the OBS Studio and Qt of another Debian suite, in a freshly bootstrapped root of it
# (trixie: OBS 30 with Qt 6.8; forky, the testing suite: OBS 32 with Qt 6.11). Inside it: installs OBS, Qt
# and the build tools from the suite's packages, builds the plugin with a plain configure (warnings as
# errors), runs the same real-OBS test as for OBS 29, then README command one (the demo service and a
# login through headless Chromium), the hotkey test, the glyph check and the paging-and-clicking test
# with 1000 waiting messages, the run over TLS by name (kept connections, one accept, a double press with
# slow reads), and finally the package test
# (built there, installed with apt in a fresh root of the same suite, loaded by OBS, removed).
#
#   bash tests/obs-host/test-obs-root.sh <trixie|forky>
#
# Logs and screenshots are copied back to build-root-<suite>/, the package to build-packages/<suite>/.
# The packages of the other suites already in build-packages/ go into the root, where apt must refuse
# them: they were built for another OBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
suite=${1:?usage: $0 <trixie|forky>}
case "$suite" in *[!a-z]*) echo "not a suite name: $suite" >&2; exit 2 ;; esac
out=build-root-$suite
inputs=""
[ -d build-packages ] && inputs=build-packages
status=0
VELLORA_ROOT_INPUT=$inputs VELLORA_ROOT_OUTPUT=$out bash scripts/fresh-root.sh "$suite" '
	set -e
	out='"$out"'
	mkdir -p "$out"
	bash scripts/install-deps.sh host
	demo_port=$(bash scripts/preset-port.sh demo)
	cmake --preset host
	cmake --build build-host
	status=0
	obs --version | tee "$out/obs-version.txt"
	bash tests/obs-host/test-obs-host.sh build-host/vellora-obs-plugin.so "$out/obs-host" || status=1
	OBS_EXTRA_ARGS=--verbose bash scripts/run-obs.sh >"$out/demo.txt" 2>&1 || status=1
	mkdir -p "$out/demo" && cp -r build-demo/screenshots build-demo/obs.log "$out/demo/" || status=1
	tail -3 "$out/demo.txt"
	grep -q "Vellora: User info received: DemoStreamer" "$out/demo/obs.log" || { echo "FAIL: no login in the demo run"; status=1; }
	grep -qE "Vellora: [0-9]+ donation rows shown" "$out/demo/obs.log" ||
		grep -q "Vellora: Donation parsed" "$out/demo/obs.log" || { echo "FAIL: no rows in the demo run"; status=1; }
	bash tests/obs-host/test-obs-hotkeys.sh build-demo/vellora-obs-plugin.so build-demo/tools/vellora-demo-service "$demo_port" \
		"$out/hotkeys" || status=1
	bash tests/obs-host/check-row-buttons.sh "$out/demo/screenshots/2-logged-in.png" || status=1
	bash tests/obs-host/test-obs-scroll-click.sh build-demo/vellora-obs-plugin.so build-demo/tools/vellora-demo-service "$demo_port" \
		"$out/scroll-click" || status=1
	tls_port=$(bash scripts/preset-port.sh obs-tls)
	cmake --preset obs-tls
	cmake --build build-obs-tls
	bash tests/obs-host/test-obs-tls.sh build-obs-tls/vellora-obs-plugin.so build-obs-tls/tools/vellora-demo-service \
		"$tls_port" "$out/tls" || status=1
	bash tests/package/test-deb.sh || status=1
	mkdir -p "$out/package" && cp build-deb/vellora-obs-plugin_*.deb build-deb/obs-package.log "$out/package/" || status=1
	exit $status
' || status=$?
if ls "$out"/package/vellora-obs-plugin_*.deb >/dev/null 2>&1; then
	mkdir -p "build-packages/$suite"
	cp "$out"/package/vellora-obs-plugin_*.deb "build-packages/$suite/"
fi
exit "$status"

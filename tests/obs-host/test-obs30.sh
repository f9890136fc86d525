#!/usr/bin/env bash
# The second real host: Debian 13's OBS Studio 30 with Qt 6, in a freshly bootstrapped Debian 13 root.
# Inside it: installs OBS, Qt 6 and the build tools from Debian's packages, builds the plugin with a plain
# configure, runs the same real-OBS test as for OBS 29, then README command one (the demo service and a
# login through headless Chromium) and the hotkey test. Logs and screenshots are copied back to build-obs30/.
#
#   bash tests/obs-host/test-obs30.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
VELLORA_ROOT_OUTPUT=build-obs30 bash scripts/fresh-root.sh trixie '
	set -e
	bash scripts/install-deps.sh host
	cmake -S . -B build-obs30 -G Ninja -DVELLORA_BUILD_TESTS=OFF
	cmake --build build-obs30
	status=0
	bash tests/obs-host/test-obs-host.sh build-obs30/vellora-obs-plugin.so build-obs30/obs-host || status=1
	OBS_EXTRA_ARGS=--verbose bash scripts/run-obs.sh >build-obs30/demo.txt 2>&1 || status=1
	mkdir -p build-obs30/demo && cp -r build-demo/screenshots build-demo/obs.log build-obs30/demo/ || status=1
	cat build-obs30/demo.txt | tail -3
	grep -q "Vellora: User info received: DemoStreamer" build-obs30/demo/obs.log || { echo "FAIL: no login in the demo run"; status=1; }
	bash tests/obs-host/test-obs-hotkeys.sh build-demo/vellora-obs-plugin.so build-demo/tools/vellora-demo-service 38090 \
		build-obs30/hotkeys || status=1
	bash tests/obs-host/check-row-buttons.sh build-obs30/demo/screenshots/2-logged-in.png || status=1
	grep -qE "Vellora: [0-9]+ donation rows shown" build-obs30/demo/obs.log ||
		grep -q "Vellora: Donation parsed" build-obs30/demo/obs.log || { echo "FAIL: no rows in the demo run"; status=1; }
	exit $status
'

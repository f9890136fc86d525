#!/usr/bin/env bash
# Installs what is needed, builds the plugin with Qt 6 and Qt 5, runs every test of both builds, checks
# the formatting, and runs the plugin inside real OBS Studio: Debian 12's OBS 29 here, OBS 30 in a fresh
# Debian 13 root and OBS 32 in a fresh root of Debian's testing suite, each with its own Debian package.
#
#   bash scripts/run-tests.sh
#
# For a shorter local run, leave parts out (CI ignores these and runs everything):
#   VELLORA_SKIP_ROOTS=1  no fresh Debian roots (the package test and the OBS 30 and OBS 32 hosts)
#   VELLORA_SKIP_FUZZ=1   no fuzzing (VELLORA_FUZZ_SECONDS sets the time per target, default 30)
#   VELLORA_SKIP_OBS=1    no real OBS Studio (VELLORA_EXIT_RUNS sets the hanging-exit runs, default 20, and
#                         VELLORA_EXIT_TLS_RUNS those stuck in a handshake and in a lookup, default 3 each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/preset-port.sh

# Whether part $1 (ROOTS, FUZZ or OBS) is to be left out.
skipped() {
	local variable="VELLORA_SKIP_$1"
	[ "${!variable:-}" = "1" ] || return 1
	if [ -n "${CI:-}" ]; then
		echo "== CI runs everything: $variable ignored"
		return 1
	fi
	echo "== left out ($variable=1)"
}

status=0
failed=()
finished=

# The step under way, named in the log and in the summary of failed steps at the end (the log's tail is
# often all one sees of a long run).
step() {
	current="$1"
	echo "== $1"
}

# A step that stops the script (a build that fails, under set -e) still leaves the summary at the end.
summary_at_exit() {
	local code=$?
	[ -n "$finished" ] && return
	echo "SOME TESTS FAILED: stopped during \"$current\" (exit status $code)"
	if [ "${#failed[@]}" -gt 0 ]; then printf '  - %s\n' "${failed[@]}"; fi
}
trap summary_at_exit EXIT

step "installing what the tests need"
bash scripts/install-deps.sh

jobs=$(nproc)

# Records that the step under way failed; $1, when given, says which of its tests.
failed_step() {
	status=1
	failed+=("$current${1:+: $1}")
	echo "FAIL: $current${1:+: $1}"
}

# The tests that the last ctest run in build directory $1 saw failing, on one line.
ctest_failures() {
	local log="$1/Testing/Temporary/LastTestsFailed.log"
	[ -f "$log" ] && cut -d: -f2 "$log" | paste -sd' ' -
}

step "formatting"
unformatted=$(git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror 2>&1 | grep -c "error:" || true)
if [ "$unformatted" != "0" ]; then
	git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror || true
	echo "FAIL: clang-format found $unformatted difference(s)"
	failed_step
fi

step "the docs name what exists"
if ! bash scripts/check-docs.sh; then failed_step; fi

step "the includes point one way"
if ! bash scripts/check-includes.sh; then failed_step; fi

for qt in 6 5; do
	step "Qt $qt build"
	cmake --preset "ci-qt$qt"
	cmake --build --preset "ci-qt$qt" -j "$jobs"
	step "Qt $qt tests"
	if ! ctest --preset "ci-qt$qt" -j "$jobs"; then failed_step "$(ctest_failures "build-qt$qt")"; fi
done

# test_tls needs names and a trusted authority that the machine does not have: it gets them in private
# namespaces, where the system's own trust store and /etc/hosts are covered by copies that add them.
step "TLS against the local service by name, with the system's trust store"
for qt in 6 5; do
	rm -rf "build-qt$qt/test-certificates"
	if ! bash scripts/make-test-certificates.sh "build-qt$qt/test-certificates" ||
		! bash scripts/with-test-trust.sh "build-qt$qt/test-certificates" \
			ctest --test-dir "build-qt$qt" -L '^test-trust$' --output-on-failure; then
		failed_step "Qt $qt: $(ctest_failures "build-qt$qt")"
	fi
done

step "every source but the module entry compiles for Windows (mingw-w64, syntax only)"
if ! bash scripts/check-windows-syntax.sh; then failed_step; fi

step "AddressSanitizer and UndefinedBehaviorSanitizer build (Qt 6)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
if ! ctest --preset asan -j "$jobs"; then failed_step "$(ctest_failures build-asan)"; fi

step "fuzzers (bounded)"
if ! skipped FUZZ && ! bash scripts/run-fuzzers.sh "${VELLORA_FUZZ_SECONDS:-30}"; then failed_step; fi

finish() {
	finished=1
	if [ "$status" -ne 0 ]; then
		echo "SOME TESTS FAILED:"
		printf '  - %s\n' "${failed[@]}"
		exit 1
	fi
	echo "ALL TESTS PASSED"
	exit 0
}

# The plugin that real OBS loads must use OBS's own Qt.
obs_qt=6
# Read whole, then searched: grep -q ending a pipe early would fail the pipe (SIGPIPE under pipefail).
if command -v obs >/dev/null && grep -q libQt5Core <<<"$(ldd "$(command -v obs)")"; then obs_qt=5; fi
# Run as from a desktop's terminal: a stand-in desktop with a window titled like a streamer's OBS is the
# DISPLAY, and none of the test's keys, clicks or windows may reach it.
step "real OBS Studio (Qt $obs_qt build), started from a stand-in desktop"
if skipped OBS; then finish; fi
if ! bash tests/obs-host/with-stand-in-desktop.sh \
	bash tests/obs-host/test-obs-host.sh "build-qt$obs_qt/vellora-obs-plugin.so" "build-qt$obs_qt/obs-host"; then
	failed_step
fi

step "real OBS Studio asked to exit while requests hang"
# The obs-local preset points the plugin at the local service on the preset's port and builds into $obs_local.
cmake --preset obs-local -DVELLORA_QT_MAJOR=$obs_qt
obs_local=build-obs-local
port=$(preset_port obs-local)
cmake --build "$obs_local" -j "$jobs"
if ! bash tests/obs-host/test-obs-exit.sh "$obs_local/vellora-obs-plugin.so" "$obs_local/tools/vellora-demo-service" \
	"$port" "${VELLORA_EXIT_RUNS:-20}" "$obs_local/exit"; then
	failed_step
fi

step "real OBS Studio asked to exit while a refresh grant is on its way, then started again"
if ! bash tests/obs-host/test-obs-exit-refresh.sh "$obs_local/vellora-obs-plugin.so" \
	"$obs_local/tools/vellora-demo-service" "$port" "$obs_local/exit-refresh"; then
	failed_step
fi

step "real OBS Studio with 1000 records per list, a 10 MB message and a 64 MB body"
if ! bash tests/obs-host/test-obs-hostile.sh "$obs_local/vellora-obs-plugin.so" \
	"$obs_local/tools/vellora-demo-service" "$port" "$obs_local/hostile"; then
	failed_step
fi

step "real OBS Studio against a slow service: an accept through obs-websocket while every read is held, no burst after"
if ! bash tests/obs-host/test-obs-slow-service.sh "$obs_local/vellora-obs-plugin.so" \
	"$obs_local/tools/vellora-demo-service" "$port" "$obs_local/slow-service"; then
	failed_step
fi

step "real OBS Studio with 1000 waiting messages: paging with the keyboard, clicking rows' texts and ✓"
if ! bash tests/obs-host/test-obs-scroll-click.sh "$obs_local/vellora-obs-plugin.so" \
	"$obs_local/tools/vellora-demo-service" "$port" "$obs_local/scroll-click"; then
	failed_step
fi

step "real OBS Studio: the dock's hotkeys pressed with xdotool and through obs-websocket, kept across a restart"
if ! bash tests/obs-host/with-stand-in-desktop.sh bash tests/obs-host/test-obs-hotkeys.sh "$obs_local/vellora-obs-plugin.so" \
	"$obs_local/tools/vellora-demo-service" "$port" "$obs_local/hotkeys"; then
	failed_step
fi

# The obs-tls preset points the plugin at https://api.vellora.test on the preset's port; the scripts run
# themselves in private namespaces (scripts/with-test-trust.sh) where that name and the test authority exist.
step "real OBS Studio over TLS by name: kept connections, one accept, a double press with slow reads takes two messages"
cmake --preset obs-tls -DVELLORA_QT_MAJOR=$obs_qt
obs_tls=build-obs-tls
tls_port=$(preset_port obs-tls)
cmake --build "$obs_tls" -j "$jobs"
rm -rf "$obs_tls/test-certificates"
bash scripts/make-test-certificates.sh "$obs_tls/test-certificates"
if ! bash tests/obs-host/test-obs-tls.sh "$obs_tls/vellora-obs-plugin.so" "$obs_tls/tools/vellora-demo-service" \
	"$tls_port" "$obs_tls/tls" "$obs_tls/test-certificates"; then
	failed_step
fi

step "real OBS Studio asked to exit while requests are stuck in a TLS handshake, then in a name lookup, nobody answering"
if ! bash tests/obs-host/test-obs-exit-tls.sh "$obs_tls/vellora-obs-plugin.so" "$obs_tls/tools/vellora-demo-service" \
	"$tls_port" "${VELLORA_EXIT_TLS_RUNS:-3}" "$obs_tls/exit-tls" "$obs_tls/test-certificates"; then
	failed_step
fi

# Each suite's package lands in build-packages/<suite>/; apt must refuse it in the later suites' roots, as
# on an upgrade of Debian.
if skipped ROOTS; then finish; fi
rm -rf build-packages
step "the Debian package: built, installed with apt in a fresh Debian 12 root, loaded by OBS, removed"
if ! bash tests/package/test-deb.sh; then
	failed_step
fi

step "the second host: OBS 30 with Qt 6.8 in a fresh Debian 13 root, and its package"
if ! bash tests/obs-host/test-obs-root.sh trixie; then
	failed_step
fi

step "the third host: OBS 32 with Qt 6.11 in a fresh root of Debian's testing suite, and its package"
if ! bash tests/obs-host/test-obs-root.sh forky; then
	failed_step
fi

finish

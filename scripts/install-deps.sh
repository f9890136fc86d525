#!/usr/bin/env bash
# Installs what the plugin needs on Debian 12, 13 or testing. Runs as root or through sudo; safe to run
# again.
#
#   bash scripts/install-deps.sh          everything: the build, the tests, real OBS under Xvfb, Chromium
#   bash scripts/install-deps.sh build    only what building and installing the plugin needs
#   bash scripts/install-deps.sh host     the build, and real OBS under Xvfb with Chromium (the demo run)
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

installed() {
	dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The plugin must be built with the Qt its OBS was built with (Debian 12's OBS links Qt 5, later ones Qt
# 6): OBS is installed first, and its program tells.
qt_for_obs() {
	if ! installed obs-studio; then
		$SUDO apt-get update -qq >&2
		$SUDO apt-get install -y -qq --no-install-recommends obs-studio >&2
	fi
	# Read whole, then searched: grep -q ending a pipe early would fail the pipe (SIGPIPE under pipefail).
	local libraries
	libraries=$(ldd "$(command -v obs)" 2>/dev/null || true)
	if grep -q libQt5Core <<<"$libraries"; then echo 5; else echo 6; fi
}

BUILD_PKGS=(build-essential cmake ninja-build pkg-config file libcurl4-openssl-dev libobs-dev obs-studio)
# openssl, ca-certificates, iproute2 and util-linux: the runs over TLS by name (scripts/with-test-trust.sh).
HOST_PKGS=(xvfb xauth xdotool imagemagick x11-utils xdg-utils chromium procps openssl ca-certificates iproute2 util-linux)
if [ "${1:-all}" = "build" ] || [ "${1:-all}" = "host" ]; then
	if [ "$(qt_for_obs)" = "5" ]; then
		PKGS=("${BUILD_PKGS[@]}" qtbase5-dev)
	else
		PKGS=("${BUILD_PKGS[@]}" qt6-base-dev)
	fi
	[ "$1" = "host" ] && PKGS+=("${HOST_PKGS[@]}")
else
	PKGS=(
		"${BUILD_PKGS[@]}" "${HOST_PKGS[@]}" git clang-format clang llvm libclang-rt-14-dev
		qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
		qtbase5-dev qtbase5-dev-tools
		debootstrap g++-mingw-w64-x86-64-win32 python3
	)
fi
missing=()
for p in "${PKGS[@]}"; do
	installed "$p" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
	$SUDO apt-get update -qq
	$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs everything the plugin, its tests and the OBS host run need on Debian 12.
# Runs as root or through sudo; safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
	build-essential cmake ninja-build pkg-config git clang-format clang llvm libclang-rt-14-dev
	qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
	qtbase5-dev qtbase5-dev-tools
	libcurl4-openssl-dev libobs-dev obs-studio
	xvfb xdotool imagemagick x11-utils xdg-utils chromium openssl procps
)
missing=()
for p in "${PKGS[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
	$SUDO apt-get update -qq
	$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

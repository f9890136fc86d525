#!/usr/bin/env bash
# Compiles every source file of the plugin for Windows with mingw-w64's compiler, syntax only, against the
# same Qt 6, libobs and libcurl headers: a cheap guard that no Linux-only call slips out of its platform
# check. plugin-main.cpp is left out: libobs's SIMD header clashes with mingw's own intrinsics there.
#
#   bash scripts/check-windows-syntax.sh   (after the ci-qt6 preset has been configured: its generated header)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
compiler=x86_64-w64-mingw32-g++
generated=build-qt6/generated
if ! command -v "$compiler" >/dev/null || [ ! -d "$generated" ]; then
	if [ -n "${CI:-}" ]; then echo "FAIL: $compiler or $generated missing" >&2; exit 1; fi
	echo "SKIP: $compiler (scripts/install-deps.sh installs it) or $generated (cmake --preset ci-qt6) missing"
	exit 0
fi
qt=$(dirname "$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' | head -1)")
# libcurl's and SIMDe's headers alone: the folders they sit in hold Linux's C library headers too.
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
ln -s "$(dirname "$(find /usr/include -name curl.h -path '*curl/curl.h' | head -1)")" "$headers/curl"
ln -s /usr/include/simde "$headers/simde"

failures=0
for source in $(git ls-files 'src/*.cpp' | grep -v '^src/plugin/plugin-main\.cpp$'); do
	if ! "$compiler" -std=c++17 -fsyntax-only -Wall -Wextra -DQT_NO_KEYWORDS \
		-DVELLORA_OAUTH_BASE_URL='"https://auth.invalid/oauth"' -DVELLORA_API_BASE_URL='"https://api.invalid"' \
		-Isrc -I"$generated" -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" -isystem "$qt/QtNetwork" \
		-isystem "$qt/QtConcurrent" -isystem /usr/include/obs -isystem "$headers" "$source"; then
		echo "FAIL: $source does not compile for Windows"
		failures=$((failures + 1))
	fi
done
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "Windows syntax check passed ($(git ls-files 'src/*.cpp' | grep -vc '^src/plugin/plugin-main\.cpp$') files)"

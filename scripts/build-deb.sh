#!/usr/bin/env bash
# Builds the Debian package of the plugin for the OBS Studio and Qt installed here:
# build-deb/vellora-obs-plugin_<version>_<arch>.deb (module in OBS's plugin folder, data beside OBS's
# plugin data, stripped, its dependencies worked out from what the module links).
#
#   bash scripts/build-deb.sh
#   sudo apt install ./build-deb/vellora-obs-plugin_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh build
cmake --preset package
cmake --build build-deb -j "$(nproc)"
rm -f build-deb/vellora-obs-plugin_*.deb
(cd build-deb && cpack -G DEB)
ls "$root"/build-deb/vellora-obs-plugin_*.deb

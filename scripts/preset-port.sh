#!/usr/bin/env bash
# The port of the local service that a configure preset of CMakePresets.json points the plugin at (the port
# of its VELLORA_API_BASE_URL, read by cmake/preset-port.cmake). The presets are the one place of these
# ports: the scripts that start a service for a preset's build read them here.
#
#   bash scripts/preset-port.sh <configure preset>             prints the port
#   source scripts/preset-port.sh; port=$(preset_port <configure preset>)

preset_port_reader=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/preset-port.cmake

preset_port() {
	cmake -DPRESET="${1:?a configure preset}" -P "$preset_port_reader"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	set -euo pipefail
	preset_port "${1:?usage: $0 <configure preset>}"
fi

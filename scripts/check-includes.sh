#!/usr/bin/env bash
# Draws the plugin's folders from their includes and checks that every arrow points down:
#
#   plugin (the module's entry) -> ui -> auth -> net -> base
#
# A folder may include itself and any folder below it, never one above it, and nothing includes the entry.
# Prints each folder's arrows; fails on any arrow back up.
#
#   bash scripts/check-includes.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
layers=(plugin ui auth net base)
rank() {
	local i
	for i in "${!layers[@]}"; do
		if [ "${layers[$i]}" = "$1" ]; then
			echo "$i"
			return
		fi
	done
	echo -1
}

failures=0
for from in "${layers[@]}"; do
	arrows=$(grep -rhoE '^#include "[a-z]+/' "src/$from" | sed -E 's/^#include "([a-z]+)\//\1/' | grep -vx "$from" | sort | uniq -c | awk '{printf "%s %s(%d)", sep, $2, $1; sep=","}' || true)
	echo "src/$from ->${arrows:- nothing of the plugin}"
	while IFS=: read -r file line target; do
		[ -n "$target" ] || continue
		if [ "$(rank "$target")" -lt 0 ]; then
			echo "FAIL: $file:$line includes $target/, which is no folder of the plugin's layers"
			failures=$((failures + 1))
		elif [ "$(rank "$target")" -lt "$(rank "$from")" ] || { [ "$target" = plugin ] && [ "$from" != plugin ]; }; then
			echo "FAIL: $file:$line includes $target/ (above src/$from)"
			failures=$((failures + 1))
		fi
	done < <(grep -rnoE '^#include "[a-z]+/' "src/$from" | sed -E 's/#include "([a-z]+)\/$/\1/')
done
if [ "$failures" -ne 0 ]; then
	echo "$failures include(s) point up"
	exit 1
fi
echo "includes check passed: every arrow points down"

#!/usr/bin/env bash
# Checks that what README.md and docs/ name exists: the scripts and files they give as paths, the CMake
# presets, the VELLORA_ switches and build options, and the test functions their commands run.
#
#   bash scripts/check-docs.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
docs=(README.md docs/*.md)
failures=0
fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}

# Paths of the checkout: scripts, tests, sources, tools, docs, bench.
for path in $(grep -ohP '(?<![\w./-])(scripts|tests|src|tools|docs|bench|cmake)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "${docs[@]}" | sort -u); do
	[ -e "$path" ] || fail "$path is named in the docs but does not exist"
done

presets=$(cmake --list-presets=all 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p' | sort -u)
for preset in $(grep -ohE -- '--preset[ =][a-z0-9-]+' "${docs[@]}" | sed 's/--preset[ =]//' | sort -u); do
	grep -qx "$preset" <<<"$presets" || fail "preset $preset is named in the docs but not in CMakePresets.json"
done

for variable in $(grep -ohE '\bVELLORA_[A-Z0-9_]+' "${docs[@]}" | sort -u); do
	git grep -q -w "$variable" -- CMakeLists.txt cmake scripts tests bench tools src ||
		fail "$variable is named in the docs but nothing reads it"
done

# "./tests/test_x function": the test function must exist.
while read -r executable function; do
	grep -q "void $function()" "tests/$executable.cpp" 2>/dev/null ||
		fail "$executable has no test function $function"
done < <(grep -ohE '\./tests/test_[a-z_]+ [A-Za-z]+' "${docs[@]}" | sed 's#\./tests/##' | sort -u)

# The code names in the README's sections on a reply's way and on threads: each class, function or member
# (`Class::member`, `function()`, `name`) must be a word of the sources.
code_sections=$(awk '/^#+ /{inside = ($0 ~ /^### (How a reply becomes rows|Threads)$/)} inside' README.md)
[ -n "$code_sections" ] || fail "README.md has no section \"How a reply becomes rows\" or \"Threads\""
for name in $(grep -oE '`[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*(\(\))?`' <<<"$code_sections" | tr -d '`()' | sort -u); do
	for word in ${name//::/ }; do
		git grep -q -w -- "$word" -- src ||
			fail "$name is named in the README's code sections but $word is no word of src/"
	done
done

if [ "$failures" -ne 0 ]; then
	echo "$failures name(s) in the docs do not match the checkout"
	exit 1
fi
echo "docs check passed"

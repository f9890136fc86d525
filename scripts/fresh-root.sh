#!/usr/bin/env bash
# Runs a command in a freshly made Debian root, as a new user's machine would: a minimal Debian
# (debootstrap's minbase) with git and sudo only, this repository cloned into it, nothing else.
#
#   bash scripts/fresh-root.sh <bookworm|trixie|forky> <command...>
#
# The suite is a Debian code name: Debian 12 (bookworm), 13 (trixie) or the testing suite (forky), which
# debootstrap makes with its "sid" script when it has none named after the suite.
#
# The command runs as root in /work/vellora-obs-plugin inside the root, through `bash -c`, with CI passed
# on. The root and its mounts are removed afterwards; the mounts live in a private mount namespace, so
# they vanish with it even when the run is killed. The package mirror is the one this machine's own apt
# sources name.
#
# Kept between runs, under $VELLORA_ROOT_CACHE (default /var/cache/vellora-roots): the debootstrap of
# each suite as a tarball, made from scratch by this script when missing, and the downloaded package
# files, so that a new root downloads nothing twice. Everything is still installed anew in each root.
# Set VELLORA_KEEP_ROOT=1 to keep the root for a look afterwards, and VELLORA_ROOT_OUTPUT to a folder of the
# checkout (build-root-trixie, say) to have it copied back from the root's checkout into this one;
# VELLORA_ROOT_INPUT names a folder of this checkout copied into the root's before the command runs. Both
# take one plain folder name (letters, digits, ".", "_", "-"), nothing else.
#
# The command runs in a PID namespace of its own: whatever it starts ends with it. Without root, every
# step that needs root goes through sudo.
set -euo pipefail
if [ "$#" -lt 2 ]; then
	echo "usage: $0 <bookworm|trixie|forky> <command...>" >&2
	exit 2
fi
suite=$1
shift
command_line="$*"
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VELLORA_ROOT_CACHE:-/var/cache/vellora-roots}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A folder of the checkout named by the caller: one plain name, never a path out of it.
plain_folder_name() {
	[[ "$1" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] && [ "$1" != . ] && [ "$1" != .. ]
}
for variable in VELLORA_ROOT_INPUT VELLORA_ROOT_OUTPUT; do
	value=${!variable:-}
	if [ -n "$value" ] && ! plain_folder_name "$value"; then
		echo "$variable must be one plain folder name of the checkout, not '$value'" >&2
		exit 2
	fi
done

# The Debian archive this machine installs from (not its security archive).
host_mirror() {
	local uri
	uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v -- '-security' | head -1 || true)
	if [ -z "$uri" ]; then
		uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
			awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' | grep -v -- '-security' | head -1 || true)
	fi
	if [ -z "$uri" ]; then
		echo "no Debian mirror found in this machine's apt sources" >&2
		return 1
	fi
	echo "$uri"
}

for tool in debootstrap unshare tar; do
	if ! command -v "$tool" >/dev/null; then
		$SUDO apt-get update -qq
		DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends debootstrap util-linux tar
		break
	fi
done

mirror=$(host_mirror)
$SUDO mkdir -p "$cache/archives-$suite/partial"
base="$cache/$suite-minbase.tar"
if [ ! -s "$base" ]; then
	echo "== making the $suite base root (debootstrap, minbase, git and sudo) from $mirror"
	staging=$($SUDO mktemp -d /var/tmp/vellora-debootstrap.XXXXXX)
	script=()
	if [ ! -e "/usr/share/debootstrap/scripts/$suite" ]; then script=(/usr/share/debootstrap/scripts/sid); fi
	log="$cache/$suite-minbase.log"
	$SUDO bash -c 'log=$1; shift; exec "$@" >"$log" 2>&1' _ "$log" \
		debootstrap --variant=minbase --include=git,sudo,ca-certificates "$suite" "$staging" "$mirror" "${script[@]}" ||
		{ $SUDO tail -20 "$log"; $SUDO rm -rf "$staging"; exit 1; }
	# The folders are root's alone: their names are expanded by root's shell.
	$SUDO sh -c 'rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' _ "$staging"
	$SUDO tar -C "$staging" -cf "$base.part" .
	$SUDO mv "$base.part" "$base"
	$SUDO rm -rf "$staging"
fi

# Mount points at or under folder $1, as this mount namespace sees them.
mounts_under() {
	awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo
}

root=$($SUDO mktemp -d /var/tmp/vellora-root.XXXXXX)
cleanup() {
	if [ "${VELLORA_KEEP_ROOT:-}" = "1" ]; then
		echo "root kept in $root"
	elif [ -n "$(mounts_under "$root")" ]; then
		# rm would go into a bind mount of the package cache (same file system) and empty it.
		echo "root kept in $root: still mounted there: $(mounts_under "$root" | tr '\n' ' ')" >&2
	else
		$SUDO rm -rf --one-file-system "$root"
	fi
}
trap cleanup EXIT
$SUDO tar -C "$root" -xf "$base"

# The hosts of this machine's apt sources whose archives say they are Debian's: the Origin of their
# Release files (signed, and checked by apt) as apt lists them. With no lists yet, apt reads them first.
debian_hosts() {
	local hosts
	hosts=$(debian_origin_hosts)
	if [ -z "$hosts" ]; then
		$SUDO apt-get update -qq >/dev/null 2>&1 || true
		hosts=$(debian_origin_hosts)
	fi
	echo "$hosts"
}
debian_origin_hosts() {
	LC_ALL=C apt-cache policy 2>/dev/null | awk '
		/^ *-?[0-9]+ [a-z+]+:\/\// { uri = $2; next }
		/^ *release / {
			if (uri != "" && $0 ~ /[ ,]o=Debian(,|$)/) {
				host = uri
				sub(/^[a-z+]+:\/\//, "", host)
				sub(/\/.*/, "", host)
				print host
			}
			uri = ""
		}' | sort -u
}

# Whether every archive that apt source file $1 names is Debian's (this machine's mirror, or a host whose
# archives say so): a desktop's other repositories need keys the root does not have.
debian_sources_only() {
	local mirror_host uri host
	mirror_host=$(sed -E 's#^[a-z]+://([^/]+).*#\1#' <<<"$mirror")
	for uri in $(sed -nE -e 's/^URIs:[[:space:]]*//p' -e 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p' "$1"); do
		host=$(sed -E 's#^[a-z+]+://([^/]+).*#\1#' <<<"$uri")
		[ "$host" = "$mirror_host" ] || grep -qxF -- "$host" <<<"$debian_archive_hosts" || return 1
	done
}

# apt: this machine's Debian archives for its own suite, the mirror alone for another one.
$SUDO sh -c 'rm -f "$1"/etc/apt/sources.list "$1"/etc/apt/sources.list.d/*' _ "$root"
if [ "$suite" = "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" ]; then
	debian_archive_hosts=$(debian_hosts)
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
		if [ -f "$f" ]; then
			if debian_sources_only "$f"; then $SUDO cp "$f" "$root$f"; else echo "== not in the root (not Debian's): $f"; fi
		fi
	done
	f=/etc/apt/apt.conf.d/99no-valid-until-check
	if [ -f "$f" ]; then $SUDO cp "$f" "$root$f"; fi
else
	echo "deb $mirror $suite main" | $SUDO tee "$root/etc/apt/sources.list" >/dev/null
	# The testing suite's Release file can carry a Valid-Until date that has passed on the mirror; only
	# that root's apt is told to accept it.
	if [ ! -e "/usr/share/debootstrap/scripts/$suite" ]; then
		echo 'Acquire::Check-Valid-Until "false";' | $SUDO tee "$root/etc/apt/apt.conf.d/99no-valid-until-check" >/dev/null
	fi
fi
$SUDO cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
$SUDO cp /etc/hosts "$root/etc/hosts" 2>/dev/null || true
$SUDO git clone --quiet "$repo" "$root/work/vellora-obs-plugin"
if [ -n "${VELLORA_ROOT_INPUT:-}" ]; then
	$SUDO cp -r "$repo/$VELLORA_ROOT_INPUT" "$root/work/vellora-obs-plugin/"
fi

# Mounts made in the namespace must not reach the machine's own: private propagation. Inside another
# root (a root made by a command run here), / is no mount point and cannot be made private; its mounts
# are already private, being this script's own. Anywhere else without a mount point at /, no mount may be
# shared, or the root's mounts would reach the machine's.
propagation=private
if ! mountpoint -q /; then
	if grep -q ' shared:' /proc/self/mountinfo; then
		echo "/ is no mount point and some mounts are shared: refusing to mount anything" >&2
		exit 1
	fi
	propagation=unchanged
fi

echo "== running in a fresh $suite root: $command_line"
started=$(date +%s)
status=0
$SUDO unshare --mount --propagation "$propagation" --pid --fork --kill-child -- env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
	ROOT="$root" CACHE="$cache" ARCHIVES="$cache/archives-$suite" COMMAND="$command_line" CI="${CI:-}" bash -c '
	set -e
	mount -t proc proc "$ROOT/proc"
	mount -t sysfs sysfs "$ROOT/sys"
	mount --rbind /dev "$ROOT/dev"
	mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm"
	mount --bind "$ARCHIVES" "$ROOT/var/cache/apt/archives"
	# A root made inside this one (the OBS 30 host of the test command) finds the same caches.
	mkdir -p "$ROOT$CACHE"
	mount --bind "$CACHE" "$ROOT$CACHE"
	exec chroot "$ROOT" env -i PATH="$PATH" HOME=/root LANG=C.UTF-8 TERM=dumb CI="$CI" VELLORA_ROOT_CACHE="$CACHE" \
		bash -c "cd /work/vellora-obs-plugin && $COMMAND"
' || status=$?
# The root and what was made in it belong to root: copied back through sudo, then handed to the caller.
if [ -n "${VELLORA_ROOT_OUTPUT:-}" ] && $SUDO test -d "$root/work/vellora-obs-plugin/$VELLORA_ROOT_OUTPUT"; then
	$SUDO rm -rf "${repo:?}/$VELLORA_ROOT_OUTPUT"
	$SUDO cp -r "$root/work/vellora-obs-plugin/$VELLORA_ROOT_OUTPUT" "$repo/$VELLORA_ROOT_OUTPUT"
	$SUDO chown -R "$(id -u):$(id -g)" "$repo/$VELLORA_ROOT_OUTPUT"
fi
echo "== fresh $suite root: exit status $status after $(($(date +%s) - started)) s"
exit "$status"

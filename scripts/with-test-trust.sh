#!/usr/bin/env bash
# Runs a command as on a machine that trusts the test certificate authority and knows the test service by
# name, without changing the machine: in a private mount and network namespace of its own, the system's CA
# store (/etc/ssl/certs, the bundle libcurl and OpenSSL read and the hashed folder Qt reads) and /etc/hosts
# are covered by copies that add the test authority of CERTDIR (scripts/make-test-certificates.sh) and
# map api.vellora.test, auth.vellora.test and other.vellora.test to 127.0.0.1 (and /etc/resolv.conf sends
# other names to 127.0.0.1, where a test may answer or not). The real files are never
# written; the copies go when the command ends. Only loopback exists in that network namespace.
#
#   bash scripts/with-test-trust.sh CERTDIR COMMAND...
#
# Needs root (namespaces and mounts): run as a user, it asks sudo, and the command runs as that user again,
# so that what it writes stays the user's.
set -euo pipefail
if [ $# -lt 2 ]; then
	echo "usage: $0 CERTDIR COMMAND..." >&2
	exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
	exec sudo --preserve-env -- env VELLORA_TRUST_RUN_AS="$(id -u):$(id -g)" bash "$0" "$@"
fi
run_as=()
if [ -n "${VELLORA_TRUST_RUN_AS:-}" ]; then
	run_as=(setpriv --reuid="${VELLORA_TRUST_RUN_AS%%:*}" --regid="${VELLORA_TRUST_RUN_AS##*:}" --init-groups --)
	unset VELLORA_TRUST_RUN_AS
fi
certdir=$(cd "$1" && pwd)
shift
authority="$certdir/test-ca.pem"
for path in "$authority" /etc/ssl/certs/ca-certificates.crt /etc/hosts; do
	if [ ! -f "$path" ]; then
		echo "with-test-trust: $path is missing" >&2
		exit 2
	fi
done

stage=$(mktemp -d /tmp/vellora-test-trust.XXXXXX)
cleanup() {
	case "$stage" in
	/tmp/vellora-test-trust.?*) rm -rf -- "$stage" ;;
	esac
}
trap cleanup EXIT

# The CA folder as it is, plus the authority under its own name and its subject hash (as c_rehash links
# it), and the bundle with the authority appended.
cp -a /etc/ssl/certs "$stage/certs"
cp "$authority" "$stage/certs/vellora-test-ca.pem"
hash=$(openssl x509 -hash -noout -in "$authority")
n=0
while [ -e "$stage/certs/$hash.$n" ]; do n=$((n + 1)); done
ln -s vellora-test-ca.pem "$stage/certs/$hash.$n"
cat "$authority" >>"$stage/certs/ca-certificates.crt"
{
	cat /etc/hosts
	echo "127.0.0.1 api.vellora.test auth.vellora.test other.vellora.test"
} >"$stage/hosts"
# Other names are asked of a resolver on 127.0.0.1, which a test may play (a resolver that never answers).
echo "nameserver 127.0.0.1" >"$stage/resolv.conf"
chmod 755 "$stage" "$stage/certs"
chmod 644 "$stage/hosts" "$stage/resolv.conf"

# The covers must not reach the machine's own mounts: private propagation. Inside a root made by
# scripts/fresh-root.sh, / is no mount point and cannot be made private; the mounts there are already
# private, being that script's own. Anywhere else without a mount point at /, no mount may be shared.
propagation=private
if ! mountpoint -q /; then
	if grep -q ' shared:' /proc/self/mountinfo; then
		echo "with-test-trust: / is no mount point and some mounts are shared: refusing to mount anything" >&2
		exit 2
	fi
	propagation=unchanged
fi

# Not exec'd: the trap removes the copies once the namespace's command has ended.
status=0
unshare --mount --propagation "$propagation" --net -- bash -c '
	set -e
	mount --bind "$1/certs" /etc/ssl/certs
	mount --bind "$1/hosts" /etc/hosts
	# Without a resolv.conf the C library asks 127.0.0.1 anyway.
	if [ -e /etc/resolv.conf ]; then mount --bind "$1/resolv.conf" /etc/resolv.conf; fi
	ip link set lo up
	# In this network namespace only: any port may be taken without root (a test resolver on port 53).
	echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start
	shift
	exec "$@"
' with-test-trust "$stage" "${run_as[@]}" "$@" || status=$?
exit "$status"

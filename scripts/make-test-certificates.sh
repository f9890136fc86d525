#!/usr/bin/env bash
# Makes the certificates of the TLS tests in DIR (made if missing; nothing is written outside it), all EC
# P-256 and valid for 30 days:
#   test-ca.pem                         a test certificate authority, to be trusted by scripts/with-test-trust.sh
#   server.pem, server.key              api.vellora.test and auth.vellora.test, signed by the test authority
#   other-name.pem, other-name.key      other.vellora.test, signed by the test authority
#   unknown-ca-server.pem, unknown-ca-server.key
#                                       api.vellora.test and auth.vellora.test, signed by an authority nobody trusts
#   unknown-ca.pem                      that authority (its key is thrown away)
#
#   bash scripts/make-test-certificates.sh DIR
set -euo pipefail
if [ $# -ne 1 ]; then
	echo "usage: $0 DIR" >&2
	exit 2
fi
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The keys of the authorities and the signing requests live here until the end, then go.
work=$(mktemp -d "$dir/.making.XXXXXX")
cleanup() {
	case "$work" in
	"$dir"/.making.*) rm -rf -- "$work" ;;
	esac
}
trap cleanup EXIT

new_key() {
	openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# $1: file stem in $work, $2: common name.
make_authority() {
	new_key "$work/$1.key"
	openssl req -x509 -new -key "$work/$1.key" -out "$work/$1.pem" -days 30 -subj "/CN=$2" \
		-addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# $1: output stem in $dir, $2: authority stem in $work, $3: subjectAltName.
make_server() {
	new_key "$dir/$1.key"
	local first=${3%%,*}
	openssl req -new -key "$dir/$1.key" -out "$work/$1.csr" -subj "/CN=${first#DNS:}"
	printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
		"$3" >"$work/$1.ext"
	openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" -set_serial "0x$(openssl rand -hex 8)" \
		-days 30 -extfile "$work/$1.ext" -out "$dir/$1.pem" 2>/dev/null
	chmod 600 "$dir/$1.key"
}

make_authority test-ca "Vellora test authority"
make_authority unknown-ca "Vellora unknown authority"
make_server server test-ca "DNS:api.vellora.test,DNS:auth.vellora.test"
make_server other-name test-ca "DNS:other.vellora.test"
make_server unknown-ca-server unknown-ca "DNS:api.vellora.test,DNS:auth.vellora.test"
cp "$work/test-ca.pem" "$dir/test-ca.pem"
cp "$work/unknown-ca.pem" "$dir/unknown-ca.pem"
echo "test certificates in $dir"

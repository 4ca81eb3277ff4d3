#!/bin/sh
# mkpki.sh DIR - a throw-away test PKI for the sandboxed brokers and HTTPS peers (about 0.3 s):
#   ca.crt/.key                test root CA (the one the device trusts)
#   server.crt/.key            server cert for mqtt.bench.test and api.bench.test, signed by ca
#   otherhost-server.crt/.key  server cert for other.bench.test only, signed by ca (name check)
#   client.crt/.key            device cert (CN=bench-device-0001), signed by ca
#   rogue-ca.crt/.key          a second CA that nobody trusts
#   rogue-server.crt/.key      server cert for mqtt.bench.test, signed by rogue-ca
#   rogue-client.crt/.key      device cert signed by rogue-ca (the broker refuses it)
#   expired-server.crt/.key    server cert for mqtt.bench.test, signed by ca, expired a day ago
# Keys are EC P-256, mode 600.
set -eu
D=${1:-.}; mkdir -p "$D"; cd "$D"
DAYS=3650
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; chmod 600 "$1"; }

mkca() { # name CN
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days $DAYS -subj "/O=Bench/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out "$1.crt"
}
mkleaf() { # name CN ca extfile-lines...
  n=$1; cn=$2; ca=$3; shift 3
  key "$n.key"
  openssl req -new -key "$n.key" -subj "/O=Bench/CN=$cn" -out "$n.csr"
  printf '%s\n' "$@" > "$n.ext"
  openssl x509 -req -in "$n.csr" -CA "$ca.crt" -CAkey "$ca.key" -CAcreateserial \
    -sha256 -days "${LEAF_DAYS:-$DAYS}" -extfile "$n.ext" -out "$n.crt" 2>/dev/null
  rm -f "$n.csr" "$n.ext"
}
SERVER="basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=serverAuth"
CLIENT="basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=clientAuth"

mkca ca "Bench Test Root CA"
# shellcheck disable=SC2086  # the extension lists are split on purpose
mkleaf server mqtt.bench.test ca $SERVER "subjectAltName=DNS:mqtt.bench.test,DNS:api.bench.test"
# shellcheck disable=SC2086
mkleaf otherhost-server other.bench.test ca $SERVER "subjectAltName=DNS:other.bench.test"
# shellcheck disable=SC2086
mkleaf client bench-device-0001 ca $CLIENT
# shellcheck disable=SC2086
LEAF_DAYS=-1 mkleaf expired-server mqtt.bench.test ca $SERVER "subjectAltName=DNS:mqtt.bench.test,DNS:api.bench.test"
mkca rogue-ca "Rogue Test CA"
# shellcheck disable=SC2086
mkleaf rogue-server mqtt.bench.test rogue-ca $SERVER "subjectAltName=DNS:mqtt.bench.test,DNS:api.bench.test"
# shellcheck disable=SC2086
mkleaf rogue-client bench-device-0001 rogue-ca $CLIENT
openssl verify -CAfile ca.crt server.crt otherhost-server.crt client.crt >/dev/null
openssl verify -CAfile rogue-ca.crt rogue-server.crt rogue-client.crt >/dev/null

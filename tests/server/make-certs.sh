#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 signed by it, for the local platform test server:
#   <outdir>/ca.crt       the authority clients are told to trust
#   <outdir>/server.crt   the server's certificate (subjectAltName IP:127.0.0.1, IP:::1)
#   <outdir>/server.key   its private key, unencrypted
#   <outdir>/trust.pem    the server's certificate followed by the authority: what the
#                         desktop test builds are given (WebKit trusts exactly the first
#                         certificate for 127.0.0.1; libcurl takes the file as its authorities)
# Usage: make-certs.sh <outdir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: make-certs.sh <outdir>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 30 \
  -subj "/CN=gridlark test authority" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.crt 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null

cat > server.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
  -sha256 -days 30 -extfile server.ext -out server.crt 2>/dev/null

cat server.crt ca.crt >trust.pem
rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key

#!/usr/bin/env bash
# Starts the platform test server (a native program, with its test hooks) on a free port with a
# certificate made here, with a few files to serve under files/, runs the given command with GRIDLARK_TEST_SERVER (its
# address, by the name localhost), GRIDLARK_TEST_CA and GRIDLARK_TEST_OTHER_CA (Windows paths of the server's
# certificate and of one it does not have), then stops the server.
# GRIDLARK_SERVER_ROOT, when set, is the folder served instead (the command may change its files
# while it runs).
# Usage: with-platform-server.sh <platform-server> <command...>
set -euo pipefail
server=$1
shift
[ -x "$server" ] || { echo "with-platform-server: no platform server at $server (make desktop builds it)" >&2; exit 1; }
dir=$(mktemp -d /tmp/gridlark-wine-server-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
make_cert() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$dir/$1-key.pem" -out "$dir/$1.pem" >/dev/null 2>&1
}
make_cert server
make_cert other
root=${GRIDLARK_SERVER_ROOT:-$dir/root}
mkdir -p "$root"
if [ -z "${GRIDLARK_SERVER_ROOT:-}" ]; then
  mkdir -p "$root/files"
  printf 'a document for the fetcher\n' >"$root/files/doc.txt"
  head -c 200000 /dev/zero | tr '\0' 'x' >"$root/files/big.bin"
  for word in hang trickle endless; do
    printf 'some bytes\n' >"$root/files/$word.txt"
    echo "$word" >"$root/$word.txt.delivery"
  done
fi
"$server" --port 0 --cert "$dir/server.pem" --key "$dir/server-key.pem" --root "$root" \
  --hello-log "$dir/hello.jsonl" --rate 0 --test-hooks >"$dir/server.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$dir/server.out" && break
  sleep 0.1
done
# By name: Wine's certificate check matches host names, not IP addresses.
address=$(grep -o 'https://[0-9.:]*' "$dir/server.out" | head -n1 | sed 's|//127.0.0.1:|//localhost:|')
[ -n "$address" ] || { cat "$dir/server.out" >&2; exit 1; }
windows_path() { echo "Z:$1" | tr '/' '\\'; }
GRIDLARK_TEST_SERVER=$address GRIDLARK_TEST_CA=$(windows_path "$dir/server.pem") \
  GRIDLARK_TEST_OTHER_CA=$(windows_path "$dir/other.pem") "$@"

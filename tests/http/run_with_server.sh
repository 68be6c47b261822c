#!/usr/bin/env bash
# Runs one test program beside a fresh test server: makes a test CA and a server certificate
# for 127.0.0.1 signed by it, starts tests/http/test_server.py, exports where everything is,
# starts two tinyproxy instances (one open, one asking for credentials), runs the program and
# stops the servers whatever happens.
#
#   run_with_server.sh <program> [args...]
#
# The program finds: TSJ_HTTP_PORT, TSJ_HTTP2_PORT, TSJ_HTTPS_PORT, TSJ_PROXY_PORT,
# TSJ_BLACKHOLE_PORT, TSJ_SILENT_PORT, TSJ_DEFAULT80 / TSJ_DEFAULT443 (0 when the port was
# taken), TSJ_HTTP_LOG (the request log), TSJ_TEST_CA (the CA certificate, PEM),
# TSJ_TINYPROXY_PORT and TSJ_TINYPROXY_AUTH_PORT (answers 407 without alice:s3cret) with their
# log TSJ_TINYPROXY_LOG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tsj-http.XXXXXX")
server=
proxies=()
cleanup() {
  for pid in $server "${proxies[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ossl() { openssl "$@" >/dev/null 2>&1; }
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=tolvan_sj test CA" -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/ext"
ossl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext" -out "$work/server.pem"

mkdir -p "$work/root"
python3 "$here/test_server.py" --root "$work/root" --port-file "$work/ports" \
  --log "$work/requests.log" --tls-cert "$work/server.pem" --tls-key "$work/server.key" \
  --default-ports --max-seconds 900 &
server=$!
for _ in $(seq 200); do [ -f "$work/ports" ] && break; sleep 0.05; done
[ -f "$work/ports" ] || { echo "test server did not start" >&2; exit 1; }
: >"$work/requests.log"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# start_tinyproxy <port> [extra config line]
start_tinyproxy() {
  local conf=$work/tinyproxy-$1.conf
  printf '%s\n' "Port $1" "Listen 127.0.0.1" "Timeout 60" "LogFile \"$work/tinyproxy.log\"" \
    "LogLevel Info" "MaxClients 20" "Allow 127.0.0.1" 'ViaProxyName "tsj-tinyproxy"' \
    "${2:-}" >"$conf"
  tinyproxy -d -c "$conf" >/dev/null 2>&1 &
  proxies+=($!)
  for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return
    sleep 0.05
  done
  echo "tinyproxy did not start" >&2
  exit 1
}
export TSJ_TINYPROXY_PORT=$(free_port) TSJ_TINYPROXY_AUTH_PORT=$(free_port)
export TSJ_TINYPROXY_LOG=$work/tinyproxy.log
start_tinyproxy "$TSJ_TINYPROXY_PORT"
start_tinyproxy "$TSJ_TINYPROXY_AUTH_PORT" "BasicAuth alice s3cret"

port() { sed -n "s/^$1=//p" "$work/ports"; }
export TSJ_HTTP_PORT=$(port http) TSJ_HTTP2_PORT=$(port http2) TSJ_HTTPS_PORT=$(port https)
export TSJ_PROXY_PORT=$(port proxy) TSJ_BLACKHOLE_PORT=$(port blackhole) TSJ_SILENT_PORT=$(port silent)
export TSJ_DEFAULT80=$(port default80) TSJ_DEFAULT443=$(port default443)
export TSJ_HTTP_LOG=$work/requests.log TSJ_TEST_CA=$work/ca.pem TSJ_HTTP_ROOT=$work/root

status=0
"$@" || status=$?
exit $status

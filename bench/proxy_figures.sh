#!/usr/bin/env bash
# Measures the relay through proxies in front of it, side by side with the
# relay itself: socat passing bytes through, and each protolab-proxy given
# (its terminal view to /dev/null). All routes run against one lab per figure
# and take turns, so that they share the machine's conditions.
# Usage: bench/proxy_figures.sh [quick] PROTOLAB BENCH_BUILD_DIR [LABEL=PROXY_BINARY ...]
# Without a LABEL=PROXY_BINARY, the protolab-proxy beside PROTOLAB is measured
# as "proxy". Needs socat.
set -euo pipefail

quick=""
if [ "${1:-}" = quick ]; then quick=quick; shift; fi
lab="$1"
benches="$2"
shift 2
proxies=("$@")
[ ${#proxies[@]} -gt 0 ] || proxies=("proxy=$(dirname "$lab")/protolab-proxy")
lines=200000 rounds=20000 repeat=3
if [ "$quick" = quick ]; then lines=2000 rounds=200 repeat=1; fi

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits until something listens on the port, without dialling it (a
# connection that closes unregistered ends the lab).
wait_listening() {
  for _ in $(seq 500); do
    [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT

# Starts a lab with its parties dialling the relay directly, socat and every
# proxy in front of it; sets routes for the benchmark programs.
start_all() {
  local port
  port=$(free_port)
  "$lab" -server-port "$port" -proxy-port 0 2>/dev/null &
  pids+=($!)
  wait_listening "$port"
  routes="relay:$port"
  local socat_port
  socat_port=$(free_port)
  socat "TCP-LISTEN:$socat_port,fork,reuseaddr,bind=127.0.0.1" "TCP:127.0.0.1:$port" &
  pids+=($!)
  wait_listening "$socat_port"
  routes+=",socat:$socat_port"
  for labelled in "${proxies[@]}"; do
    local label="${labelled%%=*}" binary="${labelled#*=}" proxy_port
    proxy_port=$(free_port)
    # Each with its page on a port of its own, as a student runs it (a build
    # older than the page has no such option).
    local page=()
    if "$binary" -h 2>&1 | grep -q -- -ui-port; then page=(-ui-port "$(free_port)"); fi
    "$binary" -listen-port "$proxy_port" -server-port "$port" "${page[@]}" >/dev/null 2>&1 &
    pids+=($!)
    wait_listening "$proxy_port"
    routes+=",$label:$proxy_port"
  done
}

for pairs in 1 4; do
  start_all
  "$benches/relay_load" --routes="$routes" --pairs="$pairs" --lines="$lines" --repeat="$repeat"
  stop_all
done
start_all
"$benches/relay_rtt" --routes="$routes" --rounds="$rounds"
stop_all

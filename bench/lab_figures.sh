#!/usr/bin/env bash
# Measures the lab-level figures of BENCHMARKS.md for one protolab binary:
# start to exit, resident memory after a protocol's end state, relay
# throughput (1 and 4 pairs) and the relay round trip against its floor.
# Usage: bench/lab_figures.sh PROTOLAB_BINARY BENCH_BUILD_DIR [quick]
# The lab's log goes to /dev/null (the RSS run keeps it in a temporary file).
set -euo pipefail

lab="$1"
benches="$2"
quick="${3:-}"
starts=200 lines=200000 rounds=20000
if [ "$quick" = quick ]; then starts=5 lines=2000 rounds=200; fi

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts the lab on a free port with the parties dialling the relay directly
# (no proxy); sets lab_pid and port. Waits for the relay to listen (without
# dialling it: a connection that closes unregistered ends the lab).
start_lab() {
  local log="$1"
  port=$(free_port)
  "$lab" -server-port "$port" -proxy-port 0 -protocol "${2:-authentication}" 2>"$log" &
  lab_pid=$!
  for _ in $(seq 500); do
    [ -n "$(ss -Hltn "sport = :$port")" ] && return 0
    sleep 0.01
  done
  echo "lab did not start" >&2
  exit 1
}

lab_pid=""
stop_lab() {
  [ -n "$lab_pid" ] || return 0
  kill "$lab_pid" 2>/dev/null || true
  wait "$lab_pid" 2>/dev/null || true
  lab_pid=""
}
trap stop_lab EXIT

# Start to exit of an unknown protocol (status 1 after the fatal line): wall
# time per run, and with perf also the CPU time the process itself used.
if command -v perf >/dev/null && perf stat -r 1 -e task-clock true >/dev/null 2>&1; then
  stats=$(mktemp)
  perf stat -r "$starts" -e task-clock -o "$stats" "$lab" -protocol nope 2>/dev/null || true
  awk '/task-clock/{printf "start_to_exit_cpu_ms=%s\n", $1} /elapsed/{printf "start_to_exit_ms=%.2f\n", $1*1000}' "$stats"
  rm -f "$stats"
else
  t0=$(date +%s%N)
  for _ in $(seq "$starts"); do "$lab" -protocol nope 2>/dev/null || true; done
  t1=$(date +%s%N)
  echo "start_to_exit_ms=$(awk -v d=$((t1 - t0)) -v n="$starts" 'BEGIN{printf "%.2f", d/n/1e6}')"
fi

# Resident memory once the authentication protocol has reached its end state.
if [ "$quick" != quick ]; then
  log=$(mktemp)
  start_lab "$log"
  for _ in $(seq 3000); do
    grep -q "successfully authenticated" "$log" && break
    sleep 0.01
  done
  sleep 0.5
  echo "rss_after_end_state_kb=$(awk '/VmRSS/{print $2}' /proc/$lab_pid/status)"
  stop_lab
  rm -f "$log"
fi

# Each relay figure runs against a fresh lab: closing the benchmark's
# connections ends the lab on purpose.
for pairs in 1 4; do
  start_lab /dev/null
  "$benches/relay_load" --port="$port" --pairs="$pairs" --lines="$lines"
  stop_lab
done
start_lab /dev/null
"$benches/relay_rtt" --port="$port" --rounds="$rounds"
stop_lab

#!/usr/bin/env bash
# End to end through the tools: cri-fake-runtime serves the demo node,
# cri-host loads the module and drives it. Usage: tools_smoke.sh CRI_HOST FAKE_RUNTIME
set -euo pipefail
host=$1
fake=$2
tmp=$(mktemp -d)
fake_pids=()
cleanup() {
  for pid in "${fake_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${fake_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_fake NAME ARGS...: starts a fake, waits for its ready lines in $tmp/NAME.ready.
start_fake() {
  local name=$1; shift
  "$fake" "$@" >"$tmp/$name.ready" 2>"$tmp/$name.log" &
  fake_pids+=($!)
  for _ in $(seq 100); do
    grep -q '^containerd ' "$tmp/$name.ready" && return 0
    sleep 0.05
  done
  cat "$tmp/$name.log" >&2
  fail "$name did not start"
}

# run EXPECTED_STATUS ARGS...: runs cri-host into $tmp/out and $tmp/err.
run() {
  local expected=$1; shift
  local status=0
  "$host" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  [ "$status" -eq "$expected" ] || { cat "$tmp/out" "$tmp/err" >&2; fail "cri-host $*: status $status, not $expected"; }
}
has() { grep -qxF -- "$1" "$tmp/out" || { cat "$tmp/out" >&2; fail "no line: $1"; }; }
lacks() { ! grep -qF -- "$1" "$tmp/out" || fail "unexpected: $1"; }

web=c0b8d5180882c264a8981d6261bc23cc9eaa85e324d5fc07e327a9687843dba8
report=b824d757b93dfd3434ff7110c404dfe37e6dbd82154c28875bdfb2810852085e
nginx=2774b8ce4c802d7917867006c1de93fda2b9ab82c65ad20df796fc07eddb388d

start_fake both --socket "$tmp/cri.sock"
grep -qxF "cri unix://$tmp/cri.sock" "$tmp/both.ready" || fail "ready line: $(cat "$tmp/both.ready")"
cri=unix://$tmp/cri.sock
containerd=$(awk '$1 == "containerd" { print $2 }' "$tmp/both.ready")

# Everything at once. The pod without containers is the one false result.
run 1 --endpoint "$cri" all --container "$nginx"
has "api = runtime.v1"
has "pod_map.web-7c9f8d6b5-tq4lz = $web"
lacks "web-6f8b7d9c4-m9d3c"  # not ready
has "[InspectPodStatus $web]"
has "result.ip = 10.244.0.15"
has "annotations.prometheus.io/scrape = true"
has "labels.app = web"
has "images = log-shipper"
has "images = nginx:1.25.3"
has "images = node-exporter:v1.7.0"
has "errors.error_message = pod has 0 container"
has "result.image_name = docker.io/library/nginx:1.25.3"
[ "$(tail -n +2 "$tmp/err")" = "  InspectPodImage $report" ] || fail "failures: $(cat "$tmp/err")"

run 1 --endpoint "$cri" container does-not-exist
has "result.error_code = 5"
has 'result.error_message = container "does-not-exist" not found'

run 0 native "$containerd" k8s.io "$nginx" --timeout-ms 1000
has "native.id = $nginx"
has "native.has_created_at = true"
has "native.labels.io.kubernetes.container.name = nginx"
run 1 native "$containerd" default "$nginx"
has "err_code = 5"
run 1 native "$containerd" k8s.io "$nginx" --timeout-ms 0
has "err_code = 3"

# The fallback to runtime.v1alpha2, through a runtime that serves only it.
start_fake alpha --api v1alpha2
run 0 --endpoint "$(awk '$1 == "cri" { print $2 }' "$tmp/alpha.ready")" version
has "api = runtime.v1alpha2"

# Nothing listening: SetEndPoint's code and message, nothing else.
run 1 --endpoint "unix://$tmp/none.sock" --timeout 1 pods
has "err_code = 14"
lacks "[GetPodMap]"

run 2 pods                                        # no --endpoint
run 2 --endpoint "$cri" pod                       # missing id
run 3 --module "$tmp/none.so" --endpoint "$cri" version

# SIGTERM stops the fake cleanly and removes the socket it was given.
kill -TERM "${fake_pids[0]}"
wait "${fake_pids[0]}" || fail "fake runtime exit status $?"
[ ! -e "$tmp/cri.sock" ] || fail "socket left behind"
echo "tools smoke test passed"

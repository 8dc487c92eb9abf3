# Joins the JSON results of bench_module, bench_bare and bench_scale (files
# named <program>.<round>.json) into the benchmark table. Takes the median of
# every figure over the rounds (and over repetitions, where a program
# reported median aggregates). Exits 1 when any benchmark reported an error.

function basename(path) { sub(/.*\//, "", path); sub(/\..*/, "", path); return path }

function ns(value, unit) {
  if (unit == "us") return value * 1e3
  if (unit == "ms") return value * 1e6
  if (unit == "s") return value * 1e9
  return value
}

function median(key, field,    n, i, j, v, tmp) {
  n = count[key]
  if (n == 0) return ""
  for (i = 1; i <= n; i++) v[i] = data[key, field, i] + 0
  for (i = 2; i <= n; i++) {
    tmp = v[i]
    for (j = i - 1; j >= 1 && v[j] > tmp; j--) v[j + 1] = v[j]
    v[j + 1] = tmp
  }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}

function has(key) { return count[key] > 0 }

function finish(    key, n, f) {
  if (rec["error_occurred"] == "true") {
    errors = errors sprintf("  %s %s: %s\n", program, rec["name"], rec["error_message"])
    return
  }
  if (rec["run_type"] == "aggregate" && rec["aggregate_name"] != "median") return
  key = program ":" rec["run_name"]
  if (!(key in count)) order[++keys] = key
  n = ++count[key]
  data[key, "real", n] = ns(rec["real_time"], rec["time_unit"])
  data[key, "cpu", n] = ns(rec["cpu_time"], rec["time_unit"])
  for (f in rec) data[key, f, n] = rec[f]
}

FNR == 1 { program = basename(FILENAME); inside = 0 }
/"benchmarks": \[/ { inside = 1; next }
!inside { next }
/^  \]/ { inside = 0; next }
/^ *\{ *$/ { split("", rec); next }
/^ *\},? *$/ { finish(); split("", rec); next }
{
  if (!match($0, /"[^"]*": /)) next
  k = substr($0, RSTART + 1, RLENGTH - 4)
  v = substr($0, RSTART + RLENGTH)
  sub(/,$/, "", v)
  if (v ~ /^"/) v = substr(v, 2, length(v) - 2)
  rec[k] = v
}

END {
  rounds = 0
  for (i = 1; i <= keys; i++) if (count[order[i]] > rounds) rounds = count[order[i]]

  printf "Module against the bare generated stub: same fake node, same calls (median of %d)\n", rounds
  printf "  %-24s %11s %11s %7s %13s %13s %7s\n", "operation", "module us", "bare us", "ratio",
         "module cpu us", "bare cpu us", "ratio"
  for (i = 1; i <= keys; i++) {
    key = order[i]
    if (key !~ /^bench_module:compare\//) continue
    name = key; sub(/^bench_module:compare\//, "", name)
    bare = "bench_bare:compare/" name
    if (!has(bare)) continue
    m = median(key, "real"); b = median(bare, "real")
    mc = median(key, "cpu"); bc = median(bare, "cpu")
    printf "  %-24s %11.1f %11.1f %7.3f %13.1f %13.1f %7.3f\n", name, m / 1e3, b / 1e3, m / b,
           mc / 1e3, bc / 1e3, mc / bc
  }

  cached_m = median("bench_module:compare/InspectNativeContainer", "real")
  cached_b = median("bench_bare:compare/InspectNativeContainer", "real")
  fresh_m = median("bench_module:channel/InspectNativeContainer", "real")
  fresh_b = median("bench_bare:channel/InspectNativeContainer", "real")
  if (cached_m != "" && fresh_m != "") {
    printf "\nInspectNativeContainer: cached channel against a new channel per call\n"
    printf "  %-36s %11s %18s %16s\n", "variant", "us/call", "x cached (module)", "connections/call"
    printf "  %-36s %11.1f %18.3f %16s\n", "module, cached channel", cached_m / 1e3, 1, "-"
    printf "  %-36s %11.1f %18.3f %16.2f\n", "module, new channel (limit changes)", fresh_m / 1e3,
           fresh_m / cached_m, median("bench_module:channel/InspectNativeContainer", "connections_per_call")
    if (cached_b != "")
      printf "  %-36s %11.1f %18.3f %16s\n", "bare stub, cached channel", cached_b / 1e3,
             cached_b / cached_m, "-"
    if (fresh_b != "")
      printf "  %-36s %11.1f %18.3f %16.2f\n", "bare stub, channel per call", fresh_b / 1e3,
             fresh_b / cached_m, median("bench_bare:channel/InspectNativeContainer", "connections_per_call")
  }

  printed = 0
  for (i = 1; i <= keys; i++) {
    key = order[i]
    if (key !~ /^bench_module:threads\//) continue
    if (!printed++) {
      printf "\nThreads calling one client at once; the node takes 1 ms per call\n"
      printf "  %-24s %7s %14s %9s %10s %14s %10s\n", "operation", "threads", "module calls/s",
             "speedup", "efficiency", "bare calls/s", "module/bare"
    }
    split(key, part, "/"); name = part[2]
    threads = median(key, "threads")
    rate = median(key, "items_per_second")
    one = key; sub(/threads:[0-9]+$/, "threads:1", one)
    base = median(one, "items_per_second")
    bare = key; sub(/^bench_module:/, "bench_bare:", bare)
    bare_rate = has(bare) ? median(bare, "items_per_second") : 0
    printf "  %-24s %7d %14.0f %9.2f %10.2f %14s %10s\n", name, threads, rate, rate / base,
           rate / base / threads, bare_rate ? sprintf("%.0f", bare_rate) : "-",
           bare_rate ? sprintf("%.3f", rate / bare_rate) : "-"
  }

  # Growth: ns/extra item is the cost of the items beyond the smallest node of
  # the same operation, which leaves out the fixed cost of a call.
  for (i = 1; i <= keys; i++) {
    key = order[i]
    if (key !~ /^bench_scale:scale\//) continue
    split(key, part, "/"); name = part[2]
    items = median(key, "items")
    if (!(name in least_items) || items < least_items[name]) {
      least_items[name] = items; least_t[name] = median(key, "real")
    }
  }
  printed = 0
  for (i = 1; i <= keys; i++) {
    key = order[i]
    if (key !~ /^bench_scale:scale\//) continue
    if (!printed++) {
      printf "\nGrowth of the node (module; the fake node runs in another process)\n"
      printf "  %-16s %-24s %10s %9s %13s %13s %11s %10s\n", "operation", "node", "us/call",
             "ns/item", "ns/extra item", "peak heap KiB", "heap B/item", "held KiB"
    }
    split(key, part, "/"); name = part[2]
    size = key; sub(/^[^\/]*\/[^\/]*\//, "", size)
    items = median(key, "items")
    t = median(key, "real")
    extra = items > least_items[name] ? \
      sprintf("%.0f", (t - least_t[name]) / (items - least_items[name])) : "-"
    peak = median(key, "peak_heap")
    printf "  %-16s %-24s %10.1f %9.0f %13s %13.1f %11.0f %10.1f\n", name, size, t / 1e3,
           t / items, extra, peak / 1024, peak / items, median(key, "held_heap") / 1024
  }

  if (errors != "") {
    printf "\nbenchmarks that failed:\n%s", errors > "/dev/stderr"
    exit 1
  }
}

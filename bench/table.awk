# Joins what scripts/bench collected into the benchmark table:
#   counts.txt: "order <operation>" for every operation, in the order to
#               print them, then
#               "count <side> <operation> <calls> <repeat> <instructions>"
#   heap.txt:   "heap <side> <operation> <items> <peak bytes>..." (one per call)
#   bench_timed_<side>.<round>[.<group>].json: Google Benchmark's results of
#               one run in a round.
# A module/bare ratio is taken within a repeat or round, then summarised by
# its median, minimum and maximum; the heap's two sides come from separate
# programs, so its ratio is one of medians. -v smoke=1 marks the figures as
# those of a smoke run. Exits 1 when any benchmark reported an error.

function ns(value, unit) {
  if (unit == "us") return value * 1e3
  if (unit == "ms") return value * 1e6
  if (unit == "s") return value * 1e9
  return value
}

# Sorts v[1..n] in place.
function sort(v, n,    i, j, tmp) {
  for (i = 2; i <= n; i++) {
    tmp = v[i]
    for (j = i - 1; j >= 1 && v[j] > tmp; j--) v[j + 1] = v[j]
    v[j + 1] = tmp
  }
}

# Median, minimum and maximum of v[1..n] into stat["median"|"min"|"max"].
function summarise(v, n, stat) {
  sort(v, n)
  stat["median"] = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  stat["min"] = v[1]
  stat["max"] = v[n]
}

# Median over the rounds of a timed figure of one side; "" when missing.
function timed_median(side, name, field,    r, n, v, stat) {
  n = 0
  for (r = 1; r <= rounds; r++) {
    if ((side, name, r, field) in timed) v[++n] = timed[side, name, r, field]
  }
  if (n == 0) return ""
  summarise(v, n, stat)
  return stat["median"]
}

# Paired module/bare ratios of a timed figure into stat; false when no round has both.
function timed_ratio(name, field, stat,    r, n, v) {
  n = 0
  for (r = 1; r <= rounds; r++) {
    if (("module", name, r, field) in timed && ("bare", name, r, field) in timed &&
        timed["bare", name, r, field] > 0) {
      v[++n] = timed["module", name, r, field] / timed["bare", name, r, field]
    }
  }
  if (n == 0) return 0
  summarise(v, n, stat)
  return 1
}

# Instructions per call of one side in one repeat; "" when a run is missing.
function per_call(side, name, repeat,    low, high) {
  if (!((side, name, repeat) in low_calls)) return ""
  low = low_calls[side, name, repeat]; high = high_calls[side, name, repeat]
  if (high == low) return ""
  return (instructions[side, name, high, repeat] - instructions[side, name, low, repeat]) / \
         (high - low)
}

function count_median(side, name,    r, n, v, x, stat) {
  n = 0
  for (r = 1; r <= repeats; r++) if ((x = per_call(side, name, r)) != "") v[++n] = x
  if (n == 0) return ""
  summarise(v, n, stat)
  return stat["median"]
}

# Prints whether the module/bare ratio of `name` in `measure` (its median)
# is at most `limit`.
function goal(name, measure, limit,    n, r, m, b, ratios, stat) {
  n = 0
  if (measure == "peak heap") {
    if (!heap_ratio(name, stat)) return
    n = 1
  } else if (measure == "instructions") {
    for (r = 1; r <= repeats; r++) {
      m = per_call("module", name, r); b = per_call("bare", name, r)
      if (m != "" && b != "" && b > 0) ratios[++n] = m / b
    }
    if (n > 0) summarise(ratios, n, stat)
  } else if (timed_ratio("op/" name, "real", stat)) {
    n = 1
  }
  if (n == 0) return
  if (!printed++) {
    printf "\nGoals: module/bare at most the limit (median; minimum and maximum)\n"
    printf "  %-24s %-13s %7s %7s %7s %7s  %s\n", "operation", "measure", "limit", "ratio",
           "min", "max", "met"
  }
  printf "  %-24s %-13s %7.2f %7.3f %7.3f %7.3f  %s\n", name, measure, limit, stat["median"],
         stat["min"], stat["max"], stat["median"] <= limit ? "yes" : "no"
  if (measure == "peak heap") heap_detail(name)
}

# The module/bare ratio of the medians of one call's peak heap into stat, with
# the widest ratios any two calls give as minimum and maximum; false when a
# side is missing.
function heap_ratio(name, stat) {
  if (!(("module", name) in heap) || !(("bare", name) in heap)) return 0
  if (heap["bare", name] <= 0 || heap_min["bare", name] <= 0) return 0
  stat["median"] = heap["module", name] / heap["bare", name]
  stat["min"] = heap_min["module", name] / heap_max["bare", name]
  stat["max"] = heap_max["module", name] / heap_min["bare", name]
  return 1
}

# "median MB [min-max]" of one call's peak heap of a side.
function heap_spread(side, name) {
  return sprintf("%.2f MB [%.2f-%.2f]", heap[side, name] / 1e6, heap_min[side, name] / 1e6,
                 heap_max[side, name] / 1e6)
}

# Under a peak heap goal: both sides' spread, and what its ratios are.
function heap_detail(name,    m, b) {
  m = heap_calls["module", name]; b = heap_calls["bare", name]
  printf "    one call's peak over %s, median [min-max]: module %s,\n",
         m == b ? m (m == 1 ? " call" : " calls") " each" : m " (module) and " b " (bare) calls",
         heap_spread("module", name)
  printf "    bare %s; ratio: of the medians; the two programs' calls are not\n",
         heap_spread("bare", name)
  printf "    paired, so min and max are the module's least over the bare's most and its most\n"
  printf "    over the bare's least\n"
}

function per_item(value, items, format) {
  return value != "" && items > 0 ? sprintf(format, value / items) : "-"
}

function kib(bytes) { return bytes != "" ? sprintf("%.1f", bytes / 1024) : "-" }

function remember(name) {
  if (!(name in known)) { known[name] = 1; names[++name_count] = name }
}

function finish(    side, name, n) {
  if (rec["error_occurred"] == "true") {
    errors = errors sprintf("  %s %s: %s\n", program, rec["name"], rec["error_message"])
    return
  }
  if (rec["run_type"] == "aggregate") return
  side = program; sub(/^bench_timed_/, "", side)
  name = rec["run_name"]
  timed[side, name, round, "real"] = ns(rec["real_time"], rec["time_unit"])
  if ("process_cpu" in rec) timed[side, name, round, "cpu"] = rec["process_cpu"]
  for (f in rec) timed[side, name, round, f] = rec[f]
  if (side == "module" && !(name in timed_known)) {
    timed_known[name] = 1
    timed_names[++timed_count] = name
  }
}

$1 == "count" {
  side = $2; name = $3; calls = $4 + 0; repeat = $5 + 0
  instructions[side, name, calls, repeat] = $6
  key = side SUBSEP name SUBSEP repeat
  if (!(key in low_calls) || calls < low_calls[key]) low_calls[key] = calls
  if (!(key in high_calls) || calls > high_calls[key]) high_calls[key] = calls
  if (repeat > repeats) repeats = repeat
  remember(name)
  next
}
$1 == "order" { remember($2); next }
$1 == "heap" {
  n = 0
  split("", peaks)
  for (i = 5; i <= NF; i++) peaks[++n] = $i
  if (n > 0) {
    summarise(peaks, n, stat)
    heap[$2, $3] = stat["median"]; heap_min[$2, $3] = stat["min"]; heap_max[$2, $3] = stat["max"]
    heap_calls[$2, $3] = n
    heap_items[$3] = $4
  }
  next
}

FNR == 1 {
  program = FILENAME; sub(/.*\//, "", program)
  split(program, part, ".")
  program = part[1]; round = part[2] + 0
  if (round > rounds) rounds = round
  inside = 0
}
/"benchmarks": \[/ { inside = 1; next }
!inside { next }
/^  \]/ { inside = 0; next }
/^ *\{ *$/ { split("", rec); next }
/^ *\},? *$/ { finish(); split("", rec); next }
{
  if (!match($0, /"[^"]*": /)) next
  k = substr($0, RSTART + 1, RLENGTH - 4)
  value = substr($0, RSTART + RLENGTH)
  sub(/,$/, "", value)
  if (value ~ /^"/) value = substr(value, 2, length(value) - 2)
  rec[k] = value
}

END {
  if (smoke) {
    printf "Smoke run: every benchmark once, as briefly as it goes; the figures below are no\n"
    printf "measurement of anything.\n\n"
  }
  printf "Instructions per call: cachegrind, the client process only (every thread), the\n"
  printf "difference between two call counts; module/bare within each of %d repeats\n", repeats
  printf "  %-40s %12s %12s %7s %7s %7s\n", "operation", "module", "bare", "ratio", "min", "max"
  for (i = 1; i <= name_count; i++) {
    name = names[i]
    n = 0
    split("", ratios)
    for (r = 1; r <= repeats; r++) {
      m = per_call("module", name, r); b = per_call("bare", name, r)
      if (m != "" && b != "" && b > 0) ratios[++n] = m / b
    }
    if (n == 0) continue
    summarise(ratios, n, stat)
    printf "  %-40s %12.0f %12.0f %7.3f %7.3f %7.3f\n", name, count_median("module", name),
           count_median("bare", name), stat["median"], stat["min"], stat["max"]
  }

  printf "\nWall-clock per call: module/bare paired within each of %d rounds; cpu: every\n", rounds
  printf "thread of the client process (gRPC's included), not the node's\n"
  printf "  %-40s %10s %10s %7s %7s %7s %10s %10s %7s\n", "operation", "module us", "bare us",
         "ratio", "min", "max", "module cpu", "bare cpu", "ratio"
  for (i = 1; i <= name_count; i++) {
    short = names[i]
    name = "op/" short
    if (!timed_ratio(name, "real", stat)) continue
    cpu = timed_ratio(name, "cpu", cstat) ? sprintf("%7.3f", cstat["median"]) : "-"
    printf "  %-40s %10.1f %10.1f %7.3f %7.3f %7.3f %10.1f %10.1f %7s\n", short,
           timed_median("module", name, "real") / 1e3, timed_median("bare", name, "real") / 1e3,
           stat["median"], stat["min"], stat["max"], timed_median("module", name, "cpu") / 1e3,
           timed_median("bare", name, "cpu") / 1e3, cpu
  }

  # Growth: per item, from the figures above; heap from the separate pass.
  printf "\nGrowth of the node, per item (pod listed or container inspected): wall-clock\n"
  printf "medians and instructions; heap: the peak of one call (median, minimum and maximum\n"
  printf "over the calls), from the separate heap pass\n"
  printf "  %-16s %-24s %8s %8s %8s %8s %9s %9s %9s %9s %7s\n", "operation", "node", "module",
         "bare", "module", "bare", "module", "bare", "module", "module", "module"
  printf "  %-16s %-24s %8s %8s %8s %8s %9s %9s %9s %9s %7s\n", "", "", "ns/item", "ns/item",
         "Ir/item", "Ir/item", "heap KiB", "heap KiB", "min KiB", "max KiB", "B/item"
  for (i = 1; i <= name_count; i++) {
    short = names[i]
    name = "op/" short
    if (short !~ /^(GetPodMap|InspectPodImage)\//) continue
    operation = short; sub(/\/.*/, "", operation)
    node = short; sub(/^[^\/]*\//, "", node)
    items = timed_median("module", name, "items")
    if (items == "") items = heap_items[short]
    mt = timed_median("module", name, "real"); bt = timed_median("bare", name, "real")
    mi = count_median("module", short); bi = count_median("bare", short)
    printf "  %-16s %-24s %8s %8s %8s %8s %9s %9s %9s %9s %7s\n", operation, node,
           per_item(mt, items, "%.0f"), per_item(bt, items, "%.0f"), per_item(mi, items, "%.0f"),
           per_item(bi, items, "%.0f"), kib(heap["module", short]), kib(heap["bare", short]),
           kib(heap_min["module", short]), kib(heap_max["module", short]),
           per_item(heap["module", short], items, "%.0f")
  }

  cached = "op/InspectNativeContainer"
  fresh = "channel/InspectNativeContainer"
  cm = timed_median("module", cached, "real")
  fm = timed_median("module", fresh, "real")
  if (cm != "" && fm != "") {
    printf "\nInspectNativeContainer: the cached channel against a new channel per call\n"
    printf "  %-36s %11s %18s %16s\n", "variant", "us/call", "x cached (module)", "connections/call"
    printf "  %-36s %11.1f %18.3f %16s\n", "module, cached channel", cm / 1e3, 1, "-"
    printf "  %-36s %11.1f %18.3f %16.2f\n", "module, new channel (limit changes)", fm / 1e3,
           fm / cm, timed_median("module", fresh, "connections_per_call")
    cb = timed_median("bare", cached, "real"); fb = timed_median("bare", fresh, "real")
    if (cb != "")
      printf "  %-36s %11.1f %18.3f %16s\n", "bare stub, cached channel", cb / 1e3, cb / cm, "-"
    if (fb != "")
      printf "  %-36s %11.1f %18.3f %16.2f\n", "bare stub, channel per call", fb / 1e3, fb / cm,
             timed_median("bare", fresh, "connections_per_call")
  }

  printed = 0
  for (i = 1; i <= timed_count; i++) {
    name = timed_names[i]
    if (name !~ /^threads\//) continue
    if (!printed++) {
      printf "\nThreads calling one client at once; the node takes 1 ms per call\n"
      printf "  %-24s %7s %14s %9s %10s %14s %10s\n", "operation", "threads", "module calls/s",
             "speedup", "efficiency", "bare calls/s", "module/bare"
    }
    split(name, part, "/")
    threads = timed_median("module", name, "threads")
    rate = timed_median("module", name, "items_per_second")
    one = name; sub(/threads:[0-9]+$/, "threads:1", one)
    base = timed_median("module", one, "items_per_second")
    bare_rate = timed_median("bare", name, "items_per_second")
    printf "  %-24s %7d %14.0f %9.2f %10.2f %14s %10s\n", part[2], threads, rate, rate / base,
           rate / base / threads, bare_rate != "" ? sprintf("%.0f", bare_rate) : "-",
           bare_rate != "" ? sprintf("%.3f", rate / bare_rate) : "-"
  }

  # The goals: a ratio to the bare stub, with its spread.
  printed = 0
  goal("GetPodMap/pods:1000", "instructions", 0.85)
  goal("GetPodMap/pods:10000", "wall-clock", 0.65)
  goal("InspectContainer", "instructions", 1.05)
  goal("InspectNativeContainer", "instructions", 1.05)
  goal("GetPodMap/pods:10000", "peak heap", 1.10)

  if (errors != "") {
    printf "\nbenchmarks that failed:\n%s", errors > "/dev/stderr"
    exit 1
  }
}

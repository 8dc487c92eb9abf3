/*
 * Turns measured parse peaks into a report: raw lines per operation and shape, then one table per
 * operation and API with a verdict. PrintTables collects the pairs that occur and hands each to
 * PrintOperation, which reduces every matching reply to its worst ratio per holder, scales that to
 * the full receive limit and adds it up. The verdict compares the module's sum with the heap's,
 * and PrintTables returns true only if no pair failed. Nothing is kept between calls; all output
 * goes to the stream passed in.
 */
#include "bench/reply_memory_table.h"

#include <algorithm>
#include <utility>

namespace cri_support::bench {
namespace {

// The worst shape of one holder: the most heap per byte of reply.
struct Worst {
  double per_byte = 0;
  std::string shape;
};

// `peak` selects which holder's figure to read, so one loop serves all three. Each shape needs a
// nonzero `bytes`, the divisor.
template <typename Peak>
Worst WorstOf(const ReplyFigures& reply, Peak peak) {
  Worst worst;
  for (const ShapeFigures& s : reply.shapes) {
    const double per_byte = static_cast<double>(peak(s)) / static_cast<double>(s.bytes);
    // An empty name means no shape was taken yet, so the first one counts even at ratio 0. On a
    // tie the earlier shape stays.
    if (worst.shape.empty() || per_byte > worst.per_byte) worst = {per_byte, s.shape};
  }
  return worst;
}

// Megabytes (10^6 bytes) a reply of the full receive limit takes at `per_byte`.
double AtLimit(const ReplyFigures& reply, double per_byte) {
  // Uses the full limit even if the shapes were measured at a reduced one. At 10 bytes per byte
  // and 4 MiB this gives 10 * 4194304 / 1e6, about 41.9 MB.
  return per_byte * static_cast<double>(reply.full_limit) / 1e6;
}

void PrintWorst(const char* holder, const ReplyFigures& reply, const Worst& worst, std::FILE* out) {
  std::fprintf(out, "    %-34s %8.2f %10.1f   %s\n", holder, worst.per_byte,
               AtLimit(reply, worst.per_byte), worst.shape.c_str());
}

// A linear search keeps the order of first appearance, which a sorted set would lose.
void AddOnce(const std::string& name, std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

bool Parses(const ReplyFigures& reply, const std::string& operation) {
  return std::find(reply.operations.begin(), reply.operations.end(), operation) !=
         reply.operations.end();
}

// Prints the table of one operation and API; false when it breaks the rule.
bool PrintOperation(const std::string& operation, const std::string& api,
                    const std::vector<ReplyFigures>& replies, std::FILE* out) {
  std::fprintf(out, "%s, %s\n", operation.c_str(), api.c_str());
  std::fprintf(out, "    %-34s %8s %10s   %s\n", "holder", "B per B", "MB/reply", "worst shape");
  double heap_mb = 0;
  double arena_mb = 0;
  double module_mb = 0;
  int parsed = 0;
  for (const ReplyFigures& reply : replies) {
    if (reply.api != api || !Parses(reply, operation)) continue;
    ++parsed;
    // Each holder is judged by its own worst, so the three rows may name different shapes.
    const Worst heap = WorstOf(reply, [](const ShapeFigures& s) { return s.heap; });
    const Worst arena = WorstOf(reply, [](const ShapeFigures& s) { return s.arena; });
    const Worst module = WorstOf(reply, [](const ShapeFigures& s) { return s.module; });
    std::fprintf(out, "  %s (%zu shapes, receive limit %zu MiB)\n", reply.message.c_str(),
                 reply.shapes.size(), reply.full_limit >> 20);
    PrintWorst("heap", reply, heap, out);
    PrintWorst(reply.arena_holder.c_str(), reply, arena, out);
    PrintWorst(("module: " + reply.module_holder).c_str(), reply, module, out);
    heap_mb += AtLimit(reply, heap.per_byte);
    arena_mb += AtLimit(reply, arena.per_byte);
    module_mb += AtLimit(reply, module.per_byte);
  }
  // InspectPodImage, for one, parses both a container list and an image status, so its total
  // matters as well as each part.
  if (parsed > 1) {
    std::fprintf(out, "  a call holds these at once: heap %.1f MB, arena %.1f MB, module %.1f MB\n",
                 heap_mb, arena_mb, module_mb);
  }
  // The rule is on the sums, not on each message: heap 40 + 30 against module 45 + 20 passes, 65
  // to 70. Equality passes too, as when the module's holder is the heap.
  const bool ok = module_mb <= heap_mb;
  std::fprintf(out, "  rule (module's worst <= heap's worst): %s", ok ? "ok" : "FAILS");
  if (!ok) std::fprintf(out, ", the module's worst is %.2f times the heap's", module_mb / heap_mb);
  std::fprintf(out, "\n\n");
  return ok;
}

}  // namespace

void PrintShapeLines(const ReplyFigures& reply, std::FILE* out) {
  for (const std::string& operation : reply.operations) {
    for (const ShapeFigures& s : reply.shapes) {
      // Peaks and sizes are printed as measured, not scaled to the full limit. The casts make the
      // arguments match %lld whatever integer type the fields have.
      std::fprintf(out, "reply %s %s %s %s %zu %lld %lld %lld\n", operation.c_str(),
                   reply.api.c_str(), reply.message.c_str(), s.shape.c_str(), s.bytes,
                   static_cast<long long>(s.heap), static_cast<long long>(s.arena),
                   static_cast<long long>(s.module));
    }
  }
}

bool PrintTables(const std::vector<ReplyFigures>& replies, std::FILE* out) {
  // Operations in the order first met, each with its APIs in that order.
  std::vector<std::string> operations;
  std::vector<std::string> apis;
  for (const ReplyFigures& reply : replies) {
    AddOnce(reply.api, apis);
    for (const std::string& operation : reply.operations) AddOnce(operation, operations);
  }
  std::vector<std::pair<std::string, std::string>> tables;
  for (const std::string& operation : operations) {
    for (const std::string& api : apis) {
      for (const ReplyFigures& reply : replies) {
        if (reply.api == api && Parses(reply, operation)) {
          tables.emplace_back(operation, api);
          // One match is enough: without the break, an operation with two reply types would get
          // its table twice.
          break;
        }
      }
    }
  }
  std::fprintf(out,
               "Reply memory: the most heap a parse takes per byte of reply (B per B), over the\n"
               "hostile shapes of each reply, and what that makes at the receive limit (MB, 10^6\n"
               "bytes); parsed on the heap, on an arena, and in the holder the module uses.\n\n");
  std::vector<std::string> failing;
  for (const auto& [operation, api] : tables) {
    // The call prints the table as well as judging it, so the loop goes on after a failure and
    // every table appears.
    if (!PrintOperation(operation, api, replies, out)) failing.push_back(operation + " " + api);
  }
  if (failing.empty()) {
    std::fprintf(out, "Reply memory: every operation keeps to the rule\n");
  } else {
    std::fprintf(out, "Reply memory: %zu of %zu FAIL the rule:\n", failing.size(), tables.size());
    for (const std::string& f : failing) std::fprintf(out, "  %s\n", f.c_str());
  }
  // With no replies there are no tables and nothing fails, so the result is true.
  return failing.empty();
}

}  // namespace cri_support::bench

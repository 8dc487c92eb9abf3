// The figures of bench_reply_memory and the tables it prints from them: for
// each operation, the worst peak heap per byte of reply on the heap, on an
// arena and in the module's own holder, and whether the module's choice keeps
// to the rule (its worst no higher than the heap's worst).
#ifndef CRI_BENCH_REPLY_MEMORY_TABLE_H_
#define CRI_BENCH_REPLY_MEMORY_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cri_support::bench {

// The peak heap of parsing one hostile reply, in each holder: what the
// process held at most during construction, parse and destruction, above
// what it held before.
struct ShapeFigures {
  std::string shape;
  size_t bytes;
  int64_t heap;
  int64_t arena;
  int64_t module;
};

// Every shape of one reply type as one or more operations parse it.
struct ReplyFigures {
  std::vector<std::string> operations;
  std::string api;           // "runtime.v1", "runtime.v1alpha2", "containerd"
  std::string message;       // "ContainerStatusResponse"
  std::string arena_holder;  // "arena, first block 4 KiB"
  std::string module_holder;
  size_t full_limit;  // the receive limit the replies are scaled from
  std::vector<ShapeFigures> shapes;
};

// Prints one machine-readable line per operation and shape:
//   reply <operation> <api> <message> <shape> <bytes> <heap> <arena> <module>
void PrintShapeLines(const ReplyFigures& reply, std::FILE* out);

// Prints a table per operation and API, in the order first met in `replies`.
// The figures of an operation that parses several replies add up: a call
// holds them at once. Returns false when the module's worst is above the
// heap's worst for any operation.
bool PrintTables(const std::vector<ReplyFigures>& replies, std::FILE* out);

}  // namespace cri_support::bench

#endif  // CRI_BENCH_REPLY_MEMORY_TABLE_H_

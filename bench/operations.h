// The operations every benchmark program runs, named alike on both sides:
// module_operations.cc makes them through the loaded module,
// bare_operations.cc through the bare generated stubs with the same requests,
// a fresh client context with the same deadline each, and the reply parsed
// into the generated response (on the heap, as the generated code does by
// default). A program links exactly one side.
#ifndef CRI_BENCH_OPERATIONS_H_
#define CRI_BENCH_OPERATIONS_H_

#include <functional>
#include <string>
#include <vector>

#include "bench/node_targets.h"

namespace cri_support::bench {

// One call; false, with `error` set, when it failed. Safe to run from several
// threads at once.
using Call = std::function<bool(std::string& error)>;

// Sets an operation up against a node (binding a client, making stubs, one
// call to connect); an empty Call, with `error` set, when that fails.
using MakeCall = std::function<Call(const NodeTargets& node, std::string& error)>;

struct Operation {
  std::string name;  // "InspectContainer", "GetPodMap/pods:1000"
  int items;         // pods listed or containers inspected per call; 1 for one object
  MakeCall make;
};

// This side's operations, in the order the tables print them.
const std::vector<Operation>& Operations();

// How a side sets up each operation. The table made from it (names, order,
// sizes) is the same on both sides, so their figures pair up.
struct SideCalls {
  MakeCall inspect_container;
  MakeCall inspect_sandbox;
  MakeCall inspect_pod_status;
  MakeCall inspect_lable;
  MakeCall inspect_native_container;
  std::function<MakeCall(int pods)> get_pod_map;
  std::function<MakeCall(const PodImageCase& c)> inspect_pod_image;
};

// The operations of a side, in the order the tables print them.
std::vector<Operation> OperationTable(const SideCalls& side);

// The native lookup on a new channel (and connection) every call, against the
// containerd at `socket_path`.
Call NewChannelLookup(const std::string& socket_path, std::string& error);

}  // namespace cri_support::bench

#endif  // CRI_BENCH_OPERATIONS_H_

// Serves a FakeNode from the stand-in servers of fakes/: the CRI methods of a
// FakeCriRuntime answer from the node's records, filters applied as a runtime
// applies them, and a FakeContainerd holds the node's native records.
#ifndef CRI_FAKE_NODE_NODE_SERVICE_H_
#define CRI_FAKE_NODE_NODE_SERVICE_H_

#include "fake_node/fake_node.h"
#include "fakes/fake_containerd.h"
#include "fakes/fake_cri_runtime.h"

namespace cri_support::fake_node {

// Answers every CRI method of each API version `runtime` serves from `node`,
// which must outlive the runtime's use of it.
void ServeNode(const FakeNode& node, fakes::FakeCriRuntime& runtime);

// Adds containerd's record of every container of `node`, in its native namespace.
void AddNativeRecords(const FakeNode& node, fakes::FakeContainerd& containerd);

}  // namespace cri_support::fake_node

#endif  // CRI_FAKE_NODE_NODE_SERVICE_H_

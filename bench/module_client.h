// Clients of the built module, obtained the way a host obtains them: dlopen,
// GetModuleBase, and calls through ICRIInterfaceBase only.
#ifndef CRI_BENCH_MODULE_CLIENT_H_
#define CRI_BENCH_MODULE_CLIENT_H_

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client/ICRIInterfaceBase.h"

namespace bench {

using ClientPtr = std::unique_ptr<ICRIInterfaceBase>;

// A new client bound to the runtime at `target`; null, with the benchmark
// marked as failed, when the module cannot be loaded or SetEndPoint fails.
ClientPtr BoundClient(const std::string& target, benchmark::State& state);

// A new client, not bound; null, with the benchmark marked as failed, when the
// module cannot be loaded.
ClientPtr UnboundClient(benchmark::State& state);

}  // namespace bench

#endif  // CRI_BENCH_MODULE_CLIENT_H_

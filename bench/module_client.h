// Clients of the built module, obtained the way a host obtains them: dlopen,
// GetModuleBase, and calls through ICRIInterfaceBase only.
#ifndef CRI_BENCH_MODULE_CLIENT_H_
#define CRI_BENCH_MODULE_CLIENT_H_

#include <memory>
#include <string>

#include "client/ICRIInterfaceBase.h"

namespace cri_support::bench {

using ClientPtr = std::unique_ptr<ICRIInterfaceBase>;

// A new client bound to the runtime at `target`; null, with `error` set, when
// the module cannot be loaded or SetEndPoint fails.
ClientPtr BoundClient(const std::string& target, std::string& error);

// A new client, not bound; null, with `error` set, when the module cannot be
// loaded.
ClientPtr UnboundClient(std::string& error);

}  // namespace cri_support::bench

#endif  // CRI_BENCH_MODULE_CLIENT_H_

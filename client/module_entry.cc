// The module's two exported entry points.
#include <grpc/grpc.h>

#include "client/CriClient.h"

namespace {

// gRPC shuts its library down when its last channel goes, and after some
// transport faults (a reply over the receive limit, for one) that shutdown
// waits up to ten seconds for its own threads. Holding one reference from the
// first client on keeps that wait off the host's thread when it deletes a
// client. The module is linked with -z nodelete, so gRPC's threads never
// outlive the code they run.
void KeepGrpcInitialized() {
  static const bool initialized = (grpc_init(), true);
  (void)initialized;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ICRIInterfaceBase* GetModuleBase() {
  KeepGrpcInitialized();
  return new CriClient();
}

__attribute__((visibility("default"))) void RemoveModule() {}

}  // extern "C"

// The module's two exported entry points.
#include "client/CriClient.h"

extern "C" {

__attribute__((visibility("default"))) ICRIInterfaceBase* GetModuleBase() {
  return new CriClient();
}

__attribute__((visibility("default"))) void RemoveModule() {}

}  // extern "C"

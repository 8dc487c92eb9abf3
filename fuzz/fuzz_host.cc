/*
 * Gives fuzz targets clients of one shared module, a check that aborts, and a filled record with
 * its counterpart test for defaults. A target passes the filled record into a call, then tests
 * that the call reset it.
 */
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/module_loader.h"

namespace cri_support::fuzz {

ClientPtr NewClient() {
  // The first call loads the module, and release() gives up ownership so that its code stays
  // mapped while clients use it.
  static const host::LoadedModule* module = [] {
    std::string error;
    std::unique_ptr<host::LoadedModule> loaded = host::LoadedModule::Load(CRI_MODULE_PATH, error);
    Check(loaded != nullptr, "loading the module: " + error);
    return loaded.release();
  }();
  return module->NewClient();
}

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what.c_str());
  std::abort();
}

// Keep in step with FilledInfo: a field missing from either one could stay stale unnoticed.
bool IsDefault(const ContainerdNativeInfo& info) {
  return info.id.empty() && info.runtime_name.empty() && info.image.empty() &&
         info.snapshotter.empty() && info.snapshot_key.empty() && info.labels.empty() &&
         info.extension_names.empty() && info.spec_type_url.empty() && info.spec_value.empty() &&
         !info.has_created_at && info.created_at_seconds == 0 && info.created_at_nanos == 0;
}

ContainerdNativeInfo FilledInfo() {
  ContainerdNativeInfo info;
  info.id = "stale";
  info.runtime_name = "stale";
  info.image = "stale";
  info.snapshotter = "stale";
  info.snapshot_key = "stale";
  info.labels["stale"] = "stale";
  info.extension_names.insert("stale");
  info.spec_type_url = "stale";
  info.spec_value = "stale";
  info.has_created_at = true;
  info.created_at_seconds = 1;
  info.created_at_nanos = 1;
  return info;
}

}  // namespace cri_support::fuzz

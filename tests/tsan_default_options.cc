// Linked into suites of ThreadSanitizer builds: points TSan at the
// suppressions for Debian's uninstrumented gRPC and Abseil (tests/tsan.supp).
// TSAN_OPTIONS set by the caller still comes on top.
extern "C" const char* __tsan_default_options() { return "suppressions=" CRI_TSAN_SUPPRESSIONS; }

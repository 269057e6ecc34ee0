#include "core/HostServices.h"

namespace {
void NoDocumentViewer(const char*) {}
int64_t NoThreadId() { return 0; }
bool NoThreadPriority(int64_t, int32_t) { return false; }
}  // namespace

THostServices& HostServices() {
  static THostServices services{&NoDocumentViewer, &NoThreadId, &NoThreadPriority};
  return services;
}

#include "core/HostServices.h"

namespace {
void NoDocumentViewer(const char*) {}
}  // namespace

THostServices& HostServices() {
  static THostServices services{&NoDocumentViewer};
  return services;
}

#include "core/HostServices.h"

namespace {
void NoDocumentViewer(const char*) {}
int64_t NoThreadId() { return 0; }
bool NoThreadPriority(int64_t, int32_t) { return false; }
bool NoEnvironment(UnicodeStringView, UnicodeString&) { return false; }
UnicodeString NoSpecialFolder(int32_t) { return UnicodeString(); }
bool NoLinks(const UnicodeString&, UnicodeString&) { return false; }
bool NoPriorityClasses(uint32_t) { return true; }
// Without a platform clock the date stays at its zero record.
void NoLocalTime(TSystemTime& time) { time = TSystemTime(); }
}  // namespace

THostServices& HostServices() {
  static THostServices services{&NoDocumentViewer, &NoThreadId, &NoThreadPriority, &NoEnvironment,
                                &NoSpecialFolder,  &NoLinks,    &NoPriorityClasses, &NoLocalTime};
  return services;
}

/*
 * Supplies the default host-service table, each entry answering as a platform without that service
 * would. HostServices returns the single table by reference, so the platform layer installs its
 * functions by overwriting entries in place.
 */
#include "core/HostServices.h"

#include "core/SysLock.h"
#include "core/sxExceptions.h"
#include "core/sxSysInfo.h"

namespace {
void NoDocumentViewer(const char*) {}
int64_t NoThreadId() { return 0; }
bool NoThreadPriority(int64_t, int32_t) { return false; }
bool NoEnvironment(UnicodeStringView, UnicodeString&) { return false; }
UnicodeString NoSpecialFolder(int32_t) { return UnicodeString(); }
bool NoLinks(const UnicodeString&, UnicodeString&) { return false; }
// Reports success, so callers setting the priority class carry on as if it had been set.
bool NoPriorityClasses(uint32_t) { return true; }
// Without a platform clock the date stays at its zero record.
void NoLocalTime(TSystemTime& time) { time = TSystemTime(); }
bool NoVersion(TOSVersionInfoA&) { return false; }
uint32_t NoLocale() { return 0; }
int32_t NoMetrics(int32_t) { return 0; }
bool NoCodePages(uint32_t, TCPInfo&) { return false; }
THandle NoNamedMutex(const AnsiString&) { return 0; }
TWaitResult NoMutexTaken(THandle) { return TWaitResult::Failed; }
THandle NoLibraries(const UnicodeString&) {
  // The last error is set so that callers reading it after the 0 handle find a reason.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}
void* NoProcedures(THandle, const AnsiString&) { return nullptr; }
UnicodeString NoDisplayProfile() { return UnicodeString(); }
UnicodeString NoColorSpaceProfiles(uint32_t) { return UnicodeString(); }
UnicodeString NoColorDirectory() { return UnicodeString(); }
}  // namespace

THostServices& HostServices() {
  // The initializers are positional: their order must stay that of the nineteen THostServices
  // fields. The function-local static is built once, on the first call.
  static THostServices services{&NoDocumentViewer, &NoThreadId, &NoThreadPriority, &NoEnvironment,
                                &NoSpecialFolder,  &NoLinks,    &NoPriorityClasses, &NoLocalTime,
                                &NoVersion,        &NoLocale,   &NoMetrics,         &NoCodePages,
                                &NoNamedMutex,     &NoMutexTaken, &NoLibraries,     &NoProcedures,
                                &NoDisplayProfile, &NoColorSpaceProfiles, &NoColorDirectory};
  return services;
}

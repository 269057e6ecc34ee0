/*
 * Builds a mutex name from hashes of the program's path, folder and file name, so that runs of the
 * same executable share one mutex. OpenInstanceMutex must run before IsInstanceMutexBusy; both
 * work on the shared InstanceMutex handle, which CloseInstanceMutex releases and resets to 0.
 */
#include "core/sxInstanceMutex.h"

#include <string>

#include "core/ProcessAPI.h"
#include "core/SysLock.h"
#include "core/kvHashUtils.h"
#include "core/sxFileUtils.h"
#include "core/sxStringUtils.h"
#include "core/winFileAPI.h"

AnsiString InstanceMutexName;
THandle InstanceMutex = 0;

AnsiString MakeInstanceMutexName(const UnicodeString& exePath) {
  const UnicodeString folder = ExtractFilePath(exePath, false);
  const UnicodeString file = ExtractFileName(exePath);
  UnicodeString name = u"Instance_ID";
  // Three decimal hashes follow each other in this order: whole path, folder, file name.
  for (const UnicodeString* part : {&exePath, &folder, &file}) name += AsciiToUnicode(std::to_string(ElfHashW(*part)));
  return UnicodeToAnsi(name + file);
}

void OpenInstanceMutex(const UnicodeString& exePath) {
  InstanceMutexName = MakeInstanceMutexName(exePath);
  InstanceMutex = ProcessAPI().OpenNamedMutex(InstanceMutexName);
}

bool IsInstanceMutexBusy() {
  // Without a handle nothing can be checked, so the program is treated as already running.
  if (InstanceMutex == 0) return true;
  TWaitResult result = ProcessAPI().TryTakeNamedMutex(InstanceMutex);
  return result != TWaitResult::Signaled && result != TWaitResult::Abandoned;
}

void CloseInstanceMutex() {
  if (InstanceMutex != 0) ProcessAPI().CloseNamedMutex(InstanceMutex);
  InstanceMutex = 0;
}

void InitInstanceMutex() { OpenInstanceMutex(FileAPI().GetModuleFileName(0)); }

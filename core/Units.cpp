/*
 * Runs the start steps of groups of units in order and their end steps in reverse. InitializeUnits
 * records each unit in a process-wide list after its Init returns, and FinalizeUnits pops that
 * list from the back. End steps therefore mirror start order across all groups and calls.
 * CoreUnits hands out the core table as one such group.
 */
#include "core/Units.h"

#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/kvApplication.h"
#include "core/kvCaseFolding.h"
#include "core/kvDateDefaults.h"
#include "core/kvLog.h"
#include "core/kvMonitors.h"
#include "core/kvTimer2.h"
#include "core/kvScreenSaverUtils.h"
#include "core/kvTempManager.h"
#include "core/sxCommandLine.h"
#include "core/sxInstanceMutex.h"
#include "core/sxLog.h"
#include "core/sxSysInfo.h"
#include "core/sxThreads2.h"
#include "core/sxFileStream.h"
#include "core/sxFileUtils.h"

namespace {
// Function-local, so the list exists whenever InitializeUnits first runs. It holds only pointers,
// so the groups passed in must outlive FinalizeUnits.
std::vector<const TUnit*>& Initialized() {
  static std::vector<const TUnit*> units;
  return units;
}

// Core units in dependency order; each new unit with a start or end step
// goes in its place here.
const TUnit Core[] = {
    {"SysObj", &InitSysObj, &DoneSysObj},
    {"kvCaseFolding", &InitCaseFolding, &DoneCaseFolding},
    {"SysLock", &InitSysLock, &DoneSysLock},
    {"sxThreads2", &InitSxThreads2, nullptr},
    {"sxLog", &InitSxLog, &DoneSxLog},
    {"kvMonitors", nullptr, &DoneKvMonitors},
    {"sxFileUtils", &InitFileUtils, &DoneFileUtils},
    {"sxFileStream", &InitFileStream, &DoneFileStream},
    {"kvDateDefaults", &InitDateDefaults, &DoneDateDefaults},
    {"sxCommandLine", &InitCommandLine, &DoneCommandLine},
    {"kvTimer2", &InitKvTimer2, &DoneKvTimer2},
    {"kvLog", &InitKvLog, nullptr},
    {"kvTempManager", nullptr, &DoneTempManager},
    {"kvApplication", &InitKvApplication, nullptr},
    {"sxSysInfo", &InitSysInfo, nullptr},
    {"sxInstanceMutex", &InitInstanceMutex, nullptr},
    {"kvScreenSaverUtils", nullptr, &DoneScreenSaverUtils},
};
}  // namespace

void InitializeUnits(std::initializer_list<std::span<const TUnit>> groups) {
  for (std::span<const TUnit> group : groups)
    for (const TUnit& unit : group) {
      if (unit.Init) unit.Init();
      // A unit is pushed even without an Init, so its Done still runs. A unit whose Init throws is
      // not recorded, and its Done is skipped.
      Initialized().push_back(&unit);
    }
}

void FinalizeUnits() {
  std::vector<const TUnit*>& units = Initialized();
  while (!units.empty()) {
    const TUnit* unit = units.back();
    units.pop_back();
    if (unit->Done) unit->Done();
  }
}

std::span<const TUnit> CoreUnits() { return Core; }

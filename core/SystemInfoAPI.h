// The platform contract of facts about the machine: the local clock, the
// version record, the user's locale, system metrics, code pages and the
// colour system (the display's profile, standard colour-space profiles, the
// profile folder). The platform layer installs its implementation at start
// (HostBaseUnits); until then a stand-in answers "unknown".
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

struct TOSVersionInfoA;
struct TCPInfo;

class TSystemInfoAPI {
 public:
  virtual ~TSystemInfoAPI() = default;

  // The local date and time of the system clock.
  virtual void GetLocalTime(TSystemTime& time) = 0;
  // The operating-system version; false when the system does not tell.
  virtual bool GetVersionEx(TOSVersionInfoA& info) = 0;
  // The user's locale identifier; 0 when unknown.
  virtual uint32_t GetThreadLocale() = 0;
  // One system metric (SM_ index); 0 when unknown.
  virtual int32_t GetSystemMetrics(int32_t index) = 0;
  // Facts of a code page; false when it is unknown.
  virtual bool GetCPInfo(uint32_t codePage, TCPInfo& info) = 0;
  // The colour profile of the display: a file name or path; empty when
  // the display has none.
  virtual UnicodeString GetDisplayColorProfile() = 0;
  // The profile file of a standard colour space; empty when unknown.
  virtual UnicodeString GetStandardColorSpaceProfile(uint32_t colorSpace) = 0;
  // The system's folder of colour profiles; empty when there is none.
  virtual UnicodeString GetColorDirectory() = 0;
  // Page faults of the process so far (fresh pages included); -1 when the
  // system does not tell. Benchmarks report them beside their figures.
  virtual int64_t GetPageFaults() { return -1; }
  // Processor time the process used so far, in its threads' user code and
  // in the system for it, in seconds; false when the system does not tell.
  // The player's closing log gives the cores a show took.
  virtual bool GetProcessTimes(double& userSeconds, double& systemSeconds) {
    userSeconds = systemSeconds = 0;
    return false;
  }
};

// The installed implementation (not owned); nil stands for the stand-in.
extern TSystemInfoAPI* SystemInfoAPIClass;
// SystemInfoAPIClass, or the stand-in while none is installed.
TSystemInfoAPI& SystemInfoAPI();

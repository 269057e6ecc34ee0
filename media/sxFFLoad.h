// The FFmpeg libraries, loaded at run time by soname and bound by name: the
// program never links them. Loading happens once, in dependency order; the
// bound entry points are written once and then only read.
#pragma once

#include <array>
#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"

struct TFFApi;

enum TLibrary : int32_t {
  avUtil,
  swScale,
  swResample,
  avCodec,
  avFormat,
  avFilter,
  avDevice,
  avHelper,
  SDL2,
  libSoundTouch,
  libMFX,
};
constexpr int32_t LibraryCount = 11;

struct TLibInfo {
  THandle Handle = 0;
  UnicodeString Name;  // empty: no library for this value
  int32_t Major = 0;
  void (*Bind)(const UnicodeString& fileName, THandle handle, TFFApi& api) = nullptr;
  UnicodeString DependencyName;
  int32_t DependencyMajor = 0;
};

class TFFLoader : public TRefObject {
 public:
  // Binds into api (the process-wide table unless a caller brings its own).
  void Create(TFFApi* api = nullptr);
  // Loads every library whose bit is set in mask and is not loaded yet.
  // False when one cannot be loaded (those loaded so far stay loaded). A
  // missing entry point is an assertion failure "Load function X error".
  bool Load(uint16_t mask);

  std::array<TLibInfo, LibraryCount> Libraries;
  // Empty: the system's library search by soname; else a folder in the
  // system's path form.
  UnicodeString Folder;

 private:
  TFFApi* Api = nullptr;
};

// The process-wide loader, made at unit start.
extern TRef<TFFLoader> FFLoader;

// "lib" + name + ".so." + major; empty for an empty name.
UnicodeString LibraryFileName(const UnicodeString& name, int32_t major);
// The exported address or an assertion failure unless optional.
void BindExport(THandle handle, const AnsiString& name, void*& pointer, bool optional);
// An FFmpeg rational packed numerator-low, denominator-high.
double RationalToDouble(uint64_t rational);

void InitSxFFLoad();
void DoneSxFFLoad();

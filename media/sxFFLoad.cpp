/*
 * Loads the FFmpeg shared libraries at run time and fills a function table from their exports,
 * either the process-wide FF or one the caller supplies. TFFLoader::Create gives each library slot
 * a name stem, a major version and a binder. Load walks the slots in enum order for the bits set
 * in its mask. For each slot it loads any dependency, then the library itself from Folder, and
 * passes the handle to the slot's binder. The binders resolve their names through Bind and
 * BindExport, and a missing required export raises an assertion failure.
 */
#include "media/sxFFLoad.h"

#include "core/sxDynLib.h"
#include "core/sxExceptions.h"
#include "core/sxStringUtils.h"
#include "media/FFApi.h"
#include "media/LibraryLog.h"

TFFApi FF;
TRef<TFFLoader> FFLoader;

namespace {
// Turns the untyped address from BindExport into the target's function-pointer type; with optional
// true, a missing export leaves the target null instead of failing.
template <class F>
void Bind(THandle handle, const char* name, F& target, bool optional = false) {
  void* pointer = nullptr;
  BindExport(handle, name, pointer, optional);
  target = reinterpret_cast<F>(pointer);
}

// Used as the argument to the OSTREL_FF_* group macros, it expands to one Bind per listed name,
// storing into the same-named member of the local copy bound.
#define OSTREL_FF_BIND(name) Bind(handle, #name, bound.name);

// Each binder fills a copy and commits it whole, so a library that lacks
// an entry point leaves the table as it was.
void BindUtil(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_UTIL(OSTREL_FF_BIND)
  api = bound;
  // From its loading on, FFmpeg speaks only to the player's log.
  api.av_log_set_callback(&FFmpegLogLine);
}
void BindScale(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_SCALE(OSTREL_FF_BIND)
  api = bound;
}
void BindResample(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_RESAMPLE(OSTREL_FF_BIND)
  api = bound;
}
void BindCodec(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_CODEC(OSTREL_FF_BIND)
  api = bound;
}
void BindFormat(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_FORMAT(OSTREL_FF_BIND)
  Bind(handle, "ff_guess_image2_codec", bound.ff_guess_image2_codec, true);
  Bind(handle, "ffx_set_memory_protocol_callback", bound.ffx_set_memory_protocol_callback, true);
  Bind(handle, "ffx_reset_memory_protocol_callback", bound.ffx_reset_memory_protocol_callback, true);
  api = bound;
}
// The filter library is loaded for the libraries that need it; the units
// call none of its functions.
void BindFilter(const UnicodeString&, THandle, TFFApi&) {}
void BindDevice(const UnicodeString&, THandle handle, TFFApi& api) {
  TFFApi bound = api;
  OSTREL_FF_DEVICE(OSTREL_FF_BIND)
  api = bound;
  // Called through the table just committed. Load skips slots that already hold a handle, so this
  // runs once per successful load of the device library.
  api.avdevice_register_all();
}
#undef OSTREL_FF_BIND

// Trailing backslashes are stripped before one is added, so "ff\" and "ff" both give "ff\name". An
// empty folder returns the bare file name for the system's own search.
UnicodeString JoinFolder(const UnicodeString& folder, const UnicodeString& name) {
  if (folder.empty()) return name;
  UnicodeString path = folder;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path + u"\\" + name;
}
}  // namespace

// ("avcodec", 59) gives "libavcodec.so.59"; an empty name gives an empty result, which Load treats
// as a slot with no library.
UnicodeString LibraryFileName(const UnicodeString& name, int32_t major) {
  if (name.empty()) return UnicodeString();
  return u"lib" + name + u".so." + IntToStr(major);
}

// The pointer is stored even when null, so an optional miss hands back null. A required miss
// reports the export's name, cut to 255 characters.
void BindExport(THandle handle, const AnsiString& name, void*& pointer, bool optional) {
  pointer = GetDynProc(handle, name);
  if (!pointer && !optional) {
    UnicodeString text = u"Load function " + AnsiToUnicode(name) + u" error";
    if (text.size() > 255) text.resize(255);
    AssertFailure(text, "_MyUtils", 49);
  }
}

// Example: (3 << 32) | 1 gives numerator 1 and denominator 3, so 0.333…; each half is read as a
// signed 32-bit value.
double RationalToDouble(uint64_t rational) {
  auto num = static_cast<int32_t>(static_cast<uint32_t>(rational));
  auto den = static_cast<int32_t>(static_cast<uint32_t>(rational >> 32));
  return double(num) / double(den);
}

void TFFLoader::Create(TFFApi* api) {
  TRefObject::Create();
  // A null api binds into the process-wide FF table.
  Api = api ? api : &FF;
  auto set = [this](TLibrary which, const char16_t* name, int32_t major,
                    void (*bind)(const UnicodeString&, THandle, TFFApi&)) {
    TLibInfo& info = Libraries[size_t(which)];
    info.Name = name;
    info.Major = major;
    info.Bind = bind;
  };
  // Debian's FFmpeg 5.1.
  set(avUtil, u"avutil", 57, &BindUtil);
  set(swScale, u"swscale", 6, &BindScale);
  set(swResample, u"swresample", 4, &BindResample);
  set(avCodec, u"avcodec", 59, &BindCodec);
  set(avFormat, u"avformat", 59, &BindFormat);
  set(avFilter, u"avfilter", 8, &BindFilter);
  // postproc is loaded from the same folder just before avfilter.
  Libraries[avFilter].DependencyName = u"postproc";
  Libraries[avFilter].DependencyMajor = 56;
  set(avDevice, u"avdevice", 59, &BindDevice);
}

bool TFFLoader::Load(uint16_t mask) {
  for (int32_t n = 0; n < LibraryCount; ++n) {
    TLibInfo& info = Libraries[size_t(n)];
    // Bit n selects slot n. For example, mask 0x1F selects avUtil through avFormat. Slots that
    // already have a handle are skipped, so repeated calls only add libraries.
    if (!(mask & (1u << n)) || info.Handle != 0) continue;
    UnicodeString file = LibraryFileName(info.Name, info.Major);
    if (file.empty()) continue;
    // A dependency that fails to load is ignored: only the library itself
    // decides. It stays loaded for the process.
    if (!info.DependencyName.empty())
      LoadDynLibrary(JoinFolder(Folder, LibraryFileName(info.DependencyName, info.DependencyMajor)));
    UnicodeString path = JoinFolder(Folder, file);
    THandle handle = LoadDynLibrary(path);
    // Returns at once, so later slots in the mask stay unloaded while earlier ones keep their
    // handles and bindings.
    if (handle == 0) return false;
    info.Handle = handle;
    // The handle is recorded before binding, so the slot counts as loaded even if binding then
    // fails.
    if (info.Bind) info.Bind(path, handle, *Api);
  }
  return true;
}

void InitSxFFLoad() { FFLoader = New<TFFLoader>(); }

// Drops only the loader reference; FF keeps whatever was bound into it.
void DoneSxFFLoad() { FFLoader.reset(); }

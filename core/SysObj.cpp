#include "core/SysObj.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/ShellAPI.h"

const TGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool SkipLeakReport = false;

namespace {
constexpr uint8_t CreateRan = 1;
constexpr uint8_t ReportDoubleFree = 2;
constexpr uint8_t DisposeRan = 4;
constexpr const char* Unit = "SysObj";

UnicodeString Name16(const TRefObject* object) { return AsciiToUnicode(object->ClassName()); }
}  // namespace

// Every instance from allocation until its memory is released. One lock for
// the whole process: allocation and release pass through it, reference
// changes never do.
struct TLiveList {
  std::mutex Lock;
  TRefObject* First = nullptr;
  TRefObject* Last = nullptr;
  size_t Count = 0;

  void Insert(TRefObject* object) {
    std::lock_guard guard(Lock);
    if (Last) {
      object->PrevLive = Last;
      Last->NextLive = object;
    } else {
      if (First) AssertFailure(u"Unknown ClassLeaks Engine Error", Unit, 263);
      First = object;
      object->PrevLive = nullptr;
    }
    Last = object;
    object->NextLive = nullptr;
    ++Count;
  }

  void Remove(TRefObject* object) {
    std::lock_guard guard(Lock);
    if (First == object) {
      First = object->NextLive;
    } else {
      if (!object->PrevLive) AssertFailure(u"Possible duplicate " + Name16(object) + u".Free ", Unit, 280);
      object->PrevLive->NextLive = object->NextLive;
    }
    if (Last == object) {
      Last = object->PrevLive;
    } else {
      if (!object->NextLive) AssertFailure(u"Possible duplicate " + Name16(object) + u".Free ", Unit, 285);
      object->NextLive->PrevLive = object->PrevLive;
    }
    object->PrevLive = nullptr;
    object->NextLive = nullptr;
    --Count;
    if ((First == nullptr) != (Last == nullptr)) AssertFailure(u"", Unit, 290);
  }
};

namespace {
// Never destroyed: objects may be released during static destruction.
TLiveList& LiveObjects() {
  static TLiveList* list = new TLiveList;
  return *list;
}
}  // namespace

TRefObject::TRefObject() { LiveObjects().Insert(this); }

TRefObject::~TRefObject() = default;

void TRefObject::Create() {
  RefCount.store(1, std::memory_order_relaxed);
  Flags |= CreateRan;
}

void TRefObject::AfterConstruction() {
  if (RefCount.load(std::memory_order_relaxed) > 0)
    Flags |= ReportDoubleFree;
  else
    AssertFailure(u"No Inherited Create call at " + Name16(this), Unit, 227);
}

void TRefObject::DiscardUnconstructed() noexcept {
  RefCount.store(0, std::memory_order_relaxed);
  try {
    FreeInstance();
  } catch (...) {
  }
}

void TRefObject::DestroyAfterFailedCreate() noexcept {
  // The half-made object still runs its Dispose chain; the failure of Create
  // is what the caller sees, so a second failure here is only reported.
  try {
    Destroy(true);
  } catch (const std::exception& e) {
    ReportReleaseFailure(&e);
  }
}

int32_t TRefObject::AddRef() { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

bool TRefObject::TryAddRef() {
  int32_t count = RefCount.load(std::memory_order_relaxed);
  while (count > 0)
    if (RefCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
  return false;
}

int32_t TRefObject::Release() {
  int32_t count = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    // Destroy performs the final decrement itself.
    RefCount.fetch_add(1, std::memory_order_relaxed);
    Free();
  }
  return count;
}

void TRefObject::Free() { Destroy(true); }

void TRefObject::Dispose() { Flags |= DisposeRan; }

void TRefObject::Destroy(bool outermost) {
  int32_t count = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count > 0) return;
  if (count < 0 && (Flags & ReportDoubleFree))
    AssertFailure(u"Dupliacte free or _release at " + Name16(this), Unit, 193);
  try {
    Dispose();
  } catch (...) {
    AssertFailure(u"Unhandled Exception at \"" + Name16(this) + u"\" Disposing", Unit, 199);
  }
  if (!(Flags & CreateRan)) AssertFailure(u"Error: inherited " + Name16(this) + u".Create not called!", Unit, 203);
  if (!(Flags & DisposeRan)) AssertFailure(u"Error: inherited " + Name16(this) + u".Dispose not called!", Unit, 204);
  if (outermost) FreeInstance();
}

void TRefObject::FreeInstance() {
  if (RefCount.load(std::memory_order_acquire) != 0) return;
  LiveObjects().Remove(this);
  delete this;
}

HRESULT TRefObject::QueryInterface(const TGUID& iid, void** result) {
  if (SameGuid(iid, IID_IUnknown)) {
    AddRef();
    *result = this;
    return S_OK;
  }
  *result = nullptr;
  return E_NOINTERFACE;
}

std::string TRefObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Templates keep their arguments; only the leading namespaces go.
  size_t angle = name.find('<');
  size_t colons = name.rfind("::", angle);
  if (colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

void ReportReleaseFailure(const std::exception* error) noexcept {
  std::fprintf(stderr, "Release failed: %s\n", error ? error->what() : "unknown exception");
}

size_t LiveObjectCount() {
  TLiveList& list = LiveObjects();
  std::lock_guard guard(list.Lock);
  return list.Count;
}

std::u16string BuildLeakReport() {
  struct Entry {
    std::string Name;
    size_t Count;
    size_t Size;
  };
  constexpr size_t MaxClasses = 128;
  std::vector<Entry> table;
  bool overflow = false;
  TLiveList& list = LiveObjects();
  {
    std::lock_guard guard(list.Lock);
    for (TRefObject* object = list.First; object; object = object->NextLive) {
      std::string name = object->ClassName();
      Entry* found = nullptr;
      for (Entry& entry : table)
        if (entry.Name == name) {
          found = &entry;
          break;
        }
      if (found)
        ++found->Count;
      else if (table.size() < MaxClasses)
        table.push_back({name, 1, object->InstanceSize()});
      else
        overflow = true;
    }
  }
  std::string text;
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    text += it->Name + ": " + std::to_string(it->Count) + " (" + std::to_string(it->Count * it->Size) + " bytes)\r\n";
  if (overflow) text += "...";
  return AsciiToUnicode(text);
}

void ReportLeaks() {
  std::u16string text = BuildLeakReport();
  if (text.empty()) return;
  std::string content = "Memory Leaks\r\n\r\n" + UnicodeToStdUtf8(text);
  std::FILE* file = std::fopen("memleaks.txt", "wb");
  if (!file) return;
  bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  written = std::fclose(file) == 0 && written;
  if (written) ShellAPI().OpenDocument(u"memleaks.txt");
}

void InitSysObj() {
  // Scaling is the display layer's concern on this platform; nothing to ask.
}

void DoneSysObj() {
  if (!SkipLeakReport) ReportLeaks();
}

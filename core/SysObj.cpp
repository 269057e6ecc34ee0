#include "core/SysObj.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/ShellAPI.h"

const TGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::atomic<bool> SkipLeakReport{false};

namespace {
// LeakSanitizer counts what the live lists hold as reachable, so objects
// left alive on purpose (a thread that did not end in time, a handler kept
// by a test) stay out of its report only while they are listed: sanitizer
// builds list every object.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ListAlways = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ListAlways = true;
#else
constexpr bool ListAlways = false;
#endif
#else
constexpr bool ListAlways = false;
#endif

constexpr const char* SysObjUnit = "SysObj";

UnicodeString Name16(const TRefObject* object) { return AsciiToUnicode(object->ClassName()); }
}  // namespace

// Each thread has a live list of its own. While a leak report is wanted
// (SkipLeakReport not set) every instance from allocation until its memory is
// released is linked into its maker's list; the list's spin lock is only ever
// disputed by a thread releasing an object made on another thread, or by the
// report. Otherwise objects are only counted: the thread that makes one adds
// one to its own list's balance, the thread that frees it takes one off its
// own, so neither takes a lock or a locked instruction. A list outlives its
// thread (its objects may live on) and is taken over by the next thread that
// starts. Lists sit on cache lines of their own: their owners write them all
// the time.
struct alignas(64) TLiveList {
  std::atomic<bool> Busy{false};
  TRefObject* First = nullptr;
  TRefObject* Last = nullptr;
  // Objects made minus objects freed by the owning threads; only the owner
  // writes it, except on the list shared by threads that are ending.
  std::atomic<int64_t> Balance{0};
  TLiveList* NextList = nullptr;  // every list ever made, for the report
  bool Owned = false;             // a running thread links into it
  bool Shared = false;            // written by several threads at once

  void AddBalance(int64_t delta) {
    if (Shared)
      Balance.fetch_add(delta, std::memory_order_relaxed);
    else
      Balance.store(Balance.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  }

  void Lock() {
    while (Busy.exchange(true, std::memory_order_acquire))
      while (Busy.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void Unlock() { Busy.store(false, std::memory_order_release); }

  void Insert(TRefObject* object) {
    Lock();
    object->Live = this;
    if (Last) {
      object->PrevLive = Last;
      Last->NextLive = object;
    } else {
      if (First) {
        Unlock();
        AssertFailure(u"Unknown ClassLeaks Engine Error", SysObjUnit, 263);
      }
      First = object;
      object->PrevLive = nullptr;
    }
    Last = object;
    object->NextLive = nullptr;
    Unlock();
  }

  void Remove(TRefObject* object) {
    Lock();
    const char16_t* fault = nullptr;
    int line = 0;
    if (First == object) {
      First = object->NextLive;
    } else if (!object->PrevLive) {
      fault = u".Free ", line = 280;
    } else {
      object->PrevLive->NextLive = object->NextLive;
    }
    if (!fault) {
      if (Last == object) {
        Last = object->PrevLive;
      } else if (!object->NextLive) {
        fault = u".Free ", line = 285;
      } else {
        object->NextLive->PrevLive = object->PrevLive;
      }
    }
    if (!fault) {
      object->PrevLive = nullptr;
      object->NextLive = nullptr;
      if ((First == nullptr) != (Last == nullptr)) line = 290;
    }
    Unlock();
    if (fault) AssertFailure(u"Possible duplicate " + Name16(object) + fault, SysObjUnit, line);
    if (line) AssertFailure(u"", SysObjUnit, line);
  }
};

namespace {
// The lists of all threads. Never destroyed: objects may be released during
// static destruction.
struct TLiveLists {
  std::mutex Lock;  // guards the chain and the Owned flags
  TLiveList* Lists = nullptr;
};

TLiveLists& AllLists() {
  static TLiveLists* lists = new TLiveLists;
  return *lists;
}

// A list no running thread links into, or a new one.
TLiveList* TakeList() {
  TLiveLists& all = AllLists();
  std::lock_guard guard(all.Lock);
  TLiveList* list = all.Lists;
  while (list && list->Owned) list = list->NextList;
  if (!list) {
    list = new TLiveList;
    // Appended, so that the report walks the lists in the order made.
    TLiveList** tail = &all.Lists;
    while (*tail) tail = &(*tail)->NextList;
    *tail = list;
  }
  list->Owned = true;
  return list;
}

thread_local TLiveList* ThreadList = nullptr;
thread_local bool ThreadEnded = false;

// Gives the thread's list up when the thread ends.
struct TThreadListOwner {
  ~TThreadListOwner() {
    ThreadEnded = true;
    TLiveList* list = std::exchange(ThreadList, nullptr);
    if (!list) return;
    std::lock_guard guard(AllLists().Lock);
    list->Owned = false;
  }
};

// The first object of a thread, or one made or freed while the thread ends.
[[gnu::noinline]] TLiveList* TakeThreadList() {
  // Objects made while the thread ends go to a list shared by such late
  // makers (its lock keeps them apart).
  if (ThreadEnded) {
    static TLiveList* late = [] {
      TLiveList* list = TakeList();
      list->Shared = true;
      return list;
    }();
    return late;
  }
  thread_local TThreadListOwner owner;
  ThreadList = TakeList();
  return ThreadList;
}

inline TLiveList* CurrentList() {
  TLiveList* list = ThreadList;
  return list ? list : TakeThreadList();
}

template <class TVisit>
void ForEachList(TVisit&& visit) {
  TLiveLists& all = AllLists();
  std::lock_guard guard(all.Lock);
  for (TLiveList* list = all.Lists; list; list = list->NextList) {
    list->Lock();
    visit(*list);
    list->Unlock();
  }
}
}  // namespace

TRefObject::TRefObject() {
  TLiveList* list = CurrentList();
  if (ListAlways || !SkipLeakReport.load(std::memory_order_relaxed)) list->Insert(this);
  list->AddBalance(1);
}

TRefObject::~TRefObject() = default;

void TRefObject::ReportMissingCreate() { AssertFailure(u"No Inherited Create call at " + Name16(this), SysObjUnit, 227); }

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

void TRefObject::Free() { Destroy(true); }

void TRefObject::Dispose() { Flags |= DisposeRan; }

void TRefObject::Destroy(bool outermost) {
  int32_t count = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count > 0) return;
  if (count < 0 && (Flags & ReportDoubleFree))
    AssertFailure(u"Dupliacte free or _release at " + Name16(this), SysObjUnit, 193);
  DisposeAndFree(outermost);
}

void TRefObject::DisposeAndFree(bool outermost) {
  try {
    Dispose();
  } catch (...) {
    AssertFailure(u"Unhandled Exception at \"" + Name16(this) + u"\" Disposing", SysObjUnit, 199);
  }
  if (!(Flags & CreateRan)) AssertFailure(u"Error: inherited " + Name16(this) + u".Create not called!", SysObjUnit, 203);
  if (!(Flags & DisposeRan)) AssertFailure(u"Error: inherited " + Name16(this) + u".Dispose not called!", SysObjUnit, 204);
  if (outermost) ReleaseInstance();
}

void TRefObject::FreeInstance() {
  if (RefCount.load(std::memory_order_acquire) != 0) return;
  if (Live) Live->Remove(this);
  CurrentList()->AddBalance(-1);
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
  int64_t count = 0;
  ForEachList([&](TLiveList& list) { count += list.Balance.load(std::memory_order_relaxed); });
  return static_cast<size_t>(std::max<int64_t>(count, 0));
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
  ForEachList([&](TLiveList& list) {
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
  });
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

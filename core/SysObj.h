// Reference-counted object base and the smart pointer that owners hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/sxExceptions.h"
#include "core/sxTypes.h"

extern const TGUID IID_IUnknown;

// Base of nearly every class. An object is made by New<T>(...) with one
// reference owned by its creator; AddRef adds one, Release and Free each drop
// exactly one. When the last goes, the virtual Dispose chain runs once and the
// memory is released.
//
// Construction is two-phase so that a failing Create still runs the Dispose
// chain of the most-derived class: the C++ constructor only leaves members
// empty, then New calls T::Create(args...), which must call its parent's
// Create first (TRefObject::Create sets the count to 1).
std::u16string BuildLeakReport();

struct TLiveList;

class TRefObject {
 public:
  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;
  virtual ~TRefObject();

  // Null-safe: AddRef(nullptr) is 0.
  static int32_t AddRef(TRefObject* object) { return object ? object->AddRef() : 0; }
  int32_t AddRef();
  // Adds a reference only while one is held (count above 0), for registries
  // that find objects whose last release may be under way on another
  // thread; false when the object is going.
  bool TryAddRef();
  // Drops one reference and returns the new count; at 0 the object is gone.
  int32_t Release() {
    int32_t count = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) DisposeAndFree(true);
    return count;
  }
  // Drops one reference; an object others still hold lives on.
  void Free();
  static void Free(TRefObject* object) {
    if (object) object->Free();
  }

  int32_t GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }
  // The class name without namespaces, as the checks and the leak report show it.
  std::string ClassName() const;
  size_t InstanceSize() const { return Size; }

  // IUnknown: only IID_IUnknown unless a descendant offers more.
  virtual HRESULT QueryInterface(const TGUID& iid, void** result);

  // Runs after the outermost Create: reports a skipped inherited Create.
  void AfterConstruction() {
    if (RefCount.load(std::memory_order_relaxed) > 0)
      Flags |= ReportDoubleFree;
    else
      ReportMissingCreate();
  }
  // Runs the Dispose chain of an object whose Create raised (count 1 -> 0).
  void DestroyAfterFailedCreate() noexcept;

  void SetInstanceSize(size_t size) { Size = static_cast<uint32_t>(size); }
  // Unlinks and deletes an object whose construction checks failed, without
  // running Dispose (nothing was made).
  void DiscardUnconstructed() noexcept;

  // Sets the count to 1. Every descendant's Create calls its parent's first.
  // Inline, as AfterConstruction: every object of the system passes here.
  void Create() {
    RefCount.store(1, std::memory_order_relaxed);
    Flags |= CreateRan;
  }

 protected:
  // Frees or releases what the object owns, then calls the parent's Dispose
  // last. Must accept members that were never made.
  virtual void Dispose();
  // Gives the memory back after the last release's Dispose chain. A class
  // whose instances must stay readable for a while (handlers of an event
  // being dispatched) overrides it and calls FreeInstance later.
  virtual void ReleaseInstance() { FreeInstance(); }
  // Deletes the object when no reference is left.
  void FreeInstance();

 private:
  // Drops one reference; at the last runs DisposeAndFree.
  void Destroy(bool outermost);
  // The last reference is gone: the Dispose chain and its checks, then the
  // memory when outermost.
  void DisposeAndFree(bool outermost);

  [[gnu::cold, gnu::noinline]] void ReportMissingCreate();

  static constexpr uint8_t CreateRan = 1;
  static constexpr uint8_t ReportDoubleFree = 2;
  static constexpr uint8_t DisposeRan = 4;

  friend struct TLiveList;
  friend std::u16string BuildLeakReport();
  std::atomic<int32_t> RefCount{0};
  uint32_t Size = 0;
  TLiveList* Live = nullptr;  // the list the object is on
  TRefObject* PrevLive = nullptr;
  TRefObject* NextLive = nullptr;
  // Last: a descendant's first small members fill the padding behind it.
  uint8_t Flags = 0;
};

// Owning pointer: holds one reference. Adopt takes over a reference the
// caller already owns; Share adds a new one. The two names make every
// ownership transfer visible.
template <class T>
class TRef {
 public:
  TRef() = default;
  TRef(std::nullptr_t) {}
  TRef(const TRef& other) : Ptr(other.Ptr) { TRefObject::AddRef(Ptr); }
  TRef(TRef&& other) noexcept : Ptr(std::exchange(other.Ptr, nullptr)) {}
  template <class U>
  TRef(const TRef<U>& other) : Ptr(other.get()) { TRefObject::AddRef(Ptr); }
  template <class U>
  TRef(TRef<U>&& other) noexcept : Ptr(other.Detach()) {}
  ~TRef() { ReleasePtr(Ptr); }

  TRef& operator=(TRef other) noexcept {
    std::swap(Ptr, other.Ptr);
    return *this;
  }

  static TRef Adopt(T* object) {
    TRef ref;
    ref.Ptr = object;
    return ref;
  }
  static TRef Share(T* object) {
    TRefObject::AddRef(object);
    return Adopt(object);
  }

  T* get() const { return Ptr; }
  T* operator->() const { return Ptr; }
  T& operator*() const { return *Ptr; }
  explicit operator bool() const { return Ptr != nullptr; }
  // Gives up the reference without dropping it.
  T* Detach() { return std::exchange(Ptr, nullptr); }
  void reset() { ReleasePtr(std::exchange(Ptr, nullptr)); }

  friend bool operator==(const TRef& a, const TRef& b) { return a.Ptr == b.Ptr; }
  friend bool operator==(const TRef& a, std::nullptr_t) { return a.Ptr == nullptr; }

 private:
  static void ReleasePtr(T* object) noexcept;
  T* Ptr = nullptr;
};

// A failure in the last release of an owner going out of scope cannot leave a
// destructor; it is reported through this hook (stderr until the log exists).
void ReportReleaseFailure(const std::exception* error) noexcept;

template <class T>
void TRef<T>::ReleasePtr(T* object) noexcept {
  if (!object) return;
  try {
    // Qualified: a descendant may have a Release of its own (a mutex's).
    object->TRefObject::Release();
  } catch (const std::exception& e) {
    ReportReleaseFailure(&e);
  } catch (...) {
    ReportReleaseFailure(nullptr);
  }
}

// Makes a T with one reference held by the returned owner.
template <class T, class... Args>
TRef<T> New(Args&&... args) {
  T* object = new T();
  object->SetInstanceSize(sizeof(T));
  try {
    object->Create(std::forward<Args>(args)...);
  } catch (...) {
    object->DestroyAfterFailedCreate();
    throw;
  }
  try {
    object->AfterConstruction();
  } catch (...) {
    object->DiscardUnconstructed();
    throw;
  }
  return TRef<T>::Adopt(object);
}

// Leak report: one line per class still alive, "Name: count (bytes bytes)".
// The text is empty when nothing leaked.
std::u16string BuildLeakReport();
// Writes the report to "memleaks.txt" in the current folder and shows it.
void ReportLeaks();
// Set by the program's main block: a released build writes no report, and
// objects made while it is set are only counted, not put on the live lists
// that the report walks (the lists cost every creation and release a lock).
extern std::atomic<bool> SkipLeakReport;
// Number of live TRefObject instances, listed or only counted.
size_t LiveObjectCount();

// Unit start and end.
void InitSysObj();
void DoneSysObj();

#include "core/SysObj.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

int DisposeCount = 0;

class TCounted : public TRefObject {
 protected:
  void Dispose() override {
    ++DisposeCount;
    TRefObject::Dispose();
  }
};

class TSkipsCreate : public TRefObject {
 public:
  void Create() {}  // forgets the inherited Create
};

class TSkipsDispose : public TRefObject {
 protected:
  void Dispose() override {}
};

class TThrowsInDispose : public TRefObject {
 protected:
  void Dispose() override { throw TCommonException(u"boom"); }
};

// Owns a member made in Create; Create fails after it.
class TFailsInCreate : public TRefObject {
 public:
  void Create(bool fail) {
    TRefObject::Create();
    Member = New<TCounted>();
    if (fail) throw TCommonException(u"create failed");
  }
  TRef<TCounted> Member;

 protected:
  void Dispose() override {
    ++DisposeCount;
    Member.reset();  // may be empty when Create failed early
    TRefObject::Dispose();
  }
};

class TSized40 : public TRefObject {
  [[maybe_unused]] char Payload[sizeof(TRefObject) < 40 ? 40 - sizeof(TRefObject) : 1] = {};
};

// Sanitizer builds list every object (see SysObj.cpp).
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

// The leak report is wanted here, so objects go on the live lists, as in a
// debug run; the mode each test program chose comes back afterwards.
class SysObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DisposeCount = 0;
    SkipLeakReport = false;
  }
  void TearDown() override { SkipLeakReport = Skipped; }
  bool Skipped = SkipLeakReport;
};

TEST_F(SysObjTest, AddRefOnNullIsZero) { EXPECT_EQ(TRefObject::AddRef(nullptr), 0); }

TEST_F(SysObjTest, FreeDropsOneReferenceOnly) {
  TCounted* object = New<TCounted>().Detach();
  EXPECT_EQ(object->AddRef(), 2);
  object->Free();
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(DisposeCount, 0);
  size_t live = LiveObjectCount();
  object->Free();
  EXPECT_EQ(DisposeCount, 1);
  EXPECT_EQ(LiveObjectCount(), live - 1);
}

TEST_F(SysObjTest, ReleaseOfLastReferenceDisposesOnce) {
  TCounted* object = New<TCounted>().Detach();
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(DisposeCount, 1);
}

// Asks for a reference of its own while going, as a registry lookup racing
// with the last release would.
class TLooksUpItselfWhileGoing : public TRefObject {
 public:
  static inline bool Revived = true;

 protected:
  void Dispose() override {
    Revived = TryAddRef();
    TRefObject::Dispose();
  }
};

TEST_F(SysObjTest, TryAddRefOnlyWhileReferenced) {
  TRef<TLooksUpItselfWhileGoing> object = New<TLooksUpItselfWhileGoing>();
  EXPECT_TRUE(object->TryAddRef());
  EXPECT_EQ(object->GetRefCount(), 2);
  object->Release();
  object.reset();
  EXPECT_FALSE(TLooksUpItselfWhileGoing::Revived);
}

TEST_F(SysObjTest, OwnersShareAndAdopt) {
  TRef<TCounted> a = New<TCounted>();
  {
    TRef<TCounted> b = a;
    TRef<TRefObject> c = TRef<TRefObject>::Share(a.get());
    EXPECT_EQ(a->GetRefCount(), 3);
  }
  EXPECT_EQ(a->GetRefCount(), 1);
  a.reset();
  EXPECT_EQ(DisposeCount, 1);
}

TEST_F(SysObjTest, SkippedInheritedCreateIsReported) {
  try {
    New<TSkipsCreate>();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "No Inherited Create call at TSkipsCreate (SysObj, line 227)");
  }
}

TEST_F(SysObjTest, SkippedInheritedDisposeIsReported) {
  TSkipsDispose* object = New<TSkipsDispose>().Detach();
  try {
    object->Free();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Error: inherited TSkipsDispose.Dispose not called! (SysObj, line 204)");
  }
  // The check stops the release: the memory stays; give it back by hand.
  object->DiscardUnconstructed();
}

TEST_F(SysObjTest, ExceptionInDisposeSurfacesAndObjectStays) {
  TThrowsInDispose* object = New<TThrowsInDispose>().Detach();
  size_t live = LiveObjectCount();
  try {
    object->Release();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Unhandled Exception at \"TThrowsInDispose\" Disposing (SysObj, line 199)");
  }
  EXPECT_EQ(LiveObjectCount(), live);
  object->DiscardUnconstructed();
}

TEST_F(SysObjTest, FailingCreateRunsDisposeChainOnce) {
  size_t live = LiveObjectCount();
  EXPECT_THROW(New<TFailsInCreate>(true), TCommonException);
  // The outer object and its member are both disposed and gone.
  EXPECT_EQ(DisposeCount, 2);
  EXPECT_EQ(LiveObjectCount(), live);
  TRef<TFailsInCreate> fine = New<TFailsInCreate>(false);
  EXPECT_TRUE(fine->Member);
}

TEST_F(SysObjTest, LeakReportCountsInstancesAndBytes) {
  TRef<TSized40> a = New<TSized40>(), b = New<TSized40>(), c = New<TSized40>();
  std::string report = UnicodeToStdUtf8(BuildLeakReport());
  std::string bytes = std::to_string(3 * sizeof(TSized40));
  EXPECT_NE(report.find("TSized40: 3 (" + bytes + " bytes)\r\n"), std::string::npos) << report;
}

// Threads make and free objects at once, and free each other's: every
// object leaves the live lists again and the report counts what is alive,
// wherever it was made. Threads that end leave their objects on the lists.
// Objects that are only counted (no report wanted) keep the count right too.
class SysObjThreadsTest : public SysObjTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SysObjThreadsTest, ThreadsMakeAndFreeObjectsAtOnce) {
  const bool listed = GetParam();
  SkipLeakReport = !listed;
  size_t live = LiveObjectCount();
  std::string before = UnicodeToStdUtf8(BuildLeakReport());
  constexpr int Threads = 8, PerThread = 20000;
  std::vector<std::vector<TRef<TSized40>>> kept(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < PerThread; ++i) {
        TRef<TSized40> object = New<TSized40>();
        if (i % 100 == 0) kept[size_t(t)].push_back(std::move(object));
      }
    });
  for (std::thread& thread : threads) thread.join();
  size_t keptCount = size_t(Threads) * (PerThread / 100);
  EXPECT_EQ(LiveObjectCount(), live + keptCount);
  std::string report = UnicodeToStdUtf8(BuildLeakReport());
  if (listed) {
    EXPECT_NE(report.find("TSized40: " + std::to_string(keptCount) + " ("), std::string::npos) << report;
  } else if (!ListAlways) {
    EXPECT_EQ(report, before);  // counted objects are not on the lists
  }
  // Freed by other threads than their makers, while new threads make more.
  threads.clear();
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&kept, t] {
      kept[size_t((t + 1) % Threads)].clear();
      for (int i = 0; i < PerThread; ++i) New<TSized40>();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(LiveObjectCount(), live);
}

INSTANTIATE_TEST_SUITE_P(SysObj, SysObjThreadsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Listed" : "CountedOnly");
                         });

// A listed object freed while nothing is listed any more, and the other way
// round: each leaves the list it is on and the count.
TEST_F(SysObjTest, ModeChangesWhileObjectsLive) {
  size_t live = LiveObjectCount();
  TRef<TSized40> listed = New<TSized40>();
  SkipLeakReport = true;
  TRef<TSized40> counted = New<TSized40>();
  EXPECT_EQ(LiveObjectCount(), live + 2);
  SkipLeakReport = false;
  std::string report = UnicodeToStdUtf8(BuildLeakReport());
  EXPECT_NE(report.find(ListAlways ? "TSized40: 2 (" : "TSized40: 1 ("), std::string::npos) << report;
  counted.reset();
  listed.reset();
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(UnicodeToStdUtf8(BuildLeakReport()).find("TSized40"), std::string::npos);
}

TEST_F(SysObjTest, QueryInterfaceOffersIUnknownOnly) {
  TRef<TCounted> object = New<TCounted>();
  void* result = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, &result), S_OK);
  EXPECT_EQ(result, object.get());
  EXPECT_EQ(object->GetRefCount(), 2);
  object->Release();
  TGUID other{1, 2, 3, {}};
  EXPECT_EQ(object->QueryInterface(other, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
}

}  // namespace

namespace {
// A class with a Release of its own (as a mutex has) must still be released
// as an object by its owners.
class TOwnRelease : public TCounted {
 public:
  bool Release() { return false; }
};

TEST_F(SysObjTest, OwnersReleaseTheObjectNotAHomonym) {
  { TRef<TOwnRelease> object = New<TOwnRelease>(); }
  EXPECT_EQ(DisposeCount, 1);
}
}  // namespace

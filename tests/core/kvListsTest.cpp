/*
 * Exercises TList through a fixture that gives each test a fresh list and resets a global dispose
 * counter. Most items are integers cast to pointers, so contents compare as plain numbers. The
 * ref-counted item classes count, add or look at the list variable while being disposed, which
 * shows what FreeAll, FreeAllDetached, Clear and FreeListItems release and when. Other tests cover
 * bounds handling, capacity growth, ordering operations, assertion failures, type search and
 * sorting.
 */
#include "core/kvLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

// Stores a number as an opaque pointer; Contents casts it back, so the round trip must be exact
// for comparisons to hold.
void* P(intptr_t value) { return reinterpret_cast<void*>(value); }

// Incremented by every TCountedItem disposal, TOtherItem included; SetUp resets it so each test
// sees only its own releases.
int ListItemDisposeCount = 0;

class TCountedItem : public TRefObject {
 protected:
  void Dispose() override {
    ++ListItemDisposeCount;
    TRefObject::Dispose();
  }
};

// Descendant used to show that FindInstanceOf matches subclasses.
class TOtherItem : public TCountedItem {};

// Adds a new item to a list while it is being disposed.
class TAddsOnDispose : public TRefObject {
 public:
  void Create(TList* target) {
    TRefObject::Create();
    Target = target;
  }
  TList* Target = nullptr;

 protected:
  void Dispose() override {
    // Runs during the list's own cleanup, so the new item lands in the list being freed; Detach
    // hands its only reference to the list.
    Target->Add(New<TCountedItem>().Detach());
    TRefObject::Dispose();
  }
};

// Looks at the owner's variable while being disposed.
class TWatchesVariable : public TRefObject {
 public:
  void Create(TRef<TList>* variable, bool fail, bool* sawEmptyVariable) {
    TRefObject::Create();
    Variable = variable;
    Fail = fail;
    SawEmptyVariable = sawEmptyVariable;
  }
  TRef<TList>* Variable = nullptr;
  bool Fail = false;
  bool* SawEmptyVariable = nullptr;

 protected:
  void Dispose() override {
    *SawEmptyVariable = *Variable == nullptr;
    TRefObject::Dispose();
    // Throws only after the base disposal, so the test can check that the variable is restored
    // even when a release fails.
    if (Fail) throw TCommonException(u"dispose failed");
  }
};

// Snapshot by index; nil slots come out as 0.
std::vector<intptr_t> Contents(const TList& list) {
  std::vector<intptr_t> values;
  for (int32_t i = 0; i < list.Count(); ++i) values.push_back(reinterpret_cast<intptr_t>(list.GetItem(i)));
  return values;
}

class kvListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ListItemDisposeCount = 0;
    // A new list per test; dropping the TRef does not free raw items, as
    // ClearAndDisposeLeaveItemsAlive shows.
    List = New<TList>();
  }
  void Fill(std::initializer_list<intptr_t> values) {
    for (intptr_t v : values) List->Add(P(v));
  }
  TRef<TList> List;
};

TEST_F(kvListsTest, OutOfRangeAccessYieldsNilAndChangesNothing) {
  EXPECT_EQ(List->First(), nullptr);
  EXPECT_EQ(List->Last(), nullptr);
  Fill({1, 2, 3});
  // -1, Count and far past it all read as nil, and Delete and ExtractAt do nothing on them rather
  // than failing as SetItem does.
  for (int32_t index : {-1, 3, 100}) {
    EXPECT_EQ(List->GetItem(index), nullptr) << index;
    EXPECT_EQ(List->ExtractAt(index), nullptr) << index;
    List->Delete(index);
  }
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(List->First(), P(1));
  EXPECT_EQ(List->Last(), P(3));
}

TEST_F(kvListsTest, CapacityGrowsInTheFixedSteps) {
  std::vector<int32_t> capacities;
  for (int i = 0; i < 700; ++i) {
    List->Add(P(i));
    // Records each distinct capacity: steps of 4 up to 12, steps of 16 up to 76, then doubling;
    // 1216 is the first that holds 700.
    if (capacities.empty() || capacities.back() != List->Capacity()) capacities.push_back(List->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304, 608, 1216}));
}

TEST_F(kvListsTest, SetCountSetsExactCapacityAndClearsDroppedSlots) {
  for (int i = 1; i <= 13; ++i) List->Add(P(i));
  EXPECT_EQ(List->Capacity(), 28);
  // The 13 items leave capacity at 28; SetCount sets capacity to exactly 100, not a growth step,
  // and the new slots read nil.
  List->SetCount(100);
  EXPECT_EQ(List->Capacity(), 100);
  EXPECT_EQ(List->Count(), 100);
  EXPECT_EQ(List->GetItem(13), nullptr);

  // Shrinking to 5 and growing to 8 shows the dropped slots were cleared, while capacity stays at
  // 100.
  List->SetCount(5);
  List->SetCount(8);
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(List->Capacity(), 100);

  // A negative count and MaxListCount are refused without an error, leaving count 8.
  for (int32_t ignored : {-1, TList::MaxListCount}) {
    List->SetCount(ignored);
    EXPECT_EQ(List->Count(), 8);
  }
}

TEST_F(kvListsTest, InsertDeleteAndRemoveKeepOrder) {
  Fill({1, 2, 3});
  // Insert accepts 0..Count inclusive; anything outside returns false and changes nothing.
  EXPECT_TRUE(List->Insert(0, P(10)));
  EXPECT_TRUE(List->Insert(2, P(20)));
  EXPECT_TRUE(List->Insert(List->Count(), P(30)));  // appends
  EXPECT_FALSE(List->Insert(List->Count() + 1, P(40)));
  EXPECT_FALSE(List->Insert(-1, P(40)));
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{10, 1, 20, 2, 3, 30}));

  List->Delete(0);
  // After Delete(0) the list is 1,20,2,3,30, so 20 comes out and Remove reports 3's former index
  // 2.
  EXPECT_EQ(List->ExtractAt(1), P(20));
  EXPECT_EQ(List->Remove(P(3)), 2);
  EXPECT_EQ(List->Remove(P(99)), -1);
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{1, 2, 30}));
  // The slots given up hold nil again.
  List->SetCount(6);
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{1, 2, 30, 0, 0, 0}));

  // Gives 30,2,1,0,0,0; IndexOf returns the first match, so nil is found at 3.
  List->Exchange(0, 2);
  EXPECT_EQ(List->IndexOf(P(1)), 2);
  EXPECT_EQ(List->IndexOf(nullptr), 3);
}

TEST_F(kvListsTest, StoringOutsideTheListIsAnAssertionFailure) {
  Fill({1});
  try {
    List->SetItem(1, P(2));
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Assertion failed (kvLists, line 307)");
  }
  try {
    List->SetItemGrow(-1, P(2));
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Assertion failed (kvLists, line 478)");
  }
  EXPECT_THROW(List->Exchange(0, 5), EAssertionFailed);

  // Writing past the end raises Count to index+1 and fills the gap with nil; within range it just
  // overwrites.
  List->SetItemGrow(4, P(5));
  EXPECT_EQ(Contents(*List), (std::vector<intptr_t>{1, 0, 0, 0, 5}));
  List->SetItemGrow(0, P(7));
  EXPECT_EQ(List->Count(), 5);
  EXPECT_EQ(List->First(), P(7));
}

TEST_F(kvListsTest, GrowthRefusedAtTheLimitChangesNothing) {
  EXPECT_FALSE(List->GrowBy(0));
  EXPECT_FALSE(List->GrowBy(-3));
  EXPECT_FALSE(List->GrowBy(TList::MaxListCount));
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->Capacity(), 0);
}

TEST_F(kvListsTest, FreeAllReleasesEveryEntryAndSkipsNil) {
  // The extra reference lets the two entries each drop one, so FreeAll disposes shared once; with
  // the other item that makes 2, and the nil entry is skipped.
  TCountedItem* shared = New<TCountedItem>().Detach();
  shared->AddRef();
  List->Add(shared);
  List->Add(nullptr);
  List->Add(shared);  // two entries: two references dropped
  List->Add(New<TCountedItem>().Detach());
  List->FreeAll();
  EXPECT_EQ(ListItemDisposeCount, 2);
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->Capacity(), 0);
}

TEST_F(kvListsTest, ClearAndDisposeLeaveItemsAlive) {
  TRef<TCountedItem> item = New<TCountedItem>();
  List->Add(item.get());
  List->Clear();
  List->Add(item.get());
  // Neither Clear nor destroying the list released the item: only the test's reference remains.
  List.reset();
  EXPECT_EQ(ListItemDisposeCount, 0);
  EXPECT_EQ(item->GetRefCount(), 1);
}

TEST_F(kvListsTest, FreeAllDetachedKeepsItemsAddedDuringClean_up) {
  List->Add(New<TAddsOnDispose>(List.get()).Detach());
  List->Add(New<TCountedItem>().Detach());
  // The first item's disposal adds a newcomer that stays undisposed; the AddsOnDispose item itself
  // is not counted, so the count is 1 until the later FreeAll.
  List->FreeAllDetached();
  EXPECT_EQ(ListItemDisposeCount, 1);
  ASSERT_EQ(List->Count(), 1);
  List->FreeAll();
  EXPECT_EQ(ListItemDisposeCount, 2);
}

TEST_F(kvListsTest, FreeListItemsHidesTheListAndAlwaysPutsItBack) {
  // Runs once with a normal release and once with a throwing one; in both the variable reads nil
  // during disposal and holds the same list afterwards.
  for (bool fail : {false, true}) {
    TRef<TList> variable = New<TList>();
    TList* original = variable.get();
    bool sawEmptyVariable = false;
    variable->Add(New<TWatchesVariable>(&variable, fail, &sawEmptyVariable).Detach());
    if (fail) {
      EXPECT_THROW(FreeListItems(variable), EAssertionFailed);
    } else {
      EXPECT_EQ(FreeListItems(variable), original);
      EXPECT_EQ(variable->Count(), 0);
    }
    EXPECT_EQ(variable.get(), original) << fail;
    EXPECT_TRUE(sawEmptyVariable) << fail;
  }
}

TEST_F(kvListsTest, FindInstanceOfFindsDescendants) {
  TRef<TCountedItem> plain = New<TCountedItem>();
  TRef<TOtherItem> other = New<TOtherItem>();
  List->Add(nullptr);
  List->Add(plain.get());
  List->Add(other.get());
  int32_t index = -1;
  EXPECT_TRUE(List->FindInstanceOf<TCountedItem>(index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(List->FindInstanceOf<TOtherItem>(index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(List->FindInstanceOf<TList>(index));
  // On failure the index is left at Count, 3 here.
  EXPECT_EQ(index, 3);
}

int32_t CompareValues(const void* a, const void* b) {
  intptr_t x = reinterpret_cast<intptr_t>(a);
  intptr_t y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int32_t CompareCalls = 0;
// Counting calls shows that sorting an empty or one-item list makes no comparisons.
int32_t CountingCompare(const void* a, const void* b) {
  ++CompareCalls;
  return CompareValues(a, b);
}

TEST_F(kvListsTest, SortOrdersItemsAndSkipsShortLists) {
  CompareCalls = 0;
  List->Sort(&CountingCompare);
  Fill({5});
  List->Sort(&CountingCompare);
  EXPECT_EQ(CompareCalls, 0);

  List->Clear();
  std::vector<intptr_t> expected;
  for (intptr_t i = 0; i < 300; ++i) {
    // A modular formula gives 300 values out of order; std::sort on a copy is the reference.
    List->Add(P((i * 7919) % 301));
    expected.push_back((i * 7919) % 301);
  }
  std::sort(expected.begin(), expected.end());
  List->Sort(&CompareValues);
  EXPECT_EQ(Contents(*List), expected);

  intptr_t calls = 0;
  // SortWithMethod takes a capturing callable; swapping its arguments reverses the order.
  List->SortWithMethod([&calls](const void* a, const void* b) {
    ++calls;
    return CompareValues(b, a);  // descending
  });
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Contents(*List), expected);
  EXPECT_GT(calls, 0);
}

}  // namespace

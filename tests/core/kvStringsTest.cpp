/*
 * Tests TStringList: entries that may hold no item, sorting and the sorted flag, case folding,
 * insertion bounds, ownership of attached objects, copying between lists, and the IStrings
 * interface. The fixture gives each test a fresh list and resets ObjectsDisposed, which TAttached
 * increments whenever one is disposed, so each test's counts cover only its own objects. Texts
 * turns a list into UTF-8 strings for comparison.
 */
#include "core/kvStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(TStringList& list) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < list.GetCount(); ++i) texts.push_back(UnicodeToStdUtf8(list.GetString(i)));
  return texts;
}

// Global count of disposed TAttached objects, reset in SetUp.
int ObjectsDisposed = 0;
class TAttached : public TRefObject {
 protected:
  void Dispose() override {
    ++ObjectsDisposed;
    TRefObject::Dispose();
  }
};

class kvStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ObjectsDisposed = 0;
    List = New<TStringList>();
  }
  void AddAll(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts) List->Add(text);
  }
  TRef<TStringList> List;
};

TEST_F(kvStringsTest, EmptyEntriesReadEmptyAndSortFirst) {
  // SetCount adds entries without items; reading entry 1 gives it an item.
  List->SetCount(3);
  EXPECT_EQ(List->GetString(1), u"");
  // Only entry 1 has an item now; it sorts after the two empty entries.
  EXPECT_EQ(List->Compare(0, 1), -1);
  EXPECT_EQ(List->Compare(1, 0), 1);
  EXPECT_EQ(List->Compare(0, 2), 0);
  TStringItem* made = List->GetItem(1);
  List->Sort();
  // Sort moves the item itself: the same pointer ends at index 2.
  EXPECT_EQ(List->GetItem(2), made);
  // Out-of-range indexes read as empty text and a null item rather than raising.
  EXPECT_EQ(List->GetString(-1), u"");
  EXPECT_EQ(List->GetString(3), u"");
  EXPECT_EQ(List->GetItem(3), nullptr);
}

TEST_F(kvStringsTest, SortedListKeepsOrderAndDuplicates) {
  List->SetSorted(true);
  AddAll({u"b", u"a"});
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "b"}));
  // A duplicate goes before its equal, so Add returns index 0.
  EXPECT_EQ(List->Add(u"a"), 0);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(List->Add(u"c"), 3);

  // Changes that can break the order sort again.
  List->SetString(0, u"z");
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "b", "c", "z"}));
  // In a sorted list the index given to Insert is not kept: "m" lands in order.
  EXPECT_TRUE(List->Insert(0, u"m"));
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "b", "c", "m", "z"}));
}

TEST_F(kvStringsTest, SwitchingSortedOnSortsAtOnce) {
  AddAll({u"c", u"a", u"b"});
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"c", "a", "b"}));
  List->SetSorted(true);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(kvStringsTest, CaseFoldingDecidesMatchesAndOrder) {
  struct TCase {
    bool CaseInsensitive;
    int32_t IndexOfABC;
    std::vector<std::string> Sorted;
  };
  // Case-sensitive order puts "B" before lower case, and folding puts "abc" before "B"; "ä" sorts
  // last in both. "ABC" is found only when folding, sorted or not.
  for (const TCase& c : {TCase{false, -1, {"B", "abc", "ä"}}, TCase{true, 1, {"abc", "B", "ä"}}}) {
    for (bool sorted : {false, true}) {
      TRef<TStringList> list = New<TStringList>();
      list->SetCaseInsensitive(c.CaseInsensitive);
      list->Add(u"ä");
      list->Add(u"abc");
      list->Add(u"B");
      list->SetSorted(sorted);
      if (sorted) {
        EXPECT_EQ(Texts(*list), c.Sorted) << c.CaseInsensitive;
      }
      EXPECT_EQ(list->IndexOf(u"ABC") >= 0, c.IndexOfABC >= 0) << c.CaseInsensitive << sorted;
    }
  }
  // Case folding, not just ASCII: Greek and the long s.
  List->SetCaseInsensitive(true);
  AddAll({u"ΣΟΦΙΑ", u"ſ"});
  EXPECT_EQ(List->IndexOf(u"σοφια"), 0);
  // The long s folds to s, so "S" finds it.
  EXPECT_EQ(List->IndexOf(u"S"), 1);
}

TEST_F(kvStringsTest, EmptyKeyMatchesOnlyEmptyEntriesWhenSorted) {
  AddAll({u"x", u""});
  EXPECT_EQ(List->IndexOf(u""), 1) << "unsorted: the item with empty text matches";
  List->SetSorted(true);
  EXPECT_EQ(List->IndexOf(u""), -1) << "sorted: the empty key matches only empty entries";
  List->SetCount(3);  // adds an empty entry at the end...
  List->Sort();       // ...which sorts first
  EXPECT_EQ(List->IndexOf(u""), 0);
}

TEST_F(kvStringsTest, InsertAtTheEndOnlyWithinRange) {
  AddAll({u"a", u"b"});
  EXPECT_TRUE(List->Insert(2, u"c"));
  // Index 2 equals the count and appends; 4 and -1 are out of range and refused with false.
  EXPECT_FALSE(List->Insert(4, u"d"));
  EXPECT_FALSE(List->Insert(-1, u"d"));
  EXPECT_TRUE(List->Insert(0, u"0"));
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"0", "a", "b", "c"}));
}

TEST_F(kvStringsTest, AttachedObjectsAreNotOwnedUnlessClearAllIsAsked) {
  TAttached* kept = New<TAttached>().Detach();
  List->AddObject(u"a", kept);
  // Delete drops the entry without releasing its object, so nothing is disposed.
  List->Delete(0);
  EXPECT_EQ(ObjectsDisposed, 0);
  EXPECT_EQ(List->ExtractObject(0), nullptr);

  List->AddObject(u"a", kept);
  // ExtractObject hands the object back and removes its entry.
  EXPECT_EQ(List->ExtractObject(0), kept);
  EXPECT_EQ(List->GetCount(), 0);

  List->AddObject(u"a", kept);
  List->AddObject(u"b", kept);  // the same object twice: one release each
  // The reference from New plus this AddRef make two, so the two releases by ClearAll(true) bring
  // the count to zero and dispose the object once.
  kept->AddRef();
  List->SetCount(3);  // an empty entry: skipped
  List->ClearAll(true);
  EXPECT_EQ(ObjectsDisposed, 1);
  EXPECT_EQ(List->GetCount(), 0);

  TAttached* other = New<TAttached>().Detach();
  List->AddObject(u"c", other);
  // ClearAll(false) leaves the object alone, so the test releases it itself.
  List->ClearAll(false);
  EXPECT_EQ(ObjectsDisposed, 1);
  other->Release();
}

TEST_F(kvStringsTest, SetCountKeepsObjectsOfDroppedEntries) {
  TRef<TAttached> object = New<TAttached>();
  AddAll({u"a", u"b"});
  List->AddObject(u"c", object.get());
  List->SetCount(1);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a"}));
  // Dropped entries do not release their objects, so the TRef still holds the only reference.
  EXPECT_EQ(object->GetRefCount(), 1);
  // A negative count is ignored.
  List->SetCount(-1);
  EXPECT_EQ(List->GetCount(), 1);
  List->SetCount(3);
  // New entries past the old end carry no object.
  EXPECT_EQ(List->GetObject(2), nullptr);
}

TEST_F(kvStringsTest, SortRangeAndFindInRangeClampTheRange) {
  AddAll({u"j", u"i", u"h", u"g", u"f", u"e", u"d", u"c", u"b", u"a"});
  // SortRange clamps -5 and 1000 to the list's bounds.
  List->SortRange(-5, 1000);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  int32_t index = -1;
  EXPECT_TRUE(List->FindInRange(u"j", -3, 99, index));
  EXPECT_EQ(index, 9);
  EXPECT_FALSE(List->FindInRange(u"j", 0, 4, index));
  // On a miss, index is set to 5, one past the range searched.
  EXPECT_EQ(index, 5);
}

TEST_F(kvStringsTest, AssignAndAddCopyTextAndObjectsButNotFlags) {
  TRef<TAttached> object = New<TAttached>();
  TRef<TStringList> source = New<TStringList>();
  source->Add(u"b");
  source->AddObject(u"a", object.get());
  source->SetCount(3);  // an empty entry gets an item while copied
  List->SetSorted(true);
  List->SetCaseInsensitive(true);
  List->Assign(source.get());
  // Assign keeps the target's sorted flag, so the copied entries come out sorted; the empty source
  // entry arrives as an item with empty text.
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(List->GetObject(1), object.get());
  EXPECT_TRUE(List->GetSorted());
  EXPECT_FALSE(source->GetSorted());

  List->AddStrings(source.get());
  // AddStrings inserts into the sorted order, so each text appears twice side by side.
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"", "", "a", "a", "b", "b"}));

  // Through the interface: strings only, existing items keep their objects.
  List->SetSorted(false);
  List->SetCount(2);
  List->GetItem(1)->SetObject(object.get());
  IStrings* strings = source.get();
  // Through the interface, texts are copied in source order. Existing item 1 keeps its object, and
  // a third entry is added.
  List->AssignStrings(strings);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"b", "a", ""}));
  EXPECT_EQ(List->GetObject(1), object.get());
  List->AddStringsIntf(strings);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"b", "a", "", "b", "a", ""}));
  // Entries added through the interface carry no objects.
  EXPECT_EQ(List->GetObject(4), nullptr);
}

TEST_F(kvStringsTest, InterfaceForwardsToTheList) {
  IStrings* strings = List.get();
  // IntfAddRef returns the new count, 2 with the fixture's reference; IntfRelease below brings it
  // back to 1.
  EXPECT_EQ(strings->IntfAddRef(), 2);
  strings->Add(u"a");
  EXPECT_TRUE(strings->Insert(0, u"b"));
  strings->SetString(1, u"c");
  EXPECT_EQ(strings->GetCount(), 2);
  EXPECT_EQ(strings->GetString(0), u"b");
  strings->Delete(0);
  EXPECT_EQ(Texts(*List), (std::vector<std::string>{"c"}));
  strings->SetCount(0);
  strings->Clear();
  EXPECT_EQ(strings->IntfRelease(), 1);

  StringsAdd(List.get(), u"x");
  // StringsClear with null does nothing, and the list keeps its entry.
  StringsClear(nullptr);
  EXPECT_EQ(List->GetCount(), 1);
  StringsClear(List.get());
  EXPECT_EQ(List->GetCount(), 0);
}

}  // namespace

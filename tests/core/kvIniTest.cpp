/*
 * Tests the in-memory ini tree: items, lists, files that hold sections, and objects that keep an
 * object list of their own. Each test builds a tree with LoadIni or by hand, edits it through the
 * public list and item methods, and checks the result through DescribeIni, SavedText or direct
 * lookups. Lookups are checked to be case-blind and to give the last matching child, and the name
 * hash, the object list and the key insert point are checked to follow each insert, extract, move
 * and rename. The last tests count live objects and kept bytes to check that nodes read into
 * shared pages outlive their tree, that pages are reused by later readings, and that trees can be
 * read and freed on different threads.
 */
#include "core/kvIni.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/kvCaseFolding.h"
#include "tests/core/IniTestUtils.h"

namespace {

// Builds a key that belongs to no list; an empty name makes it a text line, as the "; text" item
// further down shows.
TRef<TIniItem> NewKey(UnicodeStringView name, UnicodeStringView value) {
  TRef<TIniItem> key = New<TIniItem>();
  key->SetNameText(name);
  key->SetString(value);
  return key;
}

TEST(kvIniTest, LastMatchWinsWithoutRegardToCase) {
  // The leading bytes are the UTF-8 mark, so both spellings of the umlaut name are read as Unicode
  // and folded for comparison; the saved text below keeps each key as written and has no mark.
  TRef<TIniFile> file = LoadIni("\xEF\xBB\xBF[Main]\r\nSpeed=1\r\nspeed=2\r\n\xC3\x84rger=3\r\n\xC3\xA4RGER=4");
  ASSERT_TRUE(file);
  TIniList* main = file->FindSection(u"MAIN");
  ASSERT_TRUE(main);
  // Both "Speed" and "speed" match "SPEED"; the later line, value 2, is the one returned.
  EXPECT_EQ(main->ReadString(u"SPEED", u""), u"2");
  EXPECT_EQ(main->ReadString(u"\u00E4rger", u""), u"4");  // folded beyond ASCII
  EXPECT_EQ(SavedText(file.get()), "[Main]\r\nSpeed=1\r\nspeed=2\r\n\xC3\x84rger=3\r\n\xC3\xA4RGER=4\r\n");
  // Text lines and lists are not keys.
  file = LoadIni("[S]\r\nobject k\r\nend\r\n; k");
  // The object k and the text line are skipped: FindKey matches keys only, and a text line has no
  // name.
  EXPECT_EQ(file->FindSection(u"S")->FindKey(u"k"), nullptr);
  // An empty name never matches, so unnamed items cannot be found as keys.
  EXPECT_EQ(file->FindKey(u""), nullptr);
}

TEST(kvIniTest, TypedValues) {
  TRef<TIniItem> item = NewKey(u"k", u"");
  struct TBoolCase {
    UnicodeStringView Value;
    bool Default, Expected;
  };
  // With a false default, "true" and " 1" give false, so words and leading blanks are not read as
  // true; "01" with a true default gives true, and an empty value gives the default.
  for (const TBoolCase& c :
       {TBoolCase{u"1", false, true}, TBoolCase{u"0", true, false}, TBoolCase{u"true", false, false},
        TBoolCase{u"", true, true}, TBoolCase{u" 1", false, false}, TBoolCase{u"01", true, true}}) {
    item->SetString(c.Value);
    EXPECT_EQ(item->GetBool(c.Default), c.Expected) << UnicodeToStdUtf8(c.Value);
  }

  // Floats are written in their shortest form: 2.0 becomes "2", with no point or trailing zeros.
  item->SetFloat(2.0);
  EXPECT_EQ(item->GetRawValue().View(), "2");
  item->SetFloat(-0.25);
  EXPECT_EQ(item->GetRawValue().View(), "-0.25");
  item->SetFloat(1.5);
  EXPECT_EQ(item->GetRawValue().View(), "1.5");
  EXPECT_EQ(item->GetFloat(0), 1.5);
  item->SetInt(-42);
  EXPECT_EQ(item->GetRawValue().View(), "-42");
  EXPECT_EQ(item->GetInt(0), -42);
  item->SetInt64(-5000000000);
  EXPECT_EQ(item->GetInt64(0), -5000000000);
  // -5000000000 does not fit in 32 bits, so GetInt gives the default 7 rather than a cut value.
  EXPECT_EQ(item->GetInt(7), 7);  // out of 32-bit range: the default
  item->SetBool(true);
  EXPECT_EQ(item->GetRawValue().View(), "1");
  item->SetString(u"Left,Top");
  // The flag picks case-blind matching: "Left,Top" matches "left,top" at index 1 only when it is
  // true, else the default -1 comes back.
  EXPECT_EQ(item->IndexOfValue({u"right", u"left,top"}, true, -1), 1);
  EXPECT_EQ(item->IndexOfValue({u"right", u"left,top"}, false, -1), -1);
  // The parts keep the case they had in the value.
  TCommaList parts = item->SplitValue(',');
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(parts.GetString(1), u"Top");

  // A missing item gives defaults; setting it does nothing.
  TIniItem* none = nullptr;
  // Each static form takes an item that may be null and gives the caller's default for it.
  EXPECT_EQ(TIniItem::GetString(none), u"");
  EXPECT_EQ(TIniItem::GetInt(none, 9), 9);
  EXPECT_EQ(TIniItem::GetFloat(none, 0.5), 0.5);
  EXPECT_TRUE(TIniItem::GetBool(none, true));
  EXPECT_EQ(TIniItem::IndexOfValue(none, {u"a"}, true, -3), -3);
  EXPECT_EQ(TIniItem::SplitValue(none, ';').Count(), 0);
  // Setting through a null item must return without effect.
  TIniItem::SetString(none, u"x");
}

TEST(kvIniTest, ReadStringDefaults) {
  TRef<TIniFile> file = LoadIni("[S]\r\nempty=\r\nx=5");
  // A key that is present with an empty value gives "", not the default.
  EXPECT_EQ(file->ReadString(u"S", u"empty", u"def"), u"");  // present, empty
  EXPECT_EQ(file->ReadString(u"S", u"missing", u"def"), u"def");
  EXPECT_EQ(file->ReadString(u"Nope", u"x", u"def"), u"def");
  EXPECT_EQ(file->ReadInteger(u"S", u"x", 0), 5);
  // An empty value is no number, so the default 3 comes back.
  EXPECT_EQ(file->ReadInteger(u"S", u"empty", 3), 3);
  EXPECT_EQ(file->ReadFloat(u"S", u"x", 0), 5.0);
  EXPECT_FALSE(file->ReadBool(u"S", u"x", false));
  // The static list forms, like the item ones, accept a null list and give the default or null.
  EXPECT_EQ(TIniList::ReadString(file->FindSection(u"Nope"), u"x", u"d"), u"d");
  EXPECT_EQ(TIniList::FindKey(nullptr, u"x"), nullptr);
  EXPECT_EQ(TIniList::FirstObject(nullptr), nullptr);
  EXPECT_EQ(TObjectList::Count(nullptr), 0);
}

TEST(kvIniTest, ForcedKeysGatherBeforeTrailingLines) {
  TRef<TIniFile> file = New<TIniFile>();
  file->WriteString(u"A", u"k", u"1");
  file->WriteString(u"A", u"m", u"2");
  // Writing a key that exists rewrites it where it stands, so k stays first with the new value 3.
  file->WriteInteger(u"A", u"k", 3);
  // Creating section A also added the trailing empty line, and the keys are placed before it.
  EXPECT_EQ(DescribeIni(file.get()), "[A]{k=3 | m=2 | ''}");
  EXPECT_EQ(SavedText(file.get()), "[A]\r\nk=3\r\nm=2\r\n\r\n");

  // Keys go before object blocks, new objects after the last object.
  TRef<TIniFile> tree = LoadIni("a=1\r\nobject o1\r\nend\r\n; tail");
  // b goes right after the last key a, before the object block and the trailing comment; o2 goes
  // right after o1.
  tree->WriteString(u"b", u"2");
  New<TIniObject>(tree.get(), u"o2", u"T");
  EXPECT_EQ(DescribeIni(tree.get()), "a=1 | b=2 | object o1:{} | object o2:T{} | '; tail'");

  // A node with keys and no objects: the object goes right after the last key.
  TRef<TIniObject> node = New<TIniObject>();
  node->WriteString(u"x", u"1");
  // An empty name makes this a text line, placed after the key x.
  node->Add(NewKey(u"", u"; text").get());
  New<TIniObject>(node.get(), u"first", u"");
  New<TIniObject>(node.get(), u"second", u"");
  EXPECT_EQ(DescribeIni(node.get()), "object :{x=1 | object first:{} | object second:{} | '; text'}");

  // Removing the child before the insert point lowers it.
  TRef<TIniFile> keys = LoadIni("a=1\r\nb=2\r\n; end");
  // The insert point 2 lies past b and before the "; end" text line.
  EXPECT_EQ(keys->GetKeyInsertPoint(), 2);
  // Extract hands back the list's reference and clears the parent; the insert point drops from 2
  // to 1.
  TRef<TIniItem> removed = keys->Extract(1);
  EXPECT_EQ(keys->GetKeyInsertPoint(), 1);
  EXPECT_EQ(removed->GetParent(), nullptr);
  keys->WriteString(u"c", u"3");
  EXPECT_EQ(DescribeIni(keys.get()), "a=1 | c=3 | '; end'");
  EXPECT_EQ(keys->FindKey(u"b"), nullptr);
  // An index past the end gives null rather than failing.
  EXPECT_EQ(keys->Extract(5), nullptr);
}

TEST(kvIniTest, NumberedKeys) {
  // FindKeyNum joins the name and the decimal number and compares the whole case-blind, so
  // "item12" and "Item12" both match (Item, 12) and the later one, e, wins.
  TRef<TIniFile> file = LoadIni("Item1=a\r\nitem12=b\r\nITEM2=c\r\nItem-3=d\r\nItem12=e");
  EXPECT_EQ(TIniItem::GetString(file->FindKeyNum(u"item", 1)), u"a");
  EXPECT_EQ(TIniItem::GetString(file->FindKeyNum(u"Item", 12)), u"e");
  EXPECT_EQ(TIniItem::GetString(file->FindKeyNum(u"item", 2)), u"c");
  EXPECT_EQ(TIniItem::GetString(file->FindKeyNum(u"item", -3)), u"d");
  // "item1" with 2 forms "item12" as well, so it finds the same last match, e.
  EXPECT_EQ(TIniItem::GetString(file->FindKeyNum(u"item1", 2)), u"e");  // the same name, cut elsewhere
  EXPECT_EQ(file->FindKeyNum(u"Item", 3), nullptr);

  // ForceKeyNum creates the name in the caller's case and returns the same item on a later call in
  // any case.
  TIniItem* created = file->ForceKeyNum(u"Item", 3);
  EXPECT_EQ(created->GetName(), u"Item3");
  EXPECT_EQ(file->ForceKeyNum(u"item", 3), created);
  EXPECT_EQ(file->FindKeyNum(u"ITEM", 3), created);
}

TEST(kvIniTest, ObjectLookups) {
  TRef<TIniFile> file =
      LoadIni("object btn:TButton\r\nid=1\r\nend\r\nobject btn:TLabel\r\nid=2\r\nend\r\nobject other:TButton\r\nend");
  // Two objects are named btn; the last, TLabel with id 2, is found.
  EXPECT_EQ(file->FindObject(u"BTN")->ReadString(u"id", u""), u"2");
  // The type is compared too, case-blind, so the first btn, TButton with id 1, is found.
  EXPECT_EQ(file->FindObjectOfType(u"btn", u"tbutton")->ReadString(u"id", u""), u"1");
  EXPECT_EQ(file->FindObjectOfType(u"btn", u"TBox"), nullptr);
  // FindItemOfClass also checks the C++ class: "other" is an object, so the section search finds
  // nothing.
  EXPECT_EQ(file->FindItemOfClass<TIniObject>(u"other")->GetString(), u"TButton");
  EXPECT_EQ(file->FindItemOfClass<TIniSection>(u"other"), nullptr);

  std::vector<std::string> order;
  // FirstObject and NextObject walk the objects in child order.
  for (TIniObject* o = file->FirstObject(); o; o = file->NextObject(o))
    order.push_back(std::string(o->GetRawValue().View()));
  EXPECT_EQ(order, (std::vector<std::string>{"TButton", "TLabel", "TButton"}));

  // An object put between others takes its place in the object list.
  TRef<TIniObject> middle = New<TIniObject>();
  middle->SetNameText(u"mid");
  // Insert at child index 1 puts mid before the second object, and the object list is renumbered
  // so each list index stays equal to its place.
  ASSERT_TRUE(file->Insert(1, middle.get()));
  EXPECT_EQ(middle->GetListIndex(), 1);
  EXPECT_EQ(file->GetObjects()->GetObject(2)->GetListIndex(), 2);
  EXPECT_EQ(file->NextObject(file->FirstObject()), middle.get());
  // NextObject checks that its argument is in this list and throws on a stranger.
  EXPECT_THROW(file->NextObject(New<TIniObject>().get()), EAssertionFailed);
}

TEST(kvIniTest, Paths) {
  TRef<TIniFile> file = New<TIniFile>();
  // ForcePath treats the first part as a section, the middle parts as objects and the last as a
  // key, creating whatever is missing; S gets its trailing empty line.
  TIniItem* key = file->ForcePath(u"S:obj1:obj2:key");
  ASSERT_TRUE(key);
  key->SetString(u"v");
  EXPECT_EQ(DescribeIni(file.get()), "[S]{object obj1:{object obj2:{key=v}} | ''}");
  EXPECT_EQ(file->FindPath(u"S:obj1:obj2:key", u':', false), key);
  EXPECT_EQ(file->FindPath(u"s:OBJ1:obj2:KEY", u':', false), key);
  // An empty middle part takes the first object of the list above it.
  EXPECT_EQ(file->FindPath(u"S::obj2:key", u':', false), key);  // the first object of S
  // A path ending in the separator gives the list named before it rather than a key.
  EXPECT_EQ(file->FindPath(u"S:obj1:", u':', false), file->FindSection(u"S")->FindObject(u"obj1"));
  // The separator is the caller's choice; "." here walks to the same object as ":" above.
  EXPECT_EQ(file->FindPath(u"S.obj1.obj2", u'.', false), file->FindPath(u"S:obj1:obj2:", u':', false));
  // An empty path gives the file itself.
  EXPECT_EQ(file->FindPath(u"", u':', false), file.get());
  EXPECT_EQ(file->FindPath(u"S:nothing:key", u':', false), nullptr);
  EXPECT_EQ(file->FindPath(u"T:key", u':', false), nullptr);
  EXPECT_EQ(file->FindPath(u":top", u':', false), nullptr);  // an empty section part finds none
  EXPECT_EQ(TIniList::FindPath(nullptr, u"S", u':', false), nullptr);
  // Created with an empty part: the file itself; below, an unnamed object.
  TIniItem* top = file->ForcePath(u":top");
  EXPECT_EQ(top, file->FindKey(u"top"));
  // The empty part below obj1 is filled by the object that obj1's FirstObject gives, and x is made
  // there.
  TIniItem* deep = file->ForcePath(u"S:obj1::x");
  EXPECT_EQ(deep->GetParent()->GetParent()->GetName(), u"obj1");
  EXPECT_EQ(deep->GetParent(), file->FindSection(u"S")->FindObject(u"obj1")->FirstObject());
}

TEST(kvIniTest, InsertMovesAndRefuses) {
  TRef<TIniFile> file = LoadIni("a=1\r\nb=2\r\nc=3");
  TIniItem* a = file->GetItem(0);
  // Inserting an item at its own index, or one above it, leaves the order as it was.
  EXPECT_TRUE(file->Insert(0, a));  // at its own index
  EXPECT_TRUE(file->Insert(1, a));  // one above: the same place
  EXPECT_EQ(DescribeIni(file.get()), "a=1 | b=2 | c=3");
  // Index 3 equals Count, the end; the item leaves its old place first.
  EXPECT_TRUE(file->Insert(3, a));  // to the end
  EXPECT_EQ(DescribeIni(file.get()), "b=2 | c=3 | a=1");
  // The list holds just one reference after the move.
  EXPECT_EQ(a->GetRefCount(), 1);  // the list's reference moved along

  // A null item or an index outside 0 to Count is refused.
  EXPECT_FALSE(file->Insert(0, nullptr));
  EXPECT_FALSE(file->Insert(-1, NewKey(u"x", u"").get()));
  EXPECT_FALSE(file->Insert(5, NewKey(u"x", u"").get()));
  EXPECT_EQ(file->Add(nullptr), -1);

  // Moving between lists.
  TRef<TIniFile> other = New<TIniFile>();
  // Adding an item that belongs to another list takes it out of that list first.
  EXPECT_EQ(other->Add(a), 0);
  EXPECT_EQ(file->FindKey(u"a"), nullptr);
  EXPECT_EQ(other->FindKey(u"a"), a);

  // A list inside one of its descendants, or inside itself, would be a cycle.
  TRef<TIniFile> tree = LoadIni("object outer\r\nobject inner\r\nend\r\nend");
  TIniObject* outer = tree->FirstObject();
  TIniObject* inner = outer->FirstObject();
  // Putting a list into one of its descendants or into itself would make a cycle, so it is
  // refused.
  EXPECT_FALSE(inner->Insert(0, outer));
  EXPECT_FALSE(outer->Insert(0, outer));
  TRef<TIniObject> empty = New<TIniObject>();
  EXPECT_FALSE(empty->Insert(0, empty.get()));
  EXPECT_TRUE(outer->Contains(inner));
  EXPECT_FALSE(inner->Contains(outer));
  EXPECT_EQ(DescribeIni(tree.get()), "object outer:{object inner:{}}");

  // A section needs a file: refused by a checked conversion, nothing moves.
  TRef<TIniFile> sections = LoadIni("[S]\r\nx=1");
  TIniList* section = sections->FindSection(u"S");
  // The cast throws before the section is taken out, so both the file and its section list still
  // hold it.
  EXPECT_THROW(outer->Add(section), EInvalidCast);
  EXPECT_EQ(sections->FindSection(u"S"), section);
  EXPECT_EQ(sections->GetSections()->GetSection(0), section);
  EXPECT_EQ(DescribeIni(tree.get()), "object outer:{object inner:{}}");
}

TEST(kvIniTest, RenameKeepsLookupsRight) {
  TRef<TIniFile> file = LoadIni("a=1\r\nb=2\r\n[S]\r\n");
  TIniItem* a = file->FindKey(u"a");
  // A rename of letter case only keeps the key found under the old spelling, since lookups are
  // case-blind.
  a->SetNameText(u"A");  // letter case only
  EXPECT_EQ(a->GetName(), u"A");
  EXPECT_EQ(file->FindKey(u"a"), a);
  a->SetNameText(u"z");
  EXPECT_EQ(file->FindKey(u"a"), nullptr);
  EXPECT_EQ(file->FindKey(u"z"), a);
  EXPECT_EQ(a->GetIndex(), 0);
  // An empty name removes the item from the name lookup; the named count falls to 2, b and S.
  a->SetNameText(u"");  // becomes a text line
  EXPECT_EQ(file->FindKey(u"z"), nullptr);
  EXPECT_EQ(file->GetNamedCount(), 2);

  TIniList* section = file->FindSection(u"S");
  // A renamed section keeps its place in the section list and is found under the new name.
  section->SetNameText(u"T");
  EXPECT_EQ(file->FindSection(u"T"), section);
  EXPECT_EQ(file->GetSections()->GetSection(0), section);
}

// Random edits against a plain model: the name hash must always give the
// last matching child.
TEST(kvIniTest, NameHashFollowsEdits) {
  // A fixed seed makes each run do the same edits.
  std::mt19937 random(7);
  TRef<TIniObject> list = New<TIniObject>();
  const UnicodeStringView names[] = {u"a", u"B", u"b", u"key", u"KEY", u"\u00C4", u"\u00E4", u"x1", u""};
  auto pick = [&](size_t n) { return static_cast<int32_t>(random() % n); };
  for (int step = 0; step < 4000; ++step) {
    int32_t count = list->Count();
    // Inserts are drawn twice as often as the other edits; case 4 moves a child within the list,
    // and case 5 adds an object on one draw in four.
    switch (pick(6)) {
      case 0:
      case 1:
        list->Insert(pick(static_cast<size_t>(count) + 1), NewKey(names[pick(std::size(names))], u"").get());
        break;
      case 2:
        if (count > 0) list->Extract(pick(static_cast<size_t>(count)));
        break;
      case 3:
        if (count > 0) list->GetItem(pick(static_cast<size_t>(count)))->SetNameText(names[pick(std::size(names))]);
        break;
      case 4:
        if (count > 1)
          list->Insert(pick(static_cast<size_t>(count) + 1), list->GetItem(pick(static_cast<size_t>(count))));
        break;
      case 5:
        if (count > 0 && pick(4) == 0) New<TIniObject>(list.get(), names[pick(std::size(names))], u"");
        break;
    }
    // The model scans the children for the last key and last object of each name, case-blind, and
    // counts the named ones; the empty name expects null.
    for (UnicodeStringView name : names) {
      TIniItem* expectedKey = nullptr;
      TIniItem* expectedObject = nullptr;
      int32_t named = 0;
      for (int32_t i = 0; i < list->Count(); ++i) {
        TIniItem* item = list->GetItem(i);
        ASSERT_EQ(item->GetIndex(), i);
        named += item->GetNameBytes().IsEmpty() ? 0 : 1;
        if (!name.empty() && SameText(item->GetName(), name)) {
          if (item->IsKey()) expectedKey = item;
          if (dynamic_cast<TIniObject*>(item)) expectedObject = item;
        }
      }
      ASSERT_EQ(list->GetNamedCount(), named);
      ASSERT_EQ(list->FindKey(name), expectedKey) << "step " << step;
      ASSERT_EQ(list->FindObject(name), expectedObject) << "step " << step;
    }
    // The object list must follow child order and each object's list index must equal its place.
    for (int32_t i = 0; i < TObjectList::Count(list->GetObjects()); ++i) {
      TIniObject* object = list->GetObjects()->GetObject(i);
      ASSERT_EQ(object->GetListIndex(), i);
      if (i > 0) {
        ASSERT_LT(list->GetObjects()->GetObject(i - 1)->GetIndex(), object->GetIndex());
      }
    }
    // Clearing past 200 children keeps each step's scans short.
    if (list->Count() > 200) list->Clear();
  }
}

TEST(kvIniTest, CloneAndAssign) {
  // The indented key inside the object is read with its leading blanks dropped.
  const std::string text = "top=1\r\n[S]\r\nk=v\r\nobject o:T\r\n  x=1\r\nend\r\n[R]\r\n; note\r\n";
  TRef<TIniFile> file = LoadIni(text);
  // Clone keeps the dynamic type, so the copy is a file again, with its section list rebuilt in
  // order.
  TRef<TIniItem> copy = file->Clone();
  auto* copyFile = dynamic_cast<TIniFile*>(copy.get());
  ASSERT_TRUE(copyFile);
  EXPECT_EQ(DescribeIni(copyFile), DescribeIni(file.get()));
  EXPECT_EQ(copyFile->GetSections()->Count(), 2);
  EXPECT_EQ(copyFile->FindSection(u"R")->GetListIndex(), 1);

  TRef<TIniObject> object = New<TIniObject>();
  object->SetNameText(u"keep");
  // Assign copies the section's children but keeps the object's own name, and the insert point
  // lands after k=v.
  object->Assign(file->FindSection(u"S"));
  EXPECT_EQ(DescribeIni(object.get()), "object keep:{k=v | object o:T{x=1}}");
  EXPECT_EQ(object->GetKeyInsertPoint(), 1);

  TRef<TIniFile> other = New<TIniFile>();
  other->Assign(file.get());
  EXPECT_EQ(DescribeIni(other.get()), DescribeIni(file.get()));
  other->Assign(other.get());  // onto itself: nothing changes
  EXPECT_EQ(DescribeIni(other.get()), DescribeIni(file.get()));

  // From one of its own children: the child is kept alive while the list clears.
  TIniList* section = other->FindSection(u"S");
  // The section being copied is one of the children the clear removes, so Assign keeps it alive
  // until the copy is done.
  other->Assign(section);
  EXPECT_EQ(DescribeIni(other.get()), "k=v | object o:T{x=1}");
  // Assigning from null empties the list.
  other->Assign(nullptr);
  EXPECT_EQ(other->Count(), 0);
}

TEST(kvIniTest, ClearLetsChildrenGo) {
  TRef<TIniFile> file = LoadIni("[S]\r\nobject o\r\nend");
  // Share adds a reference, so the section lives on after Clear drops the file's one.
  TRef<TIniList> section = TRef<TIniList>::Share(file->FindSection(u"S"));
  size_t live = LiveObjectCount();
  file->Clear();
  EXPECT_EQ(section->GetParent(), nullptr);
  // The reference left is the test's own; Clear took the parent away.
  EXPECT_EQ(section->GetRefCount(), 1);
  EXPECT_EQ(file->GetSections()->Count(), 0);
  EXPECT_EQ(file->FindSection(u"S"), nullptr);
  EXPECT_EQ(TObjectList::Count(section->GetObjects()), 1);
  section.reset();
  EXPECT_EQ(LiveObjectCount(), live - 3);  // the section, its object and the object list
}

// Nodes of a reading share memory blocks: nodes kept after their tree is
// gone stay whole, can be edited and moved into another tree, and every one
// goes when its last reference does, on whichever thread.
std::string GeneratedText(int sections) {
  std::string text;
  for (int s = 0; s < sections; ++s) {
    std::string n = std::to_string(s);
    // Each section has a key, a comment line and an object holding a key and an inner object.
    text += "[S" + n + "]\r\nkey=" + n + "\r\n; line " + n + "\r\nobject O" + n + ":T\r\n  a=" + n +
            "\r\n  object Inner:K\r\n  end\r\nend\r\n";
  }
  return text;
}

TEST(kvIniTest, NodesOutliveTheirTree) {
  size_t live = LiveObjectCount();
  TRef<TIniFile> file = LoadIni(GeneratedText(3000));
  ASSERT_TRUE(file);
  TIniList* middle = file->FindSection(u"S1500");
  ASSERT_TRUE(middle);
  TRef<TIniObject> object = TRef<TIniObject>::Share(middle->FindObject(u"O1500"));
  // Extract keeps the key alive through the test's reference once the tree is gone.
  TRef<TIniItem> key = middle->Extract(0);
  file.reset();
  ASSERT_TRUE(object && key);
  EXPECT_EQ(DescribeIni(object.get()), "object O1500:T{a=1500 | object Inner:K{}}");
  EXPECT_EQ(DescribeIni(key.get()), "key=1500");
  for (int i = 0; i < 40; ++i) object->Add(New<TIniItem>().get());  // its child list grows on the heap
  object->FindKey(u"a")->SetName(TByteString(std::string_view("renamed")));
  TRef<TIniFile> other = LoadIni("[T]\r\nx=1");
  // The object moves into another tree, which then holds the only reference once object is reset.
  other->FindSection(u"T")->Add(object.get());
  object.reset();
  EXPECT_EQ(other->FindSection(u"T")->FindObject(u"O1500")->ReadString(u"renamed", u""), u"1500");
  other.reset();
  key.reset();
  // With every reference dropped, the live object count is back to where it began.
  EXPECT_EQ(LiveObjectCount(), live);
}

// The pages of a large tree that went are kept and carved again by the next
// reading: nodes read into them are whole, whatever the pages held before.
TEST(kvIniTest, ReadingReusesThePagesOfATreeGone) {
  const std::string text = GeneratedText(3000);  // blocks of page size
  TRef<TIniFile> first = LoadIni(text);
  ASSERT_TRUE(first);
  const std::string described = DescribeIni(first.get());
  for (int round = 0; round < 3; ++round) {
    first.reset();
    // On the last round the kept pages are let go first, so that reading uses fresh memory while
    // the others reuse.
    if (round == 2) TIniReadingMemory::ReleaseKeptBlocks();
    first = LoadIni(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(DescribeIni(first.get()), described);
  }
}

// The pages of trees gone wait for the next reading while the keeper they
// were read for lives and go with it; pages read for no keeper, or of a tree
// that outlived its keeper, are kept only up to a few MiB.
TEST(kvIniTest, KeptPagesGoWithTheirKeeper) {
  const std::string text = GeneratedText(20000);  // blocks of about 20 MiB
  // The kept-bytes checks below measure against this limit.
  constexpr size_t Few = TIniReadingMemory::KeptBetweenReadings;
  TIniReadingMemory::ReleaseKeptBlocks();
  TRef<TIniFile> tree = LoadIni(text);
  ASSERT_TRUE(tree);
  tree.reset();
  // Without a keeper, at most Few bytes stay kept after the tree goes.
  EXPECT_LE(TIniReadingMemory::KeptBytes(), Few) << "read for no keeper";

  auto readFor = [&](const TIniPageKeeper& keeper) {
    // The reading object lives only through this one LoadIni, so only that reading is done for the
    // keeper.
    TIniPageKeeper::TReading reading(keeper);
    return LoadIni(text);
  };
  {
    TIniPageKeeper keeper;
    tree = readFor(keeper);
    tree.reset();
    const size_t kept = TIniReadingMemory::KeptBytes();
    // With a keeper alive, the freed tree's pages stay kept for its next reading.
    EXPECT_GT(kept, 3 * Few) << "kept for the keeper's next reading";
    tree = readFor(keeper);
    ASSERT_TRUE(tree);
    // The second reading took pages from the kept ones, so fewer bytes remain kept.
    EXPECT_LT(TIniReadingMemory::KeptBytes(), kept) << "the next reading took them";
    TIniList* last = tree->FindSection(u"S19999");
    ASSERT_TRUE(last);
    EXPECT_EQ(DescribeIni(last), "[S19999]{key=19999 | '; line 19999' | object O19999:T{a=19999 | object Inner:K{}}}");
    tree.reset();
    EXPECT_GT(TIniReadingMemory::KeptBytes(), 3 * Few);
  }
  // Leaving the block destroys the keeper and the pages kept for it go too.
  EXPECT_LE(TIniReadingMemory::KeptBytes(), Few) << "given back with the keeper";

  auto keeper = std::make_unique<TIniPageKeeper>();
  tree = readFor(*keeper);
  // Here the keeper dies before the tree, so the tree's pages are kept only up to Few.
  keeper.reset();
  tree.reset();
  EXPECT_LE(TIniReadingMemory::KeptBytes(), Few) << "a tree that outlived its keeper";
  TIniReadingMemory::ReleaseKeptBlocks();
  EXPECT_EQ(TIniReadingMemory::KeptBytes(), 0u);
}

// Trees read on several threads at once and freed on others, each thread
// keeping a node of another thread's tree for a while.
TEST(kvIniThreadsTest, TreesReadAndFreedOnDifferentThreads) {
  constexpr int Threads = 8, Rounds = 6;
  const std::string text = GeneratedText(400);
  size_t live = LiveObjectCount();
  std::vector<TRef<TIniFile>> trees(Threads), fresh(Threads);
  std::vector<TRef<TIniItem>> kept(Threads);
  auto run = [](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) threads.emplace_back(body, t);
    for (std::thread& thread : threads) thread.join();
  };
  for (int round = 0; round < Rounds; ++round) {
    // In the first phase each thread takes a node from the tree of the next thread, made last
    // round, and reads a fresh tree.
    run([&](int t) {
      // In round 0 no tree exists yet, so nothing is kept.
      if (TIniFile* other = trees[size_t((t + 1) % Threads)].get())  // only this thread looks at it
        kept[size_t(t)] = TRef<TIniItem>::Share(other->FindSection(u"S7")->FindObject(u"O7"));
      fresh[size_t(t)] = LoadIni(text);
      EXPECT_EQ(fresh[size_t(t)]->GetSections()->Count(), 400);
    });
    run([&](int t) {
      // In the second phase each tree and each kept node is freed by a thread that did not make
      // it; as t covers every index, all are freed.
      trees[size_t((t + 3) % Threads)].reset();
      kept[size_t((t + 5) % Threads)].reset();
    });
    // The fresh trees become the ones shared next round; fresh gets back the emptied references.
    trees.swap(fresh);
  }
  trees.clear();
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace

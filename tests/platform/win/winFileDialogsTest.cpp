/*
 * Tests the Windows file dialog helpers against a fake chooser. The pure helpers are covered
 * first: splitting filter strings, mapping option bits to the flags of the two dialog families,
 * parsing classic selection buffers and formatting a preview size. The entry points that run open,
 * save and folder dialogs are covered after that. Each run test sets the fake's static Confirm and
 * Answer before a call, then reads back Last to see the request the chooser received, and checks
 * the file name and result list the call produced.
 */
#include "platform/win/winFileDialogs.h"

#include <gtest/gtest.h>

#include "core/kvStrings.h"
#include "tests/platform/win/FakeFileChooser.h"
#include "tests/support/TempFolder.h"

namespace {

using TFileTexts = std::vector<UnicodeString>;

TEST(winFileDialogs, FiltersSplitIntoNamesAndPatterns) {
  struct TCase {
    UnicodeString Filter;
    // Each TFileType adds its Name and then its Patterns, so a filter with two types flattens to
    // four entries.
    TFileTexts Flat;  // name, patterns, name, patterns ...
  };
  // A trailing name with no patterns is dropped rather than paired with empty patterns, and a lone
  // name yields no types at all.
  const TCase cases[] = {
      {u"", {}},
      {u"Pictures|*.jpg;*.png", {u"Pictures", u"*.jpg;*.png"}},
      {u"Pictures|*.jpg|All|*.*", {u"Pictures", u"*.jpg", u"All", u"*.*"}},
      {u"Pictures|*.jpg|All", {u"Pictures", u"*.jpg"}},  // a name without patterns ends the list
      {u"Only a name", {}},
  };
  for (const TCase& test : cases) {
    TFileTexts flat;
    // Flattening lets one EXPECT_EQ compare the whole result, order included.
    for (const TFileType& type : SplitFileFilter(test.Filter)) {
      flat.push_back(type.Name);
      flat.push_back(type.Patterns);
    }
    EXPECT_EQ(flat, test.Flat);
  }
}

TEST(winFileDialogs, OptionBitsForBothDialogFamilies) {
  struct TCase {
    // Options is the program's own bit set; Classic and Item are the flags expected for each
    // dialog family.
    uint32_t Options, Classic, Item;
  };
  // Each bit maps separately per family: bit 7 gives 0x400 classic but 0x4 item, bits 0 and 14
  // have no item flag, bit 21 maps to nothing in either, and combined bits OR their single
  // mappings.
  const TCase cases[] = {
      {0, 0, 0},
      {1u << 0, 0x1, 0},
      {1u << 6, 0x200, 0x200},
      {1u << 7, 0x400, 0x4},
      {1u << 14, 0x20000, 0},
      {1u << 20, 0x10000000, 0x10000000},
      {(1u << 1) | (1u << 9) | (1u << 19), 0x2 | 0x1000 | 0x2000000, 0x2 | 0x1000 | 0x2000000},
      {1u << 21, 0, 0},  // beyond the table
  };
  for (const TCase& test : cases) {
    // Tracing the option value tells which row failed.
    SCOPED_TRACE(test.Options);
    EXPECT_EQ(ClassicDialogFlags(test.Options), test.Classic);
    EXPECT_EQ(ItemDialogFlags(test.Options), test.Item);
  }
}

TEST(winFileDialogs, SingleAndMultipleSelections) {
  using namespace std::string_literals;
  struct TCase {
    // Buffer holds NUL-separated entries ending in a double NUL; the std::string literals keep the
    // embedded NULs.
    UnicodeString Buffer;
    bool Multi;
    TFileTexts Results;
  };
  // With Multi set, a single entry is a whole path, while several entries are a folder followed by
  // names joined to it with one backslash; "C:\\" already ends in one and gets no second, and an
  // empty buffer yields nothing.
  const TCase cases[] = {
      {u"C:\\Pics\\a.jpg\0\0"s, false, {u"C:\\Pics\\a.jpg"}},
      {u"C:\\Pics\\a.jpg\0\0"s, true, {u"C:\\Pics\\a.jpg"}},  // one file: the whole path
      {u"C:\\Pics\0a.jpg\0b.jpg\0\0"s, true, {u"C:\\Pics\\a.jpg", u"C:\\Pics\\b.jpg"}},
      {u"C:\\\0a.jpg\0\0"s, true, {u"C:\\a.jpg"}},
      {u"\0\0"s, true, {}},
  };
  for (const TCase& test : cases) {
    // The size identifies the row without printing text that holds NULs.
    SCOPED_TRACE(test.Buffer.size());
    EXPECT_EQ(ClassicDialogResults(test.Buffer, test.Multi), test.Results);
  }
}

TEST(winFileDialogs, PreviewSizeText) {
  // Width comes before height, joined by an x inside parentheses.
  EXPECT_EQ(PreviewSizeText(1920, 1080), u"(1920x1080)");
  EXPECT_EQ(PreviewSizeText(1, 1), u"(1x1)");
}

}  // namespace

namespace {

// Chooser installs the fake for the test's lifetime; Results is one list reused by every call in a
// test.
class winFileDialogsRun : public testing::Test {
 protected:
  TFakeChooserInstalled Chooser;
  TRef<TStringList> Results = New<TStringList>();
};

// Copies the list into a vector so gtest can compare and print it.
TFileTexts FileTexts(TStringList* list) {
  TFileTexts texts;
  for (int32_t i = 0; i < list->GetCount(); ++i) texts.push_back(list->GetString(i));
  return texts;
}

TEST_F(winFileDialogsRun, SelectionsReachTheFileNameAndTheList) {
  struct TCase {
    const char* Name;
    uint32_t Options;
    bool Confirm;
    TFileTexts Answer;
    // The in/out file name is expected to keep its start value when nothing is confirmed.
    UnicodeString FileName;  // after the call
    TFileTexts Results;
    bool Result;
  } cases[] = {
      {"single", 0, true, {u"C:\\Pics\\a.jpg"}, u"C:\\Pics\\a.jpg", {u"C:\\Pics\\a.jpg"}, true},
      {"multiple",
       ofAllowMultiSelect,
       true,
       {u"C:\\Pics\\a.jpg", u"C:\\Pics\\b.jpg"},
       u"C:\\Pics\\a.jpg",
       {u"C:\\Pics\\a.jpg", u"C:\\Pics\\b.jpg"},
       true},
      {"several without the option", 0, true, {u"C:\\a", u"C:\\b"}, u"C:\\a", {u"C:\\a"}, true},
      {"cancel", 0, false, {}, u"C:\\start\\x.png", {}, false},
      {"no answer", 0, true, {}, u"C:\\start\\x.png", {}, false},
  };
  // "old" is added before each call and never appears in the expected lists, so each call clears
  // Results even when cancelled; confirming with no answer still returns false, and without
  // ofAllowMultiSelect only the first answer is kept.
  for (const TCase& c : cases) {
    TFakeChooser::Confirm = c.Confirm;
    TFakeChooser::Answer = c.Answer;
    Results->Add(u"old");
    UnicodeString fileName = u"C:\\start\\x.png";
    // The filter ends in a name without patterns, so one filter reaches the chooser; the folder
    // argument is empty, so the folder comes from fileName.
    EXPECT_EQ(ExecuteVistaOpenDialog(0, c.Options, 0, u"Pictures|*.jpg;*.png|All", 1, u"Open", u"", u"", u"",
                                     Results.get(), false, fileName),
              c.Result)
        << c.Name;
    EXPECT_EQ(fileName, c.FileName) << c.Name;
    EXPECT_EQ(FileTexts(Results.get()), c.Results) << c.Name;
  }
  // The request: filters up to the name without patterns, the folder of the
  // file name when no folder is given.
  EXPECT_EQ(TFakeChooser::Last.Kind, fdOpen);
  EXPECT_EQ(TFakeChooser::Last.Filters.size(), 1u);
  EXPECT_EQ(TFakeChooser::Last.Folder, u"C:\\start\\");
  EXPECT_EQ(TFakeChooser::Last.Title, u"Open");
}

TEST_F(winFileDialogsRun, EntryPointsAskForTheirKind) {
  // The answer has no extension, so the save call appends the default extension "exe".
  TFakeChooser::Answer = {u"C:\\out\\show"};
  UnicodeString fileName = u"C:\\in\\old.exe";
  ASSERT_TRUE(ExecuteVistaSaveDialog(0, ofOverwritePrompt, u"", 0, u"", u"exe", u"", u"C:\\out\\", nullptr, fileName));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdSave);
  EXPECT_TRUE(TFakeChooser::Last.OverwritePrompt);
  EXPECT_EQ(TFakeChooser::Last.Folder, u"C:\\out\\");
  EXPECT_EQ(fileName, u"C:\\out\\show.exe");  // the default extension added
  // The classic save takes the file name's extension when none is given.
  fileName = u"C:\\in\\old.ppt";
  // No default extension is given here, so the ".ppt" of the current file name is appended to the
  // extensionless answer.
  ASSERT_TRUE(ExecuteXPSaveDialog(0, 0, u"", 0, u"", u"", u"", nullptr, fileName));
  EXPECT_EQ(fileName, u"C:\\out\\show.ppt");
  // An answer with its own extension keeps it instead of taking ".ppt".
  TFakeChooser::Answer = {u"C:\\out\\show.gif"};
  ASSERT_TRUE(ExecuteXPSaveDialog(0, 0, u"", 0, u"", u"", u"", nullptr, fileName));
  EXPECT_EQ(fileName, u"C:\\out\\show.gif");
  // ofAllowMultiSelect reaches the request as MultiSelect.
  ASSERT_TRUE(ExecuteXPOpenDialog(0, ofAllowMultiSelect, u"", 0, u"", u"", u"", true, Results.get(), fileName));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdOpen);
  EXPECT_TRUE(TFakeChooser::Last.MultiSelect);
  // FOS_PICKFOLDERS in the third argument turns the open call into a folder request.
  ASSERT_TRUE(ExecuteVistaOpenDialog(0, 0, FOS_PICKFOLDERS, u"", 0, u"", u"", u"", u"", nullptr, false, fileName));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdFolder);

  // A real folder is needed because the second argument of ExecuteFolderDialog is used as the
  // start folder when it exists, and as the title otherwise.
  TTempFolder temp;
  UnicodeString folder = u"kept";
  TFakeChooser::Answer = {temp.Path()};
  ASSERT_TRUE(ExecuteFolderDialog(0, temp.Path(), folder));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdFolder);
  EXPECT_EQ(TFakeChooser::Last.Folder, temp.Path());  // an existing folder is chosen at the start
  EXPECT_EQ(folder, temp.Path());
  TFakeChooser::Confirm = false;
  EXPECT_FALSE(ExecuteFolderDialog(0, u"Choose the show folder", folder));
  EXPECT_EQ(TFakeChooser::Last.Folder, u"");
  EXPECT_EQ(TFakeChooser::Last.Title, u"Choose the show folder");
  // Cancelling clears the folder rather than keeping the previous choice.
  EXPECT_EQ(folder, u"");
  // Without a chooser nothing is confirmed.
  FileDialogAPIClass = nullptr;
  EXPECT_FALSE(ExecuteVistaSaveDialog(0, 0, u"", 0, u"", u"", u"", u"", nullptr, fileName));
}

}  // namespace

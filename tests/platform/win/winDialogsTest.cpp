/*
 * Checks the open and save dialogs against a fake file chooser installed for each test. A dialog's
 * settings arrive in TFakeChooser::Last. The fake's Answer comes back as FileName and Files, and
 * Confirm set to false makes the dialog return false. Other tests cover which chooser kind and
 * title the system's major version selects, and that the current folder is restored after the
 * chooser returns, is cancelled or throws.
 */
#include "platform/win/winDialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/sxFileUtils.h"
#include "core/sxSysInfo.h"
#include "tests/platform/win/FakeFileChooser.h"
#include "tests/support/TempFolder.h"

namespace {

using TTexts = std::vector<UnicodeString>;

TTexts Texts(TStringList* list) {
  TTexts texts;
  for (int32_t i = 0; i < list->GetCount(); ++i) texts.push_back(list->GetString(i));
  return texts;
}

// Runs with the system's major version set to major.
class TVersionSet {
 public:
  // The destructor restores the saved version, so each loop pass starts from the real value.
  explicit TVersionSet(int32_t major) : Saved(OSVersion.MajorVersion) { OSVersion.MajorVersion = major; }
  ~TVersionSet() { OSVersion.MajorVersion = Saved; }

 private:
  int32_t Saved;
};

HWND Window(int value) { return static_cast<HWND>(value); }

}  // namespace

TEST(winDialogs, ChosenFilesReachFileNameAndFiles) {
  TFakeChooserInstalled chooser;
  TRef<TOpenDialog> dialog = New<TOpenDialog>(Window(77));
  EXPECT_EQ(dialog->Options, 0x40004u);
  dialog->Options |= ofAllowMultiSelect;
  dialog->Filter = u"Pictures|*.jpg|All|*.*";
  dialog->FilterIndex = 2;
  dialog->InitialDir = u"C:\\pics\\";
  TFakeChooser::Answer = {u"C:\\pics\\a.jpg", u"C:\\pics\\b.jpg"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(TFakeChooser::LastOwner, Window(77));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdOpen);
  EXPECT_TRUE(TFakeChooser::Last.MultiSelect);
  EXPECT_EQ(TFakeChooser::Last.FilterIndex, 2);
  EXPECT_EQ(TFakeChooser::Last.Folder, u"C:\\pics\\");
  // FileName takes the first chosen file, and Files holds all of them in order.
  EXPECT_EQ(dialog->FileName, u"C:\\pics\\a.jpg");
  EXPECT_EQ(Texts(dialog->Files.get()), (TTexts{u"C:\\pics\\a.jpg", u"C:\\pics\\b.jpg"}));
  EXPECT_EQ(dialog->GetFileName(), static_cast<IStrings*>(dialog->Files.get()));

  // Cancelled: the file name stays.
  TFakeChooser::Confirm = false;
  // A cancelled chooser leaves FileName as it was set.
  dialog->FileName = u"C:\\pics\\kept.jpg";
  EXPECT_FALSE(dialog->Run());
  EXPECT_EQ(dialog->FileName, u"C:\\pics\\kept.jpg");
}

// Major 10 and 5 give the same kinds and start folder. Only the folder browser below version six
// also passes the start folder as its title.
TEST(winDialogs, ItemDialogsFromVersionSixElseTheClassicOnesAndTheFolderBrowser) {
  TFakeChooserInstalled chooser;
  TTempFolder temp;
  UnicodeString start = ExcludeTrailingBackslash(temp.Path());
  struct TCase {
    int32_t Major;
    bool Folder;
    bool Save;
    TFileDialogKind Kind;
    UnicodeString Title;  // the folder browser shows its start folder as its text
  } cases[] = {
      {10, false, false, fdOpen, u""}, {10, true, false, fdFolder, u""},  {10, false, true, fdSave, u""},
      {5, false, false, fdOpen, u""},  {5, true, false, fdFolder, start}, {5, false, true, fdSave, u""},
  };
  for (const TCase& c : cases) {
    TVersionSet version(c.Major);
    TFakeChooser::Answer = {start + u"\\chosen"};
    TRef<TOpenDialog> open = New<TOpenDialog>(Window(1));
    TRef<TSaveDialog> save = New<TSaveDialog>(Window(1));
    // The open dialog is used through the save dialog's type, so one pointer serves both cases.
    TSaveDialog* dialog = c.Save ? save.get() : open.get();
    // BrowseFolder is set only on the open dialog, so save cases never browse folders.
    open->BrowseFolder = c.Folder;
    dialog->InitialDir = start;
    ASSERT_TRUE(dialog->Execute()) << c.Major << " " << c.Kind;
    EXPECT_EQ(TFakeChooser::Last.Kind, c.Kind) << c.Major;
    EXPECT_EQ(TFakeChooser::Last.Folder, start) << c.Major << " " << c.Kind;
    EXPECT_EQ(TFakeChooser::Last.Title, c.Title) << c.Major << " " << c.Kind;
    EXPECT_EQ(dialog->FileName, start + u"\\chosen") << c.Major << " " << c.Kind;
  }
}

TEST(winDialogs, TheCurrentFolderIsKeptWhateverTheUserBrowsedTo) {
  TFakeChooserInstalled chooser;
  TTempFolder temp;
  UnicodeString before = GetCurrentDir(false);
  // The chooser changes the current folder while open. Execute must put the old one back whether
  // the user confirms or cancels.
  TFakeChooser::WhileOpen = [&] { ASSERT_TRUE(SetCurrentDir(temp.Path())); };
  for (bool confirm : {true, false}) {
    TFakeChooser::Confirm = confirm;
    TFakeChooser::Answer = {temp.Path() + u"x.txt"};
    EXPECT_EQ(New<TOpenDialog>(Window(1))->Execute(), confirm);
    EXPECT_EQ(GetCurrentDir(false), before);
    EXPECT_EQ(New<TSaveDialog>(Window(1))->Execute(), confirm);
    EXPECT_EQ(GetCurrentDir(false), before);
  }
  // Also when the chooser fails.
  TFakeChooser::WhileOpen = [&] {
    SetCurrentDir(temp.Path());
    throw std::runtime_error("chooser failed");
  };
  // The folder is restored even when the chooser throws, and the exception still reaches the
  // caller.
  EXPECT_THROW(New<TSaveDialog>(Window(1))->Execute(), std::runtime_error);
  EXPECT_EQ(GetCurrentDir(false), before);
}

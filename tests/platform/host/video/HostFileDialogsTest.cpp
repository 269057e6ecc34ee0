#include "platform/host/video/HostFileDialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/kvStrings.h"
#include "tests/support/PlatformFakes.h"

namespace {

TEST(HostFileDialogs, ZenityIsAskedWhatTheRequestSays) {
  TFileDialogRequest request;
  request.Kind = fdOpen;
  request.Title = u"Öffnen";
  request.Filters = {{u"Pictures", u"*.jpg;*.png"}, {u"All", u"*.*"}};
  request.FilterIndex = 2;
  request.Folder = u"C:\\tmp";
  request.MultiSelect = true;
  // The chosen filter, index 2 here, comes first, and its semicolons turn into spaces. C:\tmp
  // becomes /tmp/ with a trailing slash.
  EXPECT_EQ(ZenityArguments(request),
            (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title=Öffnen",
                                      "--filename=/tmp/", "--file-filter=All | *.*",
                                      "--file-filter=Pictures | *.jpg *.png"}));
  request.Kind = fdSave;
  request.OverwritePrompt = true;
  request.FileName = u"C:\\tmp\\show.exe";
  // An index past the filters keeps their order, and an empty title adds no --title.
  request.FilterIndex = 9;
  request.Title.clear();
  EXPECT_EQ(ZenityArguments(request),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--filename=/tmp/show.exe",
                                      "--file-filter=Pictures | *.jpg *.png", "--file-filter=All | *.*"}));
  // Reset so that no earlier field carries over. A folder request drops the filters.
  request = TFileDialogRequest();
  request.Kind = fdFolder;
  request.Filters = {{u"All", u"*.*"}};
  EXPECT_EQ(ZenityArguments(request), (std::vector<std::string>{"--file-selection", "--directory"}));
}

class HostFileDialogsStandIn : public testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "OSTREL_SOURCE_DIR not set";
    SetFileDialogProgram(std::string(source) + "/tests/fixtures/fake-zenity.sh");
  }
  void TearDown() override { SetFileDialogProgram(""); }
  THostFileDialogs Zenity;
  // Declared after Zenity, so it is built once Zenity exists and destroyed before it.
  TInstalledAPI<TFileDialogAPI> Installed{FileDialogAPIClass, &Zenity};
};

TEST_F(HostFileDialogsStandIn, TheDialogPathReadsTheChoosersAnswer) {
  TRef<TStringList> results = New<TStringList>();
  UnicodeString fileName;
  ASSERT_TRUE(ExecuteVistaOpenDialog(0, ofAllowMultiSelect, 0, u"", 0, u"pick:/tmp/a b.jpg|/tmp/c|d.jpg", u"", u"", u"",
                                     results.get(), false, fileName));
  EXPECT_EQ(fileName, u"C:\\tmp\\a b.jpg");
  ASSERT_EQ(results->GetCount(), 2);
  EXPECT_EQ(results->GetString(1), u"C:\\tmp\\c");
  // The classic dialog passes no title: the stand-in cancels, the list is
  // cleared and the name kept.
  EXPECT_FALSE(ExecuteXPOpenDialog(0, 0, u"", 0, u"", u"", u"", false, results.get(), fileName));
  EXPECT_EQ(results->GetCount(), 0);
  EXPECT_EQ(fileName, u"C:\\tmp\\a b.jpg");
}

TEST_F(HostFileDialogsStandIn, CancelAndAMissingProgramAnswerFalse) {
  UnicodeString fileName = u"C:\\kept.jpg";
  EXPECT_FALSE(ExecuteVistaOpenDialog(0, 0, 0, u"", 0, u"cancel", u"", u"", u"", nullptr, false, fileName));
  EXPECT_EQ(fileName, u"C:\\kept.jpg");
  // A program that cannot be run also answers false and leaves the name alone.
  SetFileDialogProgram("/nonexistent/zenity");
  EXPECT_FALSE(ExecuteVistaOpenDialog(0, 0, 0, u"", 0, u"pick:/tmp/a", u"", u"", u"", nullptr, false, fileName));
  EXPECT_EQ(fileName, u"C:\\kept.jpg");
}

}  // namespace

/*
 * Tests how action texts become TQivActionInfo values. Command words match regardless of case, but
 * only as the whole text or as a known prefix followed by an argument; anything else, including a
 * leading space or trailing digits, gives EmptyActionInfo.
 */
#include "show/model/kvObjectActions.h"

#include <gtest/gtest.h>

namespace {

// An argument is the text after the prefix minus its last character and its first, whatever those
// characters are. gotoslide also reads the argument as a number, giving -1 when it is not one.
TEST(kvObjectActions, Commands) {
  struct Case {
    const char16_t* Text;
    TQivActionInfo Expected;
  } cases[] = {
      {u"exit", {pcExit, 0, u""}},
      {u"nextslide", {pcNextSlide, 0, u""}},
      {u"NextSlide", {pcNextSlide, 0, u""}},
      {u"NEXTSLIDE", {pcNextSlide, 0, u""}},
      {u"prevslide", {pcPrevSlide, 0, u""}},
      {u"help", {pcHelp, 0, u""}},
      {u"gotofirstslide", {pcGotoSlide, 0, u""}},
      {u"pause", {pcPause, 0, u""}},
      {u"print", {pcPrint, 0, u""}},
      {u"stop", {pcStop, 0, u""}},
      {u"closedialog", {pcCloseDialog, 0, u""}},
      {u"saveslide", {pcSaveSlide, 0, u""}},
      {u"changeprinter", {pcChangePrinter, 0, u""}},
      {u"gotoslide(5)", {pcGotoSlide, 5, u"5"}},
      {u"GotoSlide(12)", {pcGotoSlide, 12, u"12"}},
      {u"gotoslide(a)", {pcGotoSlide, -1, u"a"}},
      {u"openwebsite(\"Http://Example.COM/A\")", {pcOpenWebSite, 0, u"Http://Example.COM/A"}},
      {u"writeemail(\"Me@Example.com\")", {pcWriteEmail, 0, u"Me@Example.com"}},
      {u"runapp(\"C:\\App.exe\")", {pcRunApp, 0, u"C:\\App.exe"}},
      {u"runappandexit(\"x.exe\")", {pcRunAppAndExit, 0, u"x.exe"}},
      {u"runpresentation(\"b.exe\")", {pcRunPresentation, 0, u"b.exe"}},
      {u"runpresentationandreturn(\"b.exe\")", {pcRunPresentationAndReturn, 0, u"b.exe"}},
      {u"opendialog(\"Info\")", {pcOpenDialog, 0, u"Info"}},
      // The quote and bracket places are dropped unseen.
      {u"opendialog(xInfoyz", {pcOpenDialog, 0, u"Info"}},
      // Too short for its prefix and closing characters.
      {u"openwebsite(\"\")", {pcOpenWebSite, 0, u""}},
      {u"openwebsite(", {pcOpenWebSite, 0, u""}},
      {u"gotoslide(", {pcGotoSlide, -1, u""}},
      {u" nextslide", EmptyActionInfo},
      {u"nextslide1", EmptyActionInfo},
      {u"", EmptyActionInfo},
      {u"openweb", EmptyActionInfo},
  };
  for (const Case& c : cases) {
    // Every field starts at a value no case expects, so each case proves ActionToCommand
    // overwrites all three fields, even when nothing matches.
    TQivActionInfo info{99, 99, u"old"};
    ActionToCommand(info, c.Text);
    EXPECT_EQ(info, c.Expected) << UnicodeToStdUtf8(c.Text);
  }
}

// The shorter runapp must not win over runappandexit, which starts with the same letters.
TEST(kvObjectActions, RunAppIsNotRunAppAndExit) {
  EXPECT_EQ(ParseObjectAction(u"runappandexit(\"a\")").Action, 12);
  EXPECT_EQ(ParseObjectAction(u"runapp(\"a\")").Action, 10);
}

TEST(kvObjectActions, SetActionInfoStoresAll) {
  TQivActionInfo info;
  SetActionInfo(info, pcOpenDialog, 3, u"d");
  EXPECT_EQ(info, (TQivActionInfo{pcOpenDialog, 3, u"d"}));
}

}  // namespace

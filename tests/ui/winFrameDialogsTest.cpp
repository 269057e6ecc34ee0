/*
 * Tests the Windows open, save and folder dialogs made for a drawn form, using a fake chooser that
 * records the last request (`Last`, `LastOwner`) and answers with `Answer` or cancels when
 * `Confirm` is false. The fixture builds form services and keeps the native handle of their form,
 * which every test expects as the chooser's owner. The tests check that options, filter index and
 * starting names reach the chooser, that a confirmed answer is appended or stored, and that a
 * cancel leaves the results as they were.
 */
#include "ui/winFrameDialogs.h"

#include "tests/platform/win/FakeFileChooser.h"
#include "tests/support/FakeFrameDevice.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"

namespace {

class winFrameDialogs : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    Services = CreateFormServices(2, false);
    // The handle the dialogs must pass as owner when given these services or their root control.
    Window = HandleOf(static_cast<TDrawFormServices*>(Services.get())->Form);
  }
  void TearDown() override {
    // Released before the base tear-down, the reverse of the order `SetUp` built them in.
    Services.reset();
    TFormTest::TearDown();
  }

  // Held for the fixture's whole life, so every dialog a test runs reaches the fake chooser.
  TFakeChooserInstalled Chooser;
  TRef<TFormServices> Services;
  HWND Window = 0;
};

// Copies the list's entries in order so that a whole list can be compared with one `EXPECT_EQ`.
std::vector<UnicodeString> Texts(TStringList* list) {
  std::vector<UnicodeString> texts;
  for (int32_t i = 0; i < list->GetCount(); ++i) texts.push_back(list->GetString(i));
  return texts;
}

TEST_F(winFrameDialogs, OpenAppendsTheChosenFilesAndCancelChangesNothing) {
  TRef<TFrameFormOpenDialog> dialog = CreateFrameOpenDialog(Services.get());
  ASSERT_NE(dynamic_cast<TWinOpenDialog*>(dialog.get()), nullptr);
  EXPECT_EQ(dialog->Services, Services.get());
  EXPECT_EQ(dialog->OwnerControl, Services->RootControl);
  dialog->Files->Add(u"C:\\earlier.jpg");
  dialog->Filter = u"Pictures|*.jpg|All|*.*";
  dialog->FilterIndex = 2;
  dialog->FileName = u"C:\\pics\\start.jpg";
  // Each pass answers with two files. Single-select appends only `a.jpg` and multi-select appends
  // both, so `earlier` + `a` + `a`, `b` gives the four entries checked below.
  for (bool several : {false, true}) {
    dialog->Options = several ? fdoMultiSelect : 0;
    TFakeChooser::Answer = {u"C:\\pics\\a.jpg", u"C:\\pics\\b.jpg"};
    ASSERT_TRUE(dialog->Execute(dialog->OwnerControl));
    EXPECT_EQ(TFakeChooser::LastOwner, Window);
    EXPECT_EQ(TFakeChooser::Last.MultiSelect, several);
    // The second pass still sends `start.jpg`, so a confirmed open does not replace `FileName`
    // with the chosen file.
    EXPECT_EQ(TFakeChooser::Last.FileName, u"C:\\pics\\start.jpg");
    EXPECT_EQ(TFakeChooser::Last.FilterIndex, 2);
  }
  EXPECT_EQ(Texts(dialog->Files.get()), (std::vector<UnicodeString>{u"C:\\earlier.jpg", u"C:\\pics\\a.jpg",
                                                                    u"C:\\pics\\a.jpg", u"C:\\pics\\b.jpg"}));
  // The fake now cancels: `Execute` returns false and the four entries stay.
  TFakeChooser::Confirm = false;
  EXPECT_FALSE(dialog->Execute(dialog->OwnerControl));
  EXPECT_EQ(dialog->Files->GetCount(), 4);
}

TEST_F(winFrameDialogs, SaveAndFolderGiveTheirChoiceOnlyWhenConfirmed) {
  TRef<TFrameFormSaveDialog> save = CreateFrameSaveDialog(Services.get());
  save->FileName = u"C:\\out\\old";
  save->DefaultExt = u"bmp";
  save->Options = fdsOverwritePrompt;
  TFakeChooser::Answer = {u"C:\\out\\frame"};
  // With no control given, the owner still comes from the services the dialog was created with.
  ASSERT_TRUE(save->Execute(nullptr));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdSave);
  EXPECT_TRUE(TFakeChooser::Last.OverwritePrompt);
  EXPECT_EQ(TFakeChooser::LastOwner, Window);
  // A chosen name without an extension gets `DefaultExt`: `C:\out\frame` becomes
  // `C:\out\frame.bmp`.
  EXPECT_EQ(save->FileName, u"C:\\out\\frame.bmp");
  TFakeChooser::Confirm = false;
  EXPECT_FALSE(save->Execute(nullptr));
  EXPECT_EQ(save->FileName, u"C:\\out\\frame.bmp");

  TRef<TFrameFormFolderDialog> folder = CreateFrameFolderDialog(Services.get());
  folder->Folder = u"C:\\shows\\";
  // `Confirm` is still false from the save check, so this cancels: the starting folder reaches the
  // chooser and stays unchanged.
  EXPECT_FALSE(folder->Execute(nullptr));
  EXPECT_EQ(TFakeChooser::Last.Kind, fdFolder);
  EXPECT_EQ(TFakeChooser::Last.Folder, u"C:\\shows\\");
  EXPECT_EQ(folder->Folder, u"C:\\shows\\");
  TFakeChooser::Confirm = true;
  TFakeChooser::Answer = {u"C:\\shows\\new"};
  ASSERT_TRUE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"C:\\shows\\new");
}

TEST_F(winFrameDialogs, TheOwnerIsTheDrawnFormElseTheApplicationsWindow) {
  EXPECT_EQ(GetDialogOwnerWindow(Services.get(), nullptr), Window);
  // Either the services or a control of their form is enough to find the form's window.
  EXPECT_EQ(GetDialogOwnerWindow(nullptr, Services->RootControl), Window);
  // A control bound to no form: the application's window owns the dialog.
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>(96);
  // A control on a fake device's root frame belongs to no form services, so the lookup yields 0.
  TRef<TFrameControl> loose = New<TFrameControl>(TRef<TDrawFrame>::Share(device->Root.get()).Detach());
  EXPECT_EQ(GetDialogOwnerWindow(nullptr, loose.get()), HWND(0));
  TRef<TFrameFormFolderDialog> folder = CreateFrameFolderDialog(nullptr);
  folder->Execute(loose.get());
  EXPECT_EQ(TFakeChooser::LastOwner, App->GetHandle());
  // Checked non-zero so that the comparison above proves the fallback.
  EXPECT_NE(App->GetHandle(), HWND(0));
}

}  // namespace

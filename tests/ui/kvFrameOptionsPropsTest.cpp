/*
 * Checks that combo and edit properties report their values. A combo built from a bar-separated
 * item list shows the chosen item as its caption and answers its index, while an edit answers the
 * text it was created with.
 */
#include "ui/kvFrameOptionsProps.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class kvFrameOptionsPropsTest : public ::testing::Test {
 protected:
  kvFrameOptionsPropsTest() {
    List = New<TFrameOptionsList>(F.Root.get()).get();
    List->SetSize(200, 100);
  }

  TStyledFixture F{96, false, ListStylesText()};
  TFrameOptionsList* List = nullptr;
};

TEST_F(kvFrameOptionsPropsTest, ComboAndEditPropertiesAnswerTheirValues) {
  TOptionsLine* line = List->AddLine(0);
  auto* combo = dynamic_cast<TComboProp*>(line->AddProp(&CreateComboProp, u"one|two|three", u""));
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->Combo, nullptr);
  EXPECT_TRUE(combo->HasEditor());
  EXPECT_EQ(combo->CaptionControl->Text, u"one");
  EXPECT_EQ(combo->GetText(), u"one|two|three");
  EXPECT_EQ(combo->Combo->Items->GetCount(), 3);
  struct Step {
    const char16_t* Set;
    const char16_t* Shown;
    const char16_t* Value;
  } steps[] = {{nullptr, u"one", u"0"}, {u"2", u"three", u"2"}, {u"7", u"", u""}, {u"x", u"", u""}};
  for (const Step& step : steps) {
    if (step.Set) combo->SetValue(step.Set);
    UnicodeString value;
    combo->GetValue(value);
    EXPECT_EQ(combo->CaptionControl->Text, step.Shown);
    EXPECT_EQ(value, step.Value);
  }

  TOptionsProp* edit = List->AddLine(0)->AddProp(&CreateEditProp, u"", u"hello");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->HasEditor());
  // Unlike the combo, whose caption shows the chosen item, an edit has no caption control.
  EXPECT_EQ(edit->CaptionControl, nullptr);
  UnicodeString value;
  edit->GetValue(value);
  EXPECT_EQ(value, u"hello");
  // A name registered with index 3 and looked up in another case still leaves the text at hello.
  edit->ValueNames.Add(u"any", 3);
  edit->SetValueByName(u"ANY");  // the base has no value indexes
  edit->GetValue(value);
  EXPECT_EQ(value, u"hello");
}

}  // namespace

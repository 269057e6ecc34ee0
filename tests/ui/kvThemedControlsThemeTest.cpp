/*
 * Tests GetControlTheme, which keeps one theme per style section and theme class over a style
 * store and runs Init once, when the theme is first made. TTabTheme counts Init calls to show that
 * later lookups reuse the same object.
 */
#include "ui/kvThemedControlsTheme.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TTabTheme : public TFrameControlTheme {
 public:
  void Init(TControlStyles* styles, TStyleItem* section) override {
    TFrameControlTheme::Init(styles, section);
    ++Inits;
  }
  int32_t Inits = 0;
};
class TOtherClassTheme : public TFrameControlTheme {};

TEST(kvThemedControlsTheme, SharedPerSectionAndClassAndOutlivesTheFormsStyles) {
  TStyledFixture f;
  TControlStyles* styles = f.Root->Styles.get();
  TTabTheme* tab = GetControlTheme<TTabTheme>(styles, u"tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Inits, 1);
  EXPECT_EQ(tab->Section, styles->GetStyleItem(u"tab"));
  EXPECT_EQ(GetControlTheme<TTabTheme>(styles, u"tab"), tab);
  EXPECT_EQ(tab->Inits, 1);
  // Another class or another section gives a different theme, and null styles give none.
  EXPECT_NE(static_cast<TFrameControlTheme*>(GetControlTheme<TOtherClassTheme>(styles, u"tab")), tab);
  EXPECT_NE(GetControlTheme<TTabTheme>(styles, u"other"), tab);
  EXPECT_EQ(GetControlTheme<TTabTheme>(nullptr, u"tab"), nullptr);
  // Another form's styles over the same store share the theme; the first
  // form's styles stay readable through it after that form is gone.
  TRef<TControlStyles> second = New<TControlStyles>(f.Store.get(), f.Device.get());
  // A second TControlStyles on the same store and device gets the same theme, and tab->Styles
  // stays readable after the first form's styles are reset.
  EXPECT_EQ(GetControlTheme<TTabTheme>(second.get(), u"tab"), tab);
  f.Root->Styles.reset();
  EXPECT_EQ(tab->Styles->Store, f.Store.get());
}

}  // namespace

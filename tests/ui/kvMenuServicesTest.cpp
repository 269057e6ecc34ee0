#include "ui/kvMenuServices.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the chosen id of every Click it hears, with the tag.
class TChoices : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, uint32_t tag, void* data) override {
    Seen.push_back({static_cast<TMenuDesc*>(data)->GetSelectedId(), int32_t(tag)});
  }
  std::vector<std::pair<int32_t, int32_t>> Seen;
};

TEST(kvMenuServices, SelectTellsTheChosenIdOnlyDuringClick) {
  TRef<TMenuDesc> menu = New<TMenuDesc>(u"m");
  menu->AddItemId(u"One", 11, true);
  menu->AddSeparator();
  menu->AddItemId(u"Two", 12, false);
  TRef<TChoices> choices = New<TChoices>();
  menu->SubscribeClick(choices.get(), false, 7);
  menu->Select(2);
  menu->Select(5);  // outside the items
  EXPECT_EQ(choices->Seen, (std::vector<std::pair<int32_t, int32_t>>{{12, 7}, {-1, 7}}));
  EXPECT_EQ(menu->GetSelectedId(), -1);
  EXPECT_TRUE(menu->Items[2].Disabled);
}

TEST(kvMenuServices, AssignCopiesSubMenusDeeplyAndSubscribesThemToo) {
  TRef<TMenuDesc> source = New<TMenuDesc>(u"m");
  source->AddItemId(u"Sub", 1, true);
  source->Items[0].SubMenu = New<TMenuDesc>(u"s");
  source->Items[0].SubMenu->AddItemId(u"Deep", 21, true);
  TRef<TMenuDesc> copy = New<TMenuDesc>(u"c");
  copy->AddItemId(u"Old", 9, true);
  copy->Assign(source.get());
  ASSERT_EQ(copy->Count(), 1);
  TMenuDesc* sub = copy->Items[0].SubMenu.get();
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(sub, source->Items[0].SubMenu.get());
  EXPECT_EQ(sub->Name, u"s");
  TRef<TChoices> choices = New<TChoices>();
  copy->SubscribeClick(choices.get(), true, 3);
  sub->Select(0);
  source->Items[0].SubMenu->Select(0);  // the source hears nothing of the copy's handler
  EXPECT_EQ(choices->Seen, (std::vector<std::pair<int32_t, int32_t>>{{21, 3}}));
}

}  // namespace

// A scroll box holding one frame list: the content is sized to the list,
// the wheel scrolls by whole items, PgUp and PgDn move the focus by a page
// and the focused item is kept in view.
#pragma once

#include <cstdint>

#include "ui/kvFrameList.h"
#include "ui/kvFrameScrollBox.h"

// Flags of the list box.
enum : int32_t {
  lbfWheelBySmallStep = 2,  // the wheel scrolls by the vertical small step, not by items
};

class TFrameListBox : public TFrameScrollBox {
 public:
  void Create(TDrawFrame* frame);

  // Makes the list in frame; the box holds it as its child.
  virtual TFrameList* CreateListControl(TDrawFrame* frame);

  // Sizes the Client and the list.
  void UpdateLayout();
  // rect in Client coordinates.
  void ScrollIntoView(const TRect& rect);
  void ScrollFocusedIntoView();

  void Resized() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  int32_t GetAutoWidth() override;

  TFrameList* List = nullptr;
  int32_t Flags = 0;
  bool FitListToClient = false;

 private:
  // An item's rectangle in Client coordinates.
  TRect ItemRect(TFrameListItem* item) const;
  // The target of PgUp (backward) or PgDn.
  TFrameListItem* PageTarget(bool backward);
  void WheelScroll(TFrameMouse* mouse);
};

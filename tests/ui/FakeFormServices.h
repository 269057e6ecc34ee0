// Form services without a window (bounds stored, showing runs a callback)
// and menu services that record the popups posted to them.
#pragma once

#include <functional>

#include "ui/kvFormServices.h"

// Services without a window: bounds are stored, showing runs a callback.
class TFakeServices : public TFormServices {
 public:
  UnicodeString GetCaption() override { return Caption; }
  void SetCaption(const UnicodeString& text) override { Caption = text; }
  bool GetFormState(int32_t kind) override { return kind == fskVisible && Visible; }
  void SetFormState(int32_t kind, bool value) override {
    if (kind == fskVisible) Visible = value;
  }
  TRect GetBounds() override { return Bounds; }
  void SetBounds(const TRect& rect) override {
    Bounds = rect;
    ++SetCount;
  }
  bool IsActive() override { return false; }
  TMenuServices* GetMenuServices() override { return Menus.get(); }
  int32_t ShowModal(TFormServices* owner) override { return OnShowModal ? OnShowModal(owner) : 0; }
  void Repaint() override {}
  bool Show(TFormServices*) override { return true; }
  void Close(int32_t modalResult) override { ClosedWith = modalResult; }
  TRect GetNormalBounds() override { return Bounds; }
  bool IsKeyDown(int32_t) override { return false; }

  UnicodeString Caption;
  bool Visible = false;
  TRect Bounds;
  int32_t SetCount = 0;
  int32_t ClosedWith = -1;
  std::function<int32_t(TFormServices*)> OnShowModal;
  TRef<TMenuServices> Menus;

 protected:
  TMenuServices* ExistingMenuServices() override { return Menus.get(); }
};

class TFakeMenus : public TMenuServices {
 public:
  bool IsPopupPending() override { return Pending; }
  void PostPopup(int32_t x, int32_t y, TRefObject* menu, bool freeMenu) override {
    Posted = {x, y};
    Pending = true;
    // Kept for the test to look at; the caller's reference when handed over.
    Menu = freeMenu ? TRef<TRefObject>::Adopt(menu) : TRef<TRefObject>::Share(menu);
  }
  bool Pending = false;
  TPoint Posted;
  TRef<TRefObject> Menu;
};

// A vertical stack of item controls: each item is a child control of the
// list, placed below the previous visible one and as wide as the list. The
// list keeps one focused item (the control focus), a selected flag per
// item, moves the focus between selectable items with the keys and the
// mouse, and draws the items through the form's list theme. Dividers are
// thin lines that never take the focus; text items hold one caption.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/kvFrameCaption.h"
#include "ui/kvFrameListTheme.h"

class TFrameListItem;

class TFrameList : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // Every selectable item selected, or none; one change for all.
  virtual void SelectAll();
  virtual void ClearSelection();

  // Brackets nest; layout and the change wait for the outermost end.
  void BeginUpdate();
  void EndUpdate();
  int32_t Count() const { return int32_t(Items.size()); }
  // Null outside 0..Count − 1.
  TFrameListItem* GetItem(int32_t index) const;
  // A text item at index 0..Count (null for other indexes).
  TFrameListItem* InsertTextItem(int32_t index, const UnicodeString& text);
  TFrameListItem* AddTextItem(const UnicodeString& text) { return InsertTextItem(Count(), text); }
  // height: −1 for the theme's divider height.
  TFrameListItem* InsertDivider(int32_t index, int32_t height);
  // Removes every child control.
  void Clear();
  void SetColor(TARGB colour);
  // The focused child when it is an item of this list.
  TFrameListItem* GetFocusedItem() const;
  // The first enabled selectable item after (before) item; from null the
  // search starts at the first (last) item.
  TFrameListItem* NextSelectable(TFrameListItem* item, bool backward) const;
  // The item whose screen rectangle holds the screen point.
  TFrameListItem* ItemAtScreen(int32_t x, int32_t y) const;
  // Lays the visible items out one below the other.
  void Layout();

  void Changed(void* data) override;
  void Resized() override;
  void KeyEvent(TKeyboardData* key) override;
  void FocusedChildChanging() override;
  void FocusedChildChanged() override;
  void FocusChanged() override;
  void ChildRemoved(TFrameControl* child) override;
  void Paint(TDrawSurfaceEx* surface) override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;
  bool ContainsPoint(int32_t, int32_t) override { return false; }
  bool GetTabStop() override;
  void SetTabStop(bool value) override;

  TRef<TListTheme> Theme;
  bool TabStopWanted = true;
  TARGB BackColor = 0;
  // Not owned: the list holds each item as its child control.
  std::vector<TFrameListItem*> Items;
  int32_t UpdateCount = 0;
  bool ChangePending = false;
  bool LayoutPending = false;
  bool LayingOut = false;
  bool Disposing = false;
  int32_t ContentHeight = 0;
  TFrameListItem* Anchor = nullptr;
  bool SelectOnFocus = true;
  bool HotTracking = false;

 protected:
  void Dispose() override;

 private:
  friend class TFrameListItem;
  // Puts item into Items at index (appended past the end) and renumbers.
  void InsertItem(TFrameListItem* item, int32_t index);
  // Moves item (one of Items) to index and renumbers the items between.
  void MoveItem(TFrameListItem* item, int32_t index);
  // Takes item out of Items; false when it was not there.
  bool RemoveItem(TFrameListItem* item);
  void Renumber(int32_t from);
  // Repaints an item whose look changed, and the item below it, whose
  // outline joins it.
  static void Restyle(TFrameListItem* item);

  // The focused item while the focus moves.
  TFrameListItem* LeavingItem = nullptr;
};

class TFrameListItem : public TFrameControl {
 public:
  // Makes its frame in list (not null) before the item now at index, and
  // takes that place among the items (an index out of range appends; below
  // 0 the item is a child of the list but not one of its items).
  void Create(TFrameList* list, int32_t index);

  // Union of the bounds of the child controls other than the caption.
  virtual TRect GetContentBounds();
  virtual void SetSelectable(bool value);
  virtual void SetSelected(bool value);
  virtual bool IsSelectable();
  virtual TRect GetMargins();

  // Moves the item to index among its list's items (clamped to the
  // list); the items between its old and new place shift by one. An item
  // outside a list's items stays where it is. Only the list order changes:
  // the item keeps its frame and its place among the child controls.
  void SetItemIndex(int32_t index);

  // The first caption child; made when missing and create is set (only
  // inside a list).
  TFrameCaption* GetCaption(bool create);
  // Focused and selected bits for the theme (0 for null).
  static int32_t StateOf(TFrameListItem* item);
  // The visible item before (after) this one in its list.
  TFrameListItem* VisibleNeighbour(bool after) const;

  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void KeyEvent(TKeyboardData* key) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetFont(TFontParams& font) override;
  void FocusChanged() override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void Changed(void* data) override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void Resized() override;
  int32_t GetAutoWidth() override;
  int32_t GetAutoHeight(int32_t forWidth) override;

  TFrameList* List = nullptr;  // the owner
  // The place among the list's items; −1 outside them.
  int32_t ItemIndex = -1;
  bool Selected = false;
  bool Selectable = true;
  bool DeferredSelect = false;

 protected:
  void Dispose() override;
  void DropCachedSizes();

 private:
  void ApplyClick(TFrameMouse* mouse);

  int32_t CachedWidth = -1;
  // The last two (width, automatic height) pairs; the newest first.
  struct TSizePair {
    int32_t Width = -1;
    int32_t Height = 0;
  } CachedHeights[2];
};

class TDivItem : public TFrameListItem {
 public:
  void Create(TFrameList* list, int32_t index, int32_t height);

  void SetSelectable(bool) override {}
  void SetSelected(bool) override {}
  int32_t GetAutoHeight(int32_t forWidth) override;
  void Paint(TDrawSurfaceEx* surface) override;

  // −1: the theme's margins and two lines.
  int32_t DivHeight = -1;
};

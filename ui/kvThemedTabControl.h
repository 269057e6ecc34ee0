// The drawn tab control: tabs whose pictures, sizes and rectangles all come
// from a tab theme, one scrolling strip with two repeating arrow buttons
// or tabs stretched to share the strip, Ctrl+Tab page switching, and the
// theme interface it asks. Themes are shared per style section like every
// control theme.
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "ui/kvDrawFrames.h"
#include "ui/kvFrameControls.h"
#include "ui/kvStdTabControl.h"
#include "ui/kvThemedControlsTheme.h"

// State flags of a tab or arrow picture.
enum : int32_t { tsfHot = 2, tsfSelected = 4 };
// Edge kinds of a tab: where it sits in the row of visible tabs.
enum : int32_t {
  tekFirst = 0,
  tekMiddle = 1,
  tekLast = 2,
  tekSingle = 3,
  tekFirstAtStripEnd = 4,
  tekLastAtStripEnd = 5,
};
// Clip flags of a tab cut by an end of the strip.
enum : int32_t { tcfLeft = 1, tcfRight = 2 };

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  void Create() { TFrameControlTheme::Create(); }

  // The arrows mode a new tab control starts with.
  virtual int32_t GetDefaultArrowsMode(TFrameControl* control) = 0;
  // Milliseconds between repeated clicks of a held arrow.
  virtual int32_t GetArrowRepeatInterval() { return 120; }
  // Whether the tab touches an end of the strip.
  virtual bool IsStripEdge(const TRect& strip, const TRect& tab) {
    return strip.Left == tab.Left || strip.Right == tab.Right;
  }
  virtual int32_t GetTabHeight(TDrawFrame* frame) = 0;
  // The caption's rectangle inside a tab of that size.
  virtual TRect GetTabContentRect(TPoint size) = 0;
  // Added to the caption's position for those state flags.
  virtual TPoint GetTabOffset(int32_t flags) = 0;
  virtual TRect GetPageRect(TPoint size, bool atBottom) = 0;
  // index 0 scrolls right, 1 scrolls left.
  virtual TRect GetArrowRect(TDrawFrame* frame, TPoint size, int32_t index, bool atBottom) = 0;
  virtual TRect GetTabStripRect(TDrawFrame* frame, TPoint size, bool withArrows, bool atBottom) = 0;
  virtual int32_t GetTabWidthForContent(int32_t contentWidth) = 0;
  // Pixels kept free at the left and right ends of the strip.
  virtual void GetStripMargins(int32_t& left, int32_t& right) {
    left = 0;
    right = 0;
  }
  virtual UnicodeString GetStateKey(int32_t flags, bool atBottom) = 0;
  // Pictures; null when there is nothing to draw.
  virtual TRef<TImage> CreateStripImage(const UnicodeString& key, int32_t stripHeight, TPoint size) = 0;
  virtual TRef<TImage> CreateArrowImage(const UnicodeString& key, int32_t index, TPoint size) = 0;
  // offset: where the picture is drawn relative to the tab.
  virtual TRef<TImage> CreateTabImage(const UnicodeString& key, int32_t edge, int32_t clipFlags, TPoint size,
                                      TPoint& offset) = 0;
  virtual int32_t GetSingleTabEdges(int32_t arrowsMode) {
    (void)arrowsMode;
    return tekSingle;
  }
};

// The installed tab theme: the theme of that class for the styles' "tabctrl"
// section, shared; null without styles or without an installed class.
using TTabControlThemeClass = TFrameTabControlTheme* (*)(TControlStyles* styles);
extern TTabControlThemeClass TabControlThemeClass;
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles);

// A control drawn as one cached picture made on demand.
class TPushControl : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // The picture of the current state and where it is drawn; null for none.
  virtual TRef<TImage> GetStateImage(TPoint& offset) = 0;
  virtual TRect GetContentRect();
  virtual void SetDown(bool value);

  TImage* GetImage();
  // Drops the picture; it is made again on the next paint.
  void DropImage();
  void SetShown(bool value);

  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;

  TRef<TImage> Image;
  TPoint ImageOffset{0, 0};
  bool Shown = true;
  bool Hot = false;
  bool Pressed = false;

 protected:
  void Dispose() override;
};

class TThemedTabControl;
class TThemedPage;

class TThemedTabButton : public TPushControl {
 public:
  void Create(TDrawFrame* frame, TThemedPage* page, TFrameTabControlTheme* theme);

  TRef<TImage> GetStateImage(TPoint& offset) override;
  void SetDown(bool value) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  int32_t GetAutoWidth() override;
  void Resized() override;
  // The tab control paints every tab.
  void Paint(TDrawSurfaceEx*) override {}

  void LayoutCaption();

  TThemedPage* Page = nullptr;
  TFrameTabControlTheme* Theme = nullptr;
  uint8_t Edge = tekFirst;
  TFrameCaption* CaptionControl = nullptr;  // a child
  uint8_t ClipFlags = 0;
  int32_t StretchedWidth = 0;
};

class TThemedTabArrow : public TPushControl {
 public:
  void Create(TDrawFrame* frame, TThemedTabControl* control, TFrameTabControlTheme* theme, int32_t index);

  TRef<TImage> GetStateImage(TPoint& offset) override;
  void Click() override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void DoAnimate() override;

  TThemedTabControl* TabControl = nullptr;
  TFrameTabControlTheme* Theme = nullptr;
  uint8_t Index = 0;  // 0 scrolls right, 1 left
  int64_t LastRepeat = 0;
  bool Held = false;
};

class TThemedPage : public TFramePage {
 public:
  void Create(TDrawFrame* frame, TDrawFrame* tabFrame, TThemedTabControl* control);

  TFrameControl* GetTabButton() override { return TabButton; }
  TFrameCaption* GetCaptionControl() override { return TabButton ? TabButton->CaptionControl : nullptr; }
  bool GetTabVisible() override { return TabVisible; }
  void SetTabVisible(bool value) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void ChildAdded(TFrameControl* child) override;
  void Resized() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TThemedTabControl* TabControl = nullptr;
  TThemedTabButton* TabButton = nullptr;  // a child of the tab control
  bool TabVisible = true;
  bool Hidden = false;  // the tab is scrolled out of the strip
  bool Active = false;
  TRect ContentBounds;
};

class TCommonThemedPage : public TFramePage {
 public:
  void Create(TDrawFrame* frame, TThemedTabControl* control);

  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaptionControl() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void ChildAdded(TFrameControl* child) override;
  void Resized() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TThemedTabControl* TabControl = nullptr;
  TRect ContentBounds;
};

class TThemedTabControl : public TFrameTabControl {
 public:
  void Create(TDrawFrame* frame);

  TFramePage* GetPage(int32_t index) override;
  int32_t GetPageCount() override { return int32_t(Pages.size()); }
  void SetTabsAtBottom(bool value) override;
  bool GetTabsAtBottom() override { return TabsAtBottom; }
  void SetArrowsMode(int32_t mode) override { ArrowsMode = mode; }
  int32_t GetArrowsMode() override { return ArrowsMode; }
  TFramePage* GetActivePage() override { return ActivePage; }
  void SetActivePage(TFramePage* page) override;
  int32_t GetTabLayout() override { return TabLayout; }
  void SetTabLayout(int32_t layout) override;
  int32_t GetTabWidth() override { return TabWidth; }
  void SetTabWidth(int32_t width) override;
  int32_t GetAutoSizeFlags() override { return AutoSizeFlags; }
  void SetAutoSizeFlags(int32_t flags) override;
  TFramePage* GetCommonPage() override { return CommonPage; }
  TFramePage* AddPage() override;
  // Ctrl+Tab forward, Ctrl+Shift+Tab backward.
  virtual bool IsPageSwitchKey(TKeyboardData* key, bool& forward);

  void Relayout();
  void RefreshTabs();
  void RefreshTab(TThemedPage* page);
  void ScrollIntoView(TThemedPage* page);
  void ApplyAutoSize();
  // With arrows: the strip beside them.
  TRect GetStripRect(bool withArrows);
  // The page after (direction 1) or before (-1) the active one whose tab is
  // visible, wrapping round; null without pages.
  TThemedPage* FindNextPage(int32_t direction);
  void UpdateTabClip(TThemedPage* page);

  void Paint(TDrawSurfaceEx* surface) override;
  void GetPaintBounds(TRect& rect) override;
  void Resized() override;
  void UnhandledKeyEvent(TKeyboardData* key) override;
  void ChildRemoved(TFrameControl* child) override;

  int32_t TabLayout = tlScrolling;
  TFrameTabControlTheme* Theme = nullptr;
  std::vector<TThemedPage*> Pages;  // children, in tab order
  bool TabsAtBottom = false;
  TRef<TImage> StripImage;
  TPoint StripOffset{0, 0};
  TThemedTabArrow* Arrows[2] = {nullptr, nullptr};  // children
  bool InLayout = false;
  int32_t ArrowsMode = 0;
  int32_t AutoSizeFlags = 0;
  int32_t TabWidth = 0;
  int32_t ScrollOffset = 0;
  TThemedPage* ActivePage = nullptr;
  TCommonThemedPage* CommonPage = nullptr;  // a child
  bool NaturalWidths = true;
  bool Closing = false;

 protected:
  void Dispose() override;

 private:
  void LayoutScrolling();
  void LayoutStretched();
  void UpdateEdges();
  void SetPageActive(TThemedPage* page, bool value);
  TPoint Size() const { return TPoint{Width, Height}; }
  TRect PageRect();
  bool ArrowsShown() const { return Arrows[0] && Arrows[0]->Shown; }
  void ShowArrows(bool shown);
};

// A picture's rectangle drawn at offset; empty at offset for none.
TRect ImageRect(TImage* image, TPoint offset);

TFrameTabControl* CreateThemedTabControl(TDrawFrame* host, UnicodeStringView name);

void InitKvThemedTabControl();
void DoneKvThemedTabControl();

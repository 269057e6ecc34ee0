/*
 * Draws a tab control from a tab theme. Each page has a tab button in the strip, a common page
 * without a tab lies under them all, and two arrow buttons scroll an overflowing strip. Tabs,
 * arrows and the strip cache their images, drop them when hot, pressed, edge, clip or size
 * changes, and rebuild them when next painted. Relayout picks the scrolling or the stretched
 * layout, marks each tab hidden or cut, then places and clips its frame and sets the edges.
 * InLayout stops tab resizes from starting a nested Relayout, and Closing stops layout and
 * bookkeeping during disposal.
 */
#include "ui/kvThemedTabControl.h"

// Factory for the tab theme of a set of styles. While it is null, GetTabControlTheme returns null
// and the tab control neither lays out nor paints.
TTabControlThemeClass TabControlThemeClass = nullptr;

// Null when the styles or the factory are missing; otherwise returns whatever the factory gives.
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles) {
  if (!styles || !TabControlThemeClass) return nullptr;
  return TabControlThemeClass(styles);
}

#include <algorithm>
#include <cmath>

#include "core/kvRounding.h"
#include "core/kvScopeEnd.h"
#include "core/kvTimer2.h"

namespace {

// Far outside any strip: a tab frame clipped to it paints nothing.
const TRect NowhereRect{-30000, -30000, -29999, -29999};

// Restores a flag on every way out, a raising handler too.

TRect UnionOfChildren(TFrameControl* page) {
  // Bounds of all children in the page's coordinates. With no children it stays the empty rect at
  // the origin.
  TRect r{0, 0, 0, 0};
  for (int32_t i = 0; i < page->ChildCount; ++i) UnionRectWith(r, page->Child(i)->GetBoundsRect());
  return r;
}

// Both size and position changes reach the handler, so ContentBounds also follows a child that
// moves without resizing.
void SubscribeToGeometry(TFrameControl* child, TEventHandler* handler) {
  TEventsWithTags* events = child->GetEvents();
  events->Subscribe(ceResized, handler);
  events->Subscribe(ceMoved, handler);
}

}  // namespace

// The rectangle an image covers when drawn at offset. A missing image or bitmap gives an empty
// rect there: offset (3,4) gives {3,4,3,4}.
TRect ImageRect(TImage* image, TPoint offset) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return TRect{offset.X, offset.Y, offset.X, offset.Y};
  return TRect{offset.X, offset.Y, offset.X + bitmap->Width, offset.Y + bitmap->Height};
}

// ---- Push control ----

void TPushControl::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  // Shown by default; the arrows start hidden instead.
  Shown = true;
}

void TPushControl::Dispose() {
  Image.reset();
  TFrameControl::Dispose();
}

TRect TPushControl::GetContentRect() { return TRect{0, 0, Width, Height}; }

// Builds the image on first use. The offset is reset first, so a GetStateImage that leaves it
// alone draws at (0,0).
TImage* TPushControl::GetImage() {
  if (!Image) {
    ImageOffset = TPoint{0, 0};
    Image = GetStateImage(ImageOffset);
  }
  return Image.get();
}

// The single way to change the look: the next GetImage call builds the image again from the
// current state.
void TPushControl::DropImage() {
  if (Image) Image.reset();
  Invalidate();
}

void TPushControl::SetDown(bool value) {
  Pressed = value;
  DropImage();
}

// The image is dropped before Shown changes. Building it again at once lets GetPaintBounds report
// the image's own bounds rather than the whole control.
void TPushControl::SetShown(bool value) {
  DropImage();
  Shown = value;
  if (value) {
    GetImage();
    Invalidate();
  }
}

// Hot follows mouse->Hit on moves. A left press sets Pressed. A left release clicks only while
// still hot, so releasing outside the control cancels the click. The base handler always runs
// last.
void TPushControl::MouseEvent(TFrameMouse* mouse) {
  if (mouse->Kind == mkMove) {
    bool hot = mouse->Hit != 0;
    if (hot != Hot) {
      Hot = hot;
      DropImage();
    }
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft) {
    SetDown(true);
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && Pressed) {
    SetDown(false);
    if (Hot) Click();
  }
  TFrameControl::MouseEvent(mouse);
}

void TPushControl::MouseLeave() {
  if (Hot) {
    Hot = false;
    DropImage();
  }
  TFrameControl::MouseLeave();
}

// A hidden push control takes no hits.
bool TPushControl::ContainsPoint(int32_t x, int32_t y) { return Shown && TFrameControl::ContainsPoint(x, y); }

void TPushControl::Paint(TDrawSurfaceEx* surface) {
  if (!Shown) return;
  if (TImage* image = GetImage()) surface->DrawImageAt(image, TRect{0, 0, Width, Height}, ImageOffset.X, ImageOffset.Y);
}

// Uses the cached image's rectangle, which can differ from the control's bounds. With no image
// yet, the control's own rectangle is used.
void TPushControl::GetPaintBounds(TRect& rect) {
  if (Image)
    UnionRectWith(rect, ImageRect(Image.get(), ImageOffset));
  else
    UnionRectWith(rect, TRect{0, 0, Width, Height});
}

namespace {

// A page takes a slot in the strip only while its tab is visible and it still has a button;
// ChildRemoved clears the button when the tab goes.
bool HasTab(TThemedPage* page) { return page->TabVisible && page->TabButton; }

// The width a tab takes in the scrolling layout.
int32_t NaturalTabWidth(TThemedTabControl* control, TThemedTabButton* tab) {
  // A positive TabWidth fixes every tab's width; 0 or less uses each caption's auto width.
  return control->TabWidth > 0 ? control->TabWidth : tab->GetAutoWidth();
}

}  // namespace

// ---- Tab button ----

void TThemedTabButton::Create(TDrawFrame* frame, TThemedPage* page, TFrameTabControlTheme* theme) {
  TPushControl::Create(frame);
  Page = page;
  Theme = theme;
  // The tab holds it as a child.
  CaptionControl = CreateCaption(CreateChildFrame(), u"").get();
}

// No image for an empty size or without a theme or page. The theme picks the selected and hot look
// from the state key and the edge and cut flags, and sets the offset. A cut tab's frame is clipped
// to the image's rectangle instead of the tab's bounds.
TRef<TImage> TThemedTabButton::GetStateImage(TPoint& offset) {
  if (Width <= 0 || Height <= 0 || !Theme || !Page) return nullptr;
  int32_t flags = (Page->Active ? tsfSelected : 0) | (Hot ? tsfHot : 0);
  UnicodeString key = Theme->GetStateKey(flags, Page->TabControl->TabsAtBottom);
  TRef<TImage> image = Theme->CreateTabImage(key, Edge, ClipFlags, TPoint{Width, Height}, offset);
  if (ClipFlags && Frame) Frame->SetClip(ImageRect(image.get(), offset), true);
  return image;
}

// Pressing a tab activates its page, but not when that page is already active or its tab is
// scrolled out.
void TThemedTabButton::SetDown(bool value) {
  TPushControl::SetDown(value);
  if (value && Page && !Page->Hidden && !Page->Active) Page->TabControl->SetActivePage(Page);
}

// Without a theme the current width is kept; otherwise the theme turns the caption's auto width
// into a tab width.
int32_t TThemedTabButton::GetAutoWidth() {
  if (!Theme) return Width;
  return Theme->GetTabWidthForContent(CaptionControl ? CaptionControl->GetAutoWidth() : 0);
}

// The theme's tab height is forced. In the scrolling layout the width is the natural width; in the
// stretched layout it is the share the layout stored. It is never negative.
void TThemedTabButton::ConstrainSize(int32_t& width, int32_t& height) {
  if (!Theme || !Page) return;
  TThemedTabControl* control = Page->TabControl;
  height = Theme->GetTabHeight(control->Frame);
  width = control->NaturalWidths ? NaturalTabWidth(control, this) : StretchedWidth;
  width = std::max(width, 0);
}

// The caption is always placed again. During a layout pass the work stops there; otherwise a
// resize from outside drops the image and lays out the whole strip.
void TThemedTabButton::Resized() {
  TPushControl::Resized();
  LayoutCaption();
  if (!Page || Page->TabControl->InLayout) return;
  DropImage();
  Page->TabControl->Relayout();
}

// Example: a tab of 80x24 with content rect {6,3,74,21} and a selected shift of (0,-1) puts the
// caption at (6,2), 68 wide. Its frame is clipped to {-6,-2,74,22}, which is the tab's bounds in
// caption coordinates. A negative content width clips the caption away.
void TThemedTabButton::LayoutCaption() {
  if (!CaptionControl || !Theme || !Page) return;
  TRect r = Theme->GetTabContentRect(TPoint{Width, Height});
  TPoint shift = Theme->GetTabOffset(Page->Active ? tsfSelected : 0);
  int32_t x = r.Left + shift.X, y = r.Top + shift.Y;
  CaptionControl->SetPosition(x, y);
  int32_t width = r.Width();
  if (width > 0) CaptionControl->SetSize(width, CaptionControl->GetAutoHeight(width));
  if (TDrawFrame* frame = CaptionControl->Frame)
    frame->SetClip(width < 0 ? NowhereRect : TRect{-x, -y, Width - x, Height - y}, true);
}

// ---- Arrow ----

void TThemedTabArrow::Create(TDrawFrame* frame, TThemedTabControl* control, TFrameTabControlTheme* theme,
                             int32_t index) {
  TPushControl::Create(frame);
  TabControl = control;
  Theme = theme;
  // Index 1 scrolls towards the start of the strip; any other index scrolls towards the end.
  Index = uint8_t(index);
  Shown = false;
}

// Pressed maps to the theme's selected state.
TRef<TImage> TThemedTabArrow::GetStateImage(TPoint& offset) {
  offset = TPoint{0, 0};
  if (Width <= 0 || Height <= 0 || !Theme) return nullptr;
  int32_t flags = (Pressed ? tsfSelected : 0) | (Hot ? tsfHot : 0);
  return Theme->CreateArrowImage(Theme->GetStateKey(flags, TabControl->TabsAtBottom), Index, TPoint{Width, Height});
}

// The target is always cut or scrolled out, which ScrollIntoView needs before it moves anything.
// Example: with A scrolled out and B the first shown tab, not cut, the left arrow finds A.
void TThemedTabArrow::Click() {
  TFrameControl::Click();
  std::vector<TThemedPage*>& pages = TabControl->Pages;
  int32_t n = int32_t(pages.size());
  auto shown = [&](int32_t i) { return HasTab(pages[size_t(i)]) && !pages[size_t(i)]->Hidden; };
  auto hidden = [&](int32_t i) { return HasTab(pages[size_t(i)]) && pages[size_t(i)]->Hidden; };
  TThemedPage* found = nullptr;
  if (Index == 1) {
    // Left: the first shown tab when it is cut, else the hidden one before it.
    int32_t first = 0;
    while (first < n && !shown(first)) ++first;
    if (first < n && (pages[size_t(first)]->TabButton->ClipFlags & tcfLeft)) found = pages[size_t(first)];
    for (int32_t i = first - 1; !found && i >= 0; --i)
      if (hidden(i)) found = pages[size_t(i)];
  } else {
    // Right: the last shown tab when it is cut, else the hidden one after it.
    int32_t last = n - 1;
    while (last >= 0 && !shown(last)) --last;
    if (last >= 0 && (pages[size_t(last)]->TabButton->ClipFlags & tcfRight)) found = pages[size_t(last)];
    for (int32_t i = last + 1; !found && i < n; ++i)
      if (hidden(i)) found = pages[size_t(i)];
  }
  // Nothing is cut in that direction, so there is nothing to scroll to.
  if (!found) return;
  TabControl->ScrollIntoView(found);
  TabControl->Relayout();
  TabControl->Invalidate();
}

// A left press starts auto-repeat: Held is set, animation frames are asked for and the time is
// noted. Any release stops it.
void TThemedTabArrow::MouseEvent(TFrameMouse* mouse) {
  if (mouse->Kind == mkDown && mouse->Button == mbLeft) {
    Held = true;
    RequestAnimation();
    LastRepeat = GetTimeMs();
  } else if (mouse->Kind == mkUp) {
    Held = false;
  }
  TPushControl::MouseEvent(mouse);
}

// Leaving the arrow stops the repeat.
void TThemedTabArrow::MouseLeave() {
  Held = false;
  TPushControl::MouseLeave();
}

// Keeps asking for frames while held. It clicks again once per theme interval, and only while the
// arrow is still pressed.
void TThemedTabArrow::DoAnimate() {
  if (!Held) return;
  RequestAnimation();
  TPushControl::DoAnimate();
  int64_t now = GetTimeMs();
  if (Pressed && Theme && now - LastRepeat >= Theme->GetArrowRepeatInterval()) {
    Click();
    LastRepeat = now;
  }
}

// ---- Pages ----

void TThemedPage::Create(TDrawFrame* frame, TDrawFrame* tabFrame, TThemedTabControl* control) {
  TFramePage::Create(frame);
  TabControl = control;
  TabVisible = true;
  // The tab control holds the tab as a child.
  TabButton = New<TThemedTabButton>(tabFrame, this, control->Theme).get();
  // A new title re-lays out the strip.
  if (TabButton->CaptionControl) TabButton->CaptionControl->GetEvents()->Subscribe(ceChange, this);
}

// A tab shown or hidden changes every tab's position, so the strip is laid out again.
void TThemedPage::SetTabVisible(bool value) {
  if (TabVisible == value) return;
  TabVisible = value;
  TabControl->Relayout();
  TabControl->Invalidate();
}

// A page always takes the theme's page rect size for the control's current size, clamped at 0.
// Without a theme its size is left as asked.
void TThemedPage::ConstrainSize(int32_t& width, int32_t& height) {
  if (!TabControl || !TabControl->Theme) return;
  TRect r = TabControl->Theme->GetPageRect(TPoint{TabControl->Width, TabControl->Height}, TabControl->TabsAtBottom);
  width = std::max(r.Width(), 0);
  height = std::max(r.Height(), 0);
}

void TThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  if (child) SubscribeToGeometry(child, this);
}

void TThemedPage::Resized() {
  TFramePage::Resized();
  // Shows the page's frame only while it is active and drops its tab image.
  if (TabControl && TabButton) TabControl->RefreshTab(this);
}

// Child moves and resizes update ContentBounds and the autosize. They are skipped while the page's
// tab is scrolled out. A new caption text lays out the strip again, and any other event goes to
// the base page.
void TThemedPage::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  auto* control = dynamic_cast<TFrameControl*>(sender);
  bool fromChild = control && control->Parent == this;
  bool fromCaption = TabButton && control && control == TabButton->CaptionControl;
  if ((tag == ceResized || tag == ceMoved) && fromChild) {
    if (Hidden) return;
    ContentBounds = UnionOfChildren(this);
    TabControl->ApplyAutoSize();
    return;
  }
  if (tag == ceChange && fromCaption) {
    if (!Hidden) TabControl->Relayout();
    return;
  }
  TFramePage::HandleEvent(sender, tag, data);
}

// A page without a tab, never in Pages. Its children still count towards the autosize.
void TCommonThemedPage::Create(TDrawFrame* frame, TThemedTabControl* control) {
  TFramePage::Create(frame);
  TabControl = control;
}

void TCommonThemedPage::ConstrainSize(int32_t& width, int32_t& height) {
  if (!TabControl || !TabControl->Theme) return;
  TRect r = TabControl->Theme->GetPageRect(TPoint{TabControl->Width, TabControl->Height}, TabControl->TabsAtBottom);
  width = std::max(r.Width(), 0);
  height = std::max(r.Height(), 0);
}

void TCommonThemedPage::Resized() {
  TFramePage::Resized();
  // Clipped to its own bounds; an empty size clips it away entirely.
  if (Frame) Frame->SetClip(Width > 0 && Height > 0 ? TRect{0, 0, Width, Height} : NowhereRect, true);
}

void TCommonThemedPage::ChildAdded(TFrameControl* child) {
  TFramePage::ChildAdded(child);
  if (child) SubscribeToGeometry(child, this);
}

// Unlike a tab page, its geometry events are never skipped.
void TCommonThemedPage::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  auto* control = dynamic_cast<TFrameControl*>(sender);
  if ((tag == ceResized || tag == ceMoved) && control && control->Parent == this) {
    ContentBounds = UnionOfChildren(this);
    TabControl->ApplyAutoSize();
    return;
  }
  TFramePage::HandleEvent(sender, tag, data);
}

// ---- Tab control ----

void TThemedTabControl::Create(TDrawFrame* frame) {
  // The theme is fetched once, here. In the frame order the common page comes first, tab frames
  // follow it, page frames go before the first arrow and the arrows come last.
  TFrameTabControl::Create(frame);
  Theme = GetTabControlTheme(GetControlStyles());
  ArrowsMode = Theme ? Theme->GetDefaultArrowsMode(this) : 0;
  // Children hold the references of the parts made here.
  CommonPage = New<TCommonThemedPage>(Frame->InsertChild(0), this).get();
  for (int32_t i = 0; i < 2; ++i) Arrows[i] = New<TThemedTabArrow>(Frame->AddChildAfter(nullptr), this, Theme, i).get();
  TabLayout = tlScrolling;
  Relayout();
}

void TThemedTabControl::Dispose() {
  // Set first, so that ChildRemoved, Relayout and ApplyAutoSize do nothing while the children go
  // away.
  Closing = true;
  Pages.clear();
  ActivePage = nullptr;
  StripImage.reset();
  TFrameTabControl::Dispose();
}

// Clears cached pointers to a removed part. A removed tab leaves its page in place but without a
// slot in the strip.
void TThemedTabControl::ChildRemoved(TFrameControl* child) {
  TFrameTabControl::ChildRemoved(child);
  if (Closing) return;
  if (child == CommonPage) CommonPage = nullptr;
  for (TThemedTabArrow*& arrow : Arrows)
    if (child == arrow) arrow = nullptr;
  if (auto* tab = dynamic_cast<TThemedTabButton*>(child)) {
    if (tab->Page) tab->Page->TabButton = nullptr;
    tab->Page = nullptr;
  }
  auto it = std::find(Pages.begin(), Pages.end(), child);
  // A tab, arrow or common page is gone, so the strip needs a new layout.
  if (it == Pages.end()) {
    Relayout();
    return;
  }
  // A removed page takes its tab with it.
  TThemedPage* page = *it;
  Pages.erase(it);
  if (ActivePage == page) ActivePage = nullptr;
  page->TabControl = nullptr;
  if (TThemedTabButton* tab = page->TabButton) {
    page->TabButton = nullptr;
    tab->Page = nullptr;
    // Its frame goes with it.
    RemoveChildControl(tab->Index);
  }
  Relayout();
  Invalidate();
}

TFramePage* TThemedTabControl::GetPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return Pages[size_t(index)];
}

TRect TThemedTabControl::PageRect() {
  if (!Theme) return TRect{0, 0, Width, Height};
  return Theme->GetPageRect(Size(), TabsAtBottom);
}

// The theme receives withArrows. The result never has a negative width.
TRect TThemedTabControl::GetStripRect(bool withArrows) {
  if (!Theme) return TRect{0, 0, 0, 0};
  TRect r = Theme->GetTabStripRect(Frame, Size(), withArrows, TabsAtBottom);
  if (r.Right < r.Left) r.Right = r.Left;
  return r;
}

// Drops the strip and tab images so that the theme's state key is asked for again with the new
// side.
void TThemedTabControl::SetTabsAtBottom(bool value) {
  if (value == TabsAtBottom) return;
  TabsAtBottom = value;
  RefreshTabs();
}

void TThemedTabControl::SetTabLayout(int32_t layout) {
  if (layout == TabLayout) return;
  TabLayout = layout;
  Relayout();
}

void TThemedTabControl::SetTabWidth(int32_t width) {
  if (width == TabWidth) return;
  TabWidth = width;
  Relayout();
}

// New flags take effect at once.
void TThemedTabControl::SetAutoSizeFlags(int32_t flags) {
  if (flags == AutoSizeFlags) return;
  AutoSizeFlags = flags;
  ApplyAutoSize();
}

// A new page starts inactive and disabled; SetPageActive enables it later.
TFramePage* TThemedTabControl::AddPage() {
  if (!Frame) return nullptr;
  TDrawFrame* pageFrame = Arrows[0] ? Frame->AddChildBefore(Arrows[0]->Frame) : Frame->AddChildAfter(nullptr);
  TDrawFrame* tabFrame = CommonPage ? Frame->AddChildAfter(CommonPage->Frame) : Frame->InsertChild(0);
  TThemedPage* page = New<TThemedPage>(pageFrame, tabFrame, this).get();
  {
    // Holds InLayout true until the block ends, so the tab's Resized from SetSize does not lay out
    // a page list that is half built.
    auto layout = RestoreAtEnd(InLayout, true);
    page->SetBoundsRect(PageRect());
    RefreshTab(page);
    page->SetEnabled(false);
    Pages.push_back(page);
    if (Theme) {
      page->TabButton->SetPosition(0, 0);
      // The size is only provisional; the Relayout below gives the real one.
      page->TabButton->SetSize(30, Theme->GetTabHeight(Frame));
    }
  }
  Invalidate();
  Relayout();
  return page;
}

// InLayout stays set during the pass, so tab resizes do not lay out again; the scope restores its
// earlier value.
void TThemedTabControl::Relayout() {
  if (!Theme || Closing) return;
  auto layout = RestoreAtEnd(InLayout, true);
  if (TabLayout == tlStretched)
    LayoutStretched();
  else
    LayoutScrolling();
}

void TThemedTabControl::ShowArrows(bool shown) {
  for (TThemedTabArrow* arrow : Arrows)
    if (arrow && arrow->Shown != shown) arrow->SetShown(shown);
}

// Tabs lie on a line that starts at 0, and the window [ScrollOffset, end) of it is shown.
// NaturalWidths tells the tabs' ConstrainSize to use natural widths.
void TThemedTabControl::LayoutScrolling() {
  NaturalWidths = true;
  TRect strip = GetStripRect(false);
  int32_t available = strip.Width();
  int32_t tabHeight = Theme->GetTabHeight(Frame);
  int32_t tabY = TabsAtBottom ? strip.Top : strip.Bottom - tabHeight;
  int32_t sum = 0;
  for (TThemedPage* page : Pages)
    if (HasTab(page)) sum += NaturalTabWidth(this, page->TabButton);
  int32_t mode = ArrowsMode;
  // Overflow: the strip is measured again with room for the arrows. Mode 1 centres the tabs.
  if (available < sum) {
    // Overflowing tabs are never centred.
    if (mode == 1) mode = 3;
    strip = GetStripRect(true);
    available = strip.Width();
  } else if (ArrowsMode != 1) {
    ScrollOffset = 0;
  }
  ShowArrows(available < sum);
  int32_t startX = strip.Left;
  if (mode == 1) {
    startX = strip.Left + (available - sum) / 2;
    ScrollOffset = 0;
  }
  int32_t end = ScrollOffset + available;
  int32_t left = 0, right = 0;
  Theme->GetStripMargins(left, right);
  // Scrolled further than needed: the last tab ends at the strip's end.
  if (ScrollOffset > 0 && sum < end) {
    ScrollOffset = std::max(ScrollOffset - (end - sum), 0);
    end = ScrollOffset + available;
  }
  bool anyCut = false;
  int32_t x = 0;
  for (TThemedPage* page : Pages) {
    if (!HasTab(page)) {
      UpdateTabClip(page);
      continue;
    }
    TThemedTabButton* tab = page->TabButton;
    int32_t width = NaturalTabWidth(this, tab);
    // A tab is hidden when it starts past the window or when its right edge, plus the left margin,
    // lies before ScrollOffset. Only visible tabs can be cut at either side.
    page->Hidden = x >= end || width + left + x < ScrollOffset;
    uint8_t clip = 0;
    if (!page->Hidden) {
      if (x < ScrollOffset) clip |= tcfLeft;
      if (end < x + width) clip |= tcfRight;
    }
    if (clip != tab->ClipFlags) {
      tab->ClipFlags = clip;
      tab->DropImage();
    }
    tab->SetPosition(x + startX + left - ScrollOffset, tabY);
    tab->SetSize(tab->GetAutoWidth(), tabHeight);
    if (page->Hidden || clip) anyCut = true;
    UpdateTabClip(page);
    x += width;
  }
  UpdateEdges();
  // The arrows get their theme rectangles only when some tab is cut or hidden.
  if (!anyCut) return;
  for (int32_t i = 0; i < 2; ++i) {
    if (!Arrows[i]) continue;
    Arrows[i]->SetBoundsRect(Theme->GetArrowRect(Frame, Size(), i, TabsAtBottom));
    if (!Arrows[i]->Shown) Arrows[i]->SetShown(true);
  }
}

// Tabs are squeezed into equal shares only when their natural widths overflow the strip without
// its margins. Otherwise the scrolling layout runs.
void TThemedTabControl::LayoutStretched() {
  if (Pages.empty()) return;
  int32_t count = 0, sum = 0;
  for (TThemedPage* page : Pages)
    if (HasTab(page)) {
      ++count;
      sum += NaturalTabWidth(this, page->TabButton);
    }
  int32_t left = 0, right = 0;
  Theme->GetStripMargins(left, right);
  TRect strip = Theme->GetTabStripRect(Frame, Size(), false, TabsAtBottom);
  int32_t tabHeight = Theme->GetTabHeight(Frame);
  int32_t tabY = TabsAtBottom ? strip.Top : strip.Bottom - tabHeight;
  strip.Left += left;
  strip.Right -= right;
  // Nothing to share out without visible tabs.
  if (strip.Width() >= sum || count == 0) {
    LayoutScrolling();
    return;
  }
  ShowArrows(false);
  NaturalWidths = false;
  double share = double(strip.Width()) / count;
  int32_t x = strip.Left;
  int32_t k = 0;
  TThemedPage* last = nullptr;
  for (TThemedPage* page : Pages) {
    if (!HasTab(page)) {
      UpdateTabClip(page);
      continue;
    }
    TThemedTabButton* tab = page->TabButton;
    // Every tab shows: a scrolled-out mark from the scrolling layout would
    // clip it away.
    page->Hidden = false;
    if (tab->ClipFlags) {
      tab->ClipFlags = 0;
      tab->DropImage();
    }
    // Rounded from the running position, so the tabs touch without gaps.
    int32_t width = RoundHalfEven((k + 1) * share - k * share) + RoundHalfEven(strip.Left + k * share) - x;
    tab->StretchedWidth = std::max(width, 0);
    tab->SetPosition(x, tabY);
    if (tab->Width != tab->StretchedWidth) {
      tab->SetSize(tab->StretchedWidth, tabHeight);
      tab->DropImage();
    }
    UpdateTabClip(page);
    x += tab->StretchedWidth;
    ++k;
    last = page;
  }
  // The last tab reaches to the strip's right edge, so rounding leaves no gap there.
  if (last) {
    TThemedTabButton* tab = last->TabButton;
    tab->StretchedWidth = std::max(strip.Right - tab->GetPosition().X, 0);
    if (tab->Width != tab->StretchedWidth) {
      tab->SetSize(tab->StretchedWidth, tabHeight);
      tab->DropImage();
    }
    UpdateTabClip(last);
  }
  UpdateEdges();
}

// Each call sets the edge kind of every tab that has a slot; with none there is nothing to do. A
// lone tab gets the theme's single-tab edges. When they touch the strip's inner edges, the first
// and last tabs get the strip-end variants.
void TThemedTabControl::UpdateEdges() {
  TThemedPage* first = nullptr;
  TThemedPage* last = nullptr;
  for (TThemedPage* page : Pages)
    if (HasTab(page)) {
      if (!first) first = page;
      last = page;
    }
  if (!first) return;
  auto setEdge = [](TThemedTabButton* tab, int32_t edge) {
    if (tab->Edge == edge) return;
    tab->Edge = uint8_t(edge);
    tab->DropImage();
  };
  if (first == last) {
    setEdge(first->TabButton, Theme->GetSingleTabEdges(ArrowsMode));
    return;
  }
  TRect strip = GetStripRect(ArrowsShown());
  int32_t left = 0, right = 0;
  Theme->GetStripMargins(left, right);
  strip.Left += left;
  strip.Right -= right;
  for (TThemedPage* page : Pages)
    if (HasTab(page) && page != first && page != last) setEdge(page->TabButton, tekMiddle);
  setEdge(first->TabButton,
          Theme->IsStripEdge(strip, first->TabButton->GetBoundsRect()) ? tekFirstAtStripEnd : tekFirst);
  setEdge(last->TabButton, Theme->IsStripEdge(strip, last->TabButton->GetBoundsRect()) ? tekLastAtStripEnd : tekLast);
}

// A tab that is invisible or scrolled out is clipped away. A cut tab is clipped to its image,
// which is built here if needed. Any other tab is clipped to its own bounds.
void TThemedTabControl::UpdateTabClip(TThemedPage* page) {
  TThemedTabButton* tab = page->TabButton;
  if (!tab || !tab->Frame) return;
  if (!page->TabVisible || page->Hidden)
    tab->Frame->SetClip(NowhereRect, true);
  else if (tab->ClipFlags)
    tab->Frame->SetClip(ImageRect(tab->GetImage(), tab->ImageOffset), true);
  else
    tab->Frame->SetClip(TRect{0, 0, tab->Width, tab->Height}, true);
}

// The caption is placed again for the selected shift, and the page takes input only while active.
void TThemedTabControl::SetPageActive(TThemedPage* page, bool value) {
  page->Active = value;
  if (page->TabButton) page->TabButton->LayoutCaption();
  page->SetEnabled(value);
}

void TThemedTabControl::RefreshTab(TThemedPage* page) {
  if (page->Frame) page->Frame->SetVisible(page->Active);
  if (page->TabButton) page->TabButton->DropImage();
}

void TThemedTabControl::RefreshTabs() {
  StripImage.reset();
  for (TThemedPage* page : Pages) RefreshTab(page);
  Invalidate();
}

// Order matters: the old page is deactivated, a cut tab is scrolled in and the new page activated
// before Relayout, so the layout sees the new state. Focus follows when the old page had it or
// FocusPageOnActivate is set.
void TThemedTabControl::SetActivePage(TFramePage* page) {
  auto* next = dynamic_cast<TThemedPage*>(page);
  // Only pages of this control.
  if (!next || next == ActivePage || std::find(Pages.begin(), Pages.end(), next) == Pages.end()) return;
  TThemedPage* old = ActivePage;
  bool wasFocused = old && FocusedChild == old;
  if (old) SetPageActive(old, false);
  bool cut = next->TabButton && (next->TabButton->ClipFlags || next->Hidden);
  if (cut) ScrollIntoView(next);
  SetPageActive(next, true);
  ActivePage = next;
  if (cut) Relayout();
  Changed(nullptr);
  if (old) RefreshTab(old);
  RefreshTab(next);
  Invalidate();
  next->SetBoundsRect(PageRect());
  if (wasFocused || FocusPageOnActivate) SetFocusedChild(ActivePage);
}

// Example: with a strip 200 wide, offset 0 and a tab at 180 that is 60 wide, the offset becomes 52
// (40 plus the peek), unless it is the last page. A tab before the window scrolls to x minus 12,
// or to 0 for the first page.
void TThemedTabControl::ScrollIntoView(TThemedPage* page) {
  TThemedTabButton* tab = page->TabButton;
  if (!tab || !(tab->ClipFlags || page->Hidden)) return;
  // The neighbouring tab shows this much.
  constexpr int32_t Peek = 12;
  int32_t width = GetStripRect(ArrowsShown()).Width();
  int32_t x = 0;
  for (TThemedPage* p : Pages) {
    if (p == page) break;
    if (HasTab(p)) x += NaturalTabWidth(this, p->TabButton);
  }
  int32_t tabWidth = tab->Width;
  if (x < ScrollOffset) {
    ScrollOffset = page == Pages.front() ? 0 : std::max(x - Peek, 0);
    return;
  }
  int32_t right = ScrollOffset + width;
  if (right > 0 && right < x + tabWidth) ScrollOffset += x + tabWidth - right + (page != Pages.back() ? Peek : 0);
}

// Sizes the control so the page rect just fits the union of all content bounds. Only the right and
// bottom extents count, and 50 is the floor. Example: a page rect 300 wide with content right at
// 220 shrinks a 400-wide control to 320.
void TThemedTabControl::ApplyAutoSize() {
  if (AutoSizeFlags == 0 || !Theme || Closing) return;
  TRect content = CommonPage ? CommonPage->ContentBounds : TRect{0, 0, 0, 0};
  for (TThemedPage* page : Pages) UnionRectWith(content, page->ContentBounds);
  content.Left = 0;
  content.Top = 0;
  TRect pages = PageRect();
  int32_t dw = (AutoSizeFlags & tasWidth) ? pages.Width() - content.Right : 0;
  int32_t dh = (AutoSizeFlags & tasHeight) ? pages.Height() - content.Bottom : 0;
  if (dw == 0 && dh == 0) return;
  SetSize(std::max(50, Width - dw), std::max(50, Height - dh));
}

// Wraps in both directions and skips pages without a tab: from index 0 with direction -1 and 4
// pages, it gives 3. With no active page it returns the first page with a tab. When no other page
// has one, it returns the current page, which SetActivePage ignores.
TThemedPage* TThemedTabControl::FindNextPage(int32_t direction) {
  if (Pages.empty()) return nullptr;
  auto it = std::find(Pages.begin(), Pages.end(), ActivePage);
  if (it == Pages.end()) {
    for (TThemedPage* page : Pages)
      if (HasTab(page)) return page;
    return nullptr;
  }
  int32_t n = int32_t(Pages.size());
  int32_t current = int32_t(it - Pages.begin());
  int32_t i = current;
  do {
    i = ((i + direction) % n + n) % n;
  } while (i != current && !HasTab(Pages[size_t(i)]));
  return Pages[size_t(i)];
}

// Ctrl alone switches forward and Ctrl+Shift backward; adding Alt or Cmd rejects the key.
bool TThemedTabControl::IsPageSwitchKey(TKeyboardData* key, bool& forward) {
  if (key->Key != 9) return false;
  uint32_t modifiers = key->Shift & (fsCmd | fsShiftKey | fsAlt | fsCtrl);
  if (modifiers == fsCtrl) {
    forward = true;
    return true;
  }
  if (modifiers == (fsCtrl | fsShiftKey)) {
    forward = false;
    return true;
  }
  return false;
}

// Runs only when the base left the key unhandled. The key is marked handled even when no page is
// found.
void TThemedTabControl::UnhandledKeyEvent(TKeyboardData* key) {
  TFrameTabControl::UnhandledKeyEvent(key);
  bool forward = true;
  if (key->Handled || key->Kind != kkChar || !IsPageSwitchKey(key, forward)) return;
  if (TThemedPage* page = FindNextPage(forward ? 1 : -1)) SetActivePage(page);
  key->Handled = true;
}

// The strip image is cached until RefreshTabs drops it. Inactive tabs are clipped to the strip and
// drawn first, so the active tab is drawn over them.
void TThemedTabControl::Paint(TDrawSurfaceEx* surface) {
  if (!Theme) return;
  TRect strip = GetStripRect(ArrowsShown());
  if (!StripImage) {
    StripImage = Theme->CreateStripImage(Theme->GetStateKey(0, TabsAtBottom), strip.Height(), Size());
    StripOffset = TPoint{0, 0};
  }
  if (StripImage) surface->DrawImageAt(StripImage.get(), TRect{0, 0, Width, Height}, StripOffset.X, StripOffset.Y);
  auto drawTab = [&](TThemedPage* page, const TRect& clip) {
    TThemedTabButton* tab = page->TabButton;
    TImage* image = tab->GetImage();
    if (!image) return;
    TPoint p = tab->GetPosition();
    surface->DrawImageAt(image, clip, p.X + tab->ImageOffset.X, p.Y + tab->ImageOffset.Y);
  };
  TThemedPage* active = nullptr;
  for (TThemedPage* page : Pages) {
    if (!HasTab(page) || page->Hidden) continue;
    if (page == ActivePage)
      active = page;
    else
      drawTab(page, strip);
  }
  // The selected tab overlaps its neighbours, above and below the strip too.
  if (active) drawTab(active, TRect{strip.Left, -Height, strip.Right, 2 * Height});
}

void TThemedTabControl::GetPaintBounds(TRect& rect) {
  TFrameTabControl::GetPaintBounds(rect);
  // Includes the strip, which may lie outside what the base reports.
  UnionRectWith(rect, GetStripRect(false));
}

// The layout and images come first, then the page bounds, then the base. The control's frame is
// clipped to its own bounds last.
void TThemedTabControl::Resized() {
  Relayout();
  RefreshTabs();
  TRect pages = PageRect();
  if (CommonPage) CommonPage->SetBoundsRect(pages);
  if (ActivePage) ActivePage->SetBoundsRect(pages);
  TFrameTabControl::Resized();
  if (Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
}

// With a parent control, the returned pointer is not owned by the caller. Without one, the caller
// takes over the reference.
TFrameTabControl* CreateThemedTabControl(TDrawFrame* host, UnicodeStringView name) {
  TRef<TThemedTabControl> control = New<TThemedTabControl>(host);
  control->SetName(name);
  // The parent control holds it; in a frame without one the caller does.
  if (!control->Parent) return control.Detach();
  return control.get();
}

// Makes the program's tab-control factory create themed tab controls; the Done call clears it
// again.
void InitKvThemedTabControl() { CreateTabControlProc = &CreateThemedTabControl; }
void DoneKvThemedTabControl() { CreateTabControlProc = nullptr; }

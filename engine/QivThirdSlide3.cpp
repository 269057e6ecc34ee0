/*
 * Builds and runs the show's overlay. Create reads the project's Main section to place the logo
 * and, unless switched off, builds a navigation panel that hands its bar pictures back through
 * SetNavImage into the shared Items list. In each frame the engine calls Update, which advances
 * the dialog fade and the bar's hide/show fade on the wall clock, and then Draw or DrawWith.
 * Drawing puts the dialogs centred in the view, then draws Items in the reference-size space,
 * switching to window space and filling the letterbox at the first navigation item. HandleMouse
 * offers pointer events to the dialogs from the top down, then to the panel in the panel's own
 * coordinates. Dialogs form a stack: CloseDialog starts a fade-out, and UpdateDialogFade removes
 * the dialog once its opacity drops below one percent.
 */
#include "engine/QivThirdSlide3.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/kvCaseFolding.h"
#include "core/kvRounding.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "engine/kvRootItem.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivObjectKinds.h"

namespace {

// Passed to every Assert in this file, together with that assertion's own number.
constexpr const char* QivThirdSlide3Unit = "QivThirdSlide3";
// A dialog fades in and out over this many milliseconds.
constexpr uint32_t DialogFadeTime = 200;

float ReadFloat(TIniList* main, UnicodeStringView key, float def) {
  // The result of FindKey goes straight to GetFloat, with def as its default, and is narrowed to
  // float.
  return float(TIniItem::GetFloat(TIniList::FindKey(main, key), def));
}
bool ReadBool(TIniList* main, UnicodeStringView key, bool def) {
  return TIniItem::GetBool(TIniList::FindKey(main, key), def);
}

// Percent done of a fade from start to end at now, 100 once it is over or
// when it has no length; unsigned arithmetic survives the clock's wrap.
float FadeProgress(uint32_t now, uint32_t start, uint32_t end) {
  // Example: start 1000, end 1200, now 1100 gives 50. Across the wrap, start 0xFFFFFF9C, end 100
  // and now 0 give 100 over 200, also 50. A now before start is clamped to 0.
  if (int32_t(end - now) <= 0 || end == start) return 100;
  float f = float(int32_t(now - start)) / float(int32_t(end - start)) * 100;
  return std::clamp(f, 0.0f, 100.0f);
}

// params with its content size w x h centred in its pixel rectangle.
TDrawParams Centred(const TDrawParams& params, float w, float h) {
  TDrawParams p = params;
  const TRect& r = params.PixelRect;
  p.LogicalSize = TFloatPoint{w, h};
  // Example: a pixel rect of 1920x1080 at (0,0) with w 800 and h 600 gives an origin of (560,240).
  p.Origin = TFloatPoint{float((r.Width() - w) * 0.5 + r.Left), float((r.Height() - h) * 0.5 + r.Top)};
  return p;
}

// The position names of the navigation bar, by position code.
constexpr const char16_t* PositionNames[] = {u"Left-Top",     u"Top",    u"Right-Top",   u"Right",
                                             u"Right-Bottom", u"Bottom", u"Left-Bottom", u"Left"};

}  // namespace

// Each axis is the rect's side divided by the image's side, so one image pixel spans that many
// rect units. A 200x100 image in a 400x50 rect gets AxisX (2,0) and AxisY (0,0.5). A null image or
// a zero size gives zero axes instead of dividing by zero.
TBmpData MakeOverlayItem(TImage* image, const TImageDrawParams& params, const TRect& rect) {
  TBmpData item;
  item.Image = TRef<TImage>::Share(image);
  item.Params = params;
  item.Origin = TFloatPoint{float(rect.Left), float(rect.Top)};
  float w = image ? float(image->Info.Size.X) : 0, h = image ? float(image->Info.Size.Y) : 0;
  item.AxisX = TFloatPoint{w > 0 ? float(rect.Width()) / w : 0, 0};
  item.AxisY = TFloatPoint{0, h > 0 ? float(rect.Height()) / h : 0};
  return item;
}

// The anchor names the corner or edge, and the offset pulls the point inwards from it. Example:
// code 2 with offset 10 gives point (90,-90) and anchor (100,-100).
void PlacementPercents(int32_t code, float offset, TFloatPoint& point, TFloatPoint& anchor) {
  const float d = offset;
  switch (code) {
    case 0:
      point = {d - 100, d - 100}, anchor = {-100, -100};
      return;
    case 1:
      point = {0, d - 100}, anchor = {0, -100};
      return;
    case 2:
      point = {100 - d, d - 100}, anchor = {100, -100};
      return;
    case 3:
      point = {100 - d, 0}, anchor = {100, 0};
      return;
    case 4:
      point = {100 - d, 100 - d}, anchor = {100, 100};
      return;
    case 5:
      point = {0, 100 - d}, anchor = {0, 100};
      return;
    case 6:
      point = {d - 100, 100 - d}, anchor = {-100, 100};
      return;
    case 7:
      point = {d - 100, 0}, anchor = {-100, 0};
      return;
    default:
      point = {0, 0}, anchor = {0, 0};
      return;
  }
}

int32_t LogoPositionCode(int32_t option) {
  // Reorders the option's values into position codes: 0 Left, 1 Top, 2 Right, 3 Bottom, 4 the
  // centre, and 5 to 8 the four corners from left-top. Any value outside 0..8 also gives 8, the
  // centre.
  static constexpr int32_t Codes[] = {7, 1, 3, 5, 8, 0, 2, 4, 6};
  return option >= 0 && option <= 8 ? Codes[option] : 8;
}

// Compares with SameText against PositionNames. A name that matches none, the empty one included,
// gives 8, which PlacementPercents places at the centre.
int32_t NavPositionCode(const UnicodeString& name) {
  for (int32_t code = 0; code < 8; ++code)
    if (SameText(name, PositionNames[code])) return code;
  return 8;
}

// ---- The composer's canvas

void TDrawerOverlayCanvas::GetViewParams(TDrawParams& params) { params = Drawer->ViewParams; }

void TDrawerOverlayCanvas::SetViewParams(const TDrawParams& params) {
  // Both copies are updated so that a later GetViewParams returns what the screen was given.
  Drawer->ViewParams = params;
  Drawer->Screen->SetViewParams(params);
}

TCustomColoringTexture* TDrawerOverlayCanvas::GradeTable(TColorGradeWrapper* grade, TSysBitmap* lut) {
  return grade->GetTexture(Drawer->Screen, 3, lut);
}

// ---- Creation

void TThirdSlide::Create(TFileAccessor* accessor, TIniFile* project, double duration, double volume, TPoint viewSize,
                         TOverlayCallbacks callbacks, bool noNavPanel, bool noNavigation, TRootItem* root,
                         TColorProfile* displayProfile) {
  TDrawItem::Create();
  // Main is read from here on through Main(), so the project must carry that section.
  Assert(accessor != nullptr, u"The overlay has no file accessor", QivThirdSlide3Unit, 101);
  Assert(project != nullptr && project->FindSection(u"Main") != nullptr, u"The overlay has no project", QivThirdSlide3Unit, 102);
  MoveDetector = New<TMouseMoveDetector>();
  // Set so that the first frame draws the overlay.
  Changed = 1;
  Callbacks = std::move(callbacks);
  Accessor = TRef<TFileAccessor>::Share(accessor);
  RootItem = root;
  Project = TRef<TIniFile>::Share(project);
  Duration = duration;
  Volume = volume;
  ViewSize = viewSize;
  TIniList* main = Main();
  // The design space, with a default of 1920x1080. The logo, and a bar that does not follow the
  // window, are placed in it.
  DesignRect = TRect{0, 0, IntOfKey(main, u"opt_scr_width", 1920), IntOfKey(main, u"opt_scr_height", 1080)};

  UnicodeString logo = TIniList::ReadString(main, u"opt_logo_fn", u"");
  // A logo needs both a file name and opt_logo switched on. Otherwise LogoItem stays -1.
  if (!logo.empty() && ReadBool(main, u"opt_logo", false)) {
    TImageDrawParams params;
    params.Opacity = ReadFloat(main, u"opt_logo_opacity", 100);
    TFloatPoint point, anchor;
    // Example: opt_logo_pos 5 is code 0 (left-top), and opt_logo_offset 5 then gives point
    // (-95,-95) and anchor (-100,-100).
    PlacementPercents(LogoPositionCode(IntOfKey(main, u"opt_logo_pos", 0)), ReadFloat(main, u"opt_logo_offset", 0),
                      point, anchor);
    LogoItem = AddLogo(logo, params, point, anchor, ReadFloat(main, u"opt_logo_size", 10), displayProfile);
  }

  // Both fields read NoItem until the panel hands back its pictures through SetNavImage.
  NavBarItem = NavExitItem = NoItem;
  // Any of these exits leaves NavPanel null, and the rest of the class tests for that.
  if (noNavigation || noNavPanel) return;
  if (IntOfKey(main, u"opt_hidecursor", 2) == 1 || !ReadBool(main, u"opt_fcp", false)) return;
  TRef<TStringList> buttons = New<TStringList>();
  // A damaged count cannot name more buttons than Main has keys.
  int32_t count = std::min(IntOfKey(main, u"opt_newnavbuttons_count", 0), main->Count());
  // Keys opt_newnavbutton1 up to count are read. A missing key adds an empty name.
  for (int32_t i = 1; i <= count; ++i) buttons->Add(TIniList::ReadString(main, u"opt_newnavbutton" + IntToStr(i), u""));
  HideNavBar = NavHidden = ReadBool(main, u"opt_hidenavbar", false);
  // The clamp keeps interval * 1000 within int32: 2000000 * 1000 is 2e9.
  int32_t interval = std::clamp(IntOfKey(main, u"opt_nav_hideinterval", 0), 0, 2000000);
  MoveDetector->IdleTimeout = interval * 1000;
  // Starts out as if the pointer rests, which matches NavHidden when the bar hides.
  MoveDetector->SetIdle(true);
  NavFadeOut = IntOfKey(main, u"opt_nav_hidefadeout", 1000);
  NavFadeIn = IntOfKey(main, u"opt_nav_fadein", 500);
  NavAtWindowBottom = ReadBool(main, u"opt_nav_wndbottom", true);
  // A hiding bar starts invisible and fades in at the first pointer movement.
  NavOpacity = HideNavBar ? 0.0f : 100.0f;
  // The exit button needs its option and either full screen or a borderless window.
  bool allowExit = ReadBool(main, u"opt_nav_videoexit", true) &&
                   (ReadBool(main, u"opt_scr_full", true) || ReadBool(main, u"opt_withoutborder", false));
  CreateNavPanel(buttons.get(), IntOfKey(main, u"opt_nav_hue", 0), ReadBool(main, u"opt_nav_showbg", false), allowExit);
}

// Looked up on each call. Create asserted that the section exists.
TIniList* TThirdSlide::Main() const { return TIniFile::FindSection(Project.get(), u"Main"); }

// Shared by CreateNavPanel and SetViewSize, so both place the bar from the same keys.
void TThirdSlide::ReadNavPlacement(float& viewScale, bool& useVideoScale, TFloatPoint& point, TFloatPoint& anchor) {
  TIniList* main = Main();
  viewScale = ReadFloat(main, u"opt_nav_viewscale", 10);
  useVideoScale = ReadBool(main, u"opt_nav_usevideoscale", false);
  PlacementPercents(NavPositionCode(TIniList::ReadString(main, u"opt_cp", u"")), ReadFloat(main, u"opt_nav_offset", 0),
                    point, anchor);
}

void TThirdSlide::CreateNavPanel(TStringList* buttons, int32_t hue, bool showBackground, bool allowExit) {
  float viewScale = 0;
  bool useVideoScale = false;
  TFloatPoint point, anchor;
  ReadNavPlacement(viewScale, useVideoScale, point, anchor);
  NavPanel = New<TNavPanel>();
  NavPanel->ButtonNames = TRef<TStringList>::Share(buttons);
  NavPanel->Hue = hue;
  NavPanel->ShowBackground = showBackground;
  NavPanel->SetPlacement(viewScale, point, anchor,
                         NavAtWindowBottom ? TRect{0, 0, ViewSize.X, ViewSize.Y} : DesignRect);
  NavPanel->IsPlaying = Callbacks.IsPlaying;
  NavPanel->Seek = Callbacks.Seek;
  NavPanel->SetVolume = Callbacks.SetVolume;
  NavPanel->Accessor = Accessor;
  // Its pictures are read beside the show: the window and the first
  // slide do not wait for them.
  NavPanel->LoadsAside = true;
  // These lambdas capture this. Dispose clears them before the overlay goes away. The bar's rect
  // is also kept in NavBarRect.
  NavPanel->SetNavBarImage = [this](TImage* image, const TImageDrawParams&, const TRect& rect, int32_t& index) {
    NavBarRect = rect;
    SetNavImage(image, rect, index, NavBarItem);
  };
  NavPanel->SetNavExitImage = [this](TImage* image, const TImageDrawParams&, const TRect& rect, int32_t& index) {
    SetNavImage(image, rect, index, NavExitItem);
  };
  LoadNavBar(useVideoScale, allowExit);
}

// Only Exception and bad_alloc are caught here. Any other exception still leaves the call.
void TThirdSlide::LoadNavBar(bool useVideoScale, bool allowExit) {
  // A damaged bar description costs the show its bar, not the show.
  try {
    NavPanel->Load(TIniList::ReadString(Main(), u"opt_nav_inifile", u""), Duration, Volume, useVideoScale, allowExit);
  } catch (const Exception& e) {
    GetLog()->Write(u"Navigation bar not loaded: " + e.Message);
    NavPanel->Bar = nullptr;
  } catch (const std::bad_alloc&) {
    GetLog()->Write(u"Navigation bar not loaded: out of memory");
    NavPanel->Bar = nullptr;
  }
}

// The slot is reserved before the image is read, so the returned index stays valid even when the
// picture fails. Its null Image is then skipped when drawing.
int32_t TThirdSlide::AddLogo(const UnicodeString& fileName, const TImageDrawParams& params, TFloatPoint point,
                             TFloatPoint anchor, float sizePercent, TColorProfile* displayProfile) {
  int32_t index = int32_t(Items.size());
  Items.emplace_back();
  LogoImage = Accessor->GetImage(fileName);
  // Sized from the header: the level the logo is drawn at is made with its
  // texture, through the pictures' budget, never the whole picture here.
  const TPoint size = LogoImage ? LogoImage->Info.Size : TPoint{0, 0};
  // An image with no usable size is dropped, and its slot stays empty.
  if (size.X <= 0 || size.Y <= 0) {
    LogoImage = nullptr;
    return index;
  }
  if (!ColorManagementOff)
    if (TRef<TColorTransform> transform = CreateColorTransform(LogoImage->Store->ColorProfile.get(), displayProfile)) {
      LogoLut = IdentityLut24();
      transform->TransformBitmap(LogoLut.get());
    }

  // A picture far larger than it is shown is drawn from a smaller level:
  // the texture stays small and scaling it down keeps its detail.
  TImageDrawParams drawn = params;
  // Example: a design height of 1080 at sizePercent 10 gives f = 108, so a 400x200 image is wanted
  // at 216x108.
  const double f = double(DesignRect.Height()) * sizePercent / 100;
  drawn.Level = MipLevelForSize(size, f * size.X / size.Y, f);

  // With the numbers above, height is 108 and width is 216, both rounded half to even.
  int32_t height = RoundHalfEven(float(DesignRect.Height()) * sizePercent / 100);
  int32_t width = RoundHalfEven(double(height) * size.X / size.Y);
  Items[size_t(index)] =
      MakeOverlayItem(LogoImage.get(), drawn, PlaceRectByPercent(point, anchor, DesignRect, width, height));
  return index;
}

void TThirdSlide::Dispose() {
  // The panel's picture callbacks are cleared before the panel is released.
  Dialogs.clear();
  Items.clear();
  if (NavPanel) {
    // The bar's pictures may outlive the overlay in the panel's images.
    NavPanel->SetNavBarImage = nullptr;
    NavPanel->SetNavExitImage = nullptr;
  }
  NavPanel = nullptr;
  LogoImage = nullptr;
  LogoLut = nullptr;
  LogoGrade = nullptr;
  MoveDetector = nullptr;
  Project = nullptr;
  Accessor = nullptr;
  TDrawItem::Dispose();
}

// ---- Window size and pictures

void TThirdSlide::SetViewSize(TPoint size, bool cover, bool fullScreen) {
  // Dialogs map the pointer through the window's size, bar or none.
  ViewSize = size;
  Cover = cover;
  if (!NavPanel) return;
  // The first windowed size becomes the reference size. Full screen never sets it.
  if (!fullScreen && RefSize == TPoint{0, 0}) RefSize = size;
  // The old bar pictures are blanked while the bar reloads. SetNavImage then refills the same
  // slots.
  ClearItemImage(NavBarItem);
  ClearItemImage(NavExitItem);
  float viewScale = 0;
  bool useVideoScale = false;
  TFloatPoint point, anchor;
  ReadNavPlacement(viewScale, useVideoScale, point, anchor);
  // On a resize the exit button also needs full screen; a borderless window is not enough here.
  bool allowExit = ReadBool(Main(), u"opt_nav_videoexit", true) && fullScreen;
  // A bar placed in the design keeps its earlier placement.
  if (NavAtWindowBottom) NavPanel->SetPlacement(viewScale, point, anchor, TRect{0, 0, size.X, size.Y});
  LoadNavBar(useVideoScale, allowExit);
}

int32_t TThirdSlide::AddItem(TImage* image, const TImageDrawParams& params, const TRect& rect) {
  Items.push_back(MakeOverlayItem(image, params, rect));
  return int32_t(Items.size()) - 1;
}

void TThirdSlide::UpdateItem(TImage* image, const TImageDrawParams& params, const TRect& rect, int32_t index) {
  // Indices outside Items are ignored.
  if (index >= 0 && size_t(index) < Items.size()) Items[size_t(index)] = MakeOverlayItem(image, params, rect);
}

void TThirdSlide::ClearItemImage(int32_t index) {
  if (index >= 0 && size_t(index) < Items.size()) Items[size_t(index)].Image = nullptr;
}

// An index of -1 from the panel asks for a new slot, and the new index is written back through the
// reference to the panel's variable. A known index is updated in place, and the item field records
// the index in both cases.
void TThirdSlide::SetNavImage(TImage* image, const TRect& rect, int32_t& index, int32_t& itemField) {
  if (index == -1) {
    index = AddItem(image, TImageDrawParams{}, rect);
  } else if (index >= 0 && size_t(index) < Items.size()) {
    // A running fade keeps its opacity.
    UpdateItem(image, Items[size_t(index)].Params, rect, index);
  }
  Changed = 1;
  itemField = index;
}

// ---- The frame step

bool TThirdSlide::Update(double time) {
  // The fades run on the wall clock (they go on while the show time is
  // held); it is read only when one of them is due, not in every frame.
  const bool dialogFade =
      DialogIndex >= 0 && size_t(DialogIndex) < Dialogs.size() && Dialogs[size_t(DialogIndex)].Drawn;
  const bool navFade = NavPanel && HideNavBar;
  const uint32_t now = dialogFade || navFade ? uint32_t(GetTimeMs()) : 0;
  if (dialogFade) UpdateDialogFade(now);
  // The panel is updated between the two fades, before the bar's opacity is applied.
  if (NavPanel) NavPanel->Update(time);
  if (navFade) UpdateNavFade(now);
  return NeedsRedraw();
}

void TThirdSlide::UpdateDialogFade(uint32_t now) {
  TQivDialog* dialog = Dialogs[size_t(DialogIndex)].Dialog.get();
  // A closing dialog that has faded below one percent is removed. RemoveDialog also clears
  // DialogClosing.
  if (DialogClosing && dialog->Opacity < 1.0f) {
    RemoveDialog(DialogIndex);
    return;
  }
  // ShowDialog and CloseDialog only raise the flag. The clock is stamped here, at the first update
  // after the call.
  if (DialogFadeRestart) {
    DialogFadeStart = now;
    DialogFadeEnd = now + DialogFadeTime;
    DialogFadeRestart = false;
  }
  // Example: a fade stamped at 5000 ends at 5200. At 5100 the opacity is 50, whether the dialog is
  // opening or closing.
  float f = FadeProgress(now, DialogFadeStart, DialogFadeEnd);
  DialogOpacity = DialogClosing ? 100 - f : f;
  // The tolerance keeps an unchanged opacity from forcing a redraw in every frame.
  if (std::fabs(DialogOpacity - dialog->Opacity) > 0.001f) {
    dialog->Opacity = DialogOpacity;
    ContentChanged = 1;
  }
}

void TThirdSlide::UpdateNavFade(uint32_t now) {
  float f = FadeProgress(now, NavFadeStart, NavFadeEnd);
  // The bar does not hide under the pointer.
  if (NavPanel->Hovered) MoveDetector->SetIdle(false);
  bool idle = MoveDetector->IsIdle();
  // Example: a fade-in halfway, at f 50, when the pointer comes to rest, with NavFadeOut 1000. The
  // end becomes now + 500 and the start now - 500, so f stays 50 and the opacity 100 - 50. The new
  // opacity applies from the next update.
  if (idle != NavHidden) {
    // A fade that turns back halfway goes on from the opacity it reached.
    NavHidden = !NavHidden;
    int32_t d = NavHidden ? NavFadeOut : NavFadeIn;
    NavFadeEnd = now + uint32_t(RoundHalfEven(double(d) * f / 100));
    NavFadeStart = NavFadeEnd - uint32_t(d);
    return;
  }
  NavOpacity = NavHidden ? 100 - f : f;
  // The opacity goes to the indices the panel holds for its bar and exit pictures. Indices outside
  // Items are skipped.
  for (int32_t index : {NavPanel->BarItem, NavPanel->ExitItem}) {
    if (index < 0 || size_t(index) >= Items.size()) continue;
    float& opacity = Items[size_t(index)].Params.Opacity;
    if (std::fabs(opacity - NavOpacity) > 0.001f) {
      opacity = NavOpacity;
      ContentChanged = 1;
    }
  }
}

int32_t TThirdSlide::GetNavState() {
  if (!NavPanel) return 0;
  // Over the bar the pointer never counts as resting: the cursor stays.
  if (NavPanel->Hovered) return 2;
  return MoveDetector->IsIdle() ? 0 : 1;
}

bool TThirdSlide::IsBusy() const {
  // Any dialog keeps frames coming. Without a panel nothing else does.
  if (!Dialogs.empty()) return true;
  if (!NavPanel) return false;
  return NavOpacity > 0 || NavPanel->Hovered || !MoveDetector->IsIdle();
}

// ---- Drawing

void TThirdSlide::Preload(T3DDrawer* drawer) {
  for (const TBmpData& item : Items)
    if (item.Image) drawer->PreloadTexture(item.Image.get(), item.Params);
}

void TThirdSlide::Draw(T3DDrawer* drawer) {
  TDrawerOverlayCanvas canvas(drawer);
  DrawWith(&canvas);
}

void TThirdSlide::FillBars(TOverlayCanvas* canvas) {
  if (RootItem && RootItem->FillOutside) canvas->FillOutsideView(RootItem->BackColor);
}

void TThirdSlide::DrawWith(TOverlayCanvas* canvas) {
  TDrawParams view;
  canvas->GetViewParams(view);
  // Without a reference size the design size is used, and it is kept from then on.
  if (RefSize == TPoint{0, 0}) RefSize = TPoint{DesignRect.Width(), DesignRect.Height()};
  for (TShownDialog& shown : Dialogs) {
    // Each dialog is drawn at its source size, centred in the unchanged view. Drawn lets Update
    // start its fade.
    const TSingleSize& size = shown.Dialog->SourceSize;
    canvas->DrawItemAt(shown.Dialog.get(), Centred(view, size.Width, size.Height));
    shown.Drawn = true;
  }
  canvas->SetViewParams(Centred(view, float(RefSize.X), float(RefSize.Y)));

  // The lower of the two navigation indices marks where window space begins.
  const int32_t firstNav = std::min(NavBarItem, NavExitItem);
  bool filled = false;
  for (int32_t i = 0; i < int32_t(Items.size()); ++i) {
    TBmpData& item = Items[size_t(i)];
    // If the skipped picture is firstNav, filled stays false and the bars are filled after the
    // loop.
    if (!item.Image || (HideNavOnDraw && (i == NavBarItem || i == NavExitItem))) continue;
    if (i == firstNav) {
      // The bars go over the logo and under the navigation bar, which
      // is placed in the window's space.
      FillBars(canvas);
      filled = true;
      canvas->SetViewParams(WindowSpace(view));
    }
    TImageDrawParams params = item.Params;
    if (i == LogoItem && LogoLut) {
      // The grade wrapper is created once, at the logo's first graded frame.
      if (!LogoGrade) LogoGrade = New<TColorGradeWrapper>(nullptr);
      TCustomColoringTexture* table = canvas->GradeTable(LogoGrade.get(), LogoLut.get());
      params.GradeMode = 1;
      params.GradeTable1 = params.GradeTable2 = table;
    }
    canvas->DrawImage(item.Image.get(), T3DPoint{item.Origin.X, item.Origin.Y, 0}, item.Offset,
                      T3DPoint{item.AxisX.X, item.AxisX.Y, 0}, T3DPoint{item.AxisY.X, item.AxisY.Y, 0}, params);
  }
  // The view given on entry is restored for whatever draws next.
  canvas->SetViewParams(view);
  // Without a navigation picture in this frame the bars come last.
  if (!filled) FillBars(canvas);
  Changed = 0;
  ContentChanged = 0;
}

TDrawParams TThirdSlide::WindowSpace(const TDrawParams& view) const {
  TDrawParams p = view;
  const TRect& r = view.PixelRect;
  const double rw = RefSize.X, rh = RefSize.Y;
  // True when the window's aspect is wider than the design's, compared by cross-multiplying
  // instead of dividing.
  bool wideWindow = double(DesignRect.Width()) * ViewSize.Y < double(ViewSize.X) * DesignRect.Height();
  // Example: design 1920x1080 with an equal reference size, a 2560x1080 window and no cover. Here
  // wideWindow is true, so the height rule gives a logical size of 1920x1080, vertically centred
  // at r.Left.
  if (Cover != wideWindow) {
    float w = float(ViewSize.Y * rw / rh), h = float(ViewSize.Y);
    p.LogicalSize = TFloatPoint{w, h};
    p.Origin = TFloatPoint{float(r.Left), float(r.Top + (r.Height() - h) * 0.5)};
  } else {
    float w = float(ViewSize.X), h = float(ViewSize.X * rh / rw);
    p.LogicalSize = TFloatPoint{w, h};
    p.Origin = TFloatPoint{float(r.Left + (r.Width() - w) * 0.5), float(r.Top)};
  }
  return p;
}

// ---- Pointer

bool TThirdSlide::HandleMouse(const TSlideMouse& mouse, TQivActionInfo& action, TQivObject*& hit) {
  Assert(mouse.Kind >= 0 && mouse.Kind <= 3, u"Unknown pointer event", QivThirdSlide3Unit, 420);
  action = TQivActionInfo{};
  hit = nullptr;
  // Dialogs are tried from the top of the stack down, and the loop stops at the first hit.
  for (size_t i = Dialogs.size(); i-- > 0 && !hit;) {
    TQivDialog* dialog = Dialogs[i].Dialog.get();
    const TSingleSize& size = dialog->SourceSize;
    TPoint fitted = FitSizeToBox(TPoint{RoundHalfEven(size.Width), RoundHalfEven(size.Height)}, ViewSize);
    if (fitted.X <= 0 || fitted.Y <= 0) continue;
    // Maps the window pointer into the dialog's source units. If the fitted size is 1600x1200 for
    // an 800x600 source in a 1600x1200 view, a pointer at (800,600) maps to (400,300).
    int32_t dx = RoundHalfEven((mouse.X - (ViewSize.X - fitted.X) * 0.5) / fitted.X * size.Width);
    int32_t dy = RoundHalfEven((mouse.Y - (ViewSize.Y - fitted.Y) * 0.5) / fitted.Y * size.Height);
    hit = ::ProcessMouse(dialog, mouse.Shift, dx, dy, mouse.Button, mouse.Kind, action, true);
    if (dialog->NeedsRedraw()) ContentChanged = 1;
  }
  // Every event kind, not only moves, tells the detector the pointer is active.
  MoveDetector->MouseMove(mouse.X, mouse.Y);
  TQivActionInfo navAction;
  // The panel's point costs four divisions: only a panel needs it.
  const TPoint at = NavPanel ? PanelPoint(mouse.X, mouse.Y) : TPoint{};
  if (NavPanel) switch (mouse.Kind) {
      case 0:
        NavPanel->MouseMove(mouse.Shift, at.X, at.Y, navAction);
        break;
      case 1:
        NavPanel->MouseDown(mouse.Button, mouse.Shift, at.X, at.Y, navAction);
        break;
      case 2:
        NavPanel->MouseUp(mouse.Button, mouse.Shift, at.X, at.Y, navAction);
        break;
      default:
        break;
    }
  // An action from the panel replaces any dialog result.
  if (navAction.Code != pcNone) {
    action = navAction;
    hit = nullptr;
  }
  return hit != nullptr || (NavPanel && NavPanel->Hovered) || navAction.Code != pcNone;
}

TPoint TThirdSlide::PanelPoint(int32_t x, int32_t y) const {
  if (NavAtWindowBottom) return TPoint{x, y};
  // A bar placed in the design is drawn in the overlay's space, the
  // reference size fitted to (or, in cover mode, covering) the window.
  TPoint ref = RefSize == TPoint{0, 0} ? TPoint{DesignRect.Width(), DesignRect.Height()} : RefSize;
  // Without a usable size the window point is returned unchanged.
  if (ref.X <= 0 || ref.Y <= 0 || ViewSize.X <= 0 || ViewSize.Y <= 0) return TPoint{x, y};
  const double sx = double(ViewSize.X) / ref.X, sy = double(ViewSize.Y) / ref.Y;
  const double s = Cover ? std::max(sx, sy) : std::min(sx, sy);
  // Example: a 1920x1080 reference in a 960x540 window without cover gives s 0.5, so (480,270)
  // maps to (960,540).
  return TPoint{RoundHalfEven((x - (ViewSize.X - ref.X * s) * 0.5) / s),
                RoundHalfEven((y - (ViewSize.Y - ref.Y * s) * 0.5) / s)};
}

// ---- Dialogs

void TThirdSlide::ShowDialog(TRef<TQivDialog> dialog) {
  // No dialog opens while another one is fading out.
  if (!dialog || DialogClosing) return;
  int32_t shown = -1;
  // Asking for a shown dialog again closes it.
  if (FindDialog(dialog->Name, shown)) {
    CloseDialog(shown);
    return;
  }
  Dialogs.push_back(TShownDialog{std::move(dialog), false});
  DialogFadeRestart = true;
  // The fade follows the new dialog, which is on top.
  DialogIndex = int32_t(Dialogs.size()) - 1;
  Changed = 1;
}

void TThirdSlide::CloseDialog(int32_t index) {
  // A second close during a fade is ignored.
  if (DialogClosing) return;
  DialogClosing = true;
  DialogFadeRestart = true;
  DialogIndex = index >= 0 && size_t(index) < Dialogs.size() ? index : int32_t(Dialogs.size()) - 1;
}

void TThirdSlide::RemoveDialog(int32_t index) {
  if (index == -1) index = int32_t(Dialogs.size()) - 1;
  Assert(index >= 0 && size_t(index) < Dialogs.size(), u"No such dialog", QivThirdSlide3Unit, 480);
  Dialogs.erase(Dialogs.begin() + index);
  // The fade follows its dialog down the list.
  if (index < DialogIndex) --DialogIndex;
  Changed = 1;
  DialogClosing = false;
}

void TThirdSlide::ClosePausingDialogs() {
  bool topMet = false;
  // Every pausing dialog except the topmost one is removed at once.
  for (int32_t i = int32_t(Dialogs.size()) - 1; i >= 0; --i) {
    if (!Dialogs[size_t(i)].Dialog->DialogPause) continue;
    if (topMet)
      RemoveDialog(i);
    else
      topMet = true;
  }
  // The one pausing dialog left then fades out, unless a close is already running.
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i].Dialog->DialogPause) {
      CloseDialog(int32_t(i));
      return;
    }
}

bool TThirdSlide::HasPausingDialog() const {
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const TShownDialog& d) { return d.Dialog->DialogPause; });
}

TQivDialog* TThirdSlide::FindDialog(const UnicodeString& name, int32_t& index) const {
  // Names are compared exactly. When nothing matches, index is set to -1.
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i].Dialog->Name == name) {
      index = int32_t(i);
      return Dialogs[i].Dialog.get();
    }
  index = -1;
  return nullptr;
}

/*
 * Stands between the navigation bar, the show and the overlay. Load reads the description through
 * the file accessor, makes the bar by CreateNavBarHook, sizes it and matches the project's button
 * names to the bar's action names; it finishes the bar at once or, with LoadsAside, hands it to a
 * worker whose result FinishLoad (called from Update) connects on the drawing thread. A bar
 * replaced while being made is stopped and parked in GivenUp until its worker ends.
 * BarBitmapChanged and ExitBitmapChanged place the bar's pictures and hand them to the overlay;
 * Route maps pointer events into picture pixels, and clicks become Result's action code.
 */
#include "engine/QivNavigationPanel3.h"

#include <cmath>

#include "core/kvRounding.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "imaging/SysBitmap.h"
#include "platform/win/sxScreen.h"

namespace {

const char* const QivNavigationPanel3Unit = "QivNavigationPanel3";

// Names compare exactly, so ButtonClick lower-cases first; an unknown name gives pcNone.
int32_t ActionOfName(const UnicodeString& name) {
  static const std::pair<UnicodeStringView, int32_t> Codes[] = {
      {u"home", pcGotoSlide}, {u"forward", pcNextSlide}, {u"backward", pcPrevSlide}, {u"print", pcPrint},
      {u"pause", pcPause},    {u"help", pcHelp},         {u"exit", pcExit},
  };
  for (const auto& [text, code] : Codes)
    if (name == text) return code;
  return pcNone;
}

}  // namespace

TRect PlaceRectByPercent(TFloatPoint point, TFloatPoint anchor, const TRect& r, int32_t w, int32_t h) {
  // With r from 0 to 1000, w 200: point 0 and anchor 0 give 500 - 100 = 400, centred; point 100
  // and anchor 100 give 1000 - 200 = 800, flush right.
  auto place = [](float lo, float hi, float p, float a, int32_t size) {
    return int32_t(lo) + int32_t(std::nearbyint((hi - lo) * (p / 100 + 1) * 0.5f)) -
           int32_t(std::nearbyint((a + 100) * float(size) / 200));
  };
  int32_t left = place(float(r.Left), float(r.Right), point.X, anchor.X, w);
  int32_t top = place(float(r.Top), float(r.Bottom), point.Y, anchor.Y, h);
  return TRect{left, top, left + w, top + h};
}

void TNavPanel::Create() {
  TRefObject::Create();
  // Load reads ButtonNames, so Create must come first.
  ButtonNames = New<TStringList>();
}

void TNavPanel::Dispose() {
  // The bar still being made joins GivenUp, and all of them are waited for before the bar and
  // accessor they use are let go.
  DropBarBeingMade();
  JoinGivenUp(true);
  BarImage = nullptr;
  ExitImage = nullptr;
  Bar = nullptr;
  ButtonNames = nullptr;
  Accessor = nullptr;
  TRefObject::Dispose();
}

void TNavPanel::SetPlacement(float viewScale, TFloatPoint point, TFloatPoint anchor, const TRect& rect) {
  ViewScale = viewScale;
  PlacePoint = point;
  PlaceAnchor = anchor;
  PlaceRect = rect;
  Placed = true;
}

void TNavPanel::Connect(TCustomNavBar* bar, bool exit) {
  // Every callback captures this. Only with exit does the bar get the exit picture and exit-zone
  // callbacks, and OnIsPlaying only when the panel has IsPlaying.
  bar->OnBitmapChanged = [this](TCustomNavBar* b, const TRect&) { BarBitmapChanged(b); };
  if (exit) bar->OnExitBitmapChanged = [this](TCustomNavBar*, const TRect& r) { ExitBitmapChanged(r); };
  bar->OnButtonClick = [this](TCustomNavBar*, int32_t index) { ButtonClick(index); };
  if (IsPlaying) bar->OnIsPlaying = [this](TCustomNavBar*) { return IsPlaying(); };
  bar->OnSeek = Seek;
  bar->OnSetVolume = SetVolume;
  bar->OnGetDuration = [this] { return Duration; };
  if (exit) bar->OnIsExitVisible = [this] { return InExitZone; };
}

void TNavPanel::DropBarBeingMade() {
  if (!BeingMade) return;
  // Not waited for here: a reload for the window's size would hold the
  // drawing thread until the level in hand is made.
  BeingMade->Bar->StopRequested = true;
  // Waited for by JoinGivenUp once Done is set.
  GivenUp.push_back(std::move(BeingMade));
}

void TNavPanel::JoinGivenUp(bool all) {
  std::erase_if(GivenUp, [all](std::unique_ptr<TBarBeingMade>& made) {
    // Without all, a worker still running is skipped, so the drawing thread never waits on one.
    if (!all && !made->Done) return false;
    made->Worker.join();
    return true;
  });
}

void TNavPanel::Load(const UnicodeString& fileName, double duration, double volume, bool useVideoScale,
                     bool allowVideoExit) {
  // At most one bar is being made at a time.
  DropBarBeingMade();
  // The bar it replaces keeps its pictures until the new one has taken them
  // from the shared cache: a reload for a new window size reads no file again.
  TRef<TCustomNavBar> previous = std::move(Bar);
  Bar = nullptr;
  // The new bar reports its own places; the old ones would take events
  // for pictures that may never come back.
  BarRect = ExitRect = TRect{};
  Hovered = Pressed = InExitZone = false;
  Duration = duration;
  Assert(Accessor != nullptr, u"The navigation panel has no file accessor", QivNavigationPanel3Unit, 120);
  TRef<TStream> stream = Accessor->OpenStream(fileName);
  // Without a stream the panel stays barless, and previous, with its pictures, goes at return.
  if (!stream) return;
  TRef<TIniFile> description = New<TIniFile>();
  description->LoadFromStream(stream.get());
  stream = nullptr;
  VideoStyle = TIniList::ReadBool(description->FindSection(u"Common"), u"VideoStyle", false);

  Assert(CreateNavBarHook != nullptr, u"No navigation bar kind is installed", QivNavigationPanel3Unit, 130);
  TRef<TCustomNavBar> bar = CreateNavBarHook(VideoStyle ? u"video" : u"");
  Assert(bar != nullptr, u"No navigation bar is made for this description", QivNavigationPanel3Unit, 132);
  bool exit = VideoStyle && allowVideoExit;
  const bool aside = LoadsAside;
  // A bar made aside is connected only in FinishLoad, on the drawing thread.
  if (!aside) Connect(bar.get(), exit);
  // What the bar asks for while it is made, on any thread.
  bar->OnGetDuration = [duration] { return duration; };
  // The lambda holds its own reference, so the worker keeps the accessor whatever becomes of the
  // panel's.
  TRef<TFileAccessor> accessor = Accessor;
  bar->OnLoadPicture = [accessor](TCustomNavBar*, const UnicodeString& name) -> TRef<TImage> {
    return accessor->GetImage(name);
  };
  bar->ShowBackground = ShowBackground;
  bar->Hue = Hue;
  if (!VideoStyle) bar->DrawnHeight = DrawnBarHeight();
  // The bar is the panel's only once it loaded: a failing description
  // leaves no half-made bar behind.
  size_t slash = fileName.rfind(u'\\');
  // "Nav\Bar.ini" passes "Nav\"; a name without a backslash passes an empty folder.
  bar->LoadDescription(description, slash == UnicodeString::npos ? UnicodeString() : fileName.substr(0, slash + 1));

  bar->SetBarSize(PlaceRect.Width());
  if (useVideoScale)
    bar->SetPixelHeight(RoundHalfEven(float(PlaceRect.Height()) * ViewScale * 0.01f));
  else
    bar->SetScale(float(GetScreen()->GetPixelsPerInch().Y) / 96);

  std::vector<int32_t> ids(size_t(ButtonNames->GetCount()), 0);
  size_t found = 0;
  // Names match exactly: the bar offers lower-case names.
  for (int32_t i = 0; i < ButtonNames->GetCount(); ++i) {
    UnicodeString name = ButtonNames->GetString(i);
    for (int32_t id = 0; id < bar->ActionNames->GetCount(); ++id) {
      if (bar->ActionNames->GetString(id) != name) continue;
      // Ids follow ButtonNames' order; names the bar lacks are dropped. Names "home", "foo",
      // "exit" with "home" at 0 and "exit" at 6 give {0, 6}.
      ids[found++] = id;
      break;
    }
  }
  ids.resize(found);
  if (aside) {
    // Its pictures are read on a worker: neither the window nor the frames
    // wait for them.
    BeingMade = std::make_unique<TBarBeingMade>();
    TBarBeingMade* made = BeingMade.get();
    made->Bar = bar;
    made->Previous = std::move(previous);
    made->Ids = std::move(ids);
    made->Exit = exit;
    made->Volume = volume;
    // made is a raw pointer: its owner joins the worker before freeing it. A failure is kept to be
    // logged on the drawing thread.
    made->Worker = std::thread([made] {
      try {
        made->Bar->PrepareButtons(made->Ids);
      } catch (...) {
        made->Failure = std::current_exception();
      }
      // Set last, so FinishLoad(false) sees Failure once Done reads true.
      made->Done = true;
    });
    return;
  }
  Bar = bar;
  Bar->SetButtons(ids);
  // The bar may be dropped by what its pictures set off.
  TRef<TCustomNavBar> held = Bar;
  held->Update(0);
  held->SetVolume(volume);
}

bool TNavPanel::FinishLoad(bool wait) {
  // Also reaps given-up workers, every one when waiting.
  JoinGivenUp(wait);
  if (!BeingMade || (!wait && !BeingMade->Done)) return false;
  // Joined even when Done: a std::thread must be joined before it is destroyed.
  BeingMade->Worker.join();
  std::unique_ptr<TBarBeingMade> made = std::move(BeingMade);
  std::exception_ptr failure = made->Failure;
  if (!failure) {
    Connect(made->Bar.get(), made->Exit);
    Bar = made->Bar;
    // The bar may be dropped by what its pictures set off.
    TRef<TCustomNavBar> held = Bar;
    try {
      held->FinishButtons(made->Ids);
      BarBitmapChanged(held.get());
      held->Update(0);
      held->SetVolume(made->Volume);
    } catch (...) {
      failure = std::current_exception();
      // The failed bar's places are cleared too, so hit tests find nothing.
      Bar = nullptr;
      BarRect = ExitRect = TRect{};
    }
  }
  if (failure) {
    // As a description that fails at once: the show goes on without a bar.
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      GetLog()->Write(u"Navigation bar not loaded: " + e.Message);
    } catch (const std::bad_alloc&) {
      GetLog()->Write(u"Navigation bar not loaded: out of memory");
    }
  }
  // True after a failure too: the load ended either way.
  return true;
}

void TNavPanel::Update(double time) {
  FinishLoad(false);
  // The local reference keeps the bar alive through its Update.
  if (TRef<TCustomNavBar> bar = Bar) bar->Update(time);
}

// Height 600 at ViewScale 10 gives 60; 0 before SetPlacement.
int32_t TNavPanel::DrawnBarHeight() const { return Placed ? RoundHalfEven(float(PlaceRect.Height()) * ViewScale / 100) : 0; }

void TNavPanel::BarBitmapChanged(TCustomNavBar* bar) {
  TSysBitmap* picture = bar->Bitmap.get();
  if (!SetNavBarImage || !Placed || !picture || picture->Width <= 0 || picture->Height <= 0) return;
  if (!VideoStyle) {
    int32_t h = DrawnBarHeight();
    // The picture's proportions are kept: 400 x 50 at h 60 gives 480.
    int32_t w = RoundHalfEven(double(picture->Width) * h / picture->Height);
    BarRect = PlaceRectByPercent(PlacePoint, PlaceAnchor, PlaceRect, w, h);
  } else {
    // The video-style bar shows at its own size, centred at the bottom of PlaceRect.
    BarRect = PlaceRectByPercent(TFloatPoint{0, 100}, TFloatPoint{0, 100}, PlaceRect, picture->Width, picture->Height);
  }
  // The image holds the picture, so the overlay may draw it after the bar
  // is gone.
  BarImage = ImageFromBitmap(picture, true, u"NavBar");
  SetNavBarImage(BarImage.get(), TImageDrawParams{}, BarRect, BarItem);
}

void TNavPanel::ExitBitmapChanged(const TRect& rect) {
  if (!SetNavExitImage || !Placed || !Bar || !Bar->ExitBitmap) return;
  // Only rect's size is used: the exit picture sits in PlaceRect's top-right corner.
  ExitRect = TRect{PlaceRect.Right - rect.Width(), PlaceRect.Top, PlaceRect.Right, PlaceRect.Top + rect.Height()};
  ExitImage = ImageFromBitmap(Bar->ExitBitmap.get(), true, u"NavExit");
  SetNavExitImage(ExitImage.get(), TImageDrawParams{}, ExitRect, ExitItem);
}

void TNavPanel::ButtonClick(int32_t index) {
  if (!Bar) return;
  // A non-negative index is a button slot; -1 and -2 are the video-style bar's pause and exit.
  if (index >= 0 && size_t(index) < Bar->Buttons.size()) {
    int32_t id = Bar->Buttons[size_t(index)];
    if (id < 0 || id >= Bar->ActionNames->GetCount()) return;
    int32_t code = ActionOfName(LowerCase(Bar->ActionNames->GetString(id)));
    if (code != pcNone) Result.Code = code;
  } else if (VideoStyle && index == -1) {
    Result.Code = pcPause;
  } else if (VideoStyle && index == -2) {
    Result.Code = pcExit;
  }
}

bool TNavPanel::HitTest(int32_t x, int32_t y) const {
  return PointInRect(BarRect, x, y) || (VideoStyle && PointInRect(ExitRect, x, y));
}

void TNavPanel::UpdateExitZone(int32_t y) {
  // The exit zone is PlaceRect's upper half, and only for a bar that Connect gave OnIsExitVisible.
  InExitZone = Bar && Bar->OnIsExitVisible && y < (PlaceRect.Top + PlaceRect.Bottom) * 0.5;
}

void TNavPanel::Route(int32_t kind, int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action) {
  Result = TQivActionInfo{};
  if (!Bar) {
    Hovered = false;
    return;
  }
  // Concerned when on the bar, when hovered just before (so the bar sees the pointer leave), or
  // for a move or release while pressed.
  bool concerned = HitTest(x, y) || Hovered || (kind != 1 && Pressed);
  // Presses and releases count only for button 1.
  if (!concerned || (kind != 0 && button != 1)) return;
  TRef<TCustomNavBar> bar = Bar;
  UpdateExitZone(y);
  TSysBitmap* picture = InExitZone ? bar->ExitBitmap.get() : bar->Bitmap.get();
  const TRect& rect = InExitZone ? ExitRect : BarRect;
  if (picture && !rect.IsEmpty()) {
    // A 480-wide rect showing a 400-pixel picture maps 240 pixels in to 200.
    int32_t px = RoundHalfEven(double(picture->Width) * (x - rect.Left) / (rect.Right - rect.Left));
    int32_t py = RoundHalfEven(double(picture->Height) * (y - rect.Top) / (rect.Bottom - rect.Top));
    bar->HandleMouse(kind == 0 ? 1 : button, shift, px, py, kind);
  }
  if (kind == 1) Pressed = true;
  if (kind == 2) Pressed = false;
  Hovered = HitTest(x, y);
  // Set after HandleMouse, which may have set Result through ButtonClick; a hovered event with no
  // action is still consumed so the slide does not get it.
  if (Hovered && Result.Code == pcNone) Result.Code = NavEventConsumed;
  action = Result;
}

void TNavPanel::MouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action) {
  Route(1, button, shift, x, y, action);
}

void TNavPanel::MouseMove(uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action) {
  Route(0, 1, shift, x, y, action);
}

void TNavPanel::MouseUp(int32_t button, uint32_t shift, int32_t x, int32_t y, TQivActionInfo& action) {
  Route(2, button, shift, x, y, action);
}

#include "engine/kvQivShowViewer.h"

#include <algorithm>
#include <cmath>

#include "core/SysLock.h"
#include "core/kvApplication.h"
#include "core/kvStringUtils.h"
#include "core/sxLog.h"
#include "core/sxExceptions.h"
#include "platform/win/kvDrawForm.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/kvDev3DDrawer.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFormServices.h"
#include "ui/kvFrameControls.h"

namespace {
constexpr const char* ViewerUnit = "kvQivShowViewer";
}  // namespace

TRect ChoosePlacementTarget(const std::vector<TPlacementMonitor>& monitors, bool desktopAlign,
                            const UnicodeString& displaySwitch) {
  if (monitors.empty()) return {};
  if (desktopAlign) {
    TRect all = monitors[0].Bounds;
    for (const TPlacementMonitor& m : monitors) {
      all.Left = std::min(all.Left, m.Bounds.Left);
      all.Top = std::min(all.Top, m.Bounds.Top);
      all.Right = std::max(all.Right, m.Bounds.Right);
      all.Bottom = std::max(all.Bottom, m.Bounds.Bottom);
    }
    return all;
  }
  int32_t number = StrToIntDef(displaySwitch, 0);
  if (number >= 1 && number <= static_cast<int32_t>(monitors.size())) return monitors[number - 1].Bounds;
  for (size_t i = monitors.size(); i-- > 0;)
    if (monitors[i].Primary) return monitors[i].Bounds;
  return monitors[0].Bounds;
}

TRect PlaceShowWindow(const TRect& target, int32_t width, int32_t height, int32_t mode, TPoint border) {
  int32_t w = width, h = height;
  if (mode == pmFullScreen) {
    w = target.Width();
    h = target.Height();
  } else if (w <= 0 || h <= 0) {
    // A damaged show size would divide by zero below.
    w = 640;
    h = 480;
  }
  TPoint b = mode == pmWindowWithBorder ? border : TPoint{0, 0};
  int32_t outerW = w + b.X, outerH = h + b.Y;
  if ((outerW > target.Width() || outerH > target.Height()) && w > 0 && h > 0) {
    double scale =
        std::min(static_cast<double>(target.Height() - b.Y) / h, static_cast<double>(target.Width() - b.X) / w);
    outerW = static_cast<int32_t>(std::nearbyint(w * scale)) + b.X;
    outerH = static_cast<int32_t>(std::nearbyint(h * scale)) + b.Y;
  }
  int32_t left = (target.Left + target.Right - outerW) / 2;
  int32_t top = (target.Top + target.Bottom - outerH) / 2;
  return {left, top, left + outerW, top + outerH};
}

void PlaceShowForm(TFormServices* services, const TPlacementSwitches& switches, int32_t width, int32_t height,
                   int32_t mode) {
  if (!services) return;
  std::vector<TPlacementMonitor> monitors;
  for (const TScreenArea& area : GetScreenAreas()) monitors.push_back({area.Bounds, area.Primary});
  TRect target = ChoosePlacementTarget(monitors, switches.DesktopAlign, switches.Display);
  TRect current = services->GetBounds();
  TPoint border{};
  if (mode == pmWindowWithBorder && services->RootControl)
    border = {current.Width() - services->RootControl->Width, current.Height() - services->RootControl->Height};
  TRect rect = PlaceShowWindow(target, width, height, mode, border);
  if (mode == pmFullScreen || mode == pmWindowWithoutBorder) {
    bool overlaps = current.Left < rect.Right && rect.Left < current.Right && current.Top < rect.Bottom &&
                    rect.Top < current.Bottom;
    if (!overlaps) {
      int32_t left = (rect.Left + rect.Right - current.Width()) / 2,
              top = (rect.Top + rect.Bottom - current.Height()) / 2;
      services->SetBounds({left, top, left + current.Width(), top + current.Height()});
    }
    services->SetFullScreen(true);
  }
  services->SetBounds(rect);
}

// ---- The 3D panel

T3DScreen* FormScreen(TFormServices* services) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (!drawn || !drawn->Form || !drawn->Form->Surface) return nullptr;
  auto* drawer = dynamic_cast<TDev3DDrawer*>(drawn->Form->Surface->Drawer.get());
  return drawer ? drawer->Screen.get() : nullptr;
}

namespace {
T3DScreen* SurfaceScreen(TDrawSurfaceEx* surface) {
  auto* devSurface = dynamic_cast<TDevDrawSurface*>(surface);
  if (!devSurface) return nullptr;
  auto* drawer = dynamic_cast<TDev3DDrawer*>(devSurface->Drawer.get());
  return drawer ? drawer->Screen.get() : nullptr;
}
}  // namespace

void TFrame3DPanel::Paint(TDrawSurfaceEx* surface) {
  TRect rect{surface->Origin.X, surface->Origin.Y, surface->Origin.X + Width, surface->Origin.Y + Height};
  rect = IntersectRects(rect, surface->ClipRect);
  if (rect.IsEmpty()) return;
  T3DScreen* screen = SurfaceScreen(surface);
  if (!screen) return;
  TDrawParams saved;
  screen->GetViewParams(saved);
  PaintScene(screen, rect);
  screen->SetViewParams(saved);
}

void TFrame3DPanel::PaintScene(T3DScreen* screen, const TRect& rect) {
  TDrawParams params;
  float w = float(rect.Width()), h = float(rect.Height());
  params.PixelRect = rect;
  params.ViewRect = TFloatRect{0, 0, w, h};
  params.LogicalSize = TFloatPoint{w, h};
  params.OffsetX = rect.Left * 2.0 / w;
  params.OffsetY = rect.Top * 2.0 / h;
  screen->SetViewParams(params);
  if (OnPaintScene) OnPaintScene(screen, rect);
}

void TFrame3DPanel::MouseEvent(TFrameMouse* mouse) {
  TFormComponent::MouseEvent(mouse);
  if (mouse->Kind == mkDown && mouse->Button == mbLeft) Click();
}

// ---- The show viewer

void TQivShowViewer::Create(TFrameControl* owner) {
  Assert(owner != nullptr && GetFormServices(owner) != nullptr, u"", ViewerUnit, 1210);
  TFormComponent::Create(owner, true, false, true);
  Paused = true;
  Animator = New<TPlayAnimator>(Services);
  Animator->OnTick = [this](double, bool) { return Tick(); };
  Animator->OnStall = [this](uint32_t ms, const UnicodeString& work) { LogStall(ms, work); };
  Animator->OnSpareTime = [this] {
    // Pictures loaded on other threads reach the device a strip at a time
    // while the pump rests, not all in the first frame that shows them.
    constexpr int64_t UploadStepBytes = 2 << 20;
    T3DScreen* screen = FormScreen(Services);
    if (screen && screen->UploadAhead(UploadStepBytes)) return true;
    // With the pictures on the device, the next transition is drawn once
    // unseen, so that its first frames find their drawing code built.
    return Engine && Engine->WarmNextTransition();
  };
  Animator->PacedByDisplay = [this] {
    T3DScreen* screen = FormScreen(Services);
    return screen && screen->PresentsPacedByDisplay();
  };
}

void TQivShowViewer::Dispose() {
  if (Animator) {
    Animator->OnTick = nullptr;
    Animator->SetStopped(true);
  }
  if (Engine) {
    Engine->OnFirstFrame = nullptr;
    Engine->OnPosition = nullptr;
    Engine->OnOtherEvent = nullptr;
    Engine->OnRedrawRequest = nullptr;
    Engine->Stop();
  }
  Engine.reset();
  // A pump still inside its event keeps its own reference until it leaves.
  Animator.reset();
  TFrame3DPanel::Dispose();
}

void TQivShowViewer::CreateEngine() {
  Engine = New<TQivEngine>(Application, FormScreen(Services), true, false);
  Engine->OnRedrawRequest = [this] {
    Invalidate();
    if (Services) Services->Repaint();
  };
  Engine->OnFirstFrame = [this](TCustomQivEngine*) {
    if (Services && !Services->IsVisible()) Services->ShowForm();
  };
  Engine->OnPosition = [this](TCustomQivEngine*, int32_t time, int32_t length, bool ended) {
    Time = time;
    ShowLength = length;
    if (OnPosition) OnPosition(time, length, ended);
  };
  Engine->OnOtherEvent = [this](TCustomQivEngine*, TQivEventData* data) { EngineEvent(data); };
  Engine->SetActionsEnabled(ActionsEnabled);
  UpdateLayout();
}

void TQivShowViewer::Open(TFileAccessor* accessor, TIniFile* project, int32_t start) {
  Assert(project != nullptr, u"", ViewerUnit, 1260);
  bool made = !Engine;
  if (made) CreateEngine();
  if (made) {
    // The window takes its place from the project at once, before any frame.
    if (project->ReadInteger(u"main", u"opt_scr_full", 1) == 1) {
      TRect primary = PrimaryWorkArea();
      for (const TScreenArea& area : GetScreenAreas())
        if (area.Primary) primary = area.Bounds;
      Place(primary.Width(), primary.Height(), pmFullScreen);
    } else {
      int32_t width = project->ReadInteger(u"main", u"opt_scr_width", 640);
      int32_t height = project->ReadInteger(u"main", u"opt_scr_height", 480);
      Place(width, height,
            project->ReadInteger(u"main", u"opt_withoutborder", 1) == 1 ? pmWindowWithoutBorder : pmWindowWithBorder);
    }
  }
  // The engine keeps its own accessor and project: the show's may change
  // under a later open.
  TRef<TFileAccessor> own = accessor ? accessor->Clone() : nullptr;
  TRef<TIniFile> copy = New<TIniFile>();
  copy->Assign(project);
  Engine->Open(own.get(), copy.Detach(), true, start);
  // Until the new show reports its first position, it stands at its start.
  Time = std::max(start, 0);
}

void TQivShowViewer::SetPaused(bool paused) {
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPause(paused);
  Animator->SetStopped(paused);
  Invalidate();
  PausedOverlayStep();
}

void TQivShowViewer::SetPosition(int32_t ms) {
  if (ms < 0 || !Engine) return;
  Engine->SetPosition(ms);
  Time = ms;
  CheckPendingPosition(true);
}

void TQivShowViewer::GoTo(int32_t ms, bool paused) {
  SetPosition(ms);
  SetPaused(paused);
}

void TQivShowViewer::SetActionsEnabled(bool on) {
  ActionsEnabled = on;
  if (Engine) Engine->SetActionsEnabled(on);
}

// Requests queue in the engine's own list, which its frame step drains:
// the engine's PostEvent goes the other way, to the owner.
void TQivShowViewer::Print() {
  if (Engine) Engine->GetEvents()->Post(qrCaptureFrame, nullptr);
}

void TQivShowViewer::ShowHelp() {
  if (Engine) Engine->GetEvents()->Post(qrShowHelp, nullptr);
}

void TQivShowViewer::CloseDialog() {
  if (Engine) Engine->GetEvents()->Post(qrCloseDialog, nullptr);
}

bool TQivShowViewer::ProcessMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind,
                                  const TQivActionInfo& action) {
  if (!Engine) return false;
  Engine->HandleMouse(TEngineMouse{shift, x, y, button, kind}, action);
  PausedOverlayStep();
  return Engine->GetHoverHasAction();
}

void TQivShowViewer::UpdateLayout() {
  if (!Engine) return;
  TPoint origin = Frame ? Frame->DeviceOffset : TPoint{0, 0};
  Engine->SetView(TRect{origin.X, origin.Y, origin.X + Width, origin.Y + Height}, Services && Services->IsFullScreen());
}

TStepResult TQivShowViewer::Tick() {
  // The engine steps at every tick; the form repaints (and presents) only
  // when the picture changed.
  const TStepResult step = Engine ? Engine->StepFrame(false) : TStepResult{};
  NoteHover();
  if (!step.Changed) {
    if (T3DScreen* screen = FormScreen(Services)) screen->PresentsRested();
    return step;
  }
  InTick = true;
  Invalidate();
  if (Services) Services->Repaint();
  // The paint presented: the frame is on the screen now.
  if (Engine) Engine->NoteShown();
  InTick = false;
  return step;
}

void TQivShowViewer::NoteHover() {
  if (!Engine || (Engine->GetHoverHasAction() == HoverHadAction && Engine->GetHoverName() == HoverWas)) return;
  HoverHadAction = Engine->GetHoverHasAction();
  HoverWas = Engine->GetHoverName();
  if (OnHoverChanged) OnHoverChanged();
}

void TQivShowViewer::Place(int32_t width, int32_t height, int32_t mode) {
  PlaceShowForm(Services, Placement, width, height, mode);
  UpdateLayout();
}

void TQivShowViewer::EngineEvent(TQivEventData* data) {
  const std::vector<int32_t>& ints = data->Ints;
  switch (data->Id) {
    case qeAction: {
      if (!OnSlideAction || ints.size() < 3) return;
      TQivActionInfo action;
      action.Code = ints[0];
      action.Value = ints[1];
      if (auto* text = dynamic_cast<TStrValue*>(data->Obj)) action.Text = text->Text;
      OnSlideAction(action, ints[2] == int32_t(TActionOrigin::Person) ? TActionOrigin::Person : TActionOrigin::Show);
      break;
    }
    case qeCapturedFrame:
      if (OnPrint) OnPrint(dynamic_cast<TImage*>(data->Obj));
      break;
    case qePlacement:
      if (ints.size() >= 3) Place(ints[0], ints[1], ints[2]);
      break;
    default:
      break;
  }
}

void TQivShowViewer::LogStall(uint32_t ms, const UnicodeString& work) {
  // A show that stalls in every frame would fill the log: the pump's count
  // goes on after the last line.
  constexpr int32_t MaxLoggedStalls = 200;
  if (++LoggedStalls > MaxLoggedStalls) return;
  double at = Engine ? Engine->LoaderTime() / 1000 : 0;
  GetLog()->Write(u"Stall at " + FloatToStrTrim(at, 2) + u" s of the show: " + IntToStr(int32_t(ms)) + u" ms; the frame " +
                  work);
  if (LoggedStalls == MaxLoggedStalls) GetLog()->Write(u"Stalls: the later ones are only counted");
}

// Dialog and bar fades run on while the show stands still.
void TQivShowViewer::PausedOverlayStep() {
  if (!Paused || !Engine) return;
  bool changed = false;
  if (!Engine->UpdatePausedOverlay(changed)) return;
  if (changed) Invalidate();
  RequestAnimation();
}

void TQivShowViewer::CheckPendingPosition(bool invalidate) {
  PositionPending = false;
  if (!Paused || !Engine) return;
  if (!Engine->SlidesReadyForTime()) {
    PositionPending = true;
    RequestAnimation();
  } else if (invalidate) {
    Invalidate();
  }
}

void TQivShowViewer::KeyEvent(TKeyboardData* key) {
  if (OnKey) {
    OnKey(key->Shift, key->Key, key->Kind);
    if (key->Key == 0) {
      key->Handled = true;
      return;
    }
  }
  TFrame3DPanel::KeyEvent(key);
}

void TQivShowViewer::MouseEvent(TFrameMouse* mouse) {
  if (mouse->Kind == mkWheel) {
    if (OnWheel) OnWheel(mouse->Shift, mouse->X, mouse->Y, mouse->WheelDelta);
  } else if (OnMouse) {
    OnMouse(mouse->Shift, mouse->X, mouse->Y, mouse->Button, mouse->Kind);
  }
  TFrame3DPanel::MouseEvent(mouse);
  mouse->Cursor = CursorKind;
}

void TQivShowViewer::Resized() {
  UpdateLayout();
  TFrame3DPanel::Resized();
}

void TQivShowViewer::DoAnimate() {
  TFrame3DPanel::DoAnimate();
  PausedOverlayStep();
  if (PositionPending) CheckPendingPosition(true);
  if (PaintCount < 2) Invalidate();
}

void TQivShowViewer::Paint(TDrawSurfaceEx* surface) {
  ++PaintCount;
  // The first two paints only start the animation: the form settles first.
  if (PaintCount <= 2) {
    RequestAnimation();
    return;
  }
  TFrame3DPanel::Paint(surface);
}

void TQivShowViewer::PaintScene(T3DScreen* screen, const TRect& rect) {
  TFrame3DPanel::PaintScene(screen, rect);
  if (!Engine) return;
  // The pump's tick has stepped the engine already; any other paint (the
  // window exposed, resized) steps it and draws the whole frame. While the
  // pump runs, its next tick starts play: it comes after the input that
  // waited (a pause typed before the first picture), which such a paint
  // may come before.
  if (InTick)
    Engine->DrawSteppedFrame();
  else
    Engine->Paint(true, Animator->Stopped);
}

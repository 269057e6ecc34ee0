/*
 * Implements the platform-neutral parts of form services: placement on the monitors, the root tag
 * that links a control tree back to its services, modal and popup helpers, and the form component
 * that fits its owner. Every bounds method works out a rectangle, often from the screen areas, and
 * ends in the implementation's SetBounds. TFormServices and TRootTag point at each other, and
 * whichever goes first clears the other's pointer. A counter of live services gives CloseAction 1
 * to one made while no other is alive. Forms come only from CreateFormServices, so
 * FormServicesFactory must be installed before the first form.
 */
#include "ui/kvFormServices.h"

#include <cmath>

#include "core/sxExceptions.h"
#include "platform/win/sxScreen.h"
#include "ui/kvControlStyles.h"

// Stays null until the window implementation installs it; CreateFormServices asserts on null.
TFormServicesFactory FormServicesFactory = nullptr;
// CreateFormServices reads it to pick the styles store whose first ramp colour becomes the form
// colour.
int32_t CurrentThemeIndex = 0;

namespace {
constexpr const char* KvFormServicesUnit = "kvFormServices";

// Services objects alive: the first one made is the main form's.
int32_t ServicesCount = 0;

// Empty rectangles count as zero, so they never win in FindBestArea. The 64-bit product keeps, for
// example, 50000 × 50000 = 2.5e9 from overflowing.
int64_t Area(const TRect& rect) { return rect.IsEmpty() ? 0 : int64_t(rect.Width()) * rect.Height(); }

// Lists the areas in the screen's monitor order; it is both the default source and the fallback
// when the source is null.
std::vector<TScreenArea> ScreenMonitors() {
  std::vector<TScreenArea> areas;
  TScreen* screen = GetScreen();
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    const TScreenMonitor* monitor = screen->GetMonitor(i);
    areas.push_back({TScreenMonitor::GetBoundsRect(monitor), monitor->GetWorkArea(), monitor->IsPrimary()});
  }
  return areas;
}

// Moves to the given top-left and keeps the size: left 100, top 50 with bounds 0,0,800,600 gives
// 100,50,900,650.
TRect WithSize(int32_t left, int32_t top, const TRect& bounds) {
  return {left, top, left + bounds.Width(), top + bounds.Height()};
}
}  // namespace

// Every placement method reads the monitors through this pointer, so replacing it changes all of
// them at once.
TScreenAreasSource ScreenAreasSource = &ScreenMonitors;

std::vector<TScreenArea> GetScreenAreas() { return ScreenAreasSource ? ScreenAreasSource() : ScreenMonitors(); }

// Without a primary area it takes the first one; with no areas at all the result is empty, which
// CenterOnScreen checks.
TRect PrimaryWorkArea() {
  std::vector<TScreenArea> areas = GetScreenAreas();
  for (const TScreenArea& area : areas)
    if (area.Primary) return area.Work;
  return areas.empty() ? TRect{} : areas.front().Work;
}

// Only a strictly larger overlap replaces the best, so the first wins a tie. Because the best
// overlap starts at zero, an area that does not touch rect is never chosen.
const TScreenArea* FindBestArea(const std::vector<TScreenArea>& areas, const TRect& rect, bool byBounds) {
  const TScreenArea* best = nullptr;
  int64_t bestOverlap = 0;
  for (const TScreenArea& area : areas) {
    int64_t overlap = Area(IntersectRects(rect, byBounds ? area.Bounds : area.Work));
    if (overlap > bestOverlap) {
      best = &area;
      bestOverlap = overlap;
    }
  }
  return best;
}

// TRootTag

void TRootTag::Create(TFormServices* services) {
  TRefObject::Create();
  Services = services;
}

void TRootTag::Dispose() {
  // The services' pointer is cleared only while it still names this tag, so a tag that has been
  // replaced leaves the newer one alone.
  if (Services && Services->RootTag == this) Services->RootTag = nullptr;
  Services = nullptr;
  TRefObject::Dispose();
}

// TFormServices

void TFormServices::Create(int32_t kind) {
  TRefObject::Create();
  Kind = kind;
  Events = New<TEvents>(this, 16);
  Enabled = true;
  // The counter drops in Dispose, so this is the services made while no other services object is
  // alive.
  CloseAction = ServicesCount == 0 ? 1 : 0;
  ++ServicesCount;
}

void TFormServices::Dispose() {
  // Subscribers hear event 0 before Events goes. Because the counter drops inside this branch, a
  // second Dispose does not drop it again.
  if (Events) {
    Events->Fire(0, nullptr);
    Events.reset();
    --ServicesCount;
  }
  // A root control that outlives its services no longer finds them.
  if (RootTag) RootTag->Services = nullptr;
  RootTag = nullptr;
  TRefObject::Dispose();
}

// Old root with a tag: the tag leaves the old root's tags, and its reference moves to the new
// root, or is released when control is null. No tag yet and a new control: a tag is made. No tag
// and no control: only RootControl changes.
void TFormServices::SetRootControl(TFrameControl* control) {
  if (RootTag && RootControl) {
    // The tag list's reference comes to us for the move.
    RootControl->GetTags()->Remove(RootTag);
  } else if (!RootTag && control) {
    // Detach keeps the new reference unowned here; Add below gives it to the control's tags.
    RootTag = New<TRootTag>(this).Detach();
  }
  RootControl = control;
  if (!RootTag) return;
  if (control) {
    control->GetTags()->Add(RootTag);
  } else {
    TRootTag* tag = RootTag;
    tag->Release();  // clears RootTag
    RootTag = nullptr;
  }
}

void TFormServices::SetEnabled(bool value) { Enabled = value; }
void TFormServices::SetCursor(int32_t cursor) { Cursor = cursor; }

void TFormServices::SetMinSize(int32_t width, int32_t height) {
  MinWidth = width;
  MinHeight = height;
}

void TFormServices::SetDefaultBounds() {
  // Example: a work area of 0,0,1920,1040 gives dx 288 and dy 104, so the bounds are
  // 288,104,1632,936.
  TRect work = PrimaryWorkArea();
  auto dx = static_cast<int32_t>(std::nearbyint(work.Width() * 0.15));
  auto dy = static_cast<int32_t>(std::nearbyint(work.Height() * 0.10));
  SetBounds({work.Left + dx, work.Top + dy, work.Right - dx, work.Bottom - dy});
}

// Keeps the current size.
void TFormServices::SetPosition(int32_t x, int32_t y) { SetBounds(WithSize(x, y, GetBounds())); }

// Keeps the current top-left corner.
void TFormServices::SetSize(int32_t width, int32_t height) {
  TRect bounds = GetBounds();
  SetBounds({bounds.Left, bounds.Top, bounds.Left + width, bounds.Top + height});
}

// Grows the outer bounds by the difference between the asked size and the root control's size, so
// the border and caption keep their size. A root 780 wide in bounds 800 wide, asked for 1000, gets
// Right += 220. Without a root control the whole width and height are added.
void TFormServices::SetClientSize(int32_t width, int32_t height) {
  TRect bounds = GetBounds();
  int32_t rootWidth = RootControl ? RootControl->Width : 0;
  int32_t rootHeight = RootControl ? RootControl->Height : 0;
  bounds.Right += width - rootWidth;
  bounds.Bottom += height - rootHeight;
  SetBounds(bounds);
}

void TFormServices::CenterInRect(const TRect& rect) {
  if (rect.IsEmpty()) {
    CenterOnScreen();
    return;
  }
  TRect bounds = GetBounds();
  // Integer division: centring 800×600 in 0,0,1920,1080 gives 560,240.
  SetBounds(WithSize((rect.Left + rect.Right - bounds.Width()) / 2, (rect.Top + rect.Bottom - bounds.Height()) / 2,
                     bounds));
}

void TFormServices::CenterOnScreen() {
  TRect work = PrimaryWorkArea();
  // An empty work area would come back here.
  if (work.IsEmpty()) return;
  CenterInRect(work);
}

void TFormServices::EnsureOnScreen(bool center) {
  TRect bounds = GetBounds();
  int64_t area = Area(bounds);
  // An empty form has area 0, so any monitor matches the test below and the form stays as it is.
  std::vector<TScreenArea> areas = GetScreenAreas();
  for (const TScreenArea& monitor : areas)
    if (Area(IntersectRects(bounds, monitor.Work)) == area) return;  // wholly on it
  // Chosen by work area; a form that touches no work area goes to the centre of the primary one.
  const TScreenArea* best = FindBestArea(areas, bounds, false);
  if (!best) {
    CenterOnScreen();
    return;
  }
  const TRect& work = best->Work;
  if (center) {
    CenterInRect(work);
    return;
  }
  // Places one axis. Too large for the work span: centred, hanging over both edges (2000 wide in
  // 0..1920 gives -40). Past the low edge: snapped to it (-50..750 gives 0). Past the high edge:
  // moved in by the overshoot. Otherwise it stays.
  auto place = [](int32_t low, int32_t high, int32_t workLow, int32_t workHigh) {
    int32_t size = high - low;
    if (size >= workHigh - workLow) return (workLow + workHigh - size) / 2;
    if (low < workLow) return workLow;
    if (high > workHigh) return workHigh - size;
    return low;
  };
  int32_t left = place(bounds.Left, bounds.Right, work.Left, work.Right);
  int32_t top = place(bounds.Top, bounds.Bottom, work.Top, work.Bottom);
  // SetBounds runs only when the form actually moves.
  if (left != bounds.Left || top != bounds.Top) SetBounds(WithSize(left, top, bounds));
}

void TFormServices::SetLayeredImage(TBitmap* bitmap, bool freeIt, float) {
  // With freeIt the reference is still given up, even though nothing is shown.
  if (freeIt && bitmap) bitmap->Release();
}

TFormServices* TFormServices::ShowForm() {
  SetFormState(fskVisible, true);
  return this;
}

void TFormServices::SetFullScreen(bool value) {
  // SetFormState is called only on a change.
  if (IsFullScreen() != value) SetFormState(fskFullScreen, value);
}

bool TFormServices::IsBlocked() {
  if (ModalCount > 0) return true;
  // Asks only for menu services that already exist.
  TMenuServices* menus = ExistingMenuServices();
  return menus && menus->IsPopupPending();
}

// Process-wide

TRect GetFormBounds(TFormServices* services) { return services ? services->GetBounds() : TRect{}; }

TFormServices* GetFormServices(TFrameControl* control) {
  // Any missing step (no control, no root, no tag) gives null.
  TFrameControl* root = control ? control->GetRootControl() : nullptr;
  TRootTag* tag = root ? root->FindTag<TRootTag>() : nullptr;
  return tag ? tag->Services : nullptr;
}

TRef<TFormServices> CreateFormServices(int32_t kind, bool defaultBounds) {
  Assert(FormServicesFactory != nullptr, u"", KvFormServicesUnit, 118);
  // The form colour comes from the current theme's store, so a theme change affects only forms
  // made afterwards.
  TARGB color = GetStylesStore(CurrentThemeIndex)->RampColor(0);
  TRef<TFormServices> services = FormServicesFactory(kind, color);
  Assert(services != nullptr, u"", KvFormServicesUnit, 121);
  if (defaultBounds) services->SetDefaultBounds();
  return services;
}

// The previous ModalOwner is saved, so nested calls restore their own values. While the modal call
// runs, owner's ModalCount keeps its IsBlocked true; both return to their old values whether
// ShowModal returns or throws.
int32_t ShowModalOver(TFormServices* services, TFormServices* owner) {
  TFormServices* savedOwner = services->ModalOwner;
  services->ModalOwner = owner;
  if (owner) ++owner->ModalCount;
  auto restore = [&] {
    services->ModalOwner = savedOwner;
    if (owner) --owner->ModalCount;
  };
  int32_t result = 0;
  try {
    result = services->ShowModal(owner);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}

bool ShowPopupMenu(TFormServices* services, TRefObject* menu, int32_t x, int32_t y, bool freeMenu) {
  // A menu is released here only when freeMenu is set and nothing can post it; otherwise PostPopup
  // gets the freeMenu choice.
  TMenuServices* menus = services && menu ? services->GetMenuServices() : nullptr;
  if (!menus) {
    if (freeMenu && menu) menu->Release();
    return false;
  }
  menus->PostPopup(x, y, menu, freeMenu);
  return true;
}

// TFormComponent

void TFormComponent::Create(TFrameControl* owner, bool fitOwner, bool buildContent, bool takeFocus) {
  Assert(owner != nullptr, u"", KvFormServicesUnit, 160);
  // The component makes its own child frame under the owner's frame. Services are looked up from
  // the owner, so they are null when the owner's tree has no root tag yet.
  TFrameControl::Create(owner->CreateChildFrame());
  Owner = owner;
  Services = GetFormServices(owner);
  SetFitOwner(fitOwner);
  // Content is built after the first fit, so CreateContent sees the fitted size; focus is taken
  // last.
  if (buildContent) CreateContent();
  if (takeFocus) owner->SetFocusedChild(this);
}

void TFormComponent::SetFitOwner(bool value) {
  // The early return stops the resize subscription from being made twice. Without an owner,
  // FitOwner keeps its old value.
  if (value == FitOwner || !Owner) return;
  FitOwner = value;
  if (value) {
    Owner->GetEvents()->Subscribe(ceResized, this);
    FitToOwner();
  } else {
    Owner->GetEvents()->Unsubscribe(ceResized, this);
  }
}

void TFormComponent::FitToOwner() {
  // Margins of 8 in an owner of 400×300 give 8,8,392,292.
  SetBoundsRect({Margins.Left, Margins.Top, Owner->Width - Margins.Right, Owner->Height - Margins.Bottom});
}

void TFormComponent::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  // Only this owner's resize is consumed; everything else goes to the base handler.
  if (FitOwner && Owner && sender == Owner && tag == ceResized) {
    FitToOwner();
    return;
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

// Form services: the platform-neutral face of a top-level form that a control
// tree lives in (caption, bounds, states, modal and non-modal showing, menus,
// cursor, placement on the monitors). Controls find it from any control
// through the tag in their root control. Every form is made through
// CreateFormServices, whose factory the window implementation installs.
#pragma once

#include <functional>
#include <vector>

#include "core/kvEvents.h"
#include "imaging/kvBitmap.h"
#include "ui/kvFrameControls.h"
#include "ui/kvMenuServices.h"

class TFormServices;

// Form states of GetFormState and SetFormState.
enum : int32_t {
  fskVisible = 0,
  fskMinimized = 1,
  fskMaximized = 2,
  fskFullScreen = 3,
  fskAccelerated = 4,
};

// Placed in the root control's tags: how controls find their services.
class TRootTag : public TRefObject {
 public:
  void Create(TFormServices* services);

  TFormServices* Services = nullptr;

 protected:
  void Dispose() override;
};

using TCloseQuery = std::function<bool(TFormServices* services)>;

class TFormServices : public TRefObject {
 public:
  // Kind: the window kind of CreateFormServices.
  void Create(int32_t kind);

  // Moves the root tag to the new root (nil releases it).
  virtual void SetRootControl(TFrameControl* control);
  virtual void SetEnabled(bool value);
  virtual UnicodeString GetCaption() = 0;
  virtual void SetCaption(const UnicodeString& text) = 0;
  virtual bool GetFormState(int32_t kind) = 0;
  virtual void SetFormState(int32_t kind, bool value) = 0;
  // Screen coordinates.
  virtual TRect GetBounds() = 0;
  virtual void SetBounds(const TRect& rect) = 0;
  virtual bool IsActive() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetCursor(int32_t cursor);
  virtual void SetMinSize(int32_t width, int32_t height);
  // The modal result.
  virtual int32_t ShowModal(TFormServices* owner) = 0;
  virtual void Repaint() = 0;
  virtual bool Show(TFormServices* owner) = 0;
  virtual void Close(int32_t modalResult) = 0;
  // The restored bounds.
  virtual TRect GetNormalBounds() = 0;
  // The primary work area less 15% of its width on each side and 10% of its
  // height at top and bottom.
  virtual void SetDefaultBounds();
  virtual void SetPosition(int32_t x, int32_t y);
  virtual void SetSize(int32_t width, int32_t height);
  virtual void SetClientSize(int32_t width, int32_t height);
  // Centres on rect, keeping the size; an empty rect centres on the screen.
  virtual void CenterInRect(const TRect& rect);
  virtual void CenterOnScreen();
  // Brings the form onto the monitor it overlaps most.
  virtual void EnsureOnScreen(bool center);
  virtual bool IsKeyDown(int32_t virtualKey) = 0;
  // Shows the bitmap as a per-pixel-alpha window at opacity 0..1; with
  // freeIt the services take over the caller's reference. Nothing here.
  virtual void SetLayeredImage(TBitmap* bitmap, bool freeIt, float opacity);
  // States 0 none, 1 normal, 2 error, 3 paused. Nothing here.
  virtual void SetTaskbarProgress(int32_t /*state*/, float /*value*/) {}

  bool IsVisible() { return GetFormState(fskVisible); }
  TFormServices* ShowForm();
  bool IsFullScreen() { return GetFormState(fskFullScreen); }
  void SetFullScreen(bool value);
  // A modal form runs over this one, or a popup menu is about to open.
  bool IsBlocked();

  TFrameControl* RootControl = nullptr;  // owned by the implementation
  TRootTag* RootTag = nullptr;           // owned by the root control's tags
  int32_t Kind = 0;
  TFormServices* ModalOwner = nullptr;
  int32_t ModalCount = 0;
  int32_t MinWidth = 0;
  int32_t MinHeight = 0;
  int32_t Cursor = 0;
  TRef<TEvents> Events;  // event 0: the services go away
  bool Enabled = false;
  // 1 (free on close) for the first services of the process, the main form.
  uint8_t CloseAction = 0;
  TCloseQuery OnCloseQuery;

 protected:
  void Dispose() override;
  // The menu services when they were made already (nil otherwise).
  virtual TMenuServices* ExistingMenuServices() { return nullptr; }
};

// The bounds, or the empty rectangle for nil.
TRect GetFormBounds(TFormServices* services);
// The services of the control's tree; nil when it is bound to none.
TFormServices* GetFormServices(TFrameControl* control);

// The factory of the window implementation: a new form of the kind with
// the form colour.
using TFormServicesFactory = TRef<TFormServices> (*)(int32_t kind, TARGB color);
extern TFormServicesFactory FormServicesFactory;
// The toolkit-wide colour theme (0 light, 1 dark) of forms made from now on.
extern int32_t CurrentThemeIndex;
// Kinds: 1 main window, 2 fixed, 3 dialog (not in the taskbar), 4 tool
// window, 5 popup, 6 borderless. A missing factory or one that answers nil
// is an internal error.
TRef<TFormServices> CreateFormServices(int32_t kind, bool defaultBounds);
// Shows services modally over owner, counting it in owner's ModalCount;
// both are restored afterwards, also on failure.
int32_t ShowModalOver(TFormServices* services, TFormServices* owner);
// Posts the popup to the form's menu services; false (and the menu released
// when freeMenu) without services, menu or menu services.
bool ShowPopupMenu(TFormServices* services, TRefObject* menu, int32_t x, int32_t y, bool freeMenu);

// The monitors as placement sees them.
struct TScreenArea {
  TRect Bounds;
  TRect Work;
  bool Primary = false;
};
// Where placement reads the monitors (the screen's list unless replaced).
using TScreenAreasSource = std::vector<TScreenArea> (*)();
extern TScreenAreasSource ScreenAreasSource;
std::vector<TScreenArea> GetScreenAreas();
// The work area of the primary monitor (the first when none is marked).
TRect PrimaryWorkArea();
// The monitor whose work area (or, with bounds, whole rectangle) overlaps
// rect most, the first on a tie; nil when none overlaps.
const TScreenArea* FindBestArea(const std::vector<TScreenArea>& areas, const TRect& rect, bool byBounds);

// A control that fills its owner control (less its margins) and knows its
// form services: the main form's content, dialogs, popups.
class TFormComponent : public TFrameControl {
 public:
  void Create(TFrameControl* owner, bool fitOwner, bool buildContent, bool takeFocus);

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  virtual void CreateContent() {}
  void SetFitOwner(bool value);

  TFrameControl* Owner = nullptr;
  TFormServices* Services = nullptr;
  TRect Margins;
  bool FitOwner = false;

 private:
  void FitToOwner();
};

// The base drawn control: a frame handler bound to its own frame, with a
// parent and ordered children, a size, an enabled tri-state and
// visibility, a focus chain with Tab and arrow navigation, key routing, and
// numbered events that other objects subscribe to instead of subclassing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvByteString.h"
#include "core/kvEvents.h"
#include "core/kvLists.h"
#include "ui/kvDrawFrames.h"
#include "ui/kvFrameControlStyles.h"

// The numbered events of a control (data in brackets).
enum : int32_t {
  ceDestroying = 0,
  ceChange = 1,  // (change-specific pointer)
  ceAnimate = 2,
  ceEnter = 3,
  ceExit = 4,
  ceFocusChanged = 5,
  ceEnabledChanged = 6,
  ceResizing = 7,
  ceResized = 8,
  ceMoving = 9,
  ceMoved = 10,
  ceMouse = 11,  // (the mouse record)
  ceMouseLeave = 12,
  ceClick = 13,
  ceKey = 14,           // (the key record)
  ceUnhandledKey = 15,  // (the key record)
  ceChildAdded = 16,    // (the child)
  ceChildRemoved = 17,  // (the child)
  ceFocusedChildChanged = 18,
  ceFocusedChildChanging = 19,
  ceVisibleChanged = 20,
};

// Enabled states.
enum : uint8_t { esInherit = 0, esEnabled = 1, esDisabled = 2 };
// Navigation modes (bits of GetNavigationKinds).
enum : int32_t { nmTab = 0, nmArrows = 1 };

// Subscriptions by event number, plus the tag objects the control owns.
class TEventsWithTags : public TEvents {
 public:
  void Create(TRefObject* owner);

  TList* GetTags();
  // The first tag that is a T or descends from it.
  template <class T>
  T* FindTag() const {
    if (!Tags) return nullptr;
    for (int32_t i = 0; i < Tags->Count(); ++i)
      if (T* tag = dynamic_cast<T*>(static_cast<TRefObject*>(Tags->GetItem(i)))) return tag;
    return nullptr;
  }

  TRef<TList> Tags;

 protected:
  void Dispose() override;
};

// Wheel records hit only controls made while this is at least 1; composite
// controls lower it while they make their inner parts, so that the wheel
// reaches the outer control.
extern int32_t WheelHitCounter;

class TFrameControl : public TFrameHandler {
 public:
  // frame: not null and without a handler (usually the parent's
  // CreateChildFrame()).
  void Create(TDrawFrame* frame);

  // Handler operations.
  void PositionChanging(int32_t x, int32_t y) override;
  void PositionChanged() override;
  void GetPaintBounds(TRect& rect) override;
  int32_t HitTest(TFrameMouse* mouse) override;
  void MouseEvent(TFrameMouse* mouse) override;
  void MouseLeave() override;
  void Animate() override;

  virtual void EnabledChanged();
  virtual void VisibleChanged();
  virtual void ConstrainSize(int32_t& width, int32_t& height);
  virtual void Resizing();
  virtual void Resized();
  virtual void FocusChanged();
  virtual void ActiveChanged(bool active);
  virtual void FocusedChildChanging();
  virtual void FocusedChildChanged();
  virtual void ChildAdded(TFrameControl* child);
  virtual void ChildRemoved(TFrameControl* child);
  virtual void DoAnimate();
  virtual void Changed(void* data);
  virtual void Click();
  virtual bool GetTabStop();
  virtual void SetTabStop(bool value);
  // Bit nmTab, bit nmArrows; both here.
  virtual int32_t GetNavigationKinds();
  virtual void KeyEvent(TKeyboardData* key);
  virtual void UnhandledKeyEvent(TKeyboardData* key);
  virtual void GetFont(TFontParams& font);
  virtual void FontChanged(bool& proceed);
  virtual TControlStyles* GetControlStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool ContainsPoint(int32_t x, int32_t y);
  virtual int32_t GetAutoWidth();
  virtual int32_t GetAutoHeight(int32_t forWidth);

  // Tree.
  TFrameControl* GetRootControl();
  TFrameControl* FirstChild() const { return ChildCount > 0 ? Children[0] : nullptr; }
  TFrameControl* NextSibling(TFrameControl* child) const;
  TFrameControl* Child(int32_t index) const { return Children[size_t(index)]; }
  bool InsertChildControl(int32_t index, TFrameControl* child);
  // Takes the child out; the caller gets the parent's reference.
  TRef<TFrameControl> RemoveChildControl(int32_t index);

  UnicodeString GetName() const { return Name.ToUnicode(); }
  void SetName(UnicodeStringView name) { Name.FromUnicode(name); }

  // Geometry.
  void SetSize(int32_t width, int32_t height);
  TPoint GetPosition() const;
  void SetPosition(int32_t x, int32_t y);
  TRect GetBoundsRect() const;
  void SetBoundsRect(const TRect& r);
  // Width, then the automatic height for it; the height.
  int32_t SetWidthFitHeight(int32_t width);
  TPoint ClientToScreen(int32_t x, int32_t y) const;
  // Rounded to the nearest, ties to even.
  int32_t ScaleX(double value);
  int32_t ScaleY(double value);

  // State.
  bool IsVisible() const;
  void SetVisible(bool visible);
  bool IsEnabled() const;
  void SetEnabledState(uint8_t state);
  // True inherits the parent's state, false disables.
  void SetEnabled(bool enabled);

  // Events.
  TEventsWithTags* GetEvents();
  // True when the event had subscribers.
  bool FireEvent(int32_t number, void* data);
  TList* GetTags();
  template <class T>
  T* FindTag() const {
    return Events ? Events->FindTag<T>() : nullptr;
  }

  // Focus.
  void SetFocus();
  void SetFocusedChild(TFrameControl* child);
  void SetFocused(bool focused);
  void SetActive(bool active);

  // Keys: the focused leaf first, then each ancestor's unhandled-key step.
  static void DispatchKey(TFrameControl* control, TKeyboardData* key);
  static void NavigateFocus(TFrameControl* root, TKeyboardData* key);
  static void MoveFocus(TFrameControl* root, int32_t mode, bool backward);

  void RefreshMouseOver();
  void NotifyFontChanged();

  TByteString Name;
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  bool Detached = false;
  // The parent holds a reference of each child (InsertChildControl adds
  // it, RemoveChildControl hands it over); a parent releases its children
  // when it goes.
  std::vector<TFrameControl*> Children;
  int32_t ChildCount = 0;
  TFrameControl* FocusedChild = nullptr;
  bool Focused = false;
  bool TabStop = false;
  bool WheelHit = false;
  uint8_t EnabledState = esInherit;
  int32_t Width = 0;
  int32_t Height = 0;
  TRef<TEventsWithTags> Events;
  int32_t Baseline = -1;

 protected:
  void Dispose() override;
};

// A screen point in the control's coordinates.
TPoint DeviceToControl(TFrameControl* control, int32_t x, int32_t y);

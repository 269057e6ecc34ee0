// The behaviour of the standard controls: state, keyboard rules,
// notifications and sizing flags of buttons, check boxes, radio buttons,
// speed buttons and scroll bars; their looks derive from these. Also the
// per-form helpers that let Enter and Esc reach the focused, default and
// cancel buttons and tell controls whether focus cues are shown, and the
// factories through which any code makes a standard control.
#pragma once

#include <cstdint>

#include "ui/kvFrameCaption.h"

// Toolkit defaults.
constexpr uint8_t DefaultButtonSizeModes = 3;
constexpr bool DefaultRightToLeft = false;
constexpr bool DefaultSpeedButtonFlat = true;
// Enter clicks the focused button rather than the default button.
constexpr bool EnterClicksFocusedButton = true;

// Button sizing bits.
enum : uint8_t { bsAtLeastDefault = 1, bsAtMostDefault = 2, bsFitCaption = 4 };
// Check-box states.
enum : uint8_t { cbUnchecked = 0, cbGrayed = 1, cbChecked = 2 };
// Scroll-bar kinds.
enum : uint8_t { sbVertical = 0, sbHorizontal = 1, sbVertical2 = 2 };
// The part of a speed button whose Click is being fired.
enum : int32_t { cpNoPart = 0, cpMainPart = 1, cpDropDownPart = 2 };

class TButtonHelper;
class TFocusHelper;

class TStdControl : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // Boxes go right of their caption.
  bool RightToLeft = DefaultRightToLeft;

 protected:
  // The inherited font; while disabled its text takes the 3D shadow colour.
  // For the GetFont of controls whose caption greys with them.
  void GetFontGreyedWhenDisabled(TFontParams& font);
  // After the enabled state changed: the children (the caption) read the
  // font again, and the control repaints.
  void RefreshTextAfterEnabling();
};

class TFrameButton : public TStdControl {
 public:
  void Create(TDrawFrame* frame);

  // Made on first call, centred and with mnemonics stripped.
  TFrameCaption* GetCaptionControl();
  virtual void CaptionLayoutChanged();
  virtual void DefaultStateChanged();
  virtual void DownChanged();
  virtual void SetAutoWidthMode(uint8_t bits);
  virtual void SetAutoHeightMode(uint8_t bits);

  void SetDown(bool value);
  void SetDefault(bool value);
  void SetCancel(bool value);
  bool IsDefault() const;
  // Whether the button shows the default look now.
  bool IsDefaultState() const;

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void FocusChanged() override;

  TRef<TFrameCaption> CaptionControl;
  // The form's helper; held so that a button outliving its form stays safe.
  TRef<TButtonHelper> Helper;
  uint8_t WidthMode = DefaultButtonSizeModes;
  uint8_t HeightMode = DefaultButtonSizeModes;
  bool Down = false;

 protected:
  void Dispose() override;
};

// One per form (a tag of the root control): Enter and Esc that no control
// handled click a button.
class TButtonHelper : public TEventHandler {
 public:
  void Create() { TEventHandler::Create(); }

  void SetFocusedButton(TFrameButton* button);
  void SetDefaultButton(TFrameButton* button);
  void SetCancelButton(TFrameButton* button);
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  // None held: a button takes itself out when it goes.
  TFrameButton* FocusedButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  TFrameButton* DefaultButton = nullptr;
};

// One per form (a tag of the root control); controls subscribe to its
// Change (1) and look again when it fires.
class TFocusHelper : public TEvents {
 public:
  void Create(TRefObject* owner) { TEvents::Create(owner, 16); }

  virtual bool IsFocusVisible() { return true; }
};

// The form's focus helper, made on first use; nil for nil.
TFocusHelper* GetFocusHelper(TFrameControl* control);

class TFrameScrollBar : public TFrameControl {
 public:
  void Create(TDrawFrame* frame, uint8_t kind);

  using TFrameControl::SetPosition;
  virtual void PositionChanged() {}
  // Both clamped to 0..1 (a NaN reads as 0); notify fires Change.
  virtual void SetPosition(float position, float pageSize, bool notify);
  void SetSmallStep(float value);
  void SetLargeStep(float value);
  bool IsVertical() const { return Kind != sbHorizontal; }

  float Position = 0;
  float PageSize = 0;
  float SmallStep = 0.01f;
  float LargeStep = 0.1f;
  uint8_t Kind = sbVertical;
};

class TFrameCheckBox : public TStdControl {
 public:
  void Create(TDrawFrame* frame);

  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual void LayoutCaption() {}
  virtual void CheckedChanged() { Changed(nullptr); }

  void SetState(uint8_t state);
  void SetChecked(bool checked) { SetState(checked ? cbChecked : cbUnchecked); }
  bool IsChecked() const { return State == cbChecked; }
  // The next state of the click cycle, then Click.
  void Toggle();

  void KeyEvent(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void FocusChanged() override;
  void Resized() override;

  uint8_t State = cbUnchecked;
  bool AutoCheck = true;
  bool AllowGrayed = false;
  bool GrayedFirst = false;
  bool AutoSize = true;
};

class TFrameRadioButton : public TStdControl {
 public:
  void Create(TDrawFrame* frame);

  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual void LayoutCaption() {}
  virtual void CheckedChanged() { Changed(nullptr); }

  // Checking unchecks the radio buttons of the same parent.
  void SetChecked(bool checked);
  void Activate();

  void ActiveChanged(bool active) override;
  int32_t GetNavigationKinds() override;
  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void Resized() override;

  bool Checked = false;
  bool AutoSize = true;
};

class TFrameSpeedButton : public TStdControl {
 public:
  void Create(TDrawFrame* frame);

  virtual void SetFreeSize(bool value) { FreeSize = value; }
  virtual void SetFlat(bool value) { Flat = value; }
  virtual void DownChanged() { Changed(nullptr); }
  virtual void ContentChanged() {}
  // Fires Click with ClickPart 2.
  virtual void DropDownClick();
  virtual TFrameCaption* GetCaptionControl() = 0;
  // Toggles Down when allowed, then Click.
  virtual void Press();

  void SetDown(bool value);
  void Click() override;

  bool Down = false;
  bool Flat = false;
  bool DropDown = false;
  bool AllowToggle = false;
  bool AutoWidth = false;
  bool AutoHeight = false;
  bool FreeSize = false;
  int32_t ClickPart = cpNoPart;
};

// Copies text without its "&"; the character after one is kept as it is,
// so "&&" gives "&".
void StripMnemonics(UnicodeString& out, const UnicodeString& text);

// Factories the styled units install; nil until they do.
using TCreateControlProc = TFrameControl* (*)(TDrawFrame* host, UnicodeStringView name);
using TCreateScrollBarProc = TFrameControl* (*)(TDrawFrame* host, uint8_t kind, UnicodeStringView name);
using TGetFocusHelperProc = TFocusHelper* (*)(TFrameControl* control);
extern TCreateControlProc CreateButtonProc;
extern TCreateControlProc CreateCheckBoxProc;
extern TCreateControlProc CreateRadioButtonProc;
extern TCreateControlProc CreateSpeedButtonProc;
extern TCreateScrollBarProc CreateScrollBarProc;
extern TGetFocusHelperProc GetFocusHelperProc;
extern TCaptionTextFilter CaptionTextFilter;

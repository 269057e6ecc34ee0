/*
 * Keeps the process-wide list of forms and routes each property change either to the form's
 * controller or, when the controller declines it, into update records that this unit stores in the
 * form and then announces. A setter asks the controller first. A true answer means a window took
 * the change and will report the real state back through TFormController::UpdateForm, which uses
 * the same Update path. Each stored change fires event kind + 1 on the form's Events, and a size
 * change also calls Resized. Create needs a factory that attaches a controller before the default
 * colour is read.
 */
#include "platform/win/kvForms.h"

#include "core/kvApplication.h"
#include "core/sxExceptions.h"

namespace {
// Unit name passed with every assertion of this file.
constexpr const char* KvFormsUnit = "kvForms";

// Head of a singly linked list through TKvForm::Next, newest first; FormCount always equals its
// length.
TKvForm* FormList = nullptr;
int32_t FormCount = 0;
// Set by SetFormControllerFactory and used by TKvForm::Create when no factory is passed.
TFormControllerFactory ControllerFactory = nullptr;
// DefaultColor counts only while DefaultColorSet is true; otherwise GetDefaultFormColor reports
// white.
TFColor DefaultColor{255, 255, 255};
bool DefaultColorSet = false;

// Stores one record in the form; true when it changed something.
bool ApplyUpdate(TKvForm& form, const TFormUpdate& update) {
  // Every case compares first, so a record that matches the stored value returns false and fires
  // no notification.
  switch (update.Kind) {
    case fuActivated:
      if (form.Active) return false;
      // While a modal child runs over this form, activation is refused: Active stays false and the
      // child is activated and flashed instead.
      if (TFormController* modal = form.Controller ? form.Controller->ModalChild : nullptr) {
        // The modal form comes forward instead.
        modal->Activate();
        modal->Flash();
        return false;
      }
      form.Active = true;
      return true;
    case fuDeactivated:
      if (!form.Active) return false;
      form.Active = false;
      return true;
    case fuCaption:
      if (form.Caption == update.Caption) return false;
      form.Caption = update.Caption;
      return true;
    case fuCursor:
      if (form.Cursor == update.Cursor) return false;
      form.Cursor = update.Cursor;
      return true;
    case fuVisible:
      if (form.Visible == update.Visible) return false;
      form.Visible = update.Visible;
      return true;
    case fuPosition: {
      // A move keeps width and height, for example bounds (10,10,110,60) moved to (0,0) become
      // (0,0,100,50).
      if (form.Bounds.Left == update.Position.X && form.Bounds.Top == update.Position.Y) return false;
      int32_t width = form.Bounds.Width(), height = form.Bounds.Height();
      form.Bounds = {update.Position.X, update.Position.Y, update.Position.X + width, update.Position.Y + height};
      return true;
    }
    case fuSize:
      // A resize keeps Left and Top and moves only Right and Bottom.
      if (form.Bounds.Width() == update.Size.X && form.Bounds.Height() == update.Size.Y) return false;
      form.Bounds.Right = form.Bounds.Left + update.Size.X;
      form.Bounds.Bottom = form.Bounds.Top + update.Size.Y;
      return true;
    case fuShowInTaskbar:
      if (form.ShowInTaskbar == update.ShowInTaskbar) return false;
      form.ShowInTaskbar = update.ShowInTaskbar;
      return true;
    case fuFormStyle:
      if (form.FormStyle == update.FormStyle) return false;
      form.FormStyle = update.FormStyle;
      return true;
    case fuWindowState:
      if (form.WindowState == update.WindowState) return false;
      form.WindowState = update.WindowState;
      return true;
    case fuBorderStyle:
      if (form.BorderStyle == update.BorderStyle) return false;
      form.BorderStyle = update.BorderStyle;
      return true;
    case fuBorderIcons:
      if (form.BorderIcons == update.BorderIcons) return false;
      form.BorderIcons = update.BorderIcons;
      return true;
    default:
      // fuCaptureChanged and fuFrameMouseDown have no stored field, so any kind not handled above
      // ends in an assertion and changes nothing.
      Assert(update.Kind != fuCaptureChanged, u"", KvFormsUnit, 821);
      Assert(false, u"", KvFormsUnit, 822);
      return false;
  }
}

// The last record first, then those before it; notifications on the way
// back, first record first.
void ApplyUpdates(TKvForm& form, const TFormUpdate* updates, int32_t count) {
  // Trace for records A, B: B is applied, the recursion applies A and notifies A, then B is
  // notified, so all values are stored before the first subscriber hears of any change.
  bool changed = ApplyUpdate(form, updates[count - 1]);
  if (count > 1) ApplyUpdates(form, updates, count - 1);
  if (changed) form.Changed(updates[count - 1].Kind);
}

void Update(TKvForm& form, const TFormUpdate* updates, int32_t count) {
  // ApplyUpdates indexes updates[count - 1], so a batch needs at least one record.
  Assert(count >= 1, u"", KvFormsUnit, 729);
  ApplyUpdates(form, updates, count);
}

// The record is a by-value copy whose address stays valid for the whole call.
void UpdateOne(TKvForm& form, TFormUpdate update) { Update(form, &update, 1); }
}  // namespace

// TKvForm

void TKvForm::Create(TFormControllerFactory factory) {
  TRefObject::Create();
  // Events must exist before the controller is made, since every later change and Dispose fire
  // through it.
  Events = New<TEvents>(this, 16);
  TFormControllerFactory make = factory ? factory : ControllerFactory;
  Assert(make != nullptr, u"", KvFormsUnit, 364);
  // The factory is expected to call TFormController::Create, which sets Controller and Bounds; the
  // next assertion checks that.
  make(this);
  Assert(Controller != nullptr, u"", KvFormsUnit, 367);
  Color = Controller->GetDefaultColor();
  WindowState = 0;
  BorderStyle = 1;
  FormStyle = 0;
  Cursor = 0;
  BorderIcons = 7;
  AdjustData = New<TAdjustBoundsData>();
  // The new form goes to the head of the list.
  Next = FormList;
  FormList = this;
  ++FormCount;
}

void TKvForm::Dispose() {
  // Walking pointers to links removes the head and inner forms alike; a form not in the list
  // leaves FormCount unchanged.
  for (TKvForm** link = &FormList; *link; link = &(*link)->Next)
    if (*link == this) {
      *link = Next;
      --FormCount;
      break;
    }
  Next = nullptr;
  // Subscribers hear feDisposing while the controller and event data are still alive.
  if (Events) Events->Fire(feDisposing, nullptr);
  Owned.clear();
  Controller.reset();
  Events.reset();
  KeyboardData.reset();
  MouseData.reset();
  WheelData.reset();
  AdjustData.reset();
  TRefObject::Dispose();
}

void TKvForm::Changed(int32_t kind) {
  // Kind + 1 maps changes to ids 1 to 14, clear of feDisposing (0) and the input ids 20 to 23.
  Events->Fire(kind + 1, nullptr);
  if (kind == fuSize) Resized();
}

void TKvForm::AdjustBounds(TRect& rect) {
  // Subscribers to feAdjustBounds may rewrite AdjustData->Rect, and their result is copied back;
  // AdjustData comes from Create.
  AdjustData->Rect = rect;
  Events->Fire(feAdjustBounds, AdjustData.get());
  rect = AdjustData->Rect;
}

// The default action hides the form; overrides may pick another close action.
void TKvForm::DoClose(int32_t& action) { action = caHide; }

void TKvForm::DoKeyboard(uint32_t shift, uint16_t& key, int32_t kind) {
  // Created on the first key event and reused for every later one.
  if (!KeyboardData) KeyboardData = New<TKeybordData>();
  KeyboardData->Shift = shift;
  KeyboardData->Key = key;
  KeyboardData->Kind = kind;
  Events->Fire(feKeyboard, KeyboardData.get());
  // A subscriber's change to Key is handed back to the caller.
  key = KeyboardData->Key;
}

void TKvForm::DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  if (!MouseData) MouseData = New<TMouseData>();
  MouseData->Shift = shift;
  MouseData->X = x;
  MouseData->Y = y;
  MouseData->Button = button;
  MouseData->Kind = kind;
  Events->Fire(feMouse, MouseData.get());
}

void TKvForm::DoMouseWheel(uint32_t shift, int32_t x, int32_t y, int32_t notches) {
  if (!WheelData) WheelData = New<TMouseWheelData>();
  WheelData->Shift = shift;
  WheelData->X = x;
  WheelData->Y = y;
  WheelData->Notches = notches;
  Events->Fire(feWheel, WheelData.get());
}

void TKvForm::ShowModal(TKvForm* owner) {
  // A visible form ignores the call; NoActivate is cleared before a modal show and set after a
  // no-activate show.
  if (Visible) return;
  NoActivate = false;
  Controller->ShowModal(owner ? owner->Controller.get() : nullptr);
}

void TKvForm::ShowNoActivate(TKvForm* owner) {
  if (Visible) return;
  Controller->ShowNoActivate(owner ? owner->Controller.get() : nullptr);
  NoActivate = true;
}

void TKvForm::SetBounds(const TRect& rect) {
  TRect adjusted = rect;
  AdjustBounds(adjusted);
  // True means the window applies the bounds and reports them back, so nothing is recorded here.
  if (Controller->SetBounds(adjusted)) return;
  // Applied in reverse: the position keeps the old width, then the size sets Right and Bottom from
  // the new Left and Top; subscribers hear the size first, then the position.
  TFormUpdate updates[2];
  updates[0].Kind = fuSize;
  updates[0].Size = {adjusted.Width(), adjusted.Height()};
  updates[1].Kind = fuPosition;
  updates[1].Position = {adjusted.Left, adjusted.Top};
  Update(*this, updates, 2);
}

void TKvForm::SetCaption(const UnicodeString& caption) {
  if (Controller->SetCaption(caption)) return;
  TFormUpdate update;
  update.Kind = fuCaption;
  update.Caption = caption;
  UpdateOne(*this, update);
}

void TKvForm::SetCursor(int32_t cursor) {
  if (Controller->SetCursor(cursor)) return;
  TFormUpdate update;
  update.Kind = fuCursor;
  update.Cursor = cursor;
  UpdateOne(*this, update);
}

void TKvForm::SetVisible(bool visible) {
  // Any explicit visibility change clears NoActivate.
  NoActivate = false;
  if (Controller->SetVisible(visible)) return;
  TFormUpdate update;
  update.Kind = fuVisible;
  update.Visible = visible;
  UpdateOne(*this, update);
}

void TKvForm::SetShowInTaskbar(bool value) {
  if (Controller->SetShowInTaskbar(value)) return;
  TFormUpdate update;
  update.Kind = fuShowInTaskbar;
  update.ShowInTaskbar = value;
  UpdateOne(*this, update);
}

void TKvForm::SetWindowState(uint32_t state) {
  if (Controller->SetWindowState(state)) return;
  TFormUpdate update;
  update.Kind = fuWindowState;
  update.WindowState = state;
  UpdateOne(*this, update);
}

void TKvForm::SetBorderStyle(int32_t style) {
  if (Controller->SetBorderStyle(style)) return;
  TFormUpdate update;
  update.Kind = fuBorderStyle;
  update.BorderStyle = style;
  UpdateOne(*this, update);
}

void TKvForm::SetBorderIcons(uint32_t icons) {
  if (Controller->SetBorderIcons(icons)) return;
  TFormUpdate update;
  update.Kind = fuBorderIcons;
  update.BorderIcons = icons;
  UpdateOne(*this, update);
}

void TKvForm::Close() {
  // A close is ignored while a modal child runs over this form.
  if (!Controller->ModalChild) Controller->Close();
}

bool TKvForm::IsActive() { return Controller->IsActive(); }
bool TKvForm::HasCapture() { return Controller->HasCapture(); }
TRect TKvForm::GetClientRect() { return Controller->GetClientRect(); }

TPoint TKvForm::GetClientSize() {
  TRect rect = GetClientRect();
  return {rect.Width(), rect.Height()};
}

TPoint TKvForm::ClientToScreen(TPoint point) { return Controller->ClientToScreen(point); }
TPoint TKvForm::ScreenToClient(TPoint point) { return Controller->ScreenToClient(point); }
bool TKvForm::ContainsScreenPoint(int32_t x, int32_t y) { return Controller->ContainsScreenPoint({x, y}); }
void TKvForm::Activate() { Controller->Activate(); }

// TFormController

void TFormController::Create(TKvForm* form) {
  TRefObject::Create();
  Assert(form != nullptr, u"", KvFormsUnit, 865);
  Form = form;
  // The form holds the shared reference to the controller; the controller's Form pointer does not
  // own the form.
  form->Controller = TRef<TFormController>::Share(this);
  form->Bounds = GetDefaultBounds();
}

bool TFormController::ContainsScreenPoint(TPoint point) {
  // A point is inside when its client coordinates satisfy 0 <= x < width and 0 <= y < height; with
  // a 100 × 50 client, (100, 10) is outside.
  TPoint client = ScreenToClient(point);
  if (client.X < 0 || client.Y < 0) return false;
  TRect rect = GetClientRect();
  return client.X < rect.Width() && client.Y < rect.Height();
}

bool TFormController::IsActive() { return Form && Form->Active; }

uint32_t TFormController::GetDefaultColor() {
  TFColor color;
  // Without a set default the colour is opaque white 0xFFFFFFFF; a set colour is converted with
  // alpha 255.
  if (!GetDefaultFormColor(color)) return 0xFFFFFFFF;
  return FColorToARGB(color, 255);
}

void TFormController::ShowModal(TFormController* owner) {
  if (owner) {
    // An owner with a modal child already returns at once and this form is not shown.
    if (owner->ModalChild) return;  // one modal form per owner
    owner->ModalChild = this;
  }
  // Cleared so a flag from an earlier modal run does not carry over.
  ClosedByOwner = false;
  try {
    Form->SetVisible(true);
    while (Form->Visible) {
      // The loop also ends when there is no application or it is terminating, leaving the form
      // visible.
      if (!Application || Application->GetTerminated()) break;
      Application->ProcessMessages();
      // Only what arrives can hide the form: it sleeps until then.
      if (Form->Visible) Application->WaitForWake(100);
    }
  } catch (...) {
    // On an exception the owner is released and reactivated as on a normal exit, then the
    // exception propagates.
    if (owner) {
      owner->ModalChild = nullptr;
      if (owner->Form) owner->Form->Activate();
    }
    throw;
  }
  if (owner) {
    owner->ModalChild = nullptr;
    if (owner->Form) owner->Form->Activate();
  }
}

void TFormController::ShowNoActivate(TFormController*) { Form->SetVisible(true); }

void TFormController::UpdateForm(const TFormUpdate* updates, int32_t count) {
  // A controller whose Form is null ignores reported changes.
  if (Form) Update(*Form, updates, count);
}

void TFormController::NotifyChanged(int32_t kind) {
  if (Form) Form->Changed(kind);
}

void TFormController::PaintForm(const TRect& rect) {
  if (Form) Form->Paint(rect);
}

int32_t TFormController::GetCloseAction() {
  // The owner's close is turned into closing the modal child, marked ClosedByOwner, and caNone
  // keeps the owner open.
  if (ModalChild) {
    ModalChild->ClosedByOwner = true;
    if (ModalChild->Form) ModalChild->Form->Close();
    return caNone;
  }
  int32_t action = caNone;
  if (Form) Form->DoClose(action);
  return action;
}

// Process-wide

TKvForm* FirstForm() { return FormList; }
int32_t GetFormCount() { return FormCount; }

TKvForm* FindFormByHandle(HWND wnd) {
  // Linear search; forms without a controller are skipped.
  for (TKvForm* form = FormList; form; form = form->Next)
    if (form->Controller && form->Controller->GetHandle() == wnd) return form;
  return nullptr;
}

void SetFormControllerFactory(TFormControllerFactory factory) {
  // Installing over an existing factory asserts; nil is accepted at any time.
  Assert(factory == nullptr || ControllerFactory == nullptr, u"", KvFormsUnit, 324);
  ControllerFactory = factory;
}

bool GetDefaultFormColor(TFColor& color) {
  color = DefaultColorSet ? DefaultColor : TFColor{255, 255, 255};
  return DefaultColorSet;
}

void SetDefaultFormColor(TFColor color) {
  DefaultColor = color;
  DefaultColorSet = true;
}

// DefaultColor stays stored but is ignored until SetDefaultFormColor runs again.
void ResetDefaultFormColor() { DefaultColorSet = false; }

/*
 * Creates the slide objects of kinds 1 to 7 and handles mouse events on a slide.
 * InitQivObjectKinds puts ChainedFactory in front of whatever ObjectKindFactory held, so kinds
 * made here come first and all others go to the earlier factory. DoneQivObjectKinds undoes that.
 * ProcessMouse resets every look, hit-tests the point, then drives the hovered and pressed looks
 * and the pressed flag that a release turns into an action.
 */
#include "show/model/kvQivObjectKinds.h"

#include "show/model/kvQivBox.h"
#include "show/model/kvQivButton.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"
#include "show/model/kvQivText.h"

namespace {

// The factory that InitQivObjectKinds replaced; it is asked for kinds CreateObjectOfKind does not
// make.
TObjectKindFactory PreviousFactory = nullptr;

// A kind made here never reaches the earlier factory; with no earlier factory, an unknown kind
// gives null.
TRef<TQivObject> ChainedFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  if (TRef<TQivObject> object = CreateObjectOfKind(kind, parent, props)) return object;
  return PreviousFactory ? PreviousFactory(kind, parent, props) : nullptr;
}

constexpr uint32_t LeftButtonHeld = 0x10;
constexpr int32_t LeftButton = 1;

// Walks the whole subtree, so a look left from the previous event never outlives it.
void ResetMouseStates(TQivObject* object) {
  if (auto* button = dynamic_cast<TQivButton*>(object)) button->SetState(0);
  if (auto* text = dynamic_cast<TQivText*>(object)) text->SetMouseState(0);
  for (TQivObject* child : object->Children) ResetMouseStates(child);
}

// The look of a button with its caption, or of a text.
void SetLook(TQivObject* object, uint8_t state) {
  if (auto* button = dynamic_cast<TQivButton*>(object)) {
    button->SetState(state);
    if (button->Caption) button->Caption->SetMouseState(state);
  } else if (auto* text = dynamic_cast<TQivText*>(object)) {
    text->SetMouseState(state);
  }
}

}  // namespace

TRef<TQivObject> CreateObjectOfKind(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  switch (kind) {
    case okFrame:
    case okBox:
    case okSplitter:
      return New<TQivBox>(parent, props);
    case okImage:
    case okAniImage:
      return New<TQivImage>(parent, props);
    case okText:
      return New<TQivText>(parent, props);
    case okButton:
      return New<TQivButton>(parent, props);
  }
  return nullptr;
}

TQivObject* ProcessMouse(TQivSlide* slide, uint32_t shiftState, int32_t x, int32_t y, int32_t button, int32_t eventKind,
                         TQivActionInfo& action, bool enabled) {
  action = EmptyActionInfo;
  ResetMouseStates(slide);
  // Only the low byte of shiftState is tested: 0x110 passes like 0x10, but 0x11 (the left button
  // plus another bit) is rejected.
  if (!enabled || (shiftState != 0 && (shiftState & 0xFF) != LeftButtonHeld)) return nullptr;
  TFloatPoint local;
  // Objects marked TranspForClick are passed over, so a click reaches what lies beneath them.
  TQivObject* object = slide->HitTest(
      TFloatPoint{float(x), float(y)}, [](TQivObject* o) { return !o->TranspForClick; }, local);
  if (!object) return nullptr;
  TQivActionInfo info;
  ActionToCommand(info, object->Action);
  // Only a button or text whose action resolves to a command changes its look; other hits just
  // track the press.
  const bool looks = info.Code != pcNone && (dynamic_cast<TQivButton*>(object) || dynamic_cast<TQivText*>(object));
  if (looks) {
    if (eventKind == meMove) {
      // Moving with the left button held shows look 2 (pressed); otherwise it shows look 1
      // (hover).
      SetLook(object, shiftState & LeftButtonHeld ? 2 : 1);
    } else if (eventKind == meDown && button == LeftButton) {
      SetLook(object, 2);
      object->SetPressed(1);
    } else if (eventKind == meUp && button == LeftButton) {
      SetLook(object, 1);
      // The action is given only when this same object took the left-button down, so a release
      // over an object that saw no press yields nothing.
      if (object->Pressed) action = info;
      object->SetPressed(0);
    }
  } else if (eventKind == meDown) {
    object->SetPressed(1);
  } else if (eventKind == meUp) {
    if (object->Pressed) action = info;
    object->SetPressed(0);
  }
  return object;
}

void InitQivObjectKinds() {
  PreviousFactory = ObjectKindFactory;
  ObjectKindFactory = &ChainedFactory;
}

void DoneQivObjectKinds() {
  // The previous factory is restored only while ChainedFactory is still installed, so a factory
  // chained in front of it later stays in place.
  if (ObjectKindFactory == &ChainedFactory) ObjectKindFactory = PreviousFactory;
  PreviousFactory = nullptr;
}

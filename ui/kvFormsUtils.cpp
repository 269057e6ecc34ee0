/*
 * Keeps a form's restored bounds up to date through its position, size and window-state events by
 * saving them whenever the form is not maximized, and puts them back when the form leaves the
 * maximized state. The Restoring flag stops the events raised by that SetBounds call from starting
 * another restore.
 */
#include "ui/kvFormsUtils.h"

void TFormPosHelper::Create(TKvForm* form) {
  TEventHandler::Create();
  Form = form;
  NormalBounds = form->Bounds;
  LastWindowState = form->WindowState;
  static constexpr int32_t Keys[] = {feDisposing, fuPosition + 1, fuSize + 1, fuWindowState + 1};
  form->Events->SubscribeMany(Keys, this);
}

void TFormPosHelper::HandleEvent(TRefObject*, uint32_t tag, void*) {
  if (tag == feDisposing) {
    Form = nullptr;
    return;
  }
  if (!Form) return;
  bool maximized = Form->WindowState & wsMaximized;
  if ((LastWindowState & wsMaximized) && !maximized && !Restoring) {
    // The restored window takes the bounds it had before it was maximized.
    Restoring = true;
    try {
      Form->SetBounds(NormalBounds);
    } catch (...) {
      Restoring = false;
      throw;
    }
    Restoring = false;
  }
  if (tag == static_cast<uint32_t>(fuWindowState + 1)) LastWindowState = Form->WindowState;
  if (!(Form->WindowState & wsMaximized)) NormalBounds = Form->Bounds;
}

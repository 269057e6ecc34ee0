// Helpers of forms: the position helper that remembers a form's restored
// bounds while it is maximized and gives them back when it is restored.
#pragma once

#include "core/kvEvents.h"
#include "platform/win/kvForms.h"

class TFormPosHelper : public TEventHandler {
 public:
  void Create(TKvForm* form);

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TKvForm* Form = nullptr;  // forgotten when the form goes
  TRect NormalBounds;
  uint32_t LastWindowState = 0;

 private:
  bool Restoring = false;
};

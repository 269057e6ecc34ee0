// The keys and mouse buttons of one show turned into player actions, built
// from the show's options when it is loaded. Also the screen-saver
// behaviour (any key or button ends the show) and the exit on movement.
#pragma once

#include <array>
#include <cstdint>

#include "core/SysObj.h"
#include "engine/MouseMoveDetection.h"
#include "show/model/kvObjectActions.h"

class TIniFile;

// One entry of a key's chain.
class TKeyMap : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  TRef<TKeyMap> Next;  // the chain of the same key
  uint32_t Mask = 0;
  uint32_t Required = 0;  // shift state after masking
  int32_t Kind = 1;       // key-record kind: 1 = key down
  TQivActionInfo Action;
};

class TInputMappingClass : public TRefObject {
 public:
  // project: the show's project text (nil reads every option's default).
  void Create(TIniFile* project);

  // Nil when the key record means nothing.
  TKeyMap* FindKey(uint32_t shift, uint32_t key, int32_t kind);
  // Code 0 when the record means nothing.
  TQivActionInfo MouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind);

  std::array<TRef<TKeyMap>, 256> Keys;
  TQivActionInfo LeftMouse;
  TQivActionInfo RightMouse;
  TQivActionInfo DoubleClick;
  bool ControlKeys = true;
  bool ScreenSaver = false;
  TRef<TKeyMap> ScreenSaverEntry;
  TRef<TMouseMoveDetector> MoveDetector;

 protected:
  void Dispose() override;

 private:
  void AddKey(uint32_t key, uint32_t required, int32_t code, int32_t param);
};

// The mouse options' words, compared exactly ("Exit", "Next slide", ...);
// anything else is no action.
TQivActionInfo ParseMouseOption(const UnicodeString& text);

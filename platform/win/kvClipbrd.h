// The clipboard service: texts and pictures on the system clipboard, and an
// event (key 1) to subscribers whenever its content changes, whether by
// another program or by this one.
#pragma once

#include <cstdint>

#include "core/kvEvents.h"
#include "core/kvTimer2.h"
#include "imaging/kvImage.h"

class TClipbrd : public TEvents {
 public:
  static constexpr int32_t ChangeEvent = 1;

  // The first change check after this reports a change.
  void Create();

  virtual UnicodeString GetText() = 0;
  virtual void SetText(const UnicodeString& text) = 0;
  virtual void SetPicture(TImage* image) = 0;
  virtual int32_t GetSequenceNumber() = 0;
  virtual bool TextEquals(const UnicodeString& text, bool ignoreCase) = 0;
  virtual TRef<TImage> GetPicture() = 0;

  void PutText(const UnicodeString& text);
  // False, and nothing put, for no image or one without pixels; else
  // whether a change was seen while putting.
  bool PutPicture(TImage* image);
  // A change check 100 ms from now (on the main thread).
  void ScheduleCheck();
  // Fires ChangeEvent when the sequence number moved since the last check.
  bool CheckChange();
  void TimerTick();

  TMultiTimerLink Timer;
  bool CheckPending = false;
  int32_t LastSequence = 0;

 protected:
  void Dispose() override;
};

// The process-wide clipboard; null until the platform's unit makes it.
TClipbrd* Clipbrd();
void SetClipbrd(TClipbrd* clipbrd);

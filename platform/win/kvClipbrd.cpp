/*
 * Keeps the shared clipboard instance and the change detection common to platform clipboards. Each
 * put schedules a one-shot 100 ms timer. Its tick compares the system sequence number with the
 * last one seen and fires ChangeEvent when they differ.
 */
#include "platform/win/kvClipbrd.h"

namespace {
TRef<TClipbrd>& Instance() {
  static TRef<TClipbrd> instance;
  return instance;
}
}  // namespace

void TClipbrd::Create() {
  TEvents::Create(this, 16);
  Timer.Interval = 100;
  Timer.Callback = [this](TTimerEvent*) { TimerTick(); };
  // For example, a current number of 7 stores 6, so a check reading 7 fires.
  LastSequence = GetSequenceNumber() - 1;
}

void TClipbrd::Dispose() {
  Timer.Stop();
  TEvents::Dispose();
}

void TClipbrd::PutText(const UnicodeString& text) {
  SetText(text);
  ScheduleCheck();
}

bool TClipbrd::PutPicture(TImage* image) {
  if (!image || image->Info.Size.X < 1 || image->Info.Size.Y < 1) return false;
  int32_t before = LastSequence;
  SetPicture(image);
  ScheduleCheck();
  // LastSequence moves only through CheckChange, so this is true only when a check ran during
  // SetPicture.
  return LastSequence != before;
}

void TClipbrd::ScheduleCheck() {
  CheckPending = true;
  Timer.SetActive(true);
}

bool TClipbrd::CheckChange() {
  int32_t sequence = GetSequenceNumber();
  if (sequence == LastSequence) return false;
  LastSequence = sequence;
  Fire(ChangeEvent, nullptr);
  return true;
}

void TClipbrd::TimerTick() {
  if (CheckPending) {
    CheckPending = false;
    CheckChange();
  }
  // Each tick stops the timer, so it fires once per schedule.
  Timer.SetActive(false);
}

TClipbrd* Clipbrd() { return Instance().get(); }
void SetClipbrd(TClipbrd* clipbrd) { Instance() = TRef<TClipbrd>::Share(clipbrd); }

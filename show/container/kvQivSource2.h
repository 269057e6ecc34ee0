// The project source: the show's model as the playback engine sees it. The
// global options of section Main, the slide count and the time span of
// every slide from section Times (with the lengths of its incoming and
// outgoing transitions), the slide at a show time (the show repeats
// endlessly in time), a slide's end action and launched program, and a
// slide's transition as an effect record. Times are milliseconds held as
// doubles.
//
// A show whose slide count is below 1 has no slides: every index answers
// the span before the show and every time answers -1.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"
#include "show/container/QivEffManager.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivTypes2.h"

// A slide's time span: what other subsystems receive of a slide's timing.
struct TTransitionSpan {
  double Start = 0;
  double Stop = 0;
  double InLength = 0;   // never more than Stop - Start
  double OutLength = 0;  // the incoming transition of the next slide
};

struct TSlideInfo : TTransitionSpan {
  // slideid, else the Picture's file name without folder and extension.
  UnicodeString Name;
};

// Repeat modes (opt_repeat).
enum : uint8_t { rmRepeat = 0, rmClose = 1, rmStop = 2 };

// End actions (Pers_EndAction).
enum : int32_t { eaNone = -1, eaTimer = 0, eaPause = 1, eaLoop = 2 };

class TQivSource : public TRefObject {
 public:
  // Reads the options and builds the timings; a null accessor or project
  // is an assertion failure, and so is a slide ending before the one
  // before it ("Incorrect time"). Writes opt_ssaver (and in screen-saver
  // mode the keys that mode needs) into Main. Takes a reference on both.
  void Create(TFileAccessor* accessor, TIniFile* project);

  // Span of play index (repeats shifted by whole show lengths); the number
  // of whole repeats, -1 before the show and without slides.
  int32_t GetSlideTimes(int32_t index, TTransitionSpan& span);
  // The first index whose span holds the time (a boundary belongs to the
  // earlier slide; times past the end give indexes of the repeated show);
  // -1 at or before 0, without slides, for a show of length 0, for a time
  // that is not a number and for an index beyond 32 bits.
  int32_t GetSlideAtTime(double time);
  // True for a slide that pauses or loops; PauseTime for a loop.
  bool GetEndAction(int32_t index, double& pauseTime);
  bool GetRunAppFileName(int32_t index, UnicodeString& fileName);
  // The slide's transition; null for a cut. The caller owns the record. A
  // show without slides is an assertion failure.
  TRef<TQivEffect> ReadTransition(int32_t index, double& time, float& softness);
  // The record of a definition by its family index; default and
  // defowntime pick from the pool for index 0 and more.
  TRef<TQivEffect> MakeEffectByIndex(TEffectProp* definition, int32_t index);
  // A copy of a pool record keeping one variant; null for an empty pool.
  TRef<TQivEffect> PickDefaultEffect(int32_t index);

  TRef<TQIVEffectManager> EffectManager;
  // Both held by the source (and usually by the show's locator too).
  TRef<TIniFile> Project;
  TRef<TFileAccessor> Accessor;
  TIniList* MainSection = nullptr;
  TIniList* TimesSection = nullptr;
  std::vector<TSlideInfo> Timings;
  int32_t SlideCount = 0;
  uint8_t RepeatMode = rmRepeat;
  double ShowLength = 0;
  bool FixedSeed = false;
  uint32_t Seed = 0;
  bool Alternate = false;
  int32_t PickCounter = 0;
  TFColor HiderColor;
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  int32_t MotionBlurFade = 0;
  double DefaultTime = 0;
  std::vector<TRef<TQivEffect>> DefaultPool;
  std::vector<int32_t> PoolOrder;
  bool ScreenSaver = false;
  bool PauseWhenInactive = true;

 protected:
  void Dispose() override;

 private:
  void BuildDefaultPool();
  void BuildTimings();
  double TransitionInTime(int32_t index);
  // A kind-12 record of the first checked variant of a custom
  // description; null when none is checked.
  TRef<TQivEffect> MakeCustomEffect(TEffectProp* node);
};

// Reorders the first count values at random (a biased swap: j is drawn
// from 0 upward); seeds the process generator with the tick count.
void ShuffleIndexes(int32_t* values, int32_t count);
// A 24-bit seed for the mosaic: two draws of 12 bits.
int32_t NewMosaicSeed();

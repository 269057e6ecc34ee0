/*
 * Builds the show's playback model from the project file: Create reads the options of section
 * Main, then BuildDefaultPool gathers the enabled transition definitions into a shuffled pool and
 * BuildTimings turns the stop times of section Times into one span per slide. The queries then map
 * play indexes to spans shifted by whole show lengths, and times back to indexes. ReadTransition
 * turns a slide's effect node into a record and hands default picks to PickDefaultEffect. Random
 * picks share PickCounter, Alternate, PoolOrder and the process generator that ShuffleIndexes
 * reseeds; with FixedSeed a pick depends only on the index and Seed.
 */
#include "show/container/kvQivSource2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CurveLinearInterpolation.h"
#include "core/kvCaseFolding.h"
#include "core/kvRandom.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "show/container/kvTimeSpans.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivSlideRandom.h"

namespace {

const char* const KvQivSource2Unit = "kvQivSource2";

// Spans before the show.
constexpr double BeforeShowStart = -1073741823;
constexpr double FarBeforeStart = -2147483647;

// A custom description is searched for its first checked variant among at
// most this many; a description of more combinations is not a real show.
constexpr int32_t MaxCustomVariants = 65536;

// Keeps set flag number `variant` (counting set flags from 0) among flags
// [from, to) and clears the other set ones there.
void KeepNthSetFlag(std::vector<uint8_t>& flags, size_t from, size_t to, int32_t variant) {
  // Example: flags 1,0,1,1 with variant 1 keep only the third set flag and give 0,0,1,0; a variant
  // at or past the number of set flags clears them all.
  int32_t seen = 0;
  for (size_t i = from; i < to && i < flags.size(); ++i)
    if (flags[i]) flags[i] = seen++ == variant ? 1 : 0;
}

// Kinds with an action and a direction: combination `variant` of the set
// action flags (outer) and set direction flags [2, directionEnd) (inner).
void KeepActionDirection(std::vector<uint8_t>& flags, size_t directionEnd, int32_t variant) {
  // Flags at or past directionEnd are never touched, so curling keeps F10 and F11. Flags 0 and 1
  // are read without a size check, so the record needs at least two flags.
  directionEnd = std::min(directionEnd, flags.size());
  int32_t combination = 0;
  // flags.size() marks "no match": if the variant names no combination, every flag below
  // directionEnd is cleared.
  size_t keepAction = flags.size(), keepDirection = flags.size();
  for (size_t action = 0; action < 2; ++action) {
    if (!flags[action]) continue;
    for (size_t direction = 2; direction < directionEnd; ++direction) {
      if (!flags[direction]) continue;
      // Example: F0 and F1 set, directions F2 and F4 set: the combinations count (F0,F2)=0,
      // (F0,F4)=1, (F1,F2)=2, (F1,F4)=3, so variant 2 keeps F1 and F2.
      if (combination++ == variant) {
        keepAction = action;
        keepDirection = direction;
      }
    }
  }
  for (size_t i = 0; i < directionEnd; ++i)
    if (i != keepAction && i != keepDirection) flags[i] = 0;
}

}  // namespace

void TQivSource::Create(TFileAccessor* accessor, TIniFile* project) {
  TRefObject::Create();
  Assert(accessor != nullptr, u"", KvQivSource2Unit, 410);
  Assert(project != nullptr, u"", KvQivSource2Unit, 411);
  // Both objects get a reference of their own and are released in Dispose.
  Accessor = TRef<TFileAccessor>::Share(accessor);
  Project = TRef<TIniFile>::Share(project);
  // The constructor writes into Main, so a project without one gets it.
  MainSection = project->ForceSection(u"Main");
  TimesSection = project->FindSection(u"Times");

  // Missing or non-numeric size keys give 1080 by 1920 for the effect manager.
  int32_t height = MainSection->ForceKey(u"opt_scr_height")->GetInt(1080);
  int32_t width = MainSection->ForceKey(u"opt_scr_width")->GetInt(1920);
  EffectManager = New<TQIVEffectManager>(project, width, height);

  // Screen-saver mode depends only on the executable's extension, compared without regard to case.
  ScreenSaver = SameText(ExtractFileExt(ExeName), u".scr");
  MainSection->WriteString(u"opt_ssaver", ScreenSaver ? u"1" : u"0");
  // These keys are written before opt_repeat is read below, so a screen saver always repeats.
  if (ScreenSaver) {
    MainSection->WriteString(u"opt_fcp", u"0");
    MainSection->WriteString(u"opt_hidecursor", u"1");
    MainSection->WriteString(u"opt_scr_full", u"1");
    MainSection->WriteString(u"opt_repeat", u"repeat");
  }

  PauseWhenInactive = TIniItem::GetBool(MainSection->FindKey(u"opt_pausewheninactive"), true);
  // The value list follows rmRepeat, rmClose and rmStop in order; a missing or unknown value gives
  // rmRepeat.
  RepeatMode = uint8_t(TIniItem::IndexOfValue(MainSection->FindKey(u"opt_repeat"), {u"repeat", u"close", u"stop"},
                                              true, rmRepeat));
  // BuildTimings needs SlideCount and EffectManager, so both are set before it runs.
  SlideCount = ProjectSlideCount(project);
  HiderColor = ColorToRGBBytes(uint32_t(TIniItem::GetInt(MainSection->FindKey(u"opt_scr_hidercolor"), 0)));
  UnsharpAmount = float(TIniItem::GetFloat(MainSection->FindKey(u"opt_scr_unsharpamount"), 0.0));
  MotionBlurFrames = TIniItem::GetInt(MainSection->FindKey(u"opt_motion_blur_frames"), 0);
  MotionBlurFade = TIniItem::GetInt(MainSection->FindKey(u"opt_motion_blur_fade"), 0);

  BuildDefaultPool();
  BuildTimings();
}

void TQivSource::Dispose() {
  DefaultPool.clear();
  EffectManager.reset();
  Project.reset();
  Accessor.reset();
  TRefObject::Dispose();
}

double TQivSource::TransitionInTime(int32_t index) {
  // Past the last slide, only repeat mode wraps to the first slide's transition. Example with 3
  // slides: index 3 gives slide 0's effect time when repeating, 0 in close or stop mode.
  if (SlideCount == 0 || (RepeatMode != rmRepeat && index >= SlideCount)) return 0;
  return double(EffectManager->GetEffectTime(index % SlideCount));
}

void TQivSource::BuildTimings() {
  ShowLength = 0;
  Timings.assign(size_t(SlideCount), TSlideInfo{});
  double previous = 0;
  // Each slide's incoming length is read once and serves as the outgoing length of the slide
  // before it.
  double nextIn = SlideCount > 0 ? TransitionInTime(0) : 0;
  for (int32_t i = 0; i < SlideCount; ++i) {
    // opt_synchpos keys are numbered from 1 and hold the time each slide stops; a missing key
    // reads as 0, which fails the check below once an earlier slide has stopped later.
    double stop = TIniItem::GetInt(TimesSection->FindKeyNum(u"opt_synchpos", i + 1), 0);
    Assert(stop >= previous, u"Incorrect time", KvQivSource2Unit, 851);
    TSlideInfo& slide = Timings[size_t(i)];
    slide.InLength = nextIn;
    nextIn = TransitionInTime(i + 1);
    slide.OutLength = nextIn;
    slide.Start = previous;
    slide.Stop = stop;
    // Example: a slide from 1000 to 1500 with an 800 transition gets InLength 500.
    if (slide.Stop - slide.Start < slide.InLength) slide.InLength = slide.Stop - slide.Start;
    // After the loop ShowLength is the last slide's stop, the length of one pass.
    ShowLength = stop;
    if (TIniList* section = GetSlideSection(Project.get(), i)) {
      slide.Name = TIniItem::GetString(section->FindKey(u"slideid"));
      if (slide.Name.empty())
        slide.Name = ChangeFileExt(ExtractLastPathPart(TIniItem::GetString(section->FindKey(u"Picture"))), u"");
    }
    previous = stop;
  }
}

int32_t TQivSource::GetSlideTimes(int32_t index, TTransitionSpan& span) {
  if (index == -1) {
    // Index -1 is the span just before the show; its OutLength carries the first slide's incoming
    // transition.
    span = TTransitionSpan{BeforeShowStart, 0, 0, SlideCount > 0 ? Timings[0].InLength : 0};
    return -1;
  }
  if (index < 0 || SlideCount == 0) {
    span = TTransitionSpan{FarBeforeStart, BeforeShowStart, 0, 0};
    return -1;
  }
  // Example: 3 slides, ShowLength 9000, index 7: repeats 2, slide 1's span shifted by 18000.
  int32_t repeats = index / SlideCount;
  span = Timings[size_t(index - repeats * SlideCount)];
  if (repeats > 0) {
    ShiftTime(span.Start, repeats * ShowLength);
    ShiftTime(span.Stop, repeats * ShowLength);
  }
  return repeats;
}

int32_t TQivSource::GetSlideAtTime(double time) {
  // NaN is checked explicitly because comparisons with it are false.
  if (std::isnan(time) || time < BeforeShowStart) return -1;
  // Time 0 itself still counts as before the show.
  if (time <= 0 || SlideCount == 0 || !(ShowLength > 0)) return -1;
  // The repeat is found by a division; the slide by a search within one
  // show length. Neighbouring repeats are tried too, because the shifted
  // spans are rounded like the division.
  double whole = std::floor(time / ShowLength);
  // Guards the conversion to int64 below against huge quotients.
  if (!(whole < double(std::numeric_limits<int32_t>::max()))) return -1;
  // The first repeat tried is never below 0.
  for (int64_t repeat = std::max<int64_t>(int64_t(whole) - 1, 0); repeat <= int64_t(whole) + 1; ++repeat) {
    double shift = double(repeat) * ShowLength;
    // Finds the first slide whose shifted stop is at or after the time, so a time equal to a stop
    // belongs to the earlier slide; the search needs the stops in order, which BuildTimings
    // asserts. Example: stops 3000, 6000, 9000 and time 12000: repeat 0 finds nothing, repeat 1
    // finds slide 0 (stop 12000, start 9000), so the answer is 3.
    auto found = std::lower_bound(Timings.begin(), Timings.end(), time,
                                  [&](const TSlideInfo& slide, double t) { return slide.Stop + shift < t; });
    if (found == Timings.end()) continue;
    // A repeat too far ahead puts even the found span after the time.
    if (found->Start + shift > time) continue;
    int64_t index = repeat * SlideCount + (found - Timings.begin());
    return index <= std::numeric_limits<int32_t>::max() ? int32_t(index) : -1;
  }
  return -1;
}

bool TQivSource::GetEndAction(int32_t index, double& pauseTime) {
  pauseTime = 0;
  // The section may be missing; the static FindKey takes it as given and the lookup then falls
  // back to eaNone.
  TIniList* section = GetSlideSection(Project.get(), index);
  int32_t action = TIniItem::IndexOfValue(TIniList::FindKey(section, u"Pers_EndAction"), {u"timer", u"pause", u"loop"},
                                          true, eaNone);
  // Without a per-slide action, opt_manualshow "1" makes every slide pause.
  if (action == eaNone) action = TIniItem::GetString(MainSection->FindKey(u"opt_manualshow")) == u"1" ? eaPause : eaNone;
  if (action == eaLoop && index >= 0 && index < SlideCount) {
    const TSlideInfo& slide = Timings[size_t(index)];
    // Example: a slide from 1000 to 5000 with InLength 1000 loops for 3000. Only indexes within
    // the first pass get a time.
    pauseTime = slide.Stop - slide.Start - slide.InLength;
  }
  return action == eaPause || action == eaLoop;
}

bool TQivSource::GetRunAppFileName(int32_t index, UnicodeString& fileName) {
  TIniList* section = GetSlideSection(Project.get(), index);
  // Only the exact text "1" turns the launch on, and an empty file name still answers false.
  if (TIniItem::GetString(TIniList::FindKey(section, u"Pers_RunApp")) != u"1") return false;
  fileName = TIniItem::GetString(TIniList::FindKey(section, u"RunAppFN"));
  return !fileName.empty();
}

TRef<TQivEffect> TQivSource::ReadTransition(int32_t index, double& time, float& softness) {
  // Play indexes from repeated passes map back to their slide.
  if (index >= SlideCount) {
    Assert(SlideCount != 0, u"", KvQivSource2Unit, 735);
    index %= SlideCount;
  }
  time = 0;
  softness = 0;
  TEffectProp* node = EffectManager->GetSlideEffect(index);
  if (!node) return nullptr;
  // A missing or unreadable time is 0, which makes the transition a cut further down.
  time = node->ReadValue(u"time").GetFloatDef(0);
  if (std::isnan(time)) time = 0;
  softness = float(node->ReadValue(u"smoothline").GetFloatDef(0));
  if (std::isnan(softness)) softness = 0;

  TRef<TQivEffect> effect;
  UnicodeString name = node->GetName();
  // Both take a record from the pool with its softness; default also takes the manager's default
  // time, while defowntime keeps the node's time.
  if (name == u"default" || name == u"defowntime") {
    effect = PickDefaultEffect(index);
    if (name == u"default") time = DefaultTime;
    softness = effect ? float(effect->Softness) : 0;
  } else if (name == u"quick") {
    effect = nullptr;
  } else if (int32_t kind = EffectKindOfName(name)) {
    effect = ReadFamilyEffect(node, kind);
    // A description that allows no variant is a cut.
    if (effect && effect->VariantCount == 0) effect = nullptr;
  } else {
    // Any name that is neither reserved nor a family is read as a custom description.
    effect = MakeCustomEffect(node);
  }

  if (!effect) time = 0;
  if (effect && effect->Kind == ekMosaic) {
    effect->IntParams.resize(4);
    // With FixedSeed the mosaic seed is index XOR Seed, so replays match; otherwise it is a fresh
    // 24-bit draw.
    effect->IntParams[3] = FixedSeed ? int32_t(uint32_t(index) ^ Seed) : NewMosaicSeed();
  }
  if (time == 0 && effect) effect = nullptr;
  return effect;
}

TRef<TQivEffect> TQivSource::MakeCustomEffect(TEffectProp* node) {
  // Only the first checked variant that yields a description is used; Data then holds that
  // description.
  int32_t count = std::min(node->GetVariantCount(), MaxCustomVariants);
  for (int32_t variant = 0; variant < count; ++variant) {
    if (!node->IsVariantChecked(variant)) continue;
    TRef<TIniSection> description = node->CreateVariantSection(variant);
    if (!description) continue;
    TRef<TQivEffect> effect = New<TQivEffect>(ekCustom);
    effect->Data = std::move(description);
    effect->VariantCount = 1;
    effect->Flags = {1};
    return effect;
  }
  return nullptr;
}

TRef<TQivEffect> TQivSource::MakeEffectByIndex(TEffectProp* definition, int32_t index) {
  if (!definition) return nullptr;
  int32_t family = definition->GetEffectIndex();
  // Index -1, which pool building passes, makes default definitions give null, so the pool never
  // holds defaults.
  if (family == fiDefault || family == fiDefOwnTime) return index >= 0 ? PickDefaultEffect(index) : nullptr;
  if (family == fiQuick) return nullptr;
  if (int32_t kind = EffectKindOfIndex(family)) return ReadFamilyEffect(definition, kind);
  return MakeCustomEffect(definition);
}

void TQivSource::BuildDefaultPool() {
  DefaultPool.clear();
  // Empty text gives 0 without parsing; otherwise the text is parsed from its UTF-8 bytes.
  DefaultTime = EffectManager->GetDefaultTimeText().empty()
                    ? 0
                    : TByteString(UnicodeToStdUtf8(EffectManager->GetDefaultTimeText())).GetFloatDef(0);
  if (std::isnan(DefaultTime)) DefaultTime = 0;
  int32_t count = EffectManager->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* definition = EffectManager->GetEffect(i);
    if (!definition || definition->IsEnabled() == 0) continue;
    // Unlike MakeCustomEffect, every checked variant that has a node becomes a pool record of its
    // own.
    if (definition->GetName() == u"custom") {
      int32_t variants = std::min(definition->GetVariantCount(), MaxCustomVariants);
      for (int32_t j = 0; j < variants; ++j) {
        if (!definition->IsVariantChecked(j) || !definition->GetVariantNode(j, false)) continue;
        TRef<TQivEffect> effect = New<TQivEffect>(ekCustom);
        effect->Data = definition->CreateVariantSection(j);
        effect->VariantCount = 1;
        effect->Flags = {1};
        DefaultPool.push_back(std::move(effect));
      }
      continue;
    }
    TRef<TQivEffect> effect = MakeEffectByIndex(definition, -1);
    // A record that allows no variant could never be handed out.
    if (effect && effect->VariantCount > 0) DefaultPool.push_back(std::move(effect));
  }
  // PoolOrder starts as 0 .. size-1 and maps pick slots to pool records.
  PoolOrder.resize(DefaultPool.size());
  for (size_t i = 0; i < PoolOrder.size(); ++i) PoolOrder[i] = int32_t(i);
  ShuffleIndexes(PoolOrder.data(), int32_t(PoolOrder.size()));
}

TRef<TQivEffect> TQivSource::PickDefaultEffect(int32_t index) {
  int32_t n = int32_t(DefaultPool.size());
  if (n == 0) return nullptr;
  int32_t k;
  if (FixedSeed) {
    // Stays non-negative for negative indexes: index -1 with 4 records gives slot 3.
    k = ((index % n) + n) % n;
  } else {
    k = int32_t(uint32_t(PickCounter) % uint32_t(n));
    ++PickCounter;
    // Each time the counter comes back to slot 0 the order is reshuffled, so every pass through
    // the pool uses a new order.
    if (k == 0) ShuffleIndexes(PoolOrder.data(), n);
  }
  const TQivEffect* pooled = DefaultPool[size_t(PoolOrder[size_t(k)])].get();
  Assert(pooled->VariantCount > 0, u"", KvQivSource2Unit, 673);
  uint32_t count = uint32_t(pooled->VariantCount);
  uint32_t variant;
  if (FixedSeed) {
    // The variant is forced to the parity (index & 1) ^ Alternate by stepping one up, wrapping to
    // 0. Example: 3 variants, Seed 0, index 3: 0 must be odd, so it becomes 1. With an odd count
    // the wrap can break the parity.
    variant = (uint32_t(index) ^ Seed) % count;
    if ((variant & 1) != ((uint32_t(index) & 1) ^ uint32_t(Alternate)))
      if (++variant == count) variant = 0;
  } else {
    variant = uint32_t(Random(int32_t(count)));
    // When Alternate is false an even draw is stepped to odd, when true an odd one to even;
    // Alternate then flips, so random picks alternate parity.
    if (((variant & 1) == 0) != Alternate)
      if (++variant == count) variant = 0;
    Alternate = !Alternate;
  }

  TRef<TQivEffect> effect = pooled->Clone();
  std::vector<uint8_t>& flags = effect->Flags;
  // The direction ranges follow the flag layout of each kind: flip's F4 and F5 are options and
  // stay as read. Every other kind keeps one set flag among all its flags.
  switch (effect->Kind) {
    case ekHourhand:
      KeepActionDirection(flags, 11, int32_t(variant));
      break;
    case ekShapes:
      KeepActionDirection(flags, 5, int32_t(variant));
      break;
    case ekCurling:
      KeepActionDirection(flags, 10, int32_t(variant));
      break;
    case ekFlip:
      KeepNthSetFlag(flags, 0, 4, int32_t(variant));
      break;
    default:
      KeepNthSetFlag(flags, 0, flags.size(), int32_t(variant));
      break;
  }
  return effect;
}

void ShuffleIndexes(int32_t* values, int32_t count) {
  // Reseeds the process generator on every call, so later Random draws depend on when the last
  // shuffle ran.
  RandSeed = GetTickCount();
  for (int32_t i = 0; i + 1 < count; ++i) {
    int32_t j = int32_t(Random64(count - i));
    if (j != i) std::swap(values[i], values[j]);
  }
}

int32_t NewMosaicSeed() {
  int32_t high = Random(4096);
  // high fills bits 12 to 23 and the second draw bits 0 to 11, giving 0 .. 16777215.
  return (high << 12) + Random(4096);
}

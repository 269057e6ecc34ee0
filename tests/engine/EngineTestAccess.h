// The tests' way into the engine: what the engine keeps to itself, set up
// or looked at as a test needs (a stop point reached, a hover, the frames'
// lead), without the engine's owner being able to.
#pragma once

#include "engine/kvQivEngine2.h"

struct TEngineTestAccess {
  static TQivDrawController* DrawController(TQivEngine* engine) { return engine->DrawController.get(); }
  static TQivMusicPlayer* MusicPlayer(TQivEngine* engine) { return engine->MusicPlayer.get(); }
  static TThirdSlide* Overlay(TQivEngine* engine) { return engine->Overlay.get(); }
  static TQivSlideLoader* SlideLoader(TQivEngine* engine) { return engine->SlideLoader.get(); }
  static TSlidesCache* Slides(TQivEngine* engine) { return engine->Slides.get(); }
  static TPlayState& PlayState(TQivEngine* engine) { return engine->State; }
  static void SetBarrier(TQivEngine* engine, const TRepStopInfo& barrier) { engine->Barrier = barrier; }
  static void SetFrameLead(TQivEngine* engine, double ms) { engine->FrameLeadMs = ms; }
  static void SetHover(TQivEngine* engine, bool hasAction, const UnicodeString& name) {
    engine->HoverHasAction = hasAction;
    engine->HoverName = name;
  }
  // The show stops at a stop point, as the clock reaching one stops it.
  static void StopAtBarrier(TQivEngine* engine) {
    engine->SetActive(false);
    engine->State.Phase = TPlayPhase::AtBarrier;
  }
};

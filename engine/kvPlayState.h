// The playback engine's play state: whether the show plays and why it
// stands, the picture's wait for the sound, the frame the steps owe the
// screen and the music loader's start. Its types admit only the states the
// engine can be in; the rules between its fields are written down once,
// in Broken, which the engine checks after every step. Only the engine
// changes it; its owner and the tests read it (TQivEngine::GetPlayState).
#pragma once

#include <cstdint>

// Where play stands.
enum class TPlayPhase : uint8_t {
  // The clock stands: paused, or waiting to start (for slides, for the
  // music, under a dialog that pauses the show, at the show's end).
  Stopped,
  // Stopped at a stop point until the owner lets the show go on.
  AtBarrier,
  // The clock runs and the frames follow it.
  Playing,
};

// The frame the steps owe the screen.
enum class TOwedFrame : uint8_t {
  None,
  // A step found the picture changed and no frame has been drawn since:
  // a later step draws it (the repaint of the pump may not reach the
  // engine, a hidden form paints nothing).
  Owed,
  // Owed, and the last StepFrame prepared it: DrawSteppedFrame draws it.
  Prepared,
};

// The music loader of a paused show with slides starts in the step after
// the first one that had slides: loading music would take the processor
// from building and drawing the first frame. A show about to play starts it
// at once: its first picture waits for the music.
enum class TMusicLoad : uint8_t {
  Started,  // or there is none to start
  Held,     // until a step has slides, or finds the show not paused
  Due,      // the next step starts it
};

struct TPlayState {
  TPlayPhase Phase = TPlayPhase::Stopped;
  // The owner's wish: the show stands still. The next step stops a playing
  // show for it.
  bool Paused = false;
  // The picture waits for the sound where the show goes on: after a jump
  // the old picture stays until the music plays at the new place, and at
  // every start of play the frames stay at the time the show stood at
  // until the clock gets there (the sound's start lead), so that the first
  // change is seen with its sound. Each wait is bounded (HoldBoundMs).
  bool Holding = false;
  double HoldTime = 0;     // the show time the frames stay at
  double HoldSinceMs = 0;  // the steady clock at the wait's start
  // Before the first picture of a show about to play with sound, the
  // picture waits for the music and the slides play needs, and play waits
  // for the picture, so that the sound comes with the picture. Each wait is
  // bounded from its own start (below 0 before it began): a picture that
  // gave up waiting for the music still comes before it. The picture's
  // wait for slides lasts while the loader makes them, and is bounded from
  // the first step that found it had made all it will (SlidesSettledSinceMs,
  // below 0 while it is at work).
  double StartWaitSinceMs = -1;
  double SlidesSettledSinceMs = -1;
  bool StartWaitOver = false;
  double PlayWaitSinceMs = -1;
  bool PlayWaitOver = false;
  TOwedFrame Frame = TOwedFrame::None;
  bool HasDrawn = false;
  bool FrameToShow = false;  // drawn while playing, not yet noted as shown
  bool FirstFramePosted = false;
  bool EndPosted = false;
  TMusicLoad MusicLoad = TMusicLoad::Started;

  bool Playing() const { return Phase == TPlayPhase::Playing; }
  bool AtBarrier() const { return Phase == TPlayPhase::AtBarrier; }
  bool DrawOwed() const { return Frame != TOwedFrame::None; }

  // What is wrong with the state as a step leaves it; null when nothing.
  // (Between steps the owner's pause may stand beside a playing show: the
  // next step stops it.)
  const char* Broken() const {
    if (Playing() && Paused) return "a step left a paused show playing";
    // Every wait begins where the show goes on playing; a pause ends it.
    if (Holding && Paused) return "a paused show waits for its sound";
    if (FrameToShow && !HasDrawn) return "a frame to show that was never drawn";
    if (FirstFramePosted && !HasDrawn) return "the first frame reported before one was drawn";
    return nullptr;
  }
};

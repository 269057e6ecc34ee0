// Small records of the drawn toolkit: the shared clip region of a frame
// subtree, the mouse and key records routed through a frame tree, and the
// rectangle operations the frames and controls use.
#pragma once

#include <climits>
#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"

// A clip region shared by a frame and every descendant to which no narrower
// clip applies. Plain counted record: Take adds one, Drop removes one and
// frees it at 0.
struct TClipRef {
  int32_t Count = 0;
  TRect Rect;  // device coordinates
};

// A new region with one reference.
TClipRef* NewClipRef(const TRect& rect);
// One more reference; null-safe.
TClipRef* TakeClipRef(TClipRef* clip);
// Drops one reference and clears the variable; a count below 0 is an
// internal error.
void DropClipRef(TClipRef*& clip);
// The region exists and holds exactly this rectangle (two empty rectangles
// count as equal).
bool ClipRefEquals(const TClipRef* clip, const TRect& rect);

// Rectangles: Right and Bottom exclusive; empty when Left >= Right or
// Top >= Bottom. An empty intersection is the inverted rectangle, which
// unites with anything.
constexpr TRect InvertedEmptyRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
inline bool IsRectEmpty(const TRect& r) { return r.IsEmpty(); }
inline void SetRectEmpty(TRect& r) { r = TRect{}; }
// Equal, or both empty.
bool SameRect(const TRect& a, const TRect& b);
// In place; false (and the inverted rectangle) when nothing is left.
bool IntersectRectWith(TRect& dest, const TRect& source);
void OffsetRectBy(TRect& r, int32_t dx, int32_t dy);
// In place; an empty source changes nothing, an empty destination takes
// the source.
void UnionRectWith(TRect& dest, const TRect& source);

// Shift-state bits of the records (those of the window layer's input).
enum : uint32_t {
  fsCmd = 1,
  fsShiftKey = 2,
  fsAlt = 4,
  fsCtrl = 8,
  fsLeftButton = 16,
  fsRightButton = 32,
  fsMiddleButton = 64,
};

// Mouse record kinds and buttons.
enum : int32_t {
  mkMove = 0,
  mkDown = 1,
  mkUp = 2,
  mkDoubleClick = 3,
  mkWheel = 4,
};
enum : int32_t {
  mbNone = 0,
  mbLeft = 1,
  mbRight = 4,
  mbMiddle = 5,
};

// The window layer has a mouse record of the same name; this one is the
// frame tree's.
namespace kvDrawFrameUtils {

class TMouseData : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  int32_t Kind = mkMove;
  uint32_t Shift = 0;
  int32_t Button = mbNone;
  int32_t WheelDelta = 0;  // notches of a wheel record
  // Device coordinates between routings, the receiving frame's while a
  // handler has the record.
  int32_t X = 0;
  int32_t Y = 0;
  int32_t ScreenX = 0;
  int32_t ScreenY = 0;
  int32_t Hit = 0;
  bool Captured = false;
  int32_t CaptureButton = 0;
  int32_t CaptureHit = 0;
  // The cursor id a handler wants; routing returns it.
  int32_t Cursor = 0;
};

// The device's own record.
class TMouseEx : public TMouseData {};

}  // namespace kvDrawFrameUtils

// Key kinds.
enum : int32_t {
  kkUp = 0,
  kkDown = 1,
  kkChar = 2,
};

class TKeyboardData : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }
  void Create(uint16_t key, uint32_t shift, int32_t kind) {
    TRefObject::Create();
    Key = key;
    Shift = shift;
    Kind = kind;
  }

  uint16_t Key = 0;  // virtual key for up and down, the character for kkChar
  uint32_t Shift = 0;
  int32_t Kind = kkUp;
  bool Handled = false;
};

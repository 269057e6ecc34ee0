// The frame tree: the retained scene of every drawn window. Frames are
// rectangles placed in their parent, optionally clipping their subtree;
// each may carry one handler (a drawn control) that paints its area and
// takes the mouse. Changes only set flags and queue the frame; the device's
// owner runs the layout pass, which repaints exactly what moved or asked
// for it, and the paint pass. The device routes the mouse with hover and
// capture, runs the animation queue, and handler memory is given back only
// when the outermost frame dispatch ends.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvEvents.h"
#include "core/sxTypes.h"
#include "text/kvDrawSurface.h"
#include "text/kvTextElement.h"
#include "ui/kvDrawFrameUtils.h"

class TDrawFrame;
class TFrameDevice;
class TFrameHandler;

using TFrameMouse = kvDrawFrameUtils::TMouseData;

// Room for one child more than count in a children array (frames' and
// controls'): 4 at the first child, then doubling.
template <class TChild>
void GrowChildren(std::vector<TChild*>& children, int32_t count) {
  if (size_t(count) < children.size()) return;
  children.resize(children.empty() ? 4 : children.size() * 2, nullptr);
}

// Frame flags.
enum : uint8_t {
  dfQueued = 1,   // the frame or a descendant waits for the layout pass
  dfRepaint = 2,  // invalidated
  dfMoved = 4,    // position changed
  dfVisible = 8,
  dfClipped = 16,       // ClipRect is in force for the subtree
  dfShown = 32,         // part of the painted area is on the device
  dfPartlyHidden = 64,  // the painted area is cut by the clip (wholly without Shown)
};

class TDrawFrame : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // A new child at index (0..ChildCount, else null) with only Visible set;
  // the parent holds its reference.
  TDrawFrame* InsertChild(int32_t index);
  // After sibling when it is a child of this frame, else at the end.
  TDrawFrame* AddChildAfter(TDrawFrame* sibling);
  // Before sibling when it is a child of this frame, else at 0.
  TDrawFrame* AddChildBefore(TDrawFrame* sibling);
  // Takes the child out (null outside the range); the caller gets the
  // parent's reference.
  TRef<TDrawFrame> RemoveChild(int32_t index);
  TDrawFrame* Child(int32_t index) const { return Children[size_t(index)]; }

  void SetPosition(int32_t x, int32_t y);
  void SetVisible(bool visible);
  bool IsVisible() const { return Flags & dfVisible; }
  void SetClip(const TRect& rect, bool enabled);
  void SetClipped(bool clipped);
  void SetClipRect(const TRect& rect);
  bool IsClipped() const { return Flags & dfClipped; }
  void Invalidate();
  // Laid out by a layout pass and not hidden since.
  bool IsLaidOut() const { return Clip != nullptr; }

  // Passes, run by the device's owner on the root.
  static void UpdateLayout(TDrawFrame* root, TPoint origin, const TRect& clipRect);
  static void PaintTree(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clipRect);
  // The hit code of the topmost handler under the mouse (0: none); found and
  // the point in its coordinates when hit, the point unchanged otherwise.
  static int32_t FindFrameAt(TDrawFrame* frame, TFrameMouse* mouse, TDrawFrame*& found);

  TPoint GetScreenOrigin() const;
  TPoint FrameToScreen(TPoint p) const;
  TRef<TTextElement> CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                       const TFontParams& font, int32_t flags);
  void GetFontMetrics(const TFontParams& font, TFontMetrics& metrics);
  // Routes a move at the device's last point through this frame's root.
  int32_t RefreshMouseOver();
  TDrawFrame* GetRoot();

  TFrameDevice* Device = nullptr;
  TDrawFrame* Parent = nullptr;
  int32_t Index = 0;
  // Each holds the parent's reference.
  std::vector<TDrawFrame*> Children;
  int32_t ChildCount = 0;
  TFrameHandler* Handler = nullptr;  // not owned
  uint8_t Flags = 0;
  int32_t X = 0;
  int32_t Y = 0;
  TRect ClipRect;
  TPoint DeviceOffset;
  TClipRef* Clip = nullptr;
  TRect PaintBounds;

 protected:
  void Dispose() override;

 private:
  friend class TFrameHandler;
  struct TWalkState;
  void MarkQueued();
  bool NeedsLayoutOnChange() const;
  void LayoutWalk(TWalkState& state);
  void UpdateShown();
  void InvalidateShownArea();
  void HideSubtree();
  void ResetShown();
  void PaintFrame(TDrawSurfaceEx* surface);
  void PaintContent(TDrawSurfaceEx* surface);
  // Takes the handler off this frame while the frame goes.
  void DropHandler();
};

// A new root bound to the device, visible, so that its first mark asks
// for a layout pass.
TRef<TDrawFrame> CreateRootFrame(TFrameDevice* device);

class TFrameHandler : public TEventHandler {
 public:
  void Create() { TEventHandler::Create(); }

  virtual void StylesChanged() {}
  virtual void PositionChanging(int32_t /*x*/, int32_t /*y*/) {}
  virtual void PositionChanged() {}
  virtual void ShownChanged(bool /*shown*/) {}
  // Unites the painted rectangle (frame coordinates) into rect.
  virtual void GetPaintBounds(TRect& /*rect*/) {}
  // The surface's origin is the frame's origin, its clip the visible part.
  virtual void Paint(TDrawSurfaceEx* /*surface*/) {}
  // 0: not hit. The point is in frame coordinates.
  virtual int32_t HitTest(TFrameMouse* /*mouse*/) { return 0; }
  virtual void MouseEvent(TFrameMouse* /*mouse*/) {}
  virtual void MouseLeave() {}
  virtual void Animate() {}

  // Attaches to frame (null detaches). The frame must have no handler.
  void SetFrame(TDrawFrame* frame);
  void Invalidate();
  // True when the handler has a frame and is in its device's queue.
  bool RequestAnimation();

  TDrawFrame* Frame = nullptr;
  bool FreeQueued = false;
  int32_t AnimationSlot = 0;  // queue position + 1, 0 when not queued

 protected:
  void Dispose() override;
  // Onto the deferred list: freed when the outermost dispatch ends.
  void ReleaseInstance() override;

 private:
  friend void FreeDeferredHandlers();
};

class TFrameDevice : public TRefObject {
 public:
  void Create(float dpiX, float dpiY);

  virtual void SetAnimationActive(bool active) = 0;
  // Routes a move at the last point; the cursor.
  virtual int32_t RefreshMouseOver(TDrawFrame* root);
  virtual TPoint GetScreenOrigin(TDrawFrame* root) = 0;
  // The empty rectangle asks for a layout pass.
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TRef<TTextElement> CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                               const TFontParams& font, int32_t flags) = 0;
  virtual void GetFontMetrics(const TFontParams& font, TFontMetrics& metrics) = 0;

  // The cursor id (0: the window's default).
  int32_t RouteMouse(TDrawFrame* root, TPoint point, TPoint screenPoint, uint32_t shift, int32_t kind, int32_t button,
                     bool inside);
  int32_t MouseOutside(TDrawFrame* root, TPoint point, TPoint screenPoint);
  // modifiers: the four key bits; delta in notches.
  int32_t MouseWheel(TDrawFrame* root, uint32_t modifiers, int32_t delta);
  // True when the bit changed.
  bool SetShiftBit(uint32_t bit, bool down);

  void AddAnimation(TFrameHandler* handler);
  bool RemoveAnimation(TFrameHandler* handler);
  void RunAnimations();

  TRef<kvDrawFrameUtils::TMouseEx> Mouse;
  TPoint LastPoint;
  bool MouseInside = false;
  TDrawFrame* HoverFrame = nullptr;
  float DpiX = 96;
  float DpiY = 96;
  bool AnimationActive = false;
  int32_t AnimationCount = 0;
  std::vector<TFrameHandler*> AnimationQueue;
  std::vector<TFrameHandler*> SpareQueue;
  int32_t DefaultCursor = 0;

 protected:
  void Dispose() override;

 private:
  // Entries of the run under way (in SpareQueue), 0 outside a run.
  int32_t RunningCount = 0;
};

// Brackets every input, timer and paint dispatch: handlers released inside
// stay readable until the outermost bracket closes.
void BeginFrameDispatch();
// Frees the handlers on the deferred list (the outermost end does it).
void FreeDeferredHandlers();
void EndFrameDispatch();
int32_t FrameDispatchDepth();

void InitKvDrawFrames();
void DoneKvDrawFrames();

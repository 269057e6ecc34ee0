// A box that shows a content panel larger than itself through a clipped
// viewport, with a vertical and a horizontal scroll bar that appear when
// the content needs them (or as chosen when the bars are not automatic).
// Controls made in the box go into the content panel, which moves to
// scroll.
#pragma once

#include <cstdint>

#include "ui/kvCommFrameControls.h"
#include "ui/kvStdFrameControls.h"

// Bits of the bars shown.
enum : int32_t { sbsHorizontal = 1, sbsVertical = 2 };

// A scroll bar is never shorter than this.
constexpr int32_t MinScrollBarLength = 48;

// Scroll steps in pixels.
struct TScrollSteps {
  int32_t Small = 8;
  int32_t Large = 64;
  friend bool operator==(const TScrollSteps&, const TScrollSteps&) = default;
};

class TFrameScrollBox : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  // Decides, makes, sizes and sets the bars.
  virtual void UpdateScrollBars();

  // Ignored while the bars are automatic.
  void SetScrollBars(int32_t bits);
  void SetAutoBars(bool value);
  void SetVertSteps(TScrollSteps steps);
  // The Client's offset into its scroll range, clamped by the bars' update.
  void SetClientY(int32_t y);

  void Resized() override;
  TDrawFrame* CreateChildFrame() override;
  bool ContainsPoint(int32_t, int32_t) override { return false; }
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  int32_t ScrollBars = 0;
  // Held by the box as its child controls.
  TFrameScrollBar* HorzBar = nullptr;
  TFrameScrollBar* VertBar = nullptr;
  bool AutoBars = true;
  TFramePanel* Viewport = nullptr;
  TFramePanel* Client = nullptr;
  // Above the viewport; none unless an owner sets one.
  TFrameControl* Header = nullptr;
  TScrollSteps HorzSteps;
  TScrollSteps VertSteps;
  TCreateScrollBarProc CreateScrollBar = nullptr;

 private:
  // Makes or frees the bar; the bar.
  TFrameScrollBar* SetBar(TFrameScrollBar*& bar, bool wanted, bool vertical);
  // Clamps the Client's offset on one axis and sets that axis' bar (when
  // there is one) from the offset and the lengths.
  void UpdateBar(TFrameScrollBar* bar, bool vertical);
  int32_t HeaderHeight() const { return Header ? Header->Height : 0; }

  bool UpdatingBars = false;
};

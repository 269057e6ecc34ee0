// The top of the frame's draw tree: from the cached slide stack it picks
// the slide, or the outgoing and incoming pair, that the show time needs,
// sets their times and draws them through the frame composer: the pair
// through the transition, then any other slide, then sharpening, then the
// overlay on top. One pass per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kvSlideStackEntry.h"
#include "imaging/kvColors.h"
#include "render3d/DrawManager3D3.h"

// What the root item draws through; TDrawerComposer forwards to the frame
// composer.
class TRootComposer {
 public:
  virtual ~TRootComposer() = default;
  virtual uint8_t GetShaderLevel() = 0;
  virtual void BeginOffscreen() = 0;
  virtual void ToTargetSpace(TDrawParams& dst, const TDrawParams& src) = 0;
  virtual void EndOffscreenSharpen(double amount) = 0;
  virtual void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition,
                              const TDrawParams& params, TFloatPoint incomingSize) = 0;
  virtual bool DrawItemAt(TDrawItem* item, const TDrawParams& params) = 0;
  virtual void FillOutsideView(TFColor colour) = 0;
  // The item, drawn before, is drawn no longer (TDrawItem::LeftView).
  virtual void LeftView(TDrawItem* item) = 0;
};

class TDrawerComposer : public TRootComposer {
 public:
  explicit TDrawerComposer(T3DDrawer* drawer) : Drawer(drawer) {}
  uint8_t GetShaderLevel() override { return Drawer->GetShaderLevel(); }
  void BeginOffscreen() override { Drawer->BeginOffscreen(); }
  void ToTargetSpace(TDrawParams& dst, const TDrawParams& src) override { T3DDrawer::ToTargetSpace(dst, src); }
  void EndOffscreenSharpen(double amount) override { Drawer->EndOffscreenSharpen(amount); }
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition, const TDrawParams& params,
                      TFloatPoint incomingSize) override {
    Drawer->DrawTransition(outgoing, incoming, transition, params, incomingSize);
  }
  bool DrawItemAt(TDrawItem* item, const TDrawParams& params) override { return Drawer->DrawItemAt(item, params); }
  void FillOutsideView(TFColor colour) override { Drawer->FillOutsideView(colour); }
  void LeftView(TDrawItem* item) override { item->LeftView(Drawer); }

 private:
  T3DDrawer* Drawer;
};

class TRootItem : public TDrawItem {
 public:
  struct TSlot {
    TRef<TDrawItem> Item;  // null: no overlay
    bool IsSlide = false;
    TFloatPoint Size;  // a slide container's width and height
  };

  void Create(bool fillOutside);

  // entries bottom first; false when nothing can be drawn.
  bool Prepare(TSlideStackEntry* const* entries, int32_t count, TDrawItem* overlay);
  bool NeedsRedraw() override;
  // The soonest of its slots'; t while a transition runs.
  double StillUntil(double t) override;
  void PrepareFrame() override;
  void Draw(T3DDrawer* drawer) override;
  void DrawWith(TRootComposer* composer);
  // A slot's parameters: slides are centred in the view at their own size.
  TDrawParams SlotParams(const TSlot& slot) const;

  bool SlotsChanged = false;
  bool TransitionChanged = false;
  std::vector<TSlot> Slots;
  std::vector<TSlot> PreviousSlots;
  // Slides the frame drew and draws no longer: told so at the next draw.
  std::vector<TRef<TDrawItem>> LeftItems;
  bool FillOutside = false;
  TRef<TQivFilter> Transition;
  double TransitionTime = 0;
  double LastTime = 0;
  bool TransitionActive = false;
  TDrawParams DrawParams;
  TFColor BackColor;
  float Sharpen = 0;
  double TimeOffset = 0;

 protected:
  void Dispose() override;

 private:
  void SetSlot(TDrawItem* item, bool isSlide, TFloatPoint size);
  // After the slots are set: the previous frame's slides not among them.
  void NoteLeftSlides();
  bool InSlots(const TDrawItem* item) const;
};

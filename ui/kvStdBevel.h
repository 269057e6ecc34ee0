// A frame control around one content control: it keeps the content
// fitted into its inner rectangle, grows or shrinks with the content, and
// can follow the content when the content is moved. The geometry of the
// border is left to descendants; the default bevel has none.
#pragma once

#include <cstdint>

#include "ui/kvFrameControls.h"

class TFrameBevel : public TFrameControl {
 public:
  void Create(TDrawFrame* frame);

  virtual int32_t GetBevelKind() = 0;
  virtual void SetBevelKind(int32_t kind) = 0;
  // The content's rectangle inside a bevel of that size.
  virtual TRect GetContentRect(int32_t width, int32_t height) = 0;
  // The bevel's size around a content of that size, and where the content
  // goes inside it.
  virtual void GetSizeForContent(TPoint contentSize, TPoint& contentOffset, TPoint& bevelSize) = 0;
  virtual TRect GetClientRect() = 0;

  // The bevel's size around its content's size.
  void FitToContent();

  bool ContainsPoint(int32_t x, int32_t y) override;
  void ChildAdded(TFrameControl* child) override;
  void Resized() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  // The first child; the usual child ownership only.
  TFrameControl* Content = nullptr;
  bool FitContent = false;
  bool FollowContent = false;
  // Raised while the bevel itself moves the content.
  int32_t UpdateDepth = 0;
  // Only the children are hit.
  bool Transparent = true;
  // The bevel reacts to a content change: its next resize comes from the
  // content and must not re-fit it.
  bool Busy = false;
  bool InContentResize = false;

 private:
  void MoveContent(int32_t x, int32_t y);
  void FollowMovedContent();
};

// No border at all: the content fills the bevel.
class TDefFrameBevel : public TFrameBevel {
 public:
  void Create(TDrawFrame* frame) { TFrameBevel::Create(frame); }

  int32_t GetBevelKind() override { return Kind; }
  void SetBevelKind(int32_t kind) override { Kind = kind; }
  TRect GetContentRect(int32_t width, int32_t height) override { return TRect{0, 0, width, height}; }
  void GetSizeForContent(TPoint contentSize, TPoint& contentOffset, TPoint& bevelSize) override {
    contentOffset = TPoint{0, 0};
    bevelSize = contentSize;
  }
  TRect GetClientRect() override { return TRect{0, 0, Width, Height}; }

  int32_t Kind = 0;
};

using TCreateBevelProc = TFrameBevel* (*)(TDrawFrame* host, UnicodeStringView name);
// Installed at unit start; makes a default bevel as a child of host.
extern TCreateBevelProc CreateBevelProc;
TFrameBevel* CreateDefBevel(TDrawFrame* host, UnicodeStringView name);

void InitKvStdBevel();
void DoneKvStdBevel();

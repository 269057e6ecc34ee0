// Drawn forms: forms whose whole client area the program draws through a
// drawing surface. The surface clips and places drawing calls and hands them
// to a drawer; the window surface routes every refresh through the window's
// paint cycle, and the software drawer's back buffer reaches the window
// through the window system's present.
#pragma once

#include <functional>

#include "imaging/SysDevDrawer.h"
#include "platform/win/kvForms.h"
#include "platform/win/winForms.h"
#include "text/kvDrawSurface.h"

class TDevDrawSurface;
using TSurfacePaint = std::function<void(TDevDrawSurface* surface)>;

class TDevDrawSurface : public TDrawSurfaceEx {
 public:
  void Create(TDevDrawer* drawer);

  bool IsRectVisible(const TRect& r) override;
  void FillRect(const TRect& r, TARGB color, float opacity = 1.0f) override;
  void DrawTextElement(TTextElement* element, TPoint position, const TRect& clip) override;
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImageParams(TImage* image, const TRect& clip, TSurfaceDrawParams& params) override;
  // Presents the rectangle (drawer coordinates).
  virtual void RefreshRect(const TRect& rect);
  virtual void SetTarget(void* target, const TRect& rect);
  // The paint cycle: a frame of OnPaint's drawing, then its dirty area
  // refreshed.
  virtual void Repaint(const TRect& rect);

  // The visible area (ClipRect within the drawer); false when empty.
  bool GetClipRect(TRect& rect);
  void AddDirtyRect(const TRect& rect);

  TRef<TDevDrawer> Drawer;
  TSurfaceDrawParams DrawParams;
  TSurfacePaint OnPaint;

 protected:
  void Dispose() override;

 private:
  void DrawClipped(TImage* image, const TRect& clip, TSurfaceDrawParams& params);
};

class TWinRefreshParams : public TRefreshParams {
 public:
  bool InPaint = false;  // presenting inside WM_PAINT
};

// The window's surface: refreshes go through the window's paint cycle.
class TWinDrawSurface : public TDevDrawSurface {
 public:
  static constexpr int32_t RefreshMargin = 32;

  void Create(TDevDrawer* drawer);
  // Invalidates the rectangle grown by the margin and paints at once.
  void RefreshRect(const TRect& rect) override;
  // The form controller's WM_PAINT handling for this surface.
  void PaintHandler(TWinFormController* controller, HWND wnd, TWndMessage& message, bool& handled);

  TRef<TWinRefreshParams> RefreshParams;
  int32_t PaintDepth = 0;

 protected:
  void Dispose() override;
};

// The software drawer whose back buffer is shown in a window.
class TWinDevDrawer : public TSysDevDrawer {
 public:
  TRef<TSysBitmap> CreateBuffer(int32_t w, int32_t h) override;
  bool Present(TRefreshParams* params) override;
};

class TDrawForm : public TKvForm {
 public:
  void Create(bool accelerated);

  void Paint(const TRect& rect) override;
  void Changed(int32_t kind) override;
  void DoClose(int32_t& action) override;
  virtual void FormStateHook(int32_t /*kind*/) {}
  virtual void UpdateSurfaceSize(bool invalidate);
  // Draws the form's content.
  virtual void PaintSurface(TDevDrawSurface* surface) = 0;

  bool IsAccelerated();
  void SetAccelerated(bool accelerated);
  void SetDrawSurface(TRef<TDevDrawSurface> surface);

  TRef<TDevDrawSurface> Surface;

 protected:
  void Dispose() override;
};

// Gives a drawn form its surface; units that make surfaces chain it.
using TSurfaceFactory = bool (*)(TDrawForm* form, bool accelerated);
extern TSurfaceFactory SurfaceFactoryHook;
// This unit's factory: a window surface over whatever drawer the earlier
// factory made (a software drawer when none).
bool MakeWindowSurface(TDrawForm* form, bool accelerated);

void InitKvDrawForm();
void DoneKvDrawForm();

// The overlay: the layer the engine draws over the slides in every frame.
// It holds the show's logo, the in-show dialogs (help and custom dialogs)
// with their fades, and the navigation panel, whose bar pictures it places,
// fades and hides while the pointer rests. It sees pointer events before
// the slides do, and it fills the letterbox bars through the root item at
// its point in the draw order: dialogs, logo, letterbox, navigation bar.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/kvIni.h"
#include "engine/MouseMoveDetection.h"
#include "engine/QivNavigationPanel3.h"
#include "engine/kvQivSlideLoader.h"
#include "imaging/SysBitmap.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivSlide.h"
#include "show/model/kvQivSlideUtils3.h"

class TRootItem;

// One picture of the overlay, drawn at Origin with the axes of its
// rectangle (a rectangle's width or height per image pixel).
struct TBmpData {
  TRef<TImage> Image;  // null: not drawn
  TImageDrawParams Params;
  TFloatPoint Origin;
  TFloatPoint Offset;
  TFloatPoint AxisX;
  TFloatPoint AxisY;
};

// An item showing image in rect.
TBmpData MakeOverlayItem(TImage* image, const TImageDrawParams& params, const TRect& rect);

// Where a box goes for a position code (0 left-top, clockwise to 7 left, 8
// and anything else the centre), as point and anchor percentages for
// PlaceRectByPercent; offset moves it inwards, in percent of half the
// target.
void PlacementPercents(int32_t code, float offset, TFloatPoint& point, TFloatPoint& anchor);
// The position code of the logo's position option, and of a navigation
// position name (any case; unknown: the centre).
int32_t LogoPositionCode(int32_t option);
int32_t NavPositionCode(const UnicodeString& name);

// What the overlay draws through: the frame composer, or a test's recorder.
class TOverlayCanvas {
 public:
  virtual ~TOverlayCanvas() = default;
  virtual void GetViewParams(TDrawParams& params) = 0;
  virtual void SetViewParams(const TDrawParams& params) = 0;
  virtual void DrawItemAt(TDrawItem* item, const TDrawParams& params) = 0;
  virtual void DrawImage(TImage* image, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                         const T3DPoint& v, const TImageDrawParams& params) = 0;
  virtual void FillOutsideView(TFColor colour) = 0;
  // The colour table of lut as a texture of this device.
  virtual TCustomColoringTexture* GradeTable(TColorGradeWrapper* grade, TSysBitmap* lut) = 0;
};

class TDrawerOverlayCanvas : public TOverlayCanvas {
 public:
  explicit TDrawerOverlayCanvas(T3DDrawer* drawer) : Drawer(drawer) {}
  void GetViewParams(TDrawParams& params) override;
  void SetViewParams(const TDrawParams& params) override;
  void DrawItemAt(TDrawItem* item, const TDrawParams& params) override { Drawer->DrawItemAt(item, params); }
  void DrawImage(TImage* image, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                 const TImageDrawParams& params) override {
    Drawer->DrawImage(image, origin, offset, u, v, params);
  }
  void FillOutsideView(TFColor colour) override { Drawer->FillOutsideView(colour); }
  TCustomColoringTexture* GradeTable(TColorGradeWrapper* grade, TSysBitmap* lut) override;

 private:
  T3DDrawer* Drawer;
};

// What the engine lends the overlay (and its navigation bar).
struct TOverlayCallbacks {
  std::function<bool()> IsPlaying;  // playback is not paused
  std::function<void(double timeMs)> Seek;
  std::function<void(double volume)> SetVolume;
};

class TThirdSlide : public TDrawItem {
 public:
  static constexpr int32_t NoItem = 999;

  // accessor and project (with a Main section) are required (assertion
  // failures). duration: the show's length in ms; volume: the music's;
  // viewSize: the window's client size. Either flag leaves out the
  // navigation panel. root gives the letterbox fill (not owned; may be
  // null). displayProfile: the target of the logo's colours.
  void Create(TFileAccessor* accessor, TIniFile* project, double duration, double volume, TPoint viewSize,
              TOverlayCallbacks callbacks, bool noNavPanel, bool noNavigation, TRootItem* root,
              TColorProfile* displayProfile);

  // The window's client size changed: a panel that follows the window is
  // placed and loaded again.
  void SetViewSize(TPoint size, bool cover, bool fullScreen);
  // Once per frame before drawing: dialog and bar fades. True when
  // something must be drawn again.
  bool Update(double time);
  // Makes the textures of the pictures shown now (logo, bar) ahead of
  // their first frame.
  void Preload(T3DDrawer* drawer);
  void Draw(T3DDrawer* drawer) override;
  void DrawWith(TOverlayCanvas* canvas);
  // mouse.Kind 0 move, 1 press, 2 release, 3 other (above: assertion
  // failure). True when the overlay took the event; hit is the dialog
  // object under the pointer, or null.
  bool HandleMouse(const TSlideMouse& mouse, TQivActionInfo& action, TQivObject*& hit);
  // 0 no panel, or the pointer rests; 2 the pointer is over the bar; else 1.
  int32_t GetNavState();
  // Dialogs or a bar that is shown or fading: frames are due while paused.
  bool IsBusy() const;

  // Showing a dialog whose name is shown closes that one instead.
  void ShowDialog(TRef<TQivDialog> dialog);
  // Fades a dialog out (out of range: the top one); one close at a time.
  void CloseDialog(int32_t index = -1);
  // -1: the top one. A missing dialog is an assertion failure.
  void RemoveDialog(int32_t index);
  void ClosePausingDialogs();
  TQivDialog* TopDialog() const { return Dialogs.empty() ? nullptr : Dialogs.back().Dialog.get(); }
  bool HasPausingDialog() const;
  bool HasDialog() const { return !Dialogs.empty(); }
  // A dialog that stays once the closing fade is over.
  bool HasOpenDialog() const { return Dialogs.size() > (DialogClosing ? 1u : 0u); }
  // A dialog or a navigation bar: without either the pointer and the clock
  // change nothing here, and the engine passes the overlay by in its step.
  bool HasLiveParts() const { return NavPanel || !Dialogs.empty(); }
  double StillUntil(double t) override {
    return HasLiveParts() ? t : std::numeric_limits<double>::infinity();
  }
  TQivDialog* FindDialog(const UnicodeString& name, int32_t& index) const;

  int32_t AddItem(TImage* image, const TImageDrawParams& params, const TRect& rect);
  void UpdateItem(TImage* image, const TImageDrawParams& params, const TRect& rect, int32_t index);
  void ClearItemImage(int32_t index);

  bool NavAtWindowBottom = false;
  TRect DesignRect;
  TPoint ViewSize;
  TRootItem* RootItem = nullptr;  // not owned
  TRef<TIniFile> Project;
  TPoint RefSize;
  TRef<TNavPanel> NavPanel;
  TRect NavBarRect;
  double Duration = 0;
  double Volume = 0;
  TRef<TMouseMoveDetector> MoveDetector;
  TOverlayCallbacks Callbacks;
  std::vector<TBmpData> Items;
  bool HideNavBar = false;
  int32_t NavFadeOut = 1000;
  int32_t NavFadeIn = 500;
  float NavOpacity = 100;
  int32_t NavBarItem = NoItem;
  int32_t NavExitItem = NoItem;
  int32_t LogoItem = -1;
  TRef<TFileAccessor> Accessor;
  TRef<TImage> LogoImage;
  TRef<TSysBitmap> LogoLut;  // 32 x 1024 R8G8B8, or null
  TRef<TColorGradeWrapper> LogoGrade;
  struct TShownDialog {
    TRef<TQivDialog> Dialog;
    bool Drawn = false;
  };
  std::vector<TShownDialog> Dialogs;  // the last on top
  uint32_t DialogFadeStart = 0;
  uint32_t DialogFadeEnd = 0;
  bool DialogFadeRestart = false;
  bool DialogClosing = false;
  int32_t DialogIndex = 0;
  float DialogOpacity = 0;
  bool Cover = false;
  bool NavHidden = false;
  uint32_t NavFadeStart = 0;
  uint32_t NavFadeEnd = 0;
  // Set by the engine around a captured frame: no bar pictures.
  bool HideNavOnDraw = false;

 protected:
  void Dispose() override;

 private:
  TIniList* Main() const;
  void ReadNavPlacement(float& viewScale, bool& useVideoScale, TFloatPoint& point, TFloatPoint& anchor);
  void CreateNavPanel(TStringList* buttons, int32_t hue, bool showBackground, bool allowExit);
  void LoadNavBar(bool useVideoScale, bool allowExit);
  int32_t AddLogo(const UnicodeString& fileName, const TImageDrawParams& params, TFloatPoint point, TFloatPoint anchor,
                  float sizePercent, TColorProfile* displayProfile);
  void SetNavImage(TImage* image, const TRect& rect, int32_t& index, int32_t& itemField);
  void UpdateDialogFade(uint32_t now);
  void UpdateNavFade(uint32_t now);
  void FillBars(TOverlayCanvas* canvas);
  // The window's point (x, y) where the panel's rectangles are: the
  // design's units unless the bar follows the window.
  TPoint PanelPoint(int32_t x, int32_t y) const;
  // view with the window's pixels as its units, for the navigation bar.
  TDrawParams WindowSpace(const TDrawParams& view) const;
};

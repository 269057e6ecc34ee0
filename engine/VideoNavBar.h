// The navigation bar in the look of a video player: play/pause, the show's
// backward and forward buttons, a position track with a draggable knob, the
// time as current / total, a mute button, a volume track, and a separate
// exit picture. Every part is a nine-patch drawn into the bar's picture;
// only the parts that changed are drawn again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/CustomNavBar.h"
#include "engine/kvNinePatchUtils.h"

// Bits of TVideoNavBar::Redraw.
enum : uint32_t {
  vrPlay = 1,
  vrButtons = 2,
  vrTrack = 4,  // the position track and the time digits
  vrSound = 8,
  vrVolume = 16,
  vrExit = 32,
};

class TVideoNavBar : public TCustomNavBar {
 public:
  static constexpr int32_t StripPictures = 7;

  void Create();

  // folder ends with a slash or a backslash, or is empty (names stand as
  // written).
  void LoadDescription(TRef<TIniFile> description, const UnicodeString& folder) override;
  void SetButtons(std::span<const int32_t> ids) override;
  // Lays the bar out and makes its pictures' levels; FinishButtons draws.
  void PrepareButtons(std::span<const int32_t> ids) override;
  void FinishButtons(std::span<const int32_t> ids) override;
  void HandleMouse(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void Update(double time) override;
  void SetVolume(double volume) override;
  void SetBarSize(int32_t length) override;
  void SetPixelHeight(int32_t height) override;
  void SetScale(float scale) override;
  void Redraw(uint32_t flags);

  // The layout at the current scale, in picture pixels.
  struct TLayout {
    int32_t BH = 0, BW = 0, BHt = 0, DW = 0, DH = 0, TH = 0, VL = 0, KW = 0, KH = 0;
    int32_t TrackLeft = 0, TrackRight = 0, DigitsRight = 0, SoundLeft = 0, VolumeLeft = 0, VolumeRight = 0;
  };
  TLayout Layout() const;
  int32_t KnobX() const;
  int32_t VolumeKnobX() const;
  // The seconds the digits show: the position within the show.
  int32_t ShownSeconds() const;

  TRef<TIniFile> Description;
  UnicodeString Folder;
  int32_t BarLength = 0;
  int32_t BarHeight = 0;
  float Scale = 1;
  int32_t BtnWidth = 0, BtnHeight = 0;
  int32_t DigitWidth = 0, DigitHeight = 0;
  int32_t TrackHeight = 0;
  int32_t VolumeLength = 0;
  int32_t KnobWidth = 0, KnobHeight = 0;
  int32_t LeftSpace = 0, ButtonsTrackSpace = 0, TrackDigitsSpace = 0, DigitsSoundBtnSpace = 0, SoundBtnTrackSpace = 0,
          RightSpace = 0;
  int32_t TrackLineLeft = 0, TrackLineRight = 0, BgLeft = 0, BgRight = 0;
  double Position = -1;
  double Duration = 0;
  double Volume = -1;
  double SavedVolume = 0;
  bool DraggingPosition = false;
  bool DraggingVolume = false;
  int32_t PositionGrab = 0;
  int32_t VolumeGrab = 0;
  // 0 normal, 1 hover, 2 pressed: play, sound, exit, then one per button.
  std::vector<uint8_t> ButtonStates;
  bool Paused = false;
  bool PausedBeforeDrag = false;
  bool LongTime = false;  // an hour or more: hh:mm:ss
  int32_t LastSeconds = -1;
  int32_t LastKnobX = -1;
  // "0".."9", ":", " / ".
  std::vector<TRef<TSysBitmap>> Glyphs;
  T9Patch TrackLine, Background, Knob;
  T9Patch NormalButtons[StripPictures], HoverButtons[StripPictures], ClickButtons[StripPictures];
  // A picture the description names: opened from its header once the bar
  // is laid out, and made at the level it is drawn at (each side halved
  // Level times), through the decoded pictures' budget, never whole first.
  struct TBarPicture {
    UnicodeString File;  // with the folder; empty when none is named
    TRef<TImage> Picture;
    int32_t Level = -1;  // of Bitmap; -1 before it is made
    TRef<TSysBitmap> Bitmap;
  };
  enum : int32_t { bpBack, bpLine, bpKnob, bpNormal, bpHover, bpClick, BarPictureCount };
  TBarPicture Pictures[BarPictureCount];
  TRef<TSysBitmap> BgCache;
  TRef<TSysBitmap> TrackStrip;
  bool TooSmall = false;

 protected:
  void Dispose() override;

 private:
  void Fit();
  // Opens the pictures named (their headers): the knob's gives its size.
  void OpenPictures();
  // The layout for ids, and the pictures made at the levels it draws them at.
  void LayOut(std::span<const int32_t> ids);
  // The level picture index is drawn at in the layout.
  int32_t DrawnLevel(int32_t index) const;
  void MakePictures();
  void DropPictures();
  bool ExitShown();
  void RestoreBackground(int32_t x1, int32_t x2);
  void DrawButton(int32_t x, int32_t state, int32_t picture, TSysBitmap* dest, int32_t destHeight);
  void DrawDigits(const TLayout& l);
  void MakeGlyphs(int32_t height);
  void DragPosition(int32_t x);
  bool DragVolume(int32_t x);
  uint32_t ResetStates();

  // What the pointer is over, for one pointer event.
  struct TPointerSpot {
    bool OnExit = false;                         // the exit picture, where it is shown
    bool TrackBand = false, ButtonBand = false;  // the heights of track and buttons (no exit picture)
    bool OnTrack = false, OnVolume = false, OnPlay = false, OnSound = false, OnButtons = false;
    int32_t Button = 0;  // with OnButtons: 1 for the first button
  };
  TPointerSpot SpotAt(int32_t x, int32_t y);
  // A left press, a move, a left release; each redraws what it changed.
  void Press(const TPointerSpot& spot, int32_t x);
  void Hover(const TPointerSpot& spot, int32_t x);
  void Release(const TPointerSpot& spot, int32_t x);
  void Click(int32_t index);
  // The knob of the track or the volume to x, told to the owner; the
  // redraw flags.
  uint32_t SeekTo(int32_t x);
  uint32_t VolumeTo(int32_t x);

  float RequestedScale = 1;
  bool PicturesOpened = false;
  bool PatchesMade = false;
};

// Unit start and end: puts the video-style bar in front of the creation
// hook for the name "video"; other names go to the hook found.
void InitVideoNavBar();
void DoneVideoNavBar();

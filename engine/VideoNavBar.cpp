/*
 * Draws a video-player style navigation bar into one ARGB bitmap and turns pointer events on it
 * into play, seek, volume, button and exit actions. LoadDescription reads sizes, spaces and
 * picture file names from an INI description. LayOut, reached through SetButtons or
 * PrepareButtons, opens the picture headers, fits a scale so the position track has room, and
 * makes the pictures' levels and nine-patches. Redraw then repaints only the regions named by the
 * vr flags. HandleMouse classifies each event with SpotAt and passes it to Press, Hover or
 * Release, which update ButtonStates, the drag state, Position and Volume, and call the owner's
 * callbacks. Layout() is recomputed from the fields on every call, and TooSmall blocks both
 * drawing and input.
 */
#include "engine/VideoNavBar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/kvStringUtils.h"
#include "core/sxStringUtils.h"
#include "engine/NavBarLevels.h"
#include "imaging/PictureLimits.h"
#include "imaging/SysBitmapUtils.h"
#include "text/kvTextProducer2.h"

namespace {

// Unit name passed to Assert so a failure can be traced to this file.
const char* const VideoNavBarUnit = "VideoNavBar";

// Sizes from the description are cut here so that the layout's sums stay
// far inside 32 bits.
constexpr int32_t MaxLength = 1 << 20;

// Example: 5000000 becomes 1048576, and -5000000 becomes -1048576.
int32_t Cut(int32_t v) { return std::clamp(v, -MaxLength, MaxLength); }

// GetInt's default of 0 covers a missing key; the value is then cut to the limit.
int32_t ReadCutInt(TIniFile* file, UnicodeStringView section, UnicodeStringView key) {
  return Cut(TIniItem::GetInt(TIniList::FindKey(file->FindSection(section), key), 0));
}

// Two comma-separated integers; any other count keeps (0, 0).
void ReadPoint(TIniFile* file, UnicodeStringView key, int32_t& x, int32_t& y) {
  // Cleared first so every early return leaves (0, 0).
  x = y = 0;
  UnicodeString text = TIniList::ReadString(file->FindSection(u"Pixel positions"), key, u"");
  size_t comma = text.find(u',');
  // Exactly one comma is needed: "12, 7" gives (12, 7), while "12" or "1,2,3" keep (0, 0). Text
  // that is not a number reads as 0, and negative values become 0.
  if (comma == UnicodeString::npos || text.find(u',', comma + 1) != UnicodeString::npos) return;
  x = std::max(Cut(StrToIntDef(TrimSpaces(UnicodeStringView(text).substr(0, comma)), 0)), 0);
  y = std::max(Cut(StrToIntDef(TrimSpaces(UnicodeStringView(text).substr(comma + 1)), 0)), 0);
}

// round(size x scale) in Single arithmetic, halves to even.
int32_t Scaled(int32_t size, float scale) {
  // Example: size 25 at scale 0.5 gives 12.5, which rounds to 12. Negative or oversized results
  // are clamped to 0..MaxLength.
  float v = std::nearbyint(float(size) * scale);
  return int32_t(std::clamp(v, 0.0f, float(MaxLength)));
}

void Draw(TSysBitmap* dest, const T9Patch& patch, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Nothing is drawn without a target, without a nine-patch bitmap, or for an empty size.
  if (dest && patch.Bitmap && w > 0 && h > 0) DrawNinePatch(dest, TRect{x, y, x + w, y + h}, patch);
}

// True when y lies in a band of height h centred in a bar of height bh. For bh 40 and h 10, y from
// 15 to 25 inclusive.
bool InBand(int32_t y, int32_t bh, int32_t h) { return (bh - h) / 2 <= y && y <= (bh + h) / 2; }

// Digits sit at the index equal to their value, so DrawDigits pushes a digit's value directly as
// its glyph index.
constexpr UnicodeStringView GlyphTexts[] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u":", u" / "};
constexpr int32_t ColonGlyph = 10, SlashGlyph = 11;

// The creation hook found by InitVideoNavBar; names other than "video" are passed on to it.
TCreateNavBarHook PreviousHook = nullptr;

TRef<TCustomNavBar> CreateBar(const UnicodeString& name) {
  if (name == u"video") return New<TVideoNavBar>();
  return PreviousHook ? PreviousHook(name) : nullptr;
}

}  // namespace

void TVideoNavBar::Create() { TCustomNavBar::Create(); }

// Releases the drawn bitmaps, the opened pictures and the description before the base class is
// disposed.
void TVideoNavBar::Dispose() {
  DropPictures();
  for (TBarPicture& p : Pictures) p = TBarPicture{};
  Description = nullptr;
  TCustomNavBar::Dispose();
}

// Drops only what depends on the scale or bar size; Pictures keep their levels, so MakePictures
// can skip those still right. The -1 values force the next redraw of the knob and digits.
void TVideoNavBar::DropPictures() {
  Bitmap = nullptr;
  ExitBitmap = nullptr;
  BgCache = nullptr;
  TrackStrip = nullptr;
  Glyphs.clear();
  LastKnobX = LastSeconds = -1;
}

void TVideoNavBar::LoadDescription(TRef<TIniFile> description, const UnicodeString& folder) {
  // A new description replaces all earlier state, including the nine-patches, buttons and action
  // names.
  DropPictures();
  for (T9Patch* p : {&TrackLine, &Background, &Knob}) p->Clear();
  for (int32_t k = 0; k < StripPictures; ++k) {
    NormalButtons[k].Clear();
    HoverButtons[k].Clear();
    ClickButtons[k].Clear();
  }
  ActionNames->Clear();
  Buttons.clear();
  ButtonStates.clear();
  // The check is needed because Folder is joined directly to each picture name.
  Assert(folder.empty() || folder.back() == u'/' || folder.back() == u'\\',
         u"The folder of the navigation bar must end with a slash", VideoNavBarUnit, 180);
  // A null description becomes an empty one, so every size reads as 0 and the bar stays TooSmall.
  Description = description ? std::move(description) : New<TIniFile>();
  Folder = folder;
  TIniFile* d = Description.get();

  TIniList* common = d->FindSection(u"Common");
  // The key's default is 10 when it is absent.
  DefaultScale = float(TIniItem::GetFloat(TIniList::FindKey(common, u"DefaultScale"), 10));
  ReadPoint(d, u"BarSize", BarLength, BarHeight);
  ReadPoint(d, u"BtnSize", BtnWidth, BtnHeight);
  ReadPoint(d, u"DigitSize", DigitWidth, DigitHeight);
  // Track height and volume length cannot go below 0; the spaces may be negative.
  TrackHeight = std::max(ReadCutInt(d, u"Pixel positions", u"TrackHeight"), 0);
  VolumeLength = std::max(ReadCutInt(d, u"Pixel positions", u"VolumeControlLength"), 0);
  LeftSpace = ReadCutInt(d, u"Pixel positions", u"LeftSpace");
  ButtonsTrackSpace = ReadCutInt(d, u"Pixel positions", u"ButtonsTrackSpace");
  TrackDigitsSpace = ReadCutInt(d, u"Pixel positions", u"TrackDigitsSpace");
  DigitsSoundBtnSpace = ReadCutInt(d, u"Pixel positions", u"DigitsSoundBtnSpace");
  SoundBtnTrackSpace = ReadCutInt(d, u"Pixel positions", u"SoundBtnTrackSpace");
  RightSpace = ReadCutInt(d, u"Pixel positions", u"RightSpace");
  BgLeft = ReadCutInt(d, u"Common", u"BgLeft");
  BgRight = ReadCutInt(d, u"Common", u"BgRight");
  TrackLineLeft = ReadCutInt(d, u"Common", u"TrackLineLeft");
  TrackLineRight = ReadCutInt(d, u"Common", u"TrackLineRight");
  // Fit sets the real scale once SetPixelHeight or SetScale asks for one.
  Scale = RequestedScale = 1;

  // Only the names here: the pictures are opened once the bar is laid out,
  // where they are made at the level they are drawn at.
  Assert(bool(OnLoadPicture), u"OnLoadPicture is not set", VideoNavBarUnit, 200);
  // The order must match bpBack, bpLine, bpKnob, bpNormal, bpHover, bpClick.
  const std::pair<UnicodeStringView, UnicodeStringView> keys[BarPictureCount] = {
      {u"Common", u"flnm_back"},     {u"Trackbar", u"flnm_Line"}, {u"Trackbar", u"flnm_Polzun"},
      {u"Buttons", u"flnm_Normal"}, {u"Buttons", u"flnm_Hover"}, {u"Buttons", u"flnm_Click"}};
  for (int32_t i = 0; i < BarPictureCount; ++i) {
    UnicodeString name = TIniList::ReadString(d->FindSection(keys[i].first), keys[i].second, u"");
    Pictures[i] = TBarPicture{};
    // An empty name leaves File empty, so OpenPictures skips that picture and it stays without a
    // bitmap.
    if (!name.empty()) Pictures[i].File = Folder + name;
  }
  // Forces OpenPictures and MakePictures to run again for the new files. The knob has no size
  // until its header is read.
  PicturesOpened = PatchesMade = false;
  KnobWidth = KnobHeight = 0;
  // These give the action ids 0 and 1; LayOut keeps only ids below the count of names.
  ActionNames->Add(u"backward");
  ActionNames->Add(u"forward");
}

// From left to right the bar holds: LeftSpace, play, the buttons, ButtonsTrackSpace, track,
// digits, DigitsSoundBtnSpace, sound, SoundBtnTrackSpace, volume, RightSpace. Only picture sizes
// are scaled; the spaces stay in bar pixels.
TVideoNavBar::TLayout TVideoNavBar::Layout() const {
  TLayout l;
  l.BH = Scaled(BarHeight, Scale);
  l.BW = Scaled(BtnWidth, Scale);
  l.BHt = Scaled(BtnHeight, Scale);
  l.DW = Scaled(DigitWidth, Scale);
  l.DH = Scaled(DigitHeight, Scale);
  l.TH = Scaled(TrackHeight, Scale);
  l.VL = Scaled(VolumeLength, Scale);
  l.KW = Scaled(KnobWidth, Scale);
  l.KH = Scaled(KnobHeight, Scale);
  // Button ids beyond the cut are not drawn anyway.
  int32_t n = int32_t(std::min<size_t>(Buttons.size(), 64));
  // The +1 is the play button. Example: LeftSpace 4, BW 20, two buttons and ButtonsTrackSpace 6
  // give 4 + 60 + 6 = 70.
  l.TrackLeft = LeftSpace + l.BW * (n + 1) + ButtonsTrackSpace;
  l.VolumeRight = BarLength - RightSpace;
  l.VolumeLeft = l.VolumeRight - l.VL;
  // Laid out from the right end inwards, so the track takes whatever width is left.
  l.DigitsRight = l.VolumeLeft - SoundBtnTrackSpace - l.BW - DigitsSoundBtnSpace;
  l.SoundLeft = l.DigitsRight + DigitsSoundBtnSpace;
  // The time text is given 12 digit widths, or 18 when it has hours. With DW 8 that is 96 or 144
  // pixels.
  l.TrackRight = l.DigitsRight - (LongTime ? 18 : 12) * l.DW;
  return l;
}

// Takes effect at the next Fit, because Layout reads BarLength on every call.
void TVideoNavBar::SetBarSize(int32_t length) { BarLength = Cut(length); }

void TVideoNavBar::SetPixelHeight(int32_t height) {
  // A bar without a height cannot be scaled to one: it stays inert.
  RequestedScale = BarHeight > 0 ? float(height) / float(BarHeight) : 0;
  Fit();
}

void TVideoNavBar::SetScale(float scale) {
  RequestedScale = scale;
  Fit();
}

// Applies RequestedScale and marks the bar TooSmall when it cannot be drawn. Otherwise it keeps
// halving Scale until the track has more than 100 pixels beyond the knob.
void TVideoNavBar::Fit() {
  DropPictures();
  Scale = RequestedScale;
  TLayout l = Layout();
  // Writing !(Scale > 0) also catches NaN. Once TooSmall is false, TrackRight - TrackLeft - KW is
  // positive, and DragPosition and KnobX divide by it.
  TooSmall = !(Scale > 0) || l.BH <= 0 || BarLength <= 0 || l.TrackLeft + l.KW >= l.TrackRight;
  if (TooSmall) return;
  Assert(PictureSizeAllowed(BarLength, l.BH), u"The navigation bar is too large", VideoNavBarUnit, 260);
  // Halving gives the knob 100 pixels of travel where a smaller scale can;
  // the spaces do not scale, so some bars never get there and keep the
  // scale asked for.
  float scale = Scale;
  // Halving shrinks the buttons, digits and knob but not the spaces, so the track grows. If 24
  // halvings never reach 100 pixels, the scale asked for is restored.
  for (int32_t i = 0; i < 24; ++i) {
    l = Layout();
    if (l.TrackLeft + l.KW + 100 < l.TrackRight) return;
    Scale /= 2;
  }
  Scale = scale;
}

void TVideoNavBar::OpenPictures() {
  // The headers are read once per description; only the knob's size is taken from them here.
  if (PicturesOpened) return;
  PicturesOpened = true;
  for (TBarPicture& p : Pictures)
    if (!p.File.empty()) p.Picture = OnLoadPicture(this, p.File);
  const TImage* knob = Pictures[bpKnob].Picture.get();
  // The knob's header size, clamped, becomes the unscaled knob size that Layout scales.
  KnobWidth = knob ? std::clamp(knob->Info.Size.X, 0, MaxLength) : 0;
  KnobHeight = knob ? std::clamp(knob->Info.Size.Y, 0, MaxLength) : 0;
}

void TVideoNavBar::LayOut(std::span<const int32_t> ids) {
  OpenPictures();
  // This first fit uses the old buttons and time length. It may set TooSmall before any button is
  // known.
  Fit();
  if (TooSmall) return;
  // Only the offered buttons have pictures.
  std::vector<int32_t> known;
  for (int32_t id : ids)
    if (id >= 0 && id < ActionNames->GetCount()) known.push_back(id);
  TCustomNavBar::SetButtons(known);
  // Holds three fixed slots (play, sound, exit) plus one per offered id, so the indices used in
  // Press and Hover stay in range.
  ButtonStates.assign(std::max(ids.size(), known.size()) + 3, 0);
  if (OnGetDuration) Duration = OnGetDuration();
  // Times are in milliseconds (ShownSeconds divides by 1000), so 3600000 is one hour.
  LongTime = Duration >= 3600000;
  // The buttons and a long time take room from the track.
  float scale = RequestedScale;
  // Refits starting from the scale already chosen, now that the buttons and digits take their
  // room. RequestedScale is then put back so later calls start from the value asked for.
  RequestedScale = Scale;
  Fit();
  RequestedScale = scale;
  if (!TooSmall) MakePictures();
}

int32_t TVideoNavBar::DrawnLevel(int32_t index) const {
  const TLayout l = Layout();
  // Button strips are chosen by the size of one design cell (BtnWidth by BtnHeight) against its
  // drawn size, not by the whole strip.
  if (index >= bpNormal) return MipLevelForSize(TPoint{BtnWidth, BtnHeight}, double(l.BW), double(l.BHt));
  const TImage* picture = Pictures[index].Picture.get();
  // A picture that could not be opened counts as level 0.
  if (!picture) return 0;
  const TPoint size = picture->Info.Size;
  switch (index) {
    case bpBack:
      return MipLevelForSize(size, double(BarLength), double(l.BH));
    case bpLine:
      // The position track and the volume track.
      return MipLevelForSize(size, double(std::max(l.TrackRight - l.TrackLeft, l.VL)), double(l.TH));
    default:
      return MipLevelForSize(size, double(l.KW), double(l.KH));
  }
}

// Makes the levels that changed and then rebuilds every nine-patch from the level bitmaps. The
// bytes of each distinct picture and level are summed and checked against the budget first.
void TVideoNavBar::MakePictures() {
  std::vector<std::pair<TBarPicture*, int32_t>> wanted;
  int64_t bytes = 0;
  for (int32_t i = 0; i < BarPictureCount; ++i) {
    TBarPicture& p = Pictures[i];
    const int32_t level = DrawnLevel(i);
    // Skipped when the picture is missing or its bitmap is already at this level.
    if (!p.Picture || p.Level == level) continue;
    // A file named twice is one picture, its level made once by its store.
    const bool named = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) {
      return w.first->Picture == p.Picture && w.second == level;
    });
    if (!named) bytes += BarLevelBytes(p.Picture.get(), level);
    wanted.emplace_back(&p, level);
  }
  // With nothing new to make, the patches are still built the first time through.
  if (wanted.empty() && PatchesMade) return;
  AssertBarPicturesFit(bytes);
  MakeBarPicturesSideBySide(
      wanted.size(),
      [&](size_t i) {
        auto [picture, level] = wanted[i];
        picture->Bitmap = BarPictureLevel(picture->Picture.get(), level);
        picture->Level = level;
      },
      StopRequested);
  // On a stop the patches are left as they were and PatchesMade is not set.
  if (StopRequested) return;
  const TBarPicture &back = Pictures[bpBack], &line = Pictures[bpLine];
  Background.SetFromBitmap(back.Bitmap.get(), BgLeft, 0, BgRight, 0, back.Level);
  TrackLine.SetFromBitmap(line.Bitmap.get(), TrackLineLeft, 0, TrackLineRight, 0, line.Level);
  Knob.SetFromBitmap(Pictures[bpKnob].Bitmap.get(), 0, 0, 0, 0);
  T9Patch* strips[] = {NormalButtons, HoverButtons, ClickButtons};
  for (int32_t s = 0; s < 3; ++s) {
    const TBarPicture& strip = Pictures[bpNormal + s];
    // A strip without a bitmap keeps Level -1, which is treated as level 0 here.
    const int32_t level = std::max(strip.Level, 0);
    for (int32_t k = 0; k < StripPictures; ++k) {
      // The cell of the design at the strip's level.
      TRect cell{BarLengthAtLevel(k * BtnWidth, level), 0, BarLengthAtLevel((k + 1) * BtnWidth, level),
                 BarLengthAtLevel(BtnHeight, level)};
      strips[s][k].Set(strip.Bitmap.get(), cell, 0, 0, 0, 0);
    }
  }
  PatchesMade = true;
}

void TVideoNavBar::SetButtons(std::span<const int32_t> ids) {
  LayOut(ids);
  if (TooSmall) return;
  // Redraws every part; the exit picture is redrawn only when there is a callback that can report
  // it shown.
  Redraw(vrPlay | vrButtons | vrTrack | vrSound | vrVolume | (OnIsExitVisible ? uint32_t(vrExit) : 0u));
}

// Only lays out. FinishButtons lays out again and draws; the repeat makes no new levels when they
// are already right.
void TVideoNavBar::PrepareButtons(std::span<const int32_t> ids) { LayOut(ids); }

void TVideoNavBar::FinishButtons(std::span<const int32_t> ids) { SetButtons(ids); }

// Returns the knob's centre x. The position wraps within Duration. Example: track 70..270, KW 10,
// Duration 100000 and Position 250000 give p 50000, then 50000*190/100000 + 70 = 165, plus 5 =
// 170.
int32_t TVideoNavBar::KnobX() const {
  TLayout l = Layout();
  // A zero duration or a negative position (-1 before any time arrives) puts the knob at the
  // start.
  if (std::abs(Duration) < 1e-6 || Position < 0) return l.TrackLeft + l.KW / 2;
  double p = Position;
  double k = std::trunc(Position / Duration);
  if (k > 0) p = Position - k * Duration;
  return int32_t(std::trunc(p * (l.TrackRight - l.KW - l.TrackLeft) / Duration + l.TrackLeft)) + l.KW / 2;
}

int32_t TVideoNavBar::VolumeKnobX() const {
  TLayout l = Layout();
  // A volume outside 0..1, such as the initial -1, puts the knob at the left end.
  if (Volume < 0 || Volume > 1) return l.VolumeLeft + l.KW / 2;
  // Example: volume 70..130, KW 10 and Volume 0.5 give round(50*0.5 + 70) = 95, plus 5 = 100.
  return int32_t(std::nearbyint((l.VolumeRight - l.KW - l.VolumeLeft) * Volume + l.VolumeLeft)) + l.KW / 2;
}

int32_t TVideoNavBar::ShownSeconds() const {
  double p = std::max(Position, 0.0);
  if (std::abs(Duration) >= 1e-6) {
    double k = std::trunc(p / Duration);
    if (k > 0) p -= k * Duration;
  }
  // The cap of 2e12 ms keeps the seconds, 2e9, inside int32.
  return int32_t(std::min(p, 2e12) / 1000);
}

void TVideoNavBar::DragPosition(int32_t x) {
  TLayout l = Layout();
  int32_t half = l.KW / 2;
  // A press inside the knob keeps the grabbed offset so the knob does not jump; a press elsewhere
  // centres the knob on x.
  int32_t kx = PositionGrab >= -half && PositionGrab <= half ? x - PositionGrab : x;
  kx = std::clamp(kx, l.TrackLeft + half, l.TrackRight - half);
  // The inverse of KnobX: the knob's centre along its travel, mapped to 0..Duration.
  Position = double(kx - l.TrackLeft - half) / double(l.TrackRight - l.TrackLeft - l.KW) * Duration;
}

bool TVideoNavBar::DragVolume(int32_t x) {
  TLayout l = Layout();
  int32_t travel = l.VolumeRight - l.VolumeLeft - l.KW;
  // A volume track no wider than its knob has nothing to drag along.
  if (travel <= 0) return false;
  int32_t half = l.KW / 2;
  int32_t kx = VolumeGrab >= -half && VolumeGrab <= half ? x - VolumeGrab : x;
  kx = std::clamp(kx, l.VolumeLeft + half, l.VolumeRight - half);
  Volume = std::clamp(float(kx - l.VolumeLeft - half) / float(travel), 0.0f, 1.0f);
  return true;
}

bool TVideoNavBar::ExitShown() { return OnIsExitVisible && OnIsExitVisible(); }

// Clears every state. Slots 0, 1 and 2 report play, sound and exit, and any later slot reports the
// buttons, so whatever was lit is redrawn plain.
uint32_t TVideoNavBar::ResetStates() {
  static constexpr uint32_t Fixed[] = {vrPlay, vrSound, vrExit};
  uint32_t flags = 0;
  for (size_t i = 0; i < ButtonStates.size(); ++i) {
    if (ButtonStates[i] != 0) flags |= i < 3 ? Fixed[i] : vrButtons;
    ButtonStates[i] = 0;
  }
  return flags;
}

TVideoNavBar::TPointerSpot TVideoNavBar::SpotAt(int32_t x, int32_t y) {
  TLayout l = Layout();
  TPointerSpot spot;
  bool exitPicture = ExitShown();
  if (exitPicture && ExitBitmap) {
    // The exit picture is BH square with the button centred across it, so x and y are moved into
    // the button before the hit test.
    int32_t ex = x - (ExitBitmap->Width - l.BW) / 2, ey = y - (ExitBitmap->Height - l.BHt) / 2;
    spot.OnExit = ex >= 0 && ex <= l.BW && ey >= 0 && ey <= l.BHt;
  }
  // While the exit picture is shown, only the exit and drags can react, because neither band is
  // set.
  spot.TrackBand = !exitPicture && InBand(y, l.BH, l.TH);
  spot.ButtonBand = !exitPicture && InBand(y, l.BH, l.BHt);
  spot.OnTrack = l.TrackLeft <= x && x <= l.TrackRight;
  spot.OnVolume = l.VolumeLeft <= x && x <= l.VolumeRight;
  spot.OnPlay = LeftSpace <= x && x < LeftSpace + l.BW;
  spot.OnSound = l.SoundLeft <= x && x < l.SoundLeft + l.BW;
  spot.OnButtons = LeftSpace + l.BW <= x && x < l.TrackLeft - ButtonsTrackSpace;
  // Counts from the play button, so the first action button is 1. Example: LeftSpace 4, BW 20 and
  // x 30 give 26/20 = 1.
  if (spot.OnButtons) spot.Button = (x - LeftSpace) / l.BW;
  return spot;
}

void TVideoNavBar::Click(int32_t index) {
  // The index is -1 for play/pause, -2 for exit, or from 0 for the action buttons.
  if (OnButtonClick) OnButtonClick(this, index);
}

uint32_t TVideoNavBar::SeekTo(int32_t x) {
  DragPosition(x);
  if (OnSeek) OnSeek(Position);
  return vrTrack;
}

uint32_t TVideoNavBar::VolumeTo(int32_t x) {
  double before = Volume;
  if (!DragVolume(x)) return 0;
  if (OnSetVolume) OnSetVolume(Volume);
  // Leaving or reaching silence changes the sound button too.
  return uint32_t(vrVolume) | ((before == 0) != (Volume == 0) ? uint32_t(vrSound) : 0u);
}

void TVideoNavBar::HandleMouse(int32_t button, uint32_t, int32_t x, int32_t y, int32_t kind) {
  // Kind 1 is a press, 0 a move and 2 a release. Events are ignored until LayOut has sized
  // ButtonStates.
  if (TooSmall || ButtonStates.size() < 3) return;
  // A click may make the panel drop this bar.
  TRef<TVideoNavBar> self = TRef<TVideoNavBar>::Share(this);
  TPointerSpot spot = SpotAt(x, y);
  if (kind == 1 && button == 1)
    Press(spot, x);
  else if (kind == 0)
    Hover(spot, x);
  else if (kind == 2 && button == 1)
    Release(spot, x);
}

void TVideoNavBar::Press(const TPointerSpot& spot, int32_t x) {
  uint32_t flags = ResetStates();
  // Grabbing the track pauses playback for the drag; the owner is told only when it was playing.
  if (spot.TrackBand && spot.OnTrack) {
    DraggingPosition = true;
    PausedBeforeDrag = Paused;
    Paused = true;
    PositionGrab = x - KnobX();
    if (!PausedBeforeDrag) {
      Click(-1);
      flags |= vrPlay;
    }
  } else if (spot.TrackBand && spot.OnVolume) {
    DraggingVolume = true;
    VolumeGrab = x - VolumeKnobX();
    // A press on the volume only starts the drag; nothing is redrawn until the pointer moves.
    return;
  } else if (spot.ButtonBand && spot.OnPlay) {
    ButtonStates[0] = 2;
    Paused = !Paused;
    Click(-1);
    flags |= vrPlay;
  } else if (spot.ButtonBand && spot.OnSound) {
    ButtonStates[1] = 2;
    // Mute stores the level, and unmute brings the stored level back.
    if (Volume == 0) {
      Volume = SavedVolume;
    } else {
      SavedVolume = Volume;
      Volume = 0;
    }
    if (OnSetVolume) OnSetVolume(Volume);
    flags |= vrSound | vrVolume;
  } else if (spot.ButtonBand && spot.OnButtons) {
    if (size_t(spot.Button) <= Buttons.size()) {
      // Slot 2 + Button, so button 1 uses slot 3, which Redraw reads for Buttons[0]. Click gets
      // the 0-based index.
      ButtonStates[size_t(2 + spot.Button)] = 2;
      Click(spot.Button - 1);
      flags |= vrButtons;
    }
  } else if (spot.OnExit) {
    ButtonStates[2] = 2;
    Click(-2);
    flags |= vrExit;
  }
  Redraw(flags);
}

void TVideoNavBar::Hover(const TPointerSpot& spot, int32_t x) {
  // While a button is held down, moves change nothing. Drags leave no slot at 2, so they still
  // reach SeekTo and VolumeTo.
  if (std::any_of(ButtonStates.begin(), ButtonStates.end(), [](uint8_t s) { return s == 2; })) return;
  uint32_t flags = ResetStates();
  if (DraggingPosition && spot.OnTrack) {
    flags |= SeekTo(x);
  } else if (DraggingVolume && spot.OnVolume) {
    flags |= VolumeTo(x);
  } else if (!DraggingPosition && !DraggingVolume && spot.ButtonBand) {
    if (spot.OnPlay) {
      ButtonStates[0] = 1;
      flags |= vrPlay;
    } else if (spot.OnSound) {
      ButtonStates[1] = 1;
      flags |= vrSound;
    } else if (spot.OnButtons && size_t(spot.Button) <= Buttons.size()) {
      ButtonStates[size_t(2 + spot.Button)] = 1;
      flags |= vrButtons;
    }
  } else if (spot.OnExit) {
    ButtonStates[2] = 1;
    flags |= vrExit;
  }
  Redraw(flags);
}

void TVideoNavBar::Release(const TPointerSpot& spot, int32_t x) {
  uint32_t flags = 0;
  for (size_t i = 0; i < ButtonStates.size(); ++i)
    if (ButtonStates[i] == 2) flags |= i == 0 ? vrPlay : i == 1 ? vrSound : i == 2 ? vrExit : vrButtons;
  ResetStates();
  if (DraggingPosition) {
    // Playback goes back to how it was before the drag.
    Paused = PausedBeforeDrag;
    if (!PausedBeforeDrag) {
      Click(-1);
      flags |= vrPlay;
    }
  }
  // A release in the track band seeks even without a drag. During a drag, a release over the
  // volume sets the volume.
  if (spot.TrackBand || DraggingPosition) {
    if (spot.OnTrack)
      flags |= SeekTo(x);
    else if (spot.OnVolume)
      flags |= VolumeTo(x);
  }
  DraggingPosition = DraggingVolume = false;
  // The next release without a drag seeks to the pointer itself.
  PositionGrab = VolumeGrab = 0;
  Redraw(flags);
}

// time is in milliseconds. Nothing is drawn unless the knob's pixel, the shown second or the pause
// state changes.
void TVideoNavBar::Update(double time) {
  if (TooSmall) return;
  TRef<TVideoNavBar> self = TRef<TVideoNavBar>::Share(this);
  bool wasPaused = Paused;
  if (OnIsPlaying) Paused = !OnIsPlaying(this);
  // During a drag the knob follows the pointer, not the player.
  if ((time == Position && Paused == wasPaused) || DraggingPosition) return;
  int32_t knob = KnobX(), seconds = ShownSeconds();
  Position = time;
  uint32_t flags = 0;
  if (KnobX() != knob || ShownSeconds() != seconds) flags |= vrTrack;
  if (Paused != wasPaused) flags |= vrPlay;
  Redraw(flags);
}

void TVideoNavBar::SetVolume(double volume) {
  // Ignored while the user drags the volume, so the two do not fight.
  if (TooSmall || volume == Volume || DraggingVolume) return;
  int32_t knob = VolumeKnobX();
  double before = Volume;
  Volume = volume;
  uint32_t flags = 0;
  if ((before == 0) != (volume == 0)) flags |= vrSound;
  if (VolumeKnobX() != knob) flags |= vrVolume;
  Redraw(flags);
}

// The full background is drawn once into BgCache and then copied back in slices. Bitmap must
// already exist, which Redraw ensures.
void TVideoNavBar::RestoreBackground(int32_t x1, int32_t x2) {
  if (!BgCache) {
    BgCache = NewSysBitmap(Bitmap->Width, Bitmap->Height, PixelFormatA8R8G8B8);
    Draw(BgCache.get(), Background, 0, 0, BgCache->Width, BgCache->Height);
  }
  x1 = std::max(x1, 0);
  x2 = std::min(x2, Bitmap->Width);
  if (x1 < x2) Bitmap->CopyRect(TRect{x1, 0, x2, Bitmap->Height}, BgCache.get(), TPoint{x1, 0}, pmNone);
}

void TVideoNavBar::DrawButton(int32_t x, int32_t state, int32_t picture, TSysBitmap* dest, int32_t destHeight) {
  TLayout l = Layout();
  const T9Patch* strip = state == 1 ? HoverButtons : state == 2 ? ClickButtons : NormalButtons;
  // The button is centred vertically in dest. Picture indices outside the strip draw nothing.
  if (picture >= 0 && picture < StripPictures) Draw(dest, strip[picture], x, (destHeight - l.BHt) / 2, l.BW, l.BHt);
}

void TVideoNavBar::MakeGlyphs(int32_t height) {
  Glyphs.clear();
  if (height <= 0) return;
  for (UnicodeStringView text : GlyphTexts) {
    TRef<TStringList> lines = New<TStringList>();
    lines->Add(UnicodeString(text));
    TRef<TSimpleVectorText> vector = CreateVectorText(DefaultVectorTextFont, lines.get());
    TFloatPoint size = GetVectorTextSize(vector.get(), 1, 0);
    Assert(size.Y > 0, u"A digit of the navigation bar has no height", VideoNavBarUnit, 470);
    // Scaled so that each glyph's height matches the digit height.
    double scale = height / double(size.Y);
    Assert(PictureSizeAllowed(int64_t(size.X * scale) + 2, int64_t(size.Y * scale) + 2),
           u"The digits of the navigation bar are too large", VideoNavBarUnit, 473);
    TRef<TTextProducer> producer = New<TTextProducer>();
    producer->SetVectorText(vector.get(), false);
    TRef<TImage> image = producer->RenderEx(0xFFFFFFFF, 0x00FFFFFF, scale, false, false, TFloatPoint{0, 0}, u"");
    TBitmap* picture = image ? image->GetBitmap() : nullptr;
    TRef<TSysBitmap> glyph;
    if (picture && picture->Width > 0 && picture->Height > 0) {
      glyph = NewSysBitmap(picture->Width, picture->Height, PixelFormatA8R8G8B8);
      glyph->CopyRect(TRect{0, 0, picture->Width, picture->Height}, picture, TPoint{0, 0}, pmNone);
    }
    // Null glyphs are kept so the 12 entries stay in line with GlyphTexts.
    Glyphs.push_back(glyph);
  }
}

void TVideoNavBar::DrawDigits(const TLayout& l) {
  int32_t seconds = ShownSeconds();
  // The digits are redrawn only when the shown second changes or no glyphs exist yet.
  if (seconds == LastSeconds && !Glyphs.empty()) return;
  if (Glyphs.empty()) MakeGlyphs(l.DH);
  std::vector<int32_t> text;
  auto add = [&](int64_t total) {
    // Example: 125 seconds against a duration of 600000 ms gives "02:05 / 10:00"; with LongTime
    // the hour part is added, as in "00:02:05".
    int64_t parts[] = {(total / 3600) % 100, (total / 60) % 60, total % 60};
    for (int32_t i = LongTime ? 0 : 1; i < 3; ++i) {
      // A colon goes before each part except the first part and the one just after the slash.
      if (!text.empty() && text.back() != SlashGlyph) text.push_back(ColonGlyph);
      text.push_back(int32_t(parts[i] / 10));
      text.push_back(int32_t(parts[i] % 10));
    }
  };
  add(seconds);
  text.push_back(SlashGlyph);
  add(int64_t(std::clamp(Duration, 0.0, 1e15) / 1000));
  // Clears from the track's end up to the sound button.
  RestoreBackground(l.TrackRight, l.DigitsRight + DigitsSoundBtnSpace);
  LastSeconds = seconds;
  // Without all 12 glyph entries the digits area is left cleared.
  if (Glyphs.size() != 12) return;
  int32_t width = 0;
  for (int32_t g : text) width += Glyphs[size_t(g)] ? Glyphs[size_t(g)]->Width : 0;
  int32_t start = l.TrackRight + TrackDigitsSpace;
  // Centred between the space after the track and DigitsRight, and vertically in the bar.
  int32_t x = start + (l.DigitsRight - width - start) / 2, y = (l.BH - l.DH) / 2;
  for (int32_t g : text) {
    TSysBitmap* glyph = Glyphs[size_t(g)].get();
    if (!glyph) continue;
    AlphaBlendBitmap(Bitmap.get(), x, y, glyph->Width, glyph->Height, glyph, 0, 0);
    x += glyph->Width;
  }
}

void TVideoNavBar::Redraw(uint32_t flags) {
  if (flags == 0 || TooSmall) return;
  TLayout l = Layout();
  if (!Bitmap) {
    // The bar bitmap is made on the first redraw after DropPictures and painted with the whole
    // background.
    Bitmap = NewSysBitmap(BarLength, l.BH, PixelFormatA8R8G8B8);
    RestoreBackground(0, BarLength);
  }
  TSysBitmap* bar = Bitmap.get();
  if (flags & vrPlay) {
    RestoreBackground(LeftSpace, LeftSpace + l.BW);
    // During a drag the play button shows the state from before the drag, not the forced pause.
    bool paused = DraggingPosition ? PausedBeforeDrag : Paused;
    DrawButton(LeftSpace, ButtonStates.empty() ? 0 : ButtonStates[0], paused ? 0 : 1, bar, l.BH);
  }
  if (flags & vrButtons) {
    RestoreBackground(LeftSpace + l.BW, LeftSpace + l.BW * (int32_t(Buttons.size()) + 1));
    for (size_t i = 0; i < Buttons.size(); ++i) {
      uint8_t state = i + 3 < ButtonStates.size() ? ButtonStates[i + 3] : 0;
      DrawButton(l.BW * (int32_t(i) + 1) + LeftSpace, state, Buttons[i] + 4, bar, l.BH);
    }
  }
  if (flags & vrTrack) {
    int32_t knob = KnobX();
    // The track is repainted only when the knob moved or the strip is missing; the digits check
    // their own change below.
    if (knob != LastKnobX || !TrackStrip) {
      RestoreBackground(l.TrackLeft, l.TrackRight);
      int32_t w = l.TrackRight - l.TrackLeft;
      if (!TrackStrip && l.TH > 0) {
        // Caches the track line stretched to the current track width; DropPictures clears it at
        // each refit.
        TrackStrip = NewSysBitmap(w, l.TH, PixelFormatA8R8G8B8);
        Draw(TrackStrip.get(), TrackLine, 0, 0, w, l.TH);
      }
      if (TrackStrip) AlphaBlendBitmap(bar, l.TrackLeft, (l.BH - l.TH) / 2, w, l.TH, TrackStrip.get(), 0, 0);
      Draw(bar, Knob, knob - l.KW / 2, (l.BH - l.KH) / 2, l.KW, l.KH);
      LastKnobX = knob;
    }
    DrawDigits(l);
  }
  if (flags & vrSound) {
    RestoreBackground(l.SoundLeft, l.SoundLeft + l.BW);
    DrawButton(l.SoundLeft, ButtonStates.size() > 1 ? ButtonStates[1] : 0, Volume == 0 ? 3 : 2, bar, l.BH);
  }
  if (flags & vrVolume) {
    RestoreBackground(l.VolumeLeft, l.VolumeRight);
    Draw(bar, TrackLine, l.VolumeLeft, (l.BH - l.TH) / 2, l.VL, l.TH);
    Draw(bar, Knob, VolumeKnobX() - l.KW / 2, (l.BH - l.KH) / 2, l.KW, l.KH);
  }
  if (flags & vrExit) {
    if (!ExitBitmap) ExitBitmap = NewSysBitmap(l.BH, l.BH, PixelFormatA8R8G8B8);
    // The exit picture is cleared to 0 each time, then its button is drawn centred.
    FillSysBitmapRect(ExitBitmap.get(), TRect{0, 0, l.BH, l.BH}, 0);
    DrawButton((l.BH - l.BW) / 2, ButtonStates.size() > 2 ? ButtonStates[2] : 0, 6, ExitBitmap.get(), l.BH);
  }
  if (OnBitmapChanged) OnBitmapChanged(this, TRect{0, 0, bar->Width, bar->Height});
  if ((flags & vrExit) && OnExitBitmapChanged) OnExitBitmapChanged(this, TRect{0, 0, l.BH, l.BH});
}

void InitVideoNavBar() {
  // Chains in front of the hook present at start, which CreateBar falls back to.
  PreviousHook = CreateNavBarHook;
  CreateNavBarHook = &CreateBar;
}

void DoneVideoNavBar() {
  // Restores the previous hook only if ours is still installed, so a hook installed later is not
  // removed.
  if (CreateNavBarHook == &CreateBar) CreateNavBarHook = PreviousHook;
  PreviousHook = nullptr;
}

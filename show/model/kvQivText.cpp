/*
 * Builds and draws a picture object whose picture is rendered text. Load reads the raw text into
 * Lines, keeps it within the slide's shared text budget and then reads colours and font through
 * LoadFromNode. On each layout, UpdateLayout first takes a finished background job and then calls
 * LoadImage, which rebuilds the picture only when TextParams no longer match the font fields or
 * TextDirty is set. BuildTextImage measures the macro-expanded lines, picks a render scale and
 * renders either at once or through the host's image task queue. TextImageReady installs the
 * result and re-derives the bounds, origin and key-frame scales. Rasterized texts load a stored
 * picture by ImageName instead.
 */
#include "show/model/kvQivText.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/kvIni.h"
#include "core/kvIniInterfaces.h"
#include "core/sxLog.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvCompoundBitmap.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivButton.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"
#include "show/model/kvQivTextRules.h"
#include "text/kvQivTextThread.h"
#include "text/kvRectUtils.h"
#include "text/kvTextImage.h"

namespace {

// Callback installed on MacroParser with ProviderData set to the text itself (see InitDefaults),
// so data is cast back and each macro is answered by that text's MacroValues.
void ProvideMacro(void* data, TMTParser* parser, const UnicodeString& macro, UnicodeString& value) {
  auto* text = static_cast<TQivText*>(data);
  value = text->MacroValues.Value(*text, parser, macro);
}

// Keeps the sign of v: 2.75 gives 0.75 and -1.25 gives -0.25.
double Fraction(double v) { return v - std::trunc(v); }

// A value keeps its line breaks escaped ("\n", "\\") to stay on one line
// of the object text; a value that is no valid escaped text is taken as it
// stands.
UnicodeString TextValueText(const TIniItem* item) {
  if (!item) return {};
  UnicodeString text = UnescapeIniValueText(item->GetRawValue());
  // An unescaped result that is empty also falls back to the plain string value.
  return text.empty() ? item->GetString() : text;
}

// Clears the flag on every text in the subtree, depth first; SetIsComment uses it so that setting
// the flag leaves it only on the text just set in that tree.
void ClearComments(TQivObject* object) {
  if (auto* text = dynamic_cast<TQivText*>(object)) text->IsComment = false;
  for (TQivObject* child : object->Children) ClearComments(child);
}

}  // namespace

// Base defaults come first; the default text is the single line "Text" and the macro parser is
// bound to this object.
void TQivText::InitDefaults() {
  TQivImage::InitDefaults();
  Lines = New<TStringList>();
  Lines->Add(u"Text");
  ExpandedLines = New<TStringList>();
  MacroParser = New<TMTParser>();
  MacroParser->Provider = &ProvideMacro;
  MacroParser->ProviderData = this;
  FontName = u"Arial";
  FontStyle = 0;
  TextAlign = 1;
  LineSpacing = 0;
  MouseState = 0;
  IsComment = false;
  TFColor colour{255, 255, 255};
  // Only a text that is its button's first child takes the button's caption colour, draws no
  // shadow, is transparent for clicks and registers itself as the button's Caption.
  if (TQivButton* button = CaptionOwner()) {
    colour = button->CaptionColor;
    DefaultShadowEnable = false;
    DefaultTranspForClick = true;
    button->Caption = this;
  } else {
    DefaultShadowEnable = true;
  }
  ShadowEnable = DefaultShadowEnable;
  TranspForClick = DefaultTranspForClick;
  TextColor = TextColorHover = TextColorClick = colour;
  // Brings the draw colours in line with the defaults just set; without a slide host they are
  // copied unchanged.
  UpdateDrawColors();
}

void TQivText::Dispose() {
  // The pending render job is cancelled before anything is released.
  CancelTextTask();
  // The button's back-pointer is cleared only while it still points at this text, so another
  // caption is left alone.
  if (TQivButton* button = dynamic_cast<TQivButton*>(Parent); button && button->Caption == this)
    button->Caption = nullptr;
  Lines.reset();
  ExpandedLines.reset();
  MacroParser.reset();
  MacroValues.Iptc.reset();
  MeasureStore.reset();
  TQivImage::Dispose();
}

TQivButton* TQivText::CaptionOwner() const {
  auto* button = dynamic_cast<TQivButton*>(Parent);
  // Null unless the parent is a button whose first child is this text.
  return button && !button->Children.empty() && button->Children[0] == this ? button : nullptr;
}

void TQivText::Load(TQivObjectProps* /*props*/, bool /*reuse*/) {
  const UnicodeString value = TIniItem::GetString(Props->FindKey(u"Text"));
  // Dropping the picture on changed raw text makes the next BuildTextImage measure and render at
  // once instead of reusing LastSize and posting a background job.
  if (value != TextBytes) Picture.reset();
  TextBytes = value;
  CancelTextTask();
  AllLinesEmpty = LoadTextLines(TextValueText(Props->FindKey(u"Text")), IsCaption(), Lines.get());
  const int32_t allowed = LengthAllowed();
  // Cuts the lines to this text's allowance; the log names the slide's budget only when the
  // allowance is below MaxTextLength.
  if (CutTextLines(Lines.get(), allowed)) {
    GetLog()->Write(u"Text " + GetGuid() + u": cut to its first " + IntToStr(allowed) + u" characters" +
                    (allowed < MaxTextLength ? u" (what its slide's texts had left of " + IntToStr(MaxSlideTextLength) +
                                                   u")"
                                             : u""));
  }
  // Charges the slide's budget with any growth in this text's length.
  TakeLength(Lines.get());
  // Lets UpdateTextParams log a macro-expansion cut once again after each load.
  ExpansionCutLogged = false;
  TextDirty = true;
  Changed = 1;
  LoadFromNode();
}

void TQivText::LoadFromNode() {
  TQivObjectProps* p = Props;
  // A caption whose three colours are all equal keeps its current colour (the button's caption
  // colour) as the default; any other text defaults to white.
  const TFColor base =
      TextColor == TextColorHover && TextColor == TextColorClick && IsCaption() ? TextColor : TFColor{255, 255, 255};
  const TFColor colour = ReadIniColorRGB(p->FindKey(u"TextColor"), base);
  SetTextColor(colour);
  // Hover and click colours default to the resolved text colour, not to white.
  SetHoverColor(ReadIniColorRGB(p->FindKey(u"TextColorHover"), colour));
  SetClickColor(ReadIniColorRGB(p->FindKey(u"TextColorClick"), colour));
  SetFontName(p->ReadString(u"FontName", u"Arial"));
  SetFontStyle(ReadIniFontStyle(p->FindKey(u"FontStyle")));
  SetTextAlign(TextAlignFromName(p->ReadString(u"TextAlign", u"Center")));
  SetLineSpacing(TIniItem::GetInt(p->FindKey(u"LineSpacing"), 0));
  SetRasterize(TIniItem::GetBool(p->FindKey(u"Rasterize"), false));
  RasterizedGUID = p->ReadString(u"RasterizedGUID", u"");
  SetIsComment(TIniItem::GetBool(p->FindKey(u"IsComment"), false));
  // Base loading runs after the text settings, and Antialiased is forced afterwards so the base
  // cannot turn it back on.
  TQivImage::LoadFromNode();
  // Text pictures are never drawn with smoothed picture edges.
  Antialiased = false;
}

void TQivText::SetTime(double t, bool recurse) {
  // Kept so TextImageReady can re-evaluate the key frames at the slide-local time.
  LocalTime = t;
  TQivImage::SetTime(t, recurse);
}

void TQivText::SetFontName(const UnicodeString& value) {
  if (FontName == value) return;
  FontName = value;
  Changed = 1;
}

void TQivText::SetFontStyle(uint8_t value) {
  if (FontStyle == value) return;
  FontStyle = value;
  Changed = 1;
}

void TQivText::SetTextAlign(uint8_t value) {
  if (TextAlign == value) return;
  TextAlign = value;
  Changed = 1;
}

void TQivText::SetLineSpacing(int32_t value) {
  if (LineSpacing == value) return;
  LineSpacing = value;
  Changed = 1;
  // Line spacing and rasterizing change the picture itself, so these two setters also drop it;
  // font name, style and alignment are caught later by IsTextCurrent.
  Picture.reset();
}

void TQivText::SetRasterize(bool value) {
  if (Rasterize == value) return;
  Rasterize = value;
  Changed = 1;
  Picture.reset();
  // A rasterized text loads its stored picture, so a pending vector render is abandoned.
  if (value) CancelTextTask();
}

void TQivText::SetMouseState(uint8_t value) {
  if (MouseState == value) return;
  MouseState = value;
  // The state colour is applied as a tint at draw time, so only the frame is marked and nothing is
  // re-rendered.
  FrameChanged() = 1;
}

void TQivText::SetTextColor(const TFColor& value) {
  if (TextColor == value) return;
  TextColor = value;
  Changed = 1;
  // The render colour is part of TextParams and so of the picture key, hence the picture is marked
  // dirty.
  TextDirty = true;
  UpdateDrawColors();
}

void TQivText::SetHoverColor(const TFColor& value) {
  if (TextColorHover == value) return;
  TextColorHover = value;
  Changed = 1;
  TextDirty = true;
  UpdateDrawColors();
}

void TQivText::SetClickColor(const TFColor& value) {
  if (TextColorClick == value) return;
  TextColorClick = value;
  Changed = 1;
  TextDirty = true;
  UpdateDrawColors();
}

void TQivText::SetIsComment(bool value) {
  if (value == IsComment) return;
  // Setting the flag clears it on every text from the root down; clearing it touches only this
  // text.
  if (value) {
    TQivObject* root = this;
    while (root->Parent) root = root->Parent;
    ClearComments(root);
  }
  IsComment = value;
}

void TQivText::MarkTextDirty() {
  TextDirty = true;
  Changed = 1;
}

void TQivText::UpdateDrawColors() {
  // Without a parent no host is looked up, so colours set during InitDefaults are copied as they
  // are.
  TQivSlideHost* host = Parent ? GetSlideHost() : nullptr;
  if (ColorManagementOff || !host) {
    DrawTextColor = TextColor;
    DrawTextColorHover = TextColorHover;
    DrawTextColorClick = TextColorClick;
    return;
  }
  ConvertColorToProfile(host->ColorProfile.get(), DrawTextColor, TextColor);
  DrawTextColorHover = DrawTextColor;
  // Hover and click colours are converted only when they differ from the main colour; otherwise
  // they reuse its converted value.
  if (!(TextColorHover == TextColor))
    ConvertColorToProfile(host->ColorProfile.get(), DrawTextColorHover, TextColorHover);
  DrawTextColorClick = DrawTextColor;
  if (!(TextColorClick == TextColor))
    ConvertColorToProfile(host->ColorProfile.get(), DrawTextColorClick, TextColorClick);
}

TFColor TQivText::GetStateColor() const {
  // MouseState 1 is hover, 2 is click and any other value is the normal colour.
  return MouseState == 1 ? TextColorHover : MouseState == 2 ? TextColorClick : TextColor;
}

TFColor TQivText::GetStateDrawColor() const {
  return MouseState == 1 ? DrawTextColorHover : MouseState == 2 ? DrawTextColorClick : DrawTextColor;
}

float TQivText::GetDrawOpacity() {
  // A caption fades with its button: 80 percent text opacity in a button at 50 percent draws at
  // 40.
  if (TQivButton* button = CaptionOwner()) return GetOpacity() * button->GetOpacity() / 100;
  return GetOpacity();
}

void TQivText::GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer) {
  TQivImage::GetDrawParams(params, drawer);
  // The picture is drawn tinted with the draw colour of the current mouse state.
  params.Tinted = 1;
  params.TintColour = GetStateDrawColor();
}

float TQivText::ShadowBlurScale() {
  // The line height is halved once per Level; for example LineHeight 80 at Level 1 gives 40, and
  // 40 / 400 * 1.1 = 0.11.
  int32_t height = int32_t(std::lround(LineHeight));
  if (Level > 0) height >>= Level;
  return float(height / 400.0 * 1.1);
}

// ---- macros

int32_t TQivText::MacroSlideIndex() { return GetSlide()->SlideIndex; }

int32_t TQivText::MacroSlidesCount() {
  TQivSlideHost* host = GetSlideHost();
  return host ? host->SlideCount : 0;
}

TMacroPicture TQivText::MacroMainPicture() {
  TMacroPicture picture;
  // Found stays false when no finder is set or nothing is found; a miss returns a fresh value,
  // discarding any file name the finder wrote.
  if (!MainImageFinder) return picture;
  TPoint size{};
  TQivObject* image = MainImageFinder(GetSlide(), picture.FileName, size);
  if (!image) return TMacroPicture();
  picture.Found = true;
  // Only a plain picture's file is read: texts and buttons name generated pictures.
  picture.IsImage = typeid(*image) == typeid(TQivImage);
  picture.Width = size.X;
  picture.Height = size.Y;
  return picture;
}

TRef<TStream> TQivText::OpenMacroPicture(const UnicodeString& fileName) {
  TQivSlideHost* host = GetSlideHost();
  // Null when there is no host or no accessor.
  return host && host->Accessor ? host->Accessor->OpenStream(fileName) : nullptr;
}

// ---- the text picture

TShowEntryOpener TQivText::Opener() {
  TQivSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return {};
  TRef<TFileAccessor> accessor = host->Accessor;
  // The lambda holds its own reference to the accessor, so the opener keeps working apart from the
  // text.
  return [accessor](const UnicodeString& name) { return accessor->OpenStream(name); };
}

void TQivText::UpdateTextParams() {
  TextParams.FontName = FontName;
  TextParams.Style = FontStyle;
  TextParams.Alignment = TextAlign;
  TextParams.LineSpacing = LineSpacing;
  TextParams.Color = TextRenderColor(TextColor, TextColorHover, TextColorClick);
  ExpandedLines->Clear();
  // Every call re-expands each line, so macro values such as the slide index are read again for
  // each measure and build.
  for (int32_t i = 0; i < Lines->GetCount(); ++i) ExpandedLines->Add(MacroParser->Expand(Lines->GetString(i)));
  const int32_t allowed = LengthAllowed();
  // Expansion can exceed the allowance that Load enforced; the cut is logged at most once per
  // Load.
  if (CutTextLines(ExpandedLines.get(), allowed) && !ExpansionCutLogged) {
    ExpansionCutLogged = true;
    GetLog()->Write(u"Text " + GetGuid() + u": its macros' values cut to the first " + IntToStr(allowed) +
                    u" characters");
  }
  TakeLength(ExpandedLines.get());
}

namespace {
// The slide the object stands on, or null (not on one yet).
TQivSlide* SlideOf(TQivObject* object) {
  while (object->Parent) object = object->Parent;
  return dynamic_cast<TQivSlide*>(object);
}
}  // namespace

int32_t TQivText::LengthAllowed() {
  TQivSlide* slide = SlideOf(this);
  if (!slide) return MaxTextLength;
  // This text's own share plus what the slide has left, clamped to 0..MaxTextLength; for example
  // 100 taken and 50 left allow 150. Off a slide the full maximum is allowed.
  return std::clamp(LengthTaken + slide->TextLengthLeft, 0, MaxTextLength);
}

void TQivText::TakeLength(TStringList* lines) {
  TQivSlide* slide = SlideOf(this);
  const int32_t length = int32_t(std::min<int64_t>(TextLinesLength(lines), MaxTextLength));
  // Only growth is charged: with 100 taken, a new length of 130 lowers the slide's remainder by
  // 30, and shrinking returns nothing. Off a slide nothing is recorded.
  if (!slide || length <= LengthTaken) return;
  slide->TextLengthLeft -= length - LengthTaken;
  LengthTaken = length;
}

bool TQivText::IsTextCurrent() const {
  // Colours are not compared here; colour changes reach this check through TextDirty.
  return TextParams.Style == FontStyle && TextParams.Alignment == TextAlign && TextParams.LineSpacing == LineSpacing &&
         TextParams.FontName == FontName && !TextDirty;
}

TFloatPoint TQivText::MeasureText() {
  UpdateTextParams();
  const UnicodeString key = MakeTextParamsKey(EscapeTextLinesForKey(ExpandedLines.get()).get(), TextParams);
  // The measure store is rebuilt only when the key (escaped expanded lines plus params) differs
  // from the last one.
  if (!MeasureStore || MeasureKey != key) {
    TRef<TCachedVectorText> vectorText;
    TTextParams params;
    TPoint size{};
    try {
      size = MeasureTextImage(key, Opener(), vectorText, params);
    } catch (const Exception&) {
      // A damaged stored layout: the text cannot be measured.
      MeasureStore.reset();
      MeasureKey.clear();
      // A zero size sends BuildTextImage down its no-picture path.
      return {};
    }
    TQivSlideHost* host = GetSlideHost();
    TLoadParams load = host && host->Accessor ? host->Accessor->GetSource()->LoadParams : TLoadParams();
    MeasureStore = New<TTextBitmapStore>(key, size, load, vectorText.get(), params);
    MeasureKey = key;
  }
  const TFloatPoint size = MeasureStore->GetTextSize();
  // The measured size is reported 2 smaller on each axis.
  return {size.X - 2, size.Y - 2};
}

TFloatPoint TQivText::GetKeyOffset(double scale) {
  // Cached bounds from the last picture are used; only empty or inverted bounds are fetched again
  // from the measure store at this scale.
  if (TextBounds.Right <= TextBounds.Left || TextBounds.Bottom <= TextBounds.Top) {
    if (!MeasureStore) return {};
    MeasureStore->GetTextBounds(TextBounds, scale);
  }
  const double w = std::round(TextBounds.Right - TextBounds.Left), h = std::round(TextBounds.Bottom - TextBounds.Top);
  // The anchor follows Center(); with Center().X 0 the factor is 0.5, so w 101 and Left 0 give qx
  // -50.5, and an origin X of 10.2 yields Fraction(60.7) = 0.7.
  const double qx = -w * (Center().X * 0.005 + 0.5) + TextBounds.Left;
  const double qy = -h * (Center().Y * 0.005 + 0.5) + TextBounds.Top;
  return {float(Fraction(Frame.Origin.X - qx)), float(Fraction(Frame.Origin.Y - qy))};
}

void TQivText::SetFitModeByParent() {
  const TSingleSize parent = GetParentSize();
  if (SourceSize.Height <= 0 || parent.Height <= 0) return;
  // Compares aspects: a 200x50 text (4.0) in a 400x300 parent (1.33) gets fmCover, a narrower one
  // fmPlaceInto. Zero heights leave the mode unchanged.
  FitMode = SourceSize.Width / SourceSize.Height > parent.Width / parent.Height ? fmCover : fmPlaceInto;
}

void TQivText::BuildTextImage() {
  TQivSlide* slide = GetSlide();
  // The slide's maximum scales are needed by the render scale below, so they are measured first
  // unless a measure is already running.
  if (!slide->ScalesMeasured && !slide->InMeasure) slide->MeasureMaxScales(false);
  TQivSlideHost* host = GetSlideHost();
  TQivButton* button = CaptionOwner();
  TFloatPoint size;
  // A non-caption that already has a picture and a task queue skips measuring and reuses LastSize,
  // so its ratio is 1.
  if (Picture && !button && host->ImageTaskQueue && LastSize.Y > 0) {
    size = LastSize;
    UpdateTextParams();
  } else {
    size = MeasureText();
  }
  if (!(size.Y > 0)) {
    // No usable font: the text has no picture and draws nothing.
    Picture.reset();
    OldPicture.reset();
    SourceSize = {};
    LastSize = {};
    return;
  }
  // New height over the previous one, 1 on the first build and for captions; for example 40 then
  // 50 gives 1.25, which TextImageReady applies to the key-frame scales.
  const double ratio = LastSize.Y <= 0 || button ? 1 : size.Y / LastSize.Y;
  LastSize = size;
  // Captions take the maximum key-frame scale from the button's props and size against the
  // button's parent.
  const double m = MaxKeyFrameScale(button ? button->Props : Props);
  TQivObject* sizer = button ? button->Parent : Parent;
  const double parentHeight = sizer ? sizer->NeededSize.Height : 0;
  const double s = TextRenderScale(m, parentHeight, size.X, size.Y, button != nullptr, ScaleY());
  RenderScale = float(s);
  TextParams.Scale = s;
  TextParams.SecondScale = ratio;
  const TFloatPoint offset = GetKeyOffset(s);
  TextParams.OffsetX = offset.X;
  TextParams.OffsetY = offset.Y;
  const UnicodeString key = MakeTextParamsKey(EscapeTextLinesForKey(ExpandedLines.get()).get(), TextParams);
  TextBytes = TIniItem::GetString(Props->FindKey(u"Text"));
  // The background path needs an existing picture, so a first build always renders synchronously
  // and shows something at once.
  if (Picture && host->ImageTaskQueue) {
    // Later builds render away from the drawing thread; the old picture
    // shows until the new one is taken at a layout.
    TRef<TTextJob> job = New<TTextJob>();
    job->Key = key;
    job->Ratio = ratio;
    TRef<TFileAccessor> accessor = host->Accessor;
    PostImageTask(
        host->ImageTaskQueue.get(),
        [job, accessor](TImageTask*) {
          TRef<TImage> picture = TFileAccessor::GetImage(accessor.get(), job->Key);
          std::lock_guard guard(job->Lock);
          job->Result = std::move(picture);
          job->Done = true;
        },
        GetGuid(), key, u"", 0);
    // Replacing TextJob means only the newest job's result is ever taken.
    TextJob = job;
    return;
  }
  // A synchronous render cancels any pending job so an older result cannot overwrite it.
  CancelTextTask();
  Loaded = true;
  TextImageReady(TFileAccessor::GetImage(host->Accessor.get(), key), key, ratio);
}

void TQivText::CancelTextTask() {
  // Dropping the job reference alone keeps TakeTextJob from taking a result, even if the queued
  // task still finishes.
  TextJob.reset();
  TQivSlideHost* host = Parent ? GetSlideHost() : nullptr;
  if (host && host->ImageTaskQueue) CancelImageTask(host->ImageTaskQueue.get(), GetGuid());
}

void TQivText::TakeTextJob() {
  if (!TextJob) return;
  TRef<TTextJob> job = TextJob;
  {
    std::lock_guard guard(job->Lock);
    // Returns until the worker has marked the job done; each later layout checks again.
    if (!job->Done) return;
  }
  TextJob.reset();
  if (!job->Result) return;  // keeps the old picture
  TextImageReady(std::move(job->Result), job->Key, job->Ratio);
  // The shadow follows the new picture at once.
  Loaded = true;
  FrameChanged() = 1;
}

void TQivText::TextImageReady(TRef<TImage> picture, const UnicodeString& key, double ratio) {
  TRef<TStringList> lines = New<TStringList>();
  TTextParams params;
  // Offsets are read back from the key, so they match the picture that was actually rendered.
  ParseTextParamsKey(key, lines.get(), params);
  KeyOffset = {params.OffsetX, params.OffsetY};
  auto* store = picture ? dynamic_cast<TTextBitmapStore*>(picture->Store.get()) : nullptr;
  if (store) {
    // Text stores report their own bounds and line height; any other picture is bounded by its
    // full pixel size.
    store->GetTextBounds(TextBounds, 0);
    LineHeight = float(store->GetLineHeight());
  } else if (picture) {
    TextBounds = {0, 0, float(picture->Info.Size.X), float(picture->Info.Size.Y)};
  }
  Picture = std::move(picture);
  // The shadow is cast by the letters: it is built from this picture's
  // alpha, fetched again by this name.
  FetchedName = Picture ? key : UnicodeString();
  OldPicture.reset();
  Changed = 1;
  SourceSize = {TextBounds.Right - TextBounds.Left, TextBounds.Bottom - TextBounds.Top};
  // The origin sits one unit inside the bounds.
  TextOrigin = {TextBounds.Left + 1, TextBounds.Top + 1};
  // When the rendered height changed, every key frame with a scale has both scale rows multiplied
  // by the ratio (1.25 turns 80 into 100) and the props are re-evaluated at the slide-local time.
  if (ratio != 1) {
    for (int32_t i = 0; i < Props->KeyFrameCount(); ++i) {
      TQivKeyFrame* frame = Props->KeyFrame(i);
      if (!frame->Has(pgScale)) continue;
      frame->SetParamValue(RowScaleX, float(frame->GetParamValue(RowScaleX) * ratio));
      frame->SetParamValue(RowScaleY, float(frame->GetParamValue(RowScaleY) * ratio));
    }
    Props->Evaluate(LocalTime - GetSlide()->SlideBegin, false);
  }
  if (!IsCaption()) SetFitModeByParent();
}

void TQivText::LoadImage() {
  if (!Rasterize) {
    // Vector texts are rebuilt only without a picture or when TextParams went stale; TextDirty is
    // cleared even when the build was posted to the queue.
    if (Picture && IsTextCurrent()) return;
    BuildTextImage();
    TextDirty = false;
    return;
  }
  if (Picture) return;
  TQivSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor || ImageName.empty()) return;
  Picture = host->Accessor->GetImage(ImageName);
  if (!Picture) return;
  FetchedName = ImageName;
  // A size already set by the props wins over the stored picture's pixel size.
  if (SourceSize.Width == 0 && SourceSize.Height == 0)
    SourceSize = {float(Picture->Info.Size.X), float(Picture->Info.Size.Y)};
  OldPicture.reset();
  Loaded = true;
  const double n = Lines->GetCount();
  // The picture height is shared out over the lines and their gaps: 3 lines at spacing 50 and
  // height 300 give 300 / (2 * 50 / 200 + 3), about 85.7.
  LineHeight = float(SourceSize.Height / ((n - 1) * LineSpacing / 200 + n));
}

void TQivText::UpdateLayout(bool recurse) {
  if (Rasterize) {
    TQivImage::UpdateLayout(recurse);
    return;
  }
  // Nothing is built while the slide is measuring its scales.
  if (GetSlide()->InMeasure) return;
  // A finished job is taken first, so LoadImage sees the new picture and the shadow is built from
  // it.
  TakeTextJob();
  LoadImage();
  UpdateImageShadow();
  // The fit factor becomes the parent's height over the text's: a text's
  // height is a share of its parent's.
  SetFitModeByParent();
  TQivObject::UpdateLayout(recurse);
}

// Each part of a compound picture is a quad of its own, placed where the
// picture would show it, in the text's colour.
void TQivText::DrawCompoundParts(T3DDrawer* drawer, TCompoundBitmap* compound) {
  const TARGB colour = TextParams.Color;
  // The colour's alpha is scaled by the draw opacity in percent, truncated and clamped; alpha 255
  // at 50 gives 127, passed on as an opacity of about 49.8.
  const double alpha = std::clamp(std::trunc(AlphaOf(colour) * double(GetDrawOpacity()) / 100), 0.0, 255.0);
  TImageDrawParams params;
  GetDrawParams(params, drawer);
  params.Tinted = 1;
  params.TintColour = MakeFColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
  params.Opacity = float(alpha / 255 * 100);
  const TFloatPoint offset{TextOrigin.X + KeyOffset.X - PivotOffset.X, TextOrigin.Y + KeyOffset.Y - PivotOffset.Y};
  for (int32_t i = 0; i < compound->PartCount(); ++i) {
    TPartPlacement at;
    TRef<TImage> part = compound->GetPartPlacement(i, at);
    if (!part) continue;
    TPixelFormat* format = part->Info.PixelFormat;
    // Parts are treated as premultiplied only when their pixel format has alpha.
    params.Premultiplied = format && format->HasAlpha;
    params.Crop = {0, 0, float(part->Info.Size.X), float(part->Info.Size.Y)};
    // Each part is centred at its own position less the text origin, key and pivot offset, mapped
    // through the frame.
    const T3DPoint centre = FramePoint3D(Frame, {at.X - offset.X, at.Y - offset.Y, at.Z});
    drawer->DrawImage(part.get(), centre, {at.HalfWidth, at.HalfHeight}, FramePointAt(Frame, at.Axis1),
                      FramePointAt(Frame, at.Axis2), params);
  }
}

void TQivText::DrawContent(T3DDrawer* drawer) {
  if (!Picture || GetDrawOpacity() == 0) return;
  // Compound pictures are drawn only as their parts, without the shadow.
  if (auto* compound = TBitmapStore::FindTag<TCompoundBitmap>(Picture->Store.get())) {
    DrawCompoundParts(drawer, compound);
    return;
  }
  if (ShadowEnable && Shadow) {
    // The shadow is sized at three line heights, rounded.
    Shadow->Size = float(std::lround(LineHeight * 3));
    Shadow->Params.Shadow3D = ShadowParams.Shadow3D;
    Shadow->Draw(drawer, Frame.Origin, {-PivotOffset.X, -PivotOffset.Y}, Frame.U, Frame.V, ShadowDistance,
                 float(ShadowAngle), GetOpacity() * ShadowOpacity / 100, ShadowDrawColor);
  }
  TImageDrawParams params;
  GetDrawParams(params, drawer);
  params.Crop = {0, 0, float(Picture->Info.Size.X), float(Picture->Info.Size.Y)};
  const TFloatPoint offset{TextOrigin.X + KeyOffset.X - PivotOffset.X, TextOrigin.Y + KeyOffset.Y - PivotOffset.Y};
  drawer->DrawImage(Picture.get(), Frame.Origin, offset, Frame.U, Frame.V, params);
  // Colour glyphs (emoji) keep their own colours: the tint of a text that
  // is not white would change them, so they are drawn again untinted.
  auto* colors = TBitmapStore::FindTag<TTextColorLayer>(Picture->Store.get());
  // The second pass is skipped when the tint is white, because the first pass already shows the
  // glyphs' own colours.
  if (colors && colors->Image && !(params.TintColour == TFColor{255, 255, 255})) {
    params.Tinted = 0;
    drawer->DrawImage(colors->Image.get(), Frame.Origin, offset, Frame.U, Frame.V, params);
  }
}

bool TQivText::ScreenToLocal(TFloatPoint screen, TFloatPoint& local) {
  if (!TQivImage::ScreenToLocal(screen, local)) return false;
  // Rasterized texts and texts without a picture keep the plain rectangle hit test.
  if (Rasterize || !Picture) return true;
  auto* rects = TBitmapStore::FindTag<TRectListWrapper>(Picture->Store.get());
  if (!rects) return true;
  // Vector texts hit only on their glyph rectangles, tested at the rounded point less the pivot
  // offset.
  return rects->List.ContainsPoint(int32_t(std::lround(local.X - PivotOffset.X)),
                                   int32_t(std::lround(local.Y - PivotOffset.Y)));
}

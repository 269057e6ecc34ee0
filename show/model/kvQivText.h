// The text object of a slide: its lines, with their macros expanded, are
// rendered as a text bitmap named by a "Text: " key at the resolution the
// largest scale of its key frames needs, tinted per mouse state, and sized
// as a share of its parent's height. A text may be a button's caption.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/kvStrings.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"
#include "show/model/kvTextMacros.h"
#include "text/kvTextImage.h"
#include "text/kvTextKeys.h"

class TCompoundBitmap;
class TQivButton;

// A text picture built on the picture task thread, handed to its text at
// the next layout on the drawing thread.
class TTextJob : public TRefObject {
 public:
  std::mutex Lock;
  UnicodeString Key;
  double Ratio = 1;
  TRef<TImage> Result;
  bool Done = false;
};

class TQivText : public TQivImage, public TTextMacroSubject {
 public:
  // Its text may name the moment (a clock, a slide number).
  bool HoldsStill() override { return false; }
  void UpdateLayout(bool recurse) override;
  bool ScreenToLocal(TFloatPoint screen, TFloatPoint& local) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLookup() override { return nullptr; }
  void LoadFromNode() override;
  void Load(TQivObjectProps* props, bool reuse) override;
  // The units the text may show: its own limit, within what it took of
  // its slide's share and what the slide has left.
  int32_t LengthAllowed();
  // Takes the units the lines hold, beyond those taken before, from the
  // slide's share.
  void TakeLength(TStringList* lines);
  void SetTime(double t, bool recurse) override;
  void InitDefaults() override;
  void LoadImage() override;
  float GetDrawOpacity() override;
  TSingleSize GetContentSize() override { return SourceSize; }
  void GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer) override;
  void NeededSizeChanged() override { MarkTextDirty(); }

  void SetFontName(const UnicodeString& value);
  void SetFontStyle(uint8_t value);
  void SetTextAlign(uint8_t value);
  void SetLineSpacing(int32_t value);
  void SetRasterize(bool value);
  void SetMouseState(uint8_t value);
  void SetTextColor(const TFColor& value);
  void SetHoverColor(const TFColor& value);
  void SetClickColor(const TFColor& value);
  // At most one text of a tree is the comment: switching on clears the others.
  void SetIsComment(bool value);
  void MarkTextDirty();

  TFColor GetStateColor() const;
  TFColor GetStateDrawColor() const;
  // The button whose first child this text is, or null.
  TQivButton* CaptionOwner() const;
  bool IsCaption() const { return CaptionOwner() != nullptr; }
  // The measured text size without the two-pixel margin; height 0 when the
  // text cannot be measured (no usable font).
  TFloatPoint MeasureText();

  // The text macros' view of the slide.
  int32_t MacroSlideIndex() override;
  int32_t MacroSlidesCount() override;
  TMacroPicture MacroMainPicture() override;
  TRef<TStream> OpenMacroPicture(const UnicodeString& fileName) override;

  TRef<TTextBitmapStore> MeasureStore;
  UnicodeString MeasureKey;
  TTextParams TextParams;
  TRef<TStringList> Lines;
  TRef<TStringList> ExpandedLines;
  bool ExpansionCutLogged = false;  // the expanded text's cut is logged once per text
  // The units this text took of its slide's share (TQivSlide::TextLengthLeft).
  int32_t LengthTaken = 0;
  TRef<TMTParser> MacroParser;
  TTextMacroValues MacroValues;
  bool TextDirty = true;
  bool AllLinesEmpty = false;
  bool IsComment = false;
  double LocalTime = 0;
  TFColor TextColor{255, 255, 255}, TextColorHover{255, 255, 255}, TextColorClick{255, 255, 255};
  TFColor DrawTextColor{255, 255, 255}, DrawTextColorHover{255, 255, 255}, DrawTextColorClick{255, 255, 255};
  UnicodeString FontName = u"Arial";
  uint8_t FontStyle = 0;
  uint8_t TextAlign = 1;
  int32_t LineSpacing = 0;
  uint8_t MouseState = 0;
  bool Rasterize = false;
  TFloatPoint LastSize;
  TFloatRect TextBounds;
  TFloatPoint KeyOffset;
  TFloatPoint TextOrigin;
  float RenderScale = 1;
  float LineHeight = 0;
  UnicodeString TextBytes;
  UnicodeString RasterizedGUID;
  // The rebuild waiting on the task queue, or null.
  TRef<TTextJob> TextJob;

 protected:
  void Dispose() override;
  void ChooseTextureLevel() override {}
  bool IsGeneratedPicture() override { return true; }
  float ShadowBlurScale() override;

 private:
  void UpdateTextParams();
  void UpdateDrawColors();
  bool IsTextCurrent() const;
  void BuildTextImage();
  void TextImageReady(TRef<TImage> picture, const UnicodeString& key, double ratio);
  TFloatPoint GetKeyOffset(double scale);
  void SetFitModeByParent();
  void DrawCompoundParts(T3DDrawer* drawer, TCompoundBitmap* compound);
  TShowEntryOpener Opener();
  void CancelTextTask();
  // A finished rebuild replaces the picture.
  void TakeTextJob();
};

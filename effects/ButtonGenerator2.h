// Nine-slice buttons: a theme ("btn.ini" in the theme's folder) cuts one
// picture per state (normal, hover, click) into four corners, four edges
// and a centre; a button of any width repeats the edges' and centre's first
// column, keeps the theme's height, and is recoloured by a hue, saturation
// and lightness shift. Buttons are asked for by "Button: " names and cached
// like pictures; the part pictures are loaded once and shared by all themes.
// A button is composed at the level it is drawn at, from its parts' level.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/kvStream.h"
#include "effects/kvResample.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// One part: the picture file and its rectangle (right and bottom exclusive).
struct TBtnIniString {
  UnicodeString FileName;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The nine parts in the order of their keys.
enum TBtnPart : int32_t {
  bpLeftTop,
  bpTop,
  bpRightTop,
  bpRight,
  bpRightBottom,
  bpBottom,
  bpLeftBottom,
  bpLeft,
  bpCenter
};
using TBtnIniSection = std::array<TBtnIniString, 9>;
// Normal, hover and click.
using TBtnIniFile = std::array<TBtnIniSection, 3>;

// Picture loader of the producers: the picture of a theme part, or null.
using TButtonPictureLoader = std::function<TRef<TImage>(const UnicodeString& path)>;

UnicodeString FormatButtonKey(const UnicodeString& theme, int32_t state, int32_t width, int32_t hue, int32_t saturation,
                              int32_t lightness);
struct TButtonKey {
  UnicodeString Theme;
  int32_t State = 0, Width = 0, Hue = 0, Saturation = 0, Lightness = 0;
};
// Fields that are not numbers read 0.
TButtonKey ParseButtonKey(UnicodeStringView key);
// "Nearest" 0, "Bilinear" 1, anything else 2, ignoring case.
uint8_t ButtonFilteringCode(UnicodeStringView text);

class TButtonProducer : public TRefObject {
 public:
  // Parses the theme's object text; false when it cannot be read.
  bool LoadTheme(TStream* stream, const UnicodeString& themeName);
  void ReadTheme(TIniFile* ini);
  // The composed button, or an error picture naming what went wrong.
  TRef<TImage> MakeBitmap(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
  // The button's picture, sized from the theme's parts' headers: its levels
  // are composed when asked for (ComposeLevel), from the parts' levels.
  TRef<TImage> Compose(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
  // The button of key at level (each side halved level times); null when a
  // part has no such level.
  TRef<TSysBitmap> ComposeLevel(const TButtonKey& key, int32_t level);
  // Yellow text on blue in the default font.
  TRef<TImage> MakeErrorImage(const UnicodeString& text);

  TBtnIniFile Ini;
  TFColor CaptionColor{0, 0, 0};
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  uint8_t Filtering = 2;
  TPoint ThemeSize;
  UnicodeString ThemeName;
  bool Loaded = false;
  TButtonPictureLoader Loader;
  TGeneratorProgress Progress;
};

class TButtonProducerHost : public TRefObject {
 public:
  // The producer of the theme (names compare exactly), made when missing.
  TButtonProducer* GetProducer(const UnicodeString& themeName);

  std::vector<TRef<TButtonProducer>> Producers;
  TButtonPictureLoader Loader;
  TGeneratorProgress Progress;

 protected:
  void Dispose() override;
};

// The process-wide cache of part pictures, keyed theme + "\" + file. The
// loader threads and the picture task thread compose at once, so it is
// locked; pictures load outside the lock and the first one stored wins.
class THashBitmaps : public TRefObject {
 public:
  TRef<TImage> GetBitmap(const UnicodeString& key, const TButtonPictureLoader& loader);
  // Adds only when the key is absent; answers the picture kept.
  TRef<TImage> Store(const UnicodeString& key, TRef<TImage> picture);
  void Clear();

 private:
  std::mutex Lock;
  std::unordered_map<UnicodeString, TRef<TImage>> Pictures;
};

// Null after the unit's end.
THashBitmaps* ButtonSourceCache();

void InitButtonGenerator2();
void DoneButtonGenerator2();

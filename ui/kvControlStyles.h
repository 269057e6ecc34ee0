// The styles store: the styles text (a "styles.txt" file or the built-in
// text) read once per colour theme. Colour values are hex colours, positions
// on the theme's ramp between its min and max colours, or names of other
// colours of the theme; control kinds have states (def, hot, down, ...) with
// aliases and fallbacks to [default], cached per object and scale in the
// loaded tree under "%idx" keys.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/kvLists.h"
#include "core/kvStream.h"
#include "imaging/kvColors.h"
#include "text/kvVectorIcons.h"
#include "ui/kvControlStylesUtils.h"
#include "ui/kvMaps.h"

// A style's colour as the drawing surfaces take it (the alpha dropped).
inline TFColor ARGBToFColor(TARGB c) { return MakeFColor(RedOf(c), GreenOf(c), BlueOf(c)); }

class TStylesStore;

// The ramp ends of a styles text without min or max keys.
extern TARGB DefaultRampMinColor;
extern TARGB DefaultRampMaxColor;

// One state: fill, frame and text colours, and its picture generator at the
// state's scale (0: not scaled yet).
class TStyleState : public TRefObject {
 public:
  void Create(TStylesStore* store, float scale, TIniObject* object);

  void Load();
  // Scale must be above 0.
  void CreateGenerator();
  // The picture view of that size.
  TRef<TStageView> GetImage(int32_t w, int32_t h);
  // Puts state's view of the size into view (null for a null state); false
  // when it is the one already held.
  static bool UpdateImage(TStyleState* state, TRef<TStageView>& view, int32_t w, int32_t h);

  TStylesStore* Store = nullptr;  // the owner
  float Scale = 0;
  TIniObject* Object = nullptr;
  TARGB FrameColor = 0;
  TARGB Fone = 0;
  // The store's default font with the state's text colour on its fill,
  // transparent.
  TFontParams Font;
  uint8_t Typ = 0;  // 0 box, 1 9patch
  TRef<TBoxGenerator> Generator;
};

// The look of one control kind: its section, and objects that controls
// attach to it (found by class, owned).
class TStyleItem : public TRefObject {
 public:
  void Create(TStylesStore* store, const UnicodeString& name);

  TStyleState* GetState(UnicodeStringView objectName, float scale);
  TList* GetObjects();

  UnicodeString Name;
  TStylesStore* Store = nullptr;
  TStyleItem* Next = nullptr;
  TIniList* Section = nullptr;
  TRef<TList> Objects;

 protected:
  void Dispose() override;
};

class TStylesStore : public TRefObject {
 public:
  void Create(TStream* stream, UnicodeStringView colorSectionName);

  // Each channel min + (max - min) × value, rounded, clamped.
  TARGB RampColor(float value) const;
  // A colour value; names resolve through the theme's colour section.
  TARGB ParseColor(UnicodeStringView text, TARGB defaultColor) const;
  // The value of the colour key name, or name itself read as a value.
  TARGB GetColor(UnicodeStringView name, TARGB defaultColor) const;

  // The section of a control kind ([default] when it has none).
  TIniList* FindSection(UnicodeStringView name);
  TStyleState* GetState(UnicodeStringView sectionName, UnicodeStringView objectName, float scale);
  TStyleState* GetStyleState(TIniList* section, UnicodeStringView objectName, float scale);
  TStyleItem* GetStyleItem(UnicodeStringView name);
  // The icon of [icons] drawn at w × h; null when missing or unreadable.
  TRef<TImage> GetIcon(UnicodeStringView name, int32_t w, int32_t h, TARGB color, int32_t rotation);
  bool IsDark() const { return Dark; }

  TRef<TIniFile> Ini;
  TObjMap Names;
  TStyleItem* Items = nullptr;  // chain; the name map holds them
  TIniList* ColorSection = nullptr;
  TIniList* DefaultSection = nullptr;
  TIniObject* DefObject = nullptr;
  std::vector<TRef<TStyleState>> States;
  TARGB MinColor = 0;
  TARGB MaxColor = 0;
  TARGB DefaultColor = 0;
  TARGB DefaultFone = 0;
  TFontParams DefaultFont;
  TRef<TVectorIcon> IconRenderer;
  bool Dark = false;
  TARGB Ramp[256] = {};

 protected:
  void Dispose() override;

 private:
  TARGB ParseColorAt(UnicodeStringView text, TARGB defaultColor, int32_t depth) const;
  // The object a state name stands for in section (alias or object block).
  TIniObject* FindStateObject(TIniList* section, UnicodeStringView objectName);
};

// Asked first by FindSection: a section that replaces name, or null.
using TStylesSectionHook = TIniList* (*)(TStylesStore* store, UnicodeStringView name);
extern TStylesSectionHook StylesSectionHook;
// Light theme: "btn" and "spdbtn" read "light_btn" and "light_spdbtn".
TIniList* LightThemeSection(TStylesStore* store, UnicodeStringView name);

// The program-wide store of theme 0 (light) or 1 (dark), made at the first
// request from "styles.txt" (beside the program, then the development
// tree) or the built-in text.
TStylesStore* GetStylesStore(int32_t themeIndex);
TRef<TStylesStore> LoadStylesStore(int32_t themeIndex);
// The cache key of a scale: "%idx" for 1, else followed by scale × 100.
UnicodeString StateCacheKey(float scale);

void InitKvControlStyles();
void DoneKvControlStyles();

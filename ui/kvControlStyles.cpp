/*
 * Loads a styles text into an INI tree and answers colour, state, item and icon requests from that
 * tree. At creation a store reads its ramp ends, default colours and font, and precomputes 256
 * ramp colours. GetStyleState resolves a state object through aliases and then [default], and
 * records the index of the TStyleState it builds in the object itself under a per-scale key. Later
 * requests for the same object and scale therefore return the same state. Two program-wide stores,
 * one per theme, are made on first request and released by DoneKvControlStyles.
 */
#include "ui/kvControlStyles.h"

#include <algorithm>
#include <cmath>

#include "core/kvCaseFolding.h"
#include "core/kvPathServices.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "text/kvTextServices.h"

namespace {

constexpr const char* KvControlStylesUnit = "kvControlStyles";
// Colour names may chain; a chain longer than this leads back to itself.
constexpr int32_t MaxColorNameDepth = 16;

// Slot 0 holds the light store and slot 1 the dark; GetStylesStore maps every other theme index to
// slot 0.
TRef<TStylesStore> Stores[2];

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

TARGB DefaultRampMinColor = 0xFFF0F0F0;
TARGB DefaultRampMaxColor = 0xFF101010;
TStylesSectionHook StylesSectionHook = nullptr;

UnicodeString StateCacheKey(float scale) {
  // Scale 1.5 gives "%idx150", and scale 0 gives "%idx0", the key GetStyleState also uses for an
  // object's unscaled state.
  if (scale == 1) return u"%idx";
  return u"%idx" + IntToStr(int32_t(std::nearbyint(double(scale) * 100)));
}

// ---- States ----

void TStyleState::Create(TStylesStore* store, float scale, TIniObject* object) {
  TRefObject::Create();
  Store = store;
  Scale = scale;
  Object = object;
}

void TStyleState::Load() {
  // A missing key reads as empty text, which ParseColor turns into the store's defaults; the frame
  // colour falls back to the state's own text colour.
  Fone = Store->ParseColor(TIniList::ReadString(Object, u"fone", u""), Store->DefaultFone);
  TARGB color = Store->ParseColor(TIniList::ReadString(Object, u"color", u""), Store->DefaultColor);
  Font = Store->DefaultFont;
  Font.TextColor = ARGBToFColor(color);
  Font.BackColor = ARGBToFColor(Fone);
  Font.Transparent = true;
  FrameColor = Store->ParseColor(TIniList::ReadString(Object, u"framecolor", u""), color);
  // Typ is the index of typ's value among box and 9patch, with 0 as the default.
  Typ = uint8_t(TIniItem::IndexOfValue(TIniList::FindKey(Object, u"typ"), {u"box", u"9patch"}, true, 0));
}

void TStyleState::CreateGenerator() {
  // Only box states get a generator; a 9patch state fails this assertion.
  Assert(Scale > 0, u"TStyleState.Scale=0", KvControlStylesUnit, 702);
  Assert(Typ == 0, u"", KvControlStylesUnit, 705);
  float frame = float(TIniItem::GetFloat(TIniList::FindKey(Object, u"frame"), 0));
  float round = float(TIniItem::GetFloat(TIniList::FindKey(Object, u"round"), 0));
  // Frame width and corner rounding default to 0.
  Generator = New<TBoxGenerator>(Scale, Fone, FrameColor, frame, round);
}

TRef<TStageView> TStyleState::GetImage(int32_t w, int32_t h) {
  // The generator is made on first use, which asserts for a state still at scale 0.
  if (!Generator) CreateGenerator();
  return Generator->GetView(w, h);
}

bool TStyleState::UpdateImage(TStyleState* state, TRef<TStageView>& view, int32_t w, int32_t h) {
  TRef<TStageView> next = state ? state->GetImage(w, h) : nullptr;
  // The same view means nothing changed for the caller to repaint.
  if (next == view) return false;
  view = std::move(next);
  return true;
}

// ---- Items ----

void TStyleItem::Create(TStylesStore* store, const UnicodeString& name) {
  TRefObject::Create();
  Store = store;
  Name = name;
  // The section is resolved once, through the hook, and falls back to [default].
  Section = store->FindSection(name);
}

TStyleState* TStyleItem::GetState(UnicodeStringView objectName, float scale) {
  return Store->GetStyleState(Section, objectName, scale);
}

TList* TStyleItem::GetObjects() {
  if (!Objects) Objects = New<TList>();
  return Objects.get();
}

void TStyleItem::Dispose() {
  if (Objects) Objects->FreeAllDetached();
  Objects.reset();
  TRefObject::Dispose();
}

// ---- Store ----

void TStylesStore::Create(TStream* stream, UnicodeStringView colorSectionName) {
  TRefObject::Create();
  Ini = New<TIniFile>();
  // A null stream leaves an empty tree; the colour section, [default] and its def object are then
  // forced into existence, so these pointers are never null.
  if (stream) Ini->LoadFromStream(stream);
  ColorSection = Ini->ForceSection(colorSectionName);
  DefaultSection = Ini->ForceSection(u"default");
  DefObject = DefaultSection->FindObject(u"def");
  if (!DefObject) DefObject = New<TIniObject>(DefaultSection, u"def", u"").get();
  if (FontUtils)
    FontUtils->GetDefaultFontParams(DefaultFont);
  else
    MakeFontParams(DefaultFont, u"Arial", 9, 0, TFColor{}, MakeFColor(255, 255, 255), true);
  // Both ends are set to the defaults before being read, because GetColor can parse ramp
  // positions, which use both ends: a numeric min reads on the default ramp, a numeric max on the
  // new min and default max.
  MinColor = DefaultRampMinColor;
  MaxColor = DefaultRampMaxColor;
  MinColor = GetColor(u"min", DefaultRampMinColor);
  MaxColor = GetColor(u"max", DefaultRampMaxColor);
  DefaultFone = ParseColor(TIniList::ReadString(DefObject, u"fone", u""), MinColor);
  DefaultColor = ParseColor(TIniList::ReadString(DefObject, u"color", u""), MaxColor);
  // Dark when the min colour's mean channel is below 128; e.g. 0xFF202020 averages 32.
  Dark = (RedOf(MinColor) + GreenOf(MinColor) + BlueOf(MinColor)) / 3 < 128;
  for (int32_t i = 0; i < 256; ++i) Ramp[i] = RampColor(float(i) / 255);
}

void TStylesStore::Dispose() {
  Names.Clear();
  Items = nullptr;
  States.clear();
  IconRenderer.reset();
  Ini.reset();
  TRefObject::Dispose();
}

TARGB TStylesStore::RampColor(float value) const {
  uint32_t result = 0;
  // All four bytes are interpolated, alpha included; e.g. 0.5 between 0xF0 and 0x10 gives 240 +
  // round(-112) = 128.
  for (int32_t shift = 0; shift < 32; shift += 8) {
    int32_t lo = int32_t((MinColor >> shift) & 0xFF), hi = int32_t((MaxColor >> shift) & 0xFF);
    // Positions far off the ramp clamp like near ones (a channel moves
    // 255 at most); one that is no number, or infinite on a flat channel,
    // stays at the minimum.
    float product = float(hi - lo) * value;
    if (std::isnan(product)) product = 0;
    int32_t channel = std::clamp(lo + int32_t(std::nearbyint(std::clamp(product, -256.0f, 256.0f))), 0, 255);
    result |= uint32_t(channel) << shift;
  }
  return result;
}

TARGB TStylesStore::ParseColor(UnicodeStringView text, TARGB defaultColor) const {
  return ParseColorAt(text, defaultColor, 0);
}

TARGB TStylesStore::ParseColorAt(UnicodeStringView text, TARGB defaultColor, int32_t depth) const {
  if (text.empty()) return defaultColor;
  // Hex text goes through a byte string to StrToColorDef, which keeps the default on failure.
  if (text[0] == u'#') {
    TByteString bytes;
    bytes.FromUnicode(text);
    return StrToColorDef(bytes, defaultColor);
  }
  // Only the leading number counts: "0.5x" reads 0.5, and "1." reads 1 because a dot needs a digit
  // after it.
  if (text[0] == u'-' || IsDigit(text[0])) {
    size_t end = text[0] == u'-' ? 1 : 0;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end + 1 < text.size() && text[end] == u'.' && IsDigit(text[end + 1])) {
      ++end;
      while (end < text.size() && IsDigit(text[end])) ++end;
    }
    std::string number;
    for (size_t i = 0; i < end; ++i) number += char(text[i]);
    // A lone minus means the start of the ramp.
    if (number == "-") return RampColor(0);
    return RampColor(std::strtof(number.c_str(), nullptr));
  }
  // A name of the colour section; a chain that comes back to itself ends
  // with the default.
  if (depth >= MaxColorNameDepth) return defaultColor;
  // Names are looked up only in the theme's colour section, and an unknown name gives the default.
  TIniItem* key = ColorSection->FindKey(text);
  if (!key) return defaultColor;
  return ParseColorAt(key->GetString(), defaultColor, depth + 1);
}

TARGB TStylesStore::GetColor(UnicodeStringView name, TARGB defaultColor) const {
  TIniItem* key = ColorSection->FindKey(name);
  // Because a missing key leaves the name itself to parse, GetColor("0.3") or GetColor("#FF0000")
  // also work.
  return ParseColor(key ? UnicodeString(key->GetString()) : UnicodeString(name), defaultColor);
}

TIniList* LightThemeSection(TStylesStore* store, UnicodeStringView name) {
  // Null means no replacement, so dark stores, and names other than btn and spdbtn, keep their own
  // sections.
  if (store->IsDark() || !(SameText(name, u"btn") || SameText(name, u"spdbtn"))) return nullptr;
  TIniList* section = store->Ini->FindSection(u"light_" + UnicodeString(name));
  // A lookup that yields the root tree counts as not found, the same check FindSection and GetIcon
  // make.
  return section == store->Ini.get() ? nullptr : section;
}

TIniList* TStylesStore::FindSection(UnicodeStringView name) {
  if (StylesSectionHook)
    if (TIniList* section = StylesSectionHook(this, name)) return section;
  // An empty name or a missing section gives [default], so every item gets a non-null section.
  TIniList* section = name.empty() ? nullptr : Ini->FindSection(name);
  return section && section != Ini.get() ? section : DefaultSection;
}

TIniObject* TStylesStore::FindStateObject(TIniList* section, UnicodeStringView objectName) {
  if (!section) return nullptr;
  // An alias value is "section.object" or a bare object name of [default]; e.g. "btn.hot" names
  // object hot of [btn].
  if (TIniItem* alias = section->FindKey(objectName)) {
    UnicodeString path = alias->GetString();
    size_t dot = path.find(u'.');
    TIniList* target = DefaultSection;
    UnicodeString object = path;
    if (dot != UnicodeString::npos) {
      UnicodeString sectionName = path.substr(0, dot);
      target = sectionName.empty() ? nullptr : Ini->FindSection(sectionName);
      if (target == Ini.get()) target = nullptr;
      object = path.substr(dot + 1);
    }
    return TIniList::FindObject(target, object);
  }
  return section->FindObject(objectName);
}

TStyleState* TStylesStore::GetStyleState(TIniList* section, UnicodeStringView objectName, float scale) {
  TIniObject* object = FindStateObject(section, objectName);
  // Fallback order: the section's own alias or object, then the same name in [default], then the
  // def object.
  if (!object) object = FindStateObject(DefaultSection, objectName);
  if (!object) object = DefObject;
  UnicodeString key = StateCacheKey(scale);
  auto cached = [&](UnicodeStringView name) -> int32_t {
    // A stored index outside States counts as no cache entry.
    int32_t index = TIniItem::GetInt(object->FindKey(name), -1);
    return index >= 0 && size_t(index) < States.size() ? index : -1;
  };
  int32_t index = cached(key);
  if (index >= 0) return States[size_t(index)].get();
  int32_t unscaled = cached(u"%idx0");
  // A state first loaded at scale 0 is upgraded in place to the first positive scale requested,
  // and that scale's key then points at the same state.
  if (scale > 0 && unscaled >= 0 && States[size_t(unscaled)]->Scale == 0) {
    TStyleState* state = States[size_t(unscaled)].get();
    state->Scale = scale;
    state->CreateGenerator();
    object->ForceKey(key)->SetInt(unscaled);
    return state;
  }
  // Otherwise a new state is loaded, and only scaled box states get their generator right away.
  TRef<TStyleState> state = New<TStyleState>(this, scale, object);
  state->Load();
  if (scale > 0 && state->Typ == 0) state->CreateGenerator();
  States.push_back(state);
  int32_t stored = int32_t(States.size() - 1);
  object->ForceKey(key)->SetInt(stored);
  // The first state made for an object also becomes its %idx0 entry, so a later unscaled request
  // reuses it even when it was made at another scale.
  if (unscaled < 0) object->ForceKey(u"%idx0")->SetInt(stored);
  return state.get();
}

TStyleState* TStylesStore::GetState(UnicodeStringView sectionName, UnicodeStringView objectName, float scale) {
  return GetStyleState(FindSection(sectionName), objectName, scale);
}

TStyleItem* TStylesStore::GetStyleItem(UnicodeStringView name) {
  if (TRefObject* found = Names.Find(name, true)) return static_cast<TStyleItem*>(found);
  TRef<TStyleItem> item = New<TStyleItem>(this, UnicodeString(name));
  // New items go onto the front, so the chain runs newest first.
  item->Next = Items;
  Items = item.get();
  Names.Add(UnicodeString(name), item.get());
  return item.get();
}

TRef<TImage> TStylesStore::GetIcon(UnicodeStringView name, int32_t w, int32_t h, TARGB color, int32_t rotation) {
  TIniList* icons = Ini->FindSection(u"icons");
  TIniObject* object = icons == Ini.get() ? nullptr : TIniList::FindObject(icons, name);
  if (!object) return nullptr;
  // One renderer is made on first use and reused; its colour callback resolves icon colours
  // through this store's colour names.
  if (!IconRenderer) {
    IconRenderer = New<TVectorIcon>();
    IconRenderer->OnGetColor = [this](const UnicodeString& text, TARGB defaultColor) {
      return GetColor(text, defaultColor);
    };
  }
  // An object the renderer cannot load gives null, as a missing one does.
  if (!IconRenderer->LoadFromIni(object)) return nullptr;
  return IconRenderer->Render(w, h, color, rotation);
}

// ---- The program's stores ----

TRef<TStylesStore> LoadStylesStore(int32_t themeIndex) {
  // Theme 1 reads darkcolors; every other index reads lightcolors.
  const char16_t* section = themeIndex == 1 ? u"darkcolors" : u"lightcolors";
  // The candidates are tried in order; the first that exists, reads without an exception and
  // yields a stream is used. Without ReadFileHook no file is read at all.
  for (const char16_t* name : {u"styles.txt", u"%DEVROOT%\\Src\\Composite\\Controls\\styles.txt"}) {
    UnicodeString path = ExpandPath(name);
    if (!FileExists(path) || !ReadFileHook) continue;
    TRef<TStream> stream;
    try {
      stream = ReadFileHook(path);
    } catch (const Exception&) {
      continue;
    }
    if (stream) return New<TStylesStore>(stream.get(), section);
  }
  // The built-in text is used when no candidate file gave a stream.
  TRef<TStringStream> text = New<TStringStream>(AnsiString(DefaultStylesText));
  return New<TStylesStore>(text.get(), section);
}

TStylesStore* GetStylesStore(int32_t themeIndex) {
  TRef<TStylesStore>& store = Stores[themeIndex == 1 ? 1 : 0];
  if (!store) store = LoadStylesStore(themeIndex);
  // Fires only if no store could be made, since the built-in text otherwise always yields one.
  Assert(bool(store), u"\"styles.txt\" not found!", KvControlStylesUnit, 1010);
  return store.get();
}

// With the hook installed, light stores swap in the light button sections; DoneKvControlStyles
// removes it before releasing both stores.
void InitKvControlStyles() { StylesSectionHook = &LightThemeSection; }

void DoneKvControlStyles() {
  StylesSectionHook = nullptr;
  Stores[0].reset();
  Stores[1].reset();
}

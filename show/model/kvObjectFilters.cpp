/*
 * Holds the colour filters and scripted modifiers that hang off a key point as TObjectFilter
 * chains. CreateFilterFromNode looks the node's name up in a registry of factories, gives the
 * filter a translated caption and binds it to the node. BindNode reads the parameters again
 * whenever the node's "$rev" revision moves on, and SetParamText writes them back and raises that
 * revision. ApplyFilterChain runs the enabled filters over a colour look-up bitmap, each filter
 * mapping pixels through MapPixels. Parameter descriptions and the Colorization presets are built
 * once per caption language into shared caches behind one mutex and are dropped by
 * RefreshFilterParamCaches.
 */
#include "show/model/kvObjectFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "imaging/kvColors.h"
#include "imaging/kvHSLUtils.h"
#include "show/model/kvCalc.h"

namespace {

constexpr const char* FiltersUnit = "kvObjectFilters";

// With no hook installed, TranslateText hands back the default text unchanged; user is passed back
// to the hook on every call.
TTranslateHook TranslateHookProc = nullptr;
void* TranslateHookUser = nullptr;

}  // namespace

void SetTranslateHook(TTranslateHook hook, void* user) {
  TranslateHookProc = hook;
  TranslateHookUser = user;
}

UnicodeString TranslateText(UnicodeStringView section, UnicodeStringView key, UnicodeStringView defaultText) {
  if (TranslateHookProc) return TranslateHookProc(TranslateHookUser, section, key, defaultText);
  return UnicodeString(defaultText);
}

const char16_t* const DefaultLanguageName = u"English";
const TDefaultText SizeUnitTexts[4] = {{u"Common", u"Size_KB", u"KB"},
                                       {u"Common", u"Size_MB", u"MB"},
                                       {u"Common", u"Size_GB", u"GB"},
                                       {u"Common", u"Size_Byte", u"byte"}};

// Each entry is a name, then after ';' a colour text; "Custom" has no ';' and so no colour.
const char16_t* const ColorizationPresets[4] = {u"GrayScale;#808080", u"Sepia;155,130,99", u"Cyan;#6B7E92", u"Custom"};

// ---- base

void TObjectFilter::Dispose() {
  // The rest of the chain goes one filter at a time: a long chain read from
  // a show must not nest one release inside the other.
  TRef<TObjectFilter> rest = std::move(Next);
  // Each node whose only owner is this loop has its Next moved out before it is released, so
  // freeing it starts no further release. The walk stops at a node that something else still
  // holds, and that node then just loses this reference.
  while (rest && rest->GetRefCount() == 1) {
    TRef<TObjectFilter> after = std::move(rest->Next);
    rest = std::move(after);
  }
  rest = nullptr;
  TRefObject::Dispose();
}

// The base filter leaves the bitmap as it is.
void TObjectFilter::Apply(TSysBitmap*, int32_t, int32_t) {}

// An out-of-range stored value is clamped, not rejected: "bright" stored as 150 reads as 100.
int32_t TObjectFilter::ReadInt(UnicodeStringView key, int32_t defaultValue, int32_t low, int32_t high) const {
  return std::clamp(TIniItem::GetInt(TIniList::FindKey(FilterNode, key), defaultValue), low, high);
}

UnicodeString TObjectFilter::GetParamText(int32_t index) {
  TFilterParamInfoArray infos = GetParamInfos();
  // An index outside the filter's descriptions gives an empty text, and so does a combo value with
  // no caption.
  if (index < 0 || index >= int32_t(infos.size())) return UnicodeString();
  const TFilterParamInfo& info = infos[size_t(index)];
  TIniItem* key = FilterNode ? FilterNode->FindKeyBytes(info.Name) : nullptr;
  UnicodeString value = TIniItem::GetString(key);
  if (info.Type != fpCombo) return value;
  // Values and captions are paired by position, up to the shorter of the two lists.
  for (size_t i = 0; i < info.ComboValues.size() && i < info.ComboCaptions.size(); ++i)
    if (info.ComboValues[i] == value) return info.ComboCaptions[i];
  return UnicodeString();
}

int32_t TObjectFilter::SetParamText(int32_t index, UnicodeStringView text) {
  TFilterParamInfoArray infos = GetParamInfos();
  if (!FilterNode || index < 0 || index >= int32_t(infos.size())) return 0;
  const TFilterParamInfo& info = infos[size_t(index)];
  UnicodeString stored(text);
  if (info.Type == fpCombo) {
    size_t count = std::min(info.ComboValues.size(), info.ComboCaptions.size());
    size_t i = count;
    while (i > 0 && info.ComboCaptions[i - 1] != text) --i;
    if (i == 0) return 0;
    stored = info.ComboValues[i - 1];
  }
  TIniItem* key = FilterNode->FindKeyBytes(info.Name);
  if (!key) key = FilterNode->ForceKey(info.Name.ToUnicode());
  TByteString bytes;
  bytes.FromUnicode(stored);
  // Writing the same bytes again leaves the revision alone, so an edit that changes nothing does
  // not force the parameters to be read again.
  if (key->GetRawValue().View() == bytes.View()) return 0;
  key->SetRawValue(bytes);
  // LastReadRevision is not moved here, so the next BindNode sees a changed revision and calls
  // ReadParams.
  BumpRevision();
  return 1;
}

bool TObjectFilter::BindNode(TIniList* node) {
  // First binding: the filter adopts the node's id and its revision, creating a fresh GUID id when
  // the node has none.
  if (FilterId.IsEmpty()) {
    if (!node) return false;
    if (Caption.empty()) Caption = node->GetName();
    TIniItem* id = node->ForceKey(u"id");
    if (id->GetRawValue().IsEmpty()) {
      TGUID guid;
      NewGuid(guid);
      TByteString text;
      text.FromGuid(guid);
      id->SetRawValue(text);
    }
    FilterId = id->GetRawValue();
    FilterNode = node;
    FilterRevision = TIniItem::GetInt64(node->FindKey(u"$rev"), 0);
  } else {
    if (!node) return false;
    TIniItem* id = node->FindKey(u"id");
    // A node with another id, or whose "$rev" differs from the filter's revision, is refused, and
    // the filter stays on its old node.
    if (!id || id->GetRawValue().View() != FilterId.View()) return false;
    if (TIniItem::GetInt64(node->FindKey(u"$rev"), 0) != FilterRevision) return false;
    FilterNode = node;
  }
  // The Disable flag is read again on every successful bind, whether or not the parameters are.
  Disabled = TIniItem::GetBool(node->FindKey(u"Disable"), false);
  // LastReadRevision holds the revision plus one, so its start value of 0 forces a first read even
  // at revision 0. For example, a node at "$rev" 3 is read once and LastReadRevision becomes 4, so
  // later binds at revision 3 skip ReadParams.
  if (FilterRevision + 1 != LastReadRevision) {
    LastReadRevision = FilterRevision + 1;
    // A false ReadParams marks the filter invalid; the next successful read clears the flag.
    Invalid = !ReadParams();
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  ++FilterRevision;
  // Without a bound node, only the in-memory revision rises.
  if (FilterNode) FilterNode->ForceKey(u"$rev")->SetInt64(FilterRevision);
}

// ---- registry

namespace {

// One registry entry; the entries form a singly linked list through Next, newest first.
class TFilterInfo : public TRefObject {
 public:
  void Create(TObjectFilterFactory factory, UnicodeStringView name, UnicodeStringView caption) {
    TRefObject::Create();
    Factory = factory;
    Name = UnicodeString(name);
    // An empty caption falls back to the class name.
    Caption = caption.empty() ? Name : UnicodeString(caption);
  }
  TObjectFilterFactory Factory = nullptr;
  UnicodeString Name;
  UnicodeString Caption;
  TRef<TFilterInfo> Next;
};

TRef<TFilterInfo> FilterRegistry;

template <class T>
TRef<TObjectFilter> MakeFilter() {
  return New<T>();
}

}  // namespace

void RegisterFilterClass(TObjectFilterFactory factory, UnicodeStringView name, UnicodeStringView defaultCaption) {
  TRef<TFilterInfo> info = New<TFilterInfo>(factory, name, defaultCaption);
  // The new entry goes in front, so for a name registered twice CreateFilterFromNode finds the
  // later registration.
  info->Next = std::move(FilterRegistry);
  FilterRegistry = std::move(info);
}

void InitFilterRegistry() {
  RegisterFilterClass(&MakeFilter<TLevelsGenerator>, u"Levels", u"");
  RegisterFilterClass(&MakeFilter<TColorizationGenerator>, u"Colorization", u"");
  RegisterFilterClass(&MakeFilter<TBrightContrastGenerator>, u"BrightContrast", u"");
  RegisterFilterClass(&MakeFilter<THSLGenerator>, u"HSL", u"");
  RegisterFilterClass(&MakeFilter<TColorMultiply>, u"Colorisation2", u"");
  RegisterFilterClass(&MakeFilter<TDoubleColorMultiply>, u"Colorisation3", u"");
  RegisterFilterClass(&MakeFilter<TInvertColor>, u"Invert", u"");
}

// Entries are released one at a time from the head, so a long registry is never freed by nested
// releases.
void FreeFilterRegistry() {
  while (FilterRegistry) FilterRegistry = std::move(FilterRegistry->Next);
}

TRef<TObjectFilter> CreateFilterFromNode(TIniList* node) {
  if (!node) return nullptr;
  UnicodeString name = node->GetName();
  for (TFilterInfo* info = FilterRegistry.get(); info; info = info->Next.get()) {
    // The name comparison ignores letter case; the caption is looked up under "filter_" plus the
    // node's name as written.
    if (!SameText(info->Name, name)) continue;
    TRef<TObjectFilter> filter = info->Factory();
    filter->SetCaption(TranslateText(u"Objects", u"filter_" + name, info->Caption));
    // With a non-null node, a new filter's first bind always succeeds, so the result is not
    // checked.
    filter->BindNode(node);
    return filter;
  }
  return nullptr;
}

// ---- chains

TRef<TObjectFilter> LinkFilter(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain) {
  // A null filter leaves the chain as it is; otherwise whatever the filter's Next held is replaced
  // and released.
  if (!filter) return chain;
  filter->Next = std::move(chain);
  return filter;
}

TRef<TObjectFilter> ReverseFilterChain(TRef<TObjectFilter> head) {
  // Reverses in place by relinking each node in front of the result, without recursion; an empty
  // chain gives null.
  TRef<TObjectFilter> reversed;
  while (head) {
    TRef<TObjectFilter> rest = std::move(head->Next);
    head->Next = std::move(reversed);
    reversed = std::move(head);
    head = std::move(rest);
  }
  return reversed;
}

TRef<TObjectFilter> TakeFilterChainHead(TRef<TObjectFilter>& head) {
  TRef<TObjectFilter> taken = std::move(head);
  // With an empty chain, head stays null and null is returned.
  if (taken) head = std::move(taken->Next);
  return taken;
}

// Dropping the head reference releases the chain through Dispose, one node at a time when nothing
// else holds the nodes.
void FreeFilterChain(TRef<TObjectFilter>& head) { head = nullptr; }

uint8_t GetChainKind(TObjectFilter* head) {
  uint8_t kind = 0;
  for (TObjectFilter* f = head; f; f = f->Next.get()) {
    if (f->IsDisabled()) continue;
    uint8_t k = f->GetFilterKind();
    // Fires when a colour filter follows an enabled value modifier in chain order.
    Assert(!(kind == fkValue && k > fkValue), u"Error: Value filters can`t be combined", FiltersUnit, 1042);
    kind = std::max(kind, k);
    // Cube is the largest kind, so the rest of the chain cannot change the result.
    if (kind == fkCube) break;
  }
  return kind;
}

void ApplyFilterChain(TObjectFilter* head, TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  // Node order is the reverse of the chain.
  std::vector<TObjectFilter*> order;
  // The chain is singly linked from the newest node, so it is collected into a vector and walked
  // backwards: for a chain A → B → C, C runs first and A last.
  for (TObjectFilter* f = head; f; f = f->Next.get()) order.push_back(f);
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (!(*it)->IsDisabled()) (*it)->Apply(bitmap, width, rowCount);
}

namespace {

// The last enabled filter in node order is the first enabled one of the
// chain: its value is the one the whole walk would leave.
TObjectFilter* FirstEnabled(TObjectFilter* head) {
  for (TObjectFilter* f = head; f; f = f->Next.get())
    if (!f->IsDisabled()) return f;
  return nullptr;
}

}  // namespace

void EvaluateTimeModifiers(TObjectFilter* head, double& value) {
  // With no enabled modifier, value keeps what the caller passed in.
  if (TObjectFilter* f = FirstEnabled(head)) value = f->GetValue();
}

void EvaluateValueModifiers(TObjectFilter* head, float& value) {
  if (TObjectFilter* f = FirstEnabled(head)) value = float(f->GetValue());
}

UnicodeString FilterChainRevisionText(TObjectFilter* head) {
  int64_t sum = 0;
  for (TObjectFilter* f = head; f; f = f->Next.get()) sum += f->Revision();
  // A chain whose revisions sum to 0, including an empty chain, gives an empty text.
  if (sum < 1) return UnicodeString();
  TByteStringBuilder text;
  text.InsertInt64(-1, sum);
  return text.GetResult().ToUnicode();
}

// ---- parameter descriptions

namespace {

// Guards every parameter cache below and the cached language; CachedInfos, the Colorization
// getters and RefreshFilterParamCaches all take it.
std::mutex ParamCacheLock;
UnicodeString ParamCacheLanguage;
// Separates "no language seen yet" from an empty language name, so the first refresh always
// clears.
bool ParamCacheLanguageKnown = false;
TFilterParamInfoArray BrightContrastInfos, LevelsInfos, ColorizationInfos, HSLInfos;
TColorizationPresetList ColorizationPresetCache;

// The caption is translated under "filteropt_" plus the untranslated caption, with that caption as
// the default. Name is the node key that GetParamText and SetParamText look up.
TFilterParamInfo IntParam(const char* name, UnicodeStringView caption, double low, double high, double def,
                          uint8_t type = fpInt) {
  TFilterParamInfo info;
  info.Name = TByteString(name);
  info.Caption = TranslateText(u"Objects", u"filteropt_" + UnicodeString(caption), caption);
  info.Type = type;
  info.Minimum = low;
  info.Maximum = high;
  info.Default = def;
  return info;
}

TFilterParamInfoArray CachedInfos(TFilterParamInfoArray& cache, TFilterParamInfoArray (*make)()) {
  std::lock_guard<std::mutex> guard(ParamCacheLock);
  // Built once on first use. A copy is returned, so a later refresh that clears the cache does not
  // touch what callers hold.
  if (cache.empty()) cache = make();
  return cache;
}

// Copies row 0 into the rows after the computed ones, so that one computed
// row fills the whole strip.
void CopyFirstRow(TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  // Starts at row 1 even when rowCount is 0, so row 0 is then spread over the whole bitmap. Each
  // row copies width × 4 bytes because each pixel has four bytes.
  for (int32_t y = std::max(rowCount, 1); y < bitmap->Height; ++y)
    std::memcpy(bitmap->Row(y), bitmap->Row(0), size_t(width) * 4);
}

int32_t ClampByte(int32_t v) { return std::clamp(v, 0, 255); }

// Runs map on each pixel (B, G, R, A bytes) of the first rowCount rows'
// first width pixels, both cut to the bitmap, and makes the pixel opaque.
// fillStrip: those rows' first row is then copied into the rest.
template <typename TMap>
void MapPixels(TSysBitmap* bitmap, int32_t width, int32_t rowCount, bool fillStrip, TMap map) {
  // Cutting to the bitmap keeps the pointer walk inside each row and inside the row range.
  width = std::min(width, bitmap->Width);
  rowCount = std::min(rowCount, bitmap->Height);
  for (int32_t y = 0; y < rowCount; ++y) {
    uint8_t* p = bitmap->Row(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      map(p);
      p[3] = 255;
    }
  }
  // There is no strip fill when the cut width is 0, as the copy would move nothing.
  if (fillStrip && width > 0) CopyFirstRow(bitmap, width, rowCount);
}

}  // namespace

void RefreshFilterParamCaches() {
  // The hook is asked for the current language, with an empty section, key and default, before the
  // lock is taken, so the hook never runs under it. With no hook this gives an empty name.
  UnicodeString language = TranslateText(u"", u"", u"");
  std::lock_guard<std::mutex> guard(ParamCacheLock);
  if (ParamCacheLanguageKnown && language == ParamCacheLanguage) return;
  ParamCacheLanguage = language;
  ParamCacheLanguageKnown = true;
  // Cleared descriptions are rebuilt with the new language's captions on their next request.
  BrightContrastInfos.clear();
  LevelsInfos.clear();
  ColorizationInfos.clear();
  ColorizationPresetCache = {};
  HSLInfos.clear();
}

// ---- linear filters

void TLinearGenerator::Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  // Only the given rows are mapped; with strip fill the first of them is then copied over the rest
  // of the bitmap. Example: invert (K −1, D 255) turns a channel of 200 into 55.
  MapPixels(bitmap, width, rowCount, true, [this](uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      float v = K[c] * float(p[c]) + D[c];
      double t = std::trunc(double(v));
      p[c] = uint8_t(!(t >= 0) ? 0 : t > 255 ? 255 : t);  // NaN from a damaged "k" gives 0
    }
  });
}

bool TLinearGenerator::ReadParams() {
  float k = float(TIniItem::GetFloat(TIniList::FindKey(Node(), u"k"), 1));
  // "d" is a fraction of full scale: d = 0.2 becomes an offset of 51.
  float d = float(TIniItem::GetFloat(TIniList::FindKey(Node(), u"d"), 0) * 255);
  for (int c = 0; c < 3; ++c) {
    K[c] = k;
    D[c] = d;
  }
  return true;
}

bool TBrightContrastGenerator::ReadParams() {
  int32_t b = ReadInt(u"bright", 0, -100, 100);
  int32_t c = ReadInt(u"contrast", 0, -100, 100);
  // Here a = (100 − c) × π / 400 and k = cot a. Contrast 0 gives a = π/4 and k = 1; contrast 100
  // gives a = 0 and keeps k at 10000; contrast −100 gives a near π/2 and k at or near 0.
  float a = float((100 - c) * 3.141592653589793 * 0.0025);
  float k = 10000;
  if (std::fabs(a) > 0.001f) {
    k = float(std::cos(double(a)) / std::sin(double(a)));
    // The negated test also turns a NaN into 0.
    if (!(k >= 0)) k = 0;
    if (k > 10000) k = 10000;
  }
  // This gives d = b·k + 127.5·(1 − k), so the middle level 127.5 maps to 127.5 + b·k. For
  // example, bright 20 with contrast 0 gives k = 1 and d = 20.
  float d = (float(b) / 255.0f * k + (1.0f - k) * 0.5f) * 255.0f;
  for (int i = 0; i < 3; ++i) {
    K[i] = k;
    D[i] = d;
  }
  return true;
}

TFilterParamInfoArray TBrightContrastGenerator::GetParamInfos() {
  return CachedInfos(BrightContrastInfos, [] {
    return TFilterParamInfoArray{IntParam("Bright", u"Brightness", -100, 100, 0),
                                 IntParam("Contrast", u"Contrast", -100, 100, 0)};
  });
}

bool TInvertColor::ReadParams() {
  for (int i = 0; i < 3; ++i) {
    // Each channel maps v to 255 − v.
    K[i] = -1.0f;
    D[i] = 255.0f;
  }
  return true;
}

// ---- levels

bool TLevelsGenerator::ReadParams() {
  Low = ReadInt(u"Min", 0, 0, 255);
  int32_t m = ReadInt(u"Med", 0, -100, 100);
  int32_t high = ReadInt(u"Max", 255, 0, 255);
  // Scale maps Min..Max onto 0..1: Min 10 and Max 210 give 1/200, so a channel of 110 becomes 0.5.
  // Equal Min and Max use 1, so nothing is divided by zero.
  Scale = high == Low ? 1.0 : 1.0 / double(high - Low);
  // Gamma = (100 − m) / (m + 100): Med 0 gives 1 and Med 50 gives 1/3. Med −100 would divide by
  // zero and takes 10, and Med 100 gives 0, which is clamped up to 0.1.
  Gamma = m == -100 ? 10.0 : double(100 - m) / double(m + 100);
  Gamma = std::clamp(Gamma, 0.1, 10.0);
  return true;
}

void TLevelsGenerator::Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  MapPixels(bitmap, width, rowCount, true, [this](uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      // With Min above Max the scale is negative: x is kept in [0, 1] so
      // that the power never sees a negative base.
      double v = std::clamp(double(ClampByte(p[c] - Low)) * Scale, 0.0, 1.0);
      // The result is truncated, then held to 0..255.
      double out = std::trunc(0 + 255 * CalcPower(v, Gamma));
      p[c] = uint8_t(std::clamp(out, 0.0, 255.0));
    }
  });
}

TFilterParamInfoArray TLevelsGenerator::GetParamInfos() {
  return CachedInfos(LevelsInfos, [] {
    return TFilterParamInfoArray{IntParam("Min", u"Min", 0, 255, 0), IntParam("Med", u"Med", -100, 100, 0),
                                 IntParam("Max", u"Max", 0, 255, 255)};
  });
}

// ---- colorization family

bool TColorizationGenerator::ReadParams() {
  float amount = float(ReadInt(u"Amount", 100, 0, 100)) * 0.01f;
  // Amount 0..100 becomes Strength 0..256 (50 gives 128); the blends divide by 256 again.
  Strength = int32_t(std::nearbyint(double(amount) * 256));
  TARGB colour = StrToColor(TIniItem::GetRawValue(TIniList::FindKey(Node(), u"Color")));
  // The colour is kept as B, G, R to match the pixel byte order, so Colour[c] pairs with p[c].
  Colour[0] = BlueOf(colour);
  Colour[1] = GreenOf(colour);
  Colour[2] = RedOf(colour);
  return true;
}

// An enabled member of this family needs the colour cube.
uint8_t TColorizationGenerator::GetFilterKind() { return IsDisabled() ? GetChainKind(Next.get()) : uint8_t(fkCube); }

uint8_t TColorizationGenerator::Blend(uint8_t in, uint8_t colour, int32_t grey) const {
  // target = grey × colour / 128, so a grey of 128 gives the colour itself. Example: in 200,
  // colour 100 and grey 64 give target 50, and Strength 128 moves half-way: 200 + (128 × (−150)) /
  // 256 = 125.
  int32_t target = (grey * colour) >> 7;
  // Results above 255 are capped. With Strength at most 256 and a non-negative target, the result
  // is not below 0.
  return uint8_t(std::min(in + (Strength * (target - in)) / 256, 255));
}

uint8_t TColorMultiply::Blend(uint8_t in, uint8_t colour, int32_t) const {
  // target = in × colour / 256, a multiply. For example, in 200 and colour 128 give target 100
  // and, at full Strength, diff −25600.
  int32_t diff = Strength * (((in * colour) >> 8) - in);
  // Division in C++ rounds toward zero, so a negative diff is floored by hand: diff −100 gives
  // step −1, not 0.
  int32_t step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);  // floor
  return uint8_t(std::min(in + step, 255));
}

uint8_t TDoubleColorMultiply::Blend(uint8_t in, uint8_t colour, int32_t) const {
  // Doubles the multiply and caps it at 255 before blending; in 100 with colour 200 gives 156.
  int32_t target = std::min(255, (in * colour) >> 7);
  return uint8_t(std::min(in + (Strength * (target - in)) / 256, 255));
}

void TColorizationGenerator::Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  // Without strip fill only the given rows change. The grey is a fixed-point weighted sum of R, G
  // and B, shifted down by 16 bits.
  MapPixels(bitmap, width, rowCount, false, [this](uint8_t* p) {
    int32_t grey = (p[2] * 13933 + p[1] * 46871 + p[0] * 7471) >> 16;
    for (int c = 0; c < 3; ++c) p[c] = Blend(p[c], Colour[c], grey);
  });
}

namespace {

// The family's descriptions and presets, made together under the cache lock.
void BuildColorizationCaches() {
  // The caller holds ParamCacheLock. The descriptions and presets are built together and skipped
  // together, keyed on the descriptions being empty.
  if (!ColorizationInfos.empty()) return;
  ColorizationInfos = {IntParam("Color", u"Color", 0, 100, 0, fpColor), IntParam("Amount", u"Amount", 0, 100, 100)};
  TColorizationPresetList& list = ColorizationPresetCache;
  list = {};
  for (UnicodeStringView preset : ColorizationPresets) {
    // An entry without ';' ("Custom") gives split = its length, so the whole text is the name and
    // the colour text is empty. The min on the colour start keeps substr from starting past the
    // end.
    const size_t split = std::min(preset.find(u';'), preset.size());
    const UnicodeString name(preset.substr(0, split));
    list.Names.push_back(name);
    list.Captions.push_back(TranslateText(u"ColorCorrect", name, name));
    list.ColorTexts.emplace_back(preset.substr(std::min(split + 1, preset.size())));
  }
}

}  // namespace

TFilterParamInfoArray TColorizationGenerator::GetParamInfos() {
  // Locks here rather than through CachedInfos because the build fills two caches at once.
  std::lock_guard<std::mutex> guard(ParamCacheLock);
  BuildColorizationCaches();
  return ColorizationInfos;
}

TColorizationPresetList TColorizationGenerator::GetPresets() {
  std::lock_guard<std::mutex> guard(ParamCacheLock);
  BuildColorizationCaches();
  return ColorizationPresetCache;
}

UnicodeString TColorizationGenerator::GetCaption() {
  // A stored "Preset" name is appended to the caption, translated in section "ColorCorrect".
  UnicodeString preset = TIniList::ReadString(Node(), u"Preset", u"");
  if (preset.empty()) return Caption;
  return Caption + u": " + TranslateText(u"ColorCorrect", preset, preset);
}

int32_t TColorizationGenerator::SetParamText(int32_t index, UnicodeStringView text) {
  if (TObjectFilter::SetParamText(index, text) == 0) return 0;
  // An edited value no longer matches the preset, so the "Preset" key is extracted from the node.
  // The result 2 separates this case from a plain change (1).
  if (TIniItem* preset = TIniList::FindKey(Node(), u"Preset")) Node()->Extract(preset->GetIndex());
  return 2;
}

// ---- HSL

bool THSLGenerator::ReadParams() {
  // Hue degrees become 256ths of a turn (90 → 64); saturation and lightness percentages become
  // steps of 2.56 (50 → 128).
  HueShift = int32_t(std::nearbyint(ReadInt(u"Hue", 0, -180, 180) / 360.0 * 256));
  SatShift = int32_t(std::nearbyint(ReadInt(u"Saturation", 0, -100, 100) * 2.56));
  LightShift = int32_t(std::nearbyint(ReadInt(u"Lightness", 0, -100, 100) * 2.56));
  return true;
}

uint8_t THSLGenerator::GetFilterKind() { return IsDisabled() ? GetChainKind(Next.get()) : uint8_t(fkCube); }

void THSLGenerator::Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  MapPixels(bitmap, width, rowCount, false, [this](uint8_t* p) {
    // h, s and l start as R, G and B, and RGBToHSL255 converts them in place; HSLToRGB255 turns
    // them back the same way.
    int32_t h = p[2], s = p[1], l = p[0];
    RGBToHSL255(h, s, l);
    h += HueShift;
    // The shifted hue wraps around the 256-step circle: 250 + 64 = 314 becomes 58.
    if (h < 0) h += 256;
    if (h >= 256) h -= 256;
    // Saturation and lightness are clamped instead of wrapped.
    s = ClampByte(s + SatShift);
    l = ClampByte(l + LightShift);
    HSLToRGB255(h, s, l);
    p[2] = uint8_t(h);
    p[1] = uint8_t(s);
    p[0] = uint8_t(l);
  });
}

TFilterParamInfoArray THSLGenerator::GetParamInfos() {
  return CachedInfos(HSLInfos, [] {
    return TFilterParamInfoArray{IntParam("Hue", u"Hue", -180, 180, 0),
                                 IntParam("Saturation", u"Saturation", -100, 100, 0),
                                 IntParam("Lightness", u"Lightness", -100, 100, 0)};
  });
}

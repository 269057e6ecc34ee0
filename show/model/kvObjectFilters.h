// Object filters: the Filter (colour filter) and Mod (scripted modifier)
// children of a key point. Both are TObjectFilter objects in singly linked
// chains owned by their head; each newly read filter is put in front, so a
// chain's head is the filter of the last node. A colour filter transforms a
// colour look-up table (a 256 × 16 strip or the 32 × 1024 colour cube, 32
// bits per pixel, bytes B, G, R, A), never the object's picture.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "core/kvIni.h"
#include "imaging/SysBitmap.h"

// Translation of captions: the hook's answer when one is installed, else
// the default. The player installs none.
using TTranslateHook = UnicodeString (*)(void* user, UnicodeStringView section, UnicodeStringView key,
                                         UnicodeStringView defaultText);
void SetTranslateHook(TTranslateHook hook, void* user);
UnicodeString TranslateText(UnicodeStringView section, UnicodeStringView key, UnicodeStringView defaultText);

// Texts the size formatting of other units asks the hook for, with their
// defaults; the language name is the default of the hook's language text.
struct TDefaultText {
  const char16_t* Section;
  const char16_t* Key;
  const char16_t* Text;
};
extern const char16_t* const DefaultLanguageName;
extern const TDefaultText SizeUnitTexts[4];  // KB, MB, GB, byte

// Parameter types, as a modifier's "pinfo" names them.
enum : uint8_t { fpString = 0, fpInt = 1, fpFloat = 2, fpColor = 3, fpCombo = 4 };

struct TFilterParamInfo {
  TByteString Name;  // the node key
  UnicodeString Caption;
  uint8_t Type = fpInt;
  double Minimum = 0;
  double Maximum = 0;
  double Default = 0;
  std::vector<UnicodeString> ComboValues;
  std::vector<UnicodeString> ComboCaptions;
};
using TFilterParamInfoArray = std::vector<TFilterParamInfo>;

// Filter kinds: a value modifier, a per-channel colour filter (a strip
// expresses it), a colour filter that needs the colour cube.
enum : uint8_t { fkValue = 1, fkChannel = 2, fkCube = 3 };

class TObjectFilter : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Transforms pixels 0..width − 1 of rows 0..rowCount − 1 in place.
  virtual void Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount);
  virtual double GetValue() { return 0; }
  virtual bool ReadParams() = 0;
  virtual uint8_t GetFilterKind() { return fkChannel; }
  virtual int32_t GetParamCount() { return 0; }
  virtual TFilterParamInfoArray GetParamInfos() { return {}; }
  virtual UnicodeString GetCaption() { return Caption; }
  // The node's text of the parameter; a combo value gives its caption.
  virtual UnicodeString GetParamText(int32_t index);
  // Stores the text (a combo caption stores its value): 0 when nothing
  // changed (or an unknown caption), else 1 and the revision is raised.
  virtual int32_t SetParamText(int32_t index, UnicodeStringView text);

  // Binds the filter to a node: a new filter takes the node's "id" (made
  // when missing) and "$rev"; a bound one accepts only a node with its id
  // and revision. Parameters are read again when the revision changed.
  bool BindNode(TIniList* node);
  // Raises the revision and writes it to "$rev".
  void BumpRevision();

  const TByteString& Id() const { return FilterId; }
  TIniList* Node() const { return FilterNode; }
  int64_t Revision() const { return FilterRevision; }
  bool IsInvalid() const { return Invalid; }
  bool IsDisabled() const { return Disabled; }
  void SetCaption(UnicodeString caption) { Caption = std::move(caption); }

  TRef<TObjectFilter> Next;  // the rest of the chain (owned)

 protected:
  void Dispose() override;
  // Reads an integer parameter of the node, clamped.
  int32_t ReadInt(UnicodeStringView key, int32_t defaultValue, int32_t low, int32_t high) const;

  UnicodeString Caption;

 private:
  TByteString FilterId;
  TIniList* FilterNode = nullptr;
  int64_t FilterRevision = 0;
  int64_t LastReadRevision = 0;
  bool Invalid = false;
  bool Disabled = false;
};

using TObjectFilterFactory = TRef<TObjectFilter> (*)();

void RegisterFilterClass(TObjectFilterFactory factory, UnicodeStringView name, UnicodeStringView defaultCaption);
// Registers the seven colour filters (unit start) and frees the registry.
void InitFilterRegistry();
void FreeFilterRegistry();
// A filter of the class registered under the node's name (ignoring case),
// bound to the node; null for an unknown name.
TRef<TObjectFilter> CreateFilterFromNode(TIniList* node);

// Chain operations.
TRef<TObjectFilter> LinkFilter(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain);
TRef<TObjectFilter> ReverseFilterChain(TRef<TObjectFilter> head);
// Detaches the head: head becomes the rest, the old head is returned alone.
TRef<TObjectFilter> TakeFilterChainHead(TRef<TObjectFilter>& head);
void FreeFilterChain(TRef<TObjectFilter>& head);
// The largest kind of the enabled filters (stopping at the cube kind); 0
// for none. Value modifiers mixed with colour filters are an assertion
// failure.
uint8_t GetChainKind(TObjectFilter* head);
// Applies the enabled filters in node order (the head last).
void ApplyFilterChain(TObjectFilter* head, TSysBitmap* bitmap, int32_t width, int32_t rowCount);
// The value of the last enabled modifier in node order; the result stays
// when every modifier is disabled.
void EvaluateTimeModifiers(TObjectFilter* head, double& value);
void EvaluateValueModifiers(TObjectFilter* head, float& value);
// The sum of the chain's revisions as text; empty below 1.
UnicodeString FilterChainRevisionText(TObjectFilter* head);

// Drops the cached parameter descriptions when the language changed.
void RefreshFilterParamCaches();

// The colour filters.
class TLinearGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) override;
  bool ReadParams() override;

 protected:
  float K[3] = {1, 1, 1};  // per channel B, G, R
  float D[3] = {0, 0, 0};
};

class TBrightContrastGenerator : public TLinearGenerator {
 public:
  bool ReadParams() override;
  int32_t GetParamCount() override { return 2; }
  TFilterParamInfoArray GetParamInfos() override;
};

class TInvertColor : public TLinearGenerator {
 public:
  bool ReadParams() override;
};

class TLevelsGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) override;
  bool ReadParams() override;
  int32_t GetParamCount() override { return 3; }
  TFilterParamInfoArray GetParamInfos() override;

 private:
  int32_t Low = 0;
  double Scale = 1;
  double Gamma = 1;
};

// The Colorization family's presets side by side: names, their captions
// (translated in section "ColorCorrect") and colour texts (empty for one
// without a colour).
struct TColorizationPresetList {
  std::vector<UnicodeString> Names;
  std::vector<UnicodeString> Captions;
  std::vector<UnicodeString> ColorTexts;
};

class TColorizationGenerator : public TObjectFilter {
 public:
  // Built with the parameter descriptions and dropped with them.
  static TColorizationPresetList GetPresets();

  void Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) override;
  bool ReadParams() override;
  uint8_t GetFilterKind() override;
  int32_t GetParamCount() override { return 2; }
  TFilterParamInfoArray GetParamInfos() override;
  UnicodeString GetCaption() override;
  // A changed value no longer matches a preset: "Preset" goes, result 2.
  int32_t SetParamText(int32_t index, UnicodeStringView text) override;

 protected:
  virtual uint8_t Blend(uint8_t in, uint8_t colour, int32_t grey) const;
  int32_t Strength = 256;  // amount × 256
  uint8_t Colour[3] = {};  // B, G, R
};

class TColorMultiply : public TColorizationGenerator {
 protected:
  uint8_t Blend(uint8_t in, uint8_t colour, int32_t grey) const override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
 protected:
  uint8_t Blend(uint8_t in, uint8_t colour, int32_t grey) const override;
};

class THSLGenerator : public TObjectFilter {
 public:
  void Apply(TSysBitmap* bitmap, int32_t width, int32_t rowCount) override;
  bool ReadParams() override;
  uint8_t GetFilterKind() override;
  int32_t GetParamCount() override { return 3; }
  TFilterParamInfoArray GetParamInfos() override;

 private:
  int32_t HueShift = 0;
  int32_t SatShift = 0;
  int32_t LightShift = 0;
};

// The preset texts of the Colorization family: name and optional colour.
extern const char16_t* const ColorizationPresets[4];

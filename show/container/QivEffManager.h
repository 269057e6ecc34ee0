// The project's transitions as object-text nodes. Section Main holds the
// object TheEffect (type AnEffect): the project default, whose key time is
// the default transition time and whose child objects are the transition
// definitions, one per name (dissolve, hourhand, custom, ...). Every slide
// section holds its own TheEffect: a reference whose key ref names the
// definition it uses and whose other keys override the definition's.
//
// The manager gives indexed access to the definitions (the project's, then
// the built-ins "default", "defowntime" and "quick" it lacks), one
// description per definition and per slide, and answers a slide's
// transition time, a key's effective value, whether a definition is
// enabled, its family index and, for custom transitions, the variants the
// user properties select. Reading creates the nodes a project lacks
// (TheEffect with time 2000, slide references to "default" when a slide's
// description is asked for, variant keys and sections, the time of
// "defowntime" references); a slide's transition time alone makes none.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"

class TQIVEffectManager;

// The description of one definition or one slide's reference.
class TEffectProp : public TRefObject {
 public:
  // Takes a reference on node.
  void Create(TQIVEffectManager* manager, TIniList* node);

  bool IsReference();
  // The definition a reference names: the project's child or the built-in
  // of that name. Only one level is followed: a reference that names
  // another reference names nothing. Null for a definition.
  TEffectProp* GetDefinition();
  // For a reference the text of ref, for a definition the node's name;
  // case-folded.
  UnicodeString GetName();
  // The node's own key (a definition's time is its parent's); created
  // when asked.
  TIniItem* GetItem(UnicodeStringView key, bool create);
  // The effective value of a key (own, then the definition's or the
  // project default's), as stored.
  TByteString ReadValue(UnicodeStringView key);
  UnicodeString ReadText(UnicodeStringView key) { return ReadValue(key).ToUnicode(); }
  // 0 off, 1 partly on, 2 fully on.
  int32_t IsEnabled();
  // The family index: 0 default, 1 defowntime, 2 dissolve, 3 quick,
  // 4 hourhand, ... 13 swap, anything else custom.
  int32_t GetEffectIndex();
  // Transition time in milliseconds.
  virtual int32_t GetTime();

  // Custom transitions.
  int32_t GetVariantCount();
  bool IsVariantChecked(int32_t variant);
  // "slide_" + one text of options per field ("slide_010_10"), "slide_1"
  // without fields (variant 0 only); empty when the variant has none.
  UnicodeString GetVariantKey(int32_t variant);
  // The section effect_ + the value of the variant key; made with create.
  virtual TIniList* GetVariantNode(int32_t variant, bool create);
  // The section effect_ + id, found or (with create) made; a reference
  // answers through its definition.
  virtual TIniList* GetEffectSection(UnicodeStringView id, bool create);
  // A stand-alone copy of the variant section with the user properties
  // applied and the background options written; the caller owns it. Null
  // when the variant has no section.
  TRef<TIniSection> CreateVariantSection(int32_t variant);
  virtual void WriteBackgroundOptions(TIniList* section);

  TIniList* GetNode() const { return Node.get(); }
  const std::vector<UnicodeString>& GetKeys();

 protected:
  void Dispose() override;

 private:
  friend class TQIVEffectManager;

  // The definition's section fields; none for "checked" or an empty value.
  std::vector<UnicodeString> SectionFields();
  void ApplyUserProperties(TIniList* section);

  std::vector<UnicodeString> Keys;
  bool KeysRead = false;
  int32_t RefState = 0;  // 0 not yet known, 1 reference, -1 definition
  TQIVEffectManager* Manager = nullptr;
  TRef<TIniList> Node;
};

class TQIVEffectManager : public TRefObject {
 public:
  // A null project is an assertion failure. Width and height below 1 are
  // read from the project (1920 x 1080 by default).
  void Create(TIniFile* project, int32_t width, int32_t height);

  // The project's slide count, read once (until Clear): every slide's
  // effect asks for it.
  virtual int32_t GetSlideCount();
  virtual int32_t GetScreenWidth() { return ScreenWidth; }
  virtual int32_t GetScreenHeight() { return ScreenHeight; }
  virtual TIniFile* GetIni() { return Project; }
  virtual TRef<TEffectProp> CreateSlideEffect(int32_t index);
  virtual TRef<TEffectProp> CreateEffectProp(TIniList* node);
  virtual void Changed() {}
  virtual void Clear();
  virtual bool DeleteEffectProp(TEffectProp* prop);
  virtual UnicodeString GetEffectPath();
  virtual UnicodeString GetEffectFileName() { return {}; }

  // Main's TheEffect, made with time 2000 when missing.
  TIniObject* GetTheEffect();
  int32_t GetEffectCount();
  // Definition index: the project's first, then the missing built-ins in
  // the order default, defowntime, quick; null out of range.
  TEffectProp* GetEffect(int32_t index);
  TEffectProp* FindEffect(UnicodeStringView name);
  // Slide index's reference (made with ref "default" when the slide
  // section lacks one); null out of range or without a slide section.
  TEffectProp* GetSlideEffect(int32_t index);
  // Index below 0: the default time; else the slide's transition time.
  int32_t GetEffectTime(int32_t index);
  UnicodeString GetDefaultTimeText();
  bool AnyEnabled();

  bool ReadOnly = false;
  UnicodeString BaseFolder;
  bool IncludeBuiltins = false;

 protected:
  void Dispose() override;

 private:
  // The built-in named name ("default", "defowntime", "quick"), made on
  // first use; null for any other name.
  TEffectProp* GetBuiltin(UnicodeStringView name);
  // The built-ins the project lacks, in their order.
  std::vector<int32_t> MissingBuiltins();

  std::vector<TRef<TEffectProp>> Definitions;
  std::vector<TRef<TEffectProp>> SlideEffects;
  TIniFile* Project = nullptr;
  std::atomic<int32_t> KnownSlideCount{-1};
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  TRef<TEffectProp> Builtins[3];
};

// The object properties tree of a slide: one node per object block of the
// slide's object text, with the object's key points. Every frame a node
// turns the slide time into its fifteen animated values through the key
// points, the time modifiers of each parameter group and the value
// modifiers of each parameter. Reloading keeps every node whose GUID
// reappears, so a rebuilt slide keeps its objects and their resources.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "core/kvByteStringLists.h"
#include "core/kvIni.h"
#include "show/model/kvQivObjectMod.h"

// Object kinds, from the type name of an object block.
enum : uint8_t {
  okNone = 0,
  okFrame = 1,
  okBox = 2,
  okSplitter = 3,
  okImage = 4,
  okAniImage = 5,
  okText = 6,
  okButton = 7,
  okVideo = 8,
  okViewport = 9,
  okMaskStencil = 10,
  okMaskContent = 11,
};
uint8_t ObjectKindFromTypeName(const TByteString& typeName);
uint8_t ObjectKindFromName(UnicodeStringView name);
// "Frame", "Box", ...; empty for kinds without a name (0, 5, beyond 11).
UnicodeString ObjectKindName(uint8_t kind);
// A child block with the type name "KeyPoint" (any case).
bool IsKeyPointNode(const TIniList* node);

// The animated parameters: fifteen rows in eight groups.
constexpr int32_t ParamRowCount = 15;
constexpr int32_t ParamGroupCount = 8;
enum : int32_t {
  pgOpacity = 0,
  pgPos = 1,
  pgScale = 2,
  pgAngle = 3,
  pgCenter = 4,
  pgBlur = 5,
  pgColor = 6,
  pgFrame = 7,
};
enum : int32_t { prFrameS = 12, prFrameX = 13, prFrameY = 14 };

struct TKeyFrameParam {
  int32_t Group;
  int32_t Index;
  const char16_t* Name;
  const char16_t* Key;  // null for the second field of a shared key
  int32_t Component;    // 0, or the distance back to the row holding the key
  double UnitScale;
  float Default;
};
// Fifteen rows and a terminator whose group is 255.
extern const TKeyFrameParam KeyFrameParams[ParamRowCount + 1];
extern const char16_t* const ParamGroupNames[ParamGroupCount];

// Start-up checks of the two tables (assertion failures with the texts and
// lines of the unit); the first also derives the group ranges and the
// shared-key fields.
void CheckKeyFrameTable();
void CheckObjectKindNames();

// The group whose name equals source[start, start + count) ignoring case,
// else -1; the row of the group whose name equals the whole text, else -1.
int32_t FindParamGroup(const TByteString& source, int32_t start, int32_t count);
int32_t FindParamInGroup(int32_t group, const TByteString& source, int32_t start, int32_t count);
// A modifier's destination: Group.Param gives (group, row); Group.t (or T)
// gives (group, −1); false for anything else.
bool ParseModTarget(const TByteString& text, int32_t& group, int32_t& row);

// The slide's times in milliseconds: Span (to the end of the transition
// into the next slide), the incoming and the outgoing transition.
struct TSlideTimes {
  int32_t Span = 0;
  int32_t EffectIn = 0;
  int32_t EffectOut = 0;
};

enum : uint8_t { koSlideBegin = 0, koPrevEffectEnd = 1, koNextEffectBegin = 2, koSlideEnd = 3 };

class TQivObjectProps;

class TQivKeyFrame : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  void LoadFromNode(TIniObject* node);
  // The row's value and whether this key point carries the row's group
  // (else the row's default). A row above 14 is an assertion failure.
  float GetParamValue(int32_t row, bool* present = nullptr);
  // Writes the row's key (ignored for kinds without animation), sets the
  // group's bit in "grps" and raises the owner's change counter.
  void SetParamValue(int32_t row, float value);
  double GetOriginOffset(uint8_t origin) const;
  // 1 / (Span − Time) while the slide's end is ahead, else 0.
  double GetEndRate() const;
  int32_t GetModifierCount() const { return int32_t(Modifiers.size()); }

  TQivObjectProps* Owner() const { return FrameOwner; }
  int32_t Index() const { return FrameIndex; }
  TIniObject* Node() const { return FrameNode; }
  uint8_t Origin() const { return FrameOrigin; }
  uint32_t Groups() const { return FrameGroups; }
  bool Has(int32_t group) const { return (FrameGroups >> group) & 1; }
  const TModList& TimeMods() const { return TimeModList; }
  const TModList& ValueMods() const { return ValueModList; }
  TObjectFilter* Filters() const { return FilterChain.get(); }

  double Time = 0;

 protected:
  void Dispose() override;

 private:
  friend class TQivObjectProps;
  void ReleaseModifiers();
  void ParseValues();
  // Every row's value as this key frame holds it (defaults where missing).
  const float* CachedValues();

  TQivObjectProps* FrameOwner = nullptr;
  int32_t FrameIndex = 0;
  TIniObject* FrameNode = nullptr;
  uint8_t FrameOrigin = 0;
  uint32_t FrameGroups = 0;
  TCommaList Components[2];               // "Position", "CenterPos"
  std::vector<TQivObjectMod*> Modifiers;  // owned by the chains
  TModList TimeModList;
  TModList ValueModList;
  TRef<TObjectFilter> FilterChain;
  // Values parsed from the node, valid while the owner's change counter
  // equals CacheStamp: evaluation reads them without parsing text.
  float Cached[ParamRowCount] = {};
  int32_t CacheStamp = -1;
};

struct TGroupSegment {
  int32_t First = 0;
  int32_t Last = -1;
  int32_t Current = 0;
  int32_t Next = 0;
  double Rate = 0;
  double Fraction = 0;
};

// Child nodes in document order with a lazily built index by GUID.
class TQivObjectPropsList {
 public:
  int32_t Count() const { return int32_t(Items.size()); }
  TQivObjectProps* Get(int32_t index) const {
    return index >= 0 && index < Count() ? Items[size_t(index)].get() : nullptr;
  }
  void Add(TRef<TQivObjectProps> node);
  // The first entry from start on with the GUID (byte for byte); null for an
  // empty GUID or list. A start beyond the count is an assertion failure.
  int32_t FindByGuid(const TByteString& guid, int32_t start);
  TRef<TQivObjectProps> Take(int32_t index);
  void Clear();
  std::vector<TRef<TQivObjectProps>>& Entries() { return Items; }

 private:
  void BuildIndex();

  std::vector<TRef<TQivObjectProps>> Items;
  std::vector<int32_t> Index;  // links by entry (index + 1), then bucket heads
  int32_t IndexCapacity = 0;
};

class TQivObjectProps : public TRefObject {
 public:
  void Create();

  // (Re)reads this node and its subtree from an object block.
  void Load(TIniObject* node, const TSlideTimes& times);
  // New slide times; every key time of the subtree is scaled by scale
  // (values below 1e-4 mean 1).
  void SetTiming(const TSlideTimes& times, float scale);
  // The values at a slide-relative time in milliseconds.
  void Evaluate(double time, bool recurse);
  double GetDeltaTime(int32_t i) const { return DeltaTime[i & 1] * TimeScale; }
  // Aspect correction of the zoomed frame for a content of size (w, h).
  void ApplyAspect(float width, float height);
  TIniItem* FindKey(UnicodeStringView name) const;
  UnicodeString ReadString(UnicodeStringView name, UnicodeStringView defaultValue) const;
  TIniItem* ForceKey(UnicodeStringView name);
  void SetParamValue(int32_t row, float value) {
    if (row >= 0 && row < ParamRowCount) Values[size_t(row)] = value;
  }
  TQivKeyFrame* AddKeyFrame();
  // Removes the key frame (the change counter rises).
  void DeleteKeyFrame(int32_t index);
  void SortKeyFrames();
  void ReadKind();
  void Clear();

  TIniObject* Node() const { return PropsNode; }
  const TByteString& Guid() const { return PropsGuid; }
  const TByteString& Name() const { return PropsName; }
  uint8_t Kind() const { return PropsKind; }
  TQivObjectProps* Parent() const { return PropsParent; }
  int32_t IndexInParent() const { return PropsIndex; }
  int32_t ChildCount() const { return Children.Count(); }
  TQivObjectProps* Child(int32_t index) const { return Children.Get(index); }
  int32_t KeyFrameCount() const { return int32_t(KeyFrames.size()); }
  TQivKeyFrame* KeyFrame(int32_t index) const {
    return index >= 0 && index < KeyFrameCount() ? KeyFrames[size_t(index)] : nullptr;
  }
  // The values are the same at every time: no key point, or one without
  // modifiers.
  bool HoldsValues() const { return KeyFrames.empty() || (KeyFrames.size() == 1 && KeyFrames[0]->GetModifierCount() == 0); }
  int32_t ChangeCounter() const { return Changes; }
  void RaiseChanges() { ++Changes; }
  int32_t SyncedCounter() const { return Synced; }
  void MarkSynced() { Synced = Changes; }
  const TGroupSegment& Segment(int32_t group) const { return Segments[size_t(group)]; }
  TGroupSegment& Segment(int32_t group) { return Segments[size_t(group)]; }
  float Value(int32_t row) const { return Values[size_t(row)]; }
  const TSlideTimes& Times() const { return SlideTimes; }
  double LastTime() const { return LastEvaluated; }
  TByteRange TimeModRange() const { return TimeRange; }
  TByteRange ValueModRange() const { return ValueRange; }

  float UnitScaleX = 0.01f;
  float UnitScaleY = 0.01f;
  double TimeScale = 1;
  // The show object built for this node (released with the node).
  TRef<TRefObject> Object;

 protected:
  void Dispose() override;

 private:
  friend class TQivKeyFrame;
  void ReleaseKeyFrames(int32_t from);
  void ResetSegments();
  void InitSegment(int32_t group);
  void UpdateModRanges();
  void UpdateGroupSegment(int32_t group, double time);
  // The rows of a group from its segment: linear between the two key
  // frames around the time, pan rows in zoom-scaled space.
  void EvaluateGroupRows(int32_t group);
  void EvaluateOneKeyFrame(double time, bool changed);

  TQivObjectPropsList Children;
  TIniObject* PropsNode = nullptr;
  TByteString PropsGuid;
  TByteString PropsName;
  uint8_t PropsKind = 0;
  TQivObjectProps* PropsParent = nullptr;
  int32_t PropsIndex = 0;
  std::vector<TQivKeyFrame*> KeyFrames;  // each holds one reference
  int32_t Changes = 0;
  int32_t Synced = 0;
  int32_t SeenChanges = 0;
  TGroupSegment Segments[ParamGroupCount];
  float Values[ParamRowCount] = {};
  double LastEvaluated = -1;
  TSlideTimes SlideTimes;
  TByteRange TimeRange;
  TByteRange ValueRange;
  double DeltaTime[2] = {};
};

// The resolver a key point gives its modifiers (user: the owner node).
TRef<TCalcFunc> CreateParamGetter(void* props, const TByteString& source, int32_t start, int32_t length,
                                  int32_t timeFlag);

class TTimeGetter : public TParamGetter {
 public:
  void Create(const TByteString& name, TQivObjectProps* props, int32_t group);
  void Evaluate(TCalcStack& stack) override { stack.Push(GetValue()); }
  double GetValue() override { return Props->Segment(Group).Fraction; }
  void SetValue(double value) override { Props->Segment(Group).Fraction = value; }

 private:
  TQivObjectProps* Props = nullptr;
  int32_t Group = 0;
};

class TFieldGetter : public TParamGetter {
 public:
  void Create(const TByteString& name, TQivObjectProps* props, int32_t row);
  void Evaluate(TCalcStack& stack) override { stack.Push(GetValue()); }
  double GetValue() override { return Props->Value(Row); }
  void SetValue(double value) override { Props->SetParamValue(Row, float(value)); }

 private:
  TQivObjectProps* Props = nullptr;
  int32_t Row = 0;
};

// Unit start: the two table checks, in this order.
void InitQivObjectProps();

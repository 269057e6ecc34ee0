/*
 * Builds the tree of object property nodes from a show's ini blocks and computes each node's
 * parameter values at a given time. Each node reads its kind, its key points and its child nodes.
 * Key frames read their values from a static parameter table whose group ranges and shared-key
 * fields are derived once by CheckKeyFrameTable, so InitQivObjectProps must run before any lookup.
 * Load reuses existing children by GUID and existing frames by position. Evaluate then moves each
 * group's segment between the frames that carry it, interpolates the rows, and runs the time and
 * value modifier chains that LoadFromNode bound. The Changes counter, compared with SeenChanges
 * and with each frame's CacheStamp, decides when segments and cached values are rebuilt.
 */
#include "show/model/kvQivObjectProps.h"

#include <algorithm>
#include <cmath>

#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"

namespace {

// Unit name that most Asserts and the overflow log here report.
constexpr const char* PropsUnit = "kvQivObjectProps";
// The most objects one block holds (a slide or a group): far above any
// show, while a few hundred kilobytes of deflated project can hold millions.
constexpr int32_t MaxChildObjects = 100000;

}  // namespace

// ---- kinds

namespace {

// Indexed by kind value: ObjectKindName reads it directly, and CheckObjectKindNames skips the
// empty entries.
const char16_t* const KindNames[] = {u"",     u"Frame",  u"Box",   u"Splitter", u"Image",       u"",
                                     u"Text", u"Button", u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};

// True only when the whole name matches, since CompareText returns 0 on a match.
bool NameIs(const TByteString& name, const char16_t* candidate) { return name.CompareText(candidate) == 0; }

}  // namespace

// Dispatches on the first byte, folded to lower case by adding 32 to 'A'..'Z', so at most two full
// comparisons run per name. For example, "button" goes to 'b', fails Box and matches Button. Empty
// or unknown names give okNone.
uint8_t ObjectKindFromTypeName(const TByteString& typeName) {
  if (typeName.IsEmpty()) return okNone;
  uint8_t first = typeName.GetByte(0);
  if (first >= 'A' && first <= 'Z') first = uint8_t(first + 32);
  switch (first) {
    case 'a':
      return NameIs(typeName, u"AniImage") ? okAniImage : okNone;
    case 'b':
      if (NameIs(typeName, u"Box")) return okBox;
      return NameIs(typeName, u"Button") ? okButton : okNone;
    case 'f':
      return NameIs(typeName, u"Frame") ? okFrame : okNone;
    case 'i':
      return NameIs(typeName, u"Image") ? okImage : okNone;
    case 'm':
      if (NameIs(typeName, u"MaskStencil")) return okMaskStencil;
      return NameIs(typeName, u"MaskContent") ? okMaskContent : okNone;
    case 's':
      return NameIs(typeName, u"Splitter") ? okSplitter : okNone;
    case 't':
      return NameIs(typeName, u"Text") ? okText : okNone;
    case 'v':
      if (NameIs(typeName, u"Video")) return okVideo;
      return NameIs(typeName, u"Viewport") ? okViewport : okNone;
  }
  return okNone;
}

// Converts to bytes so UI names go through the same matcher the loader uses.
uint8_t ObjectKindFromName(UnicodeStringView name) {
  TByteString bytes;
  bytes.FromUnicode(name);
  return ObjectKindFromTypeName(bytes);
}

// Kinds past the table give an empty name, as do kinds whose entry is empty.
UnicodeString ObjectKindName(uint8_t kind) { return kind < std::size(KindNames) ? KindNames[kind] : u""; }

// A null node is never a key point.
bool IsKeyPointNode(const TIniList* node) { return node && node->GetRawValue().CompareText(u"KeyPoint") == 0; }

// Each named kind must parse back to its own index, which keeps KindNames and
// ObjectKindFromTypeName in step.
void CheckObjectKindNames() {
  for (uint8_t kind = 0; kind < std::size(KindNames); ++kind)
    if (KindNames[kind][0] != 0) Assert(ObjectKindFromName(KindNames[kind]) == kind, u"", PropsUnit, 555);
}

// ---- parameter table

const TKeyFrameParam KeyFrameParams[ParamRowCount + 1] = {
    {0, 0, u"Opacity", u"Opacity", 0, 0.01, 100},   {1, 1, u"Pos.X", u"Position", 0, 0.01, 0},
    {1, 2, u"Pos.Y", nullptr, 1, 0.01, 0},          {1, 3, u"Pos.Z", u"ZPos", 0, 0.01, 0},
    {2, 4, u"Scale.X", u"ScaleX", 0, 0.01, 100},    {2, 5, u"Scale.Y", u"ScaleY", 0, 0.01, 100},
    {3, 6, u"Angle", u"Angle", 0, 1.0 / 360, 0},    {3, 7, u"Angle.X", u"AngleX", 0, 1.0 / 360, 0},
    {3, 8, u"Angle.Y", u"AngleY", 0, 1.0 / 360, 0}, {4, 9, u"Center.X", u"CenterPos", 0, 0.01, 0},
    {4, 10, u"Center.Y", nullptr, 1, 0.01, 0},      {5, 11, u"Blur", u"Blur", 0, 0.01, 0},
    {7, 12, u"Frame.S", u"Zoom", 0, 0.01, 100},     {7, 13, u"Frame.X", u"OffsX", 0, 0.01, 0},
    {7, 14, u"Frame.Y", u"OffsY", 0, 0.01, 0},      {255, 15, nullptr, nullptr, 0, 0, 0},
};

// Order gives the group index that the Group field of KeyFrameParams uses. Color has no row in the
// table, so its derived row range stays empty.
const char16_t* const ParamGroupNames[ParamGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                          u"Center",  u"Blur", u"Color", u"Frame"};

namespace {

// Derived by CheckKeyFrameTable: the rows of each group, and for the rows of
// the two shared keys the key's number and the row's field in it.
struct TDerivedTable {
  // First row of each group; GroupEnd is one past its last, and lookups scan every row in between.
  int32_t GroupFirst[ParamGroupCount] = {};
  int32_t GroupEnd[ParamGroupCount] = {};
  int32_t SharedKey[ParamRowCount] = {};  // -1: a key of its own
  // Position of the row's value among the comma-separated fields of its shared key, 0 for a key of
  // its own; Pos.Y with Component 1 is field 1 of Position.
  int32_t Field[ParamRowCount] = {};
  // Row whose Key names the ini key: the row itself, or its holder for a shared field (Pos.Y maps
  // to Pos.X, whose key is Position).
  int32_t KeyRow[ParamRowCount] = {};
};
// Zero-filled until CheckKeyFrameTable copies its table in, so until then every group's row range
// is empty.
TDerivedTable Derived;

}  // namespace

// Builds into a local table and copies it to Derived after the asserts, walking rows up to the
// sentinel whose Group is 255. A row with Component c takes its key from row k − c; Center.Y (row
// 10, Component 1) shares CenterPos with row 9. Each holder gets the next shared-key number when
// first reached, so Position becomes key 0 and CenterPos key 1. These match Components[0] and [1]
// as LoadFromNode splits them.
void CheckKeyFrameTable() {
  TDerivedTable table;
  for (int32_t g = 0; g < ParamGroupCount; ++g) {
    table.GroupFirst[g] = 0;
    table.GroupEnd[g] = 0;
  }
  bool seen[ParamGroupCount] = {};
  int32_t sharedKeys = 0;
  for (int32_t k = 0; KeyFrameParams[k].Group != 255; ++k) {
    const TKeyFrameParam& p = KeyFrameParams[k];
    Assert(p.Index == k, u"Invalid qiv keyframe param index", PropsUnit, 575);
    Assert(p.UnitScale != 0, u"Invalid keyframe Value multiplier", PropsUnit, 576);
    Assert(p.Group >= 0 && p.Group < ParamGroupCount, u"Invalid Group Range", PropsUnit, 580);
    if (!seen[p.Group]) table.GroupFirst[p.Group] = k;
    seen[p.Group] = true;
    table.GroupEnd[p.Group] = k + 1;
    table.SharedKey[k] = -1;
    table.Field[k] = 0;
    table.KeyRow[k] = k;
    if (p.Component != 0) {
      int32_t holder = k - p.Component;
      Assert(holder >= 0 && KeyFrameParams[holder].Key != nullptr, u"", PropsUnit, 588);
      Assert(p.Key == nullptr, u"", PropsUnit, 595);
      if (table.SharedKey[holder] < 0) table.SharedKey[holder] = sharedKeys++;
      table.SharedKey[k] = table.SharedKey[holder];
      table.Field[k] = p.Component;
      table.KeyRow[k] = holder;
    }
  }
  // Two shared keys, matching the two comma lists each key frame splits.
  Assert(sharedKeys == 2, u"", PropsUnit, 601);
  Derived = table;
}

// Compares lengths first, so only an exact full-range match counts. Returns -1 when no group
// matches, for example when count is 0.
int32_t FindParamGroup(const TByteString& source, int32_t start, int32_t count) {
  for (int32_t g = 0; g < ParamGroupCount; ++g) {
    int32_t length = int32_t(std::char_traits<char16_t>::length(ParamGroupNames[g]));
    if (count == length && source.CompareTextRange(start, count, ParamGroupNames[g], 1, length) == 0) return g;
  }
  return -1;
}

// Candidates are full dotted names such as "Pos.X", so the range must include the group prefix.
// The result is a row index into KeyFrameParams, and an invalid group gives -1.
int32_t FindParamInGroup(int32_t group, const TByteString& source, int32_t start, int32_t count) {
  if (group < 0 || group >= ParamGroupCount) return -1;
  for (int32_t r = Derived.GroupFirst[group]; r < Derived.GroupEnd[group]; ++r) {
    const char16_t* name = KeyFrameParams[r].Name;
    int32_t length = int32_t(std::char_traits<char16_t>::length(name));
    if (count == length && source.CompareTextRange(start, count, name, 1, length) == 0) return r;
  }
  return -1;
}

// The part before the last dot picks the group. A name ending in ".t" or ".T" is a time target:
// row stays -1 and the result is true. Otherwise the full text must name a row of that group, so
// "Pos.X" gives group 1, row 1. With no dot FindLastDot returns the length, so "Blur" is found as
// group 5 and then as row 11 of it.
bool ParseModTarget(const TByteString& text, int32_t& group, int32_t& row) {
  int32_t length = text.Length();
  int32_t dot = FindLastDot(text, 0, length);
  group = FindParamGroup(text, 0, dot);
  row = -1;
  if (group < 0) return false;
  if (dot == length - 2 && (text.GetByte(dot + 1) == 't' || text.GetByte(dot + 1) == 'T')) return true;
  row = FindParamInGroup(group, text, 0, length);
  return row >= 0;
}

// ---- getters

void TTimeGetter::Create(const TByteString& name, TQivObjectProps* props, int32_t group) {
  TParamGetter::Create(name);
  Props = props;
  Group = group;
}

void TFieldGetter::Create(const TByteString& name, TQivObjectProps* props, int32_t row) {
  TParamGetter::Create(name);
  Props = props;
  Row = row;
}

// The resolver handed to each modifier, with user as the owning node; a null owner or an empty
// range gives null. Time names must be a whole group name such as "Pos". For value names the text
// before the last dot picks the group and the full range the row, so "Scale.Y" gives group 2, row
// 5.
TRef<TCalcFunc> CreateParamGetter(void* user, const TByteString& source, int32_t start, int32_t length,
                                  int32_t timeFlag) {
  auto* props = static_cast<TQivObjectProps*>(user);
  if (!props || length <= 0) return nullptr;
  TByteString name(source.CopyBytes(start, length, true));
  if (timeFlag) {
    int32_t group = FindParamGroup(source, start, length);
    if (group < 0) return nullptr;
    return New<TTimeGetter>(name, props, group);
  }
  int32_t dot = FindLastDot(source, start, length);
  // dot is an absolute position, so dot − start is the group's length; an unknown group makes
  // FindParamInGroup return -1.
  int32_t group = FindParamGroup(source, start, dot - start);
  int32_t row = FindParamInGroup(group, source, start, length);
  if (row < 0) return nullptr;
  return New<TFieldGetter>(name, props, row);
}

// ---- key frames

namespace {

// The position of the matched name here is what LoadFromNode stores as FrameOrigin.
const char16_t* const OriginNames[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin", u"SlideEnd"};

// "grps" after the owner's kind: no animation for splitters and masks, no
// colour or frame groups for kinds without a picture, no frame group for
// animated images, texts and buttons.
uint32_t MaskGroups(uint32_t groups, uint8_t kind) {
  if (kind == okSplitter || kind == okMaskStencil || kind == okMaskContent) return 0;
  // 0xC0 clears bits 6 and 7, the Color and Frame group indexes; any kind outside okImage..okVideo
  // loses them, okNone included.
  if (kind < okImage || kind > okVideo) return groups & ~uint32_t(0xC0);
  // 0x80 is the Frame group bit alone.
  if (kind == okAniImage || kind == okText || kind == okButton) return groups & ~uint32_t(0x80);
  return groups;
}

}  // namespace

// PrevEffectEnd maps to the in-effect length, NextEffectBegin to the span less the out-effect, and
// SlideEnd to the span; other origins and ownerless frames give 0. With span 10000 and EffectOut
// 500, NextEffectBegin is 9500.
double TQivKeyFrame::GetOriginOffset(uint8_t origin) const {
  if (!FrameOwner) return 0;
  const TSlideTimes& t = FrameOwner->SlideTimes;
  switch (origin) {
    case koPrevEffectEnd:
      return t.EffectIn;
    case koNextEffectBegin:
      return double(t.Span) - t.EffectOut;
    case koSlideEnd:
      return t.Span;
  }
  return 0;
}

// Rate that moves a fraction from 0 at this frame to 1 at the slide's end: Time 2000 in a span of
// 10000 gives 1/8000. A frame at or past the end gets 0, which holds the fraction at 0.
double TQivKeyFrame::GetEndRate() const {
  double left = (FrameOwner ? FrameOwner->SlideTimes.Span : 0) - Time;
  return left > 1e-4 ? 1 / left : 0;
}

// Modifiers holds raw pointers into the chains, so it is cleared before the chains that own those
// objects.
void TQivKeyFrame::ReleaseModifiers() {
  Modifiers.clear();
  TimeModList.Clear();
  ValueModList.Clear();
  FilterChain = nullptr;
}

// ReleaseKeyFrames and DeleteKeyFrame clear FrameOwner before releasing, so this branch runs only
// for a frame released while still listed.
void TQivKeyFrame::Dispose() {
  if (TQivObjectProps* owner = FrameOwner) {
    // Released from outside while still listed: leave the owner's list.
    owner->RaiseChanges();
    Assert(FrameIndex >= 0 && FrameIndex < owner->KeyFrameCount() && owner->KeyFrames[size_t(FrameIndex)] == this,
           Utf8ToUnicode(ClassName()) + u" Index mismatch", PropsUnit, 658);
    owner->KeyFrames.erase(owner->KeyFrames.begin() + FrameIndex);
    // Later frames move down one place, so their FrameIndex is renumbered to stay equal to their
    // position.
    for (int32_t i = FrameIndex; i < owner->KeyFrameCount(); ++i) owner->KeyFrames[size_t(i)]->FrameIndex = i;
    if (owner->KeyFrameCount() <= 1) owner->ResetSegments();
    FrameOwner = nullptr;
  }
  ReleaseModifiers();
  TRefObject::Dispose();
}

// Reads one KeyPoint block in this order: carried groups masked by the owner's kind, origin and
// time, the two shared-key lists, then the Mod and Filter children. Old modifiers and filters are
// reused when BindNode accepts the new child.
void TQivKeyFrame::LoadFromNode(TIniObject* node) {
  FrameNode = node;
  uint8_t kind = FrameOwner ? FrameOwner->Kind() : uint8_t(okNone);
  // A missing grps reads as 255, group bits 0 to 7, before masking.
  FrameGroups = MaskGroups(uint32_t(TIniItem::GetInt(node->FindKey(u"grps"), 255)), kind);
  // Negative results from the lookup are clamped to the first origin.
  FrameOrigin = uint8_t(
      std::max(0, TIniItem::IndexOfValue(node->FindKey(u"Origin"),
                                         {OriginNames[0], OriginNames[1], OriginNames[2], OriginNames[3]}, true, 0)));
  TByteString timeText = TIniItem::GetRawValue(node->FindKey(u"Time"));
  int32_t dot = timeText.ScanTo(0, TCharSet("."));
  // The text before the first '.' is read as an integer, then offset by the origin: Time "-500"
  // from SlideEnd in a 10000 span gives 9500.
  Time = double(timeText.GetIntDef(0, 0, dot)) + GetOriginOffset(FrameOrigin);
  // These lists are shared keys 0 and 1 as numbered by CheckKeyFrameTable, and ParseValues reads
  // them.
  Components[0].Split(node->ForceKey(u"Position")->GetRawValue(), ',');
  Components[1].Split(node->ForceKey(u"CenterPos")->GetRawValue(), ',');

  // The previous modifiers and filters, in reading order, for reuse.
  Modifiers.clear();
  // Both lists are moved out and replaced by empty ones, so modifiers not bound again are dropped
  // at the end of this call.
  TModList oldTime = std::move(TimeModList);
  TModList oldValue = std::move(ValueModList);
  TimeModList = TModList();
  ValueModList = TModList();
  // Chains are kept newest first, so reversing them lets TakeFilterChainHead hand out old entries
  // in the order the children appear.
  TRef<TObjectFilter> oldFilters = ReverseFilterChain(std::move(FilterChain));
  // Chains by group (time modifiers), then by row (value modifiers).
  TRef<TObjectFilter> reusable[ParamGroupCount + ParamRowCount];
  // Time chains sit at their group index and value chains after all groups; row 4 (Scale.X) sits
  // at ParamGroupCount + 4.
  auto reusableAt = [&](int32_t group, int32_t row) -> TRef<TObjectFilter>& {
    return row < 0 ? reusable[group] : reusable[ParamGroupCount + row];
  };
  for (int32_t g = 0; g < ParamGroupCount; ++g) reusableAt(g, -1) = ReverseFilterChain(oldTime.TakeChain(g));
  for (int32_t r = 0; r < ParamRowCount; ++r) reusableAt(0, r) = ReverseFilterChain(oldValue.TakeChain(r));

  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
    if (child->GetRawValue().CompareText(u"Mod") == 0) {
      int32_t group, row;
      // A Mod whose dst names no group and row, or no group time, is skipped.
      if (!ParseModTarget(TIniItem::GetRawValue(child->FindKey(u"dst")), group, row)) continue;
      TRef<TObjectFilter>& old = reusableAt(group, row);
      TRef<TObjectFilter> modifier;
      // The old pool for this target is tried first. If its head refuses the child, the whole pool
      // is dropped, so later Mods of the same target are built anew rather than matched out of
      // order.
      if (old) {
        Assert(dynamic_cast<TQivObjectMod*>(old.get()) != nullptr, u"", PropsUnit, 901);
        if (old->BindNode(child))
          modifier = TakeFilterChainHead(old);
        else
          old = nullptr;
      }
      if (!modifier) {
        // A frame without an owner passes null user data, for which CreateParamGetter resolves no
        // names.
        modifier = New<TQivObjectMod>(&CreateParamGetter, FrameOwner);
        if (!modifier->BindNode(child)) continue;
      }
      auto* mod = static_cast<TQivObjectMod*>(modifier.get());
      mod->GroupIndex = group;
      mod->TimeModifier = row < 0;
      Modifiers.push_back(mod);
      // AddModifier puts each modifier in front of its chain, so a chain runs newest first.
      if (row < 0)
        TimeModList.AddModifier(group, std::move(modifier));
      else
        ValueModList.AddModifier(row, std::move(modifier));
    } else if (child->GetRawValue().CompareText(u"Filter") == 0) {
      TRef<TObjectFilter> filter;
      // Filters match by position only: if the next old filter will not bind, every remaining old
      // filter is dropped and this and later filters are created from their nodes.
      if (oldFilters && oldFilters->BindNode(child))
        filter = TakeFilterChainHead(oldFilters);
      else {
        oldFilters = nullptr;
        filter = CreateFilterFromNode(child);
      }
      // A null result from CreateFilterFromNode is skipped.
      if (filter) FilterChain = LinkFilter(std::move(filter), std::move(FilterChain));
    }
  }
  // Forces a reparse on the next CachedValues call even if the owner's counter did not move.
  CacheStamp = -1;
}

// Shared-key rows read their field of the comma list, and own-key rows read the frame node's key,
// with the table default for missing values: Position "10,20" gives Pos.X 10 and Pos.Y 20. The
// stamp is the owner's counter, or -1 without an owner, which makes each CachedValues call
// reparse.
void TQivKeyFrame::ParseValues() {
  for (int32_t row = 0; row < ParamRowCount; ++row) {
    const TKeyFrameParam& p = KeyFrameParams[row];
    int32_t shared = Derived.SharedKey[row];
    double value = p.Default;
    if (shared >= 0)
      value = Components[shared].GetFloat(Derived.Field[row], p.Default);
    else if (FrameNode)
      value = TIniItem::GetFloat(FrameNode->FindKey(p.Key), p.Default);
    Cached[row] = float(value);
  }
  CacheStamp = FrameOwner ? FrameOwner->ChangeCounter() : -1;
}

const float* TQivKeyFrame::CachedValues() {
  if (!FrameOwner || CacheStamp != FrameOwner->ChangeCounter()) ParseValues();
  return Cached;
}

// Rows of groups this frame does not carry return the table default, reported through present,
// without parsing: with grps 1, only Opacity comes from the frame.
float TQivKeyFrame::GetParamValue(int32_t row, bool* present) {
  Assert(row >= 0 && row < ParamRowCount, u"", PropsUnit, 989);
  const TKeyFrameParam& p = KeyFrameParams[row];
  bool has = Has(p.Group);
  if (present) *present = has;
  if (!has) return p.Default;
  return CachedValues()[row];
}

void TQivKeyFrame::SetParamValue(int32_t row, float value) {
  uint8_t kind = FrameOwner ? FrameOwner->Kind() : uint8_t(okNone);
  // Kinds that MaskGroups strips of every group, and frames without a node, ignore writes.
  if (kind == okSplitter || kind == okMaskStencil || kind == okMaskContent || !FrameNode) return;
  Assert(row >= 0 && row < ParamRowCount, u"", PropsUnit, 958);
  int32_t keyRow = Derived.KeyRow[row];
  TIniItem* key = FrameNode->ForceKey(KeyFrameParams[keyRow].Key);
  int32_t shared = Derived.SharedKey[row];
  TByteStringBuilder text;
  if (shared < 0) {
    text.InsertFloat(-1, value, 6);
  } else {
    TCommaList fields;
    fields.Split(key->GetRawValue(), ',');
    int32_t count = std::max(fields.Count(), Derived.Field[row] + 1);
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) text.InsertBytes(-1, TByteString(","));
      if (i == Derived.Field[row])
        text.InsertFloat(-1, value, 16);
      else
        text.InsertBytes(-1, fields.GetBytes(i));
    }
  }
  key->SetRawValue(text.GetResult());
  if (shared >= 0) Components[shared].Split(key->GetRawValue(), ',');
  FrameGroups |= 1u << KeyFrameParams[row].Group;
  FrameNode->ForceKey(u"grps")->SetInt(int32_t(FrameGroups));
  if (FrameOwner) FrameOwner->RaiseChanges();
  CacheStamp = -1;
}

// ---- child list

void TQivObjectPropsList::Add(TRef<TQivObjectProps> node) {
  Items.push_back(std::move(node));
  Index.clear();  // rebuilt on the next lookup that needs it
  IndexCapacity = 0;
}

// Leaves a null entry behind, so positions and the hash index stay valid; BuildIndex and
// FindByGuid skip null entries.
TRef<TQivObjectProps> TQivObjectPropsList::Take(int32_t index) { return std::move(Items[size_t(index)]); }

void TQivObjectPropsList::Clear() {
  Items.clear();
  Index.clear();
  IndexCapacity = 0;
}

// Index holds 2·capacity ints: the upper half holds bucket heads, and the lower half links each
// item to the next in its bucket. Both store index + 1, so 0 ends a list. Capacity is the least
// power of two not below 8 or the item count, so 20 items give 32 buckets and mask 31.
void TQivObjectPropsList::BuildIndex() {
  int32_t capacity = 8;
  while (capacity < Count()) capacity *= 2;
  Assert((capacity & (capacity - 1)) == 0, u"", "kvQivObjectProps", 1164);
  IndexCapacity = capacity;
  Index.assign(size_t(2 * capacity), 0);
  // Entries are pushed from the last, so each bucket lists them in order.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (!Items[size_t(i)]) continue;
    size_t bucket = size_t(capacity) + (Items[size_t(i)]->Guid().HashRange() & uint32_t(capacity - 1));
    Index[size_t(i)] = Index[bucket];
    Index[bucket] = i + 1;
  }
}

// Returns the lowest position at or after start whose GUID matches byte for byte; an empty guid
// gives -1. Tails of three items or fewer are scanned directly, and longer ones build the index on
// first use. Because buckets list items in ascending order, the first hit at or past start is the
// lowest.
int32_t TQivObjectPropsList::FindByGuid(const TByteString& guid, int32_t start) {
  if (Items.empty() || guid.IsEmpty()) return -1;
  Assert(start >= 0 && start <= Count(), u"", "kvQivObjectProps", 1180);
  auto matches = [&](int32_t i) { return Items[size_t(i)] && Items[size_t(i)]->Guid().View() == guid.View(); };
  if (Count() - start <= 3) {
    for (int32_t i = start; i < Count(); ++i)
      if (matches(i)) return i;
    return -1;
  }
  if (IndexCapacity == 0) BuildIndex();
  size_t bucket = size_t(IndexCapacity) + (guid.HashRange() & uint32_t(IndexCapacity - 1));
  for (int32_t link = Index[bucket]; link != 0; link = Index[size_t(link - 1)])
    if (link - 1 >= start && matches(link - 1)) return link - 1;
  return -1;
}

// ---- nodes

void TQivObjectProps::Create() {
  // Unit scales of 1/100 and table defaults match what Load gives a node without key points.
  TRefObject::Create();
  UnitScaleX = UnitScaleY = 0.01f;
  for (int32_t r = 0; r < ParamRowCount; ++r) Values[r] = KeyFrameParams[r].Default;
}

void TQivObjectProps::Dispose() {
  Object = nullptr;
  Clear();
  TRefObject::Dispose();
}

void TQivObjectProps::Clear() {
  PropsNode = nullptr;
  Children.Clear();
  ReleaseKeyFrames(0);
  Synced = Changes;
}

// Keeps the first from frames and releases the rest from the back. FrameOwner is cleared before
// Release, so the frame's Dispose does not try to unlist itself again.
void TQivObjectProps::ReleaseKeyFrames(int32_t from) {
  while (KeyFrameCount() > from) {
    TQivKeyFrame* frame = KeyFrames.back();
    KeyFrames.pop_back();
    frame->FrameOwner = nullptr;
    frame->ReleaseModifiers();
    frame->Release();
  }
}

// The list holds one counted reference per frame, taken from the TRef by Detach and given back on
// release. Changes moves, so the next Evaluate rebuilds the segments.
TQivKeyFrame* TQivObjectProps::AddKeyFrame() {
  TRef<TQivKeyFrame> frame = New<TQivKeyFrame>();
  frame->FrameOwner = this;
  frame->FrameIndex = KeyFrameCount();
  KeyFrames.push_back(frame.Detach());
  ++Changes;
  return KeyFrames.back();
}

// Uses the same order as ReleaseKeyFrames: unlist, renumber, clear FrameOwner, then release.
void TQivObjectProps::DeleteKeyFrame(int32_t index) {
  TQivKeyFrame* frame = KeyFrame(index);
  if (!frame) return;
  KeyFrames.erase(KeyFrames.begin() + index);
  for (int32_t i = index; i < KeyFrameCount(); ++i) KeyFrames[size_t(i)]->FrameIndex = i;
  ++Changes;
  if (KeyFrameCount() <= 1) ResetSegments();
  frame->FrameOwner = nullptr;
  frame->ReleaseModifiers();
  frame->Release();
}

// The stable sort keeps frames with equal times in file order. Load and SetTiming reset the
// segments after calling it.
void TQivObjectProps::SortKeyFrames() {
  if (KeyFrameCount() < 2) return;
  std::stable_sort(KeyFrames.begin(), KeyFrames.end(),
                   [](const TQivKeyFrame* a, const TQivKeyFrame* b) { return a->Time < b->Time; });
  for (int32_t i = 0; i < KeyFrameCount(); ++i) KeyFrames[size_t(i)]->FrameIndex = i;
}

void TQivObjectProps::ReadKind() {
  TByteString type = TIniItem::GetRawValue(PropsNode);
  PropsKind = ObjectKindFromTypeName(type);
  // An Image block whose AnimEnable value is one becomes okAniImage, which MaskGroups treats
  // differently from a still image.
  if (PropsKind == okImage && TIniItem::GetRawValue(FindKey(u"AnimEnable")).IsOne()) PropsKind = okAniImage;
}

TIniItem* TQivObjectProps::FindKey(UnicodeStringView name) const { return TIniList::FindKey(PropsNode, name); }

UnicodeString TQivObjectProps::ReadString(UnicodeStringView name, UnicodeStringView defaultValue) const {
  return TIniList::ReadString(PropsNode, name, defaultValue);
}

TIniItem* TQivObjectProps::ForceKey(UnicodeStringView name) { return PropsNode ? PropsNode->ForceKey(name) : nullptr; }

// Loads this node and, recursively, its children. Children whose GUIDs match are kept, so the
// objects bound to them survive a reload, and frames are reused by position. Then the counters are
// reset so the Evaluate below rebuilds the segments.
void TQivObjectProps::Load(TIniObject* node, const TSlideTimes& times) {
  PropsNode = node;
  SlideTimes = times;
  PropsName = node->GetNameBytes();
  ReadKind();
  TimeScale = 1.0;
  DeltaTime[0] = TIniItem::GetFloat(node->FindKey(u"DeltaTime1"), 0);
  DeltaTime[1] = TIniItem::GetFloat(node->FindKey(u"DeltaTime2"), 0);

  TQivObjectPropsList side;
  bool useSide = false;
  int32_t childCount = 0;
  int32_t frameCount = 0;
  bool unsorted = false;
  TQivObjectPropsList old;
  // The previous children move to old; Clear then drops the emptied list's index.
  std::swap(old.Entries(), Children.Entries());
  Children.Clear();
  for (TIniObject* block = node->FirstObject(); block; block = node->NextObject(block)) {
    if (IsKeyPointNode(block)) {
      TQivKeyFrame* frame = frameCount < KeyFrameCount() ? KeyFrames[size_t(frameCount)] : AddKeyFrame();
      frame->LoadFromNode(block);
      if (frameCount > 0 && frame->Time < KeyFrames[size_t(frameCount - 1)]->Time) unsorted = true;
      ++frameCount;
      continue;
    }
    // A damaged block without a GUID is left out (nothing is added to it:
    // millions of such blocks cost their text only); its siblings still load.
    TByteString guid = TIniItem::GetRawValue(block->FindKey(u"GUID"));
    if (guid.IsEmpty()) continue;
    if (childCount == MaxChildObjects) {
      GetLog()->Write(u"Objects: more than " + IntToStr(MaxChildObjects) + u" in one block, the rest left out");
      break;
    }
    TRef<TQivObjectProps> child;
    // While each block's GUID matches the old child at the same position, that child is taken
    // directly. At the first mismatch the rest move to side, and each later block is searched by
    // GUID. Duplicate GUIDs take different nodes, since taken entries become null.
    if (!useSide) {
      if (childCount < old.Count() && old.Get(childCount)->Guid().View() == guid.View()) {
        child = old.Take(childCount);
      } else {
        useSide = true;
        std::swap(side.Entries(), old.Entries());
      }
    }
    if (useSide && !child) {
      // Entries before the first mismatch were taken already.
      int32_t found = side.FindByGuid(guid, 0);
      if (found >= 0) child = side.Take(found);
    }
    if (!child) {
      child = New<TQivObjectProps>();
      child->PropsGuid = guid;
    }
    child->PropsParent = this;
    // PropsIndex counts kept children only; key points and blocks without a GUID are not counted.
    child->PropsIndex = Children.Count();
    // Parent and index are set before Load, so they are in place while the child reads its own
    // subtree.
    TQivObjectProps* loading = child.get();
    Children.Add(std::move(child));
    loading->Load(block, times);
    ++childCount;
  }
  // Nodes not found again go with their objects.
  side.Clear();
  old.Clear();
  // Frames beyond those read are released; the frames that were read were reused in place.
  ReleaseKeyFrames(frameCount);
  if (unsorted) SortKeyFrames();

  // Changes differs from SeenChanges, so the Evaluate below rebuilds the mod ranges and segments.
  Changes = 1;
  Synced = 0;
  SeenChanges = 0;
  ResetSegments();
  UpdateModRanges();
  for (int32_t r = 0; r < ParamRowCount; ++r)
    Values[r] = KeyFrames.empty() ? KeyFrameParams[r].Default : KeyFrames[0]->GetParamValue(r);
  LastEvaluated = -1.0;
  Evaluate(0, false);
}

// Rescales every frame time in place by scale and rounds to whole units, then does the same for
// the subtree; a scale below 1e-4 counts as 1. With scale 1.5, a frame at 1000 moves to 1500.
void TQivObjectProps::SetTiming(const TSlideTimes& times, float scale) {
  SlideTimes = times;
  double s = scale < 1e-4f ? 1.0 : double(scale);
  TimeScale = s;
  bool unsorted = false;
  for (int32_t i = 0; i < KeyFrameCount(); ++i) {
    TQivKeyFrame* frame = KeyFrames[size_t(i)];
    frame->Time = std::nearbyint(s * frame->Time);
    if (i > 0 && frame->Time < KeyFrames[size_t(i - 1)]->Time) unsorted = true;
  }
  if (unsorted) SortKeyFrames();
  // The segments start again: the next evaluation rebuilds them.
  ++Changes;
  ResetSegments();
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->SetTiming(times, scale);
}

// Sets the unit scales used by the pan interpolation, but only when EnableAspect is one and
// Aspect, width and height are all positive (NaN fails these tests). With 1600×900 and Aspect 1,
// UnitScaleX becomes 1600/900·0.01 ≈ 0.0178. With Aspect 2, UnitScaleY becomes 900·2/1600·0.01 =
// 0.01125.
void TQivObjectProps::ApplyAspect(float width, float height) {
  UnitScaleX = UnitScaleY = 0.01f;
  if (!TIniItem::GetRawValue(FindKey(u"EnableAspect")).IsOne()) return;
  double a = TIniItem::GetFloat(FindKey(u"Aspect"), 0);
  if (!(a > 0) || !(width > 0) || !(height > 0)) return;
  if (a < double(width) / height)
    UnitScaleX = float(width / (height * a) * 0.01);
  else
    UnitScaleY = float(height * (a / width) * 0.01);
}

void TQivObjectProps::ResetSegments() {
  for (auto& segment : Segments) segment = TGroupSegment();
}

// Last = -1 marks a group no frame carries. Frames 0..3 with the group only on 1 and 3 give First
// 1 and Last 3, with Current and Next both at 1.
void TQivObjectProps::InitSegment(int32_t group) {
  TGroupSegment& s = Segments[size_t(group)];
  s.First = 0;
  s.Last = -1;
  for (int32_t i = 0; i < KeyFrameCount(); ++i)
    if (KeyFrames[size_t(i)]->Has(group)) {
      if (s.Last < 0) s.First = i;
      s.Last = i;
    }
  if (s.Last < 0) s.First = 0;
  s.Current = s.Next = s.First;
}

// The unions give the index spans that have any modifier chain. An empty union stays at Lo 255, Hi
// 0, so Evaluate's modifier loops then run zero times.
void TQivObjectProps::UpdateModRanges() {
  TimeRange = TByteRange();
  ValueRange = TByteRange();
  for (TQivKeyFrame* frame : KeyFrames) {
    UnionModListRange(TimeRange, frame->TimeModList);
    UnionModListRange(ValueRange, frame->ValueModList);
  }
}

// Moves Current and Next to bracket t, starting from where the last call left them and stepping
// only over frames that carry the group; then Fraction = (t − time(Current))·Rate. Past the last
// frame both rest on it with the end rate; before the first, the rate and fraction are 0. Frames
// at 0, 1000 and 3000 with t 2000 give Current 1, Next 2, Rate 1/2000 and Fraction 0.5.
void TQivObjectProps::UpdateGroupSegment(int32_t group, double t) {
  TGroupSegment& s = Segments[size_t(group)];
  auto time = [this](int32_t i) { return KeyFrames[size_t(i)]->Time; };
  auto has = [this, group](int32_t i) { return KeyFrames[size_t(i)]->Has(group); };
  auto span = [&](void) {
    double d = time(s.Next) - time(s.Current);
    return d > 1e-4 ? 1 / d : 0.0;
  };
  if (s.First < s.Last) {
    if (t >= time(s.Current)) {
      if (t >= time(s.Next)) {
        if (s.Next < s.Last) {
          s.Current = s.Next;
          do {
            ++s.Next;
            if (has(s.Next)) {
              if (t < time(s.Next)) break;
              s.Current = s.Next;
            }
          } while (s.Next != s.Last);
          // Current reaches Next only when t is at or past the last carrying frame.
          s.Rate = s.Current >= s.Next ? KeyFrames[size_t(s.Last)]->GetEndRate() : span();
        } else if (s.Current != s.Next) {
          s.Current = s.Next;
          s.Rate = KeyFrames[size_t(s.Last)]->GetEndRate();
        }
      }
    } else if (s.First < s.Current) {
      s.Next = s.Current;
      do {
        --s.Current;
        if (has(s.Current)) {
          if (t >= time(s.Current)) break;
          s.Next = s.Current;
        }
      } while (s.Current != s.First);
      s.Rate = s.Current >= s.Next ? 0 : span();
    } else if (s.Next != s.Current) {
      s.Next = s.Current;
      s.Rate = 0;
    }
    s.Fraction = (t - time(s.Current)) * s.Rate;
  } else if (s.First == s.Last) {
    s.Current = s.Next = s.First;
    if (t < time(s.First)) {
      s.Rate = 0;
      s.Fraction = 0;
    } else {
      s.Rate = KeyFrames[size_t(s.Last)]->GetEndRate();
      s.Fraction = (t - time(s.First)) * s.Rate;
    }
  }
}

// Fills the group's rows with the defaults when no frame carries the group, with Current's values
// when parked, and otherwise by linear interpolation. When both pan and zoom differ, the pan is
// scaled by the surplus (z·u − 1) and divided by the surplus at the current Frame.S. With u 0.01,
// zoom 200→400, pan 0→0.5 and Fraction 0.5, the surplus is 2 and the pan 0.375, not 0.25.
void TQivObjectProps::EvaluateGroupRows(int32_t group) {
  const TGroupSegment& s = Segments[size_t(group)];
  int32_t first = Derived.GroupFirst[group], end = Derived.GroupEnd[group];
  if (s.Last < 0) {
    for (int32_t r = first; r < end; ++r) Values[r] = KeyFrameParams[r].Default;
    return;
  }
  // Current and Next always carry the group: their values are the rows'.
  const float* a = KeyFrames[size_t(s.Current)]->CachedValues();
  if (s.Current >= s.Next) {
    for (int32_t r = first; r < end; ++r) Values[r] = a[r];
    return;
  }
  const float* b = KeyFrames[size_t(s.Next)]->CachedValues();
  for (int32_t r = first; r < end; ++r) {
    double va = a[r], vb = b[r];
    if ((r == prFrameX || r == prFrameY) && std::fabs(va - vb) > 1e-4) {
      // A pan is a share of the picture's surplus size: interpolating the
      // product keeps the visible point moving straight while zooming.
      double z0 = a[prFrameS], z1 = b[prFrameS];
      if (std::fabs(z0 - z1) > 1e-4) {
        double u = r == prFrameX ? UnitScaleX : UnitScaleY;
        // Values[prFrameS] was set earlier in this loop, since Frame.S comes before both pan rows.
        double l = double(Values[prFrameS]) * u - 1;
        if (l > 0) {
          double p = (z0 * u - 1) * va;
          double q = (z1 * u - 1) * vb;
          Values[r] = float((p + (q - p) * s.Fraction) / l);
          continue;
        }
      }
    }
    Values[r] = float(va + (vb - va) * s.Fraction);
  }
}

// With one frame, values are recomputed only when something changed or modifiers can animate.
// Between the frame and the slide's end, each carried group's Fraction runs from 0 to 1, time
// modifiers reshape it, and value modifiers rewrite each carried row. A frame at 2000 in a span of
// 10000 gives 0.5 at t 6000.
void TQivObjectProps::EvaluateOneKeyFrame(double t, bool changed) {
  TQivKeyFrame* k = KeyFrames[0];
  double t0 = k->Time;
  double left = SlideTimes.Span - t0;
  bool animated = k->GetModifierCount() > 0 && left > 1e-4;
  if (!changed && !animated) return;
  Segments[pgColor].Last = k->Has(pgColor) ? 0 : -1;
  if (!animated || t <= t0) {
    for (int32_t r = 0; r < ParamRowCount; ++r) Values[r] = k->GetParamValue(r);
    return;
  }
  for (int32_t g = 0; g < ParamGroupCount; ++g) {
    if (!k->Has(g)) continue;
    Segments[size_t(g)].Fraction = (t - t0) / left;
    EvaluateTimeModifiers(k->TimeModList.GetChain(g), Segments[size_t(g)].Fraction);
  }
  for (int32_t r = 0; r < ParamRowCount; ++r) {
    Values[r] = k->GetParamValue(r);
    if (k->Has(KeyFrameParams[r].Group)) EvaluateValueModifiers(k->ValueModList.GetChain(r), Values[r]);
  }
}

// Modifiers come from each segment's Current frame, so a frame's modifiers apply from its time
// until the next frame that carries that group. With recurse set, every child is evaluated at the
// same t.
void TQivObjectProps::Evaluate(double t, bool recurse) {
  LastEvaluated = t;
  bool changed = Changes != SeenChanges;
  SeenChanges = Changes;
  if (KeyFrameCount() >= 2) {
    if (changed) {
      UpdateModRanges();
      for (int32_t g = 0; g < ParamGroupCount; ++g) InitSegment(g);
    }
    double tc = std::clamp(t, 0.0, double(std::max(SlideTimes.Span, 0)));
    // std::clamp leaves NaN unchanged, so NaN is mapped to 0 separately.
    if (std::isnan(t)) tc = 0;
    for (int32_t g = 0; g < ParamGroupCount; ++g) UpdateGroupSegment(g, tc);
    for (int32_t g = TimeRange.Lo; g < TimeRange.Hi && g < ParamGroupCount; ++g) {
      TGroupSegment& s = Segments[size_t(g)];
      EvaluateTimeModifiers(KeyFrames[size_t(s.Current)]->TimeModList.GetChain(g), s.Fraction);
    }
    // Rows in table order: Frame.S is known before the pan rows need it.
    for (int32_t g = 0; g < ParamGroupCount; ++g) EvaluateGroupRows(g);
    for (int32_t r = ValueRange.Lo; r < ValueRange.Hi && r < ParamRowCount; ++r) {
      const TGroupSegment& s = Segments[size_t(KeyFrameParams[r].Group)];
      EvaluateValueModifiers(KeyFrames[size_t(s.Current)]->ValueModList.GetChain(r), Values[r]);
    }
  } else if (KeyFrameCount() == 1) {
    EvaluateOneKeyFrame(t, changed);
  }
  if (recurse)
    for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->Evaluate(t, true);
}

// Fills Derived before any table lookup, then checks the kind names.
void InitQivObjectProps() {
  CheckKeyFrameTable();
  CheckObjectKindNames();
}

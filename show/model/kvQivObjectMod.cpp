/*
 * Runs a formula modifier. ReadParams compiles the node's "fn" formula for the "dst" destination,
 * and ResolveName/Resolve bind each name it uses. GetValue then runs the compiled code on each
 * call. Parameter descriptions ("pcount", "pinfo" keys) are parsed lazily once, and GetCaption
 * joins the translated filter name, preset and destination parameter. TModList keeps one filter
 * chain per byte index (0 to 254) plus the union range of indices used.
 */
#include "show/model/kvQivObjectMod.h"

#include <algorithm>

#include "core/kvByteStringLists.h"
#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"

namespace {

constexpr const char* ModUnit = "kvQivObjectMod";

bool IsTimeLetter(uint8_t c) { return c == 't' || c == 'T'; }

}  // namespace

// The code and time getter are dropped before the base disposes the filter.
void TQivObjectMod::Dispose() {
  CompiledCode.Clear();
  TimeGetter = nullptr;
  TObjectFilter::Dispose();
}

// A failed run, or a stack left holding zero or several values, yields 0.
double TQivObjectMod::GetValue() {
  Stack.Clear();
  if (RunCalcCode(CompiledCode, Stack) && Stack.Count() == 1) return Stack.Top();
  return 0;
}

// The previous code and time getter are cleared first, so a read that returns false leaves neither
// from before.
bool TQivObjectMod::ReadParams() {
  TimeGetter = nullptr;
  CompiledCode.Clear();
  TByteString formula = TIniItem::GetRawValue(TIniList::FindKey(Node(), u"fn"));
  Dest = TIniItem::GetRawValue(TIniList::FindKey(Node(), u"dst"));
  if (Dest.IsEmpty() || formula.IsEmpty() || formula.Length() > MaxModFormula) return false;
  TExpressionParser parser;
  parser.Source = formula;
  bool ok = parser.Compile(0, formula.Length(), &TQivObjectMod::ResolveName, this);
  CompiledCode = std::move(parser.Code);
  return ok;
}

// The callback Compile calls for each name; user is the mod passed to Compile.
TRef<TCalcFunc> TQivObjectMod::ResolveName(void* user, const TByteString& source, int32_t start, int32_t length) {
  return static_cast<TQivObjectMod*>(user)->Resolve(source, start, length, true);
}

// Names are tried in order: built-in functions, then time getters (names ending in t or T), then
// "value", then the node's keys, then the outer Resolver.
TRef<TCalcFunc> TQivObjectMod::Resolve(const TByteString& source, int32_t start, int32_t length, bool allowValue) {
  if (length <= 0) return nullptr;
  if (TRef<TMathFunc> builtin = FindCalcFunction(source, start, length)) return builtin;
  if (IsTimeLetter(source.GetByte(start + length - 1)) && Resolver) {
    if (length == 1) {
      // A bare "t" asks for the time of the destination's object: for Dest "box.x" the dot is at
      // 3, so Resolver gets "box". With no dot, the whole Dest is passed. The getter is kept in
      // TimeGetter.
      int32_t dot = FindLastDot(Dest, 0, Dest.Length());
      TRef<TCalcFunc> getter = Resolver(ResolverUser, Dest, 0, dot, 1);
      if (getter) {
        TimeGetter = getter;
        return getter;
      }
    } else if (length >= 3 && source.GetByte(start + length - 2) == '.') {
      // "obj.t" asks for the time of "obj": the last two bytes are dropped.
      if (TRef<TCalcFunc> getter = Resolver(ResolverUser, source, start, length - 2, 1)) return getter;
    }
  } else if (allowValue && length == 5 && source.CompareTextRange(start, length, u"value", 1, 5) == 0) {
    // "value" names the destination, resolved once: a destination that is
    // itself "value" falls through to the node's keys.
    return Resolve(Dest, 0, Dest.Length(), false);
  }
  // A node key becomes a constant whose float value (0 when unreadable) is read here at compile
  // time, so a later key change needs another ReadParams.
  if (TIniItem* key = Node() ? Node()->FindKeyBytes(source, start, length) : nullptr) {
    TByteString name(TByteArray::CopyOf(source.Span().subspan(size_t(start), size_t(length))));
    return MakeNamedConstant(name, key->GetFloat(0));
  }
  // Anything left is handed to the outer Resolver with 0, as a plain value rather than a time.
  if (Resolver) return Resolver(ResolverUser, source, start, length, 0);
  return nullptr;
}

// When the base reports a change, the Preset key is removed, so GetCaption stops naming a preset
// that no longer matches.
int32_t TQivObjectMod::SetParamText(int32_t index, UnicodeStringView text) {
  if (TObjectFilter::SetParamText(index, text) == 0) return 0;
  if (TIniItem* preset = TIniList::FindKey(Node(), u"Preset")) Node()->Extract(preset->GetIndex());
  return 2;
}

int32_t TQivObjectMod::GetParamCount() {
  ParseParamInfos();
  return int32_t(ParamInfos.size());
}

TFilterParamInfoArray TQivObjectMod::GetParamInfos() {
  ParseParamInfos();
  return ParamInfos;
}

namespace {

// A name's position is the Type stored for it, which is compared with fpInt and fpFloat below.
const char16_t* const ParamTypeNames[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};

// One "pinfo" text: key:value pairs separated by ';'. False when a pair has
// no ':' or the type is missing or unknown.
bool ParseParamInfo(const TByteString& text, TFilterParamInfo& info) {
  TCommaList pairs;
  pairs.Split(text, ';');
  int32_t type = -1;
  TByteString range;
  for (int32_t i = 0; i < pairs.Count(); ++i) {
    TByteString pair = pairs.GetBytes(i);
    if (pair.IsEmpty()) continue;
    // With no ':' the scan ends at the pair's length, and the whole entry is rejected.
    int32_t colon = pair.ScanTo(0, TCharSet(":"));
    if (colon >= pair.Length()) return false;
    TByteString value(pair.CopyBytes(colon + 1, ToEnd, true));
    // Keys other than name, id, type and range are ignored; a repeated key overwrites the earlier
    // value.
    if (pair.CompareTextRange(0, colon, u"name", 1, 4) == 0) {
      info.Caption = value.ToUnicode();
    } else if (pair.CompareTextRange(0, colon, u"id", 1, 2) == 0) {
      info.Name = value;
    } else if (pair.CompareTextRange(0, colon, u"type", 1, 4) == 0) {
      for (int32_t t = 0; t < 5; ++t)
        if (value.CompareText(ParamTypeNames[t]) == 0) type = t;
      if (type < 0) return false;
    } else if (pair.CompareTextRange(0, colon, u"range", 1, 5) == 0) {
      range = value;
    }
  }
  if (type < 0) return false;
  info.Type = uint8_t(type);
  // range reads "min,max,default" with defaults 0, 100 and 0: "range:1,10" gives 1, 10 and 0.
  if (type == fpInt || type == fpFloat) {
    TCommaList fields;
    fields.Split(range, ',');
    info.Minimum = fields.GetFloat(0, 0);
    info.Maximum = fields.GetFloat(1, 100);
    info.Default = fields.GetFloat(2, 0);
  }
  return true;
}

}  // namespace

// Parsed once only; the flag is set before any early return, so a node that is missing leaves an
// empty list for good.
void TQivObjectMod::ParseParamInfos() {
  if (ParamInfosParsed) return;
  ParamInfosParsed = true;
  ParamInfos.clear();
  TIniList* node = Node();
  if (!node) return;
  // Each entry is a key of the node: a count beyond the node's size names
  // only missing entries.
  int32_t count = std::min(TIniItem::GetInt(node->FindKey(u"pcount"), 0), node->Count());
  for (int32_t i = 0; i < count; ++i) {
    TIniItem* entry = node->FindKeyNum(u"pinfo", i);
    TFilterParamInfo info;
    // Entries that fail to parse are skipped, so a position in ParamInfos need not match the pinfo
    // number.
    if (entry && ParseParamInfo(entry->GetRawValue(), info)) ParamInfos.push_back(std::move(info));
  }
}

UnicodeString TQivObjectMod::GetCaption() {
  UnicodeString caption = TranslateText(u"Objects", u"filter_" + Caption, Caption);
  UnicodeString preset = TIniList::ReadString(Node(), u"Preset", u"");
  if (!preset.empty()) {
    // A preset written "section#key" is translated from that section, with key as the fallback;
    // without '#', the preset text is shown as written.
    size_t hash = preset.find(u'#');
    if (hash != UnicodeString::npos) {
      UnicodeString key = preset.substr(hash + 1);
      preset = TranslateText(UnicodeStringView(preset).substr(0, hash), key, key);
    }
    caption += u": " + preset;
  }
  int32_t dot = FindLastDot(Dest, 0, Dest.Length());
  // With no dot, FindLastDot returns Dest's length, so the whole Dest becomes the parameter:
  // "box.x" gives "x", and "x" gives "x".
  int32_t from = dot < Dest.Length() ? dot + 1 : 0;
  UnicodeString param = Dest.ToUnicode(from, Dest.Length() - from);
  // A time destination adds no prefix. Other one-letter parameters are used untranslated, and
  // longer ones are translated, giving for example "x: caption".
  if (param.empty() || (param.size() == 1 && (param[0] == u't' || param[0] == u'T'))) return caption;
  if (param.size() > 1) param = TranslateText(u"Objects", u"filter_" + param, param);
  return param + u": " + caption;
}

// ---- modifier lists

bool ByteRangeContains(int32_t value, TByteRange range) { return value >= range.Lo && value < range.Hi; }

// Ranges are half-open [Lo, Hi), and empty ones are ignored. The union spans any gap: {2,3} with
// {5,6} gives {2,6}.
void UnionByteRange(TByteRange& range, TByteRange other) {
  if (other.IsEmpty()) return;
  if (range.IsEmpty()) {
    range = other;
    return;
  }
  range.Lo = std::min(range.Lo, other.Lo);
  range.Hi = std::max(range.Hi, other.Hi);
}

void UnionModListRange(TByteRange& range, const TModList& list) { UnionByteRange(range, list.Range()); }

// The index is kept to 0..254 so that index + 1 still fits the byte Hi. The table grows by
// doubling from 4: index 9 takes it through 8 to 16. The new modifier is joined to the chain
// already at that index.
void TModList::AddModifier(int32_t index, TRef<TObjectFilter> modifier) {
  Assert(index >= 0 && index <= 254, u"", ModUnit, 312);
  if (size_t(index) >= Chains.size()) {
    size_t size = Chains.empty() ? 4 : Chains.size();
    while (size <= size_t(index)) size *= 2;
    Chains.resize(size);
  }
  auto& head = Chains[size_t(index)];
  head = LinkFilter(std::move(modifier), std::move(head));
  UnionByteRange(Used, TByteRange{uint8_t(index), uint8_t(index + 1)});
}

// The chain is moved out, leaving its slot empty; Used is not shrunk. An index outside the table
// gives null.
TRef<TObjectFilter> TModList::TakeChain(int32_t index) {
  if (index < 0 || size_t(index) >= Chains.size()) return nullptr;
  return std::move(Chains[size_t(index)]);
}

void TModList::Clear() {
  Chains.clear();
  Used = TByteRange();
}

// The count is clamped to the bytes available, and the search runs backward. With no dot the
// result is start + count, one past the end, which callers test against Dest's length: "box.x"
// gives 3, and "box" also gives 3.
int32_t FindLastDot(const TByteString& source, int32_t start, int32_t count) {
  count = source.AvailableCount(start, count);
  for (int32_t i = start + count - 1; i >= start; --i)
    if (source.GetByte(i) == '.') return i;
  return start + count;
}

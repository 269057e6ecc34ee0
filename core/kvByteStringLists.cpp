/*
 * Takes byte strings apart without building strings. It steps through the lines of a byte string
 * and splits values into comma lists that record only separator positions; fields come out as
 * ranges, strings or numbers. It also holds a growable byte-string list and the property-list
 * parser that fills one entry per key slot. TCommaList keeps its positions either packed into
 * Packed or in Positions, and every field accessor goes through GetRange, which reads them through
 * SeparatorCount and SeparatorAt. TPListParser needs its AddKey calls before Parse, which sizes
 * its output from the last key's slot.
 */
#include "core/kvByteStringLists.h"

#include <algorithm>

#include "core/sxExceptions.h"

namespace {
inline bool IsLineBreak(uint8_t c) { return c == '\r' || c == '\n'; }

// Bit 31 marks the packed form; the five 6-bit fields use only bits 0 to 29.
constexpr uint32_t PackedFlag = 0x80000000u;
constexpr int32_t MaxPacked = 5;
// Positions up to 62 are stored as position + 1, at most 63, so each fits six bits and a zero
// field can mark the end of the list.
constexpr int32_t MaxPackedPosition = 62;
}  // namespace

// ---- lines

bool TByteString::LineLength(int32_t start, int32_t& len) const {
  len = 0;
  if (start < 0 || start >= Length()) return false;
  const uint8_t* s = Bytes.data();
  int32_t end = start;
  while (end < Length() && !IsLineBreak(s[end])) ++end;
  len = end - start;
  return true;
}

bool TByteString::NextLine(int32_t& pos, int32_t& len) const {
  const uint8_t* s = Bytes.data();
  int32_t end = pos + len;
  // Pos and Len must describe a line as LineLength reports it: its end is the string's end or a
  // break byte.
  Assert(end >= 0 && end <= Length() && (end == Length() || IsLineBreak(s[end])), u"", "kvByteStringLists", 193);
  if (end == Length()) {
    pos = end;
    len = 0;
    return false;
  }
  uint8_t first = s[end++];
  // CR LF and LF CR are one break; CR CR are two.
  if (end < Length() && IsLineBreak(s[end]) && s[end] != first) ++end;
  pos = end;
  LineLength(pos, len);
  return true;
}

// ---- TCommaList

void TCommaList::Split(const TByteString& source, uint8_t separator) {
  // Source shares the caller's array; Packed and Positions are reset so the same list can be split
  // again.
  Source = source;
  Packed = 0;
  Positions.clear();
  const uint8_t* s = Source.GetBytes().data();
  for (int32_t i = 0; i < Source.Length(); ++i)
    if (s[i] == separator) AddPosition(i);
}

void TCommaList::SplitUnicode(UnicodeStringView text, uint8_t separator) {
  TByteString bytes;
  bytes.FromUnicode(text);
  Split(bytes, separator);
}

void TCommaList::AddPosition(int32_t position) {
  if (Packed > 0) {
    Positions.push_back(position);
    ++Packed;
    return;
  }
  // Packed is 0 or negative here, so this is 0 or the number of packed fields.
  int32_t held = SeparatorCount();
  // The packed positions are copied first so SeparatorAt keeps returning them in order; from then
  // on Packed counts Positions and stays positive.
  if (held == MaxPacked || position > MaxPackedPosition) {
    Positions.reserve(8);
    for (int32_t i = 0; i < held; ++i) Positions.push_back(SeparatorAt(i));
    Positions.push_back(position);
    Packed = held + 1;
    return;
  }
  uint32_t packed = static_cast<uint32_t>(Packed) | PackedFlag;
  // Example: separators at 3 and 7 give 0x80000004, then 8 << 6 is added to make 0x80000204;
  // SeparatorAt(1) reads (0x204 >> 6) & 63 = 8 and subtracts 1.
  packed |= static_cast<uint32_t>(position + 1) << (6 * held);
  Packed = static_cast<int32_t>(packed);
}

int32_t TCommaList::SeparatorCount() const {
  if (Packed >= 0) return Packed;
  uint32_t packed = static_cast<uint32_t>(Packed);
  int32_t count = 0;
  while (count < MaxPacked && ((packed >> (6 * count)) & 63) != 0) ++count;
  return count;
}

int32_t TCommaList::SeparatorAt(int32_t i) const {
  if (Packed > 0) return Positions[static_cast<size_t>(i)];
  return static_cast<int32_t>((static_cast<uint32_t>(Packed) >> (6 * i)) & 63) - 1;
}

int32_t TCommaList::Count() const { return Source.IsEmpty() ? 0 : SeparatorCount() + 1; }

bool TCommaList::GetRange(int32_t index, int32_t& start, int32_t& len) const {
  start = 0;
  len = 0;
  int32_t length = Source.Length();
  int32_t separators = SeparatorCount();
  if (length == 0 || index < 0 || index > separators) return false;
  // Example: "1,,3" has separators at 1 and 2; field 1 runs from 2 to 2, so its length is 0 and
  // the call fails although Start is set.
  start = index == 0 ? 0 : SeparatorAt(index - 1) + 1;
  int32_t end = index < separators ? SeparatorAt(index) : length;
  len = end - start;
  return len > 0;
}

UnicodeString TCommaList::GetString(int32_t index) const {
  int32_t start, len;
  return GetRange(index, start, len) ? Source.ToUnicode(start, len) : UnicodeString();
}

TByteString TCommaList::GetBytes(int32_t index) const {
  int32_t start, len;
  return GetRange(index, start, len) ? TByteString(Source.CopyBytes(start, len, false)) : TByteString();
}

int32_t TCommaList::GetInt(int32_t index, int32_t defaultValue) const {
  int32_t start, len;
  return GetRange(index, start, len) ? Source.GetIntDef(defaultValue, start, len) : defaultValue;
}

double TCommaList::GetFloat(int32_t index, double defaultValue) const {
  int32_t start, len;
  return GetRange(index, start, len) ? Source.GetFloatDef(defaultValue, start, len) : defaultValue;
}

// ---- TByteStringList

int32_t TByteStringList::Add(TByteString bytes) {
  if (Items.capacity() == 0) Items.reserve(16);
  Items.push_back(std::move(bytes));
  return Count() - 1;
}

void TByteStringList::Reset(int32_t count) {
  Items.clear();
  // A negative count gives an empty list.
  Items.resize(static_cast<size_t>(std::max(count, 0)));
}

// ---- TPListParser

void TPListParser::AddKey(UnicodeStringView name, int32_t id) {
  int32_t key = Keys.Count();
  // While Ids is empty the previous key's slot is its position; the assertion makes ids strictly
  // ascend.
  int32_t lastId = key == 0 ? -1 : SlotOf(key - 1);
  Assert(lastId < id, u"", "kvByteStringLists", 720);
  TByteString bytes;
  bytes.FromUnicode(name);
  Keys.Add(std::move(bytes));
  // Ids stays empty while every id equals its position. The first gap fills it once with the
  // earlier positions: ids 0, 1, 5 give Ids 0, 1, 5 at the third key.
  if (id > key || !Ids.empty()) {
    // Keys before this one keep their positions as slots.
    for (int32_t i = static_cast<int32_t>(Ids.size()); i < key; ++i) Ids.push_back(i);
    Ids.push_back(id);
  }
}

int32_t TPListParser::Parse(TByteStringList& out, const TByteString& source, uint8_t keySeparator,
                            uint8_t pairSeparator) const {
  // One entry per slot up to the last key's id, so ids no key uses stay empty slots.
  int32_t slots = Keys.Count() == 0 ? 0 : SlotOf(Keys.Count() - 1) + 1;
  out.Reset(slots);
  const uint8_t* s = source.GetBytes().data();
  int32_t length = source.Length();
  // Bytes up to 32 (space and control bytes) count as white space around keys and values.
  auto trimEnd = [s](int32_t start, int32_t end) {
    while (end > start && s[end - 1] <= 32) --end;
    return end;
  };
  int32_t key = 0;
  int32_t pairs = 0;
  int32_t pos = 0;
  while (pos < length) {
    while (pos < length && s[pos] <= 32) ++pos;
    int32_t keySep = pos;
    while (keySep < length && s[keySep] != keySeparator) ++keySep;
    // A pair without the key separator fails with the offset of its key, taken after leading white
    // space.
    if (keySep == length) return -(pos + 1);
    int32_t keyLength = trimEnd(pos, keySep) - pos;
    while (key < Keys.Count() && Keys[key].CompareTextBytes(source, pos, keyLength) != 0) ++key;
    if (key == Keys.Count()) return -(pos + 1);

    int32_t valueStart = keySep + 1;
    while (valueStart < length && s[valueStart] <= 32) ++valueStart;
    int32_t pairEnd = valueStart;
    while (pairEnd < length && s[pairEnd] != pairSeparator) ++pairEnd;
    int32_t valueLength = trimEnd(valueStart, pairEnd) - valueStart;
    if (valueLength > 0) out[SlotOf(key)] = TByteString(source.CopyBytes(valueStart, valueLength, false));
    ++pairs;
    pos = pairEnd < length ? pairEnd + 1 : length;
  }
  return pairs;
}

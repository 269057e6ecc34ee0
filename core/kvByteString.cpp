/*
 * Implements three layers over raw bytes. TByteArray is a reference-counted block whose header and
 * bytes sit in one allocation, from malloc or, for large sizes, from the page allocator.
 * TByteString reads UTF-8 text in such an array by clipped ranges and parses numbers, hex and
 * GUIDs from it. TByteStringBuilder grows a TByteArray by doubling, inserts bytes, text and
 * numbers at positions, and hands the used part over as a TByteString. Range arguments are clipped
 * to the data rather than rejected.
 */
#include "core/kvByteString.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/PageMemoryAPI.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"

// ---- TByteArray

TByteArray::TByteArray(const TByteArray& other) noexcept : Block(other.Block) {
  // Copies share the block. Relaxed order is enough to add a reference to a block the copied array
  // already holds.
  if (Block) std::atomic_ref<int32_t>(Block->RefCount).fetch_add(1, std::memory_order_relaxed);
}

void TByteArray::Release(TBlock* block) noexcept {
  // The thread dropping the last reference frees the block. acq_rel orders every earlier write by
  // other holders before the free.
  if (std::atomic_ref<int32_t>(block->RefCount).fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock(block);
}

namespace {
// A page block holds its maker before the array's record.
constexpr size_t PagedPrefix = 16;
}  // namespace

// Whether a block of length bytes comes from the page allocator. FreeBlock and Resize decide by
// the stored Length, so Length must always match how the block was made.
bool TByteArray::IsPaged(int32_t length) {
  return sizeof(TBlock) + static_cast<size_t>(length) >= TPageMemoryAPI::HugePageBlock;
}

// A malloc block holds the header and the bytes. A paged block sits PagedPrefix bytes into its
// allocation, after the allocator pointer.
TByteArray::TBlock* TByteArray::NewBlock(int32_t length) {
  size_t size = sizeof(TBlock) + static_cast<size_t>(length);
  if (!IsPaged(length)) {
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    return static_cast<TBlock*>(block);
  }
  TPageMemoryAPI* pages = &PageMemoryAPI();
  auto* raw = static_cast<uint8_t*>(pages->Allocate(PagedPrefix + size));
  if (!raw) throw std::bad_alloc();
  // The allocator pointer is saved in the prefix, so FreeBlock and Resize return the pages to the
  // allocator that made them.
  std::memcpy(raw, &pages, sizeof pages);
  return reinterpret_cast<TBlock*>(raw + PagedPrefix);
}

void TByteArray::FreeBlock(TBlock* block) {
  if (!IsPaged(block->Length)) {
    std::free(block);
    return;
  }
  uint8_t* raw = reinterpret_cast<uint8_t*>(block) - PagedPrefix;
  TPageMemoryAPI* pages;
  std::memcpy(&pages, raw, sizeof pages);
  pages->Free(raw, PagedPrefix + sizeof(TBlock) + static_cast<size_t>(block->Length));
}

void TByteArray::Reserve(int32_t count) {
  // Adds count references to the block in one atomic step; an empty array takes none.
  if (Block) std::atomic_ref<int32_t>(Block->RefCount).fetch_add(count, std::memory_order_relaxed);
}

TByteArray TByteArray::Allocate(int32_t length) {
  TByteArray array;
  array.Resize(length);
  return array;
}

TByteArray TByteArray::CopyOf(std::span<const uint8_t> bytes) {
  TByteArray array = Allocate(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array.MutableData(), bytes.data(), bytes.size());
  return array;
}

void TByteArray::Resize(int32_t length) {
  // A zero or negative length drops the array's reference and leaves it empty.
  if (length <= 0) {
    *this = TByteArray();
    return;
  }
  if (!Block) {
    Block = NewBlock(length);
    Block->RefCount = 1;
  } else if (!IsPaged(Block->Length) && !IsPaged(length)) {
    // realloc keeps the bytes and often grows or shrinks in place.
    void* block = std::realloc(Block, sizeof(TBlock) + static_cast<size_t>(length));
    if (!block) throw std::bad_alloc();
    Block = static_cast<TBlock*>(block);
  } else if (IsPaged(Block->Length) && IsPaged(length)) {
    // The pages move; none is copied or touched.
    uint8_t* raw = reinterpret_cast<uint8_t*>(Block) - PagedPrefix;
    TPageMemoryAPI* pages;
    std::memcpy(&pages, raw, sizeof pages);
    void* moved = pages->Resize(raw, PagedPrefix + sizeof(TBlock) + static_cast<size_t>(Block->Length),
                                PagedPrefix + sizeof(TBlock) + static_cast<size_t>(length));
    if (!moved) throw std::bad_alloc();
    Block = reinterpret_cast<TBlock*>(static_cast<uint8_t*>(moved) + PagedPrefix);
  } else {
    // Crossing the paged threshold in either direction needs a fresh block and a copy of the bytes
    // both sizes keep.
    TBlock* block = NewBlock(length);
    block->RefCount = 1;
    std::memcpy(Bytes(block), Bytes(Block), static_cast<size_t>(std::min(length, Block->Length)));
    FreeBlock(std::exchange(Block, block));
  }
  // Set last, once the block is in place, because FreeBlock and IsPaged read it.
  Block->Length = length;
}

// ---- TByteString

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";

// The 38 bytes of a GUID's text.
void WriteGuid(const TGUID& guid, uint8_t* out) {
  // Digits are written most significant first: D2 = 0x1A2B with 4 digits gives "1A2B". Braces,
  // four dashes and 32 digits make the 38 bytes.
  auto hex = [&out](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(HexDigits[(value >> (4 * i)) & 15]);
  };
  *out++ = '{';
  hex(guid.D1, 8);
  *out++ = '-';
  hex(guid.D2, 4);
  *out++ = '-';
  hex(guid.D3, 4);
  *out++ = '-';
  hex(guid.D4[0], 2);
  hex(guid.D4[1], 2);
  *out++ = '-';
  for (int i = 2; i < 8; ++i) hex(guid.D4[i], 2);
  *out++ = '}';
}
constexpr int32_t GuidTextLength = 38;

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Skips leading blanks (32) and backspaces (8, not the tab), then one
// optional sign. Moves Pos; returns true for '-'.
bool ScanSign(const uint8_t* s, int32_t& pos, int32_t end) {
  while (pos < end && (s[pos] == ' ' || s[pos] == 8)) ++pos;
  // Nothing is skipped after the sign, so "- 5" fails in ParseInteger.
  if (pos < end && (s[pos] == '+' || s[pos] == '-')) return s[pos++] == '-';
  return false;
}

// Decimal integer of magnitude at most Limit after the sign scan.
bool ParseInteger(const uint8_t* s, int32_t pos, int32_t end, uint64_t positiveLimit, uint64_t negativeLimit,
                  int64_t& value) {
  bool negative = ScanSign(s, pos, end);
  // A text of only blanks, or only a sign, is no number.
  if (pos >= end) return false;
  uint64_t limit = negative ? negativeLimit : positiveLimit;
  uint64_t magnitude = 0;
  for (; pos < end; ++pos) {
    if (!IsDigit(s[pos])) return false;
    magnitude = magnitude * 10 + (s[pos] - '0');
    // Checked after each digit. Trailing blanks or any other non-digit fail the whole text.
    if (magnitude > limit) return false;
  }
  // Negation is done on the unsigned magnitude, then cast, so a magnitude of 2147483648 becomes
  // the lowest int32 without signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseInt32(const uint8_t* s, int32_t pos, int32_t end, int32_t& value) {
  int64_t wide;
  // The negative limit is one larger, so "-2147483648" parses but "2147483648" does not.
  if (!ParseInteger(s, pos, end, 2147483647u, 2147483648u, wide)) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

// 10^Exponent by repeated squaring.
double PowerOfTen(int64_t exponent) {
  double result = 1, base = 10;
  // Uses only the exponent's magnitude, so callers divide for negative powers. Example: n = 5
  // (binary 101) multiplies by 10 and by 10^4.
  for (uint64_t n = static_cast<uint64_t>(exponent < 0 ? -exponent : exponent); n != 0; n >>= 1) {
    if (n & 1) result *= base;
    base *= base;
  }
  return result;
}
}  // namespace

void TByteString::Clip(int32_t& index, int32_t& count) const {
  // Example: Length 10, index 8, count 5 leaves count 2. A negative index starts at 0.
  index = std::clamp(index, 0, Length());
  count = std::clamp(count, 0, Length() - index);
}

int32_t TByteString::AvailableCount(int32_t index, int32_t count) const {
  Clip(index, count);
  return count;
}

void TByteString::FromUnicode(UnicodeStringView text, int32_t index, int32_t count) {
  int32_t length = Utf8LengthOfUtf16(text, index, count);
  TByteArray bytes = TByteArray::Allocate(length);
  int32_t pos = 0;
  Utf8EncodeInto(text, std::max(index, 1), count, {bytes.MutableData(), static_cast<size_t>(length)}, pos, length);
  Bytes = std::move(bytes);
}

void TByteString::FromGuid(const TGUID& guid) {
  TByteArray bytes = TByteArray::Allocate(GuidTextLength);
  WriteGuid(guid, bytes.MutableData());
  Bytes = std::move(bytes);
}

UnicodeString TByteString::ToUnicode(int32_t index, int32_t count) const {
  Clip(index, count);
  return Utf8RangeToUnicode(Span(), index + 1, count);
}

TByteArray TByteString::CopyBytes(int32_t index, int32_t count, bool unique) const {
  Clip(index, count);
  if (count == 0) return {};
  // The whole string without unique shares the same block, adding a reference instead of copying.
  if (count == Length() && !unique) return Bytes;
  return TByteArray::CopyOf(Span().subspan(static_cast<size_t>(index), static_cast<size_t>(count)));
}

int32_t TByteString::CopyTo(std::span<uint8_t> dest, int32_t destStart, int32_t index, int32_t count) const {
  Clip(index, count);
  destStart = std::clamp(destStart, 0, static_cast<int32_t>(dest.size()));
  // Copies at most what fits after destStart; the result is the number of bytes copied.
  count = std::min(count, static_cast<int32_t>(dest.size()) - destStart);
  if (count > 0) std::memcpy(dest.data() + destStart, Bytes.data() + index, static_cast<size_t>(count));
  return count;
}

bool TByteString::EqualsRange(const TByteString& other, int32_t index, int32_t count) const {
  other.Clip(index, count);
  // True when the clipped range of other holds exactly this string's bytes. Two empty sides are
  // equal without memcmp.
  return count == Length() && (count == 0 || std::memcmp(Bytes.data(), other.Bytes.data() + index, count) == 0);
}

int32_t TByteString::ScanTo(int32_t pos, const TCharSet& set) const {
  const uint8_t* s = Bytes.data();
  // Returns the first position at or after pos holding a byte of set, or Length when there is
  // none. A negative pos starts at 0.
  for (pos = std::max(pos, 0); pos < Length(); ++pos)
    if (set.Contains(s[pos])) return pos;
  return Length();
}

int32_t TByteString::Skip(int32_t pos, const TCharSet& set) const {
  const uint8_t* s = Bytes.data();
  for (pos = std::max(pos, 0); pos < Length(); ++pos)
    if (!set.Contains(s[pos])) return pos;
  return Length();
}

int32_t TByteString::GetIntDef(int32_t defaultValue, int32_t index, int32_t count) const {
  Clip(index, count);
  int32_t value;
  // Any parse failure, including an empty range, gives defaultValue.
  return ParseInt32(Bytes.data(), index, index + count, value) ? value : defaultValue;
}

int64_t TByteString::GetInt64Def(int64_t defaultValue, int32_t index, int32_t count) const {
  Clip(index, count);
  constexpr uint64_t Max = 9223372036854775807u;
  int64_t value;
  return ParseInteger(Bytes.data(), index, index + count, Max, Max, value) ? value : defaultValue;
}

double TByteString::GetFloatDef(double defaultValue, int32_t index, int32_t count) const {
  Clip(index, count);
  const uint8_t* s = Bytes.data();
  int32_t pos = index, end = index + count;
  bool negative = ScanSign(s, pos, end);
  if (pos >= end) return defaultValue;
  // Digits build one mantissa with the point ignored, and fractionDigits counts those after it.
  // Example: "1.25e2" gives 125, 2 and exponent 2, so power 0 and the value 125.
  double mantissa = 0;
  int64_t fractionDigits = 0;
  bool point = false;
  for (; pos < end; ++pos) {
    uint8_t c = s[pos];
    if (IsDigit(c)) {
      mantissa = mantissa * 10 + (c - '0');
      if (point) ++fractionDigits;
    } else if (c == '.') {
      if (point) return defaultValue;
      point = true;
    } else {
      // The first other byte ends the number; only an exponent may follow.
      break;
    }
  }
  int32_t exponent = 0;
  if (pos < end) {
    // A bare "e" at the end fails. The exponent goes through ParseInt32, so it may carry blanks
    // and a sign.
    if ((s[pos] != 'E' && s[pos] != 'e') || pos + 1 == end) return defaultValue;
    if (!ParseInt32(s, pos + 1, end, exponent)) return defaultValue;
  }
  int64_t power = exponent - fractionDigits;
  // Dividing by 10^n (rather than multiplying by its rounded reciprocal)
  // keeps texts such as 0.3 exact to the last bit.
  double value = power < 0 ? mantissa / PowerOfTen(power) : mantissa * PowerOfTen(power);
  // Results that overflow to infinity give defaultValue. The sign is applied after the check.
  if (!std::isfinite(value)) return defaultValue;
  return negative ? -value : value;
}

uint32_t TByteString::GetHexDef(uint32_t defaultValue, int32_t index, int32_t count) const {
  Clip(index, count);
  const uint8_t* s = Bytes.data();
  uint32_t value = 0;
  // An empty range gives 0. Each digit shifts the value four bits left.
  for (int32_t pos = index; pos < index + count; ++pos) {
    uint8_t c = s[pos];
    uint32_t digit;
    if (IsDigit(c))
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return defaultValue;
    value = value * 16 + digit;
  }
  return value;
}

bool TByteString::IsOne(int32_t index, int32_t count) const {
  Clip(index, count);
  return count == 1 && Bytes.data()[index] == '1';
}

uint32_t TByteString::HashRange(int32_t index, int32_t count) const {
  Clip(index, count);
  return HashUtf8(Span(), index, index + count);
}

uint32_t TByteString::HashRangeNoCase(int32_t index, int32_t count) const {
  Clip(index, count);
  return HashUtf8NoCase(Span(), index, index + count);
}

int32_t TByteString::CompareTextBytes(const TByteString& other, int32_t index, int32_t count) const {
  // index and count select the other side's range; this side is always whole.
  return Utf8CompareText(Span(), 0, Length(), other.Span(), index, count);
}

int32_t TByteString::CompareStr(UnicodeStringView text, int32_t index, int32_t count) const {
  return Utf8CompareStr(Span(), 0, Length(), text, index, count);
}

int32_t TByteString::CompareText(UnicodeStringView text, int32_t index, int32_t count) const {
  return Utf8CompareTextW(Span(), 0, Length(), text, index, count);
}

int32_t TByteString::CompareStrRange(int32_t index, int32_t count, UnicodeStringView text, int32_t textIndex,
                                     int32_t textCount) const {
  Clip(index, count);
  return Utf8CompareStr(Span(), index, count, text, textIndex, textCount);
}

int32_t TByteString::CompareTextRange(int32_t index, int32_t count, UnicodeStringView text, int32_t textIndex,
                                      int32_t textCount) const {
  Clip(index, count);
  return Utf8CompareTextW(Span(), index, count, text, textIndex, textCount);
}

// ---- TByteStringBuilder

int32_t TByteStringBuilder::InsertSpace(int32_t pos, int32_t count) {
  // A position outside [0, Used] appends. Capacity starts at count or 16, whichever is larger, and
  // doubles. Example: Used 20, capacity 32, count 20 needs 40 and grows to 64.
  if (pos < 0 || pos > Used) pos = Used;
  if (count <= 0) return pos;
  int64_t needed = int64_t{Used} + count;
  // Lengths are int32, so totals past its maximum are refused as out of memory.
  if (needed > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  if (needed > Data.size()) {
    int64_t capacity = Data.empty() ? std::max<int64_t>(count, 16) : Data.size();
    while (capacity < needed) capacity *= 2;
    // Doubling may pass the int32 maximum. The capacity is then cut to that maximum, which still
    // covers needed.
    Data.Resize(static_cast<int32_t>(std::min<int64_t>(capacity, std::numeric_limits<int32_t>::max())));
  }
  uint8_t* bytes = Data.MutableData();
  // Shifts the tail right to open count bytes at pos. The gap keeps its old bytes until the caller
  // writes it.
  std::memmove(bytes + pos + count, bytes + pos, static_cast<size_t>(Used - pos));
  Used += count;
  return pos;
}

int32_t TByteStringBuilder::InsertBytes(int32_t pos, const TByteString& bytes, int32_t index, int32_t count) {
  return InsertRaw(pos, bytes.Span(), index, count);
}

int32_t TByteStringBuilder::InsertRaw(int32_t pos, std::span<const uint8_t> buffer, int32_t index, int32_t count) {
  int32_t size = static_cast<int32_t>(buffer.size());
  index = std::clamp(index, 0, size);
  count = std::clamp(count, 0, size - index);
  pos = InsertSpace(pos, count);
  if (count > 0) std::memcpy(Data.MutableData() + pos, buffer.data() + index, static_cast<size_t>(count));
  return pos + count;
}

int32_t TByteStringBuilder::InsertUnicode(int32_t pos, UnicodeStringView text, int32_t index, int32_t count) {
  // The text index counts from 1, and a smaller one counts as 1.
  index = std::max(index, 1);
  int32_t length = Utf8LengthOfUtf16(text, index, count);
  pos = InsertSpace(pos, length);
  int32_t end = pos + length;
  int32_t written = pos;
  // Encodes straight into the gap. The assert checks that the encoder wrote exactly the length
  // measured before.
  Utf8EncodeInto(text, index, count, {Data.MutableData(), static_cast<size_t>(Data.size())}, written, end);
  Assert(written == end, u"", "kvByteString", 806);
  return end;
}

int32_t TByteStringBuilder::InsertInt(int32_t pos, int32_t value) { return InsertInt64(pos, value); }

int32_t TByteStringBuilder::InsertInt64(int32_t pos, int64_t value) {
  // 20 characters hold the longest int64, "-9223372036854775808".
  char digits[20];
  std::to_chars_result result = std::to_chars(std::begin(digits), std::end(digits), value);
  Assert(result.ec == std::errc(), u"", "kvByteString", 846);
  return InsertRaw(pos, AsBytes(std::string_view(digits, result.ptr)), 0, ToEnd);
}

int32_t TByteStringBuilder::InsertFloat(int32_t pos, double value, int32_t decimals) {
  // Fixed notation of the largest double with its decimals fits easily.
  char text[400];
  decimals = std::clamp(decimals, 0, 40);
  std::to_chars_result result =
      std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed, decimals);
  // A failed conversion inserts nothing and returns the normalized position.
  if (result.ec != std::errc()) return InsertRaw(pos, {}, 0, 0);
  std::string_view digits(text, result.ptr);
  // Trailing zeros are trimmed only after a point: 2.500 becomes "2.5" and 3.000 becomes "3",
  // while 100 with no decimals keeps its zeros.
  if (digits.find('.') != std::string_view::npos) {
    while (digits.back() == '0') digits.remove_suffix(1);
    if (digits.back() == '.') digits.remove_suffix(1);
  }
  // A value that rounds to zero is written as 0, not -0.
  if (digits == "-0") digits.remove_prefix(1);
  // Example: -0.001 with 2 decimals gives "-0.00", which is trimmed to "-0", then written as "0".
  return InsertRaw(pos, AsBytes(digits), 0, ToEnd);
}

int32_t TByteStringBuilder::InsertGuid(int32_t pos, const TGUID& guid) {
  pos = InsertSpace(pos, GuidTextLength);
  WriteGuid(guid, Data.MutableData() + pos);
  return pos + GuidTextLength;
}

TByteString TByteStringBuilder::GetResult() {
  // Shrinks the block to the used bytes and resets Used before handing the block to the result.
  Data.Resize(Used);
  Used = 0;
  return TByteString(std::move(Data));
}

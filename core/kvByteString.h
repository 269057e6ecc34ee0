// Byte strings: 8-bit (normally UTF-8) text values that the parsers and the
// object-text tree work on without building UTF-16 strings, and the builder
// that assembles them.
//
// Byte ranges are 0-based (Index, Count): a negative Index counts as 0 and
// Count is cut to the bytes available from Index; ToEnd as Count means to the
// end. UTF-16 ranges are 1-based, as everywhere.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kvByteStringUtils.h"
#include "core/kvUTF8.h"
#include "core/sxTypes.h"

constexpr int32_t ToEnd = std::numeric_limits<int32_t>::max();

// A reference-counted byte array. Copies share it; it is never changed after
// it has been shared, so sharing across threads is safe. Empty means no
// array at all.
class TByteArray {
 public:
  TByteArray() = default;
  TByteArray(const TByteArray& other) noexcept;
  TByteArray(TByteArray&& other) noexcept : Block(other.Block) { other.Block = nullptr; }
  TByteArray& operator=(TByteArray other) noexcept {
    std::swap(Block, other.Block);
    return *this;
  }
  ~TByteArray() {
    if (Block) Release(Block);  // inline: most arrays the readers drop are empty
  }

  // A new array of Length bytes, not initialised (empty when Length <= 0).
  static TByteArray Allocate(int32_t length);
  static TByteArray CopyOf(std::span<const uint8_t> bytes);

  int32_t size() const { return Block ? Block->Length : 0; }
  bool empty() const { return Block == nullptr; }
  const uint8_t* data() const { return Block ? Bytes(Block) : nullptr; }
  std::span<const uint8_t> Span() const { return {data(), static_cast<size_t>(size())}; }
  // Writable bytes; only for the one owner that has not shared the array yet.
  uint8_t* MutableData() { return Block ? Bytes(Block) : nullptr; }
  // Changes the length of an unshared array, keeping its first bytes.
  void Resize(int32_t length);
  bool SameArray(const TByteArray& other) const { return Block == other.Block; }

  // For the one thread that hands out many copies of an array no other
  // thread holds yet (a reader sharing equal values): Reserve adds Count
  // references in one locked step, each CopyReserved copy takes one of them
  // without touching the count, and Reserve with a negative count gives the
  // unused ones back (the caller's own reference stays).
  void Reserve(int32_t count);
  TByteArray CopyReserved() const {
    TByteArray copy;
    copy.Block = Block;
    return copy;
  }

 private:
  struct TBlock {
    int32_t RefCount;  // changed through std::atomic_ref
    int32_t Length;
  };
  static uint8_t* Bytes(TBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }
  // Arrays of picture size (a whole text read) are page blocks of the
  // platform: fresh pages, advised for huge pages, instead of heap memory
  // that the allocator may give back and take again, a fault per page.
  static bool IsPaged(int32_t length);
  static TBlock* NewBlock(int32_t length);
  static void FreeBlock(TBlock* block);
  static void Release(TBlock* block) noexcept;
  TBlock* Block = nullptr;
};

class TByteString {
 public:
  TByteString() = default;
  explicit TByteString(TByteArray bytes) : Bytes(std::move(bytes)) {}
  // A new array holding a copy of the bytes.
  explicit TByteString(std::string_view bytes) : Bytes(TByteArray::CopyOf(AsBytes(bytes))) {}

  // The per-unit UTF-8 of Text[Index, Index + Count) (1-based).
  void FromUnicode(UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd);
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hexadecimal.
  void FromGuid(const TGUID& guid);
  void SetBytes(TByteArray bytes) { Bytes = std::move(bytes); }
  const TByteArray& GetBytes() const { return Bytes; }

  int32_t Length() const { return Bytes.size(); }
  bool IsEmpty() const { return Bytes.empty(); }
  std::span<const uint8_t> Span() const { return Bytes.Span(); }
  std::string_view View() const { return {reinterpret_cast<const char*>(Bytes.data()), static_cast<size_t>(Length())}; }
  int32_t AvailableCount(int32_t index, int32_t count) const;
  // No range check: callers stay inside.
  uint8_t GetByte(int32_t index) const { return Bytes.data()[index]; }

  // The range decoded from UTF-8; invalid UTF-8 fails as Utf8ToUnicode does.
  UnicodeString ToUnicode(int32_t index = 0, int32_t count = ToEnd) const;
  // Empty for an empty range; the shared array itself for the whole string
  // unless Unique; otherwise a new copy.
  TByteArray CopyBytes(int32_t index, int32_t count, bool unique) const;
  // Copies the range into Dest[DestStart...], cut to both; returns the bytes copied.
  int32_t CopyTo(std::span<uint8_t> dest, int32_t destStart, int32_t index, int32_t count) const;
  // Byte-exact: this whole string equals Other's range.
  bool EqualsRange(const TByteString& other, int32_t index, int32_t count) const;

  // First position >= Pos whose byte is (ScanTo) or is not (Skip) in Set;
  // the length when there is none.
  int32_t ScanTo(int32_t pos, const TCharSet& set) const;
  int32_t Skip(int32_t pos, const TCharSet& set) const;

  // Number parsers: Default for any malformed text, never an exception.
  int32_t GetIntDef(int32_t defaultValue, int32_t index = 0, int32_t count = ToEnd) const;
  int32_t GetInt(int32_t index = 0, int32_t count = ToEnd) const { return GetIntDef(0, index, count); }
  int64_t GetInt64Def(int64_t defaultValue, int32_t index = 0, int32_t count = ToEnd) const;
  double GetFloatDef(double defaultValue, int32_t index = 0, int32_t count = ToEnd) const;
  uint32_t GetHexDef(uint32_t defaultValue, int32_t index = 0, int32_t count = ToEnd) const;
  // The range is exactly the one byte '1'.
  bool IsOne(int32_t index = 0, int32_t count = ToEnd) const;

  uint32_t HashRange(int32_t index = 0, int32_t count = ToEnd) const;
  uint32_t HashRangeNoCase(int32_t index = 0, int32_t count = ToEnd) const;

  // Comparisons of this whole string (or a byte range of it) with another
  // byte string's range or a UTF-16 range: 0 when equal.
  int32_t CompareTextBytes(const TByteString& other, int32_t index = 0, int32_t count = ToEnd) const;
  int32_t CompareStr(UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd) const;
  int32_t CompareText(UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd) const;
  int32_t CompareStrRange(int32_t index, int32_t count, UnicodeStringView text, int32_t textIndex,
                          int32_t textCount) const;
  int32_t CompareTextRange(int32_t index, int32_t count, UnicodeStringView text, int32_t textIndex,
                           int32_t textCount) const;

  // Lines (kvByteStringLists): the bytes from Start up to the next CR or LF
  // (or the end). False with Len 0 when Start is at or past the end.
  bool LineLength(int32_t start, int32_t& len) const;
  // Moves Pos past the line [Pos, Pos + Len) and its break (CR LF and LF CR
  // are one break) and sets Len to the next line's length; false (Pos at the
  // end of the line, Len 0) when no break follows.
  bool NextLine(int32_t& pos, int32_t& len) const;

 private:
  // Clips a range to the string: Index to [0, Length], Count to what is left.
  void Clip(int32_t& index, int32_t& count) const;

  TByteArray Bytes;
};

using TByteStringArray = std::vector<TByteString>;

// Assembles a byte string; positions outside [0, Count] (-1 included) mean
// the end. Every insertion returns the position after the inserted bytes.
class TByteStringBuilder {
 public:
  // Opens a gap of Count bytes at Pos and returns where it starts. The first
  // allocation holds max(Count, 16) bytes; the capacity then doubles.
  int32_t InsertSpace(int32_t pos, int32_t count);
  int32_t InsertBytes(int32_t pos, const TByteString& bytes, int32_t index = 0, int32_t count = ToEnd);
  int32_t InsertRaw(int32_t pos, std::span<const uint8_t> buffer, int32_t index, int32_t count);
  // The per-unit UTF-8 of Text[Index, Index + Count) (1-based).
  int32_t InsertUnicode(int32_t pos, UnicodeStringView text, int32_t index = 1, int32_t count = ToEnd);
  int32_t InsertInt(int32_t pos, int32_t value);
  int32_t InsertInt64(int32_t pos, int64_t value);
  // Fixed-point with Decimals digits, then trailing zeros and a bare point
  // removed: 1.5 gives 1.5, 100.0 gives 100.
  int32_t InsertFloat(int32_t pos, double value, int32_t decimals);
  int32_t InsertGuid(int32_t pos, const TGUID& guid);

  // Moves the bytes out and leaves the builder empty.
  TByteString GetResult();
  int32_t Count() const { return Used; }

 private:
  TByteArray Data;  // its length is the capacity
  int32_t Used = 0;
};

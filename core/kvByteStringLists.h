// Small parsers over byte strings that take values apart without building
// strings: comma lists (r,g,b colours, rectangles, number lists), lists of
// byte strings and the key:value;... property-list parser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvByteString.h"

// The fields of a value split at one separator byte. Up to five separators
// within the first 63 bytes are packed into one integer (no allocation);
// more go to Positions.
class TCommaList {
 public:
  void Split(const TByteString& source, uint8_t separator);
  // Split of the text's per-unit UTF-8.
  void SplitUnicode(UnicodeStringView text, uint8_t separator);

  // 0 for an empty source, else separators + 1.
  int32_t Count() const;
  // Byte range of field Index; false when Index is out of range or the field
  // is empty. Fields are not trimmed.
  bool GetRange(int32_t index, int32_t& start, int32_t& len) const;
  // The field decoded from UTF-8; empty when GetRange fails.
  UnicodeString GetString(int32_t index) const;
  // The field's bytes (shared when the field is the whole source).
  TByteString GetBytes(int32_t index) const;
  int32_t GetInt(int32_t index, int32_t defaultValue) const;
  double GetFloat(int32_t index, double defaultValue) const;

  TByteString Source;
  // 0: no separator; < 0 (bit 31 set): packed form, separator i stored as
  // position + 1 in bits 6i to 6i + 5; > 0: the number of Positions.
  int32_t Packed = 0;
  std::vector<int32_t> Positions;

 private:
  void AddPosition(int32_t position);
  int32_t SeparatorCount() const;
  int32_t SeparatorAt(int32_t i) const;
};

// A growable list of byte strings.
class TByteStringList {
 public:
  int32_t Add(TByteString bytes);
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // Every entry emptied, exactly Count entries.
  void Reset(int32_t count);
  const TByteString& operator[](int32_t index) const { return Items[static_cast<size_t>(index)]; }
  TByteString& operator[](int32_t index) { return Items[static_cast<size_t>(index)]; }

  TByteStringArray Items;
};

// Reads a property list of key:value pairs separated by semicolons into
// slots by key id. Keys must appear in the order they were registered and
// may be left out; a value may contain the key separator.
class TPListParser {
 public:
  // Ids must ascend; a key's slot is its id.
  void AddKey(UnicodeStringView name, int32_t id);
  // Fills Out (one entry per slot, an empty value leaves its slot empty) and
  // returns the number of pairs read, or -(offset + 1) of the first pair
  // that cannot be read; slots filled before it keep their values.
  int32_t Parse(TByteStringList& out, const TByteString& source, uint8_t keySeparator = ':',
                uint8_t pairSeparator = ';') const;

  TByteStringList Keys;     // key names as UTF-8
  std::vector<int32_t> Ids; // empty while every key's id equals its position

 private:
  int32_t SlotOf(int32_t key) const { return Ids.empty() ? key : Ids[static_cast<size_t>(key)]; }
};

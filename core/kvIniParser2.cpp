#include "core/kvIniParser2.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kvIni.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"

const TCharSet IniWhiteSet = TCharSet().AddRange(0, 9).Add(11).Add(12).AddRange(14, 32);
const TCharSet IniBreakSet = TCharSet("\r\n");
const TCharSet IniIdentSet = TCharSet("_").AddRange('0', '9').AddRange('A', 'Z').AddRange('a', 'z');

namespace {

// Reads until Count bytes arrived or the stream gives none; the bytes read.
int64_t ReadAll(TStream* stream, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    int32_t step = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
    int32_t got = stream->ReadData(std::span<uint8_t>(buffer + done, static_cast<size_t>(step)), 0, step);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

bool IsAscii(const uint8_t* s, int64_t count) {
  uint8_t any = 0;
  for (int64_t i = 0; i < count; ++i) any |= s[i];
  return any < 0x80;
}

// The first CR or LF in [Pos, End), or End; Equals is the first '=' before
// it, or -1 (found in the same pass: most lines are keys).
inline int32_t FindBreak(const uint8_t* s, int32_t pos, int32_t end, int32_t& equals) {
  equals = -1;
#if defined(__SSE2__)
  // Sixteen bytes a step: most lines end in the first or second.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eq = _mm_set1_epi8('=');
  while (pos + 16 <= end) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    auto breaks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
    auto signs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, eq)));
    if (breaks) signs &= (breaks & -breaks) - 1;  // only those before the break
    if (equals < 0 && signs) equals = pos + __builtin_ctz(signs);
    if (breaks) return pos + __builtin_ctz(breaks);
    pos += 16;
  }
#endif
  for (; pos < end && s[pos] != '\r' && s[pos] != '\n'; ++pos)
    if (equals < 0 && s[pos] == '=') equals = pos;
  return pos;
}

// IniWhiteSet as arithmetic: the set is not known to the compiler here, and
// blanks are tested several times per line.
inline bool IsWhite(uint8_t c) { return c <= ' ' && c != '\n' && c != '\r'; }

inline int32_t SkipWhite(const uint8_t* s, int32_t pos, int32_t end) {
  while (pos < end && IsWhite(s[pos])) ++pos;
  return pos;
}

// End of [Start, End) without its trailing blanks.
inline int32_t TrimEnd(const uint8_t* s, int32_t start, int32_t end) {
  while (end > start && IsWhite(s[end - 1])) --end;
  return end;
}

// Keyword at C of the line [C, LineEnd): its bytes (lower-case letters,
// matched in any case: only a letter and its capital give it with 0x20 set),
// not running on into an identifier, not followed by '='. Returns the
// position after it, or -1.
int32_t MatchKeyword(const uint8_t* s, int32_t c, int32_t lineEnd, int32_t end, std::string_view keyword) {
  int32_t length = static_cast<int32_t>(keyword.size());
  if (lineEnd - c < length) return -1;
  for (int32_t i = 0; i < length; ++i)
    if ((s[c + i] | 0x20) != static_cast<uint8_t>(keyword[static_cast<size_t>(i)])) return -1;
  int32_t after = c + length;
  if (after < end && IniIdentSet.Contains(s[after])) return -1;
  int32_t next = SkipWhite(s, after, lineEnd);
  if (next < lineEnd && s[next] == '=') return -1;
  return after;
}
}  // namespace

int32_t ReadTextStream(TStream* stream, uint32_t codePage, TByteString& output) {
  output = TByteString();
  if (!stream) return tsFailed;
  int64_t size = stream->GetSize();
  if (size < 0 || size >= MaxIniTextSize) return tsFailed;
  int64_t start = stream->GetPosition();
  uint8_t head[3] = {};
  int64_t headCount = ReadAll(stream, head, std::min<int64_t>(size, 3));

  if (headCount == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    TByteArray bytes = TByteArray::Allocate(static_cast<int32_t>(size - 3));
    int64_t got = ReadAll(stream, bytes.MutableData(), size - 3);
    bytes.Resize(static_cast<int32_t>(got));
    output = TByteString(std::move(bytes));
    return got == size - 3 ? tsUtf8 : tsFailed;
  }

  if (headCount >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    stream->SetPosition(start + 2);
    int64_t units = (size - 2) / 2;
    UnicodeString text(static_cast<size_t>(units), u'\0');
    int64_t got = ReadAll(stream, reinterpret_cast<uint8_t*>(text.data()), units * 2);
    if (got != units * 2) return tsFailed;
    // The stored units are little-endian, as the machine's.
    output.FromUnicode(text);
    return tsUtf16;
  }

  stream->SetPosition(start);
  TByteArray bytes = TByteArray::Allocate(static_cast<int32_t>(size));
  int64_t got = ReadAll(stream, bytes.MutableData(), size);
  bytes.Resize(static_cast<int32_t>(got));
  if (IsAscii(bytes.data(), got)) {
    // ASCII reads the same in UTF-8.
    output = TByteString(std::move(bytes));
  } else {
    UnicodeString text = CodePageToUnicode(bytes.Span(), 0, static_cast<int32_t>(got), codePage);
    output.FromUnicode(text);
  }
  return got == size ? tsCodePage : tsFailed;
}

bool ReadTextBytes(TStream* stream, TByteString& bytes) {
  if (ReadTextStream(stream, CP_ACP, bytes) != tsFailed) return true;
  bytes = TByteString();
  return false;
}

// ---- Tokenizer

void TIniParserParams::Init(TByteString data) {
  Text.Data = std::move(data);
  Text.Bytes = Text.Data.GetBytes().data();
  Text.Pos = 0;
  Text.End = Text.Data.Length();
  LineStart = 0;
  NamePos = NameLen = ValuePos = ValueLen = 0;
}

bool TIniParserParams::InitFromStream(TStream* stream) {
  // Only a whole memory stream: from any other position the general path
  // decides (a project is a file or a container entry, read from its start).
  // Descendants (a read cache) fill their memory as they are read.
  auto* memory = stream && typeid(*stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(stream) : nullptr;
  int64_t size = memory ? memory->GetSize() : 0;
  if (memory && memory->GetPosition() == 0 && size > 0 && size < MaxIniTextSize) {
    const uint8_t* bytes = memory->Memory();
    int32_t skip = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    bool utf16 = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (skip > 0 || (!utf16 && IsAscii(bytes, size))) {
      Init(TByteString());
      Text.Bytes = bytes + skip;
      Text.End = static_cast<int32_t>(size) - skip;
      memory->SetPosition(size);  // as after reading it
      return true;
    }
  }
  TByteString bytes;
  if (!ReadTextBytes(stream, bytes)) return false;
  Init(std::move(bytes));
  return true;
}

TByteString TIniParserParams::Range(int32_t pos, int32_t length) const {
  if (length <= 0) return TByteString();
  if (length == Text.Data.Length()) return Text.Data;  // the whole text, shared
  return TByteString(TByteArray::CopyOf(std::span<const uint8_t>(Text.Bytes + pos, static_cast<size_t>(length))));
}

TByteString TIniParserParams::GetName() const { return Range(NamePos, NameLen); }

TByteString TIniParserParams::GetValue() const { return Range(ValuePos, ValueLen); }

UnicodeString TIniParserParams::GetNameText() const {
  return Utf8ToUnicode(std::span<const uint8_t>(Text.Bytes + NamePos, static_cast<size_t>(NameLen)));
}

TIniLineType TIniParserParams::ReadLine() {
  const uint8_t* s = Text.Bytes;
  const int32_t end = Text.End;
  LineStart = Text.Pos;
  const int32_t c = SkipWhite(s, Text.Pos, end);
  int32_t equals;
  const int32_t lineEnd = FindBreak(s, c, end, equals);
  NamePos = c;
  NameLen = 0;
  ValuePos = c;
  ValueLen = 0;

  TIniLineType kind = ltText;
  auto setValue = [&](int32_t from) {
    ValuePos = SkipWhite(s, from, lineEnd);
    ValueLen = TrimEnd(s, ValuePos, lineEnd) - ValuePos;
  };
  auto setText = [&] {
    ValuePos = c;
    ValueLen = TrimEnd(s, c, lineEnd) - c;
  };

  if (c < lineEnd) {
    uint8_t first = s[c];
    int32_t after;
    if (first == ';' || first == '=') {
      setText();
    } else if (first == '[') {
      const void* close = std::memchr(s + c + 1, ']', static_cast<size_t>(lineEnd - c - 1));
      if (close) {
        kind = ltSection;
        int32_t closePos = static_cast<int32_t>(static_cast<const uint8_t*>(close) - s);
        NamePos = SkipWhite(s, c + 1, closePos);
        NameLen = TrimEnd(s, NamePos, closePos) - NamePos;
      } else {
        setText();  // kept whole, so that nothing of the line is lost
      }
    } else if ((first | 0x20) == 'o' && (after = MatchKeyword(s, c, lineEnd, end, "object")) >= 0) {
      kind = ltObject;
      NamePos = SkipWhite(s, after, lineEnd);
      const void* colon =
          lineEnd > NamePos ? memrchr(s + NamePos, ':', static_cast<size_t>(lineEnd - NamePos)) : nullptr;
      if (colon) {
        int32_t colonPos = static_cast<int32_t>(static_cast<const uint8_t*>(colon) - s);
        NameLen = TrimEnd(s, NamePos, colonPos) - NamePos;
        setValue(colonPos + 1);
      } else {
        NameLen = TrimEnd(s, NamePos, lineEnd) - NamePos;
        ValuePos = lineEnd;
      }
    } else if ((first | 0x20) == 'e' && MatchKeyword(s, c, lineEnd, end, "end") >= 0) {
      kind = ltEnd;
    } else if (equals >= 0) {
      kind = ltKey;
      NameLen = TrimEnd(s, c, equals) - c;
      Assert(NameLen > 0, u"", "kvIniParser2", 192);
      setValue(equals + 1);
      Assert(ValueLen >= 0, u"", "kvIniParser2", 199);
    } else {
      setText();
    }
  }

  // One break: CR LF, LF CR, CR or LF.
  int32_t next = lineEnd;
  if (next < end) {
    uint8_t b = s[next];
    Assert(b == '\r' || b == '\n', u"", "kvIniParser2", 226);
    ++next;
    if (next < end && (s[next] == '\r' || s[next] == '\n') && s[next] != b) ++next;
  }
  Text.Pos = next;
  return kind;
}

// ---- Tree builder

namespace {
// Names and short values repeat all through a project ("file", "opacity",
// "1", "0,0,0,0"): the items of one reading share one array for each instead
// of an allocation per line (arrays are never changed once shared). The
// table is bounded; what does not fit is copied as before.
class TByteInterner {
 public:
  TByteInterner() = default;
  TByteInterner(const TByteInterner&) = delete;
  TByteInterner& operator=(const TByteInterner&) = delete;
  // Settles the references handed out against the reserve.
  ~TByteInterner() {
    for (TSlot& slot : Slots)
      if (!slot.Bytes.empty()) slot.Bytes.Reserve(slot.Handed - Reserve);
  }

  TByteString Get(const TText& text, int32_t pos, int32_t length) {
    if (length <= 0) return TByteString();
    if (length == text.Data.Length()) return text.Data;  // the whole text: shared as it is
    const uint8_t* bytes = text.Bytes + pos;
    if (length > MaxLength) return Copy(bytes, length);
    if (Slots.empty()) Slots.resize(SlotCount);
    uint64_t head = Head(bytes, length, text.End - pos);
    uint32_t hash = Hash(head, bytes, length);
    for (size_t probe = 0;; ++probe) {
      TSlot& slot = Slots[(hash + probe) & (SlotCount - 1)];
      if (slot.Bytes.empty()) {
        if (Used >= SlotCount / 2) return Copy(bytes, length);
        slot.Bytes = TByteArray::CopyOf(std::span<const uint8_t>(bytes, static_cast<size_t>(length)));
        slot.Bytes.Reserve(Reserve);
        slot.Head = head;
        slot.Length = length;
        ++Used;
      } else if (slot.Head != head || slot.Length != length ||
                 (length > 8 && !SameTail(slot.Bytes.data(), bytes, length))) {
        continue;
      }
      // A locked count change per line would cost more than the rest of
      // the sharing: the copies come from the reserve.
      ++slot.Handed;
      return TByteString(slot.Bytes.CopyReserved());
    }
  }

 private:
  static constexpr int32_t MaxLength = 32;
  static constexpr size_t SlotCount = 4096;
  // More than a text below MaxIniTextSize has lines, far from overflowing.
  static constexpr int32_t Reserve = int32_t(1) << 30;

  static uint64_t Load8(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }

  // The first eight bytes, zero-padded. Available: the bytes readable from
  // Bytes on.
  static uint64_t Head(const uint8_t* bytes, int32_t length, int32_t available) {
    if (length >= 8) return Load8(bytes);
    if (available >= 8) return Load8(bytes) & ((uint64_t(1) << (8 * length)) - 1);  // little-endian: the first
    uint64_t head = 0;
    std::memcpy(&head, bytes, static_cast<size_t>(length));
    return head;
  }

  // The head, the last eight bytes (overlapping the head when shorter than
  // sixteen) and the length.
  static uint32_t Hash(uint64_t head, const uint8_t* bytes, int32_t length) {
    uint64_t tail = length >= 8 ? Load8(bytes + length - 8) : 0;
    uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail + static_cast<uint64_t>(length)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(mixed >> 32) ^ static_cast<uint32_t>(mixed);
  }

  // The bytes after the head (Length > 8). Inline: the names and values are
  // short, a library call costs more.
  static bool SameTail(const uint8_t* a, const uint8_t* b, int32_t length) {
    for (int32_t i = 8; i + 8 < length; i += 8)
      if (Load8(a + i) != Load8(b + i)) return false;
    return Load8(a + length - 8) == Load8(b + length - 8);
  }

  static TByteString Copy(const uint8_t* bytes, int32_t length) {
    return TByteString(TByteArray::CopyOf(std::span<const uint8_t>(bytes, static_cast<size_t>(length))));
  }

  // The first bytes and the length beside the array: a probe reads the array
  // only for longer bytes that begin alike.
  struct TSlot {
    uint64_t Head = 0;
    int32_t Length = 0;
    int32_t Handed = 0;  // copies handed out
    TByteArray Bytes;
  };
  std::vector<TSlot> Slots;
  size_t Used = 0;
};
}  // namespace

// The sections made by one reading, by name: a lookup in the holder's own
// name chains would touch a section node per step, each far from the next
// in a large tree, and rebuild the chains each time they fill up.
class TSectionIndex {
 public:
  // The last section of the name; null for an empty name (unnamed sections
  // never merge).
  TIniSection* Find(const TByteString& name, uint32_t& hash) {
    if (name.IsEmpty()) return nullptr;
    hash = name.HashRangeNoCase();
    if (Slots.empty()) return nullptr;
    for (size_t at = Mix(hash);; ++at) {
      TSlot& slot = Slots[at & (Slots.size() - 1)];
      if (!slot.Section) return nullptr;
      if (slot.Hash == hash && slot.Section->GetNameBytes().CompareTextBytes(name) == 0) return slot.Section;
    }
  }
  // A new section named with Hash (Find's), not in the index.
  void Add(TIniSection* section, uint32_t hash) {
    if (section->GetNameBytes().IsEmpty()) return;
    if ((Used + 1) * 2 > Slots.size()) Grow();
    Put(section, hash);
    ++Used;
  }

 private:
  struct TSlot {
    uint32_t Hash = 0;
    TIniSection* Section = nullptr;
  };
  static size_t Mix(uint32_t hash) {
    uint32_t mixed = hash * 0x9E3779B1u;
    return mixed ^ (mixed >> 15);
  }
  void Put(TIniSection* section, uint32_t hash) {
    size_t at = Mix(hash);
    while (Slots[at & (Slots.size() - 1)].Section) ++at;
    Slots[at & (Slots.size() - 1)] = {hash, section};
  }
  void Grow() {
    std::vector<TSlot> old = std::exchange(Slots, std::vector<TSlot>(std::max<size_t>(64, Slots.size() * 2)));
    for (const TSlot& slot : old)
      if (slot.Section) Put(slot.Section, slot.Hash);
  }
  std::vector<TSlot> Slots;
  size_t Used = 0;
};

bool BuildIniTree(TIniList* target, TIniParserParams& parser, TIniList* sectionHolder) {
  TIniReadingMemory memory(parser.Text.End - parser.Text.Pos);
  // Sections the target holds already are found through its own lookup.
  TSectionIndex sections;
  bool indexed = target == sectionHolder && target->Count() == 0;
  TByteInterner shared;
  auto name = [&] { return shared.Get(parser.Text, parser.NamePos, parser.NameLen); };
  auto value = [&] { return shared.Get(parser.Text, parser.ValuePos, parser.ValueLen); };
  // Object blocks are read without recursion: Open holds the containers to
  // go back to, innermost last.
  std::vector<TIniList*> open;
  TIniList* container = target;
  int32_t nodes = 0;
  while (!parser.AtEnd()) {
    const TIniLineType line = parser.ReadLine();
    const bool makesNode = line == ltText || line == ltKey || line == ltObject ||
                           (line == ltEnd && open.empty() && sectionHolder) ||
                           (line == ltSection && open.empty() && sectionHolder);
    if (makesNode && ++nodes > MaxIniNodes) {
      GetLog()->Write(u"Object text: more than " + IntToStr(MaxIniNodes) + u" lines, the rest left out");
      return true;
    }
    switch (line) {
      case ltText: {
        TRef<TIniItem> item = New<TIniItem>();
        item->Value = value();
        container->Append(std::move(item));
        break;
      }
      case ltKey: {
        TRef<TIniItem> item = New<TIniItem>();
        item->SetName(name());
        item->Value = value();
        container->Append(std::move(item));
        break;
      }
      case ltSection: {
        if (!open.empty()) {
          // Ends the innermost object only; the line itself is dropped.
          container = open.back();
          open.pop_back();
          break;
        }
        if (!sectionHolder) return true;
        TByteString name = parser.GetName();
        uint32_t hash = 0;
        TIniSection* section = indexed ? sections.Find(name, hash) : target->FindItemOfClassBytes<TIniSection>(name);
        if (!section) {
          TRef<TIniSection> created = New<TIniSection>(false);
          created->SetName(std::move(name));
          sectionHolder->Add(created.get());
          section = created.get();
          if (indexed) sections.Add(section, hash);
        }
        container = section;
        break;
      }
      case ltObject: {
        if (static_cast<int32_t>(open.size()) >= MaxIniDepth) return false;
        TRef<TIniObject> object = New<TIniObject>();
        object->SetName(name());
        object->Value = value();
        TIniObject* made = object.get();
        container->Append(std::move(object));
        open.push_back(container);
        container = made;
        break;
      }
      case ltEnd: {
        if (!open.empty()) {
          container = open.back();
          open.pop_back();
        } else if (!sectionHolder) {
          return true;
        } else {
          TRef<TIniItem> item = New<TIniItem>();
          item->Value = TByteString(std::string_view("end"));
          container->Append(std::move(item));
        }
        break;
      }
    }
  }
  return true;
}

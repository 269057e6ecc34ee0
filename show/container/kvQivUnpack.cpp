#include "show/container/kvQivUnpack.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/kvUTF8.h"
#include "core/sxStringUtils.h"
#include "core/sxThreads2.h"
#include "core/sxZlibUnpack.h"
#include "core/winFileAPI.h"

const AnsiString QivContainerKey = "4E7B19D2A05C83F6B1E942D7C06A3B58";

namespace {
constexpr uint8_t TrailerMark[4] = {'.', 'd', 'n', 'e'};
constexpr int64_t ShortTrailer = 12;  // DirectoryPosition and the mark
constexpr int64_t LongTrailer = 20;   // and the container length
constexpr UnicodeStringView ProtectionSection = u"$protection$";
constexpr UnicodeStringView DamagedShowText = u"Slide-show File Damaged";

bool ReadExactly(TStream* stream, int64_t position, uint8_t* buffer, int32_t count) {
  stream->SetPosition(position);
  return stream->Read(std::span<uint8_t>(buffer, static_cast<size_t>(count)), count) == count;
}

bool HasMark(TStream* stream, int64_t position) {
  uint8_t mark[4];
  return ReadExactly(stream, position, mark, 4) && std::memcmp(mark, TrailerMark, 4) == 0;
}

int64_t ReadInt64At(TStream* stream, int64_t position) {
  stream->SetPosition(position);
  return stream->ReadInt64();
}

// A decimal integer: false when the text is not one. (The byte-string parser
// gives a default for malformed text, so two defaults tell them apart.)
bool ParseInt64(const TByteString& text, int64_t& value) {
  value = text.GetInt64Def(0);
  return value != 0 || text.GetInt64Def(1) == 0;
}

// Free text that should be UTF-8; bytes that are not read as ANSI, so that
// a damaged directory never fails a decoding check.
UnicodeString TextOf(const TByteString& bytes) {
  UnicodeString text;
  if (Utf8BufToUnicode(bytes.Span(), 0, bytes.Length(), text)) return text;
  return CodePageToUnicode(bytes.Span(), 0, bytes.Length(), CP_ACP);
}
}  // namespace

// ---- TUnpackStruc

void TUnpackStruc::Create(TStream* stream) {
  TRefObject::Create();
  Tree = New<TIniFile>();
  Tree->LoadFromStream(stream);
}

TIniList* TUnpackStruc::FindEntry(UnicodeStringView name) {
  // An empty name would find the file itself, which is no entry.
  if (name.empty()) return nullptr;
  return Tree->FindItemOfClass<TIniSection>(EscapeEntryName(name));
}

UnicodeString EscapeEntryName(UnicodeStringView name) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  UnicodeString escaped;
  escaped.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[') {
      escaped += u'<';
    } else if (c == u']') {
      escaped += u'>';
    } else if (c < 32) {
      escaped += u'#';
      escaped += Hex[c >> 4];
      escaped += Hex[c & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

TRef<TStream> OpenPackedEntry(TStream* source, int64_t offset, int64_t size, int32_t packing, bool ownsSource,
                              const AnsiString& key) {
  if (!source) return nullptr;
  // Positions come from the file itself: a window partly outside it (or of
  // a negative size) is refused before any arithmetic can overflow.
  int64_t sourceSize = source->GetSize();
  if (offset < 0 || size < 0 || sourceSize < 0 || offset > sourceSize || size > sourceSize - offset)
    throw EStreamError(u"Insufficient Source Size");
  TRef<TPartialStream> window = New<TPartialStream>(source, offset, size, ownsSource);
  if (packing == pmDeflated) {
    window->SetPosition(0);
    TRef<TInflateStream> inflater = New<TInflateStream>(window.get(), -1);
    TRef<TMemoryStream> memory = New<TMemoryStream>();
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      int32_t got = inflater->ReadData(buffer, 0, static_cast<int32_t>(buffer.size()));
      if (got <= 0) break;
      // A worker asked to stop (its show ended) leaves the rest unread.
      if (CurrentThreadStopRequested()) throw EStreamError(u"Unpacking stopped");
      // Past the cap the entry is no picture or text a show can hold: a few
      // bytes of deflate claiming gigabytes.
      if (memory->GetSize() + got > MaxInflatedEntrySize || memory->WriteData(buffer, 0, got) < got)
        throw EStreamError(UnicodeString(DamagedShowText));
    }
    memory->SetPosition(0);
    return memory;
  }
  if (packing == pmEnciphered) return New<TCryptStream>(window.get(), true, key);
  return window;
}

// ---- TQivUnpack

void TQivUnpack::Create(const UnicodeString& fileName) {
  TRefObject::Create();
  Key = QivContainerKey;
  try {
    FileStream = New<TFileStream>(fileName, GENERIC_READ, static_cast<uint8_t>(FILE_SHARE_READ),
                                  static_cast<uint8_t>(OPEN_EXISTING));
  } catch (const Exception&) {
    ErrorText = u"Slideshow File not Found";
    return;
  }
  FileName = fileName;

  int64_t base = 0;
  if (!FindTrailer(EndPos, base)) {
    Close();
    return;
  }
  // Out of range sums give a position no file has, which the window refuses.
  int64_t relative = ReadInt64At(FileStream.get(), EndPos - ShortTrailer);
  int64_t directoryPos;
  if (__builtin_add_overflow(base, relative, &directoryPos)) directoryPos = -1;
  int64_t directoryEnd = EndPos - ShortTrailer;
  int64_t directorySize = directoryPos >= 0 && directoryPos <= directoryEnd ? directoryEnd - directoryPos : -1;
  {
    TRef<TStream> stream = OpenPackedEntry(FileStream.get(), directoryPos, directorySize, pmDeflated, false, Key);
    Directory = New<TUnpackStruc>(stream.get());
  }
  if (!CheckProtection(directoryPos)) {
    Close();
    return;
  }
  Version = TextOf(TIniItem::GetRawValue(TIniList::FindKey(Directory->GetTree()->FindSection(ProtectionSection),
                                                           u"qivversion")));
}

bool TQivUnpack::FindTrailer(int64_t& end, int64_t& base) {
  int64_t size = FileStream->GetSize();
  if (size < ShortTrailer) return false;  // too short to hold any container
  if (HasMark(FileStream.get(), size - 4)) {
    end = size;
    base = 0;
    return true;
  }
  if (size < LongTrailer || !HasMark(FileStream.get(), size - 12)) return false;
  end = size - 8;
  int64_t length = ReadInt64At(FileStream.get(), size - 8);
  if (__builtin_sub_overflow(end, length, &base)) base = std::numeric_limits<int64_t>::min();
  return true;
}

bool TQivUnpack::CheckProtection(int64_t directoryPos) {
  TIniList* protection = Directory->GetTree()->FindSection(ProtectionSection);
  TByteString written = TIniItem::GetRawValue(TIniList::FindKey(protection, u"strucpos"));
  if (written.IsEmpty()) return true;
  // Compared as texts, so that "0100" or "+100" is a changed file; writers
  // of 32-bit positions stored the low 32 bits as a signed number.
  const std::string_view text = written.View();
  if (text == std::to_string(directoryPos) ||
      text == std::to_string(static_cast<int32_t>(static_cast<uint32_t>(directoryPos))))
    return true;
  int64_t value = 0;
  const bool parsed = ParseInt64(written, value);
  if (!TIniItem::GetRawValue(TIniList::FindKey(protection, u"allowmodify")).IsOne()) {
    ErrorText = u"Slide-show File Modified";
    return false;
  }
  if (!parsed || value < 0 || value > directoryPos) {
    ErrorText = DamagedShowText;
    return false;
  }
  Shift = directoryPos - value;
  return true;
}

bool TQivUnpack::GetEntryInfo(UnicodeStringView name, int64_t& offset, int64_t& size, int32_t& packing) {
  if (!IsOpen()) return false;
  TIniList* entry = Directory->FindEntry(name);
  if (!entry) return false;
  int64_t position = TIniItem::GetInt64(entry->FindKey(u"_ps"), -1);
  int64_t length = TIniItem::GetInt64(entry->FindKey(u"_sz"), -1);
  if (position == -1 || length == -1) return false;
  if (__builtin_add_overflow(position, Shift, &offset)) return false;
  size = length;
  packing = TIniItem::GetInt(entry->FindKey(u"_pm"), pmStored);
  return true;
}

TRef<TFileStream> TQivUnpack::NewFileStream() {
  if (!IsOpen()) return nullptr;
  try {
    return New<TFileStream>(FileName, GENERIC_READ, static_cast<uint8_t>(FILE_SHARE_READ),
                            static_cast<uint8_t>(OPEN_EXISTING));
  } catch (const Exception&) {
    return nullptr;
  }
}

TRef<TStream> TQivUnpack::OpenEntry(int64_t offset, int64_t size, int32_t packing) {
  return OpenPackedEntry(FileStream.get(), offset, size, packing, false, Key);
}

void TQivUnpack::Close() {
  Directory.reset();
  FileStream.reset();
}

void TQivUnpack::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool ReadShowVersion(const UnicodeString& fileName, UnicodeString& version) {
  TRef<TQivUnpack> reader = New<TQivUnpack>(fileName);
  if (!reader->IsOpen()) return false;
  version = reader->GetVersion();
  return true;
}

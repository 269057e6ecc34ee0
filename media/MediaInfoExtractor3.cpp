/*
 * Picks the reader for a stream. RIFF is recognised by its first four bytes and MPEG by a .mp1,
 * .mp2 or .mp3 extension; everything else, and a RIFF file that TRiffInfo rejects, goes to the
 * probe hook, which fails when no hook is installed. The stream is put back at its entry position
 * before the MPEG reader or the probe runs.
 */
#include "media/MediaInfoExtractor3.h"

#include "media/MpegInfo3.h"
#include "media/MusicTypes.h"
#include "media/RiffInfo.h"

TMediaProbe MediaProbeHook = nullptr;

namespace {
UnicodeString ExtensionOf(const UnicodeString& fileName) {
  size_t dot = fileName.find_last_of(u".\\/");
  // A separator after the last dot means there is no extension: "a.b/c" gives an empty string.
  if (dot == UnicodeString::npos || fileName[dot] != u'.') return UnicodeString();
  return fileName.substr(dot);
}

// Only A-Z are folded, and the lengths must match exactly.
bool SameAscii(const UnicodeString& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

bool Probe(TStream* stream, const UnicodeString& fileName, TMediaInfo& mediaInfo) {
  return MediaProbeHook && MediaProbeHook(stream, fileName, mediaInfo);
}
}  // namespace

bool TMediaInfoExtractor::GetMediaInfo(TStream* stream, const UnicodeString& fileName, TMediaInfo& mediaInfo) {
  if (!stream) return false;
  int64_t position = StreamWrapper->StreamTell(stream);
  UnicodeString extension = ExtensionOf(fileName);
  mediaInfo = TMediaInfo();
  uint8_t head[8];
  StreamWrapper->StreamSeek(stream, 0, 0);
  uint32_t got = StreamWrapper->StreamRead(stream, head, 8);
  if (got == 8 && std::memcmp(head, "RIFF", 4) == 0) {
    if (TRiffInfo::Read(stream, mediaInfo)) return true;
    StreamWrapper->StreamSeek(stream, position, 0);
    return Probe(stream, fileName, mediaInfo);
  }
  StreamWrapper->StreamSeek(stream, position, 0);
  if (SameAscii(extension, u".mp3") || SameAscii(extension, u".mp2") || SameAscii(extension, u".mp1"))
    return TMpegInfo::Read(stream, mediaInfo, 0);
  return Probe(stream, fileName, mediaInfo);
}

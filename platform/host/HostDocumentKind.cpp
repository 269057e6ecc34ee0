#include "platform/host/HostDocumentKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class TFamily { Unknown, Pdf, Picture, Text, Office, Media };

const char* FamilyWords(TFamily family) {
  switch (family) {
    case TFamily::Pdf:
      return "a PDF document";
    case TFamily::Picture:
      return "a picture";
    case TFamily::Text:
      return "text";
    case TFamily::Office:
      return "an office document";
    case TFamily::Media:
      return "sound or video";
    default:
      return "content of no kind the desktop views";
  }
}

// The bytes read: the start of the file, and for a ZIP the names of its
// members and the stored content of its first one.
constexpr size_t HeadSize = 4096;
// A central directory larger than this is no document's.
constexpr uint64_t MaxZipDirectory = 4 << 20;

uint32_t Little(std::string_view bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

bool ReadAt(int handle, uint64_t offset, size_t size, std::string& bytes) {
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(handle, bytes.data() + done, size - done, off_t(offset + done));
    if (got <= 0) break;
    done += size_t(got);
  }
  bytes.resize(done);
  return done == size;
}

// The first byte at or after from where a local member or the central
// directory begins, or fileSize: where a reader that inflates a member of
// unknown size finds the next one.
uint64_t NextZipRecord(int handle, uint64_t from, uint64_t fileSize) {
  std::string bytes;
  // Small reads first: members are mostly small, and many of them must not
  // cost a large read each.
  size_t chunk = 1 << 10;
  for (uint64_t at = from; at + 4 <= fileSize; at += chunk, chunk = std::min<size_t>(chunk * 2, 64 << 10)) {
    ReadAt(handle, at, size_t(std::min<uint64_t>(chunk + 3, fileSize - at)), bytes);
    for (size_t i = bytes.find("PK"); i != std::string::npos && i + 4 <= bytes.size(); i = bytes.find("PK", i + 1))
      if ((bytes[i + 2] == '\x03' && bytes[i + 3] == '\x04') || (bytes[i + 2] == '\x01' && bytes[i + 3] == '\x02'))
        return at + i;
    if (bytes.size() < chunk + 3) break;
  }
  return fileSize;
}

bool HasExtraField(std::string_view extra, uint32_t id) {
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Little(extra, at + 2, 2))
    if (Little(extra, at, 2) == id) return true;
  return false;
}

// A member name a Java runtime starts a program from.
bool IsJavaName(const std::string& lowerName) {
  return lowerName == "meta-inf/manifest.mf" || lowerName.ends_with(".class");
}

// Marks a Java archive's first member.
constexpr uint32_t JarMarkerField = 0xcafe;

// A ZIP as its readers see it. Readers find the members in two ways: by
// the end record in the file's tail and the central directory it points to
// (Java, unzip, office programs), or by the local headers read one after
// another from the start (file(1), which xdg-open asks, and streaming
// readers). A file whose readings may differ is refused whole: one
// reading could be a decoy.
struct TZip {
  bool Read = false;                   // one end record, closing the file, its directory right before it, read whole
  bool Java = false;                   // some reading sees a Java program
  std::vector<std::string> Members;    // by the central directory
  std::string FirstName, FirstStored;  // the first local member, its content when stored
};

// Walks the local headers from the start, as file(1) and streaming readers
// do, noting the first member and whether any is a Java program's; false
// when there are more than a ZIP holds (then it is not read).
bool WalkLocalMembers(int handle, uint64_t fileSize, std::string_view head, TZip& zip) {
  std::string header, names;
  size_t count = 0;
  for (uint64_t at = 0; at + 30 <= fileSize;) {
    if (!ReadAt(handle, at, 30, header) || header.compare(0, 4, "PK\x03\x04", 4) != 0) return true;
    if (++count > 65535) return false;
    size_t nameLength = Little(header, 26, 2), extraLength = Little(header, 28, 2);
    ReadAt(handle, at + 30, nameLength + extraLength, names);
    std::string_view name = std::string_view(names).substr(0, nameLength);
    std::string_view extra = std::string_view(names).substr(std::min(names.size(), nameLength));
    std::string lower = Lower(name);
    bool first = at == 0;
    if (IsJavaName(lower) || (first && lower == "meta-inf/") || HasExtraField(extra, JarMarkerField)) zip.Java = true;
    uint64_t data = at + 30 + nameLength + extraLength;
    if (first) {
      zip.FirstName = std::string(name);
      if (Little(header, 8, 2) == 0 && data < head.size())
        zip.FirstStored = std::string(head.substr(data, std::min<size_t>(Little(header, 18, 4), head.size() - data)));
    }
    // A member whose size follows its data (flag 8) ends where the next
    // record begins, as an inflating reader finds it.
    uint32_t compressed = Little(header, 18, 4);
    at = (Little(header, 6, 2) & 8) != 0 ? NextZipRecord(handle, data, fileSize) : data + compressed;
  }
  return true;
}

// Reads the central directory through the file's only end record, which
// must close the file (its comment reaching the end) and follow its
// directory at once; Read stays false otherwise.
void ReadCentralDirectory(int handle, uint64_t fileSize, TZip& zip) {
  // The end record lies in the last 64 KiB and 22 bytes.
  uint64_t tailSize = std::min<uint64_t>(fileSize, 65557);
  uint64_t tailAt = fileSize - tailSize;
  std::string tail;
  if (!ReadAt(handle, tailAt, size_t(tailSize), tail) || tail.size() < 22) return;
  const std::string_view signature("PK\x05\x06", 4);
  size_t end = tail.find(signature);
  if (end == std::string::npos || tail.find(signature, end + 1) != std::string::npos) return;
  if (end + 22 > tail.size() || end + 22 + Little(tail, end + 20, 2) != tail.size()) return;
  // Archives over several disks, and ZIP64 ones, are not read: nothing is known.
  if (Little(tail, end + 4, 2) != 0 || Little(tail, end + 6, 2) != 0) return;
  uint64_t entries = Little(tail, end + 10, 2);
  uint64_t directorySize = Little(tail, end + 12, 4), directoryAt = Little(tail, end + 16, 4);
  if (directorySize > MaxZipDirectory || directoryAt + directorySize != tailAt + end) return;
  std::string directory;
  if (!ReadAt(handle, directoryAt, size_t(directorySize), directory)) return;
  size_t at = 0;
  while (at + 46 <= directory.size()) {
    if (directory.compare(at, 4, "PK\x01\x02", 4) != 0) return;
    size_t nameLength = Little(directory, at + 28, 2), extraLength = Little(directory, at + 30, 2);
    size_t next = at + 46 + nameLength + extraLength + Little(directory, at + 32, 2);
    if (next > directory.size()) return;
    zip.Members.emplace_back(directory.substr(at + 46, nameLength));
    if (HasExtraField(std::string_view(directory).substr(at + 46 + nameLength, extraLength), JarMarkerField))
      zip.Java = true;
    at = next;
  }
  zip.Read = at == directory.size() && zip.Members.size() == entries;
}

TZip ReadZip(int handle, uint64_t fileSize, std::string_view head) {
  TZip zip;
  bool walked = WalkLocalMembers(handle, fileSize, head, zip);
  ReadCentralDirectory(handle, fileSize, zip);
  zip.Read = zip.Read && walked;
  return zip;
}

// A ZIP the desktop views: an ODF document (its first member "mimetype",
// stored, naming an OpenDocument type) or an OOXML one ("[Content_Types].xml"
// and the parts of a text, sheet or slides); never one in which any reading
// sees a Java program (a manifest, a class, the first member "META-INF/" or
// a member marked as a Java archive's), nor one its readers may read
// differently.
TFamily ZipFamily(const TZip& zip, std::string& what) {
  what = "a ZIP archive";
  bool java = zip.Java;
  for (const std::string& member : zip.Members) java = java || IsJavaName(Lower(member));
  if (java) {
    what = "a Java archive";
    return TFamily::Unknown;
  }
  if (!zip.Read) return TFamily::Unknown;
  bool types = false, parts = false;
  for (const std::string& member : zip.Members) {
    std::string name = Lower(member);
    types = types || member == "[Content_Types].xml";
    parts = parts || name.starts_with("word/") || name.starts_with("xl/") || name.starts_with("ppt/");
  }
  if (zip.FirstName == "mimetype" && zip.FirstStored.starts_with("application/vnd.oasis.opendocument."))
    return TFamily::Office;
  return types && parts ? TFamily::Office : TFamily::Unknown;
}

bool At(std::string_view head, size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

bool IsBmpInfoSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

bool IsText(std::string_view head) {
  for (char c : head) {
    auto b = uint8_t(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' && b != 0x1b) return false;
  }
  return true;
}

// Texts that are launchers, links or settings that some program acts on,
// however they are named.
bool IsLauncherText(std::string_view text) {
  static const char* const Heads[] = {"[desktop entry]",
                                      "[desktop action",
                                      "[kde desktop entry]",
                                      "# config file",
                                      "# kde config file",
                                      "[internetshortcut]",
                                      "[flatpak ref]",
                                      "[flatpak repo]",
                                      "regedit4",
                                      "windows registry editor",
                                      "<jnlp"};
  std::string lower = Lower(text);
  for (const char* start : Heads)
    if (lower.find(start) != std::string::npos) return true;
  // The registry editor's oldest form is known by its first word.
  size_t first = lower.find_first_not_of(" \t\r\n");
  return first != std::string::npos && lower.compare(first, 7, "regedit") == 0;
}

// A text's family by what it says once decoded: a script, a launcher or
// settings are of no kind the desktop views.
TFamily TextFamily(std::string_view text, std::string& what) {
  if (!IsText(text)) return TFamily::Unknown;
  if (text.starts_with("#!")) {
    what = "a script";
    return TFamily::Unknown;
  }
  if (IsLauncherText(text)) {
    what = "a launcher, a link or settings some program acts on";
    return TFamily::Unknown;
  }
  return Lower(text).find("<svg") != std::string::npos ? TFamily::Picture : TFamily::Text;
}

// A text that starts with a byte-order mark (UTF-8, UTF-16 of either
// order), decoded far enough for the checks: characters outside ASCII
// become one byte above it, so that no such character passes for a
// control or for a word. False without a mark.
bool DecodeMarkedText(std::string_view head, std::string& text) {
  text.clear();
  if (At(head, 0, "\xef\xbb\xbf")) {
    text = std::string(head.substr(3));
    return true;
  }
  bool little = At(head, 0, "\xff\xfe");
  if (!little && !At(head, 0, "\xfe\xff")) return false;
  for (size_t at = 2; at + 2 <= head.size(); at += 2) {
    uint32_t unit = little ? Little(head, at, 2) : uint32_t(uint8_t(head[at])) << 8 | uint8_t(head[at + 1]);
    text += unit < 0x80 ? char(unit) : '\x80';
  }
  return true;
}

// The length of the MPEG audio frame (layer I, II or III) whose header is
// at the start of bytes, or 0 when no valid header is there.
size_t MpegFrameLength(std::string_view bytes) {
  if (bytes.size() < 4) return 0;
  uint32_t header = uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 |
                    uint32_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
  uint32_t version = header >> 19 & 3, layer = header >> 17 & 3, bitrateIndex = header >> 12 & 15;
  uint32_t rateIndex = header >> 10 & 3, padding = header >> 9 & 1;
  // Version 1 and layer 0 are reserved, as are the last bit rate and
  // sample rate and the emphasis 2; the free bit rate gives no length.
  if (header >> 21 != 0x7ff || version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3 || (header & 3) == 2)
    return 0;
  static const uint16_t Kilobits[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5: layer I
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // layer II
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},         // layer III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1: layer I
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};    // layer III
  static const uint32_t Rates[3] = {44100, 48000, 32000};
  bool mpeg1 = version == 3;
  uint32_t layerNumber = 4 - layer;
  uint32_t bitrate = Kilobits[mpeg1][layerNumber - 1][bitrateIndex] * 1000u;
  uint32_t rate = Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  if (layerNumber == 1) return (12 * bitrate / rate + padding) * 4;
  return (layerNumber == 3 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
}

// The length of the ADTS frame (AAC) whose header is at the start of
// bytes, or 0 when no valid header is there.
size_t AdtsFrameLength(std::string_view bytes) {
  if (bytes.size() < 7 || uint8_t(bytes[0]) != 0xff || (uint8_t(bytes[1]) & 0xf6) != 0xf0) return 0;
  if ((uint8_t(bytes[2]) >> 2 & 15) > 12) return 0;  // no such sample rate
  size_t length = (uint8_t(bytes[3]) & 3u) << 11 | uint8_t(bytes[4]) << 3 | uint8_t(bytes[5]) >> 5;
  return length >= 7 ? length : 0;
}

// Sound of MPEG or ADTS frames, known by a sync of a dozen bits: the first
// frame's header must be valid, and so must the next one's where the file
// holds it, else any two bytes could pass.
bool IsAudioFrames(std::string_view head, int handle, uint64_t fileSize) {
  for (size_t (*frameLength)(std::string_view) : {MpegFrameLength, AdtsFrameLength}) {
    size_t length = frameLength(head);
    if (length == 0) continue;
    std::string next;
    if (fileSize < length + 7) return true;
    return ReadAt(handle, length, 7, next) && frameLength(next) != 0;
  }
  return false;
}

TFamily ContentFamily(std::string_view head, int handle, uint64_t fileSize, std::string& what) {
  what = "content of no kind the desktop views";
  if (head.empty()) return TFamily::Text;
  // A byte-order mark starts text, whatever else its bytes could begin.
  if (std::string text; DecodeMarkedText(head, text)) return TextFamily(text, what);
  if (At(head, 0, "%PDF-")) return TFamily::Pdf;
  if (At(head, 0, "\x89PNG\r\n\x1a\n") || At(head, 0, "\xff\xd8\xff") || At(head, 0, "GIF87a") ||
      At(head, 0, "GIF89a") || (At(head, 0, "BM") && head.size() > 18 && IsBmpInfoSize(Little(head, 14, 4))) ||
      (At(head, 0, "RIFF") && At(head, 8, "WEBP")) || At(head, 0, std::string_view("II*\0", 4)) ||
      At(head, 0, std::string_view("MM\0*", 4)) || At(head, 0, std::string_view("\0\0\1\0", 4)))
    return TFamily::Picture;
  if (At(head, 4, "ftyp")) {
    std::string brand = Lower(head.substr(8, std::min<size_t>(4, head.size() > 8 ? head.size() - 8 : 0)));
    return brand == "avif" || brand == "avis" || brand == "heic" || brand == "heix" || brand == "mif1"
               ? TFamily::Picture
               : TFamily::Media;
  }
  if (At(head, 0, "ID3") || At(head, 0, "fLaC") || At(head, 0, "OggS") || At(head, 0, "MThd") ||
      (At(head, 0, "RIFF") && (At(head, 8, "WAVE") || At(head, 8, "AVI "))) ||
      (At(head, 0, "FORM") && (At(head, 8, "AIFF") || At(head, 8, "AIFC"))) || At(head, 0, "\x1a\x45\xdf\xa3") ||
      At(head, 0, std::string_view("\0\0\1\xba", 4)) || At(head, 0, std::string_view("\0\0\1\xb3", 4)) ||
      At(head, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11") || At(head, 0, "FLV\x01"))
    return TFamily::Media;
  bool text = IsText(head);
  // Signatures of a byte or two: MPEG transport streams and audio frames.
  if (!text && ((head.size() > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47) ||
                IsAudioFrames(head, handle, fileSize)))
    return TFamily::Media;
  if (At(head, 0, "PK\x03\x04")) return ZipFamily(ReadZip(handle, fileSize, head), what);
  if (At(head, 0, std::string_view("L\0\0\0\x01\x14\x02\0", 8))) {
    what = "a Windows shortcut";
    return TFamily::Unknown;
  }
  if (At(head, 0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) {
    // Old office documents and Windows installers share this container.
    what = "a Windows compound file (an installer or an old office document)";
    return TFamily::Unknown;
  }
  if (At(head, 0, "{\\rtf")) return TFamily::Office;
  return TextFamily(head, what);
}

// The family a name's extension stands for.
TFamily NameFamily(const std::string& path, bool& hasExtension) {
  static const std::pair<const char*, TFamily> Extensions[] = {
      {"pdf", TFamily::Pdf},     {"png", TFamily::Picture},  {"jpg", TFamily::Picture},   {"jpeg", TFamily::Picture},
      {"jpe", TFamily::Picture}, {"jfif", TFamily::Picture}, {"gif", TFamily::Picture},   {"bmp", TFamily::Picture},
      {"dib", TFamily::Picture}, {"webp", TFamily::Picture}, {"tif", TFamily::Picture},   {"tiff", TFamily::Picture},
      {"ico", TFamily::Picture}, {"avif", TFamily::Picture}, {"heic", TFamily::Picture},  {"heif", TFamily::Picture},
      {"svg", TFamily::Picture}, {"txt", TFamily::Text},     {"text", TFamily::Text},     {"csv", TFamily::Text},
      {"tsv", TFamily::Text},    {"md", TFamily::Text},      {"markdown", TFamily::Text}, {"log", TFamily::Text},
      {"html", TFamily::Text},   {"htm", TFamily::Text},     {"odt", TFamily::Office},    {"ods", TFamily::Office},
      {"odp", TFamily::Office},  {"odg", TFamily::Office},   {"docx", TFamily::Office},   {"xlsx", TFamily::Office},
      {"pptx", TFamily::Office}, {"rtf", TFamily::Office},   {"mp3", TFamily::Media},     {"wav", TFamily::Media},
      {"ogg", TFamily::Media},   {"oga", TFamily::Media},    {"opus", TFamily::Media},    {"flac", TFamily::Media},
      {"m4a", TFamily::Media},   {"aac", TFamily::Media},    {"aif", TFamily::Media},     {"aiff", TFamily::Media},
      {"mid", TFamily::Media},   {"midi", TFamily::Media},   {"mka", TFamily::Media},     {"wma", TFamily::Media},
      {"mp4", TFamily::Media},   {"m4v", TFamily::Media},    {"mov", TFamily::Media},     {"mkv", TFamily::Media},
      {"webm", TFamily::Media},  {"avi", TFamily::Media},    {"mpg", TFamily::Media},     {"mpeg", TFamily::Media},
      {"ogv", TFamily::Media},   {"wmv", TFamily::Media},    {"asf", TFamily::Media},     {"flv", TFamily::Media},
      {"3gp", TFamily::Media},   {"ts", TFamily::Media},
  };
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  hasExtension = dot != std::string::npos && dot != 0;
  if (!hasExtension) return TFamily::Text;
  std::string extension = Lower(name.substr(dot + 1));
  for (const auto& [known, family] : Extensions)
    if (extension == known) return family;
  return TFamily::Unknown;
}

// Whether the file's tail, where ZIP readers look for an archive's end
// record (its last 64 KiB and 22 bytes), holds one: a Java runtime runs an
// archive found there whatever comes before it, as self-extracting ones
// are made, so a PDF or a text can carry one.
bool HasZipEndRecord(int handle, uint64_t fileSize) {
  uint64_t tailSize = std::min<uint64_t>(fileSize, 65557);
  std::string tail;
  ReadAt(handle, fileSize - tailSize, size_t(tailSize), tail);
  return tail.find(std::string_view("PK\x05\x06", 4)) != std::string::npos;
}

}  // namespace

std::string DocumentRefusal(const std::string& hostPath) {
  int handle = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return "cannot be read";
  struct stat info {};
  std::string head, what;
  TFamily content = TFamily::Unknown;
  if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
    ReadAt(handle, 0, size_t(std::min<off_t>(info.st_size, HeadSize)), head);
    content = ContentFamily(head, handle, uint64_t(info.st_size), what);
    // An office document is a ZIP read whole above; any other kind must not
    // end in one.
    if (content != TFamily::Unknown && !At(head, 0, "PK\x03\x04") && HasZipEndRecord(handle, uint64_t(info.st_size))) {
      content = TFamily::Unknown;
      what = "a ZIP archive behind other content";
    }
  } else {
    what = "no regular file";
  }
  close(handle);
  if (content == TFamily::Unknown) return "holds " + what;
  std::vector<std::string> names = {hostPath};
  if (char* target = realpath(hostPath.c_str(), nullptr)) {
    names.emplace_back(target);
    std::free(target);
  }
  for (const std::string& name : names) {
    bool hasExtension = false;
    TFamily named = NameFamily(name, hasExtension);
    // Plain text is what a name without an extension stands for; any known
    // content may carry one, as the viewer reads it by its content.
    if (hasExtension && named != content)
      return std::string("holds ") + FamilyWords(content) + " under a name that does not say so";
  }
  return std::string();
}

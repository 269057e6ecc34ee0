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

struct TZip {
  bool Read = false;  // the central directory was found and read whole
  std::vector<std::string> Members;
  std::string FirstName, FirstStored;  // the first local member, its content when stored
};

TZip ReadZip(int handle, uint64_t fileSize, std::string_view head) {
  TZip zip;
  if (head.size() >= 30) {
    size_t nameLength = Little(head, 26, 2), extraLength = Little(head, 28, 2);
    if (30 + nameLength <= head.size()) zip.FirstName = std::string(head.substr(30, nameLength));
    size_t data = 30 + nameLength + extraLength;
    if (Little(head, 8, 2) == 0 && data < head.size())
      zip.FirstStored = std::string(head.substr(data, std::min<size_t>(Little(head, 18, 4), head.size() - data)));
  }
  // The end record lies in the last 64 KiB and 22 bytes.
  uint64_t tailSize = std::min<uint64_t>(fileSize, 65557);
  std::string tail;
  if (!ReadAt(handle, fileSize - tailSize, size_t(tailSize), tail) || tail.size() < 22) return zip;
  size_t end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > tail.size()) return zip;
  uint64_t directorySize = Little(tail, end + 12, 4), directoryAt = Little(tail, end + 16, 4);
  // ZIP64 and directories past the end are not read: nothing is known.
  if (directorySize > MaxZipDirectory || directoryAt + directorySize > fileSize) return zip;
  std::string directory;
  if (!ReadAt(handle, directoryAt, size_t(directorySize), directory)) return zip;
  for (size_t at = 0; at + 46 <= directory.size();) {
    if (directory.compare(at, 4, "PK\x01\x02", 4) != 0) return zip;
    size_t nameLength = Little(directory, at + 28, 2);
    size_t skip = nameLength + Little(directory, at + 30, 2) + Little(directory, at + 32, 2);
    if (at + 46 + nameLength > directory.size()) return zip;
    zip.Members.emplace_back(directory.substr(at + 46, nameLength));
    at += 46 + skip;
  }
  zip.Read = true;
  return zip;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

// A ZIP the desktop views: an ODF document (its first member "mimetype",
// stored, naming an OpenDocument type) or an OOXML one ("[Content_Types].xml"
// and the parts of a text, sheet or slides); never one that holds a Java
// program (a manifest or a class).
TFamily ZipFamily(const TZip& zip, std::string& what) {
  what = "a ZIP archive";
  if (!zip.Read) return TFamily::Unknown;
  bool types = false, parts = false;
  for (const std::string& member : zip.Members) {
    std::string name = Lower(member);
    if (name == "meta-inf/manifest.mf" || name.ends_with(".class")) {
      what = "a Java archive";
      return TFamily::Unknown;
    }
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
bool IsLauncherText(std::string_view head) {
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
  std::string lower = Lower(head);
  for (const char* start : Heads)
    if (lower.find(start) != std::string::npos) return true;
  return false;
}

TFamily ContentFamily(std::string_view head, int handle, uint64_t fileSize, std::string& what) {
  what = "content of no kind the desktop views";
  if (head.empty()) return TFamily::Text;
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
                (head.size() >= 2 && uint8_t(head[0]) == 0xff && (uint8_t(head[1]) & 0xe0) == 0xe0)))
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
  if (!text) return TFamily::Unknown;
  if (IsLauncherText(head)) {
    what = "a launcher, a link or settings some program acts on";
    return TFamily::Unknown;
  }
  return Lower(head).find("<svg") != std::string::npos ? TFamily::Picture : TFamily::Text;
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

// The show container reader: a finished show is the player program with the
// show's files appended behind it (or a show file of the same layout). The
// reader finds the container by its trailer at the end of the file, reads
// its directory (raw deflate holding object text) and opens any stored file
// as a stream: stored as is, deflated, or enciphered.
//
// Trailer (all integers 64-bit little-endian), S the file size:
//   short form: DirectoryPosition at S-12, ".dne" at S-4; the data ends at
//               E = S and positions count from B = 0;
//   long form:  DirectoryPosition at S-20, ".dne" at S-12, the container
//               length T at S-8; E = S-8 and B = E-T (bytes may precede the
//               container).
// The directory lies in [B + DirectoryPosition, E - 12). One section per
// stored file (named by EscapeEntryName) with _ps (file offset), _sz (size)
// and _pm (packing); the section [$protection$] holds strucpos (where the
// directory was written), allowmodify and qivversion.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/kvStream.h"
#include "core/sxFileStream.h"
#include "core/sxTypes.h"

// Packings of stored files; any other value reads as stored.
enum : int32_t { pmStored = 0, pmDeflated = 1, pmEnciphered = 2 };

// The key of enciphered entries.
extern const AnsiString QivContainerKey;

// The container directory.
class TUnpackStruc : public TRefObject {
 public:
  // Reads the whole stream as object text; a text that cannot be read gives
  // an empty directory.
  void Create(TStream* stream);
  // The section of a stored name (escaped, found without regard to case).
  TIniList* FindEntry(UnicodeStringView name);
  TIniFile* GetTree() const { return Tree.get(); }

 private:
  TRef<TIniFile> Tree;
};

// The directory's section name for a stored name: '[' -> '<', ']' -> '>',
// characters below 32 -> '#' and two upper-case hex digits.
UnicodeString EscapeEntryName(UnicodeStringView name);

// The most bytes a deflated entry inflates to: a picture within the decode
// budget (64 Mi pixels of 32 bits) and its headers.
constexpr int64_t MaxInflatedEntrySize = (int64_t(256) + 1) << 20;

// The stream of one stored file: a window on Source for stored data, the
// inflated bytes in memory (at position 0) for deflated data, a deciphering
// window for enciphered data. Null for a null source. A window outside the
// source raises EStreamError "Insufficient Source Size"; corrupt deflate
// data raises EZDecompressionError, deflated data that inflates past
// MaxInflatedEntrySize EStreamError "Slide-show File Damaged". With
// OwnsSource the stream holds Source.
TRef<TStream> OpenPackedEntry(TStream* source, int64_t offset, int64_t size, int32_t packing, bool ownsSource,
                              const AnsiString& key);

class TQivUnpack : public TRefObject {
 public:
  // Opens the file and reads the container. A missing file or a refused
  // container leaves the reader closed with ErrorText saying why; a
  // directory outside the file or corrupt deflate data raises.
  void Create(const UnicodeString& fileName);

  bool IsOpen() const { return FileStream != nullptr; }
  // The place of a stored file: Offset already moved by the container's
  // shift. False when closed, or the entry or its _ps / _sz is missing.
  bool GetEntryInfo(UnicodeStringView name, int64_t& offset, int64_t& size, int32_t& packing);
  // A new read-only stream on the container file with a handle of its own;
  // null when closed or the file cannot be opened.
  TRef<TFileStream> NewFileStream();
  // A stored file through the shared file stream.
  TRef<TStream> OpenEntry(int64_t offset, int64_t size, int32_t packing);
  // Lets the directory and the file go; the reader is closed from then on.
  void Close();

  TUnpackStruc* GetDirectory() const { return Directory.get(); }
  const UnicodeString& GetFileName() const { return FileName; }
  const UnicodeString& GetVersion() const { return Version; }
  const UnicodeString& GetErrorText() const { return ErrorText; }
  int64_t GetEndPos() const { return EndPos; }
  int64_t GetShift() const { return Shift; }

 protected:
  void Dispose() override;

 private:
  // Finds the trailer: E and B. False when there is none.
  bool FindTrailer(int64_t& end, int64_t& base);
  // Checks [$protection$] against the directory position D; false (and the
  // error text) when the container is refused.
  bool CheckProtection(int64_t directoryPos);

  TRef<TFileStream> FileStream;
  int64_t EndPos = 0;
  int64_t Shift = 0;
  TRef<TUnpackStruc> Directory;
  UnicodeString FileName;
  UnicodeString Version;
  UnicodeString ErrorText;
  AnsiString Key;
};

// The version text of the show in the file; false (Version untouched) when
// the file holds no container it accepts.
bool ReadShowVersion(const UnicodeString& fileName, UnicodeString& version);

/*
 * A stream over an operating-system file handle, helpers that open or save files and give nil or
 * false instead of throwing, and a registry of in-memory resource tables looked up by name and
 * type. TFileStream's position, size and data calls go through AsStreamError, so file failures
 * reach callers as stream error classes. ReadFileOrResource sends names that begin with "RES:" to
 * the registry and all others to the file system; InitFileStream installs it and WriteFileStream
 * as the global hooks, and DoneFileStream restores the unassigned ones. One mutex guards the
 * registry, and a table registered later is searched first.
 */
#include "core/sxFileStream.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/kvCaseFolding.h"
#include "core/kvRanges.h"

namespace {

// Runs a checked file call; a file error becomes the stream error E with
// the same message, any other failure E with its default message.
template <class E, class F>
auto AsStreamError(F call) -> decltype(call()) {
  try {
    return call();
  } catch (const EFileError& e) {
    throw E(e.Message);
  } catch (const EStreamError&) {
    throw;
  } catch (const std::exception&) {
    throw E();
  }
}

}  // namespace

// ------------------------------------------------------------ TFileStream

void TFileStream::Create() { TStream::Create(); }

void TFileStream::Create(const UnicodeString& fileName, uint32_t access, uint8_t shareMode, uint8_t disposition) {
  TStream::Create();
  Open(fileName, access, shareMode, disposition);
}

void TFileStream::Open(const UnicodeString& fileName, uint32_t access, uint8_t shareMode, uint8_t disposition) {
  // Closing first releases any previous handle; if FileOpen then throws, the stream is left
  // closed.
  Close();
  Handle = FileOpen(fileName, access, shareMode, disposition);
  FileName = fileName;
  Access = access;
  ShareMode = shareMode;
}

void TFileStream::Close() {
  if (Handle == INVALID_HANDLE_VALUE) return;
  // The handle is marked closed before FileClose, so even if closing throws, a second Close does
  // nothing.
  THandle handle = Handle;
  Handle = INVALID_HANDLE_VALUE;
  FileName.clear();
  FileClose(handle);
}

void TFileStream::Dispose() {
  Close();
  TStream::Dispose();
}

int64_t TFileStream::GetPosition() {
  return AsStreamError<EStreamError>([&] { return FileSeek(Handle, 0, FILE_CURRENT); });
}

void TFileStream::SetPosition(int64_t position) {
  AsStreamError<EStreamSeekError>([&] { return FileSeek(Handle, position, FILE_BEGIN); });
}

int64_t TFileStream::GetSize() {
  return AsStreamError<EStreamError>([&] { return FileGetSize(Handle); });
}

void TFileStream::SetSize(int64_t size) {
  AsStreamError<EStreamError>([&] { FileSetSize(Handle, size); });
}

void TFileStream::Clear() {
  if (Handle == INVALID_HANDLE_VALUE) return;
  // Size and position are both set to 0 in one call; a closed stream is left alone.
  AsStreamError<EStreamError>([&] { FileSetSizeAndPosition(Handle, 0, 0); });
}

int32_t TFileStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // When room is not positive the offset is passed as 0, so the call never starts outside the
  // buffer.
  int32_t room = RoomAfter(buffer.size(), offset, count);
  return AsStreamError<EStreamReadError>(
      [&] { return FileRead(Handle, buffer.data(), room > 0 ? offset : 0, room); });
}

int32_t TFileStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  int32_t room = RoomAfter(buffer.size(), offset, count);
  return AsStreamError<EStreamWriteError>(
      [&] { return FileWrite(Handle, buffer.data(), room > 0 ? offset : 0, room); });
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  if (Handle == INVALID_HANDLE_VALUE) return 0;
  // 32 KiB, 1 MiB and 8 MiB.
  constexpr int64_t SmallBuffer = 32768, LargeLimit = 1048576, LargeBuffer = 8388608;
  int64_t sourceSize = source->GetSize();
  // An unknown source size (-1) forces the large buffer; otherwise the estimate is the smaller of
  // count and what is left in the source. For example, 3 MiB left gives a 3 MiB buffer, 20 MiB is
  // capped at 8 MiB, and 500 KiB gets 32 KiB.
  int64_t estimate = sourceSize == -1 ? LargeLimit + 1 : std::min(count, sourceSize - source->GetPosition());
  std::vector<uint8_t> buffer(static_cast<size_t>(estimate > LargeLimit ? std::min(estimate, LargeBuffer) : SmallBuffer));
  int64_t total = 0;
  while (count > 0) {
    // The buffer is at most 8 MiB, so each pass's request fits in 32 bits.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    int32_t read = source->ReadData(buffer, 0, want);
    // The copy ends at the source's end and returns what was copied, which may be less than count;
    // a short write throws instead.
    if (read <= 0) break;
    if (WriteData(buffer, 0, read) != read) throw EStreamWriteError();
    total += read;
    count -= read;
  }
  return total;
}

// ---------------------------------------------------------------- helpers

TRef<TFileStream> OpenFileRead(const UnicodeString& fileName) {
  // Checked first, so a missing file gives nil without raising and catching an exception.
  if (!FileExists(fileName)) return nullptr;
  try {
    return New<TFileStream>(fileName, GENERIC_READ, static_cast<uint8_t>(FILE_SHARE_READ),
                            static_cast<uint8_t>(OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRef<TFileStream> OpenFileWrite(const UnicodeString& fileName, bool createNew) {
  try {
    // createNew truncates or creates the file; otherwise an existing file is opened with its
    // contents kept.
    return New<TFileStream>(fileName, GENERIC_READ | GENERIC_WRITE, static_cast<uint8_t>(FILE_SHARE_READ),
                            static_cast<uint8_t>(createNew ? CREATE_ALWAYS : OPEN_ALWAYS));
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool SaveStreamToFile(TStream* source, const UnicodeString& fileName) {
  // Any failure while opening or copying gives false.
  try {
    TRef<TFileStream> file = New<TFileStream>(fileName, GENERIC_WRITE, static_cast<uint8_t>(FILE_SHARE_READ),
                                              static_cast<uint8_t>(CREATE_ALWAYS));
    file->LoadFromStream(source);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// -------------------------------------------------------------- resources

namespace {
struct TResourceTables {
  std::mutex Lock;
  std::vector<std::span<const TResourceEntry>> Tables;
};

TResourceTables& Resources() {
  // A function-local static, built on first use, so registration works no matter which unit's
  // start-up runs first.
  static TResourceTables tables;
  return tables;
}
}  // namespace

void RegisterResources(std::span<const TResourceEntry> table) {
  std::lock_guard guard(Resources().Lock);
  // Only the span is kept, so the caller's entries must stay alive until the table is
  // unregistered.
  Resources().Tables.push_back(table);
}

void UnregisterResources(std::span<const TResourceEntry> table) {
  std::lock_guard guard(Resources().Lock);
  auto& tables = Resources().Tables;
  // Tables match by their data pointer, so a table registered twice is removed entirely by one
  // call.
  tables.erase(std::remove_if(tables.begin(), tables.end(),
                              [&](std::span<const TResourceEntry> t) { return t.data() == table.data(); }),
               tables.end());
}

TRef<TResourceStream> LoadResourceStream(UnicodeStringView name, int32_t resourceType) {
  std::span<const uint8_t> data;
  {
    std::lock_guard guard(Resources().Lock);
    auto& tables = Resources().Tables;
    // Walking newest first lets a later table hide an entry of the same name and type in an
    // earlier one.
    for (auto table = tables.rbegin(); table != tables.rend() && data.empty(); ++table)
      for (const TResourceEntry& entry : *table)
        if (entry.Type == resourceType && SameText(entry.Name, name)) {
          data = entry.Data;
          break;
        }
  }
  // An entry with empty data counts as missing, as does no match at all.
  if (data.empty()) return nullptr;
  TRef<TResourceStream> stream = New<TResourceStream>();
  // The bytes are copied into the stream, and the position is reset so readers start at the
  // beginning.
  stream->Write(data, static_cast<int32_t>(data.size()));
  stream->SetPosition(0);
  return stream;
}

// ------------------------------------------------------------------ hooks

TRef<TStream> ReadFileOrResource(const UnicodeString& fileName) {
  // For example, "RES:Splash.png" has its dot at 10, so "Splash" is looked up as RT_RCDATA;
  // "RES:Logo" looks up "Logo".
  if (fileName.size() >= 4 && SameText(UnicodeStringView(fileName).substr(0, 4), u"RES:")) {
    size_t dot = fileName.find(u'.');
    size_t end = dot == UnicodeString::npos ? fileName.size() : std::max<size_t>(dot, 4);
    return LoadResourceStream(UnicodeStringView(fileName).substr(4, end - 4), RT_RCDATA);
  }
  return OpenFileRead(fileName);
}

TRef<TStream> WriteFileStream(const UnicodeString& fileName, bool createNew) {
  // Writing has no resource path: every name goes to the file system.
  return OpenFileWrite(fileName, createNew);
}

void InitFileStream() {
  // From here on, the system's file reads go through ReadFileOrResource and its writes through
  // WriteFileStream.
  ReadFileHook = &ReadFileOrResource;
  WriteFileHook = &WriteFileStream;
}

void DoneFileStream() {
  ReadFileHook = &UnassignedReadFile;
  WriteFileHook = &UnassignedWriteFile;
}

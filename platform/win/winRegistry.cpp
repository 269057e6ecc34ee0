/*
 * Imitates the system registry inside the process. Under the two predefined roots sits a tree of
 * TRegKey nodes, guarded by one mutex in a lazily made TStore. Opening or creating a key walks the
 * tree and returns a new numbered handle that records the access asked for. Each value call
 * resolves its handle and checks the access bit the call needs. Handles share their key with the
 * tree, so a key stays reachable through its handle even after it is deleted or the tree is
 * cleared. TRegistry adds a current-key layer (OpenKeyIndex, GetValueSize, ReadString) on top of
 * the handle calls.
 */
#include "platform/win/winRegistry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"

namespace {

struct TFoldedLess {
  bool operator()(const UnicodeString& a, const UnicodeString& b) const { return FoldCase(a) < FoldCase(b); }
};

// Type and Data are kept as given; the data's bytes are not checked against the type.
struct TRegValue {
  uint32_t Type = REG_NONE;
  TBytes Data;
};

// Names keep their spelling; lookups ignore case. Sub-keys and values are
// enumerated in the order they were made.
struct TRegKey {
  std::vector<std::pair<UnicodeString, std::shared_ptr<TRegKey>>> Children;
  std::vector<std::pair<UnicodeString, TRegValue>> Values;

  // Linear search with SameText; the first match in order of creation wins.
  std::shared_ptr<TRegKey> Child(const UnicodeString& name) const {
    for (const auto& [childName, child] : Children)
      if (SameText(childName, name)) return child;
    return nullptr;
  }
  TRegValue* Value(const UnicodeString& name) {
    for (auto& [valueName, value] : Values)
      if (SameText(valueName, name)) return &value;
    return nullptr;
  }
};

// One handle's key and the access it was opened with. The access is not limited by the parent's
// access.
struct TOpenKey {
  std::shared_ptr<TRegKey> Key;
  uint32_t Access = 0;
};

// The tree and the table of open keys; handles are never reused.
struct TStore {
  std::mutex Lock;
  // The roots are replaced, not emptied, by ClearRegistry.
  std::shared_ptr<TRegKey> ClassesRoot = std::make_shared<TRegKey>();
  std::shared_ptr<TRegKey> LocalMachine = std::make_shared<TRegKey>();
  std::map<HKEY, TOpenKey> Open;
  // Starts at 0x1000 and steps by 4, so handles stay clear of the root values and of 0.
  HKEY NextHandle = 0x1000;

  // The key of a handle, or null; access gets what it was opened with.
  std::shared_ptr<TRegKey> Resolve(HKEY handle, uint32_t& access) {
    // The predefined roots always resolve with full access.
    access = KEY_ALL_ACCESS;
    if (handle == HKEY_CLASSES_ROOT) return ClassesRoot;
    if (handle == HKEY_LOCAL_MACHINE) return LocalMachine;
    auto it = Open.find(handle);
    if (it == Open.end()) return nullptr;
    access = it->second.Access;
    return it->second.Key;
  }
  HKEY Add(std::shared_ptr<TRegKey> key, uint32_t access) {
    HKEY handle = NextHandle;
    NextHandle += 4;
    Open[handle] = {std::move(key), access};
    return handle;
  }
};

TStore& Store() {
  static TStore store;
  return store;
}

// Path parts between backslashes; empty parts (a leading "\") are skipped.
std::vector<UnicodeString> PathParts(const UnicodeString& path) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  // The loop runs while start <= size so the part after the last backslash is kept. For example,
  // "\A\\B" gives {"A", "B"} and "" gives nothing.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == UnicodeString::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// With create false, the first missing part ends the walk with null. An empty path returns key
// itself.
std::shared_ptr<TRegKey> Walk(std::shared_ptr<TRegKey> key, const UnicodeString& path, bool create) {
  for (const UnicodeString& part : PathParts(path)) {
    std::shared_ptr<TRegKey> child = key->Child(part);
    if (!child) {
      if (!create) return nullptr;
      child = std::make_shared<TRegKey>();
      key->Children.emplace_back(part, child);
    }
    key = child;
  }
  return key;
}

int32_t OpenKeyCall(HKEY parent, const UnicodeString& subKey, uint32_t access, HKEY& result, bool create) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t parentAccess = 0;
  std::shared_ptr<TRegKey> base = store.Resolve(parent, parentAccess);
  if (!base) return ERROR_INVALID_HANDLE;
  // Creating needs KEY_CREATE_SUB_KEY on the parent only when the first part is missing. Part
  // names are never empty, so an empty subKey always needs that right. Deeper missing parts are
  // made without further checks.
  if (create && !base->Child(PathParts(subKey).empty() ? UnicodeString() : PathParts(subKey)[0]) &&
      !(parentAccess & KEY_CREATE_SUB_KEY))
    return ERROR_ACCESS_DENIED;
  std::shared_ptr<TRegKey> key = Walk(base, subKey, create);
  if (!key) return ERROR_FILE_NOT_FOUND;
  // Opening the same path twice gives two distinct handles, each to be closed on its own.
  result = store.Add(key, access);
  return ERROR_SUCCESS;
}

}  // namespace

TCreateRegistryFunc CreateRegistry = nullptr;

bool TRegistry::EnumKey(HKEY key, uint32_t index, UnicodeString& name) {
  // The buffer starts with room for 260 characters, and size mirrors it.
  name.assign(260, u'\0');
  uint32_t size = 260;
  // Asks the tree the way the system does: the name and its length fit
  // the room given, else ERROR_MORE_DATA with the size left as it was.
  auto call = [&]() -> int32_t {
    TStore& store = Store();
    std::lock_guard<std::mutex> guard(store.Lock);
    uint32_t access = 0;
    std::shared_ptr<TRegKey> parent = store.Resolve(key, access);
    if (!parent) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (index >= parent->Children.size()) return ERROR_NO_MORE_ITEMS;
    const UnicodeString& childName = parent->Children[index].first;
    // The name needs one more character of room for a terminator. A 260-character name in 260 of
    // room fails here.
    if (childName.size() + 1 > size) return ERROR_MORE_DATA;
    std::copy(childName.begin(), childName.end(), name.begin());
    size = uint32_t(childName.size());
    return ERROR_SUCCESS;
  };
  int32_t result = call();
  if (result == ERROR_MORE_DATA) {
    // After ERROR_MORE_DATA, size is still 260 and equal to name.size(), so the retry gets 0x4000
    // characters of room.
    uint32_t grown = size > name.size() ? size + 1 : 0x4000;
    name.assign(grown, u'\0');
    size = grown;
    result = call();
  }
  // Trims the buffer to the copied length.
  if (result == ERROR_SUCCESS) name.resize(size);
  return result == ERROR_SUCCESS;
}

bool TRegistry::CreateKey(HKEY parent, const UnicodeString& subKey, uint32_t access, HKEY& newKey) {
  return OpenKeyCall(parent, subKey, access, newKey, true) == ERROR_SUCCESS;
}

// Needs no access bits on the parent handle. Handles still open on the removed key keep it alive,
// detached from the tree.
bool TRegistry::DeleteKey(HKEY parent, const UnicodeString& subKey) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t access = 0;
  std::shared_ptr<TRegKey> base = store.Resolve(parent, access);
  std::vector<UnicodeString> parts = PathParts(subKey);
  if (!base || parts.empty()) return false;
  UnicodeString last = parts.back();
  parts.pop_back();
  std::shared_ptr<TRegKey> owner = base;
  // Each part between the parent and the last one must already exist.
  for (const UnicodeString& part : parts)
    if (!(owner = owner->Child(part))) return false;
  auto it = std::find_if(owner->Children.begin(), owner->Children.end(),
                         [&](const auto& child) { return SameText(child.first, last); });
  // Like the system: only keys without sub-keys go.
  if (it == owner->Children.end() || !it->second->Children.empty()) return false;
  owner->Children.erase(it);
  return true;
}

bool TRegistry::OpenKey(HKEY parent, const UnicodeString& subKey, uint32_t access, HKEY& key) {
  return OpenKeyCall(parent, subKey, access, key, false) == ERROR_SUCCESS;
}

int32_t TRegistry::CloseKey(HKEY key) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  // The predefined roots are never in Open, so closing them always succeeds and changes nothing.
  if (key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return store.Open.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

bool TRegistry::SaveKey(HKEY, const UnicodeString&) {
  // Leaves the reason where a system-style caller looks for it.
  SetLastError(ERROR_PRIVILEGE_NOT_HELD);
  return false;
}

bool TRegistry::EnumValue(HKEY key, uint32_t index, UnicodeString& name, uint32_t& nameLength, uint32_t& type,
                          uint32_t& dataSize, uint8_t* data) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t access = 0;
  std::shared_ptr<TRegKey> owner = store.Resolve(key, access);
  // Fails the same way for a bad handle and for an index past the last value, so callers enumerate
  // until false.
  if (!owner || index >= owner->Values.size()) return false;
  const auto& [valueName, value] = owner->Values[index];
  // The name and its terminator must fit the room the caller gave.
  if (!(access & KEY_QUERY_VALUE) || valueName.size() + 1 > nameLength || valueName.size() > name.size()) return false;
  std::copy(valueName.begin(), valueName.end(), name.begin());
  nameLength = uint32_t(valueName.size());
  type = value.Type;
  uint32_t room = dataSize;
  // dataSize gets the value's size before the room check, so a call that fails for lack of room
  // still reports the size needed.
  dataSize = uint32_t(value.Data.size());
  if (!data) return true;
  if (room < value.Data.size()) return false;
  if (!value.Data.empty()) std::memcpy(data, value.Data.data(), value.Data.size());
  return true;
}

bool TRegistry::DeleteValue(HKEY key, const UnicodeString& valueName) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t access = 0;
  std::shared_ptr<TRegKey> owner = store.Resolve(key, access);
  // Needs KEY_SET_VALUE, the same right as writing.
  if (!owner || !(access & KEY_SET_VALUE)) return false;
  auto it = std::find_if(owner->Values.begin(), owner->Values.end(),
                         [&](const auto& value) { return SameText(value.first, valueName); });
  if (it == owner->Values.end()) return false;
  owner->Values.erase(it);
  return true;
}

bool TRegistry::QueryValue(HKEY key, const UnicodeString& valueName, uint32_t* type, uint8_t* data, uint32_t& size) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t access = 0;
  std::shared_ptr<TRegKey> owner = store.Resolve(key, access);
  if (!owner || !(access & KEY_QUERY_VALUE)) return false;
  TRegValue* value = owner->Value(valueName);
  if (!value) return false;
  if (type) *type = value->Type;
  uint32_t room = size;
  // As in EnumValue, size is the value's size even when the copy below is refused.
  size = uint32_t(value->Data.size());
  if (!data) return true;
  // ERROR_MORE_DATA: nothing is copied.
  if (room < value->Data.size()) return false;
  if (!value->Data.empty()) std::memcpy(data, value->Data.data(), value->Data.size());
  return true;
}

bool TRegistry::SetValue(HKEY key, const UnicodeString& valueName, uint32_t type, const uint8_t* data, uint32_t size) {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  uint32_t access = 0;
  std::shared_ptr<TRegKey> owner = store.Resolve(key, access);
  // Null data with size 0 stores an empty value. A name already present keeps its spelling and
  // position and gets the new type and bytes.
  if (!owner || !(access & KEY_SET_VALUE) || (!data && size > 0)) return false;
  TRegValue stored{type, TBytes(data, data + size)};
  if (TRegValue* value = owner->Value(valueName))
    *value = std::move(stored);
  else
    owner->Values.emplace_back(valueName, std::move(stored));
  return true;
}

bool TRegistry::SetValueBytes(HKEY key, const UnicodeString& valueName, uint32_t type, const TBytes& bytes,
                              uint32_t size) {
  // The array's own length bounds the copy: never read past it.
  return SetValue(key, valueName, type, bytes.data(), std::min<uint32_t>(size, uint32_t(bytes.size())));
}

// The old key is closed first, so a failed open leaves no current key. An index outside 0..2 opens
// for reading.
bool TRegistry::OpenKeyIndex(HKEY root, const UnicodeString& path, int32_t accessIndex) {
  static constexpr uint32_t Access[] = {KEY_READ, KEY_WRITE, KEY_ALL_ACCESS};
  CloseCurrent();
  uint32_t access = accessIndex >= 0 && accessIndex <= 2 ? Access[accessIndex] : KEY_READ;
  Opened = OpenKey(root, path, access, Key);
  return Opened;
}

void TRegistry::CloseCurrent() {
  if (!Opened) return;
  CloseKey(Key);
  Opened = false;
}

int32_t TRegistry::GetValueSize(const UnicodeString& valueName) {
  if (!Opened) return -1;
  uint32_t size = 0;
  if (!QueryValue(Key, valueName, nullptr, nullptr, size)) return -1;
  // Sizes over INT32_MAX report -1, as a missing value does.
  return size > uint32_t(INT32_MAX) ? -1 : int32_t(size);
}

bool TRegistry::ReadStringValue(const UnicodeString& valueName, UnicodeString& text) {
  int32_t s = GetValueSize(valueName);
  if (s < 0) return false;
  if (s <= 2) {
    text.clear();
    return true;
  }
  // Room for every byte of the value, an odd size included.
  std::vector<uint8_t> buffer(size_t(s) + 1, 0);
  uint32_t size = uint32_t(s);
  // The value can change between the two calls. If it grew past the room, the read fails and the
  // text is emptied.
  if (!QueryValue(Key, valueName, nullptr, buffer.data(), size)) {
    text.clear();
    return false;
  }
  text.assign(size / 2, u'\0');
  // Bytes are taken as little-endian UTF-16. For example, 41 00 00 00 gives "A\0", and the step
  // below trims that to "A".
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  // The terminator goes; a value stored without one keeps its last character.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return true;
}

UnicodeString TRegistry::ReadString(const UnicodeString& valueName, const UnicodeString& defaultValue) {
  UnicodeString text;
  return ReadStringValue(valueName, text) ? text : defaultValue;
}

// Closes the current key, so a disposed object never leaves its handle in the open table.
void TRegistry::Dispose() {
  CloseCurrent();
  TRefObject::Dispose();
}

bool WriteRegistryString(HKEY root, const UnicodeString& path, const UnicodeString& valueName,
                         const UnicodeString& value) {
  TRef<TRegistry> registry = New<TRegistry>();
  HKEY key = 0;
  if (!registry->CreateKey(root, path, KEY_ALL_ACCESS, key)) return false;
  TBytes data;
  // Writes little-endian UTF-16 plus a two-byte terminator. For example, "ab" is stored as 61 00
  // 62 00 00 00, six bytes.
  for (char16_t c : value) {
    data.push_back(uint8_t(c));
    data.push_back(uint8_t(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  bool written = registry->SetValue(key, valueName, REG_SZ, data.data(), uint32_t(data.size()));
  // Closed even when SetValue failed, so the handle is never left in the table.
  registry->CloseKey(key);
  return written;
}

void ClearRegistry() {
  TStore& store = Store();
  std::lock_guard<std::mutex> guard(store.Lock);
  store.ClassesRoot = std::make_shared<TRegKey>();
  store.LocalMachine = std::make_shared<TRegKey>();
  // Every handle made so far, TRegistry::Key included, now resolves to ERROR_INVALID_HANDLE, and
  // handle numbers keep counting on.
  store.Open.clear();
}

namespace {
TRef<TRegistry> NewRegistry() { return New<TRegistry>(); }
}  // namespace

void InitWinRegistry() { CreateRegistry = &NewRegistry; }

void DoneWinRegistry() {
  CreateRegistry = nullptr;
  ClearRegistry();
}

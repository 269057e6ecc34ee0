// The registry the shell-icon service reads: default values of keys under
// the classes root and the machine's software classes. Here it is a key
// tree kept in the process, empty unless a test or the program fills it,
// with the system's result codes. Callers get objects from CreateRegistry
// and open one key at a time on them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

using HKEY = uintptr_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr uint32_t KEY_QUERY_VALUE = 0x1;
inline constexpr uint32_t KEY_SET_VALUE = 0x2;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x4;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

// Result codes beyond the common ones of core/sxExceptions.h.
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr int32_t ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr int32_t ERROR_PRIVILEGE_NOT_HELD = 1314;

class TRegistry : public TRefObject {
 public:
  // The name of the index-th sub-key; a name longer than 260 characters is
  // asked for again with room for the longest possible name.
  virtual bool EnumKey(HKEY key, uint32_t index, UnicodeString& name);
  virtual bool CreateKey(HKEY parent, const UnicodeString& subKey, uint32_t access, HKEY& newKey);
  virtual bool DeleteKey(HKEY parent, const UnicodeString& subKey);
  virtual bool OpenKey(HKEY parent, const UnicodeString& subKey, uint32_t access, HKEY& key);
  // The call's result code.
  virtual int32_t CloseKey(HKEY key);
  // Saving a key into a hive file needs the backup privilege, which this
  // process never holds: always false.
  virtual bool SaveKey(HKEY key, const UnicodeString& fileName);
  // nameLength: in the room of name (characters), out the name's length.
  // dataSize: in the room of data (bytes; data may be null to ask for it),
  // out the value's size.
  virtual bool EnumValue(HKEY key, uint32_t index, UnicodeString& name, uint32_t& nameLength, uint32_t& type,
                         uint32_t& dataSize, uint8_t* data);
  virtual bool DeleteValue(HKEY key, const UnicodeString& valueName);
  // type and data may be null; size: in the room of data, out the value's size.
  virtual bool QueryValue(HKEY key, const UnicodeString& valueName, uint32_t* type, uint8_t* data, uint32_t& size);
  virtual bool SetValue(HKEY key, const UnicodeString& valueName, uint32_t type, const uint8_t* data, uint32_t size);
  // Only size bytes of bytes are stored (never more than it holds).
  virtual bool SetValueBytes(HKEY key, const UnicodeString& valueName, uint32_t type, const TBytes& bytes,
                             uint32_t size);

  // Opens path under root with the access of index 0 (read), 1 (write) or
  // 2 (all) as the current key, closing the one before.
  bool OpenKeyIndex(HKEY root, const UnicodeString& path, int32_t accessIndex);
  void CloseCurrent();
  // The current key's value size in bytes; -1 without a key or a value.
  int32_t GetValueSize(const UnicodeString& valueName);
  // A value of 2 bytes or less is the empty text.
  bool ReadStringValue(const UnicodeString& valueName, UnicodeString& text);
  UnicodeString ReadString(const UnicodeString& valueName, const UnicodeString& defaultValue);

  HKEY Key = 0;
  bool Opened = false;

 protected:
  void Dispose() override;
};

// The process-wide creation hook (a new TRegistry unless replaced).
using TCreateRegistryFunc = TRef<TRegistry> (*)();
extern TCreateRegistryFunc CreateRegistry;

// A string value as REG_SZ (UTF-16 with its terminator) under root\path,
// making the keys on the way. For the program and tests that fill the tree.
bool WriteRegistryString(HKEY root, const UnicodeString& path, const UnicodeString& valueName,
                         const UnicodeString& value);
// Empties the whole tree; open keys become invalid.
void ClearRegistry();

void InitWinRegistry();
void DoneWinRegistry();

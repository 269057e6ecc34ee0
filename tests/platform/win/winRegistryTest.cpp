/*
 * Unit tests for TRegistry, run against a registry store that the fixture empties before and after
 * each test. Values are written either as raw bytes through PutRaw, to test how REG_SZ data with
 * odd or missing terminators reads back, or through WriteRegistryString. Reading goes through one
 * current key. OpenKeyIndex opens that key with an access chosen by index and closes the key
 * opened before; ReadString, GetValueSize and ReadStringValue then act on it. TCountingRegistry
 * overrides QueryValue to show which calls reach the store.
 */
#include "platform/win/winRegistry.h"

#include <gtest/gtest.h>

namespace {

class winRegistry : public testing::Test {
 protected:
  // Clearing in both SetUp and TearDown keeps keys written by one test out of the next.
  void SetUp() override { ClearRegistry(); }
  void TearDown() override { ClearRegistry(); }

  // A value with these raw bytes under HKEY_CLASSES_ROOT\.txt.
  void PutRaw(const UnicodeString& name, const TBytes& bytes) {
    HKEY key = 0;
    ASSERT_TRUE(Registry->CreateKey(HKEY_CLASSES_ROOT, u".txt", KEY_ALL_ACCESS, key));
    // The size passed is the byte count of bytes, so nothing beyond those bytes, not even a
    // terminator, is stored.
    ASSERT_TRUE(Registry->SetValueBytes(key, name, REG_SZ, bytes, uint32_t(bytes.size())));
    Registry->CloseKey(key);
  }

  TRef<TRegistry> Registry = New<TRegistry>();
};

// Encodes text as UTF-16 little-endian, low byte first, with an optional two-byte zero terminator.
// For example, "ab" without a terminator gives the four bytes 'a', 0, 'b', 0.
TBytes Utf16(const std::u16string& text, bool terminator) {
  TBytes out;
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

TEST_F(winRegistry, StringValuesAndTheirDefaults) {
  PutRaw(u"", Utf16(u"abc", true));
  PutRaw(u"empty", Utf16(u"", true));
  PutRaw(u"nothing", {});
  PutRaw(u"unterminated", Utf16(u"abc", false));
  // Five bytes: two whole UTF-16 units and a lone trailing byte.
  PutRaw(u"odd", {'a', 0, 'b', 0, 0});
  // The leading backslash and the different case still open the key written as ".txt".
  ASSERT_TRUE(Registry->OpenKeyIndex(HKEY_CLASSES_ROOT, u"\\.TXT", 0));
  // Every string reads back without its terminator. A value that lacks one still gives "abc", an
  // odd byte count drops its last byte, and zero bytes give the empty string. Only a value that
  // does not exist gives the default, and names match without regard to case.
  struct {
    UnicodeString Name;
    UnicodeString Expected;
  } cases[] = {
      {u"", u"abc"},   {u"empty", u""},          {u"nothing", u""}, {u"unterminated", u"abc"},
      {u"odd", u"ab"}, {u"missing", u"default"}, {u"EMPTY", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Registry->ReadString(c.Name, u"default"), c.Expected);
  // The default value holds "abc" and its terminator in UTF-16: 4 units of 2 bytes, so 8 bytes.
  EXPECT_EQ(Registry->GetValueSize(u""), 8);
  EXPECT_EQ(Registry->GetValueSize(u"missing"), -1);
  Registry->CloseCurrent();
  EXPECT_FALSE(Registry->Opened);
  // With no key open, ReadString falls back to the default.
  EXPECT_EQ(Registry->ReadString(u"", u"default"), u"default");
}

// Counts the queries that reach the tree.
class TCountingRegistry : public TRegistry {
 public:
  // Counts each query and then passes it on unchanged.
  bool QueryValue(HKEY key, const UnicodeString& name, uint32_t* type, uint8_t* data, uint32_t& size) override {
    ++Queries;
    return TRegistry::QueryValue(key, name, type, data, size);
  }
  int32_t Queries = 0;
};

TEST_F(winRegistry, ValueSizeWithoutAKeyAsksNothing) {
  TRef<TCountingRegistry> registry = New<TCountingRegistry>();
  // With no key open, GetValueSize answers -1 before any query reaches the store, and
  // ReadStringValue fails without touching its output.
  EXPECT_EQ(registry->GetValueSize(u""), -1);
  EXPECT_EQ(registry->Queries, 0);
  UnicodeString text = u"kept";
  EXPECT_FALSE(registry->ReadStringValue(u"", text));
  EXPECT_EQ(text, u"kept");
}

TEST_F(winRegistry, KeysOpenOneAtATimeWithTheirAccess) {
  // The value is written under HKEY_LOCAL_MACHINE only; the next line shows the same path is not
  // found under HKEY_CLASSES_ROOT here.
  ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile\\DefaultIcon", u"", u"x.dll,1"));
  EXPECT_FALSE(Registry->OpenKeyIndex(HKEY_CLASSES_ROOT, u"txtfile", 0));
  // Key paths match without regard to case, and a leading backslash is ignored.
  ASSERT_TRUE(Registry->OpenKeyIndex(HKEY_LOCAL_MACHINE, u"\\software\\classes\\TXTFILE\\defaulticon", 0));
  EXPECT_EQ(Registry->ReadString(u"", u""), u"x.dll,1");
  // Read access writes nothing; write access does.
  uint8_t byte = 1;
  // Access index 0 opens for reading only, so the write fails.
  EXPECT_FALSE(Registry->SetValue(Registry->Key, u"v", REG_BINARY, &byte, 1));
  HKEY readKey = Registry->Key;
  // Index 1 opens for writing, and opening this key closes the one opened before.
  ASSERT_TRUE(Registry->OpenKeyIndex(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile\\DefaultIcon", 1));
  // The key before was closed.
  EXPECT_EQ(Registry->CloseKey(readKey), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(Registry->SetValue(Registry->Key, u"v", REG_BINARY, &byte, 1));
  // Write access reads nothing; all access does.
  EXPECT_EQ(Registry->GetValueSize(u"v"), -1);
  // Index 2 opens with all access, so both the query and the delete below work.
  ASSERT_TRUE(Registry->OpenKeyIndex(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile\\DefaultIcon", 2));
  uint32_t type = 0, size = 0;
  // A null data pointer asks for type and size only, and the name "V" finds "v".
  EXPECT_TRUE(Registry->QueryValue(Registry->Key, u"V", &type, nullptr, size));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(Registry->DeleteValue(Registry->Key, u"v"));
  // The value is gone, so deleting it again fails.
  EXPECT_FALSE(Registry->DeleteValue(Registry->Key, u"v"));
  // Only keys without sub-keys are deleted.
  EXPECT_FALSE(Registry->DeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile"));
  EXPECT_TRUE(Registry->DeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\txtfile\\DefaultIcon"));
  EXPECT_FALSE(Registry->SaveKey(HKEY_LOCAL_MACHINE, u"C:\\tmp\\hive"));
}

TEST_F(winRegistry, KeyNamesLongerThanTheFirstBufferAreAskedForAgain) {
  // The name is 300 characters long, longer than the buffer EnumKey first tries, so EnumKey must
  // ask again with a larger one.
  UnicodeString longName(300, u'k');
  HKEY key = 0;
  ASSERT_TRUE(Registry->CreateKey(HKEY_CLASSES_ROOT, u"short", KEY_ALL_ACCESS, key));
  Registry->CloseKey(key);
  ASSERT_TRUE(Registry->CreateKey(HKEY_CLASSES_ROOT, longName, KEY_ALL_ACCESS, key));
  Registry->CloseKey(key);
  UnicodeString name;
  // Keys come back in the order they were created, not by name: "short" is at index 0 although a
  // run of 'k' sorts before it.
  ASSERT_TRUE(Registry->EnumKey(HKEY_CLASSES_ROOT, 0, name));
  EXPECT_EQ(name, u"short");
  ASSERT_TRUE(Registry->EnumKey(HKEY_CLASSES_ROOT, 1, name));
  EXPECT_EQ(name, longName);
  // Past the last key, EnumKey fails.
  EXPECT_FALSE(Registry->EnumKey(HKEY_CLASSES_ROOT, 2, name));
}

TEST_F(winRegistry, ValuesAreEnumeratedWithTheirSizes) {
  ASSERT_TRUE(WriteRegistryString(HKEY_CLASSES_ROOT, u"k", u"first", u"ab"));
  ASSERT_TRUE(Registry->OpenKeyIndex(HKEY_CLASSES_ROOT, u"k", 0));
  // nameLength goes in as the buffer's length in characters and comes back as the name's length,
  // so only that prefix is compared.
  UnicodeString name(16, u'\0');
  uint32_t nameLength = 16, type = 0, dataSize = 0;
  ASSERT_TRUE(Registry->EnumValue(Registry->Key, 0, name, nameLength, type, dataSize, nullptr));
  EXPECT_EQ(name.substr(0, nameLength), u"first");
  EXPECT_EQ(type, REG_SZ);
  // "ab" plus its terminator in UTF-16 is 3 units of 2 bytes.
  EXPECT_EQ(dataSize, 6u);
  uint8_t data[4];
  // A 4-byte buffer is too small for the 6-byte value, so the call fails.
  dataSize = 4;
  EXPECT_FALSE(Registry->EnumValue(Registry->Key, 0, name, nameLength, type, dataSize, data));
  EXPECT_FALSE(Registry->EnumValue(Registry->Key, 1, name, nameLength, type, dataSize, nullptr));
}

TEST_F(winRegistry, TheCreationHookMakesRegistries) {
  // CreateRegistry is a global factory, and a registry it makes starts with no key open.
  ASSERT_TRUE(CreateRegistry);
  TRef<TRegistry> registry = CreateRegistry();
  EXPECT_TRUE(registry);
  EXPECT_FALSE(registry->Opened);
}

}  // namespace

/*
 * Tests the ELF hash helpers, TIntHashList, a string-keyed integer table whose slots double as it
 * fills, and THashList, which maps Unicode keys to TKeyItem entries kept in buckets that are made
 * on first use. TCountingHashList counts HashKey calls and lets a "#n" key take hash n, so tests
 * can put keys in known buckets.
 */
#include "core/kvHashLists.h"

#include <gtest/gtest.h>

#include <string>

#include "core/kvHashUtils.h"

namespace {

TEST(kvHashUtilsTest, ElfHashValues) {
  struct TCase {
    const char* Text;
    uint32_t Hash;
  };
  // "a" hashes to 97, and "abc" to ((97 × 16 + 98) × 16) + 99 = 26499; the empty text gives 0.
  for (const TCase& c : {TCase{"", 0}, TCase{"abc", 26499}, TCase{"a", 97}}) {
    // ElfHash returns a signed value and ElfHashW an unsigned one, with the same bits.
    EXPECT_EQ(ElfHash(c.Text), static_cast<int32_t>(c.Hash)) << c.Text;
    EXPECT_EQ(ElfHashW(AsciiToUnicode(c.Text)), c.Hash) << c.Text;
  }
  // Long keys stay within 28 bits and match the reference definition.
  std::string longKey(200, 'z');
  uint32_t h = 0;
  for (unsigned char ch : longKey) {
    h = (h << 4) + ch;
    // After each shift the top nibble is folded into bits 4 to 7 and then cleared, so the result
    // stays below 2^28.
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  EXPECT_EQ(static_cast<uint32_t>(ElfHash(longKey)), h);
  EXPECT_LT(h, 1u << 28);
  // Only the low byte of a UTF-16 unit counts.
  EXPECT_EQ(ElfHashW(u"\u0100\u0161"), ElfHashW(UnicodeString(u"\u0000\u0061", 2)));
}

TEST(kvHashUtilsTest, IntHashListGrowsByDoubling) {
  TIntHashList table;
  table.Init();
  // A missing key returns the given default.
  EXPECT_EQ(table.GetValue("x", -7), -7);
  // The first SetValue allocates 16 slots.
  table.SetValue("k0", 0);
  EXPECT_EQ(table.SlotCount, 16);
  for (int i = 1; i < 16; ++i) table.SetValue("k" + std::to_string(i), i);
  EXPECT_EQ(table.SlotCount, 16);
  // Sixteen distinct keys fit; the 17th doubles the slots to 32.
  table.SetValue("k16", 16);  // the 17th distinct key
  EXPECT_EQ(table.SlotCount, 32);
  // Replacing a value does not add to Used.
  table.SetValue("k3", 33);  // replaces
  EXPECT_EQ(table.Used, 17);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(table.GetValue("k" + std::to_string(i), -1), i == 3 ? 33 : i);
  EXPECT_EQ(table.GetValue("k17", -1), -1);
  EXPECT_EQ(table.FreeHead, 0);
  // Clear frees all slots; lookups then return the default.
  table.Clear();
  EXPECT_EQ(table.SlotCount, 0);
  EXPECT_EQ(table.GetValue("k1", 5), 5);
}

TEST(kvHashUtilsTest, IntHashListKeysCompareAsBytes) {
  TIntHashList table;
  table.Init();
  // Same ELF hash, different keys (the hash keeps only the low 28 bits).
  for (int i = 0; i < 1000; ++i) table.SetValue(std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i), i);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(table.GetValue(std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i), -1), i);
  // 1000 keys need 1024 slots, 16 doubled six times.
  EXPECT_EQ(table.SlotCount, 1024);
}

TEST(kvHashListsTest, FindOrAddFindsTheSameEntry) {
  TRef<THashList> list = New<THashList>(16);
  bool created = false;
  // created tells whether FindOrAddEx made the entry.
  TKeyItem* item = list->FindOrAddEx(u"Key", created);
  EXPECT_TRUE(created);
  EXPECT_EQ(list->FindOrAdd(u"Key"), item);
  EXPECT_EQ(list->FindOrAddEx(u"Key", created), item);
  EXPECT_FALSE(created);
  EXPECT_NE(list->FindOrAdd(u"key"), item) << "keys compare case-sensitively";
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->TryFind(u"Key", found));
  EXPECT_EQ(found, item);
  EXPECT_FALSE(list->TryFind(u"nope", found));
  // TryFind sets found to null on a miss.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(item->Key, u"Key");
}

// Counts the hashing, and files every key under the hash it is told.
class TCountingHashList : public THashList {
 public:
  uint32_t HashKey(const UnicodeString& key) override {
    ++Hashes;
    // "#n" keys hash to n; all others use the base hash.
    return key.size() > 1 && key[0] == u'#' ? static_cast<uint32_t>(std::stoul(UnicodeToStdUtf8(key.substr(1))))
                                            : THashList::HashKey(key);
  }
  // Null for a bucket that has never been used.
  THashItem* BucketAt(size_t index) { return Buckets[index].get(); }
  int Hashes = 0;
};

TEST(kvHashListsTest, MissingKeyIsAddedWithoutHashingAgain) {
  TRef<TCountingHashList> list = New<TCountingHashList>(64);
  EXPECT_FALSE(list->ContainsKey(u"new"));
  TKeyItem* item = list->FindOrAdd(u"new");
  EXPECT_EQ(list->Hashes, 1);
  EXPECT_TRUE(list->ContainsKey(u"new"));
  // Three lookups of one key hash only once: the hash from the first is reused by the next two.
  EXPECT_EQ(list->Hashes, 1);
  // Each entry points to its bucket, which points to its list.
  EXPECT_EQ(item->Bucket->Owner, list.get());
}

TEST(kvHashListsTest, BucketIsTheHashModuloTheCount) {
  // With 251 buckets, hashes 251, 502 and 0 all fall in bucket 0.
  TRef<TCountingHashList> list = New<TCountingHashList>(251);
  TKeyItem* a = list->FindOrAdd(u"#251");
  TKeyItem* b = list->FindOrAdd(u"#502");
  TKeyItem* c = list->FindOrAdd(u"#0");
  EXPECT_EQ(a->Bucket, list->BucketAt(0));
  EXPECT_EQ(b->Bucket, a->Bucket);
  EXPECT_EQ(c->Bucket, a->Bucket);
  // Insertion order within the bucket.
  EXPECT_EQ(a->Bucket->First, a);
  EXPECT_EQ(a->Next, b);
  EXPECT_EQ(b->Next, c);
  EXPECT_EQ(a->Bucket->Last, c);
  EXPECT_EQ(list->BucketAt(1), nullptr) << "buckets are made on first use";
}

TEST(kvHashListsTest, OneBucketStillFindsEveryKey) {
  TRef<THashList> list = New<THashList>(0);
  // Zero buckets are raised to one.
  EXPECT_EQ(list->GetBucketCount(), 1);
  // A null value can be added to an entry.
  for (int i = 0; i < 50; ++i) list->FindOrAdd(AsciiToUnicode("key" + std::to_string(i)))->Add(nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(list->ContainsKey(AsciiToUnicode("key" + std::to_string(i))));
  EXPECT_FALSE(list->ContainsKey(u"key50"));
}

TEST(kvHashListsTest, RemovingTheCachedKeyEmptiesTheCache) {
  TRef<THashList> list = New<THashList>(8);
  list->FindOrAdd(u"a");
  list->FindOrAdd(u"b");
  list->FindOrAdd(u"c");
  EXPECT_TRUE(list->ContainsKey(u"b"));
  // b is the last looked-up key when removed, so a later lookup must not find it.
  EXPECT_TRUE(list->RemoveKey(u"b"));
  EXPECT_FALSE(list->ContainsKey(u"b"));
  EXPECT_FALSE(list->RemoveKey(u"b"));
  EXPECT_TRUE(list->ContainsKey(u"a"));
  EXPECT_TRUE(list->ContainsKey(u"c"));
  EXPECT_NE(list->FindOrAdd(u"b"), nullptr);
}

int ValuesDisposed = 0;
class TValue : public TRefObject {
 protected:
  void Dispose() override {
    ++ValuesDisposed;
    TRefObject::Dispose();
  }
};

TEST(kvHashListsTest, ClearFreesEntriesAndValuesOnlyWhenAsked) {
  ValuesDisposed = 0;
  TRef<THashList> list = New<THashList>(4);
  TRef<TValue> kept = New<TValue>();
  list->FindOrAdd(u"a")->Add(kept.get());
  // Clear(false) drops the entries but leaves their values alone; kept is still held by the test
  // anyway.
  list->Clear(false);
  EXPECT_FALSE(list->ContainsKey(u"a"));
  EXPECT_EQ(ValuesDisposed, 0);

  // Detach leaves the list the only reference, so Clear(true) disposes all five values.
  for (const char16_t* key : {u"a", u"b", u"c", u"d", u"e"}) list->FindOrAdd(key)->Add(New<TValue>().Detach());
  list->Clear(true);
  EXPECT_EQ(ValuesDisposed, 5);
  EXPECT_FALSE(list->ContainsKey(u"e"));
  list->FindOrAdd(u"a");  // the buckets stay usable
  EXPECT_TRUE(list->ContainsKey(u"a"));
}

TEST(kvHashListsTest, EntryHeldElsewhereStillLeavesTheBucket) {
  TRef<THashList> list = New<THashList>(1);
  TRef<TKeyItem> held = TRef<TKeyItem>::Share(list->FindOrAdd(u"a"));
  list->FindOrAdd(u"b");
  list->Clear(false);
  // Clear detaches the held entry from its bucket, so its later release does not touch the freed
  // list.
  EXPECT_EQ(held->Bucket, nullptr);
  EXPECT_FALSE(list->ContainsKey(u"a"));
  list.reset();
  held.reset();  // its end no longer touches the bucket
}

}  // namespace

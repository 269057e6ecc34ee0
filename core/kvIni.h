// The object-text tree: every configuration and description text of the
// system (the project, the show container's directory, link files, styles,
// icons) is held as one tree of these nodes.
//
// Names and values are UTF-8 byte strings; the text operations take and give
// UTF-16. Names compare without regard to case (simple case folding).
// Duplicate names are kept, and every lookup returns the LAST match in text
// order. A list owns its children. Lookups build the name hash lazily, so a
// tree belongs to one thread at a time even for reading.
//
// A missing node is common when reading (a section that is not there), so
// the getters and lookups also come as static forms that accept a null node
// and give the default: TIniList::ReadString(file->FindSection(u"Main"), ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/SysObj.h"
#include "core/kvByteString.h"
#include "core/kvByteStringLists.h"
#include "core/kvIniInterfaces.h"
#include "core/kvStream.h"
#include "core/sxExceptions.h"
#include "core/sxTypes.h"

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;
class TIniParserParams;
class TObjectList;
class TSectionList;

// A checked conversion to a class the object is not.
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception(u"Invalid class typecast") {}
  const char* ClassName() const noexcept override { return "EInvalidCast"; }
};

// Memory of a reading. While one is open on a thread, the tree nodes made
// there (and their child lists) are carved one after the other from large
// blocks instead of taking an allocation each: a 20 MB project makes a
// million nodes. Each node goes back on its own, on any thread, as the
// object model wants; a block is given back when the last node carved from
// it has gone (so a few nodes kept from a tree keep their block). Blocks of
// a large text are pages of the platform, advised for huge pages; when their
// nodes have gone they are kept for the next reading: up to KeptForKeepers
// bytes while the keeper they were read for lives (TIniPageKeeper), else up
// to KeptBetweenReadings.
class TIniReadingMemory {
 public:
  struct TBlock;
  // Every piece is preceded by the address of its block, null for the heap.
  // The nodes and lists hold nothing aligned beyond 8 bytes: an 8-byte
  // header and 8-byte steps, instead of 16, save a tenth of a reading's memory.
  static constexpr size_t PieceHeader = 8;
  static constexpr size_t PieceAlign = 8;
  static constexpr size_t KeptForKeepers = size_t(256) << 20;
  static constexpr size_t KeptBetweenReadings = size_t(4) << 20;

  // TextLength sizes the blocks.
  explicit TIniReadingMemory(int64_t textLength);
  TIniReadingMemory(const TIniReadingMemory&) = delete;
  TIniReadingMemory& operator=(const TIniReadingMemory&) = delete;
  ~TIniReadingMemory();

  // Size bytes for a node or list of the tree: carved from the thread's open
  // reading, else from the heap. std::bad_alloc when memory runs out.
  // Inline: a reading makes one or two per line.
  static void* Allocate(size_t size) {
    TIniReadingMemory* reading = Open;
    if (!reading) return AllocateOutside(size);
    size_t piece = (size + PieceHeader + PieceAlign - 1) & ~(PieceAlign - 1);
    if (piece > reading->BlockSize / 8 || static_cast<size_t>(reading->End - reading->Next) < piece)
      return reading->Carve(size);
    void** header = reinterpret_cast<void**>(reading->Next);
    *header = reading->Block;
    reading->Next += piece;
    ++reading->Carved;
    return header + 1;
  }
  // Gives back what Allocate gave, wherever it came from.
  static void Free(void* memory) noexcept;
  // Gives the kept blocks back to the platform (a measurement of reading
  // into fresh memory, or memory wanted elsewhere).
  static void ReleaseKeptBlocks() noexcept;
  // Bytes of the blocks kept now.
  static size_t KeptBytes() noexcept;

 private:
  friend class TIniPageKeeper;
  static inline thread_local TIniReadingMemory* Open = nullptr;
  // The keeper the thread's readings are made for, 0 for none.
  static inline thread_local uint64_t ReadingKeeper = 0;

  static void GiveBack(TBlock* block) noexcept;
  static void* AllocateOutside(size_t size);
  // A piece that does not fit the current block, or too big for any.
  void* Carve(size_t size);
  void CloseBlock() noexcept;

  TIniReadingMemory* Outer;  // a reading open before this one on the thread
  uint64_t Keeper;           // the keeper its blocks are read for, 0 for none
  size_t BlockSize;
  TBlock* Block = nullptr;
  char* Next = nullptr;
  char* End = nullptr;
  int64_t Carved = 0;  // pieces of the current block
};

// Keeps the pages of the trees read for it (a show keeps its project's):
// once their nodes have gone they wait, up to
// TIniReadingMemory::KeptForKeepers bytes, for the next reading, until the
// keeper ends; its end gives them back. Pages of a tree that outlives its
// keeper are kept as those of any reading.
class TIniPageKeeper {
 public:
  TIniPageKeeper();
  TIniPageKeeper(const TIniPageKeeper&) = delete;
  TIniPageKeeper& operator=(const TIniPageKeeper&) = delete;
  ~TIniPageKeeper();

  // While it lives, the readings made on its thread are made for Keeper.
  class TReading {
   public:
    explicit TReading(const TIniPageKeeper& keeper);
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;
    ~TReading();

   private:
    uint64_t Saved;
  };

 private:
  // Makes Keeper the thread's reading keeper; the one before.
  static uint64_t SwapReadingKeeper(uint64_t keeper) noexcept;

  uint64_t Id;
};

// Allocator of the tree's child lists (see TIniReadingMemory).
template <class T>
struct TIniAllocator {
  using value_type = T;
  TIniAllocator() = default;
  template <class U>
  TIniAllocator(const TIniAllocator<U>&) {}
  T* allocate(size_t count) { return static_cast<T*>(TIniReadingMemory::Allocate(count * sizeof(T))); }
  void deallocate(T* memory, size_t) noexcept { TIniReadingMemory::Free(memory); }
  friend bool operator==(const TIniAllocator&, const TIniAllocator&) { return true; }
};

// One line: a key (name=value) or a text line (empty Name; Value is the
// line's text). Lists, objects and sections derive from it.
class TIniItem : public TTextWriter {
 public:
  void Create() { TTextWriter::Create(); }

  static void* operator new(size_t size) { return TIniReadingMemory::Allocate(size); }
  static void operator delete(void* memory) noexcept { TIniReadingMemory::Free(memory); }

  // The class of a node as bits, so that lookups by class test a byte
  // instead of casting: a class's bits include its parent's.
  enum : uint8_t { ikList = 1, ikObject = 2, ikSection = 4, ikFile = 8 };
  static constexpr uint8_t ClassKinds = 0;
  // The node is a T (or a descendant).
  template <class T>
  bool IsKindOf() const {
    return (Kinds & T::ClassKinds) == T::ClassKinds;
  }
  // A plain item, not a list of any kind.
  bool IsExactlyItem() const { return Kinds == 0; }

  void WriteTo(TTextSaver* saver, int32_t level) override { SaveTo(saver, level); }
  virtual void SaveTo(TTextSaver* saver, int32_t level);
  // Node lies inside this item (or is it); items without children hold nothing.
  virtual bool Contains(const TIniItem* node) const;
  virtual void RegisterInParent(bool registering);
  // A copy without parent.
  virtual TRef<TIniItem> Clone() const;
  // Raises when the item cannot be a child of Parent (checked before an
  // insertion changes anything).
  virtual void CheckParent(TIniList* parent) const;
  // A named plain item; false for every list kind.
  virtual bool IsKey() const { return !Name.IsEmpty(); }

  TIniList* GetParent() const { return Parent; }
  int32_t GetIndex() const { return Index; }
  const TByteString& GetNameBytes() const { return Name; }
  UnicodeString GetName() const { return Name.ToUnicode(); }
  void SetNameText(UnicodeStringView text);
  // Renames; the parent's name hash follows.
  void SetName(TByteString bytes);

  const TByteString& GetRawValue() const { return Value; }
  void SetRawValue(TByteString bytes) { Value = std::move(bytes); }
  // Value decoded from UTF-8, not unescaped.
  UnicodeString GetString() const { return Value.ToUnicode(); }
  // Value := UTF-8 of the text, stored as given.
  void SetString(UnicodeStringView text) { Value.FromUnicode(text); }
  int32_t GetInt(int32_t defaultValue) const { return Value.GetIntDef(defaultValue); }
  int64_t GetInt64(int64_t defaultValue) const { return Value.GetInt64Def(defaultValue); }
  double GetFloat(double defaultValue) const { return Value.GetFloatDef(defaultValue); }
  // Exactly "1" is true, exactly "0" false, anything else Default.
  bool GetBool(bool defaultValue) const;
  void SetInt(int32_t value);
  void SetInt64(int64_t value);
  // Fixed point with 16 decimals, trailing zeros and a bare point removed.
  void SetFloat(double value);
  void SetBool(bool value);
  TCommaList SplitValue(uint8_t separator) const;
  // Index of the first name equal to the value, else Default.
  int32_t IndexOfValue(std::initializer_list<UnicodeStringView> names, bool ignoreCase, int32_t defaultValue) const;

  // Null-safe forms: defaults for a null item, setters do nothing.
  static TByteString GetRawValue(const TIniItem* item) { return item ? item->Value : TByteString(); }
  static UnicodeString GetString(const TIniItem* item) { return item ? item->GetString() : UnicodeString(); }
  static int32_t GetInt(const TIniItem* item, int32_t d) { return item ? item->GetInt(d) : d; }
  static int64_t GetInt64(const TIniItem* item, int64_t d) { return item ? item->GetInt64(d) : d; }
  static double GetFloat(const TIniItem* item, double d) { return item ? item->GetFloat(d) : d; }
  static bool GetBool(const TIniItem* item, bool d) { return item ? item->GetBool(d) : d; }
  static TCommaList SplitValue(const TIniItem* item, uint8_t separator);
  static int32_t IndexOfValue(const TIniItem* item, std::initializer_list<UnicodeStringView> names, bool ignoreCase,
                              int32_t defaultValue) {
    return item ? item->IndexOfValue(names, ignoreCase, defaultValue) : defaultValue;
  }
  static void SetString(TIniItem* item, UnicodeStringView text) {
    if (item) item->SetString(text);
  }
  static void SetInt(TIniItem* item, int32_t value) {
    if (item) item->SetInt(value);
  }
  static void SetInt64(TIniItem* item, int64_t value) {
    if (item) item->SetInt64(value);
  }
  static void SetFloat(TIniItem* item, double value) {
    if (item) item->SetFloat(value);
  }
  static void SetBool(TIniItem* item, bool value) {
    if (item) item->SetBool(value);
  }

 protected:
  void Dispose() override;

  // Kinds and Index first: they fill the padding at the end of the object
  // base (a project has a million items).
  uint8_t Kinds = ClassKinds;  // set by each class's constructor

 private:
  friend class TIniList;

  // High bits of the name's hash while the item is on a chain: a lookup
  // compares only the names that agree in them (in a large tree each name
  // compared is a cache miss).
  uint16_t NameTag = 0;
  int32_t Index = 0;
  TIniList* Parent = nullptr;
  TIniItem* NextInBucket = nullptr;
  TByteString Name;

 public:
  TByteString Value;
};

// A node with ordered children.
class TIniList : public TIniItem {
 public:
  static constexpr uint8_t ClassKinds = ikList;
  TIniList() { Kinds = ClassKinds; }
  void Create() { TIniItem::Create(); }

  bool Contains(const TIniItem* node) const override;
  TRef<TIniItem> Clone() const override;
  bool IsKey() const override { return false; }
  // A new empty node of this node's own class.
  virtual TRef<TIniList> CreateEmpty() const;
  // Releases every child.
  virtual void Clear();
  // Replaces the children by copies of Source's (a list), or by what Source's
  // text form reads as (a plain item). The node's own name and value stay.
  virtual void Assign(TIniItem* source);

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // Child Index (0-based); no range check.
  TIniItem* GetItem(int32_t index) const { return Items[static_cast<size_t>(index)]; }
  int32_t GetNamedCount() const { return NamedCount; }
  int32_t GetKeyInsertPoint() const { return KeyInsertPoint; }
  // Position in the parent's object list (objects) or the file's section list.
  int32_t GetListIndex() const { return ListIndex; }
  TObjectList* GetObjects() const { return Objects.get(); }

  // Puts Item at Index; an item of another parent (or this one) is moved. A
  // new item gets a reference of the list's own. False for a null item, an
  // index outside [0, Count] and an item that holds this list.
  bool Insert(int32_t index, TIniItem* item);
  // Insert at the end: the index, or -1 when refused.
  int32_t Add(TIniItem* item);
  // Takes child Index out and hands over the list's reference; null when
  // Index is out of range.
  TRef<TIniItem> Extract(int32_t index);

  // The last key with the name; null when none or for an empty name.
  TIniItem* FindKey(UnicodeStringView name);
  TIniItem* FindKeyBytes(const TByteString& bytes, int32_t index = 0, int32_t count = ToEnd);
  // The last key named Name followed by the decimal digits of N (the name
  // part without regard to case, the digits exactly).
  TIniItem* FindKeyNum(UnicodeStringView name, int32_t n);
  // The last plain item with the name, or a new key with an empty value
  // inserted at the key insert point (after the last key added).
  TIniItem* ForceKey(UnicodeStringView name);
  TIniItem* ForceKeyNum(UnicodeStringView name, int32_t n);
  // The last child of class T (or a descendant) with the name.
  template <class T>
  T* FindItemOfClass(UnicodeStringView name) {
    return static_cast<T*>(FindNamed(name, [](const TIniItem* item) { return item->IsKindOf<T>(); }));
  }
  template <class T>
  T* FindItemOfClassBytes(const TByteString& name) {
    return static_cast<T*>(
        FindNamedBytes(name, 0, name.Length(), [](const TIniItem* item) { return item->IsKindOf<T>(); }));
  }
  TIniObject* FindObject(UnicodeStringView name);
  // The last object with the name whose type matches without regard to case.
  TIniObject* FindObjectOfType(UnicodeStringView name, UnicodeStringView typeName);
  TIniObject* FirstObject() const;
  // The object after Obj (a child of this list); null after the last.
  TIniObject* NextObject(const TIniObject* obj) const;
  // Walks Path cut at Sep: at the root file the parts name sections, below
  // they name objects (an empty part: the first object); the last part names
  // a child of any kind. With Create, missing steps are made (the last one
  // as a key). An empty last part gives the node reached.
  TIniItem* FindPath(UnicodeStringView path, char16_t separator, bool create);
  TIniItem* ForcePath(UnicodeStringView path) { return FindPath(path, u':', true); }
  UnicodeString ReadString(UnicodeStringView name, UnicodeStringView defaultValue);
  bool ReadBool(UnicodeStringView name, bool defaultValue);
  void WriteString(UnicodeStringView name, UnicodeStringView text);

  // Reading (kvIniParser2). False, with the list empty, when the text cannot
  // be read; bad text itself is never an error.
  bool LoadFromStream(TStream* stream);
  bool LoadFromFile(const UnicodeString& fileName);
  // Reads an escaped one-line value (SaveToValue's form).
  bool LoadFromValue(const TByteString& bytes);
  // Writing: UTF-8, CR LF, object contents indented by two per level.
  bool SaveToStream(TStream* stream, bool withBom);
  bool SaveToFile(const UnicodeString& fileName);
  // The whole list escaped as one line.
  TByteString SaveToValue();

  // Null-safe forms.
  static TIniItem* FindKey(TIniList* list, UnicodeStringView name) { return list ? list->FindKey(name) : nullptr; }
  static TIniObject* FindObject(TIniList* list, UnicodeStringView name);
  static TIniObject* FirstObject(const TIniList* list) { return list ? list->FirstObject() : nullptr; }
  static TIniItem* FindPath(TIniList* list, UnicodeStringView path, char16_t separator, bool create) {
    return list ? list->FindPath(path, separator, create) : nullptr;
  }
  static UnicodeString ReadString(TIniList* list, UnicodeStringView name, UnicodeStringView defaultValue) {
    return list ? list->ReadString(name, defaultValue) : UnicodeString(defaultValue);
  }
  static bool ReadBool(TIniList* list, UnicodeStringView name, bool defaultValue) {
    return list ? list->ReadBool(name, defaultValue) : defaultValue;
  }
  static void WriteString(TIniList* list, UnicodeStringView name, UnicodeStringView text) {
    if (list) list->WriteString(name, text);
  }

 protected:
  void Dispose() override;
  // Assign of a list and of a file: a plain item's text is read back with
  // sections or without.
  void AssignContent(TIniItem* source, bool withSections);
  // Content of Assign from a plain item: its text read back.
  void AssignFromText(TIniItem* source, bool withSections);

 private:
  friend class TIniItem;
  friend class TIniObject;
  friend class TIniSection;
  friend class TObjectList;

  // The reader appends what it makes: a new item without parent whose
  // reference becomes the list's.
  friend bool BuildIniTree(TIniList* target, TIniParserParams& parser, TIniList* sectionHolder);
  void Append(TRef<TIniItem> item) { InsertAt(Count(), item.Detach()); }
  // Takes child Index out without touching its reference; the child.
  TIniItem* Unlink(int32_t index);
  // Puts an item without parent at Index; its reference becomes the list's.
  void InsertAt(int32_t index, TIniItem* item);
  void BuildBuckets();
  // The chain of a name hash. Mixed first: the hash's low bits alone spread
  // names that differ only in their last characters (Slide1, Slide2) poorly.
  static uint16_t TagOf(uint32_t hash) { return static_cast<uint16_t>(hash >> 16); }
  TIniItem*& BucketOf(uint32_t hash) {
    uint32_t mixed = hash * 0x9E3779B1u;
    return Buckets[(mixed ^ (mixed >> 15)) & (Buckets.size() - 1)];
  }
  void LinkInBucket(TIniItem* item);
  void UnlinkFromBucket(TIniItem* item);
  // The last named child accepted by Accept whose name equals Name.
  template <class TAccept>
  TIniItem* FindNamed(UnicodeStringView name, TAccept accept);
  template <class TAccept>
  TIniItem* FindNamedBytes(const TByteString& bytes, int32_t index, int32_t count, TAccept accept);
  // Name followed by the decimal digits of N; ExactItem: only plain items.
  TIniItem* FindNamedNum(UnicodeStringView name, int32_t n, bool exactItem);

  std::vector<TIniItem*, TIniAllocator<TIniItem*>> Items;  // each holds one reference
  std::vector<TIniItem*> Buckets;
  int32_t NamedCount = 0;
  int32_t KeyInsertPoint = 0;
  TRef<TObjectList> Objects;
  int32_t ListIndex = 0;
};

template <class TAccept>
TIniItem* TIniList::FindNamed(UnicodeStringView name, TAccept accept) {
  if (NamedCount == 0 || name.empty()) return nullptr;
  if (Buckets.empty()) BuildBuckets();
  int32_t length = static_cast<int32_t>(name.size());
  uint32_t hash = HashTextNoCase(name, 1, length);
  uint16_t tag = TagOf(hash);
  for (TIniItem* item = BucketOf(hash); item; item = item->NextInBucket)
    if (item->NameTag == tag && accept(item) &&
        Utf8CompareTextW(item->Name.Span(), 0, item->Name.Length(), name, 1, length) == 0)
      return item;
  return nullptr;
}

template <class TAccept>
TIniItem* TIniList::FindNamedBytes(const TByteString& bytes, int32_t index, int32_t count, TAccept accept) {
  index = std::clamp(index, 0, bytes.Length());
  count = bytes.AvailableCount(index, count);
  if (NamedCount == 0 || count <= 0) return nullptr;
  if (Buckets.empty()) BuildBuckets();
  uint32_t hash = bytes.HashRangeNoCase(index, count);
  uint16_t tag = TagOf(hash);
  for (TIniItem* item = BucketOf(hash); item; item = item->NextInBucket)
    if (item->NameTag == tag && accept(item) && item->Name.CompareTextBytes(bytes, index, count) == 0) return item;
  return nullptr;
}

// An object block: object name:type ... end. Value is the type name.
class TIniObject : public TIniList {
 public:
  static constexpr uint8_t ClassKinds = ikList | ikObject;
  TIniObject() { Kinds = ClassKinds; }
  void Create() { TIniList::Create(); }
  // With a parent, the object is inserted right after the parent's last
  // object, or at its key insert point when it has none.
  void Create(TIniList* parent, UnicodeStringView name, UnicodeStringView typeName);

  void SaveTo(TTextSaver* saver, int32_t level) override;
  void RegisterInParent(bool registering) override;
  TRef<TIniList> CreateEmpty() const override;
};

// A section: [name] and the lines after it. Only a file holds sections.
class TIniSection : public TIniList {
 public:
  static constexpr uint8_t ClassKinds = ikList | ikSection;
  TIniSection() { Kinds = ClassKinds; }
  void Create() { TIniList::Create(); }
  // With AddBlank an empty text line is the first child.
  void Create(bool addBlank);

  void SaveTo(TTextSaver* saver, int32_t level) override;
  void RegisterInParent(bool registering) override;
  void CheckParent(TIniList* parent) const override;
  TRef<TIniList> CreateEmpty() const override;
};

// The root of a text: top-level lines and its sections.
class TIniFile : public TIniSection {
 public:
  static constexpr uint8_t ClassKinds = ikList | ikSection | ikFile;
  TIniFile() { Kinds = ClassKinds; }
  void Create();

  void SaveTo(TTextSaver* saver, int32_t level) override;
  TRef<TIniList> CreateEmpty() const override;
  void Clear() override;
  void Assign(TIniItem* source) override;

  TSectionList* GetSections() const { return Sections.get(); }
  // The last section with the name; the file itself for an empty name.
  TIniList* FindSection(UnicodeStringView name);
  // FindSection, or a new section (starting with an empty line) at the end.
  TIniList* ForceSection(UnicodeStringView name);

  using TIniList::ReadBool;
  using TIniList::ReadString;
  using TIniList::WriteString;
  UnicodeString ReadString(UnicodeStringView section, UnicodeStringView key, UnicodeStringView defaultValue);
  int32_t ReadInteger(UnicodeStringView section, UnicodeStringView key, int32_t defaultValue);
  double ReadFloat(UnicodeStringView section, UnicodeStringView key, double defaultValue);
  bool ReadBool(UnicodeStringView section, UnicodeStringView key, bool defaultValue);
  void WriteString(UnicodeStringView section, UnicodeStringView key, UnicodeStringView text);
  void WriteInteger(UnicodeStringView section, UnicodeStringView key, int32_t value);

  static TIniList* FindSection(TIniFile* file, UnicodeStringView name) {
    return file ? file->FindSection(name) : nullptr;
  }

 protected:
  void Dispose() override;

 private:
  friend class TIniSection;
  TRef<TSectionList> Sections;
};

// The object children of one node, in item order (not owned).
class TObjectList : public TRefObject {
 public:
  static void* operator new(size_t size) { return TIniReadingMemory::Allocate(size); }
  static void operator delete(void* memory) noexcept { TIniReadingMemory::Free(memory); }

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // Null out of range.
  TIniObject* GetObject(int32_t index) const;
  static int32_t Count(const TObjectList* list) { return list ? list->Count() : 0; }
  static TIniObject* GetObject(const TObjectList* list, int32_t index) {
    return list ? list->GetObject(index) : nullptr;
  }

 protected:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TIniList;
  // Puts Node in item order and renumbers ListIndex behind it.
  void InsertOrdered(TIniList* node);
  // Removes Node (at its ListIndex); Message names the check that fails
  // when another node is there.
  void Remove(TIniList* node, UnicodeStringView message, int line);
  void Clear() { Items.clear(); }
  TIniList* At(int32_t index) const { return Items[static_cast<size_t>(index)]; }

  std::vector<TIniList*, TIniAllocator<TIniList*>> Items;
};

// The sections of a file, in item order.
class TSectionList : public TObjectList {
 public:
  // Null out of range.
  TIniSection* GetSection(int32_t index) const;
};

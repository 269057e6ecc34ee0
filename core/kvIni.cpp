#include "core/kvIni.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/PageMemoryAPI.h"
#include "core/kvIniParser2.h"

namespace {
constexpr uint8_t EqualsSign[1] = {'='};
constexpr uint8_t Colon[1] = {':'};
constexpr std::string_view ObjectWord = "object";
constexpr std::string_view ObjectWordSpace = "object ";
constexpr std::string_view EndWord = "end";

std::span<const uint8_t> Bytes(std::string_view text) { return AsBytes(text); }

// Only a file holds sections.
TIniFile* AsSectionHolder(TIniList* list) {
  if (!list || !list->IsKindOf<TIniFile>()) throw EInvalidCast();
  return static_cast<TIniFile*>(list);
}

bool IsPlainItem(const TIniItem* item) { return item->IsExactlyItem(); }

// The nodes of a tree below a list, to size the memory a copy of it is made in.
int64_t IniNodesBelow(const TIniList* list) {
  int64_t nodes = list->Count();
  for (int32_t i = 0; i < list->Count(); ++i)
    if (const TIniItem* item = list->GetItem(i); !item->IsExactlyItem() && item->IsKindOf<TIniList>())
      nodes += IniNodesBelow(static_cast<const TIniList*>(item));
  return nodes;
}
}  // namespace

// ---- TIniReadingMemory

// A block starts with this record; every piece carved from it (and every
// piece from the heap) is preceded by the block's address, null for the heap.
struct TIniReadingMemory::TBlock {
  // Pieces still alive; while the reading fills the block, Filling is added
  // so that pieces freed meanwhile cannot give the block back early.
  std::atomic<int64_t> Users;
  size_t Length;
  TPageMemoryAPI* Pages;       // the maker of a paged block, else null (heap)
  uint64_t Keeper = 0;         // the keeper the block was read for, 0 for none
  TBlock* NextKept = nullptr;  // in the pool of kept blocks
};

namespace {
constexpr size_t PieceHeader = TIniReadingMemory::PieceHeader;
constexpr size_t PieceAlign = TIniReadingMemory::PieceAlign;
static_assert(alignof(TIniFile) <= PieceAlign && alignof(TSectionList) <= PieceAlign);
constexpr int64_t Filling = int64_t(1) << 40;
constexpr size_t MinBlock = 4096;
// Bytes of nodes per byte of text, about (a project line of 25 bytes makes a
// node of 100 to 200).
constexpr int64_t BytesPerTextByte = 8;
// The text a copied node stands for, in the same measure.
constexpr int64_t CopiedNodeTextBytes = 16;

struct TPieceHeader {
  void* Block;
};
static_assert(sizeof(TPieceHeader) == PieceHeader);

// Paged blocks whose nodes have all gone wait here for the next reading, up
// to a bound: a fresh page costs more to fault in and clear than the nodes
// carved from it cost to make, so reading a project again reuses pages
// already faulted in. Blocks read for a keeper that lives are bounded by
// KeptForKeepers and go with their keeper; all others (read for none, or
// whose keeper has ended) by KeptBetweenReadings, as a player reads its
// project once per show.
class TKeptBlocks {
 public:
  using TBlock = TIniReadingMemory::TBlock;

  // A kept block of Length bytes, now read for Keeper, or null.
  TBlock* Take(size_t length, uint64_t keeper) {
    std::lock_guard guard(Lock);
    for (TBlock** link = &First; *link; link = &(*link)->NextKept) {
      TBlock* block = *link;
      if (block->Length != length) continue;
      *link = block->NextKept;
      BytesOf(block) -= block->Length;
      block->NextKept = nullptr;
      block->Keeper = keeper;
      return block;
    }
    return nullptr;
  }
  // False when its bound is reached (the caller gives the block back).
  bool Keep(TBlock* block) {
    std::lock_guard guard(Lock);
    if (block->Keeper != 0 && std::find(Keepers.begin(), Keepers.end(), block->Keeper) == Keepers.end())
      block->Keeper = 0;
    size_t bound = block->Keeper != 0 ? TIniReadingMemory::KeptForKeepers : TIniReadingMemory::KeptBetweenReadings;
    if (BytesOf(block) + block->Length > bound) return false;
    block->NextKept = First;
    First = block;
    BytesOf(block) += block->Length;
    return true;
  }
  void AddKeeper(uint64_t keeper) {
    std::lock_guard guard(Lock);
    Keepers.push_back(keeper);
  }
  // The keeper's kept blocks, taken out of the pool; the keeper is gone.
  TBlock* EndKeeper(uint64_t keeper) {
    std::lock_guard guard(Lock);
    std::erase(Keepers, keeper);
    TBlock* taken = nullptr;
    for (TBlock** link = &First; *link;) {
      TBlock* block = *link;
      if (block->Keeper != keeper) {
        link = &block->NextKept;
        continue;
      }
      *link = block->NextKept;
      ForKeepers -= block->Length;
      block->NextKept = taken;
      taken = block;
    }
    return taken;
  }
  // Every kept block, taken out of the pool.
  TBlock* TakeAll() {
    std::lock_guard guard(Lock);
    ForKeepers = Others = 0;
    return std::exchange(First, nullptr);
  }
  size_t Bytes() {
    std::lock_guard guard(Lock);
    return ForKeepers + Others;
  }

 private:
  size_t& BytesOf(const TBlock* block) { return block->Keeper != 0 ? ForKeepers : Others; }

  std::mutex Lock;
  TBlock* First = nullptr;
  size_t ForKeepers = 0, Others = 0;
  std::vector<uint64_t> Keepers;  // those alive
};

TKeptBlocks& KeptBlocks() {
  static TKeptBlocks* kept = new TKeptBlocks;  // never destroyed: frees may come late
  return *kept;
}

// A piece of the heap, when no reading is open or the piece is too big.
void* HeapPiece(size_t size) {
  auto* header = static_cast<TPieceHeader*>(::operator new(size + PieceHeader));
  header->Block = nullptr;
  return header + 1;
}
}  // namespace

TIniReadingMemory::TIniReadingMemory(int64_t textLength) : Outer(Open), Keeper(ReadingKeeper) {
  uint64_t wanted = static_cast<uint64_t>(std::max<int64_t>(textLength, 0)) * BytesPerTextByte;
  BlockSize = std::clamp<size_t>(std::bit_ceil(std::max<uint64_t>(wanted, 1)), MinBlock, TPageMemoryAPI::HugePageBlock);
  Open = this;
}

TIniReadingMemory::~TIniReadingMemory() {
  CloseBlock();
  Open = Outer;
}

void* TIniReadingMemory::AllocateOutside(size_t size) { return HeapPiece(size); }

void TIniReadingMemory::Free(void* memory) noexcept {
  if (!memory) return;
  TPieceHeader* header = static_cast<TPieceHeader*>(memory) - 1;
  auto* block = static_cast<TBlock*>(header->Block);
  if (!block) {
    ::operator delete(header);
    return;
  }
  if (block->Users.fetch_sub(1, std::memory_order_acq_rel) == 1) GiveBack(block);
}

void TIniReadingMemory::GiveBack(TBlock* block) noexcept {
  if (!block->Pages)
    std::free(block);
  else if (!KeptBlocks().Keep(block))
    block->Pages->Free(block, block->Length);
}

namespace {
void FreeChain(TIniReadingMemory::TBlock* block) noexcept {
  while (block) {
    TIniReadingMemory::TBlock* next = block->NextKept;
    block->Pages->Free(block, block->Length);
    block = next;
  }
}
}  // namespace

void TIniReadingMemory::ReleaseKeptBlocks() noexcept { FreeChain(KeptBlocks().TakeAll()); }

size_t TIniReadingMemory::KeptBytes() noexcept { return KeptBlocks().Bytes(); }

// ---- TIniPageKeeper

TIniPageKeeper::TIniPageKeeper() {
  static std::atomic<uint64_t> last{0};
  Id = last.fetch_add(1, std::memory_order_relaxed) + 1;
  KeptBlocks().AddKeeper(Id);
}

TIniPageKeeper::~TIniPageKeeper() { FreeChain(KeptBlocks().EndKeeper(Id)); }

uint64_t TIniPageKeeper::SwapReadingKeeper(uint64_t keeper) noexcept {
  return std::exchange(TIniReadingMemory::ReadingKeeper, keeper);
}

TIniPageKeeper::TReading::TReading(const TIniPageKeeper& keeper) : Saved(SwapReadingKeeper(keeper.Id)) {}

TIniPageKeeper::TReading::~TReading() { SwapReadingKeeper(Saved); }

void* TIniReadingMemory::Carve(size_t size) {
  size_t piece = (size + PieceHeader + PieceAlign - 1) & ~(PieceAlign - 1);
  // Too big for a block (a long child list): from the heap.
  if (piece > BlockSize / 8) return HeapPiece(size);
  if (static_cast<size_t>(End - Next) < piece) {
    CloseBlock();
    bool paged = BlockSize >= TPageMemoryAPI::HugePageBlock;
    if (TBlock* kept = paged ? KeptBlocks().Take(BlockSize, Keeper) : nullptr) {
      kept->Users.store(Filling, std::memory_order_relaxed);
      Block = kept;
    } else {
      TPageMemoryAPI* pages = paged ? &PageMemoryAPI() : nullptr;
      void* memory = pages ? pages->Allocate(BlockSize) : std::malloc(BlockSize);
      if (!memory) throw std::bad_alloc();
      Block = new (memory) TBlock{{Filling}, BlockSize, pages, Keeper};
    }
    Next = reinterpret_cast<char*>(Block) + ((sizeof(TBlock) + 15) & ~size_t(15));
    End = reinterpret_cast<char*>(Block) + BlockSize;
  }
  auto* header = reinterpret_cast<TPieceHeader*>(Next);
  header->Block = Block;
  Next += piece;
  ++Carved;
  return header + 1;
}

void TIniReadingMemory::CloseBlock() noexcept {
  TBlock* block = std::exchange(Block, nullptr);
  Next = End = nullptr;
  if (!block) return;
  int64_t carved = std::exchange(Carved, 0);
  // What is left once the pieces freed meanwhile are taken off.
  if (block->Users.fetch_add(carved - Filling, std::memory_order_acq_rel) + carved - Filling == 0) GiveBack(block);
}

// ---- TIniItem

void TIniItem::Dispose() {
  if (Parent) {
    Assert(Index < Parent->Count() && Parent->GetItem(Index) == this, u"TIniItem.Index mismatch", "kvIni", 582);
    Parent->Unlink(Index);
  }
  TTextWriter::Dispose();
}

void TIniItem::SaveTo(TTextSaver* saver, int32_t level) {
  if (Name.IsEmpty() && Value.IsEmpty()) {
    saver->NewLine();  // an empty line carries no indentation
    return;
  }
  saver->Indent(level);
  if (!Name.IsEmpty()) {
    saver->WriteBytes(Name);
    saver->WriteBytes(EqualsSign);
  }
  saver->WriteBytes(Value);
  saver->NewLine();
}

bool TIniItem::Contains(const TIniItem*) const { return false; }

void TIniItem::RegisterInParent(bool) {}

void TIniItem::CheckParent(TIniList*) const {}

TRef<TIniItem> TIniItem::Clone() const {
  TRef<TIniItem> copy = New<TIniItem>();
  copy->Name = Name;
  copy->Value = Value;
  return copy;
}

void TIniItem::SetNameText(UnicodeStringView text) {
  TByteString bytes;
  bytes.FromUnicode(text);
  SetName(bytes);
}

void TIniItem::SetName(TByteString bytes) {
  if (Name.IsEmpty() && bytes.IsEmpty()) return;
  TIniList* parent = Parent;
  if (!parent) {
    Name = std::move(bytes);
    return;
  }
  if (!Name.IsEmpty() && Name.CompareTextBytes(bytes) == 0) {
    Name = std::move(bytes);  // only letter case changes: the hash chain stays right
    return;
  }
  // Out and back in at the same place, so that the name hash and the named
  // count follow.
  int32_t index = Index;
  Assert(index < parent->Count() && parent->GetItem(index) == this, u"TIniItem.Index mismatch", "kvIni", 582);
  parent->Unlink(index);
  Name = std::move(bytes);
  parent->InsertAt(index, this);
}

bool TIniItem::GetBool(bool defaultValue) const {
  if (Value.Length() != 1) return defaultValue;
  uint8_t c = Value.GetByte(0);
  return c == '1' ? true : c == '0' ? false : defaultValue;
}

void TIniItem::SetInt(int32_t value) {
  TByteStringBuilder builder;
  builder.InsertInt(0, value);
  Value = builder.GetResult();
}

void TIniItem::SetInt64(int64_t value) {
  TByteStringBuilder builder;
  builder.InsertInt64(0, value);
  Value = builder.GetResult();
}

void TIniItem::SetFloat(double value) {
  TByteStringBuilder builder;
  builder.InsertFloat(0, value, 16);
  Value = builder.GetResult();
}

void TIniItem::SetBool(bool value) { Value = TByteString(value ? std::string_view("1") : std::string_view("0")); }

TCommaList TIniItem::SplitValue(uint8_t separator) const {
  TCommaList list;
  list.Split(Value, separator);
  return list;
}

TCommaList TIniItem::SplitValue(const TIniItem* item, uint8_t separator) {
  if (item) return item->SplitValue(separator);
  TCommaList list;
  list.Split(TByteString(), ',');
  return list;
}

int32_t TIniItem::IndexOfValue(std::initializer_list<UnicodeStringView> names, bool ignoreCase,
                               int32_t defaultValue) const {
  int32_t index = 0;
  for (UnicodeStringView name : names) {
    if ((ignoreCase ? Value.CompareText(name) : Value.CompareStr(name)) == 0) return index;
    ++index;
  }
  return defaultValue;
}

// ---- TIniList

void TIniList::Dispose() {
  Clear();
  Objects.reset();
  TIniItem::Dispose();
}

bool TIniList::Contains(const TIniItem* node) const {
  // A list always holds itself, also while it is empty: inserting it into
  // itself would make a cycle.
  if (node == this) return true;
  if (Items.empty() || node == GetParent()) return false;
  for (const TIniItem* at = node; at; at = at->GetParent())
    if (at == this) return true;
  return false;
}

TRef<TIniList> TIniList::CreateEmpty() const { return New<TIniList>(); }

TRef<TIniItem> TIniList::Clone() const {
  TRef<TIniList> copy = CreateEmpty();
  copy->Name = GetNameBytes();
  copy->Value = Value;
  for (TIniItem* child : Items) copy->Add(child->Clone().get());
  copy->KeyInsertPoint = KeyInsertPoint;
  return copy;
}

void TIniList::Clear() {
  Objects.reset();
  KeyInsertPoint = 0;
  NamedCount = 0;
  std::vector<TIniItem*, TIniAllocator<TIniItem*>> items = std::move(Items);
  Items = {};
  Buckets = {};
  for (TIniItem* item : items) {
    item->Parent = nullptr;
    item->Index = 0;
    item->NextInBucket = nullptr;
    TRef<TIniItem>::Adopt(item).reset();
  }
}

void TIniList::Assign(TIniItem* source) { AssignContent(source, false); }

void TIniList::AssignContent(TIniItem* source, bool withSections) {
  if (source == this) return;
  // Source may lie inside this list: keep it alive through the Clear.
  TRef<TIniItem> hold = TRef<TIniItem>::Share(source);
  Clear();
  if (!source) return;
  if (source->IsKindOf<TIniList>()) {
    auto* list = static_cast<TIniList*>(source);
    // The copy's nodes are carved from blocks as a reading's are: a million
    // nodes from the heap one by one took several times as long.
    TIniReadingMemory memory(IniNodesBelow(list) * CopiedNodeTextBytes);
    for (int32_t i = 0; i < list->Count(); ++i) Add(list->GetItem(i)->Clone().get());
  } else {
    AssignFromText(source, withSections);
  }
}

void TIniList::AssignFromText(TIniItem* source, bool withSections) {
  TRef<TBytesTextSaver> saver = New<TBytesTextSaver>();
  source->SaveTo(saver.get(), 0);
  TIniParserParams parser;
  parser.Init(saver->TakeResult());
  if (withSections) {
    if (!BuildIniTree(this, parser, this)) Clear();
    return;
  }
  while (!parser.AtEnd()) {
    TIniLineType kind = parser.ReadLine();
    if (kind == ltText) continue;
    if (kind == ltEnd) break;
    if (kind == ltKey) parser.Text.Pos = parser.LineStart;
    if (!BuildIniTree(this, parser, nullptr)) Clear();
    break;
  }
}

TIniItem* TIniList::Unlink(int32_t index) {
  TIniItem* item = Items[static_cast<size_t>(index)];
  item->RegisterInParent(false);
  if (!item->Name.IsEmpty()) {
    if (!Buckets.empty()) UnlinkFromBucket(item);
    --NamedCount;
  }
  Items.erase(Items.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
  item->Parent = nullptr;
  item->Index = 0;
  item->NextInBucket = nullptr;
  if (index < KeyInsertPoint) --KeyInsertPoint;
  return item;
}

void TIniList::InsertAt(int32_t index, TIniItem* item) {
  if (Items.size() == Items.capacity()) Items.reserve(Items.empty() ? 8 : Items.capacity() * 2);
  if (index == Count()) {
    Items.push_back(item);  // a reading appends every line
  } else {
    Items.insert(Items.begin() + index, item);
    for (size_t i = static_cast<size_t>(index) + 1; i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
  }
  item->Parent = this;
  item->Index = index;
  if (!item->Name.IsEmpty()) {
    if (!Buckets.empty()) {
      if (NamedCount < static_cast<int32_t>(Buckets.size()))
        LinkInBucket(item);
      else
        Buckets = {};  // too small now: rebuilt larger by the next lookup
    }
    ++NamedCount;
  }
  // Plain items, most of a tree, register nowhere and are keys when named:
  // their class bits spare two calls.
  bool plain = item->IsExactlyItem();
  if (!plain) item->RegisterInParent(true);
  if (index < KeyInsertPoint)
    ++KeyInsertPoint;
  else if (plain ? !item->Name.IsEmpty() : item->IsKey())
    KeyInsertPoint = index + 1;
}

bool TIniList::Insert(int32_t index, TIniItem* item) {
  if (!item || index < 0 || index > Count() || item->Contains(this)) return false;
  // Checked before anything moves, so that a refused section leaves both
  // lists as they were.
  item->CheckParent(this);
  if (TIniList* parent = item->Parent) {
    if (parent == this && index >= item->Index) {
      if (index <= item->Index + 1) return true;  // already in place
      --index;                                    // allow for its removal
    }
    Assert(item->Index < parent->Count() && parent->GetItem(item->Index) == item, u"TIniItem.Index mismatch", "kvIni",
           1122);
    parent->Unlink(item->Index);  // the old parent's reference moves along
  } else {
    item->AddRef();
  }
  InsertAt(index, item);
  return true;
}

int32_t TIniList::Add(TIniItem* item) {
  int32_t index = Count();
  return Insert(index, item) ? item->Index : -1;
}

TRef<TIniItem> TIniList::Extract(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  return TRef<TIniItem>::Adopt(Unlink(index));
}

void TIniList::BuildBuckets() {
  size_t size = 16;
  while (static_cast<int32_t>(size) < NamedCount) size *= 2;
  Buckets.assign(size, nullptr);
  // From the first child on, each at the head: chains list higher indexes first.
  for (TIniItem* item : Items) {
    if (item->Name.IsEmpty()) continue;
    uint32_t hash = item->Name.HashRangeNoCase();
    item->NameTag = TagOf(hash);
    TIniItem*& head = BucketOf(hash);
    item->NextInBucket = head;
    head = item;
  }
}

void TIniList::LinkInBucket(TIniItem* item) {
  uint32_t hash = item->Name.HashRangeNoCase();
  item->NameTag = TagOf(hash);
  TIniItem** link = &BucketOf(hash);
  while (*link && (*link)->Index > item->Index) link = &(*link)->NextInBucket;
  item->NextInBucket = *link;
  *link = item;
}

void TIniList::UnlinkFromBucket(TIniItem* item) {
  TIniItem** link = &BucketOf(item->Name.HashRangeNoCase());
  while (*link && *link != item) link = &(*link)->NextInBucket;
  Assert(*link == item, u"", "kvIni", 1179);
  *link = item->NextInBucket;
  item->NextInBucket = nullptr;
}

TIniItem* TIniList::FindNamedNum(UnicodeStringView name, int32_t n, bool exactItem) {
  uint8_t digits[16];
  int32_t digitCount = IntToBytes(n, digits, 0, sizeof digits);
  Assert(digitCount > 0, u"", "kvIni", exactItem ? 881 : 819);
  if (NamedCount == 0) return nullptr;
  if (Buckets.empty()) BuildBuckets();
  int32_t length = static_cast<int32_t>(name.size());
  uint32_t hash = HashBytesContinue(HashTextNoCase(name, 1, length), digits, 0, digitCount);
  uint16_t tag = TagOf(hash);
  for (TIniItem* item = BucketOf(hash); item; item = item->NextInBucket) {
    if (item->NameTag != tag || (exactItem ? !item->IsExactlyItem() : !item->IsKey())) continue;
    int32_t nameLength = item->Name.Length() - digitCount;
    if (nameLength < 0) continue;
    if (std::memcmp(item->Name.Span().data() + nameLength, digits, static_cast<size_t>(digitCount)) != 0) continue;
    if (Utf8CompareTextW(item->Name.Span(), 0, nameLength, name, 1, length) == 0) return item;
  }
  return nullptr;
}

TIniItem* TIniList::FindKey(UnicodeStringView name) {
  return FindNamed(name, [](const TIniItem* item) { return item->IsKey(); });
}

TIniItem* TIniList::FindKeyBytes(const TByteString& bytes, int32_t index, int32_t count) {
  return FindNamedBytes(bytes, index, count, [](const TIniItem* item) { return item->IsKey(); });
}

TIniItem* TIniList::FindKeyNum(UnicodeStringView name, int32_t n) { return FindNamedNum(name, n, false); }

TIniItem* TIniList::ForceKey(UnicodeStringView name) {
  if (name.empty()) return nullptr;
  if (TIniItem* item = FindNamed(name, IsPlainItem)) return item;
  Assert(KeyInsertPoint <= Count(), u"", "kvIni", 920);
  TRef<TIniItem> key = New<TIniItem>();
  key->SetNameText(name);
  Insert(KeyInsertPoint, key.get());
  return key.get();
}

TIniItem* TIniList::ForceKeyNum(UnicodeStringView name, int32_t n) {
  if (TIniItem* item = FindNamedNum(name, n, true)) return item;
  Assert(KeyInsertPoint <= Count(), u"", "kvIni", 897);
  TByteStringBuilder builder;
  int32_t at = builder.InsertUnicode(0, name);
  builder.InsertInt(at, n);
  TRef<TIniItem> key = New<TIniItem>();
  key->SetName(builder.GetResult());
  Insert(KeyInsertPoint, key.get());
  return key.get();
}

TIniObject* TIniList::FindObject(UnicodeStringView name) { return FindItemOfClass<TIniObject>(name); }

TIniObject* TIniList::FindObject(TIniList* list, UnicodeStringView name) {
  return list ? list->FindObject(name) : nullptr;
}

TIniObject* TIniList::FindObjectOfType(UnicodeStringView name, UnicodeStringView typeName) {
  // Chains hold higher indexes first: the first match is the last in text order.
  return static_cast<TIniObject*>(FindNamed(name, [typeName](const TIniItem* item) {
    return item->IsKindOf<TIniObject>() && item->Value.CompareText(typeName) == 0;
  }));
}

TIniObject* TIniList::FirstObject() const { return TObjectList::GetObject(Objects.get(), 0); }

TIniObject* TIniList::NextObject(const TIniObject* obj) const {
  Assert(obj && obj->GetParent() == this, u"", "kvIni", 1270);
  return TObjectList::GetObject(Objects.get(), obj->GetListIndex() + 1);
}

TIniItem* TIniList::FindPath(UnicodeStringView path, char16_t separator, bool create) {
  TIniList* node = this;
  size_t start = 0;
  for (;;) {
    size_t stop = path.find(separator, start);
    UnicodeStringView part =
        path.substr(start, stop == UnicodeStringView::npos ? UnicodeStringView::npos : stop - start);
    if (stop == UnicodeStringView::npos) {
      if (part.empty()) return node;
      if (TIniItem* item = node->FindNamed(part, [](const TIniItem*) { return true; })) return item;
      return create ? node->ForceKey(part) : nullptr;
    }
    TIniFile* file = !node->GetParent() && node->IsKindOf<TIniFile>() ? static_cast<TIniFile*>(node) : nullptr;
    TIniList* next;
    if (file) {
      // At the root the parts name sections.
      next = part.empty() ? nullptr : file->FindItemOfClass<TIniSection>(part);
      if (!next) {
        if (!create) return nullptr;
        next = file->ForceSection(part);
      }
    } else {
      next = part.empty() ? node->FirstObject() : node->FindObject(part);
      if (!next) {
        if (!create) return nullptr;
        next = New<TIniObject>(node, part, u"").get();  // the node holds it
      }
    }
    node = next;
    start = stop + 1;
  }
}

UnicodeString TIniList::ReadString(UnicodeStringView name, UnicodeStringView defaultValue) {
  TIniItem* item = FindKey(name);
  return item ? item->GetString() : UnicodeString(defaultValue);
}

bool TIniList::ReadBool(UnicodeStringView name, bool defaultValue) {
  return TIniItem::GetBool(FindKey(name), defaultValue);
}

void TIniList::WriteString(UnicodeStringView name, UnicodeStringView text) {
  TIniItem::SetString(ForceKey(name), text);
}

bool TIniList::LoadFromStream(TStream* stream) {
  Clear();
  TIniParserParams parser;
  if (!parser.InitFromStream(stream)) return false;
  if (BuildIniTree(this, parser, this)) return true;
  Clear();
  return false;
}

bool TIniList::LoadFromFile(const UnicodeString& fileName) {
  TRef<TStream> stream = ReadFileHook(fileName);
  if (!stream) {
    Clear();
    return false;
  }
  return LoadFromStream(stream.get());
}

bool TIniList::LoadFromValue(const TByteString& bytes) {
  Clear();
  TByteArray plain = TByteArray::Allocate(bytes.Length());
  int32_t length = UnescapeIniBytes(bytes.Span(), 0, bytes.Length(), plain.MutableData());
  if (length < 0) return false;
  plain.Resize(length);
  TIniParserParams parser;
  parser.Init(TByteString(std::move(plain)));
  if (BuildIniTree(this, parser, this)) return true;
  Clear();
  return false;
}

bool TIniList::SaveToStream(TStream* stream, bool withBom) {
  if (!stream) return false;
  TRef<TStreamTextSaver> saver = New<TStreamTextSaver>(TRef<TStream>::Share(stream));
  if (withBom) saver->WriteBom();
  SaveTo(saver.get(), 0);
  saver->Finish();
  return true;
}

bool TIniList::SaveToFile(const UnicodeString& fileName) {
  TRef<TStream> stream = WriteFileHook(fileName, false);
  if (!stream) return false;
  SaveToStream(stream.get(), true);
  stream->SetSize(stream->GetPosition());  // older, longer content goes
  return true;
}

TByteString TIniList::SaveToValue() {
  TRef<TValueTextSaver> saver = New<TValueTextSaver>();
  SaveTo(saver.get(), 0);
  return saver->TakeResult();
}

// ---- TIniObject

void TIniObject::Create(TIniList* parent, UnicodeStringView name, UnicodeStringView typeName) {
  TIniList::Create();
  SetNameText(name);
  SetString(typeName);
  if (!parent) return;
  TObjectList* objects = parent->GetObjects();
  int32_t count = TObjectList::Count(objects);
  int32_t position = count > 0 ? objects->At(count - 1)->GetIndex() + 1 : parent->GetKeyInsertPoint();
  Assert(position <= parent->Count(), u"", "kvIni", 1363);
  parent->Insert(position, this);
}

void TIniObject::SaveTo(TTextSaver* saver, int32_t level) {
  const TByteString& name = GetNameBytes();
  saver->Indent(level);
  if (name.IsEmpty() && Value.IsEmpty()) {
    saver->WriteBytes(Bytes(ObjectWord));
  } else {
    saver->WriteBytes(Bytes(ObjectWordSpace));
    saver->WriteBytes(name);
  }
  // The reader takes the type after the last ':', so a name holding ':'
  // needs the separator even when the type is empty.
  if (!Value.IsEmpty() || name.View().find(':') != std::string_view::npos) {
    saver->WriteBytes(Colon);
    saver->WriteBytes(Value);
  }
  saver->NewLine();
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->SaveTo(saver, level + 2);
  saver->Indent(level);
  saver->WriteBytes(Bytes(EndWord));
  saver->NewLine();
}

void TIniObject::RegisterInParent(bool registering) {
  TIniList* parent = GetParent();
  Assert(parent != nullptr, u"", "kvIni", 1372);
  if (registering) {
    if (!parent->Objects) parent->Objects = New<TObjectList>();
    parent->Objects->InsertOrdered(this);
  } else {
    Assert(parent->Objects != nullptr, u"", "kvIni", 1304);
    parent->Objects->Remove(this, u"TIniObject.ObjectIndex mismatch", 1381);
  }
}

TRef<TIniList> TIniObject::CreateEmpty() const { return New<TIniObject>(); }

// ---- TIniSection

void TIniSection::Create(bool addBlank) {
  TIniList::Create();
  if (addBlank) Add(New<TIniItem>().get());
}

void TIniSection::SaveTo(TTextSaver* saver, int32_t level) {
  // Section lines start at column 0 whatever the level.
  uint8_t open = '[', close = ']';
  saver->WriteBytes(std::span<const uint8_t>(&open, 1));
  saver->WriteBytes(GetNameBytes());
  saver->WriteBytes(std::span<const uint8_t>(&close, 1));
  saver->NewLine();
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->SaveTo(saver, level);
}

void TIniSection::RegisterInParent(bool registering) {
  TIniFile* file = AsSectionHolder(GetParent());
  if (registering)
    file->Sections->InsertOrdered(this);
  else
    file->Sections->Remove(this, u"TIniSection.SectionIndex mismatch", 1432);
}

void TIniSection::CheckParent(TIniList* parent) const { AsSectionHolder(parent); }

TRef<TIniList> TIniSection::CreateEmpty() const { return New<TIniSection>(); }

// ---- TIniFile

void TIniFile::Create() {
  TIniSection::Create(false);
  Sections = New<TSectionList>();
}

void TIniFile::Dispose() {
  Clear();
  Sections.reset();
  TIniSection::Dispose();
}

void TIniFile::SaveTo(TTextSaver* saver, int32_t level) {
  for (int32_t i = 0; i < Count(); ++i) GetItem(i)->SaveTo(saver, level);
}

TRef<TIniList> TIniFile::CreateEmpty() const { return New<TIniFile>(); }

void TIniFile::Clear() {
  if (Sections) Sections->Clear();
  TIniSection::Clear();
}

void TIniFile::Assign(TIniItem* source) { AssignContent(source, true); }

TIniList* TIniFile::FindSection(UnicodeStringView name) {
  if (name.empty()) return this;
  return FindItemOfClass<TIniSection>(name);
}

TIniList* TIniFile::ForceSection(UnicodeStringView name) {
  if (TIniList* section = FindSection(name)) return section;
  TRef<TIniSection> section = New<TIniSection>(true);
  section->SetNameText(name);
  Add(section.get());
  return section.get();
}

UnicodeString TIniFile::ReadString(UnicodeStringView section, UnicodeStringView key, UnicodeStringView defaultValue) {
  return TIniList::ReadString(FindSection(section), key, defaultValue);
}

int32_t TIniFile::ReadInteger(UnicodeStringView section, UnicodeStringView key, int32_t defaultValue) {
  return TIniItem::GetInt(TIniList::FindKey(FindSection(section), key), defaultValue);
}

double TIniFile::ReadFloat(UnicodeStringView section, UnicodeStringView key, double defaultValue) {
  return TIniItem::GetFloat(TIniList::FindKey(FindSection(section), key), defaultValue);
}

bool TIniFile::ReadBool(UnicodeStringView section, UnicodeStringView key, bool defaultValue) {
  return TIniItem::GetBool(TIniList::FindKey(FindSection(section), key), defaultValue);
}

void TIniFile::WriteString(UnicodeStringView section, UnicodeStringView key, UnicodeStringView text) {
  TIniItem::SetString(ForceSection(section)->ForceKey(key), text);
}

void TIniFile::WriteInteger(UnicodeStringView section, UnicodeStringView key, int32_t value) {
  TIniItem::SetInt(ForceSection(section)->ForceKey(key), value);
}

// ---- TObjectList

TIniObject* TObjectList::GetObject(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return static_cast<TIniObject*>(Items[static_cast<size_t>(index)]);
}

void TObjectList::InsertOrdered(TIniList* node) {
  size_t at = Items.size();
  while (at > 0 && node->GetIndex() < Items[at - 1]->GetIndex()) --at;
  // Most lists hold an object or two.
  if (Items.size() == Items.capacity()) Items.reserve(Items.empty() ? 4 : Items.capacity() * 2);
  Items.insert(Items.begin() + static_cast<ptrdiff_t>(at), node);
  for (size_t i = at; i < Items.size(); ++i) Items[i]->ListIndex = static_cast<int32_t>(i);
}

void TObjectList::Remove(TIniList* node, UnicodeStringView message, int line) {
  int32_t at = node->ListIndex;
  Assert(at >= 0 && at < Count() && Items[static_cast<size_t>(at)] == node, message, "kvIni", line);
  Items.erase(Items.begin() + at);
  for (size_t i = static_cast<size_t>(at); i < Items.size(); ++i) Items[i]->ListIndex = static_cast<int32_t>(i);
}

TIniSection* TSectionList::GetSection(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return static_cast<TIniSection*>(At(index));
}

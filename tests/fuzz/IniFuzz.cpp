// Object-text reader: any bytes read into a tree without a crash or a
// failed check; every key is found by its own name; writing the tree (as a
// file or as one escaped value) and reading it back gives the same tree.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kvIni.h"
#include "core/kvIniParser2.h"
#include "core/kvStream.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckNode(TIniList* list, int32_t depth) {
  FUZZ_CHECK(depth <= MaxIniDepth + 1);
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* child = list->GetItem(i);
    FUZZ_CHECK(child->GetParent() == list && child->GetIndex() == i);
    if (child->IsKey()) {
      // The last key of that name: this one or a later one.
      TIniItem* found = list->FindKeyBytes(child->GetNameBytes());
      FUZZ_CHECK(found && found->GetIndex() >= i);
      FUZZ_CHECK(found->GetNameBytes().CompareTextBytes(child->GetNameBytes()) == 0);
    }
    if (auto* node = dynamic_cast<TIniList*>(child)) CheckNode(node, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  if (!file->LoadFromStream(stream.get())) return 0;  // nested too deep
  CheckNode(file.get(), 0);

  TByteString value = file->SaveToValue();
  TRef<TIniFile> fromValue = New<TIniFile>();
  FUZZ_CHECK(fromValue->LoadFromValue(value));
  FUZZ_CHECK(fromValue->SaveToValue().View() == value.View());

  TRef<TMemoryStream> text = New<TMemoryStream>();
  FUZZ_CHECK(file->SaveToStream(text.get(), true));
  text->SetPosition(0);
  TRef<TIniFile> fromText = New<TIniFile>();
  FUZZ_CHECK(fromText->LoadFromStream(text.get()));
  FUZZ_CHECK(fromText->SaveToValue().View() == value.View());

  TRef<TIniItem> clone = file->Clone();
  FUZZ_CHECK(static_cast<TIniList*>(clone.get())->SaveToValue().View() == value.View());
  return 0;
}

// Object properties: any object text loads as a slide root, evaluates at
// times in any order, reloads over itself and rescales without a crash or a
// failed check; children and key frames stay numbered and sorted.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "show/model/kvQivObjectProps.h"
#include "tests/fuzz/ModelFuzzSupport.h"

namespace {

void Evaluate(TQivObjectProps* root) {
  for (double time : {0.0, 1500.0, 250.0, -50.0, 99999.0, 700.5, 0.0}) root->Evaluate(time, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartModelFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(std::span<const uint8_t>(data, size), static_cast<int32_t>(size));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  if (!file->LoadFromStream(stream.get())) return 0;
  TIniObject* root = file->FirstObject();
  if (!root) return 0;
  TRef<TQivObjectProps> props = New<TQivObjectProps>();
  props->Load(root, TSlideTimes{2000, 300, 400});
  Evaluate(props.get());
  props->Load(root, TSlideTimes{1000, 0, 0});
  props->SetTiming(TSlideTimes{3000, 100, 100}, 1.5f);
  Evaluate(props.get());
  for (int32_t i = 0; i < props->ChildCount(); ++i) {
    TQivObjectProps* child = props->Child(i);
    FUZZ_CHECK(child->Parent() == props.get() && child->IndexInParent() == i);
    for (int32_t k = 0; k < child->KeyFrameCount(); ++k) {
      FUZZ_CHECK(child->KeyFrame(k)->Index() == k);
      if (k > 0) FUZZ_CHECK(child->KeyFrame(k - 1)->Time <= child->KeyFrame(k)->Time);
    }
    if (child->KeyFrameCount() > 0) child->KeyFrame(0)->SetParamValue(uint32_t(size) % 15, 1.5f);
  }
  Evaluate(props.get());
  return 0;
}

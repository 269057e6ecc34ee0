// Text macros over a slide's main picture: a text object's text expanded
// with the slide numbers and the picture's name, size, EXIF and IPTC
// fields. The input is the text, the picture's file name and the picture's
// bytes (FuzzParts.h); a JPEG with EXIF and IPTC blocks is the usual
// picture. Any text expands (an empty one to " ") and expands the same
// again, without a crash, a hang or a read outside the picture.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kvUTF8.h"
#include "show/model/kvTextMacros.h"
#include "tests/fuzz/ImagingFuzzSupport.h"
#include "tests/fuzz/ModelFuzzSupport.h"

namespace {

class TFuzzSubject : public TTextMacroSubject {
 public:
  int32_t MacroSlideIndex() override { return SlideIndex; }
  int32_t MacroSlidesCount() override { return SlidesCount; }
  TMacroPicture MacroMainPicture() override { return Picture; }
  TRef<TStream> OpenMacroPicture(const UnicodeString&) override {
    if (File.empty()) return nullptr;
    return FuzzStream(reinterpret_cast<const uint8_t*>(File.data()), File.size());
  }

  int32_t SlideIndex = 0;
  int32_t SlidesCount = 1;
  TMacroPicture Picture;
  std::string_view File;
};

struct TExpansion {
  TFuzzSubject Subject;
  TTextMacroValues Values;
};

void Provide(void* data, TMTParser* parser, const UnicodeString& macro, UnicodeString& value) {
  auto* expansion = static_cast<TExpansion*>(data);
  value = expansion->Values.Value(expansion->Subject, parser, macro);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartModelFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = FuzzParts(data, size, 3);
  TExpansion expansion;
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  expansion.Subject.SlideIndex = last % 7 - 1;
  expansion.Subject.SlidesCount = last / 7;
  if (parts.size() >= 2) {
    expansion.Subject.Picture = {true, (last & 1) == 0, FuzzText(parts[1]), 640, 480};
    if (parts.size() == 3) expansion.Subject.File = parts[2];
  }
  TRef<TMTParser> parser = New<TMTParser>();
  parser->Provider = &Provide;
  parser->ProviderData = &expansion;
  UnicodeString text = FuzzText(parts[0]);
  UnicodeString first = parser->Expand(text);
  FUZZ_CHECK(!first.empty());
  FUZZ_CHECK(parser->Expand(text) == first);
  return 0;
}

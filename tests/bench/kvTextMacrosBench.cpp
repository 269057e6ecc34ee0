// Expanding a text that holds every picture macro beside one EXIF and IPTC
// read of the same picture file (held in memory): the expansion reads the
// file once and should stay within a few times that read.
#include <benchmark/benchmark.h>

#include "core/kvStream.h"
#include "show/model/kvTextMacros.h"
#include "tests/show/model/TextMacroTestUtils.h"

namespace {

std::vector<uint8_t> PictureFile() {
  TextMacroFixture::TPictureMeta meta;
  meta.DateTimeOriginal = "2024:05:06 07:08:09";
  meta.UserComment = "A lake at dawn";
  meta.Description = "Lake";
  for (int dataset : {5, 40, 80, 85, 90, 92, 95, 101, 103, 105, 110, 115, 116, 120, 122})
    meta.Iptc.push_back({dataset, "value " + std::to_string(dataset)});
  return TextMacroFixture::Jpeg(meta);
}

TRef<TStream> MemoryFile(const std::vector<uint8_t>& bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(bytes, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

class TBenchSubject : public TTextMacroSubject {
 public:
  std::vector<uint8_t> File = PictureFile();
  UnicodeString Name = u"C:\\photos\\trip\\lake.jpg";
  int32_t MacroSlideIndex() override { return 4; }
  int32_t MacroSlidesCount() override { return 20; }
  TMacroPicture MacroMainPicture() override { return {true, true, Name, 4000, 3000}; }
  TRef<TStream> OpenMacroPicture(const UnicodeString&) override { return MemoryFile(File); }
};

const char16_t* const AllPictureMacros =
    u"<%MainImg.Width%> <%MainImg.Height%> <%MainImg.Exif.Comment%> <%MainImg.Exif.Description%> "
    u"<%MainImg.PathNameExt%> <%MainImg.IPTC.DocumentTitle%> <%MainImg.IPTC.SpecialInstructions%> "
    u"<%MainImg.IPTC.AuthorByline%> <%MainImg.IPTC.AuthorTitle%> <%MainImg.IPTC.City%> "
    u"<%MainImg.IPTC.Sublocation%> <%MainImg.IPTC.ProvinceState%> <%MainImg.IPTC.Country%> "
    u"<%MainImg.IPTC.OTR%> <%MainImg.IPTC.Headline%> <%MainImg.IPTC.Credits%> <%MainImg.IPTC.Source%> "
    u"<%MainImg.IPTC.Copyright%> <%MainImg.IPTC.CaptionDescription%> <%MainImg.IPTC.CaptionWriter%> "
    u"<%MainImg.FileName%> <%MainImg.PathName%> <%MainImg.FileNameExt%> <%MainImg.FolderPath%> "
    u"<%MainImg.FolderName%> <%MainImg.Exif.Date%> <%MainImg.Exif.Time%>";

struct TBenchText {
  TBenchSubject Subject;
  TTextMacroValues Values;
};

void BM_ExpandAllPictureMacros(benchmark::State& state) {
  TBenchText text;
  TRef<TMTParser> parser = New<TMTParser>();
  parser->Provider = [](void* data, TMTParser* p, const UnicodeString& macro, UnicodeString& value) {
    auto* t = static_cast<TBenchText*>(data);
    value = t->Values.Value(t->Subject, p, macro);
  };
  parser->ProviderData = &text;
  for (auto _ : state) benchmark::DoNotOptimize(parser->Expand(AllPictureMacros));
}
BENCHMARK(BM_ExpandAllPictureMacros);

// A picture whose name holds name macros and unclosed "<%" (a damaged or
// hostile show): each name macro's value brings more of the later ones, so
// the text grows (to some 4,500 units) through many replacements, each
// beside many starts that name no macro yet.
void BM_ExpandMacrosInAPictureName(benchmark::State& state) {
  TBenchText text;
  UnicodeString name = u"C:\\d\\";
  for (int i = 0; i < 6; ++i)
    name += u"<%MainImg.PathName%>|<%MainImg.FileNameExt%>|<%MainImg.FolderName%>|<%mainimg.<%MainImg.Exif.Date%>"
            u"pathnameext%>|<%MainImg.FileNa";
  text.Subject.Name = name + u".jpg";
  TRef<TMTParser> parser = New<TMTParser>();
  parser->Provider = [](void* data, TMTParser* p, const UnicodeString& macro, UnicodeString& value) {
    auto* t = static_cast<TBenchText*>(data);
    value = t->Values.Value(t->Subject, p, macro);
  };
  parser->ProviderData = &text;
  const UnicodeString expanded = parser->Expand(u"<%MainImg.PathName%>|<%MainImg.FileNameExt%>|<%MainImg.FolderPath%>");
  state.counters["units"] = double(expanded.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(parser->Expand(u"<%MainImg.PathName%>|<%MainImg.FileNameExt%>|<%MainImg.FolderPath%>"));
}
BENCHMARK(BM_ExpandMacrosInAPictureName);

// Baseline: open the file, read its EXIF, rewind, read its IPTC.
void BM_ReadExifAndIptcOnce(benchmark::State& state) {
  TBenchSubject subject;
  TExif exif;
  TRef<TIptcReader> iptc = New<TIptcReader>();
  for (auto _ : state) {
    TRef<TStream> stream = subject.OpenMacroPicture(u"");
    exif.ReadFromStream(stream.get());
    stream->SetPosition(0);
    iptc->ReadFromStream(stream.get());
    benchmark::DoNotOptimize(iptc->FirstValue(2, 90));
  }
}
BENCHMARK(BM_ReadExifAndIptcOnce);

}  // namespace

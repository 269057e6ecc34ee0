// UTF-16 -> UTF-8 -> UTF-16 and the case-insensitive hash over a mixed text,
// beside glibc iconv doing the same conversion.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>

#include "core/kvByteStringUtils.h"
#include "core/kvUTF8.h"

namespace {

// About 4 MB of UTF-16: mostly ASCII words, with accented Latin, Greek,
// Cyrillic, CJK and supplementary characters, as show texts and names mix them.
const UnicodeString& MixedText() {
  static const UnicodeString text = [] {
    const UnicodeStringView words[] = {
        u"Slide", u"Picture", u"music", u"Transition", u"the", u"and", u"Überblick", u"café",
        u"Straße", u"Ελληνικά", u"Привет", u"日本語", u"写真", u"😀", u"𐐀𐐨", u"naïve",
    };
    std::mt19937 random(1);
    std::discrete_distribution<int> pick({12, 12, 12, 10, 14, 14, 3, 3, 3, 2, 2, 2, 2, 1, 1, 3});
    UnicodeString result;
    while (result.size() < 2'000'000) {
      result += words[pick(random)];
      result += u' ';
    }
    return result;
  }();
  return text;
}

int64_t TextBytes() { return static_cast<int64_t>(MixedText().size() * sizeof(char16_t)); }

void BM_RoundTripUtf8(benchmark::State& state) {
  const UnicodeString& text = MixedText();
  for (auto _ : state) {
    AnsiString utf8 = UnicodeToUtf8(text);
    UnicodeString back = Utf8ToUnicode(utf8);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_RoundTripUtf8)->Unit(benchmark::kMillisecond);

// iconv writes into buffers made once, which only favours it.
void BM_RoundTripIconv(benchmark::State& state) {
  const UnicodeString& text = MixedText();
  iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-8");
  std::string utf8(text.size() * 3, '\0');
  UnicodeString back(text.size(), u'\0');
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    char* out = utf8.data();
    size_t outLeft = utf8.size();
    iconv(toUtf8, &in, &inLeft, &out, &outLeft);
    size_t utf8Size = utf8.size() - outLeft;
    in = utf8.data();
    inLeft = utf8Size;
    out = reinterpret_cast<char*>(back.data());
    outLeft = back.size() * sizeof(char16_t);
    iconv(toUtf16, &in, &inLeft, &out, &outLeft);
    benchmark::DoNotOptimize(back.data());
    if (inLeft != 0 || outLeft != 0) state.SkipWithError("iconv did not convert everything");
  }
  iconv_close(toUtf8);
  iconv_close(toUtf16);
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_RoundTripIconv)->Unit(benchmark::kMillisecond);

void BM_HashTextNoCase(benchmark::State& state) {
  const UnicodeString& text = MixedText();
  for (auto _ : state) benchmark::DoNotOptimize(HashTextNoCase(text));
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_HashTextNoCase)->Unit(benchmark::kMillisecond);

// The same text as the per-unit UTF-8 the object-text tree holds; MB/s of
// UTF-16 text hashed, so the figure compares with the one above.
void BM_HashUtf8NoCase(benchmark::State& state) {
  AnsiString utf8 = UnicodeToUtf8(MixedText());
  for (auto _ : state)
    benchmark::DoNotOptimize(HashUtf8NoCase(AsBytes(utf8), 0, static_cast<int32_t>(utf8.size())));
  state.SetBytesProcessed(state.iterations() * TextBytes());
}
BENCHMARK(BM_HashUtf8NoCase)->Unit(benchmark::kMillisecond);

}  // namespace

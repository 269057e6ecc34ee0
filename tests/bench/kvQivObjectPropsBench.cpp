// A slide of 200 objects with 4 key points each, evaluated at 60 advancing
// times, beside the same interpolation over values already held as floats.
// Items are object evaluations.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "show/model/kvQivObjectProps.h"

namespace {

// Each run evaluates 200 × 60 = 12,000 objects.
constexpr int Objects = 200, Keys = 4, Frames = 60;

// Each image gets key points at 0, 1000, 2000 and 3000 ms. Their values vary with k and with o %
// 7, so objects differ.
std::string SlideText() {
  std::string text = "object Container:Root\r\n";
  for (int o = 0; o < Objects; ++o) {
    text += "object o" + std::to_string(o) + ":Image\r\nGUID={" + std::to_string(o) + "}\r\n";
    for (int k = 0; k < Keys; ++k)
      text += "object k:KeyPoint\r\nTime=" + std::to_string(k * 1000) + "\r\nOpacity=" + std::to_string(25 * k) +
              "\r\nPosition=" + std::to_string(k + o % 7) + "," + std::to_string(k * 3) + "\r\nZPos=1\r\nScaleX=" +
              std::to_string(100 + k) + "\r\nScaleY=100\r\nAngle=" + std::to_string(k * 10) +
              "\r\nCenterPos=0,0\r\nZoom=" + std::to_string(100 + 20 * k) + "\r\nOffsX=" + std::to_string(5 * k) +
              "\r\nOffsY=0\r\nend\r\n";
    text += "end\r\n";
  }
  return text + "end\r\n";
}

void BM_PropsEvaluate(benchmark::State& state) {
  std::string text = SlideText();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(text), int32_t(text.size()));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  file->LoadFromStream(stream.get());
  TRef<TQivObjectProps> root = New<TQivObjectProps>();
  root->Load(file->FirstObject(), TSlideTimes{4000, 0, 0});
  for (auto _ : state) {
    // Times step by 4000 / 60 ≈ 66.7 ms from 0 to 3933.3. Frames after 3000 ms lie beyond the last
    // key point.
    for (int f = 0; f < Frames; ++f) root->Evaluate(f * (4000.0 / Frames), true);
    // Reading the last object's first value keeps the evaluations from being discarded.
    benchmark::DoNotOptimize(root->Child(Objects - 1)->Value(0));
  }
  state.SetItemsProcessed(state.iterations() * Objects * Frames);
}
BENCHMARK(BM_PropsEvaluate);

// The same work over floats: for each object and row, find the two keys
// around the time and interpolate.
void BM_PropsSameOverFloats(benchmark::State& state) {
  // Current is the index of the key segment an object is in. It is kept between frames so the
  // search resumes there.
  struct TObject {
    float Times[Keys];
    float Values[Keys][ParamRowCount];
    float Out[ParamRowCount];
    int Current = 0;
  };
  std::vector<TObject> objects(Objects);
  for (int o = 0; o < Objects; ++o)
    for (int k = 0; k < Keys; ++k) {
      objects[size_t(o)].Times[k] = float(k * 1000);
      for (int r = 0; r < ParamRowCount; ++r) objects[size_t(o)].Values[k][r] = float(k * r + o % 7);
    }
  for (auto _ : state) {
    // Each run restarts time at 0. The while below only moves Current forward, so it is reset
    // here.
    for (auto& object : objects) object.Current = 0;
    for (int f = 0; f < Frames; ++f) {
      float t = f * (4000.0f / Frames);
      for (auto& object : objects) {
        while (object.Current + 1 < Keys - 1 && t >= object.Times[object.Current + 1]) ++object.Current;
        int c = object.Current;
        double fraction = (t - object.Times[c]) / (object.Times[c + 1] - object.Times[c]);
        // A fraction past the last key is clamped to 1, so the last key's values are held. Times
        // never fall below 0, so no lower clamp is needed.
        if (fraction > 1) fraction = 1;
        for (int r = 0; r < ParamRowCount; ++r) {
          double a = object.Values[c][r], b = object.Values[c + 1][r];
          object.Out[r] = float(a + (b - a) * fraction);
        }
      }
      // Inside the frame loop, so the output is kept live for each frame.
      benchmark::DoNotOptimize(objects.back().Out[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * Objects * Frames);
}
BENCHMARK(BM_PropsSameOverFloats);

}  // namespace

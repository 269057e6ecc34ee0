/*
 * Tests composite descriptions and their mixing. A description is a text of items (files placed on
 * a timeline, with start offsets, durations and volume envelopes) plus an optional main volume,
 * mixed into 16-bit stereo at 44100 frames a second. TMixRun opens a converter through
 * CompositeMediaInfo and CreateCompositeConverter against a TMusicRig that serves test waves, then
 * pulls frames as a channel would. The tests cover text round trips, text that must not load,
 * envelope factors and the 10 ms item fades, placement and clamping in the mix, seeking, and
 * parsing of per-item volume strings.
 */
#include "media/CompositeDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/kvUTF8.h"
#include "tests/media/MusicRig.h"

namespace {
// Mixes a description through the decoder interface, as a music channel
// pulls it.
struct TMixRun {
  // Uses EXPECT rather than ASSERT, since a constructor cannot return early on failure.
  TMixRun(TMusicRig& rig, const UnicodeString& text) {
    TMediaInfo info;
    EXPECT_TRUE(CompositeMediaInfo(text, info));
    Converter = CreateCompositeConverter(rig.Player.get(), text);
    EXPECT_TRUE(Converter->Open(info));
  }
  // The next frames (left, right); More: FillOutput's answer.
  std::vector<int16_t> Pull(uint32_t frames) {
    // Each frame is 4 bytes, two 16-bit channels. The samples are taken out of Output before
    // Consume drops those bytes.
    More = Converter->FillOutput(frames * 4);
    auto samples = AsSamples16(Converter->Output->Data, frames * 4);
    Converter->Output->Consume(frames * 4);
    return samples;
  }
  TRef<TWavConverter> Converter;
  bool More = true;
};

}  // namespace

// The second item's file name holds quotes, backslashes and a non-ASCII letter to test escaping.
// The text must equal CompositeIdentifier followed by the UTF-8 ini text written from the same
// sections, and must load back to the same fields and the same text.
TEST(CompositeDecoderTest, DescriptionRoundTrips) {
  auto params = New<TCompositeParams>();
  params->Duration = 9000;
  TCompositeItem* a = params->AddItem(u"C:\\music\\a.mp3", 0);
  a->Duration = 5000;
  a->BeginTime = 250;
  TVolumeParams* fade = a->AddEnvelope();
  fade->AddPoint(0, 1000);
  fade->AddPoint(4000, 300);
  TCompositeItem* b = params->AddItem(u"b \"quoted\"\\x\u00e9.wav", 4000);
  b->Duration = 5000;
  b->BeginTime = INT32_MIN;  // the widest number, and a sign
  params->AddMainVolumeEnvelope()->AddPoint(8000, 500);
  a->Envelopes->CompileAll(5000);  // adds the automatic fades, never written

  UnicodeString text = params->ToText();
  ASSERT_TRUE(IsCompositeDescription(text));
  // Exactly what the tree of its sections saves.
  auto tree = New<TIniFile>();
  tree->WriteInteger(u"Main", u"Duration", params->Duration);
  for (size_t i = 0; i < params->Items.size(); ++i) params->Items[i]->WriteTo(tree.get(), int32_t(i), 0);
  params->MainVolume->WriteTo(tree.get(), u"MainVolume");
  EXPECT_EQ(text, CompositeIdentifier + Utf8ToUnicode(tree->SaveToValue().Span()));
  auto loaded = New<TCompositeParams>();
  ASSERT_TRUE(loaded->LoadFromText(text));
  EXPECT_EQ(loaded->Duration, 9000);
  ASSERT_EQ(loaded->Items.size(), 2u);
  EXPECT_EQ(loaded->Items[0]->FileName, u"C:\\music\\a.mp3");
  EXPECT_EQ(loaded->Items[0]->BeginTime, 250);
  EXPECT_EQ(loaded->Items[0]->Duration, 5000);
  ASSERT_EQ(loaded->Items[0]->Envelopes->Envelopes.size(), 1u);
  const auto& points = loaded->Items[0]->Envelopes->Envelopes[0]->Points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Time, 4000);
  EXPECT_EQ(points[1].Volume, 300);
  EXPECT_EQ(loaded->Items[1]->FileName, u"b \"quoted\"\\x\u00e9.wav");
  EXPECT_EQ(loaded->Items[1]->TimeLine, 4000);
  ASSERT_TRUE(loaded->MainVolume);
  EXPECT_EQ(loaded->MainVolume->Envelopes[0]->Points[0].Volume, 500);
  EXPECT_EQ(loaded->ToText(), text);
}

// Readers that lay out many items write them from plain values: the text
// must be the model's, envelope by envelope and point by point.
TEST(CompositeDecoderTest, PlainValuesWriteTheModelsText) {
  auto params = New<TCompositeParams>();
  params->Duration = 7000;
  TCompositeItem* a = params->AddItem(u"C:\\music\\a.mp3", 100);
  a->BeginTime = -5;
  a->Duration = 6000;
  // Envelopes of one, two and three points, their points one after another.
  std::vector<TVolumeItem> points;
  const std::vector<uint32_t> sizes = {1, 2, 3};
  for (uint32_t size : sizes) {
    TVolumeParams* envelope = a->AddEnvelope();
    for (uint32_t k = 0; k < size; ++k) {
      // The volume is 1000 - size*100, so the three envelopes carry 900, 800 and 700.
      envelope->AddPoint(int32_t(k) * 1000, 1000 - int32_t(size) * 100);
      points.push_back(envelope->Points.back());
    }
  }
  TCompositeItem* b = params->AddItem(u"b\u00e9.wav", 4000);
  b->Duration = 3000;
  const TCompositeItemValues values[] = {{a->FileName, a->TimeLine, a->BeginTime, a->Duration, points, sizes},
                                         {b->FileName, b->TimeLine, b->BeginTime, b->Duration, {}, {}}};
  EXPECT_EQ(CompositeText(params->Duration, values), params->ToText());
}

TEST(CompositeDecoderTest, DescriptionsThatDoNotLoad) {
  auto params = New<TCompositeParams>();
  params->Duration = 1000;
  UnicodeString noItems = params->ToText();
  params->AddItem(u"a.wav", 0);
  params->Duration = 0;
  UnicodeString noDuration = params->ToText();
  // Every one of these fails both to load and to give media info: no items, items with duration 0,
  // a broken body after the identifier, and text without the identifier.
  for (const UnicodeString& text : {noItems, noDuration, CompositeIdentifier + u"not an object text {",
                                    UnicodeString(u"a.wav")}) {
    auto loaded = New<TCompositeParams>();
    EXPECT_FALSE(loaded->LoadFromText(text));
    TMediaInfo info;
    EXPECT_FALSE(CompositeMediaInfo(text, info));
  }
}

// A fade count with no fades written (a damaged or hostile description)
// keeps no empty fades: each would be stepped through every mixed block.
TEST(CompositeDecoderTest, FadesWithoutPointsAreNotKept) {
  auto params = New<TCompositeParams>();
  params->Duration = 2000;
  TCompositeItem* item = params->AddItem(u"a.wav", 0);
  item->Duration = 1000;
  item->AddEnvelope()->AddPoint(0, 500);
  UnicodeString text = params->ToText();
  const size_t count = text.find(u"FadeCount=1");
  ASSERT_NE(count, UnicodeString::npos) << UnicodeToUtf8(text);
  // 11 is the length of "FadeCount=1".
  text.replace(count, 11, u"FadeCount=100000");
  // A fade far along the count is read where its sections are; one past
  // the count, or under an index written otherwise, is not.
  text += u"[Vol_0_99998_0]\\n0=10\\n1=700\\n[Vol_0_100000_0]\\n0=0\\n1=1\\n[Vol_0_01_0]\\n0=0\\n1=1\\n";
  auto loaded = New<TCompositeParams>();
  ASSERT_TRUE(loaded->LoadFromText(text)) << UnicodeToUtf8(text);
  ASSERT_EQ(loaded->Items.size(), 1u);
  const auto& fades = loaded->Items[0]->Envelopes->Envelopes;
  // Fade 0, as written, and fade 99998, which lies within the count and has a point, are kept.
  // Index 100000 lies past the count, "01" is written otherwise, and the other indices have no
  // sections, so all of those are dropped.
  ASSERT_EQ(fades.size(), 2u) << "the two fades with points";
  ASSERT_EQ(fades[0]->Points.size(), 1u);
  EXPECT_EQ(fades[0]->Points[0].Volume, 500);
  ASSERT_EQ(fades[1]->Points.size(), 1u);
  EXPECT_EQ(fades[1]->Points[0].Volume, 700);
}

TEST(CompositeDecoderTest, EnvelopeFactors) {
  auto envelope = New<TVolumeParams>();
  envelope->AddPoint(0, 0);
  envelope->AddPoint(1000, 1000);
  // A 0-to-1000 envelope over 1000 ms, sought to 500 ms (88200 bytes: 500 ms x 44.1 frames x 4
  // bytes), gives a factor of 0.5. Stepping 441 frames, 4 bytes at a time, adds 441/44100 = 0.01.
  envelope->Compile(1000);
  envelope->Seek(CompositeBytes(500));
  EXPECT_DOUBLE_EQ(envelope->Factor, 0.5);
  EXPECT_EQ(CompositeBytes(500), 88200);
  // Stepping frame by frame from there rises by 1/44100 a frame.
  for (int64_t p = 88200; p < 88200 + 4 * 441; p += 4) envelope->Step(p);
  EXPECT_NEAR(envelope->Factor, 0.51, 1e-9);

  // No points: unity (and ended, so it keeps nothing alive).
  auto list = New<TVolumeParamsList>(false);
  list->AddEnvelope();
  list->CompileAll(1000);
  list->Seek(0);
  EXPECT_TRUE(list->Step(400));
  EXPECT_TRUE(list->AllUnity());
  EXPECT_EQ(list->Factor(), 1.0);
}

TEST(CompositeDecoderTest, EveryItemFadesInAndOutOverTenMs) {
  // With the automatic fades on and a 2000 ms item, the factor rises from 0 to 1 over the first
  // 441 frames (10 ms) and falls over the last 441. Frame 220 is just under half of 441, which the
  // 0.0035 tolerance allows for.
  auto list = New<TVolumeParamsList>(true);
  list->CompileAll(2000);
  list->Seek(0);
  struct TCase {
    int64_t Frame;
    double Factor;
  } cases[] = {{0, 0.0}, {220, 0.5}, {441, 1.0}, {44100, 1.0}, {88200 - 441, 1.0}, {88200 - 220, 0.5}};
  int64_t frame = 0;
  for (const TCase& c : cases) {
    for (; frame < c.Frame; ++frame) list->Step(frame * 4);
    EXPECT_NEAR(list->Factor(), c.Factor, 0.0035) << "frame " << c.Frame;
  }
  for (; frame < 88200; ++frame) list->Step(frame * 4);
  // Step returns true once all 88200 frames of the item have passed.
  EXPECT_TRUE(list->Step(88200 * 4)) << "ended at the item's end";
}

TEST(CompositeDecoderTest, JoinedDescriptionsPlayAsOneMix) {
  auto first = New<TCompositeParams>();
  first->Duration = 3000;
  first->AddItem(u"a.wav", 500)->Duration = 2000;
  auto second = New<TCompositeParams>();
  second->Duration = 4000;
  second->AddItem(u"b.wav", 0)->Duration = 1000;
  second->AddItem(u"c.wav", 1500)->Duration = 1000;
  auto joined = New<TCompositeParams>();
  // Concatenated descriptions load as one: the second's items shift by the first's 3000 ms
  // Duration (0 to 3000, 1500 to 4500), and the durations add to 7000.
  ASSERT_TRUE(joined->LoadFromText(first->ToText() + second->ToText()));
  EXPECT_EQ(joined->Duration, 7000);
  ASSERT_EQ(joined->Items.size(), 3u);
  EXPECT_EQ(joined->Items[0]->TimeLine, 500);
  EXPECT_EQ(joined->Items[1]->FileName, u"b.wav");
  EXPECT_EQ(joined->Items[1]->TimeLine, 3000);
  EXPECT_EQ(joined->Items[2]->TimeLine, 4500);
}

TEST(CompositeDecoderTest, MixerPlacesSumsAndClampsItems) {
  TMusicRig rig;
  rig.Add(u"loud.wav", DcWave(20000, 2000));
  rig.Add(u"low.wav", DcWave(-20000, 2000));
  auto params = New<TCompositeParams>();
  params->Duration = 3000;
  // 23.13 ms: frame 1020, inside the first 2500-frame block.
  params->AddItem(u"loud.wav", 1000 * 1020 / 44100 + 1)->Duration = 1000;
  params->AddItem(u"loud.wav", 500)->Duration = 1000;
  params->AddItem(u"low.wav", 2000)->Duration = 500;
  params->AddItem(u"low.wav", 2100)->Duration = 300;
  TMixRun run(rig, params->ToText());
  auto mix = run.Pull(44100 * 3);
  // The first item's time line is 1000*1020/44100 + 1 = 23 + 1 = 24 ms, so its first frame is 24 x
  // 44.1 = 1058.4, truncated to 1058.
  int64_t start = int64_t(double(params->Items[0]->TimeLine) * 44100 / 1000);
  EXPECT_EQ(mix[2 * (start - 1)], 0);
  EXPECT_EQ(mix[2 * start], 45) << "the 10 ms fade-in starts on the item's exact frame: 1/441 of 20000";
  EXPECT_LT(mix[2 * (start + 400)], 20000);
  EXPECT_EQ(mix[2 * (start + 440)], 20000);
  // Frame 30000 is 680 ms, where the item at 24 ms and the one at 500 ms both play: 40000 clamps
  // to 32767.
  EXPECT_EQ(mix[2 * 30000], 32767) << "two loud items overlap: clamped";
  // Frame 94000 is about 2131 ms, inside both low items (2000-2500 ms and 2100-2400 ms): -40000
  // clamps to -32768.
  EXPECT_EQ(mix[2 * 94000], -32768) << "two low items overlap: clamped";
  // Frame 90200, about 2045 ms, has only the first low item, past its fade-in.
  EXPECT_EQ(mix[2 * 88200 + 2 * 2000], -20000);
}

TEST(CompositeDecoderTest, SeekingIntoARunningItemOpensItAtItsPlace) {
  TMusicRig rig;
  // Left: the frame index / 4 (so it fits 16 bits), right: 0.
  rig.Add(u"ramp.wav", Wave16(44100, 2, 44100 * 3, [](uint32_t f, uint16_t c) { return c ? 0 : int32_t(f / 4); }));
  auto params = New<TCompositeParams>();
  params->Duration = 5000;
  TCompositeItem* item = params->AddItem(u"ramp.wav", 1000);
  item->BeginTime = 500;
  item->Duration = 2500;
  TMixRun run(rig, params->ToText());
  // 2000 ms lands 1000 ms into the item, whose time line starts at 1000 ms.
  run.Converter->SeekMs(2000);
  auto mix = run.Pull(100);
  // begin + (seek - time line) = 1500 ms of the file: frame 66150.
  EXPECT_NEAR(mix[2 * 10], (66150 + 10) / 4, 1);
  EXPECT_EQ(rig.Opened.back(), u"ramp.wav");
}

TEST(CompositeDecoderTest, MainVolumeFadesTheSumLinearly) {
  TMusicRig rig;
  rig.Add(u"dc.wav", DcWave(10000, 1100));
  auto params = New<TCompositeParams>();
  params->Duration = 1000;
  params->AddItem(u"dc.wav", 0)->Duration = 1000;
  TVolumeParams* main = params->AddMainVolumeEnvelope();
  main->AddPoint(0, 1000);
  main->AddPoint(1000, 0);
  TMixRun run(rig, params->ToText());
  auto mix = run.Pull(44100);
  for (int ms : {100, 250, 500, 750, 900}) {
    // Frame is ms x 44.1: 250 ms gives frame 11025, where the main envelope has fallen to 0.75 and
    // the mix to 7500.
    int64_t frame = int64_t(ms) * 441 / 10;
    EXPECT_NEAR(mix[2 * frame], 10000 * (1 - ms / 1000.0), 3) << ms << " ms";
  }
}

// A damaged level (100000000: a factor of 100000) drives the mix to full
// scale: the sum clips at the top, never wraps to the other sign. The first
// case is the description as found by fuzzing (one main-volume point).
TEST(CompositeDecoderTest, AHugeLevelClipsTheMixInsteadOfWrapping) {
  const UnicodeString found = Utf8ToUnicode(
      "9213AB40-17BB-458F-9C4C-1806F44BEB65[Main]\\nDuration=2000\\n\\n[0]\\nFileName=a.wav\\nTimeLine=0\\nDuration=1000\\n\\n"
      "[MainVolume]\\nFadeCount=1\\n\\n[Vol_MainVolume_0_0]\\n0=0\\n1=100000000\\n");
  // Builds a one-item, 1000 ms description whose points go on either the main envelope or the
  // item's own envelope.
  auto levelled = [](bool main, std::vector<TVolumeItem> points) {
    auto params = New<TCompositeParams>();
    params->Duration = 1000;
    TCompositeItem* item = params->AddItem(u"a.wav", 0);
    item->Duration = 1000;
    TVolumeParams* envelope = main ? params->AddMainVolumeEnvelope() : item->Envelopes->AddEnvelope();
    for (const TVolumeItem& point : points) envelope->AddPoint(point.Time, point.Volume);
    return params->ToText();
  };
  struct {
    const char* Name;
    UnicodeString Text;
  } cases[] = {
      {"found by fuzzing", found},
      {"main volume, huge throughout", levelled(true, {{0, 100000000}})},
      {"main volume, rising to huge", levelled(true, {{0, 1000}, {1000, 100000000}})},
      {"an item's envelope, huge throughout", levelled(false, {{0, 100000000}})},
      {"an item's envelope, rising to huge", levelled(false, {{0, 1000}, {1000, 100000000}})},
  };
  for (const auto& c : cases) {
    TMusicRig rig;
    rig.Add(u"a.wav", DcWave(20000, 1100));
    TMixRun run(rig, c.Text);
    auto mix = run.Pull(44100);
    // Every sample of both channels must stay non-negative, because a wrap would show as a
    // negative value.
    for (size_t i = 0; i < mix.size(); ++i) ASSERT_GE(mix[i], 0) << c.Name << ", sample " << i;
    // At frame 30000 (680 ms), past the fade-in, both channels sit at full scale.
    EXPECT_EQ(mix[2 * 30000], 32767) << c.Name;
    EXPECT_EQ(mix[2 * 30000 + 1], 32767) << c.Name;
  }
}

TEST(CompositeDecoderTest, MoreDataForTheBlockHoldingTheEndOnly) {
  TMusicRig rig;
  rig.Add(u"dc.wav", DcWave(1000, 200));
  auto params = New<TCompositeParams>();
  // A 2500-frame pull takes frames 0-2499, 2500-4999 and 5000 onward, so the end at frame 4410
  // falls in the second pull.
  params->Duration = 100;  // 4410 frames: the second block holds the end
  params->AddItem(u"dc.wav", 0)->Duration = 100;
  TMixRun run(rig, params->ToText());
  run.Pull(2500);
  EXPECT_TRUE(run.More);
  run.Pull(2500);
  EXPECT_TRUE(run.More) << "the block holding the end";
  run.Pull(2500);
  // More turns false only on the pull after the block that holds the end.
  EXPECT_FALSE(run.More);
}

TEST(CompositeDecoderTest, AnItemThatFailsToOpenDoesNotSilenceTheRest) {
  TMusicRig rig;
  rig.Add(u"dc.wav", DcWave(5000, 2000));
  auto params = New<TCompositeParams>();
  params->Duration = 12000;
  // missing.wav is not in the rig, so opening it fails. The mix still plays dc.wav from 10000 ms:
  // frame 463050 (10.5 s) holds 5000.
  params->AddItem(u"missing.wav", 6000)->Duration = 1000;
  params->AddItem(u"dc.wav", 10000)->Duration = 1000;
  TMixRun run(rig, params->ToText());
  auto mix = run.Pull(44100 * 11);
  EXPECT_EQ(mix[2 * (44100 * 105 / 10)], 5000);
}

TEST(CompositeDecoderTest, VolumeParamsOfAnItem) {
  struct {
    int32_t BeginTime, Duration;
    const char16_t* Text;
    std::vector<TVolumeItem> Points;
  } cases[] = {
      {0, 5000, u"0:65536,88200:32768", {{0, 1000}, {2000, 500}}},
      // Past the duration: cut there, interpolated; later entries ignored.
      {0, 3000, u"0:65536,176400:0,264600:65536", {{0, 1000}, {3000, 250}}},
      {0, 1000, u"88200:32768", {{1000, 500}}},
      // Times count from the file's start, the item plays from BeginTime.
      {1000, 5000, u"44100:65536,132300:0", {{0, 1000}, {2000, 0}}},
      // A time that does not advance moves 1 ms after the previous one.
      {0, 5000, u"44100:65536,44100:0,0:65536", {{1000, 1000}, {1001, 0}, {1002, 1000}}},
  };
  for (const auto& c : cases) {
    auto item = New<TCompositeItem>(u"a.wav", 0);
    item->BeginTime = c.BeginTime;
    item->Duration = c.Duration;
    ASSERT_TRUE(item->AddVolumeParams(c.Text));
    ASSERT_EQ(item->Envelopes->Envelopes.size(), 1u);
    const auto& points = item->Envelopes->Envelopes[0]->Points;
    ASSERT_EQ(points.size(), c.Points.size()) << UnicodeToUtf8(c.Text);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].Time, c.Points[i].Time) << UnicodeToUtf8(c.Text) << " point " << i;
      EXPECT_EQ(points[i].Volume, c.Points[i].Volume) << UnicodeToUtf8(c.Text) << " point " << i;
    }
  }
}

TEST(CompositeDecoderTest, MalformedVolumeParamsAddNoEnvelope) {
  for (const char16_t* text : {u"", u"0:abc", u"12", u"0:65536,", u"1.5:3", u"0:65536,88200"}) {
    auto item = New<TCompositeItem>(u"a.wav", 0);
    item->Duration = 5000;
    // Malformed strings add no envelope. AddVolumeParams returns true only for the empty string,
    // which has nothing to add.
    EXPECT_EQ(item->AddVolumeParams(text), text[0] == 0) << UnicodeToUtf8(text);
    EXPECT_TRUE(item->Envelopes->Envelopes.empty()) << UnicodeToUtf8(text);
  }
}

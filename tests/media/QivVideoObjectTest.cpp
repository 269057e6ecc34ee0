/*
 * Checks the helpers that locate video clips in a parsed project: extractor keys of the form
 * index:guid, FindVideoClip over one section, HasVideoKeyPoint over nested objects, and
 * FindClipSyncPosition, which maps a clip to the start time of the first slide showing it.
 * Projects are built as INI text whose objects are "object name:type" blocks closed by "end" with
 * CRLF line ends.
 */
#include "media/QivVideoObject.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/IniTestUtils.h"

namespace {

// The body goes between header and end unchanged, so it may hold keys or further object blocks for
// nesting.
std::string Object(const std::string& name, const std::string& type, const std::string& body) {
  return "object " + name + ":" + type + "\r\n" + body + "end\r\n";
}

std::string Video(const std::string& guid) { return Object("V", "Video", "ClipGUID=" + guid + "\r\n"); }

// EXPECT rather than ASSERT: a parse failure is reported with the text, and the null file is still
// returned.
TRef<TIniFile> Load(const std::string& text) {
  TRef<TIniFile> file = LoadIni(text);
  EXPECT_TRUE(file) << text;
  return file;
}

TEST(QivVideoObject, ExtractorKeys) {
  // The index goes before the first colon. ExtractKeyGuid returns everything after that colon, so
  // 3:A:B gives A:B, and a key with no colon gives an empty string.
  EXPECT_EQ(MakeExtractorKey(u"ABC", 3), u"3:ABC");
  EXPECT_EQ(ExtractKeyGuid(u"3:ABC"), u"ABC");
  EXPECT_EQ(ExtractKeyGuid(u"3:A:B"), u"A:B");
  EXPECT_EQ(ExtractKeyGuid(u"ABC"), u"");
  EXPECT_EQ(ExtractKeyGuid(MakeExtractorKey(u"", 0)), u"");
}

TEST(QivVideoObject, FindVideoClipTakesTheFirstClipOfTheGuid) {
  // Only video clip objects count, with type and GUID matched regardless of case. Track A is
  // skipped, and of B and C the first in order, B, is returned.
  auto project = Load("[Tracks]\r\n" + Object("A", "Track", "ClipGUID=g1\r\n") +
                      Object("B", "videoclip", "ClipGUID=G1\r\nFileName=b.mp4\r\n") +
                      Object("C", "VideoClip", "ClipGUID=g1\r\nFileName=c.mp4\r\n") +
                      Object("D", "VideoClip", "ClipGUID=g2\r\n"));
  TIniList* tracks = project->FindSection(u"Tracks");
  TIniObject* clip = FindVideoClip(tracks, u"g1");
  ASSERT_TRUE(clip);
  EXPECT_EQ(TIniItem::GetString(clip->FindKey(u"FileName")), u"b.mp4");
  EXPECT_EQ(FindVideoClip(tracks, u"g2")->GetName(), u"D");
  EXPECT_EQ(FindVideoClip(tracks, u"g3"), nullptr);
  EXPECT_EQ(FindVideoClip(nullptr, u"g1"), nullptr);
}

TEST(QivVideoObject, HasVideoKeyPointWalksAllButKeyPoints) {
  // Each case is one slide body. An empty GUID matches any video, and KeyPoint subtrees are not
  // searched even when they hold a matching video.
  struct {
    std::string Body;
    const char16_t* Guid;
    bool Found;
  } cases[] = {
      {Video("g1"), u"G1", true},
      {Video("g2"), u"g1", false},
      {Video("g2"), u"", true},
      {Object("G", "Group", Object("H", "Group", Video("g1"))), u"g1", true},
      {Object("K", "KeyPoint", Video("g1")), u"g1", false},
      {Object("K", "KeyPoint", Video("g1")), u"", false},
      {Object("V", "Video", "ClipGUID=g2\r\n" + Video("g1")), u"g1", true},
      {Object("P", "Picture", ""), u"", false},
  };
  for (const auto& c : cases) {
    auto project = Load("[Slide1]\r\n" + c.Body);
    EXPECT_EQ(HasVideoKeyPoint(project->FindSection(u"Slide1"), c.Guid), c.Found) << c.Body;
  }
  EXPECT_FALSE(HasVideoKeyPoint(nullptr, u""));
}

TEST(QivVideoObject, ClipSyncPositionIsTheStartOfItsFirstSlide) {
  // Slide 1 starts at 0 and slide N at opt_synchpos of N-1. A clip first seen on slide 3 gives
  // 9500.5, and the KeyPoint video on slide 2 does not count.
  auto text = [](const std::string& slides, bool withMain = true, int count = 3) {
    return std::string(withMain ? "[Main]\r\nopt_x=1\r\n" : "") + "[Times]\r\nopt_slidescount=" + std::to_string(count) +
           "\r\nopt_synchpos1=4000\r\nopt_synchpos2=9500.5\r\nopt_synchpos3=12000\r\n" + slides;
  };
  std::string onThird = "[Slide1]\r\n[Slide2]\r\n" + Object("K", "KeyPoint", Video("g1")) + "[Slide3]\r\n" + Video("g1") +
                        "[Slide4]\r\n" + Video("g2");
  EXPECT_EQ(FindClipSyncPosition(Load(text(onThird)).get(), u"g1"), 9500.5);
  EXPECT_EQ(FindClipSyncPosition(Load(text("[Slide1]\r\n" + Video("g1"))).get(), u"g1"), 0);
  EXPECT_EQ(FindClipSyncPosition(Load(text("[Slide2]\r\n" + Video("g1"))).get(), u"g1"), 4000);
  // Slides past opt_slidescount are not looked at.
  EXPECT_EQ(FindClipSyncPosition(Load(text(onThird)).get(), u"g2"), -1);
  EXPECT_EQ(FindClipSyncPosition(Load(text(onThird, true, 4)).get(), u"g2"), 12000);
  EXPECT_EQ(FindClipSyncPosition(Load(text(onThird, false)).get(), u"g1"), -1);
  EXPECT_EQ(FindClipSyncPosition(Load("[Main]\r\nopt_x=1\r\n[Slide1]\r\n" + Video("g1")).get(), u"g1"), -1);
}

}  // namespace

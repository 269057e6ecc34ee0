/*
 * Tests text macro expansion. TMTParser finds <%name%> tokens regardless of case and asks a
 * provider callback for each value. The fixture routes that callback to TTextMacroValues, which
 * reads slide numbers and main-picture data from a fake subject. Name and size come from the
 * subject, while EXIF and IPTC values come from the picture file, which the fake serves from an
 * in-memory JPEG and counts each open. Further tests cover path helpers, a parser without a
 * provider, and TIptcReader on broken input and on UTF-8 or single-byte values.
 */
#include "show/model/kvTextMacros.h"

#include <gtest/gtest.h>

#include "core/kvStream.h"
#include "tests/show/model/TextMacroTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

using TextMacroFixture::Jpeg;
using TextMacroFixture::TPictureMeta;

// A slide with a main picture held in memory.
class TFakeSubject : public TTextMacroSubject {
 public:
  // Zero-based; the SlideIndex macro shows it plus one.
  int32_t SlideIndex = 0;
  int32_t SlidesCount = 1;
  TMacroPicture Picture;
  std::vector<uint8_t> File;  // empty: the file does not open
  // Counts OpenMacroPicture calls, so tests can check the file is read once per expansion and
  // never when it isn't needed.
  int Opens = 0;

  int32_t MacroSlideIndex() override { return SlideIndex; }
  int32_t MacroSlidesCount() override { return SlidesCount; }
  TMacroPicture MacroMainPicture() override { return Picture; }
  // Checks that the requested name is the main picture's, then serves File from a fresh memory
  // stream.
  TRef<TStream> OpenMacroPicture(const UnicodeString& fileName) override {
    EXPECT_EQ(fileName, Picture.FileName);
    ++Opens;
    if (File.empty()) return nullptr;
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->Write(File, int32_t(File.size()));
    // Rewound so that the reader starts at the JPEG's first byte.
    stream->SetPosition(0);
    return stream;
  }
};

// A text object's parser wired to the values of a fake slide.
class kvTextMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    Parser = New<TMTParser>();
    // A capture-less lambda cannot hold the fixture, so ProviderData carries this pointer and the
    // callback casts it back.
    Parser->Provider = [](void* data, TMTParser* parser, const UnicodeString& macro, UnicodeString& value) {
      auto* self = static_cast<kvTextMacros*>(data);
      value = self->Values.Value(self->Subject, parser, macro);
    };
    Parser->ProviderData = this;
  }
  void SetPicture(const UnicodeString& name, const TPictureMeta& meta, bool isImage = true) {
    Subject.Picture = {true, isImage, name, 640, 480};
    Subject.File = Jpeg(meta);
  }
  UnicodeString Expand(const UnicodeString& text) { return Parser->Expand(text); }

  TFakeSubject Subject;
  TTextMacroValues Values;
  TRef<TMTParser> Parser;
};

// SlideIndex 2 shows as 3. An unclosed token stays as plain text, and an empty input expands to
// one space.
TEST_F(kvTextMacros, SlideNumbersInAnyCase) {
  Subject.SlideIndex = 2;
  Subject.SlidesCount = 12;
  struct Case {
    const char16_t* Text;
    const char16_t* Expected;
  } cases[] = {
      {u"<%slideindex%>", u"3"},
      {u"<%SlideIndex%>", u"3"},
      {u"<%SLIDEINDEX%> of <%SlidesCount%>", u"3 of 12"},
      {u"<%SlideIndex%><%SlideIndex%>", u"33"},
      {u"no macro", u"no macro"},
      {u"<%SlideIndex", u"<%SlideIndex"},
      {u"", u" "},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << UnicodeToStdUtf8(c.Text);
  // The provider knows its names in any case too.
  EXPECT_EQ(Values.Value(Subject, nullptr, u"<%SLIDESCOUNT%>"), u"12");
}

// FileName drops folder and extension, and PathName drops only the extension; a dot in a folder
// name is no extension. FolderPath keeps its trailing backslash. A result of one space means the
// part is empty.
TEST_F(kvTextMacros, DerivedFileNameParts) {
  struct Case {
    const char16_t* Path;
    const char16_t* Macro;
    const char16_t* Expected;
  } cases[] = {
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.PathNameExt%>", u"C:\\a\\b\\pic.jpg"},
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.FileName%>", u"pic"},
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.PathName%>", u"C:\\a\\b\\pic"},
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.FileNameExt%>", u"pic.jpg"},
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.FolderPath%>", u"C:\\a\\b\\"},
      {u"C:\\a\\b\\pic.jpg", u"<%MainImg.FolderName%>", u"b"},
      {u"C:\\a.b\\pic", u"<%MainImg.PathName%>", u"C:\\a.b\\pic"},
      {u"C:\\a.b\\pic", u"<%MainImg.FileName%>", u"pic"},
      // Directly in a drive's root: one backslash, no folder name.
      {u"C:\\pic.jpg", u"<%MainImg.FolderName%>", u" "},
      {u"C:\\pic.jpg", u"<%MainImg.FolderPath%>", u"C:\\"},
      {u"pic.jpg", u"<%MainImg.FolderPath%>", u" "},
      {u"pic.jpg", u"<%MainImg.FileName%>", u"pic"},
  };
  for (const Case& c : cases) {
    Subject.Picture = {true, true, c.Path, 1, 1};
    EXPECT_EQ(Expand(c.Macro), c.Expected) << UnicodeToStdUtf8(c.Path) << " " << UnicodeToStdUtf8(c.Macro);
  }
}

// With a trailing backslash the last folder counts as the file name, so the folder is its parent;
// empty input stays empty here.
TEST_F(kvTextMacros, PathPartsOfTrailingBackslash) {
  using namespace TextMacroPaths;
  EXPECT_EQ(FileName(u"C:\\a\\b\\"), u"b");
  EXPECT_EQ(FolderPath(u"C:\\a\\b\\"), u"C:\\a\\");
  EXPECT_EQ(FolderName(u"C:\\a\\b\\"), u"a");
  EXPECT_EQ(FolderName(u""), u"");
}

// With no main picture every picture macro is empty, and the file is never opened.
TEST_F(kvTextMacros, PictureSizeAndNoMainPicture) {
  Subject.Picture = {true, true, u"C:\\x.jpg", 640, 480};
  EXPECT_EQ(Expand(u"<%MainImg.Width%>x<%MainImg.Height%>"), u"640x480");
  Subject.Picture = {};
  EXPECT_EQ(Expand(u"[<%MainImg.Width%>|<%MainImg.FileName%>|<%MainImg.IPTC.City%>]"), u"[||]");
  EXPECT_EQ(Subject.Opens, 0);
}

// Date and Time split DateTimeOriginal at its space, preferred over DateTime. Comment is trimmed
// but the by-line (IPTC 80) is not, and of two by-lines the first wins.
TEST_F(kvTextMacros, ExifAndIptcOfTheMainPicture) {
  TPictureMeta meta;
  meta.DateTimeOriginal = "2024:05:06 07:08:09";
  meta.DateTime = "2000:01:01 00:00:00";
  meta.UserComment = "  Lake at dawn  ";
  meta.Iptc = {{80, " Ann Smith "}, {80, "Bob Jones"}, {90, "  Zurich "}, {5, "Title"}};
  SetPicture(u"C:\\photos\\lake.jpg", meta);
  struct Case {
    const char16_t* Macro;
    const char16_t* Expected;
  } cases[] = {
      {u"<%MainImg.Exif.Comment%>", u"Lake at dawn"},
      {u"<%MainImg.Exif.Date%>", u"2024:05:06"},
      {u"<%MainImg.Exif.Time%>", u"07:08:09"},
      // The first by-line as it stands, untrimmed.
      {u"<%MainImg.IPTC.AuthorByline%>", u" Ann Smith "},
      {u"<%MainImg.IPTC.City%>", u"Zurich"},
      {u"<%MainImg.IPTC.DocumentTitle%>", u"Title"},
      {u"<%MainImg.IPTC.Country%>", u" "},
      {u"<%MainImg.Exif.Description%>", u" "},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.Macro), c.Expected) << UnicodeToStdUtf8(c.Macro);
}

// Without DateTimeOriginal, DateTime is used; a value with no space gives the date and an empty
// time.
TEST_F(kvTextMacros, DateFallbacksAndTimeWithoutSpace) {
  TPictureMeta meta;
  meta.DateTime = "2001:02:03";
  SetPicture(u"C:\\p.jpg", meta);
  EXPECT_EQ(Expand(u"[<%MainImg.Exif.Date%>|<%MainImg.Exif.Time%>]"), u"[2001:02:03|]");
  meta.DateTime = "2001:02:03 04:05:06";
  SetPicture(u"C:\\p.jpg", meta);
  EXPECT_EQ(Expand(u"<%MainImg.Exif.Time%>"), u"04:05:06");
}

// An expansion that comes out empty returns one space, so a lone missing value reads as a space;
// inside other text it simply vanishes.
TEST_F(kvTextMacros, OnlyAMissingCommentGivesOneSpace) {
  SetPicture(u"C:\\p.jpg", TPictureMeta{});
  EXPECT_EQ(Expand(u"<%MainImg.Exif.Comment%>"), u" ");
  EXPECT_EQ(Expand(u"a<%MainImg.Exif.Comment%>b"), u"ab");
}

// A main picture that is not an image gives only name parts; metadata stays empty and nothing is
// opened.
TEST_F(kvTextMacros, TextOrButtonAsMainPictureHasOnlyItsName) {
  TPictureMeta meta;
  meta.UserComment = "hidden";
  meta.Iptc = {{90, "Bern"}};
  SetPicture(u"C:\\f\\caption.jpg", meta, false);
  EXPECT_EQ(Expand(u"<%MainImg.FileNameExt%>|<%MainImg.Exif.Comment%>|<%MainImg.IPTC.City%>|<%MainImg.Exif.Date%>"),
            u"caption.jpg|||");
  EXPECT_EQ(Subject.Opens, 0);
}

// When the file fails to open, metadata macros are empty but name parts still expand.
TEST_F(kvTextMacros, UnopenableFileGivesEmptyExifAndIptc) {
  Subject.Picture = {true, true, u"C:\\gone.jpg", 10, 10};
  EXPECT_EQ(Expand(u"<%MainImg.FileName%>:<%MainImg.Exif.Comment%><%MainImg.IPTC.City%><%MainImg.Exif.Date%>"),
            u"gone:");
}

// An inserted value is not expanded again for its own macro, whatever that macro's case.
TEST_F(kvTextMacros, ValueHoldingItsOwnMacroIsInsertedOnce) {
  TPictureMeta meta;
  meta.UserComment = "see <%MainImg.Exif.Comment%>";
  meta.Iptc = {{90, "<%mainimg.iptc.city%>!"}};
  SetPicture(u"C:\\p.jpg", meta);
  EXPECT_EQ(Expand(u"<%MainImg.Exif.Comment%> / <%MainImg.IPTC.City%>"),
            u"see <%MainImg.Exif.Comment%> / <%mainimg.iptc.city%>!");
}

// A value holding a macro later in the list gets it replaced; one earlier
// in the list keeps it.
TEST_F(kvTextMacros, MacrosInValuesFollowTheListOrder) {
  TPictureMeta meta;
  meta.UserComment = "c<%MainImg.IPTC.City%>";
  meta.Iptc = {{90, "x<%MainImg.Exif.Comment%>"}};
  SetPicture(u"C:\\p.jpg", meta);
  // Comment goes first, inserting c<%City%>. City then replaces both City tokens with
  // x<%Comment%>, and Comment is not revisited, so the text becomes cx<%Comment%>|x<%Comment%>.
  EXPECT_EQ(Expand(u"<%MainImg.Exif.Comment%>|<%MainImg.IPTC.City%>"),
            u"cx<%MainImg.Exif.Comment%>|x<%MainImg.Exif.Comment%>");
}

// Macros are replaced one name at a time over the text as it stands, so a replacement can join its
// neighbours into a token of a name still to come.
TEST_F(kvTextMacros, MacrosFormedByValuesAndNeighbours) {
  Subject.SlideIndex = 0;
  Subject.Picture = {true, true, u"C:\\d\\p.jpg", 5, 7};
  struct Case {
    const char16_t* Text;
    const char16_t* Expected;
  } cases[] = {
      // An empty value joins its neighbours into a later macro.
      {u"<%MainImg.File<%MainImg.Exif.Comment%>Name%>", u"p"},
      {u"<%<%SlideIndex%>", u"<%1"},
      {u"<%SlideIndex%>%>", u"1%>"},
      {u"<%SlideIndex%%>", u"<%SlideIndex%%>"},
      {u"<%SlideIndex%><%SlideIndex%>x<%slideINDEX%>", u"11x1"},
      {u"%><%MainImg.Width%><%", u"%>5<%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << UnicodeToStdUtf8(c.Text);
}

// ReplaceMacro replaces every occurrence of one name, in any case, in place; index 4 shows as 5.
TEST_F(kvTextMacros, ReplaceMacroOfAnyName) {
  Subject.SlideIndex = 4;
  UnicodeString text = u"a<%SLIDEINDEX%>b<%slideindex%>";
  Parser->ReplaceMacro(text, u"<%SlideIndex%>");
  EXPECT_EQ(text, u"a5b5");
}

// The file is opened once for all metadata macros of one Expand, and again on the next: nothing is
// kept between expansions.
TEST_F(kvTextMacros, PictureReadOncePerExpansion) {
  TPictureMeta meta;
  meta.UserComment = "c";
  meta.Iptc = {{90, "x"}};
  SetPicture(u"C:\\p.jpg", meta);
  Expand(u"<%MainImg.Exif.Comment%><%MainImg.IPTC.City%><%MainImg.IPTC.City%><%MainImg.Exif.Date%>");
  EXPECT_EQ(Subject.Opens, 1);
  Expand(u"<%MainImg.IPTC.City%>");
  EXPECT_EQ(Subject.Opens, 2);
}

// Expand with no Provider set raises an assertion.
TEST(kvTextMacrosParser, WithoutProviderIsAnAssertion) {
  TRef<TMTParser> parser = New<TMTParser>();
  EXPECT_EQ(AssertionText([&] { parser->Expand(u"x"); }), "Assertion failed (kvTextMacros, line 204)");
}

// Each broken input leaves FirstValue(2, 90) empty rather than failing; the last case drops the
// final 12 bytes of an otherwise valid JPEG.
TEST(kvIptcReader, NoBlockOrNoJpeg) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty", {}},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}},
      {"no IPTC", Jpeg(TPictureMeta{})},
      {"cut in its APP13",
       [] {
         TPictureMeta meta;
         meta.Iptc = {{90, "Lausanne"}};
         std::vector<uint8_t> b = Jpeg(meta);
         b.resize(b.size() - 12);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    // With no bytes the write is skipped and the stream stays empty.
    if (!c.Bytes.empty()) stream->Write(c.Bytes, int32_t(c.Bytes.size()));
    stream->SetPosition(0);
    TRef<TIptcReader> reader = New<TIptcReader>();
    reader->ReadFromStream(stream.get());
    EXPECT_EQ(reader->FirstValue(2, 90), u"") << c.Name;
  }
}

// Valid UTF-8 is read as UTF-8, while a lone byte such as 0xF1 is read as a single-byte character,
// giving ñ.
TEST(kvIptcReader, Utf8AndAnsiValues) {
  TPictureMeta meta;
  meta.Iptc = {{90, "Z\xC3\xBCrich"},
               {101,
                "Espa\xF1"
                "a"}};
  std::vector<uint8_t> b = Jpeg(meta);
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(b, int32_t(b.size()));
  stream->SetPosition(0);
  TRef<TIptcReader> reader = New<TIptcReader>();
  reader->ReadFromStream(stream.get());
  EXPECT_EQ(reader->FirstValue(2, 90), u"Z\u00FCrich");
  EXPECT_EQ(reader->FirstValue(2, 101), u"Espa\u00F1a");
}

}  // namespace

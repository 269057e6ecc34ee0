#include "core/kvIniParser2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/kvIni.h"
#include "core/kvStreamUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "tests/core/IniTestUtils.h"
#include "tests/core/StreamTestUtils.h"

namespace {

struct TLineCase {
  std::string Line;
  TIniLineType Kind;
  std::string Name;
  std::string Value;
};

TEST(kvIniParser2Test, LineGrammar) {
  const TLineCase cases[] = {
      {"", ltText, "", ""},
      {" \t ", ltText, "", ""},
      {"  key  =  some value  ", ltKey, "key", "some value"},
      {"key=", ltKey, "key", ""},
      {"key=   ", ltKey, "key", ""},
      {"a b = c d", ltKey, "a b", "c d"},  // blanks inside are kept
      {"k==v", ltKey, "k", "=v"},          // the name ends at the first '='
      {"; note", ltText, "", "; note"},
      {"=x", ltText, "", "=x"},
      {"\t  indented ; comment \x01", ltText, "", "indented ; comment"},
      {"plain words", ltText, "", "plain words"},
      {"[ Main ] trailing words", ltSection, "Main", ""},
      {"[]", ltSection, "", ""},
      {"[a]b]", ltSection, "a", ""},
      {"[no close", ltText, "", "[no close"},  // kept whole
      {"object Btn:TButton", ltObject, "Btn", "TButton"},
      {"OBJECT a:b:c", ltObject, "a:b", "c"},  // the type follows the last ':'
      {"object  name : type ", ltObject, "name", "type"},
      {"object", ltObject, "", ""},
      {"object:Type", ltObject, "", "Type"},
      {"Object x", ltObject, "x", ""},
      {"objects", ltText, "", "objects"},
      {"objects=1", ltKey, "objects", "1"},
      {"object = 3", ltKey, "object", "3"},
      {"object=3", ltKey, "object", "3"},
      {"end", ltEnd, "", ""},
      {"END", ltEnd, "", ""},
      {"end;", ltEnd, "", ""},
      {"end of block", ltEnd, "", ""},
      {"end1", ltText, "", "end1"},
      {"end_", ltText, "", "end_"},
      {"end = 3", ltKey, "end", "3"},
      {"endless=1", ltKey, "endless", "1"},
      {"e", ltText, "", "e"},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TIniParserParams parser;
    parser.Init(TByteString(c.Line + "\r\nnext"));
    EXPECT_EQ(parser.ReadLine(), c.Kind);
    EXPECT_EQ(parser.GetName().View(), c.Name);
    if (c.Kind != ltSection && c.Kind != ltEnd) {
      EXPECT_EQ(parser.GetValue().View(), c.Value);
    }
    EXPECT_EQ(parser.Text.Pos, static_cast<int32_t>(c.Line.size()) + 2);  // past the break
  }
}

TEST(kvIniParser2Test, LineBreaks) {
  auto lines = [](std::string_view text) {
    TIniParserParams parser;
    parser.Init(TByteString(text));
    std::vector<std::string> values;
    while (!parser.AtEnd()) {
      parser.ReadLine();
      values.emplace_back(parser.GetValue().View());
    }
    return values;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(lines("a\r\nb\n\rc\rd\ne"), (L{"a", "b", "c", "d", "e"}));  // LF CR is one break, as CR LF
  EXPECT_EQ(lines("a\r\rb"), (L{"a", "", "b"}));
  EXPECT_EQ(lines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(lines("a\r\n"), (L{"a"}));  // a final break gives no extra line
  EXPECT_EQ(lines("a\r\n\r\n"), (L{"a", ""}));
  EXPECT_EQ(lines("a long line without break"), (L{"a long line without break"}));
  EXPECT_EQ(lines(""), L{});
}

struct TTreeCase {
  std::string Text;
  std::string Tree;
};

TEST(kvIniParser2Test, TreeBuilding) {
  const TTreeCase cases[] = {
      {"a=1\r\nb=2", "a=1 | b=2"},
      {"a=1\r\n", "a=1"},
      {"a=1\r\n\r\n\r\n", "a=1 | '' | ''"},
      {"k=1\r\nk=2", "k=1 | k=2"},  // duplicates are kept
      {"top=1\r\n[S]\r\nx=1", "top=1 | [S]{x=1}"},
      // Same-named sections merge, letter case aside.
      {"[A]\r\na=1\r\n[B]\r\nb=1\r\n[a]\r\nc=1", "[A]{a=1 | c=1} | [B]{b=1}"},
      {"[]\r\nx=1\r\n[]\r\ny=1", "[]{x=1} | []{y=1}"},  // unnamed sections do not merge
      {"object Btn:TButton\r\nx=1\r\nend", "object Btn:TButton{x=1}"},
      {"object A\r\nobject B\r\nb=1\r\nend\r\na=1\r\nend\r\nafter=1",
       "object A:{object B:{b=1} | a=1} | after=1"},
      // A section line inside an object ends only the innermost object and
      // opens nothing; the end line then ends A.
      {"object A\r\nobject B\r\n[S]\r\nk=1\r\nend\r\nz=1", "object A:{object B:{} | k=1} | z=1"},
      {"[S]\r\nobject O\r\n[T]\r\nt=1", "[S]{object O:{} | t=1}"},
      {"End\r\nx=1", "'end' | x=1"},  // a stray end at top level
      {"[S]\r\nend", "[S]{'end'}"},
      {"object A\r\nobject B\r\nx=1", "object A:{object B:{x=1}}"},  // the data's end ends every block
      {"  ; indented comment\r\n", "'; indented comment'"},
  };
  for (const TTreeCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TRef<TIniFile> file = LoadIni(c.Text);
    ASSERT_TRUE(file);
    EXPECT_EQ(DescribeIni(file.get()), c.Tree);
  }
}

// Items read from one text share the bytes of equal names and short values;
// editing or renaming one item leaves the others as they were read.
// Many sections: a name seen again, in any letter case, adds to the section
// read first, however many came between; unnamed sections stay apart.
TEST(kvIniParser2Test, ManySectionsMerge) {
  std::string text;
  for (int s = 0; s < 500; ++s) text += "[Sec" + std::to_string(s) + "]\r\nk=" + std::to_string(s) + "\r\n";
  text += "[]\r\na=1\r\n[SEC250]\r\nmore=1\r\n[]\r\nb=1\r\n[sec0]\r\nfirst=1";
  TRef<TIniFile> file = LoadIni(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSections()->Count(), 502);
  EXPECT_EQ(DescribeIni(file->FindSection(u"Sec250")), "[Sec250]{k=250 | more=1}");
  EXPECT_EQ(DescribeIni(file->FindSection(u"Sec0")), "[Sec0]{k=0 | first=1}");
  EXPECT_EQ(DescribeIni(file->GetSections()->GetSection(501)), "[]{b=1}");
}

TEST(kvIniParser2Test, EqualNamesAndValuesStayIndependent) {
  std::string longValue(40, 'v');
  TRef<TIniFile> file = LoadIni("[S]\r\nk=1\r\nk=1\r\nobject k:1\r\nend\r\nm=" + longValue + "\r\nn=" + longValue);
  ASSERT_TRUE(file);
  TIniList* section = file->FindSection(u"S");
  ASSERT_TRUE(section);
  ASSERT_EQ(section->Count(), 5);
  section->GetItem(0)->SetString(u"2");
  section->GetItem(1)->SetNameText(u"renamed");
  section->GetItem(3)->SetString(u"w");
  EXPECT_EQ(DescribeIni(file.get()), "[S]{k=2 | renamed=1 | object k:1{} | m=w | n=" + longValue + "}");
  EXPECT_EQ(section->FindKey(u"k"), section->GetItem(0));
  EXPECT_EQ(section->FindObject(u"k"), section->GetItem(2));
}

TEST(kvIniParser2Test, Encodings) {
  const std::string expected = "a=1 | name=\xC3\xA9t\xC3\xA9";  // été
  std::string utf8 = "\xEF\xBB\xBF" "a=1\r\nname=\xC3\xA9t\xC3\xA9";
  std::string ansi = "a=1\r\nname=\xE9t\xE9";
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : std::u16string(u"a=1\r\nname=\u00E9t\u00E9")) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  for (const std::string& text : {utf8, ansi, utf16, utf16 + "x"}) {  // an odd last byte is ignored
    TRef<TIniFile> file = LoadIni(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(DescribeIni(file.get()), expected);
  }

  TByteString bytes;
  EXPECT_EQ(ReadTextStream(StreamOf(utf8).get(), CP_ACP, bytes), tsUtf8);
  EXPECT_EQ(ReadTextStream(StreamOf(ansi).get(), CP_ACP, bytes), tsCodePage);
  EXPECT_EQ(bytes.View(), "a=1\r\nname=\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ReadTextStream(StreamOf(utf16).get(), CP_ACP, bytes), tsUtf16);
  EXPECT_EQ(ReadTextStream(StreamOf("plain").get(), CP_ACP, bytes), tsCodePage);
  EXPECT_EQ(bytes.View(), "plain");
  EXPECT_EQ(ReadTextStream(StreamOf("").get(), CP_ACP, bytes), tsCodePage);
  EXPECT_EQ(ReadTextStream(nullptr, CP_ACP, bytes), tsFailed);

  // Invalid UTF-8 after the mark is kept as it is.
  TRef<TIniFile> file = LoadIni("\xEF\xBB\xBFk=\xFF\xC3");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->FindKey(u"k")->GetRawValue().View(), "\xFF\xC3");
  // A big-endian mark is no mark: the bytes are code page text.
  EXPECT_EQ(ReadTextStream(StreamOf("\xFE\xFF" "a").get(), CP_ACP, bytes), tsCodePage);
  EXPECT_EQ(bytes.View(), "\xC3\xBE\xC3\xBF" "a");
  // Two bytes of a UTF-8 mark are no mark either.
  EXPECT_EQ(ReadTextStream(StreamOf("\xEF\xBB").get(), CP_ACP, bytes), tsCodePage);
}

// The UTF-8 or ASCII text of a memory stream is read where it lies: the tree
// is the one any other stream gives, keeps none of the stream's bytes, and
// the stream is left at its end.
TEST(kvIniParser2Test, MemoryStreamsReadAsOtherStreams) {
  const std::string longLine(300, 'x');
  for (const std::string& text :
       {std::string("\xEF\xBB\xBF[S]\r\nk=v\r\n; c\r\nobject o:t\r\nend"), std::string("[S]\r\nk=v\r\n"),
        std::string("k=\xE9t\xE9"), longLine, "\xEF\xBB\xBF" + longLine, std::string("\xEF\xBB\xBF")}) {
    SCOPED_TRACE(text.substr(0, 20));
    TRef<TIniFile> expected = New<TIniFile>();
    ASSERT_TRUE(expected->LoadFromStream(New<TStringStream>(text).get()));
    TRef<TMemoryStream> memory = New<TMemoryStream>();
    memory->Write(AsBytes(text), static_cast<int32_t>(text.size()));
    memory->SetPosition(0);
    TRef<TIniFile> file = New<TIniFile>();
    ASSERT_TRUE(file->LoadFromStream(memory.get()));
    EXPECT_EQ(memory->GetPosition(), memory->GetSize());
    std::memset(memory->Memory(), 'z', text.size());
    memory.reset();
    EXPECT_EQ(DescribeIni(file.get()), DescribeIni(expected.get()));
    // A memory stream that fills its memory as it is read (a read cache).
    TRef<TStream> cached = New<TCachedReadStream>(New<TStringStream>(text).get(), true, 64);
    ASSERT_TRUE(file->LoadFromStream(cached.get()));
    EXPECT_EQ(DescribeIni(file.get()), DescribeIni(expected.get()));
  }
}

TEST(kvIniParser2Test, SizeLimitAndReadFailures) {
  TRef<TIniFile> file = New<TIniFile>();
  file->WriteString(u"S", u"old", u"1");

  // 128 MiB is refused before anything is read; the list is emptied.
  EXPECT_FALSE(file->LoadFromStream(New<TFillerStream>(MaxIniTextSize, "k=v\r\n", ' ').get()));
  EXPECT_EQ(file->Count(), 0);
  // One byte less is read.
  ASSERT_TRUE(file->LoadFromStream(New<TFillerStream>(MaxIniTextSize - 1, "k=v\r\n", ' ').get()));
  EXPECT_EQ(DescribeIni(file.get()), "k=v | ''");

  // A short read fails, for each encoding.
  for (const std::string& head :
       {std::string("k=v\r\n"), std::string("\xEF\xBB\xBFk=v\r\n"), std::string("\xFF\xFEk\0=\0v\0", 8)}) {
    file->WriteString(u"S", u"old", u"1");
    EXPECT_FALSE(file->LoadFromStream(New<TFillerStream>(100, head, ' ', 50).get()));
    EXPECT_EQ(file->Count(), 0);
  }
  EXPECT_FALSE(file->LoadFromStream(nullptr));
}

TEST(kvIniParser2Test, NestingDepthLimit) {
  auto nested = [](int32_t depth) {
    std::string text;
    for (int32_t i = 0; i < depth; ++i) text += "object o\r\n";
    text += "k=1\r\n";
    for (int32_t i = 0; i < depth; ++i) text += "end\r\n";
    return text;
  };
  TRef<TIniFile> file = LoadIni(nested(MaxIniDepth));
  ASSERT_TRUE(file);
  TIniList* node = file.get();
  for (int32_t i = 0; i < MaxIniDepth; ++i) node = node->FirstObject();
  EXPECT_EQ(TIniItem::GetString(node->FindKey(u"k")), u"1");

  // Deeper blocks make the text unreadable rather than the program crash
  // when the tree is walked.
  file = New<TIniFile>();
  EXPECT_FALSE(file->LoadFromStream(StreamOf(nested(MaxIniDepth + 1)).get()));
  EXPECT_EQ(file->Count(), 0);
  std::string deep;
  for (int32_t i = 0; i < 200000; ++i) deep += "object\n";
  EXPECT_FALSE(file->LoadFromStream(StreamOf(deep).get()));
  EXPECT_FALSE(file->LoadFromValue(TByteString(deep)));
}

// A small text of empty blocks would take gigabytes as nodes: a reading
// keeps its first MaxIniNodes lines, readable, and says the rest was left
// out. Sections, keys and blocks all count.
TEST(kvIniParser2Test, AReadingMakesAtMostItsNodeLimit) {
  std::string text = "[S]\r\n";
  for (int32_t i = 0; i < MaxIniNodes / 2 + 10; ++i) text += "object b\r\nk=1\r\nend\r\n";
  TRef<TLog> saved = TRef<TLog>::Share(GetLog());
  SetLog(New<TStdLog>());
  ::testing::internal::CaptureStderr();
  TRef<TIniFile> file = LoadIni(text);
  const std::string said = ::testing::internal::GetCapturedStderr();
  SetLog(saved);
  ASSERT_TRUE(file);
  TIniList* section = file->FindSection(u"S");
  ASSERT_TRUE(section);
  // The section, then pairs of a block and its key: the last block is cut
  // before its key.
  EXPECT_EQ(section->Count(), MaxIniNodes / 2);
  EXPECT_EQ(TIniItem::GetString(static_cast<TIniList*>(section->GetItem(0))->FindKey(u"k")), u"1");
  EXPECT_EQ(said, "Object text: more than " + std::to_string(MaxIniNodes) + " lines, the rest left out\n");
}

TEST(kvIniParser2Test, SectionsNeedAFile) {
  // Object content without sections reads into any list kind.
  TRef<TIniObject> object = New<TIniObject>();
  ASSERT_TRUE(object->LoadFromStream(StreamOf("a=1\r\nobject b\r\nend").get()));
  EXPECT_EQ(DescribeIni(object.get()), "object :{a=1 | object b:{}}");
  // A section line cannot be held by an object: the checked conversion fails.
  EXPECT_THROW(object->LoadFromStream(StreamOf("a=1\r\n[S]\r\nb=1").get()), EInvalidCast);
  EXPECT_EQ(DescribeIni(object.get()), "object :{a=1}");
}

TEST(kvIniParser2Test, AssignFromPlainItem) {
  TRef<TIniItem> key = New<TIniItem>();
  key->SetNameText(u"speed");
  key->SetString(u"12");
  TRef<TIniItem> text = New<TIniItem>();
  text->SetString(u"; comment");

  TRef<TIniObject> object = New<TIniObject>();
  object->WriteString(u"old", u"1");
  object->Assign(key.get());
  EXPECT_EQ(DescribeIni(object.get()), "object :{speed=12}");
  object->Assign(text.get());
  EXPECT_EQ(DescribeIni(object.get()), "object :{}");

  TRef<TIniFile> file = New<TIniFile>();
  file->Assign(key.get());
  EXPECT_EQ(DescribeIni(file.get()), "speed=12");
  file->Assign(text.get());
  EXPECT_EQ(DescribeIni(file.get()), "'; comment'");
}

}  // namespace

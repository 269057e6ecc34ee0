/*
 * Tests the writing side of the ini code: items written through byte, stream and value savers, the
 * escape helpers, the one-line value form, saving and loading files, and random round trips.
 * LoadIni, SavedText and DescribeIni parse text, render a file and summarize its tree, and Written
 * renders one item at a given indent.
 */
#include "core/kvIniInterfaces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/kvIni.h"
#include "tests/core/IniTestUtils.h"
#include "tests/support/TempFolder.h"

namespace {

// level is the number of leading spaces: 2 gives two spaces, 200 gives two hundred.
std::string Written(TTextWriter* item, int32_t level) {
  TRef<TBytesTextSaver> saver = New<TBytesTextSaver>();
  saver->WriteItem(item, level);
  return std::string(saver->TakeResult().View());
}

TEST(kvIniInterfacesTest, OutputForm) {
  TRef<TIniFile> file = LoadIni(
      "top=\r\n"
      "[Main]\r\n"
      "  key = value \r\n"
      "\r\n"
      "   ; indented comment\r\n"
      "object Btn:TButton\r\n"
      "x=1\r\n"
      "object\r\n"
      "end\r\n"
      "object :T\r\n"
      "end\r\n"
      "end\r\n");
  ASSERT_TRUE(file);
  // Saving with a BOM normalizes the text: keys and values are trimmed, comment indentation is
  // dropped, object bodies are indented two spaces per level, and objects without a name or
  // without a type are kept.
  EXPECT_EQ(SavedText(file.get(), true),
            "\xEF\xBB\xBF"
            "top=\r\n"
            "[Main]\r\n"
            "key=value\r\n"
            "\r\n"
            "; indented comment\r\n"
            "object Btn:TButton\r\n"
            "  x=1\r\n"
            "  object\r\n"
            "  end\r\n"
            "  object :T\r\n"
            "  end\r\n"
            "end\r\n");

  // A section starts at column 0 at any level; its lines are indented.
  TIniList* main = file->FindSection(u"Main");
  // Only the header, first key and blank line are compared.
  EXPECT_EQ(Written(main, 4).substr(0, 25), "[Main]\r\n    key=value\r\n\r\n");
  // A plain list writes only its own line.
  TRef<TIniList> plain = New<TIniList>();
  plain->SetNameText(u"p");
  plain->WriteString(u"child", u"1");
  // The child written into the plain list does not appear.
  EXPECT_EQ(Written(plain.get(), 2), "  p=\r\n");
  // Deep indentation goes out in runs.
  TRef<TIniItem> key = New<TIniItem>();
  key->SetNameText(u"k");
  EXPECT_EQ(Written(key.get(), 200), std::string(200, ' ') + "k=\r\n");
}

TEST(kvIniInterfacesTest, ObjectNamesHoldingColons) {
  // The reader splits at the last ':', so such names keep a separator.
  TRef<TIniFile> file = LoadIni("object a:b:\r\nend\r\nobject a:b:c\r\nend\r\nobject x::\r\nend");
  EXPECT_EQ(DescribeIni(file.get()), "object a:b:{} | object a:b:c{} | object x::{}");
  std::string saved = SavedText(file.get());
  EXPECT_EQ(saved, "object a:b:\r\nend\r\nobject a:b:c\r\nend\r\nobject x::\r\nend\r\n");
  // Reading the saved text back gives the same tree.
  EXPECT_EQ(DescribeIni(LoadIni(saved).get()), DescribeIni(file.get()));
}

TEST(kvIniInterfacesTest, Escapes) {
  // A backslash is doubled, CR LF becomes one \n escape, and the tab is dropped.
  EXPECT_EQ(EscapeIniValue(u"a\\b\r\n\tc").View(), "a\\\\b\\nc");
  EXPECT_EQ(EscapeIniValue(u"1\n\r2\r\r3\n4").View(), "1\\n2\\n\\n3\\n4");  // LF CR is one break, CR CR two
  EXPECT_EQ(EscapeIniValue(u"\u00E9\U0001F600").View(), "\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");  // per code unit
  EXPECT_EQ(EscapeIniValue(u"").View(), "");

  // A \n escape unescapes to CR LF.
  EXPECT_EQ(UnescapeIniValue(TByteString("a\\\\b\\nc")).View(), "a\\b\r\nc");
  // Start 1 and length 7 select the bytes between the two x's.
  EXPECT_EQ(UnescapeIniValue(TByteString("xa\\\\b\\ncx"), 1, 7).View(), "a\\b\r\nc");
  EXPECT_EQ(UnescapeIniValueText(TByteString("a\\\\b\\nc")), u"a\\b\r\nc");
  // Unknown escapes, a trailing backslash and an uppercase N all fail: UnescapeIniBytes returns -1
  // and the other two return empty results.
  for (const char* invalid : {"a\\x", "a\\", "\\", "\\N"}) {
    SCOPED_TRACE(invalid);
    TByteString bytes(invalid);
    uint8_t out[8];
    EXPECT_EQ(UnescapeIniBytes(bytes.Span(), 0, bytes.Length(), out), -1);
    EXPECT_TRUE(UnescapeIniValue(bytes).IsEmpty());
    EXPECT_EQ(UnescapeIniValueText(bytes), u"");
  }
  // Escaping then unescaping gives the text back with CR LF breaks.
  const UnicodeString text = u"C:\\path\\\r\nline two\\n\nend";
  // The escaped form of the literal backslash-n stays literal, while the bare LF comes back as CR
  // LF.
  EXPECT_EQ(UnescapeIniValueText(EscapeIniValue(text)), u"C:\\path\\\r\nline two\\n\r\nend");
}

TEST(kvIniInterfacesTest, ValueForm) {
  TRef<TIniFile> file = New<TIniFile>();
  file->ForceSection(u"S");
  file->FindSection(u"S")->Extract(0);  // without its blank line
  file->WriteString(u"S", u"k", u"v");
  TByteString value = file->SaveToValue();
  // The value form has no BOM and writes each line break as a \n escape.
  EXPECT_EQ(value.View(), "[S]\\nk=v\\n");
  TRef<TIniFile> back = New<TIniFile>();
  ASSERT_TRUE(back->LoadFromValue(value));
  EXPECT_EQ(DescribeIni(back.get()), "[S]{k=v}");

  // Backslashes in names and values survive; control bytes stay as they are.
  file = LoadIni("p\\q=C:\\dir\\\x01x\r\nobject o\\:t\\\r\nend");
  value = file->SaveToValue();
  // Backslashes in names and values are doubled, and the 0x01 byte is written as it is.
  EXPECT_EQ(value.View(), "p\\\\q=C:\\\\dir\\\\\x01x\\nobject o\\\\:t\\\\\\nend\\n");
  ASSERT_TRUE(back->LoadFromValue(value));
  EXPECT_EQ(DescribeIni(back.get()), DescribeIni(file.get()));

  // An invalid escape makes loading fail and leaves the file empty.
  EXPECT_FALSE(back->LoadFromValue(TByteString("a=1\\q")));
  EXPECT_EQ(back->Count(), 0);
}

TEST(kvIniInterfacesTest, SaversBufferAndEncode) {
  // Much more than one stream buffer, with three-byte units on every
  // boundary: nothing is split or lost.
  UnicodeString text;
  // Two of every three units are €, three UTF-8 bytes each, so multibyte units cross the buffer
  // boundaries.
  for (int i = 0; i < 40000; ++i) text += i % 3 ? u'\u20AC' : u'a';
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  {
    TRef<TStreamTextSaver> saver = New<TStreamTextSaver>(TRef<TStream>::Share(stream.get()));
    saver->WriteText(text);
    saver->WriteLine(u"");
    saver->WriteText(u"xyz", 0, 2);  // an index below 1 counts as 1
    // Index 0 is read as 1, so the first call writes "xy"; index 3 with count 99 writes only "z".
    saver->WriteText(u"xyz", 3, 99);
    // A negative index starts at the first byte, writing "01".
    saver->WriteBytes(TByteString("0123"), -5, 2);
  }  // released: flushed
  std::string expected = UnicodeToStdUtf8(text) + "\r\nxyz01";
  ASSERT_EQ(stream->GetSize(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->Memory()), expected.size()), expected);

  TRef<TBytesTextSaver> bytes = New<TBytesTextSaver>();
  bytes->WriteText(text);
  // UTF-8 is produced per code unit, so each surrogate of the emoji becomes three bytes.
  bytes->WriteText(u"\U0001F600");  // each surrogate on its own: 3 + 3 bytes
  EXPECT_EQ(bytes->TakeResult().View(), UnicodeToStdUtf8(text) + "\xED\xA0\xBD\xED\xB8\x80");

  TRef<TValueTextSaver> value = New<TValueTextSaver>();
  value->WriteText(u"a\\b");
  value->WriteBytes(TByteString("\\\\"));
  value->NewLine();
  // The value saver doubles backslashes from both text and bytes, and NewLine writes a \n escape.
  EXPECT_EQ(value->TakeResult().View(), "a\\\\b\\\\\\\\\\n");

  // Saving to a null stream returns false.
  EXPECT_FALSE(New<TIniFile>()->SaveToStream(nullptr, true));
}

TEST(kvIniInterfacesTest, Files) {
  TTempFolder folder;
  const UnicodeString name = folder / u"Project.qiv";
  {
    // A longer file already exists, so saving must cut it off.
    std::ofstream longer(folder.HostPath() / "Project.qiv", std::ios::binary);
    longer << std::string(5000, 'x');
  }
  TRef<TIniFile> file = LoadIni("[Main]\r\ntitle=Show\r\nobject o:T\r\nk=1\r\nend");
  ASSERT_TRUE(file->SaveToFile(name));
  std::ifstream in(folder.HostPath() / "Project.qiv", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // Older, longer content is cut off.
  EXPECT_EQ(content.str(), "\xEF\xBB\xBF[Main]\r\ntitle=Show\r\nobject o:T\r\n  k=1\r\nend\r\n");

  TRef<TIniFile> back = New<TIniFile>();
  ASSERT_TRUE(back->LoadFromFile(name));
  EXPECT_EQ(DescribeIni(back.get()), DescribeIni(file.get()));
  EXPECT_FALSE(back->LoadFromFile(folder / u"missing.qiv"));
  EXPECT_EQ(back->Count(), 0);
  // Saving into a folder that does not exist fails.
  EXPECT_FALSE(file->SaveToFile(folder / u"no folder\\x.qiv"));
}

// Random texts made of the grammar's pieces: reading, writing and reading
// again gives the same tree, in both the file and the value form.
TEST(kvIniInterfacesTest, RoundTrips) {
  const char* pieces[] = {"object",  "OBJECT ", "end",  "End ", "[",  "]",   "=",    ":",   ";", " ",  "\t",
                          "\r\n",    "\n",      "\r",   "\n\r", "\\", "\\n", "key",  "a:b", "x", "é", "\x01",
                          "objects", "end1",    "[S]\r\n", "  "};
  // A fixed seed keeps the 3000 random texts the same from run to run.
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(text);
    // Each text starts with a BOM, as a saved file does.
    TRef<TIniFile> first = LoadIni("\xEF\xBB\xBF" + text);
    ASSERT_TRUE(first);
    std::string saved = SavedText(first.get(), true);
    TRef<TIniFile> second = LoadIni(saved);
    ASSERT_TRUE(second);
    ASSERT_EQ(DescribeIni(second.get()), DescribeIni(first.get()));
    // Saving the re-read tree gives the same text, so saved output reads back and saves unchanged.
    ASSERT_EQ(SavedText(second.get(), true), saved);

    TRef<TIniFile> third = New<TIniFile>();
    // The value form must round-trip to the same tree as the file form.
    ASSERT_TRUE(third->LoadFromValue(first->SaveToValue()));
    ASSERT_EQ(DescribeIni(third.get()), DescribeIni(first.get()));
  }
}

}  // namespace

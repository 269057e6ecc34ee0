#include "engine/kvShowConsent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/DrawnOrder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

namespace {

// Nothing in the box hides, looks like a blank or splits an argument: every
// control, format character, separator but the space and filler shows as
// its code; an argument with blanks or quotes, or an empty one, is quoted.
TEST(kvShowConsent, TheBoxShowsInvisibleCharactersAndArgumentsAsTheyAre) {
  struct TCase {
    UnicodeString Argument;
    std::string Shown;
  } cases[] = {
      {u"plain", "plain"},
      {u"a\u2060b", "a<U+2060>b"},           // word joiner
      {u"soft\u00ADhyphen", "soft<U+00AD>hyphen"},
      {u"\u3164", "<U+3164>"},                // Hangul filler
      {u"\u2800", "<U+2800>"},                // braille blank
      {u"\u180E", "<U+180E>"},                // Mongolian vowel separator
      {u"a\u00A0b", "a<U+00A0>b"},           // no-break space
      {u"\u2003\u3000\u202F", "<U+2003><U+3000><U+202F>"},
      {u"x\U000E0041\U000E007F", "x<U+E0041><U+E007F>"},  // tag characters
      {u"\U0001D173", "<U+1D173>"},
      {u"abc\u202Egnp.exe", "abc<U+202E>gnp.exe"},
      {u"line\u2028two\rthree", "line<U+2028>two<U+000D>three"},
      {u"\uFE0F\u200D\uFEFF\u061C", "<U+FE0F><U+200D><U+FEFF><U+061C>"},
      {UnicodeString(u"lone") + char16_t(0xD800), "lone<U+D800>"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a picture character stays
      {u"two words", "\"two words\""},
      {u" lead", "\" lead\""},
      {u"", "\"\""},
      {u"say \"hi\"", "\"say \\\"hi\\\"\""},
      {u"a\u00A0b c", "\"a<U+00A0>b c\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    TProgramRequest request;
    request.Program = u"/usr/bin/viewer";
    request.Arguments = {c.Argument};
    std::string text = Utf8(ProgramBoxText(request));
    std::string line = "\r    " + c.Shown + "\r";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// The box draws a program's path, its arguments and what it would open
// from left to right in the order the program gets them: a right-to-left
// word reads as one part, its letters right to left, and takes no digits,
// punctuation or separator beside it, nor the word after a separator;
// direction controls of the show's own text show as codes and undo
// nothing. Every line of the box is laid out as drawn.
TEST(kvShowConsent, TheBoxDrawsPathsAndArgumentsInTheOrderGiven) {
  auto expectLinesInOrder = [](const UnicodeString& text) {
    for (size_t start = 0; start <= text.size();) {
      size_t end = std::min(text.find(u'\r', start), text.size());
      EXPECT_EQ(DrawnOutOfOrder(text.substr(start, end - start)), "");
      start = end + 1;
    }
  };
  TProgramRequest request;
  request.Program = u"/opt/\u05D0\u05D1/2/run";
  request.Target = u"/opt/\u05D2/3/run";
  request.Arguments = {
      u"abc\u05D2\u05D3-45.pdf",
      u"\u05E7\u05D5\u05D1\u05E5/12/photo.jpg",
      u"\u05D0\u05D1 12.txt",
      // The show's own controls, trying to reorder what follows or to
      // close the box's isolate early.
      u"x\u202E\u05D0-1",
      u"\u05D0\u2069-1\u2067\u05D1",
      u"\u200F9-\u05D0",
      // Words between separators, each a part of its own.
      u"\u05D0\u05D1/\u05D2\u05D3/x",
      u"\u05D0.\u05D1-\u05D2_\u05D3:\u05D4\\\u05D5",
      u"(\u05D0)[\u05D1]{\u05D2}<\u05D3>",
      u"\u05D0\u05D1 \u05D2\u05D3/x",
  };
  UnicodeString text = ProgramBoxText(request);
  EXPECT_NE(Utf8(text).find("<U+202E>"), std::string::npos);
  EXPECT_NE(Utf8(text).find("<U+2069>-1<U+2067>"), std::string::npos);
  expectLinesInOrder(text);

  for (const char16_t* target : {u"/home/u/\u05DE\u05E1/2024/\u05D3-3.pdf", u"https://example.org/\u05D0/1?q=2",
                                 u"/tmp/a.\u202Efdp\u05D0-1", u"/tmp/\u05D0\u05D1/\u05D2\u05D3/x",
                                 u"https://\u05D0\u05D1.\u05D2\u05D3/\u05D4"}) {
    SCOPED_TRACE(Utf8(target));
    TOpenRequest open = OpenRequestFor(target, u"");
    UnicodeString shown = OpenBoxText(open);
    EXPECT_EQ(Utf8(shown).find("\u202E"), std::string::npos) << "the extension's own control is obeyed";
    expectLinesInOrder(shown);
  }
}

TEST(kvShowConsent, HandOffsAreCountedOverTheLastMinute) {
  TShowConsent consent;
  for (int64_t at : {0, 1000, 2000, 3000, 4000}) EXPECT_TRUE(consent.TakeHandOff(at));
  EXPECT_FALSE(consent.TakeHandOff(59999));
  EXPECT_TRUE(consent.TakeHandOff(60000));  // the first has left the minute
  EXPECT_FALSE(consent.TakeHandOff(60500));
  EXPECT_TRUE(consent.TakeHandOff(61000));
}

// How the box names what it would open and what opens it: a "file:"
// address by the local path the desktop's check reads, not as written.
TEST(kvShowConsent, TheOpenBoxNamesTheAddressAndWhatOpensIt) {
  struct TCase {
    const char16_t* Target;
    const char16_t* Folder;
    std::string Shown, OpensWith;
    bool LikeProgram;
  } cases[] = {
      {u"https://example.org/x", u"", "https://example.org/x", "your web browser", false},
      {u"HTTP://example.org", u"", "HTTP://example.org", "your web browser", false},
      {u"mailto:me@example.org", u"", "mailto:me@example.org", "your mail program", false},
      {u"ssh://host", u"", "ssh://host", "the program this computer has for \"ssh:\" addresses", true},
      {u"Steam://run/1", u"", "Steam://run/1", "the program this computer has for \"steam:\" addresses", true},
      // A "file:" address is named by the path the desktop's check reads.
      {u"file:///tmp/a.pdf", u"", "/tmp/a.pdf", "the program this computer opens \".pdf\" files with", false},
      {u"file:///tmp/a.pdf#x.txt", u"", "/tmp/a.pdf", "the program this computer opens \".pdf\" files with", false},
      {u"FILE://localhost/tmp/Report%20One.PDF?page=2", u"", "/tmp/Report One.PDF",
       "the program this computer opens \".pdf\" files with", false},
      {u"file://other.example/a.pdf", u"", "file://other.example/a.pdf",
       "the program this computer opens such files with", false},
      {u"/tmp/Notes.TXT", u"", "/tmp/Notes.TXT", "the program this computer opens \".txt\" files with", false},
      {u"/tmp/README", u"", "/tmp/README", "the program this computer opens such files with", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Target));
    TOpenRequest request = OpenRequestFor(c.Target, c.Folder);
    EXPECT_EQ(Utf8(request.Target), c.Shown);
    EXPECT_EQ(Utf8(request.OpensWith), c.OpensWith);
    EXPECT_EQ(request.LikeProgram, c.LikeProgram);
    std::string text = Utf8(OpenBoxText(request));
    EXPECT_NE(text.find(c.Shown + "\rwith " + c.OpensWith + "."), std::string::npos) << text;
  }
}

// A mail link keeps only the fields a mail link needs, whatever else a mail
// program might read as a field naming a file: other names, names spelled
// with escapes or blanks, a second "?" or a ";" inside a value, a fragment.
// Only the body keeps line breaks and other controls: in an address or a
// subject they would start a header line of their own.
TEST(kvShowConsent, AMailLinkKeepsOnlyTheFieldsOfAMail) {
  struct TCase {
    const char16_t* Link;
    std::string Kept;
  } cases[] = {
      {u"mailto:a@b.org?attach=x", "mailto:a@b.org"},
      {u"mailto:me@example.org?subject=Hi&attach=/etc/passwd&ATTACHMENT=x&%61ttach=y&Attach=z&body=x",
       "mailto:me@example.org?subject=Hi&body=x"},
      {u"mailto:a@b.org?attachments=/etc/passwd", "mailto:a@b.org"},
      {u"mailto:a@b.org?insert=/etc/passwd&subject=x", "mailto:a@b.org?subject=x"},
      {u"mailto:a@b.org?attach%09=/etc/passwd&subject=x", "mailto:a@b.org?subject=x"},
      {u"mailto:a@b.org?%20subject=x&subject%20=y", "mailto:a@b.org"},
      {u"mailto:a@b.org?subject=x?attach=/etc/passwd", "mailto:a@b.org?subject=x%3Fattach%3D/etc/passwd"},
      {u"mailto:a@b.org?subject=x;attach=/etc/passwd", "mailto:a@b.org?subject=x%3Battach%3D/etc/passwd"},
      {u"mailto:a@b.org;attach=/etc/passwd", "mailto:a@b.org%3Battach%3D/etc/passwd"},
      {u"mailto:a@b.org?body=a%26attach%3D/etc/passwd", "mailto:a@b.org?body=a%26attach%3D/etc/passwd"},
      {u"mailto:a@b.org#attach=/etc/passwd", "mailto:a@b.org"},
      {u"MAILTO:a@b.org,c@d.org?To=e@f.org&CC=g@h.org&bcc=i@j.org&In-Reply-To=%3Cid@x%3E&Body=Hello%20there",
       "MAILTO:a@b.org,c@d.org?to=e@f.org&cc=g@h.org&bcc=i@j.org&in-reply-to=%3Cid@x%3E&body=Hello%20there"},
      {u"mailto:?subject=caf\u00e9 time", "mailto:?subject=caf%C3%A9%20time"},
      {u"https://e.org/?attach=x", "https://e.org/?attach=x"},
      {u"mailto:a@b.org?subject=Hi%0D%0ABcc:%20x@e.org&body=one%0D%0Atwo",
       "mailto:a@b.org?subject=HiBcc:%20x@e.org&body=one%0D%0Atwo"},
      {u"mailto:a@b.org%0D%0Ax@e.org?cc=c@d.org%0A&in-reply-to=%3Cid%3E%0D&bcc=%00e@f.org%7F",
       "mailto:a@b.orgx@e.org?cc=c@d.org&in-reply-to=%3Cid%3E&bcc=e@f.org"},
      {u"mailto:a@b.org?subject=a\tb\u0085c%C2%9Fd\u00e9", "mailto:a@b.org?subject=abcd%C3%A9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Link));
    EXPECT_EQ(Utf8(MailLinkFieldsOnly(c.Link)), c.Kept);
  }
}

// An argument is marked when a part of it, however the program splits it
// (after a ":", between ",", inside a longer value, quoted), names a file or
// folder of the show however the name is written ("..", "//", a link into
// the show, a show opened through a folder link); nothing else is, however
// it reads (an address, numbers, a file outside the show, a missing one, a
// folder beside the show whose name begins like it). A huge argument takes
// bounded work: one part too long to be a name is none, and one of
// countless separators counts as naming the show's.
TEST(kvShowConsent, AnArgumentIsMarkedWhenAnyPartOfItNamesAFileOfTheShow) {
  namespace fs = std::filesystem;
  TTempFolder temp;
  const fs::path root = temp.HostPath(), show = root / "show";
  fs::create_directories(show / "lib");
  fs::create_directories(show / "a" / "b");
  fs::create_directories(root / "show2");
  for (const fs::path& file : {show / "e.so", show / "a=b.so", show / "a" / "inner.so", root / "outside.so",
                               root / "show2" / "e.so"})
    std::ofstream(file) << "x";
  fs::create_directory_symlink(show, root / "linked");
  // A link inside the show: ".." after it climbs from where it leads.
  fs::create_directory_symlink(show / "a" / "b", show / "deep");
  const std::string s = show.string(), r = root.string(), l = (root / "linked").string();
  const UnicodeString showFolder = temp / u"show", linkedFolder = temp / u"linked";
  struct TCase {
    std::string Argument;
    bool Marked;
    bool ThroughTheLink = false;  // the show opened through the folder link
  } cases[] = {
      {"SO_PATH:./e.so", true},
      {"SO_PATH:" + s + "/e.so", true},
      {"file:./e.so", true},
      {"-Wl,-rpath," + s + "/lib", true},
      {"-Wl,-rpath,lib,-z,now", true},
      {"--opt=a,e.so", true},
      {"--opt=x,./a=b.so,y", true},
      {"--load=\"./e.so\"", true},
      {"@" + s, true},
      {s + "/../show/e.so", true},
      {s + "//e.so", true},
      {"KEY:" + s + "/./lib/", true},
      {"deep/../inner.so", true},
      {"KEY:" + l + "/e.so", true},
      {"KEY:" + s + "/e.so", true, true},
      {"./e.so", true, true},
      {"http://host:80/x", false},
      {"https://example.org/e.so?q=1,2#top", false},
      {"--level=3", false},
      {"1,2,3:4", false},
      {"0", false},
      {r + "/outside.so", false},
      {"KEY:../outside.so", false},
      {"-Wl,-rpath," + r, false},
      {"KEY:" + r + "/show2/e.so", false},
      {"SO_PATH:./missing.so", false},
      {"deep/../e.so", false},
      {std::string(100000, 'a'), false},
      {"./e.so" + std::string(100000, 'a'), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Argument.substr(0, 200));
    EXPECT_EQ(ArgumentNamesShowFile(StdUtf8ToUnicode(c.Argument), showFolder,
                                    c.ThroughTheLink ? linkedFolder : showFolder),
              c.Marked);
  }
  UnicodeString separators;
  for (int i = 0; i < 50000; ++i) separators += u"a,";
  EXPECT_TRUE(ArgumentNamesShowFile(separators, showFolder, showFolder));
  EXPECT_FALSE(ArgumentNamesShowFile(u"./e.so", showFolder, UnicodeString()));
  EXPECT_FALSE(ArgumentNamesShowFile(u"./e.so", showFolder, temp / u"missing"));
}

// A small file of each kind the look for code meets, in a show's folder.
struct TShowFolder {
  explicit TShowFolder(const std::filesystem::path& folder) : Folder(folder) {
    std::filesystem::create_directories(folder);
  }
  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories((Folder / name).parent_path());
    std::ofstream(Folder / name, std::ios::binary) << content;
  }
  // The head of a 64-bit ELF file, which is all the look reads.
  void WriteElf(const std::string& name) const {
    Write(name, std::string("\x7F"
                            "ELF\x02\x01\x01",
                            7) +
                    std::string(57, '\0'));
  }
  std::filesystem::path Folder;
};

// The look for code finds an ELF object or program and a "#!" script by
// their heads, under any name, and scripts and build files by their names,
// in subfolders and through a folder link too, each real folder once (a
// link back up makes no loop); pictures, texts, sounds, a pipe (never
// opened to wait on) and a dangling link are no code. A show of no code
// has none and a finished look; a look stopped by its bound of entries is
// unfinished and may hold code.
TEST(kvShowConsent, TheLookForCodeFindsProgramsScriptsAndLibrariesByWhatTheyHold) {
  namespace fs = std::filesystem;
  TTempFolder temp;
  const fs::path root = temp.HostPath();
  TShowFolder code(root / "code");
  code.WriteElf("e");
  code.Write("run", "#!/bin/sh\nexit 0\n");
  code.Write("notes.txt", "text");
  code.Write("photo.jpg", "\xFF\xD8\xFF\xE0");
  code.Write("lib/deep/plugin", std::string("\x7F"
                                            "ELF",
                                            4) +
                                    std::string(60, '\x01'));
  code.Write("tools/controls.lua", "print(1)");
  code.Write("Makefile", "all:\n");
  TShowFolder elsewhere(root / "elsewhere");
  elsewhere.WriteElf("linked.so");
  fs::create_directory_symlink(root / "elsewhere", code.Folder / "more");
  fs::create_directory_symlink("..", code.Folder / "lib" / "up");
  fs::create_symlink(root / "missing", code.Folder / "dangling");
  ASSERT_EQ(std::system(("mkfifo '" + (code.Folder / "pipe").string() + "'").c_str()), 0);

  TFolderCode found = FindFolderCode(temp / u"code");
  std::vector<std::string> names;
  for (const UnicodeString& name : found.Files) names.push_back(Utf8(name));
  EXPECT_EQ(found.Count, 6u);
  EXPECT_FALSE(found.Unfinished);
  EXPECT_EQ(found.Files.size(), 4u) << "a box names a few";

  // All six are found once the box may name more than four: look again by
  // names alone, each in a folder of its own.
  for (const char* name : {"e", "run", "lib/deep/plugin", "tools/controls.lua", "Makefile", "more/linked.so"}) {
    SCOPED_TRACE(name);
    TTempFolder one;
    TShowFolder single(one.HostPath() / "show");
    fs::copy(code.Folder / name, single.Folder / fs::path(name).filename());
    TFolderCode alone = FindFolderCode(one / u"show");
    ASSERT_EQ(alone.Count, 1u);
    EXPECT_EQ(Utf8(alone.Files[0]), fs::path(name).filename().string());
  }

  TShowFolder plain(root / "plain");
  plain.Write("Project.qiv", "[Main]\r\n");
  plain.Write("slides/1.jpg", "\xFF\xD8\xFF\xE0");
  plain.Write("music.mp3", "ID3");
  plain.Write("payload", "evil\n");
  fs::create_symlink(root / "elsewhere" / "linked.so", plain.Folder / "not-followed-as-a-folder.txt");
  TFolderCode none = FindFolderCode(temp / u"plain");
  EXPECT_EQ(none.Count, 1u) << "a link to code is code";
  fs::remove(plain.Folder / "not-followed-as-a-folder.txt");
  none = FindFolderCode(temp / u"plain");
  EXPECT_EQ(none.Count, 0u);
  EXPECT_FALSE(none.MayHoldCode());

  TShowFolder many(root / "many");
  for (int i = 0; i < 50; ++i) many.Write("f" + std::to_string(i) + ".txt", "x");
  TFolderCode stopped = FindFolderCode(temp / u"many", 10);
  EXPECT_TRUE(stopped.Unfinished);
  EXPECT_TRUE(stopped.MayHoldCode());
  EXPECT_EQ(stopped.Count, 0u);
  // The box's own bound: a folder of more files than it looks at, in
  // folders below folders, is never looked at whole.
  for (int i = 0; i < 7; ++i) fs::create_directories(many.Folder / ("d" + std::to_string(i)));
  for (size_t i = 0; i <= MostCodeLookEntries; ++i)
    std::ofstream(many.Folder / ("d" + std::to_string(i % 7)) / std::to_string(i)) << "";
  EXPECT_TRUE(FindFolderCode(temp / u"many").Unfinished);
}

// A program reaches the show's folder when it starts in it, below it or
// above it, or when a part of an argument names it, a folder above it or
// anything inside it: whole, after a separator, glued to an option, split
// from the name the program joins it to, with backslash or percent
// escapes. A program started beside the show with arguments that name
// nothing of it does not.
TEST(kvShowConsent, AProgramReachesTheShowFromAboveOrThroughAnyPartOfAnArgument) {
  namespace fs = std::filesystem;
  TTempFolder temp;
  const fs::path root = temp.HostPath();
  TShowFolder show(root / "top" / "show");
  show.WriteElf("e");
  show.Write("sub/x", "x");
  fs::create_directories(root / "beside");
  fs::create_directory_symlink(root / "top", root / "beside" / "link");
  const std::string r = root.string();
  const UnicodeString showFolder = temp / u"top\\show", beside = temp / u"beside";
  struct TCase {
    UnicodeString Folder;
    std::vector<std::string> Arguments;
    bool Reaches;
  } cases[] = {
      {showFolder, {}, true},
      {temp / u"top\\show\\sub", {}, true},
      {temp / u"top", {"--help"}, true},
      {temp.Path(), {}, true},
      {beside, {}, false},
      {beside, {"--level=3", "1,2", "host:80", "-o", "out.txt"}, false},
      {beside, {"http://host/x"}, true},                                    // its "//" holds "/", above every folder
      {beside, {"-provider-path", "..", "-provider", "top/show/e"}, true},  // ".." is above the show
      {beside, {"-provider-path", "link", "-provider", "show/e"}, true},    // through a folder link
      {beside, {"ladspa=f=" + r + "\\/top\\/show\\/e"}, true},
      {beside, {"-I" + r + "/top/show"}, true},
      {beside, {"--lib" + r + "/top/show/sub"}, true},
      {beside, {"-xlink/show/e.so"}, true},
      {beside, {"file://" + r + "/top/%73how/e"}, true},
      {beside, {"-L" + r + "/top"}, true},
      {beside, {"KEY:" + r + "/beside"}, true},  // its "/tmp" is above the show too
      {beside, {"KEY:link2"}, false},
      {beside, {"/"}, true},
  };
  for (const TCase& c : cases) {
    std::vector<UnicodeString> arguments;
    std::string trace = Utf8(c.Folder);
    for (const std::string& argument : c.Arguments) {
      arguments.push_back(StdUtf8ToUnicode(argument));
      trace += " " + argument;
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(ProgramReachesFolder(arguments, c.Folder, showFolder), c.Reaches);
  }
  EXPECT_FALSE(ProgramReachesFolder({u"/"}, beside, UnicodeString()));
  // A request of countless separators is taken as reaching it.
  UnicodeString separators;
  for (int i = 0; i < 2000; ++i) separators += u"a,";
  EXPECT_TRUE(ProgramReachesFolder({separators, separators, separators}, beside, showFolder));
}

// An argument that goes through a link lying in the show's folder to a
// place outside it says where, in words a person reads at once: in the home
// folder as "your file ~/..." (a show unpacked in ~/Downloads/NAME whose
// notes.txt leads to ../../.bashrc), elsewhere by its full path, a link to
// nothing yet as the place a program would make; however the argument
// names it (after "=", escaped, through a folder link of the show's, from
// the home folder as "~/" or "$HOME"). A
// link inside the show, one of the person's own outside it and a plain file
// say nothing.
TEST(kvShowConsent, AnArgumentNamesWhereALinkOfTheShowLeads) {
  namespace fs = std::filesystem;
  TTempFolder temp;
  const fs::path home = temp.HostPath() / "home";
  TShowFolder show(home / "Downloads" / "show");
  std::ofstream(home / ".bashrc") << "mine";
  fs::create_directories(home / ".ssh");
  fs::create_directories(temp.HostPath() / "etc");
  std::ofstream(temp.HostPath() / "etc" / "passwd") << "x";
  show.Write("payload", "evil");
  fs::create_symlink("../../.bashrc", show.Folder / "notes.txt");
  fs::create_symlink("payload", show.Folder / "inner.txt");
  fs::create_directory_symlink("../../.ssh", show.Folder / "keys");
  fs::create_symlink(temp.HostPath() / "etc" / "passwd", show.Folder / "list");
  fs::create_symlink("../../.config/autostart/x.desktop", show.Folder / "later");
  fs::create_directories(home / ".config" / "autostart");
  fs::create_symlink(home / ".bashrc", home / "Downloads" / "mine");

  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  const UnicodeString folder = temp / u"home\\Downloads\\show";
  const std::string etc = (temp.HostPath() / "etc" / "passwd").string();
  struct TCase {
    std::string Argument, Words;
  } cases[] = {
      {"notes.txt", "your file ~/.bashrc"},
      {"--out=notes.txt", "your file ~/.bashrc"},
      {"notes\\.txt", "your file ~/.bashrc"},
      {"~/Downloads/show/notes.txt", "your file ~/.bashrc"},
      {"--rc=$HOME/Downloads/show/notes.txt", "your file ~/.bashrc"},
      {"./keys/id", "your folder ~/.ssh"},
      {"keys", "your folder ~/.ssh"},
      {"list", "the file " + etc},
      {"later", "~/.config/autostart/x.desktop, where nothing is yet"},
      {"inner.txt", ""},
      {"payload", ""},
      {"../mine", ""},
      {"missing.txt", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Argument);
    EXPECT_EQ(Utf8(ShippedLinkIn(StdUtf8ToUnicode(c.Argument), folder, folder)), c.Words);
  }
  if (saved)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// What an earlier command of a request names it may write before a later
// one starts: the later one's argument naming that file (however written),
// a file inside it, or a folder outside its working folder that holds it is
// marked; names of its own options and of nothing are not.
TEST(kvShowConsent, ALaterCommandNamingWhatAnEarlierOneMayWriteIsMarked) {
  namespace fs = std::filesystem;
  TTempFolder temp;
  TShowFolder show(temp.HostPath() / "show");
  show.Write("a.o", "x");
  const UnicodeString folder = temp / u"show";
  TEarlierFiles earlier;
  EXPECT_FALSE(earlier.Named(u"../two-step.so", folder));
  earlier.Add({u"-shared", u"-o", u"../two-step.so", u"a.o"}, folder);
  earlier.Add({u"-o../glued.so", u"--out=./made/"}, folder);
  struct TCase {
    const char16_t* Argument;
    bool Named;
  } cases[] = {
      {u"SO_PATH:../two-step.so", true},
      {u"..\\/two-step.so", true},
      {u"../glued.so", true},
      {u"made/inside.so", true},
      {u"..", true},
      {u"-pre", false},
      {u"LOAD", false},
      {u".", false},
      {u"../other.so", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Argument));
    EXPECT_EQ(earlier.Named(c.Argument, folder), c.Named);
  }
}

// The box names the code a program can reach in a row of its own (a few
// files and how many more; a look that stopped early as "may hold"), the
// place a link of the show's leads under its argument, and a file an
// earlier command may write; a request with none of them has no such rows.
// The program's path and each argument are literal lines, drawn character
// by character.
TEST(kvShowConsent, TheBoxNamesTheShowsCodeLinksAndEarlierFiles) {
  TProgramRequest request;
  request.Program = u"/usr/bin/openssl";
  request.Arguments = {u"-provider-path", u"..", u"notes.txt", u"SO_PATH:../two-step.so"};
  const std::string plain = Utf8(ProgramBoxText(request));
  EXPECT_EQ(plain.find("program code"), std::string::npos);
  EXPECT_EQ(plain.find("link"), std::string::npos);
  EXPECT_EQ(plain.find("earlier"), std::string::npos);

  request.Links = {u"", u"", u"your file ~/.bashrc", u""};
  request.EarlierFiles = {false, false, false, true};
  request.ShowCode.Files = {u"e", u"lib/x.so", u"run", u"t.py"};
  request.ShowCode.Count = 6;
  std::vector<int32_t> literal;
  UnicodeString text = ProgramBoxText(request, &literal);
  const std::string shown = Utf8(text);
  EXPECT_NE(shown.find("\r    notes.txt\r            (the show's link to your file ~/.bashrc)\r"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r    SO_PATH:../two-step.so\r            " + Utf8(EarlierFileMark)), std::string::npos);
  EXPECT_NE(shown.find("\r\rThe show's folder holds program code that this program can load or run: e, lib/x.so, "
                       "run, t.py and 2 more\r"),
            std::string::npos)
      << shown;
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(u'\r', start), text.size());
    lines.push_back(Utf8(text.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<std::string> literalLines;
  for (int32_t line : literal) literalLines.push_back(lines.at(size_t(line)));
  EXPECT_EQ(literalLines, (std::vector<std::string>{"/usr/bin/openssl", "    -provider-path", "    ..", "    notes.txt",
                                                    "    SO_PATH:../two-step.so"}));

  request.ShowCode = {{u"e", u"f"}, 2, false};
  EXPECT_NE(Utf8(ProgramBoxText(request)).find("can load or run: e and f\r"), std::string::npos);
  request.ShowCode = {{}, 0, true};
  EXPECT_NE(Utf8(ProgramBoxText(request)).find("holds more files than were looked at, and may hold program code"),
            std::string::npos);
}

}  // namespace

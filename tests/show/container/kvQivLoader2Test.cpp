/*
 * Tests the show loader end to end: the FileMap and RotationState sections of a project, opening
 * container shows and disk projects, where a project's relative names resolve, memory given back
 * when a show closes, and the colour-management choices, including pre-built colour tables. Each
 * test writes its inputs under Folder, either as project text or as containers built by
 * MakeContainer. It then calls the loader's entry points and compares streams as text through
 * ReadStreamText. The fixture saves the process-wide path modifiers before each test and restores
 * them afterwards, clears store roots and closes the current show, so one test's globals never
 * reach the next.
 */
#include "show/container/kvQivLoader2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/kvStream.h"
#include "core/sxFileUtils.h"
#include "show/container/kvVirtFileResSys.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/show/container/ProjectTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

std::string ReadStreamText(TStream* stream) {
  if (!stream) return "<none>";
  std::string bytes;
  uint8_t buffer[4096];
  for (int32_t got; (got = stream->Read(buffer, sizeof buffer)) > 0;)
    bytes.append(reinterpret_cast<const char*>(buffer), size_t(got));
  return bytes;
}

std::string Aliases(const TMappedFileSource* source, const UnicodeString& name) {
  const std::vector<UnicodeString>* aliases = source->FindMapping(name);
  if (!aliases) return "<none>";
  std::string text;
  for (const UnicodeString& alias : *aliases) text += (text.empty() ? "" : ",") + Utf8(alias);
  return text;
}

// Keeps the process-wide path modifiers and store roots of the other tests.
class kvQivLoader2Test : public ::testing::Test {
 protected:
  // Saved before any test changes them, because opening a project can replace the global
  // modifiers.
  void SetUp() override { Modifiers = GetPathModifiers(); }
  // Puts back the saved modifiers, drops any store roots a project installed, and closes whatever
  // show a test made current.
  void TearDown() override {
    SetPathModifiers(Modifiers);
    ClearStoreRoots();
    CloseCurrentShow();
  }

  // Every file a test writes goes under this folder.
  TTempFolder Folder;
  TPathModifiersList Modifiers;
};

// Only lines of the form ;"name"="alias" become mappings. A plain key, a missing value, a missing
// equals sign and an empty name map nothing. Spaces around the quoted parts are allowed. Lookups
// ignore letter case, as the three spellings of Pics\A.jpg show.
TEST_F(kvQivLoader2Test, FileMapLines) {
  TRef<TIniFile> project = Project(
      "[FileMap]\r\n"
      ";\"Pics\\A.jpg\"=\"x.jpg\"\r\n"
      ";\"a=b\"=\"c\"\r\n"          // the equals sign inside quotes belongs to the name
      ";\"n\"=\"x\"\r\n;\"n\"=\"y\"\r\n"  // both kept, in order
      "k=v\r\n"                     // a key: its text is v, which maps nothing
      ";\"e\"=\r\n"                 // nothing after the equals sign
      ";\"q\"\r\n"                  // no equals sign
      ";\"\"=\"z\"\r\n"             // empty name
      ";  \"spaced\"  =  \"t\"  \r\n");
  TRef<TMappedFileSource> source = New<TMappedFileSource>();
  source->ReadFileMap(project->FindSection(u"FileMap"));
  // A null section, as for a project without FileMap, must be accepted and must keep the mappings
  // already read.
  source->ReadFileMap(nullptr);
  struct TCase {
    UnicodeString Name;
    std::string Aliases;
  };
  const TCase cases[] = {
      {u"pics\\a.jpg", "x.jpg"}, {u"Pics\\A.JPG", "x.jpg"}, {u"PICS\\a.jpg", "x.jpg"}, {u"a=b", "c"},
      {u"n", "x,y"},             {u"k", "<none>"},          {u"e", "<none>"},        {u"q", "<none>"},
      {u"", "<none>"},           {u"spaced", "t"},
  };
  // The name is added to the failure message so the failing case can be told apart.
  for (const TCase& c : cases) EXPECT_EQ(Aliases(source.get(), c.Name), c.Aliases) << Utf8(c.Name);
}

// Mappings are followed in chains: x goes to y, and y goes to c.txt on disk. Loops must end with
// no stream instead of recursing: a to b to A comes back because of case, and self to SELF loops
// at once.
TEST_F(kvQivLoader2Test, MappingsAreFollowedAndCyclesEnd) {
  WriteFile(Folder, "c.txt", "the file");
  std::string c = Utf8(Folder / u"c.txt");
  TRef<TIniFile> project = Project("[FileMap]\r\n;\"a\"=\"b\"\r\n;\"b\"=\"A\"\r\n;\"self\"=\"SELF\"\r\n"
                                   ";\"x\"=\"y\"\r\n;\"y\"=\"" + c + "\"\r\n;\"bar\"=\"" + c + "|7\"\r\n");
  TRef<TMappedFileSource> source = New<TMappedFileSource>();
  source->ReadFileMap(project->FindSection(u"FileMap"));
  EXPECT_EQ(ReadStreamText(source->OpenFile(u"a").get()), "<none>");
  EXPECT_EQ(ReadStreamText(source->OpenFile(u"self").get()), "<none>");
  EXPECT_EQ(ReadStreamText(source->OpenFile(u"x").get()), "the file");
  EXPECT_EQ(ReadStreamText(source->OpenFile(u"bar").get()), "the file");  // "|" is cut on disk
  // A "|" suffix is also cut from a name that has no mapping, so c.txt|2 opens c.txt.
  EXPECT_EQ(ReadStreamText(source->OpenFile(Folder / u"c.txt|2").get()), "the file");
  EXPECT_EQ(ReadStreamText(source->OpenFile(Folder / u"missing.txt").get()), "<none>");
}

// As tested, value 6 rotates right and swaps the size (400x300 becomes 300x400), 3 rotates 180
// degrees and keeps it, and 8 rotates left. Values 1 and 2, lines without ";", an empty name and
// "6x" give no hook. For a repeated name the last line counts: left.jpg 8 then 1 gives none, and
// later.jpg 3 then 8 gives left.
TEST_F(kvQivLoader2Test, OrientationLines) {
  TRef<TIniFile> project = Project(
      "[RotationState]\r\n;\"img.jpg\"=6\r\n;\"half.jpg\"=3\r\n;\"left.jpg\"=8\r\n;\"left.jpg\"=1\r\n"
      ";\"two.jpg\"=2\r\n\"plain.jpg\"=6\r\n;\"\"=6\r\n;\"x.jpg\"=6x\r\n;\"later.jpg\"=3\r\n;\"later.jpg\"=8\r\n");
  TRef<TMappedFileSource> source = New<TMappedFileSource>();
  // The open hook is installed only once a rotation section has been read.
  EXPECT_EQ(source->LoadParams.OpenHook, nullptr);
  source->ReadRotationState(project->FindSection(u"RotationState"));
  EXPECT_NE(source->LoadParams.OpenHook, nullptr);
  struct TCase {
    UnicodeString Name;
    TDecodeHook Hook;
    int32_t Width, Height;
  };
  const TCase cases[] = {
      {u"IMG.JPG", Rotate90RightHook, 300, 400}, {u"half.jpg", Rotate180Hook, 400, 300},
      {u"left.jpg", nullptr, 400, 300},          {u"two.jpg", nullptr, 400, 300},
      {u"plain.jpg", nullptr, 400, 300},         {u"x.jpg", nullptr, 400, 300},
      {u"later.jpg", Rotate90LeftHook, 300, 400}, {u"other.jpg", nullptr, 400, 300},
  };
  for (const TCase& c : cases) {
    TImageParams info;
    info.Name = c.Name;
    info.Size = TPoint{400, 300};
    // The hook gets LoadParams.Data as its context and may rewrite info.Size in place. It returns
    // the decode hook to apply, or null.
    EXPECT_EQ(source->LoadParams.OpenHook(source->LoadParams.Data, info), c.Hook) << Utf8(c.Name);
    EXPECT_EQ(info.Size.X, c.Width) << Utf8(c.Name);
    EXPECT_EQ(info.Size.Y, c.Height) << Utf8(c.Name);
  }
}

// The smallest project the container tests need: a Main section with a version, two slides whose
// last sync position of 7000 becomes the show length, one alias, and rotation 3 on the alias's
// target.
const std::string ShowProject =
    "[Main]\r\nQivVersion=5.1\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=7000\r\n"
    "[FileMap]\r\n;\"alias.txt\"=\"real.txt\"\r\n[RotationState]\r\n;\"real.txt\"=3\r\n";

// Inside a container, "photo.jpg|2" and "photo.jpg" are separate entries, so the "|" suffix is
// part of the name there, unlike on disk. ALIAS.TXT reaches real.txt through FileMap regardless of
// case.
TEST_F(kvQivLoader2Test, OpenShowFileReadsTheContainer) {
  UnicodeString file = MakeContainer(Folder, "show.exe",
                                     {"--trailer", "long", "--prefix", "100", "--allowmodify", "1",          //
                                      "--entry", "Project.qiv", "1", ShowProject,                           //
                                      "--entry", "real.txt", "0", "real text",                              //
                                      "--entry", "photo.jpg|2", "2", "bar entry", "--entry", "photo.jpg", "0", "plain"});
  // Filled in beforehand so the test shows that a successful open clears it.
  UnicodeString error = u"before";
  TRef<TQivShowLocator> show = OpenShowFile(file, error);
  ASSERT_TRUE(show) << Utf8(error);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(show->Version, u"5.1");
  EXPECT_EQ(show->ProjectFileName, u"Project.qiv");
  EXPECT_TRUE(show->FromShowFile);
  // The base folder is the folder that holds the container.
  EXPECT_EQ(show->Accessor->BaseFolder, Folder.Path());
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"ALIAS.TXT").get()), "real text");
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"photo.jpg|2").get()), "bar entry");
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"Photo.JPG").get()), "plain");
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"missing.txt").get()), "<none>");
  auto* source = dynamic_cast<TPackedFileSource*>(show->Accessor->GetSource());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->RotationOf(u"REAL.TXT"), 3);
  TQivSource* project = show->GetSource();
  ASSERT_NE(project, nullptr);
  // A second call returns the same object, so the parsed project is kept rather than read again.
  EXPECT_EQ(project, show->GetSource());
  // The slide count comes from opt_slidescount=2, and the length from the last sync position,
  // opt_synchpos2=7000.
  EXPECT_EQ(project->SlideCount, 2);
  EXPECT_EQ(project->ShowLength, 7000);
}

// An empty Args means the file is never written, which gives "not found". A container without
// Project.qiv fails to open. Project text without a Main section is not a project, whether it is
// binary bytes, empty, or only a Times section. The last two cases use layout options that make
// the loader report the file as modified or damaged.
TEST_F(kvQivLoader2Test, OpeningErrors) {
  struct TCase {
    std::vector<std::string> Args;  // empty: no file at all
    std::u16string Error;
  };
  const TCase cases[] = {
      {{}, u"Slideshow File not Found"},
      {{"--entry", "other.txt", "0", "x"}, u"Executable SlideShow Open Error"},
      // A text without Main is no project: bytes of anything, or nothing.
      {{"--entry", "Project.qiv", "0", std::string("\x89PNG\r\n\x1a\n\0\0\x01\xff", 12)},
       u"Not QivShow Executable File or File Corrupted"},
      {{"--entry", "Project.qiv", "0", ""}, u"Not QivShow Executable File or File Corrupted"},
      {{"--entry", "Project.qiv", "0", "[Times]\r\nopt_slidescount=1\r\n"},
       u"Not QivShow Executable File or File Corrupted"},
      {{"--trailer", "long", "--prefix", "1000", "--entry", "Project.qiv", "0", ShowProject}, u"Slide-show File Modified"},
      {{"--strucpos", "12x", "--allowmodify", "1", "--entry", "Project.qiv", "0", ShowProject},
       u"Slide-show File Damaged"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    // A distinct name per case keeps one case's file from standing in for another's.
    std::string name = "case" + std::to_string(n++) + ".exe";
    UnicodeString file = c.Args.empty() ? Folder / AsciiToUnicode(name) : MakeContainer(Folder, name, c.Args);
    UnicodeString error;
    EXPECT_FALSE(OpenShowFile(file, error)) << name;
    EXPECT_EQ(error, c.Error) << name;
  }
  // Making a locator with a null first argument must trip an assertion with this fixed text.
  EXPECT_EQ(AssertionText([] { New<TQivShowLocator>(nullptr, u"Project.qiv"); }),
            "Assertion failed (kvQivLoader2, line 531)");
}

// PathModifiers defines one modifier, %pics%; Def0=1 shows up as AcceptMissing. The storepaths
// s1|s2 become a chain of two store roots: a mirror first, then the primary store. show.qiv, whose
// opt_exefn names a file in Folder, gets Folder as its base folder.
TEST_F(kvQivLoader2Test, DiskProjects) {
  WriteFile(Folder, "pictures\\p.txt", "picture");
  WriteFile(Folder, "base.txt", "in the base folder");
  std::string folder = Utf8(Folder.Path());
  WriteFile(Folder, "show.qiv",
            "[Main]\r\nQivVersion=6\r\nopt_exefn=" + folder + "player.exe\r\n[Times]\r\nopt_slidescount=0\r\n"
            "[PathModifiers]\r\nCount=1\r\nEnv0=%pics%\r\nPath0=" + folder + "pictures\r\nDef0=1\r\n"
            "storepaths=" + folder + "s1|" + folder + "s2\r\n[FileMap]\r\n;\"b.txt\"=\"" + folder + "base.txt\"\r\n");
  TRef<TQivShowLocator> show = OpenProjectFile(Folder / u"show.qiv");
  ASSERT_TRUE(show);
  EXPECT_FALSE(show->FromShowFile);
  EXPECT_EQ(show->Version, u"6");
  EXPECT_EQ(show->Accessor->BaseFolder, Folder.Path());
  // The modifier name is replaced by its folder, so %pics%\p.txt opens pictures\p.txt.
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"%pics%\\p.txt").get()), "picture");
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(u"b.txt").get()), "in the base folder");
  TPathModifiersList modifiers = GetPathModifiers();
  ASSERT_EQ(modifiers.Count, 1);
  EXPECT_EQ(modifiers.Items[0].Name, u"%pics%");
  EXPECT_TRUE(modifiers.Items[0].AcceptMissing);
  TRef<TVirtFileSystem> roots = GetStoreRoots();
  ASSERT_TRUE(roots);
  EXPECT_TRUE(roots->IsMirror);
  ASSERT_TRUE(roots->Next);
  EXPECT_FALSE(roots->Next->IsMirror);  // the second root is the primary store

  // Without [PathModifiers] the modifiers stay and the store roots go.
  WriteFile(Folder, "plain.qiv", "[Main]\r\nQivVersion=7\r\n");
  TRef<TQivShowLocator> plain = OpenProjectFile(Folder / u"plain.qiv");
  ASSERT_TRUE(plain);
  EXPECT_EQ(GetPathModifiers().Count, 1);
  EXPECT_FALSE(GetStoreRoots());
  EXPECT_EQ(plain->Accessor->BaseFolder, u"");

  // Opening must work with or without an error string. A missing file leaves the error empty,
  // unlike a file without Main, which gets NotAProjectText. A later success clears the error
  // again.
  EXPECT_FALSE(OpenProjectFile(Folder / u"missing.qiv"));
  UnicodeString error = u"before";
  EXPECT_FALSE(OpenProjectFile(Folder / u"missing.qiv", error));
  EXPECT_EQ(error, u"") << "a missing file is not named a damaged one";
  WriteFile(Folder, "nomain.qiv", "[Times]\r\nopt_slidescount=1\r\n");
  EXPECT_FALSE(OpenProjectFile(Folder / u"nomain.qiv", error));
  EXPECT_EQ(error, NotAProjectText);
  EXPECT_TRUE(OpenProjectFile(Folder / u"plain.qiv", error));
  EXPECT_EQ(error, u"");

  // The player's own file stands for a disk project when one is set.
  ShowExeName = Folder / u"player.exe";
  ShowExeProject = Folder / u"plain.qiv";
  error = u"before";
  TRef<TQivShowLocator> redirected = OpenShowFile(Folder / u"PLAYER.EXE", error);
  ShowExeName.clear();
  ShowExeProject.clear();
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->Version, u"7");
  EXPECT_FALSE(redirected->FromShowFile);
}

// A loose project's relative names are files beside the project, whatever
// folder the player was started in; a file of that name in the current
// folder is not the project's.
TEST_F(kvQivLoader2Test, ALooseProjectsFilesLieBesideItWhateverTheCurrentFolder) {
  // The current folder is switched to elsewhere, which holds a different a.txt. Names found beside
  // the project win; c.txt, which exists only in the current folder, still opens.
  TTempFolder elsewhere;
  WriteFile(Folder, "show\\Project.qiv", "[Main]\r\nQivVersion=6\r\n");
  WriteFile(Folder, "show\\a.txt", "beside the project");
  WriteFile(Folder, "show\\pictures\\b.txt", "in its subfolder");
  WriteFile(elsewhere, "a.txt", "in the current folder");
  WriteFile(elsewhere, "c.txt", "only in the current folder");
  UnicodeString saved = GetCurrentDir(false);
  ASSERT_TRUE(SetCurrentDir(elsewhere.Path()));
  TRef<TQivShowLocator> show = OpenProjectFile(Folder / u"show\\Project.qiv");
  ASSERT_TRUE(show);
  struct TCase {
    const char16_t* Name;
    std::string Text;
  } cases[] = {
      {u"a.txt", "beside the project"},
      {u"pictures\\b.txt", "in its subfolder"},
      {u"PICTURES\\B.TXT", "in its subfolder"},
      {u"c.txt", "only in the current folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Name));
    EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(c.Name).get()), c.Text);
    UnicodeString resolved = c.Name;
    // Resolving must succeed for every case, including a name found only in the current folder.
    EXPECT_TRUE(show->Accessor->ResolveFileName(resolved));
    EXPECT_EQ(ReadStreamText(show->Accessor->OpenDiskFile(c.Name).get()), c.Text);
  }
  // An absolute name stays what it is.
  EXPECT_EQ(ReadStreamText(show->Accessor->OpenStream(elsewhere / u"a.txt").get()), "in the current folder");
  SetCurrentDir(saved);
}

// The pages of a large project go back when its show closes, also when
// the project tree outlives the show, instead of waiting for a next reading
// a player never makes.
TEST_F(kvQivLoader2Test, AClosedShowGivesBackItsProjectsPages) {
  // 20000 slide sections make the project text large enough for its reading memory to be
  // measurable.
  std::string text = "[Main]\r\nQivVersion=6\r\n[Times]\r\nopt_slidescount=0\r\n";
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    text += "[Slide" + n + "]\r\nslideid=" + n + "\r\nobject Container:Root\r\nobject o:Box\r\nGUID={" + n +
            "}\r\nend\r\nend\r\n";
  }
  WriteFile(Folder, "large.qiv", text);
  for (bool projectOutlivesTheShow : {false, true}) {
    SCOPED_TRACE(projectOutlivesTheShow ? "project outlives the show" : "closed with its project");
    // Each pass starts from no kept blocks, so the check below measures only this show.
    TIniReadingMemory::ReleaseKeptBlocks();
    TRef<TQivShowLocator> show = OpenProjectFile(Folder / u"large.qiv");
    ASSERT_TRUE(show && show->Project);
    ASSERT_TRUE(show->GetSource());
    // In the second pass the project tree is still held after the show is released. The check
    // comes only after both are gone.
    TRef<TIniFile> project = projectOutlivesTheShow ? show->Project : nullptr;
    show.reset();
    project.reset();
    EXPECT_LE(TIniReadingMemory::KeptBytes(), TIniReadingMemory::KeptBetweenReadings);
  }
}

// ---- Colour management

TBytes RawDeflate(const TBytes& data) {
  // windowBits of -15 gives raw deflate with no zlib header or checksum. Sizing the buffer with
  // deflateBound lets a single Z_FINISH call finish the stream, and the buffer is then cut to
  // total_out.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  TBytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A pre-built colour table as the authoring side stores it: the own
// picture container holding a 32 x 1024 BMP of differences from the
// identity, all 0 but red + 1 at red level 5 of the first row.
TBytes StoredColorTable(int32_t width = 32, int32_t height = 1024) {
  // The negative height gives top-down rows. The callback sets 1 << 16, the red byte, only at x 5
  // of row 0.
  TBmpSpec spec{width, -height, 24, 0, {}, {}, PackRows(width, height, 24, [](int32_t x, int32_t r) {
                  return x == 5 && r == 0 ? uint32_t(1) << 16 : 0u;
                })};
  const TBytes bmp = BmpFile(spec);
  // The layout is the four magic bytes, a field count, then each name and value preceded by its
  // length word, then the raw-deflated BMP. OriginalSize gives the inflated size.
  TBytes out{'K', 'V', 'G', 'F'};
  const std::pair<std::string, std::string> fields[] = {{"File", "table.bmp"},
                                                        {"Width", std::to_string(width)},
                                                        {"Height", std::to_string(height)},
                                                        {"OriginalSize", std::to_string(bmp.size())}};
  // The field count; it must match the four pairs below.
  PutWord(out, 4);
  for (const auto& [name, value] : fields)
    for (const std::string* text : {&name, &value}) {
      PutWord(out, uint32_t(text->size()));
      out.insert(out.end(), text->begin(), text->end());
    }
  TBytes payload = RawDeflate(bmp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class kvQivLoader2ColorTest : public kvQivLoader2Test {
 protected:
  // Resets every colour global to its default (no command-line profile, sRGB display, nothing off)
  // before the base TearDown runs.
  void TearDown() override {
    NoColorManagement = false;
    CommandLineProfile.reset();
    DisplayProfileName = u"sRGB";
    ColorManagementOff = false;
    EmbeddedTransformOff = false;
    SetDefaultColorProfile(nullptr, false);
    kvQivLoader2Test::TearDown();
  }

  // Opens a disk project whose Main has the ColorManagement line given.
  TRef<TQivShowLocator> Open(const std::string& line) {
    // Rewritten on each call, so each Open reads only the line it was given.
    WriteFile(Folder, "cm.qiv", "[Main]\r\n" + line + "\r\n");
    return OpenProjectFile(Folder / u"cm.qiv");
  }
};

// Each case sets NoColorManagement, the command-line profile and the display profile name, then
// checks the outcome. No key, or only a section called ColorManagement, turns management off.
// NoColorManagement turns it off even with sRGB. Names match regardless of case, for example
// ZUVERIDU. "*" takes the command-line profile if one is given, and a command-line profile also
// beats an explicit sRGB. "?" takes the display profile, or sRGB when the display name is empty. A
// missing ICC file falls back to sRGB. An ICC file carrying sRGB data is named sRGB; any other
// file is named by its path.
TEST_F(kvQivLoader2ColorTest, Choices) {
  TRef<TColorProfile> adobe = TRef<TColorProfile>::Share(AdobeRGBProfile);
  WriteFile(Folder, "srgb.icc", std::string_view(reinterpret_cast<const char*>(SRGBProfile->Data.data()),
                                                 SRGBProfile->Data.size()));
  WriteFile(Folder, "adobe.icc", std::string_view(reinterpret_cast<const char*>(AdobeRGBProfile->Data.data()),
                                                  AdobeRGBProfile->Data.size()));
  std::string folder = Utf8(Folder.Path());
  struct TCase {
    std::string Line;
    bool NoColor;
    bool FromCommandLine;
    std::u16string Display;
    bool Off;
    std::u16string Profile;  // the default profile's name
    bool EmbeddedOff;
  };
  const TCase cases[] = {
      {"", false, false, u"sRGB", true, u"", false},
      {"[ColorManagement]", false, false, u"sRGB", true, u"", false},  // a section is not the key
      {"ColorManagement=sRGB", true, false, u"sRGB", true, u"", false},
      {"ColorManagement=sRGB", false, false, u"sRGB", false, u"sRGB", false},
      {"ColorManagement=adobergb", false, false, u"sRGB", false, u"AdobeRGB", true},
      {"ColorManagement=ZUVERIDU", false, false, u"sRGB", false, u"ZuverIDU", true},
      {"ColorManagement=*", false, false, u"sRGB", false, u"ZuverIDU", false},
      {"ColorManagement=*", false, true, u"sRGB", false, u"AdobeRGB", true},
      {"ColorManagement=sRGB", false, true, u"sRGB", false, u"AdobeRGB", true},
      {"ColorManagement=?", false, false, u"", false, u"sRGB", false},
      {"ColorManagement=?", false, false, u"AdobeRGB", false, u"AdobeRGB", true},
      {"ColorManagement=C:\\no\\such.icc", false, false, u"sRGB", false, u"sRGB", false},
      {"ColorManagement=" + folder + "srgb.icc", false, false, u"sRGB", false, u"sRGB", false},
      {"ColorManagement=" + folder + "adobe.icc", false, false, u"sRGB", false, StdUtf8ToUnicode(folder + "adobe.icc"),
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    NoColorManagement = c.NoColor;
    CommandLineProfile = c.FromCommandLine ? adobe : nullptr;
    DisplayProfileName = c.Display;
    // Cleared so the previous case's default profile cannot carry over.
    SetDefaultColorProfile(nullptr, false);
    ASSERT_TRUE(Open(c.Line));
    EXPECT_EQ(ColorManagementOff, c.Off);
    if (!c.Off) {
      EXPECT_EQ(Utf8(GetDefaultColorProfile()->Name), Utf8(c.Profile));
    }
    EXPECT_EQ(EmbeddedTransformOff, c.EmbeddedOff);
    // A show without colour management does not switch it off for the
    // next one.
    NoColorManagement = false;
    CommandLineProfile.reset();
    ASSERT_TRUE(Open("ColorManagement=sRGB"));
    EXPECT_FALSE(ColorManagementOff);
  }
}

TEST_F(kvQivLoader2ColorTest, PrebuiltTablesOfContainerShows) {
  // A disk project and no current show: the previous factory answers.
  TRef<TColorTransform> computed = EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile);
  ASSERT_TRUE(computed);
  EXPECT_FALSE(dynamic_cast<TEmbededColorTransform*>(computed.get()));
  SetCurrentShow(Open("ColorManagement=sRGB").get());
  computed = EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile);
  EXPECT_FALSE(dynamic_cast<TEmbededColorTransform*>(computed.get()));

  // A container show without the table: no transform at all.
  UnicodeString file =
      MakeContainer(Folder, "show.exe", {"--entry", "Project.qiv", "0", "[Main]\r\nColorManagement=sRGB\r\n"});
  UnicodeString error;
  SetCurrentShow(OpenShowFile(file, error).get());
  ASSERT_TRUE(GetCurrentShow());
  // A container show without a matching table gives no transform, unless embedded transforms are
  // off, in which case one is computed.
  EXPECT_FALSE(EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile));
  EmbeddedTransformOff = true;
  EXPECT_TRUE(EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile));

  // A container show with the table of the source profile.
  EmbeddedTransformOff = false;
  WriteFile(Folder, "table.kvgfx", StoredColorTable());
  file = MakeContainer(Folder, "tables.exe",
                       {"--entry", "Project.qiv", "0", "[Main]\r\nColorManagement=sRGB\r\n", "--entry-file",
                        "ColorSpaceExe_sRGB].KVGFX", "0", (Folder.HostPath() / "table.kvgfx").string()});
  SetCurrentShow(OpenShowFile(file, error).get());
  ASSERT_TRUE(GetCurrentShow()) << Utf8(error);
  EXPECT_FALSE(EmbeddedTransformOff);
  TRef<TColorTransform> prebuilt = EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile);
  ASSERT_TRUE(dynamic_cast<TEmbededColorTransform*>(prebuilt.get()));
  TRef<TSysBitmap> converted = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  // The result must follow the stored difference: at row 0, x 5 the red byte is one above
  // LookupLevel(5), while x 6 is unchanged and the last pixel stays white.
  prebuilt->TransformBitmap(converted.get());
  EXPECT_EQ(converted->Rows24(0)[5], (TFColor{0, 0, uint8_t(LookupLevel(5) + 1)}));
  EXPECT_EQ(converted->Rows24(0)[6], (TFColor{0, 0, LookupLevel(6)}));
  EXPECT_EQ(converted->Rows24(1023)[31], (TFColor{255, 255, 255}));
  // Another source profile has no table in this show.
  EXPECT_FALSE(EmbeddedTransformHook(AdobeRGBProfile, SRGBProfile));

  // A table of another size is no table: refused from its header, none of
  // it read (whole, it was copied outside the decoded pictures' budget).
  WriteFile(Folder, "large.kvgfx", StoredColorTable(2048, 2048));
  file = MakeContainer(Folder, "large.exe",
                       {"--entry", "Project.qiv", "0", "[Main]\r\nColorManagement=sRGB\r\n", "--entry-file",
                        "ColorSpaceExe_sRGB].KVGFX", "0", (Folder.HostPath() / "large.kvgfx").string()});
  SetCurrentShow(OpenShowFile(file, error).get());
  ASSERT_TRUE(GetCurrentShow()) << Utf8(error);
  EXPECT_FALSE(EmbeddedTransformHook(SRGBProfile, AdobeRGBProfile));

  // The stored table holds differences from the identity.
  TRef<TSysBitmap> stored = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) stored->Rows24(y)[x] = TFColor{0, 0, uint8_t(x == 5 ? 1 : 0)};
  TRef<TImage> image = ImageFromBitmap(stored.get(), true, u"table");
  TRef<TEmbededColorTransform> transform = New<TEmbededColorTransform>(SRGBProfile, AdobeRGBProfile, image.get());
  TRef<TSysBitmap> target = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  transform->TransformBitmap(target.get());
  EXPECT_EQ(target->Rows24(0)[5], (TFColor{0, 0, uint8_t(LookupLevel(5) + 1)}));
  EXPECT_EQ(target->Rows24(1023)[31], (TFColor{255, 255, 255}));
  EXPECT_EQ(target->Rows24(33)[0], (TFColor{LookupLevel(1), LookupLevel(1), 0}));
}

}  // namespace

// Writes the seed inputs of the show's readers, made by the tests' own
// fixture code, one folder per target under <folder>: project texts
// (project), projects with music and composite descriptions (music),
// RIFF/WAVE and MPEG files (mediainfo), navigation-bar descriptions with
// their pictures (navbar), styles texts (styles), texts with macros over a
// JPEG with EXIF and IPTC (macros) and small show files (show).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media/CompositeDecoder.h"
#include "tests/engine/NavTestUtils.h"
#include "tests/fuzz/FuzzParts.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/media/GifTestWriter.h"
#include "tests/media/MusicTestProjects.h"
#include "tests/media/WaveTestFiles.h"
#include "tests/show/container/ProjectTestFiles.h"
#include "tests/show/model/TextMacroTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/ui/StyledTestUtils.h"
#include "text/kvVectorIcons.h"

namespace {

// Starts true and is only ever set to false, by a failed write, a failed container build or a seed
// whose picture names do not match their bytes; main turns it into the exit code, so all seeds are
// still written after one failure.
bool ok = true;
// Set by main from its one argument before any seed is written; every target folder is made
// beneath it.
std::filesystem::path Root;

// Copies the bytes one for one, so the binary fixtures can go through the same string-based Write
// as the texts.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Makes the target folder on each call, so a target's first seed needs no separate setup and later
// calls find it already there.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(Root / target);
  FILE* f = std::fopen((Root / target / name).c_str(), "wb");
  if (!f) {
    ok = false;
    return;
  }
  // A short write clears ok; the trailing && ok keeps an earlier failure from being overwritten by
  // a later success.
  ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && ok;
  // The close result is checked too, since buffered data reaches the file only when it is flushed
  // there.
  ok = std::fclose(f) == 0 && ok;
}

// ---- Projects

const std::string Dissolve =
    "object TheEffect:AnEffect\r\ntime=1000\r\nobject dissolve\r\nkey=checked\r\nchecked=1\r\nstdidx=2\r\nend\r\n"
    "object push\r\nkey=direction\r\ndirection=1100\r\nstdidx=9\r\nend\r\n"
    "object hourhand\r\nkey=action,direction\r\naction=10\r\ndirection=011\r\nstdidx=4\r\nend\r\n"
    "object custom\r\nkey=checked\r\nchecked=1\r\nsectionfield=a,b\r\na=011\r\nb=10\r\n"
    "slide_010_10=v2\r\nslide_100_01=v1\r\nslide_100_10=v0\r\nend\r\nend";
// The three sections are named effect_v0 to effect_v2, the same v0, v1 and v2 that the custom
// object's slide_ keys above point to.
const std::string CustomSections = "[effect_v0]\r\nname=zero\r\n[effect_v1]\r\nname=one\r\n[effect_v2]\r\nname=two\r\n";

// Four project texts: three slides with their own transition references, one with many options and
// per-slide end actions and a program, one with a project path, and one with no slides at all.
void Projects() {
  Write("project", "three",
        ProjectText({4000, 9000, 12000}, {"ref=dissolve\r\ntime=800", "ref=custom\r\nb=01", "ref=default"}, Dissolve,
                    CustomSections));
  // The times list repeats 1000, so two slides share one time: a tie, not a slide that ends before
  // its predecessor.
  Write(
      "project", "options",
      ProjectText({1000, 1000, 5000}, {"ref=defowntime\r\ntime=300", "ref=quick", "ref=hourhand\r\ndirection=001"},
                  "opt_repeat=stop\r\nopt_scr_hidercolor=3351057\r\nopt_scr_unsharpamount=0.25\r\n"
                  "opt_motion_blur_frames=3\r\nopt_pausewheninactive=0\r\nopt_manualshow=1\r\n" +
                      Dissolve,
                  "[Slide1]\r\nslideid=Intro\r\nPers_EndAction=loop\r\n[Slide2]\r\nPicture=C:\\Pics\\Beach.Day.jpg\r\n"
                  "Pers_EndAction=Timer\r\nPers_RunApp=1\r\nRunAppFN=C:\\Tools\\viewer.exe\r\n"));
  Write("project", "ordered", ProjectText({2000, 4000}, {}, "ProjectFilePath=C:\\Shows\\a.qiv\r\nopt_repeat=close"));
  Write("project", "empty", ProjectText({}));
}

// ---- Music

std::string CompositeDescription() {
  // An 8000 ms mix of two items, each with its own volume envelope, plus a main envelope over the
  // whole mix.
  TRef<TCompositeParams> mix = New<TCompositeParams>();
  mix->Duration = 8000;
  TCompositeItem* first = mix->AddItem(u"a.wav", 0);
  first->Duration = 5000;
  TVolumeParams* fade = first->AddEnvelope();
  fade->AddPoint(0, 0);
  fade->AddPoint(1000, 1000);
  fade->AddPoint(4000, 250);
  TCompositeItem* second = mix->AddItem(u"b.mp3", 3000);
  second->BeginTime = 1500;
  second->Duration = 4000;
  // Volume given as text, the form the music objects below also use in their VolumeParams values.
  second->AddVolumeParams(u"0:65536,44100:32768,88200:0");
  TVolumeParams* main = mix->AddMainVolumeEnvelope();
  main->AddPoint(0, 1000);
  main->AddPoint(7000, 500);
  // The description text is UTF-16, and the seed stores it as UTF-8 bytes.
  return UnicodeToStdUtf8(mix->ToText());
}

// The GUID {A} on the track's a.wav and LinkedAudio={A} on a slide tie that slide to the track
// item, so the link resolution code is reached.
void Music() {
  TMusicShow show({4000, 9000, 15000},
                  MusicObject(MusicObj("TMusicTrack", MusicItem("a.wav", "GUID={A} Duration=3000 FadeIn=200") +
                                                          MusicItem("b.mp3",
                                                                    "Duration=4000 CrossMode=1 Cross=500 "
                                                                    "VolumeParams=0:65536,44100:32768")) +
                              MusicObj("TMusicOptions", "IsRepeat=1\r\n")) +
                      "opt_syncmode=1\r\n");
  show.Slides[2] = "LinkedAudio={A}\r\n" + MusicObject(SoundComment("c.wav", "Duration=1500 Volume=80 FadeOut=300"));
  show.Slides[3] = MusicObject(SoundComment("d.wav", "Duration=9000 StartTime=100"));
  Write("music", "show", show.Text());
  // A second project with one slide and one item, and the option for playing sound to its end
  // added to its main text.
  TMusicShow plain({3000}, MusicObject(MusicItem("x.wav", "Duration=2000 Pause=500")));
  plain.Main += "opt_fullyplaysound=1\r\n";
  Write("music", "plain", plain.Text());
  // A bare description as its own input, for the music target's path that reads an input as a
  // single description.
  Write("music", "description", CompositeDescription());
}

// ---- Media files

std::vector<uint8_t> Id3v2(uint32_t payload) {
  // An ID3v2 header: the three-letter mark, major version 3, revision 0 and no flags.
  std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0};
  // The size is stored as four 7-bit groups, high to low; for a payload of 64 the four bytes are
  // 0, 0, 0, 64.
  for (int shift : {21, 14, 7, 0}) tag.push_back(uint8_t((payload >> shift) & 0x7F));
  // Pads with zero bytes so the tag is exactly as long as its header says.
  tag.resize(tag.size() + payload, 0);
  return tag;
}

void MediaFiles() {
  // An 800-sample ramp in steps of 40; its last value, 799 × 40 = 31960, still fits in 16 bits.
  std::vector<int16_t> samples(800);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 40);
  Write("mediainfo", "pcm16.wav", Text(MakeWave(TWaveLayout{}, Samples16(samples))));
  TWaveLayout mono8;
  mono8.Channels = 1;
  mono8.Bits = 8;
  mono8.Rate = 8000;
  // A 25-byte LIST chunk before fmt, so the reader has to skip a chunk of odd length before it
  // finds the format.
  mono8.BeforeFmt = {{"LIST", std::vector<uint8_t>(25, 7)}};
  Write("mediainfo", "mono8.wav", Text(MakeWave(mono8, std::vector<uint8_t>(400, 0x90))));
  TWaveLayout floats;
  floats.Tag = 3;
  floats.Bits = 32;
  // A fact chunk between fmt and data, a chunk the reader must step over.
  floats.BeforeData = {{"fact", {0, 1, 0, 0}}};
  Write("mediainfo", "float.wav", Text(MakeWave(floats, std::vector<uint8_t>(1600, 0))));
  TWaveLayout streaming;
  streaming.StreamingSize = true;
  Write("mediainfo", "streaming.wav", Text(MakeWave(streaming, Samples16(samples))));

  const uint8_t cbr128[4] = {0xFF, 0xFB, 0x90, 0x00};
  const uint8_t layer2[4] = {0xFF, 0xFD, 0x94, 0x00};
  const uint8_t mono[4] = {0xFF, 0xFB, 0x90, 0xC0};
  // Six frames of 417 bytes each, built from the same four-byte header.
  Write("mediainfo", "frames.mp3", Text(MpegFrames(cbr128, 417, 6)));
  Write("mediainfo", "layer2.mp2", Text(MpegFrames(layer2, 417, 6)));
  std::vector<uint8_t> xing = MpegFrames(cbr128, 417, 3);
  // Overwrites the first frame's bytes from offset 36 with a Xing tag and the fields after it,
  // giving the header of a variable-rate file.
  std::memcpy(&xing[36], "Xing", 4);
  xing[36 + 7] = 0x0F;
  xing[36 + 8 + 3] = 100;
  Write("mediainfo", "xing.mp3", Text(xing));
  std::vector<uint8_t> vbri = MpegFrames(mono, 417, 3);
  // The same kind of tag but VBRI at offset 36, on frames built from the mono header.
  std::memcpy(&vbri[36], "VBRI", 4);
  vbri[36 + 14 + 3] = 50;
  Write("mediainfo", "vbri.mp3", Text(vbri));
  std::vector<uint8_t> tagged = Id3v2(64);
  std::vector<uint8_t> frames = MpegFrames(cbr128, 417, 3);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  // A 128-byte ID3v1 tag at the end: TAG followed by spaces, behind a 64-byte ID3v2 tag and three
  // frames.
  std::vector<uint8_t> v1{'T', 'A', 'G'};
  v1.resize(128, ' ');
  tagged.insert(tagged.end(), v1.begin(), v1.end());
  Write("mediainfo", "tagged.mp3", Text(tagged));
  // MPEG data inside a RIFF/WAVE file.
  TWaveLayout embedded;
  embedded.Tag = 85;
  // Zero bits and an explicit byte rate: the format chunk describes MPEG data rather than PCM
  // samples.
  embedded.Bits = 0;
  embedded.Channels = 2;
  embedded.ByteRate = 16000;
  Write("mediainfo", "embedded.wav", Text(MakeWave(embedded, MpegFrames(cbr128, 417, 3))));
}

// ---- Pictures

std::string Bmp(int32_t width, int32_t height, uint32_t seed) {
  // Each pixel depends on its column, its row and seed, so two pictures of the same size with
  // different seeds do not share pixels.
  auto value = [seed](int32_t x, int32_t r) { return uint32_t(x * 0x010305 + r * 0x112233 + seed); };
  TBytes bytes = BmpFile({width, height, 24, BI_RGB, {}, {}, PackRows(width, height, 24, value)});
  return std::string(bytes.begin(), bytes.end());
}

std::string Bmp32(int32_t width, int32_t height) {
  // Every 32-bit pixel has the top bit set, so the fourth byte of each pixel is never zero.
  auto value = [](int32_t x, int32_t r) { return uint32_t(0x80000000u | (x * 0x0A0B0C + r * 0x303030)); };
  TBytes bytes = BmpFile({width, height, 32, BI_RGB, {}, {}, PackRows(width, height, 32, value)});
  return std::string(bytes.begin(), bytes.end());
}

// ---- Navigation bars

// The pictures a seed carries are BMP files, and the loader picks a format
// by the name's extension: the names say .bmp, so the bars' picture code
// gets pictures, not "Image load error" texts.
std::string BmpNames(std::string description) {
  // The search resumes at the replaced spot; ".bmp" does not contain ".png", so nothing gets
  // replaced twice.
  for (size_t at = description.find(".png"); at != std::string::npos; at = description.find(".png", at))
    description.replace(at, 4, ".bmp");
  return description;
}

// The shared button-bar description with its picture names rewritten, used by both the navbar
// seeds and the stored show.
const std::string BmpButtonBar = BmpNames(ButtonBar);

// A picture a seed names must be what its name says: its signature is the
// one of its extension (a seed whose pictures the loader refuses draws
// error texts instead and never reaches the picture code it is for).
bool NamedAsWhatItIs(const std::string& name, const std::string& bytes) {
  // Extensions are matched lower case; CheckPictureNames lowers each name before it asks.
  static const std::vector<std::pair<std::string, std::string>> signatures = {
      {".bmp", "BM"}, {".png", "\x89PNG"}, {".gif", "GIF8"}, {".jpg", "\xFF\xD8"}};
  for (const auto& [extension, signature] : signatures)
    if (name.size() > extension.size() && name.ends_with(extension)) return bytes.starts_with(signature);
  return true;  // not a picture
}

// Checks every picture name of a description ("flnm_...=name") against every
// picture of the seed: the fuzzer hands any of them to any name.
void CheckPictureNames(const std::string& seed, const std::string& description,
                       const std::vector<std::string>& pictures) {
  // Continues from one past each match, so the same "flnm_" is not found again.
  for (size_t at = description.find("flnm_"); at != std::string::npos; at = description.find("flnm_", at + 1)) {
    // The name runs from after the '=' up to the end of the line.
    size_t from = description.find('=', at) + 1, to = description.find_first_of("\r\n", from);
    std::string name = description.substr(from, to - from);
    // "Cells.bmp" in the three-cells seed becomes "cells.bmp" here, so it matches the .bmp entry
    // of the table.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& picture : pictures)
      if (!NamedAsWhatItIs(name, picture)) {
        // The loop keeps going after a mismatch, so one run reports every picture that does not
        // match every name.
        std::fprintf(stderr, "%s: the picture %s is not what its name says\n", seed.c_str(), name.c_str());
        ok = false;
      }
  }
}

void WriteNavBar(const std::string& name, const std::string& description, const std::vector<std::string>& pictures) {
  CheckPictureNames("navbar/" + name, description, pictures);
  // The description is the first part and the pictures follow, the order in which the navbar
  // target reads them: part 0 for the description name, the rest for pictures.
  std::vector<std::string> parts = {description};
  parts.insert(parts.end(), pictures.begin(), pictures.end());
  Write("navbar", name, JoinFuzzParts(parts));
}

// A video-style bar; all three of its picture names end in .bmp, which the pictures given with it
// match.
const std::string VideoBar =
    "[Common]\r\nVideoStyle=1\r\n[Pixel positions]\r\nBarSize=800,20\r\nTrackHeight=4\r\nBtnSize=10,10\r\n"
    "DigitSize=6,10\r\nVolumeControlLength=40\r\nLeftSpace=2\r\nButtonsTrackSpace=4\r\n[Trackbar]\r\n"
    "flnm_Line=line.bmp\r\nflnm_Polzun=knob.bmp\r\n[Buttons]\r\nflnm_Normal=strip.bmp\r\nflnm_Hover=strip.bmp\r\n"
    "flnm_Click=strip.bmp\r\n";

void NavBars() {
  WriteNavBar("buttons", BmpButtonBar, {Bmp(4, 4, 1), Bmp32(20, 20)});
  WriteNavBar("video", VideoBar, {Bmp(8, 4, 2), Bmp32(4, 8), Bmp(70, 10, 3)});
  // Three cells over one texture, named once as Cells.bmp and elsewhere in lower case, plus button
  // sections whose header case differs, all served by a single 11×12 picture.
  WriteNavBar(
      "three-cells",
      "[Common]\r\nRecommendedScale=1.5\r\nColsCount=3\r\nRowsCount=1\r\n[CellWithObjects]\r\n"
                     "Cell=2,1\r\nLeftOffset=2\r\nRightOffset=3\r\nTopOffset=2\r\nBottomOffset=1\r\n[Cell(1:1)]\r\n"
                     "TextureType=repeat\r\nBounds=0,0,4,6\r\nflnm_Texture=Cells.bmp\r\n[Cell(2:1)]\r\n"
                     "Bounds=4,0,2,6\r\nflnm_Texture=cells.bmp\r\n[Cell(3:1)]\r\nBounds = 6 , 0 , 5 , 6\r\n"
                     "flnm_Texture=cells.bmp\r\n[Objects]\r\nCount=2\r\n[Object1]\r\nSpace=1\r\nLeft=100\r\n"
                     "[Object2]\r\nShiftPressed=1\r\nGrayNormal=1\r\n[ACTION-home]\r\nBgTextureNormalBounds=0,0,6,4\r\n"
                     "BgTextureHoverBounds=0,4,6,4\r\nBgTexturePressedBounds=0,8,6,4\r\n"
                     "flnm_BgTextureNormal=buttons.bmp\r\nBtnTextureNormalBounds=6,0,2,2\r\n"
                     "flnm_BtnTextureNormal=buttons.bmp\r\n[Action-pause]\r\nBgTextureNormalBounds=0,0,6,4\r\n"
                     "flnm_BgTextureNormal=buttons.bmp\r\nflnm_BtnTextureNormalPlay=play.bmp\r\n",
      {Bmp(11, 12, 4)});
}

// ---- Styles and macros

void Styles() {
  // The built-in styles text, the test fixtures' list styles and a short nine-patch style with
  // named colours.
  Write("styles", "builtin", std::string(DefaultStylesText));
  Write("styles", "test", styled_test::ListStylesText());
  Write("styles", "ninepatch",
        "[lightcolors]\r\nmin = #F0F0F0\r\nmax = gray\r\ngray = 0.5\r\n[default]\r\n"
        "object def\r\n  fone = 0\r\n  typ = 9patch\r\nend\r\n");
}

// Each macro seed is three parts: the text with macros, the main picture's path and a JPEG
// carrying EXIF and IPTC data.
void Macros() {
  using TextMacroFixture::Jpeg;
  TextMacroFixture::TPictureMeta meta;
  meta.DateTimeOriginal = "2021:06:05 14:03:09";
  meta.DateTime = "2021:06:06 10:00:00";
  meta.UserComment = "  A comment  ";
  meta.Description = "Harbour";
  meta.Iptc = {{5, "Title"}, {80, "First"}, {80, "Second"}, {90, "Tromso"}, {101, "Norway"}, {120, "Caption"}};
  std::string picture = Text(Jpeg(meta));
  Write("macros", "all",
        JoinFuzzParts({"<%SlideIndex%> of <%SlidesCount%>: <%MainImg.FileName%> (<%MainImg.Width%>x<%MainImg.Height%>) "
                       "<%MainImg.Exif.Date%> <%MainImg.Exif.Time%> <%MainImg.Exif.Comment%> "
                       "<%MainImg.IPTC.City%>, <%MainImg.IPTC.Country%> <%MainImg.IPTC.AuthorByline%>",
                       "C:\\Photos\\Trip\\harbour.jpg", picture}));
  // A UNC path with a dot inside the file name, and one macro name in lower case.
  Write("macros", "paths",
        JoinFuzzParts({"<%MainImg.PathName%>|<%MainImg.FileNameExt%>|<%MainImg.FolderPath%>|<%MainImg.FolderName%>|"
                       "<%mainimg.pathnameext%>|<%MainImg.Exif.Description%>",
                       "\\\\server\\share\\a.b.jpg", picture}));
  // A single part whose macro is never closed.
  Write("macros", "text", "no macro <%SlideIndex");
}

// ---- Shows

std::string ShowProject(const std::string& slides, const std::string& main) {
  // A windowed 320×180 main section, the caller's main text, a default dissolve of 300 ms, then
  // the caller's slide sections.
  return "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=320\r\nopt_scr_height=180\r\n" + main +
         "object TheEffect:AnEffect\r\ntime=300\r\nobject dissolve\r\nstdidx=2\r\nchecked=1\r\nend\r\nend\r\n" + slides;
}

void WriteShow(const std::string& name, const std::vector<std::string>& args) {
  // Each entry is four arguments (flag, name, a number field, bytes), so i + 3 is the entry's
  // bytes; the bound keeps a cut-off entry at the end from being read.
  for (size_t i = 0; i + 3 < args.size(); ++i)
    if (args[i] == "--entry" && !NamedAsWhatItIs(args[i + 1], args[i + 3])) {
      std::fprintf(stderr, "show/%s: the entry %s is not what its name says\n", name.c_str(), args[i + 1].c_str());
      ok = false;
    }
  // Every container starts with the player option set to 0 before the caller's own arguments.
  std::vector<std::string> all = {"--player", "0"};
  all.insert(all.end(), args.begin(), args.end());
  std::filesystem::create_directories(Root / "show");
  // A build that throws records the failure and lets the later shows be written anyway.
  try {
    WriteTestContainer(Root / "show" / name, all);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    ok = false;
  }
}

void Shows() {
  std::vector<int16_t> samples(1600);
  // A sawtooth repeating every 40 samples, from -16000 up to 39 × 800 - 16000 = 15200.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 40) * 800 - 16000);
  TWaveLayout mono;
  mono.Channels = 1;
  mono.Rate = 8000;
  std::string wave = Text(MakeWave(mono, Samples16(samples)));
  const std::string music = MusicObject(MusicObj(
      "TMusicTrack", MusicItem("tone.wav", "GUID={7D1B3A10-0000-4000-8000-000000000440} Duration=1500 Cross=200")));
  // Three slides at 1000, 2000 and 3000 ms; the second carries a sound comment and a container
  // holding a keyframed image and a text with macros, and the third names missing.png, which no
  // entry holds, and ref=custom, which ShowProject's effect object does not define.
  const std::string slides =
      "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\nopt_synchpos3=3000\r\n"
      "[Slide1]\r\nbstyle=2\r\nbfn=red.bmp\r\nbsize=100\r\n"
      "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=0\r\nend\r\n"
      "[Slide2]\r\nbstyle=2\r\nbfn=blue.bmp\r\nbsize=100\r\n"
      "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=300\r\nend\r\n" +
      MusicObject(SoundComment("tone.wav", "Duration=500")) +
      "object Container:Root\r\nGUID=root\r\n"
      "object p:Image\r\nGUID={1}\r\nImageName=blue.bmp\r\nobject k:KeyPoint\r\nTime=0\r\nPosition=10,10\r\n"
      "Angle=15\r\nend\r\nend\r\n"
      "object t:Text\r\nGUID={2}\r\nText=\"<%SlideIndex%> <%MainImg.FileName%>\"\r\nW=100\r\nH=20\r\nend\r\nend\r\n"
      "[Slide3]\r\nbstyle=2\r\nbfn=missing.png\r\n"
      "object TheEffect:AnEffect\r\nref=custom\r\ntime=300\r\nend\r\n";
  // Turns on the navigation bar from navbar.ini, with two buttons, at the bottom.
  const std::string nav =
      "opt_fcp=1\r\nopt_nav_inifile=navbar.ini\r\nopt_nav_showbg=1\r\nopt_cp=Bottom\r\n"
      "opt_newnavbuttons_count=2\r\nopt_newnavbutton1=home\r\nopt_newnavbutton2=forward\r\n";
  // Every entry here has 0 in its number field, and the show holds the bar's description together
  // with the pictures.
  WriteShow("stored.qivshow", {"--entry", "Project.qiv", "0", ShowProject(slides, nav + music),
                               "--entry", "red.bmp",     "0", Bmp(8, 6, 1),
                               "--entry", "blue.bmp",    "0", Bmp32(8, 6),
                               "--entry", "tone.wav",    "0", wave,
                               "--entry", "navbar.ini",  "0", BmpButtonBar,
                               "--entry", "cell.bmp",    "0", Bmp(4, 4, 5),
                               "--entry", "button.bmp",  "0", Bmp32(20, 20)});
  // The same project without the bar, its entries given 1 or 2 in the field the stored show sets
  // to 0.
  WriteShow("packed.qivshow",
            {"--entry", "Project.qiv", "1", ShowProject(slides, music), "--entry", "red.bmp", "1", Bmp(8, 6, 1),
             "--entry", "blue.bmp", "2", Bmp32(8, 6), "--entry", "tone.wav", "1", wave});
  // A GIF video on the first slide, its clip in Tracks.
  std::vector<uint8_t> gif =
      MakeGif(6, 4, {{255, 0, 0}, {0, 0, 255}}, {FlatGifFrame(0, 0, 6, 4, 0), FlatGifFrame(1, 1, 3, 2, 1, 20, 2)}, 0);
  // The first slide plays the GIF through a clip that [Tracks] ties to it by ClipGUID g1.
  WriteShow("video.qivshow",
            {"--entry", "Project.qiv", "0",
             ShowProject("[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=1500\r\nopt_synchpos2=2500\r\n"
                         "[Slide1]\r\nobject Container:Root\r\nGUID=root\r\nobject V:Video\r\nGUID={3}\r\n"
                         "ClipGUID=g1\r\nW=60\r\nH=40\r\nend\r\nend\r\n[Slide2]\r\nbstyle=2\r\nbfn=a.bmp\r\n"
                         "[Tracks]\r\nobject C:VideoClip\r\nClipGUID=g1\r\nFileName=anim.gif\r\nend\r\n",
                         ""),
             "--entry", "anim.gif", "0", Text(gif), "--entry", "a.bmp", "0", Bmp(5, 3, 9)});
  // The one show with a trailer argument: a single slide and an option to close at the end.
  WriteShow("one-slide.qivshow",
            {"--trailer", "long", "--entry", "Project.qiv", "0",
             ShowProject("[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=2000\r\n[Slide1]\r\nbstyle=2\r\nbfn=a.bmp\r\n",
                         "opt_repeat=close\r\n"),
             "--entry", "a.bmp", "0", Bmp(5, 3, 9)});
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder; anything else is a usage error with exit code 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  Root = argv[1];
  // Set as the model fuzz units also set it, for the fixture objects made while the seeds are
  // written.
  SkipLeakReport = true;
  Projects();
  Music();
  MediaFiles();
  NavBars();
  Styles();
  Macros();
  Shows();
  // 1 if any write, container build or name check failed, so a broken fixture fails the run
  // instead of leaving a seed missing without notice.
  return ok ? 0 : 1;
}

#include "platform/host/HostFontFaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace {

LOGFONTW Log(const char16_t* name, bool italic = false, bool bold = false) {
  LOGFONTW log{};
  log.lfHeight = -96;
  log.lfItalic = italic ? 1 : 0;
  log.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  std::u16string_view text(name);
  std::copy(text.begin(), text.end(), log.lfFaceName);
  return log;
}

// fontconfig restarted on a configuration that knows only the given font
// files, for the life of the object.
class TPrivateFonts {
 public:
  explicit TPrivateFonts(const std::vector<std::filesystem::path>& files) {
    Folder = std::filesystem::temp_directory_path() / ("ostrel-fonts-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Folder);
    for (const std::filesystem::path& file : files) std::filesystem::create_symlink(file, Folder / file.filename());
    std::ofstream(Folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << Folder.string()
                                          << "</dir><cachedir>" << (Folder / "cache").string()
                                          << "</cachedir></fontconfig>\n";
    if (const char* previous = std::getenv("FONTCONFIG_FILE")) Previous = previous;
    setenv("FONTCONFIG_FILE", (Folder / "fonts.conf").c_str(), 1);
    DoneHostFontFaces();
    InitHostFontFaces();
  }
  ~TPrivateFonts() {
    if (Previous)
      setenv("FONTCONFIG_FILE", Previous->c_str(), 1);
    else
      unsetenv("FONTCONFIG_FILE");
    DoneHostFontFaces();
    InitHostFontFaces();
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TPrivateFonts(const TPrivateFonts&) = delete;
  TPrivateFonts& operator=(const TPrivateFonts&) = delete;

 private:
  std::filesystem::path Folder;
  std::optional<std::string> Previous;
};

FT_BBox OutlineBox(THostFont& font, uint32_t codePoint) {
  FT_BBox box{};
  std::lock_guard<std::mutex> guard(font.Face->Lock);
  if (font.LoadOutlineLocked(font.GlyphOf(codePoint), FT_LOAD_NO_HINTING))
    FT_Outline_Get_CBox(&font.Face->Face->glyph->outline, &box);
  return box;
}

}  // namespace

// A face of colour pictures is drawn like one of outlines: asked for by
// name or through an alias it is chosen, and its glyphs come as colour
// pictures scaled to the font's size; a font lacking a character falls
// back to it for emoji.
TEST(HostFontFaces, ColourFacesGiveColourPictures) {
  const std::filesystem::path emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
  const std::filesystem::path outline = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(emoji) || !std::filesystem::exists(outline))
    GTEST_SKIP() << "needs fonts-noto-color-emoji and fonts-dejavu-core";
  TPrivateFonts fonts({emoji, outline});
  for (const char16_t* name : {u"EmojiOne Color", u"Noto Color Emoji"}) {
    SCOPED_TRACE(std::string(name, name + std::u16string_view(name).size()));
    std::shared_ptr<THostFont> font = NewHostFont(Log(name));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->Face->Family, u"Noto Color Emoji");
    EXPECT_TRUE(font->Face->Color);
    EXPECT_TRUE(font->Face->Scalable) << "its pictures are scaled to any size";
    const uint16_t glyph = font->GlyphOf(0x1F600);
    ASSERT_NE(glyph, 0);
    TColorGlyphPicture picture;
    ASSERT_TRUE(font->LoadColorGlyph(glyph, picture));
    ASSERT_EQ(picture.Pixels.size(), size_t(picture.Width) * size_t(picture.Height));
    // About an em high at the font's size of 96 pixels, standing on the
    // baseline.
    EXPECT_NEAR(picture.Height * picture.Scale, 96, 24);
    EXPECT_LT(picture.Top, -60);
    EXPECT_GT(picture.Top + picture.Height * picture.Scale, 0);
    const ABC abc = font->GlyphABC(glyph);
    EXPECT_NEAR(abc.abcB, picture.Width * picture.Scale, 2) << "the picture is the glyph's ink";
    EXPECT_GT(font->Metrics.tmAscent, 60);
  }
  std::shared_ptr<THostFont> letters = NewHostFont(Log(u"DejaVu Sans"));
  ASSERT_TRUE(letters);
  TColorGlyphPicture picture;
  EXPECT_FALSE(letters->LoadColorGlyph(letters->GlyphOf('A'), picture)) << "a letter has only its outline";
  EXPECT_EQ(letters->FallbackFor('A'), nullptr);
  THostFont* stand = letters->FallbackFor(0x1F44D);  // not in DejaVu Sans
  ASSERT_NE(stand, nullptr);
  EXPECT_EQ(stand->Face->Family, u"Noto Color Emoji");
  EXPECT_EQ(stand->Ppem, letters->Ppem) << "at the size asked for";
  EXPECT_EQ(letters->FallbackFor(0x1F44D), stand) << "made once";
}

// A family without an italic face is slanted, in its outlines as in its
// layout, although fontconfig reports the slant it asks for as the face's.
TEST(HostFontFaces, MissingItalicIsMadeUp) {
  std::shared_ptr<THostFont> regular = NewHostFont(Log(u"Noto Sans Devanagari"));
  std::shared_ptr<THostFont> italic = NewHostFont(Log(u"Noto Sans Devanagari", true));
  ASSERT_TRUE(regular && italic);
  if (regular->Face->Family != u"Noto Sans Devanagari") GTEST_SKIP() << "needs fonts-noto-core";
  EXPECT_FALSE(italic->Face->Italic);
  EXPECT_TRUE(italic->FakeItalic);
  EXPECT_FALSE(regular->FakeItalic);
  const FT_BBox upright = OutlineBox(*regular, 0x0915), slanted = OutlineBox(*italic, 0x0915);
  ASSERT_GT(upright.xMax, upright.xMin);
  // The top leans right by about a fifth of the glyph's height.
  EXPECT_GT(slanted.xMax - upright.xMax, (upright.yMax - upright.yMin) / 8);
  EXPECT_NEAR(double(slanted.yMax), double(upright.yMax), 64.0);
}

// A family without a bold face is emboldened; one with a bold face is not.
TEST(HostFontFaces, MissingBoldIsMadeUp) {
  std::shared_ptr<THostFont> regular = NewHostFont(Log(u"Noto Sans Symbols2"));
  std::shared_ptr<THostFont> bold = NewHostFont(Log(u"Noto Sans Symbols2", false, true));
  std::shared_ptr<THostFont> realBold = NewHostFont(Log(u"Noto Sans Devanagari", false, true));
  ASSERT_TRUE(regular && bold && realBold);
  if (regular->Face->Family != u"Noto Sans Symbols2" || realBold->Face->Family != u"Noto Sans Devanagari")
    GTEST_SKIP() << "needs fonts-noto-core";
  EXPECT_FALSE(bold->Face->Bold);
  EXPECT_TRUE(bold->FakeBold);
  EXPECT_TRUE(realBold->Face->Bold);
  EXPECT_FALSE(realBold->FakeBold);
  const FT_BBox thin = OutlineBox(*regular, 0x2B1B), thick = OutlineBox(*bold, 0x2B1B);  // a black square
  ASSERT_GT(thin.xMax, thin.xMin);
  EXPECT_GT(thick.xMax - thick.xMin, thin.xMax - thin.xMin);
  EXPECT_EQ(bold->Advance(bold->GlyphOf(0x2B1B)), regular->Advance(regular->GlyphOf(0x2B1B)) + 1);
}

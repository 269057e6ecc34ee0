/*
 * Tests two helpers of the 3D image utilities on a 30×20 one-colour picture. The first test checks
 * which pixel format GetSourceBitmap returns for each mix of alpha, premultiplied and force flags.
 * The second checks that an image's texture store keeps one texture per texture manager, drops
 * entries whose manager is gone, and empties a manager's list when the picture is released.
 */
#include "render3d/kvDev3DImageUtils.h"

#include "imaging/SysImage.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// Each call builds a new picture filled whole with one colour value, so the two tests never share
// a bitmap.
TRef<TImage> FormatPictureImage(TPixelFormat* format) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(30, 20, format);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 30, 20}, 0x80FF0000);
  return SysImageFromBitmap(bitmap.get(), true, u"picture.png");
}

using kvDev3DImageUtils = Render3DTest;

TEST_F(kvDev3DImageUtils, SourceBitmapFormats) {
  TRef<TImage> withAlpha = FormatPictureImage(PixelFormatA8R8G8B8);
  TRef<TImage> opaque = FormatPictureImage(PixelFormatR8G8B8);
  const struct {
    TImage* Image;
    bool Alpha, Premultiplied, Force;
    const char* Format;
  } cases[] = {
      {withAlpha.get(), true, true, false, "A8r8g8b8"},  {withAlpha.get(), true, false, false, "A8R8G8B8"},
      {withAlpha.get(), true, false, true, "A8r8g8b8"},  {withAlpha.get(), false, true, true, "X8R8G8B8"},
      {opaque.get(), true, true, true, "X8R8G8B8"},
  };
  // Each case compares the returned bitmap's format with the one named in the table; the width
  // must stay 30 whichever format is picked.
  for (const auto& c : cases) {
    TSysBitmap* bitmap = GetSourceBitmap(c.Image, c.Alpha, c.Premultiplied, c.Force);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat, FindPixelFormat(AsciiToUnicode(c.Format))) << c.Format;
    EXPECT_EQ(bitmap->Width, 30);
  }
}

TEST_F(kvDev3DImageUtils, OneTexturePerManager) {
  MakeScreen();
  TRef<TTextureManager6> first = New<TTextureManager6>(Screen.get());
  TRef<TTextureManager6> second = New<TTextureManager6>(Screen.get());
  TRef<TImage> image = FormatPictureImage(PixelFormatA8R8G8B8);
  TImageTexStore* store = GetImageTexStore(image.get());
  ASSERT_NE(store, nullptr);
  // Asking twice gives the same store, so the store is kept with the image and not made anew on
  // each call.
  EXPECT_EQ(GetImageTexStore(image.get()), store);
  TImageTex* a = store->GetTex(first.get(), image.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(store->GetTex(first.get(), image.get()), a);
  EXPECT_EQ(a->Premultiplied, 1);
  // A second manager on the same screen gets its own texture, which gives the store two entries.
  TImageTex* b = store->GetTex(second.get(), image.get());
  EXPECT_NE(a, b);
  EXPECT_EQ(store->Entries.size(), 2u);
  // The first screen's manager goes: its entry is dropped on the next look-up.
  first.reset();
  // Find on the surviving manager also prunes the dead entry, so its texture moves down to index
  // 0.
  EXPECT_EQ(store->Find(second.get()), b);
  EXPECT_EQ(store->Entries.size(), 1u);
  EXPECT_EQ(b->StoreIndex, 0);
  // Releasing the last reference to the picture must clear the surviving manager's MultiTextures
  // list.
  image.reset();
  EXPECT_TRUE(second->MultiTextures.empty()) << "entries die with the picture";
}

}  // namespace

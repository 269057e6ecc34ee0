/*
 * Tests TClipboard on top of the raw ClipboardAPI: nested opening and refusal while another holder
 * has it, text round trips and comparison, change notification through both the host notifier and
 * a polling timer, and pictures stored as DIB blocks. Each test gets a fresh application, a
 * clipboard and a counter subscribed to its change event, so change counts start at 0. RawBlock
 * and PutRaw bypass TClipboard and reach the raw API directly, so tests can inspect the stored
 * bytes or plant hand-built DIB headers for GetPicture to parse.
 */
#include "platform/win/winClipboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/kvTimer2.h"
#include "imaging/FastDIB.h"
#include "platform/host/video/HostClipboard.h"
#include "platform/host/video/HostWindowSystem.h"

namespace {

class TChangeCounter : public TEventHandler {
 public:
  // Every other event tag is ignored, so Changes counts change notifications only.
  void HandleEvent(TRefObject*, uint32_t tag, void*) override {
    if (tag == TClipbrd::ChangeEvent) ++Changes;
  }
  int32_t Changes = 0;
};

class winClipboard : public ::testing::Test {
 protected:
  // The multiplexed timer ticks through the application it was made with:
  // each test's application gets a new one.
  static void FreeIdleMultiTimer() {
    // The timer is freed only when nothing is registered on it, so one that still has events is
    // left alone.
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
  }
  void SetUp() override {
    FreeIdleMultiTimer();
    App = New<TWinApplication>();
    App->Initialize();
    Clip = New<TClipboard>();
    Counter = New<TChangeCounter>();
    Clip->Subscribe(TClipbrd::ChangeEvent, Counter.get());
  }
  void TearDown() override {
    // The counter is unsubscribed before the clipboard and counter are released.
    Clip->RemoveHandler(Counter.get());
    Clip.reset();
    Counter.reset();
    FreeIdleMultiTimer();
    // A test that ran the loop to its end leaves the application closing, and then Invoke and
    // Shutdown are skipped.
    if (!App->IsClosing()) {
      App->Invoke(App.get(), 0, nullptr);
      App->Shutdown();
    }
    App.reset();
  }
  // Runs the loop until done answers true, at most ms milliseconds.
  void RunUntil(const std::function<bool()>& done, int64_t ms) {
    // With ms of 10000 the loop pumps messages every 5 ms for up to 10 s and stops early once done
    // is true.
    int64_t end = GetTimeMs() + ms;
    while (!done() && GetTimeMs() < end) {
      App->ProcessMessages();
      DelayMs(5);
    }
  }
  TBytes RawBlock(uint32_t format) {
    TBytes block;
    // Marker blocks tell apart the failure cases: 0xEE when the clipboard can't be opened, 0xDD
    // when the format is absent, either of which differs from real empty data.
    if (!ClipboardAPI().OpenClipboard(0)) return {0xEE};
    if (!ClipboardAPI().GetClipboardData(format, block)) block = {0xDD};
    ClipboardAPI().CloseClipboard();
    return block;
  }
  void PutRaw(uint32_t format, const TBytes& block) {
    ASSERT_TRUE(ClipboardAPI().OpenClipboard(0));
    // Emptying first leaves the given format as the only one present.
    ClipboardAPI().EmptyClipboard();
    ClipboardAPI().SetClipboardData(format, block);
    ClipboardAPI().CloseClipboard();
  }

  TRef<TWinApplication> App;
  TRef<TClipboard> Clip;
  TRef<TChangeCounter> Counter;
};

TEST_F(winClipboard, OpensNest) {
  ASSERT_TRUE(Clip->Open());
  ASSERT_TRUE(Clip->Open());
  Clip->Close();
  // Two opens and one close leave a depth of 1, so the clipboard stays held.
  EXPECT_EQ(Clip->OpenCount, 1);
  // Still held: nobody else opens it.
  EXPECT_FALSE(ClipboardAPI().OpenClipboard(0));
  Clip->Close();
  EXPECT_EQ(Clip->OpenCount, 0);
  EXPECT_EQ(Clip->OpenWindow, 0u);
  ASSERT_TRUE(ClipboardAPI().OpenClipboard(0));
  // Held by someone else: opens fail, reads are empty.
  EXPECT_FALSE(Clip->Open());
  EXPECT_TRUE(Clip->AccessDenied);
  EXPECT_EQ(Clip->GetText(), u"");
  EXPECT_FALSE(Clip->GetPicture());
  ClipboardAPI().CloseClipboard();
  // Closing at depth 0 leaves the count at 0 instead of going below it.
  Clip->Close();  // at depth 0: nothing
  EXPECT_EQ(Clip->OpenCount, 0);
}

TEST_F(winClipboard, TextsAndEmptyPuts) {
  // The text mixes non-ASCII letters and a character outside the 16-bit range, which UTF-16 stores
  // as a surrogate pair and the desktop receives as four UTF-8 bytes.
  Clip->PutText(u"Grüße \U0001F600");
  EXPECT_EQ(Clip->GetText(), u"Grüße \U0001F600");
  if (HostWindowSystem()->HasVideo()) {
    char* desktop = SDL_GetClipboardText();
    EXPECT_STREQ(desktop, "Grüße \xF0\x9F\x98\x80");
    SDL_free(desktop);
  }
  // Per these cases, a leading part of the clipboard text compares equal while a longer text does
  // not. "GRÜSSE" fails even when case is ignored, because ß is not matched against SS. "GRÜßE"
  // matches, since only letter case differs.
  struct {
    UnicodeString Text;
    bool IgnoreCase;
    bool Equal;
  } cases[] = {{u"Grüße", false, true},
               {u"GRÜSSE", true, false},
               {u"GRÜßE", true, true},
               {u"grüße", false, false},
               {u"Grüße \U0001F600 and more", false, false}};
  for (const auto& c : cases) EXPECT_EQ(Clip->TextEquals(c.Text, c.IgnoreCase), c.Equal);
  Clip->PutText(u"");
  // An empty put still stores the UTF-16 terminator, two zero bytes, rather than removing the
  // format.
  EXPECT_EQ(RawBlock(CF_UNICODETEXT), (TBytes{0, 0}));
  EXPECT_EQ(Clip->GetText(), u"");
  Clip->Clear();
  // Clear removes the format, so the raw read gives the 0xDD marker.
  EXPECT_EQ(RawBlock(CF_UNICODETEXT), (TBytes{0xDD}));
}

TEST_F(winClipboard, TheFirstCheckFiresOnceAndPutsFireOnce) {
  // The first check reports a change because there is no earlier sequence number to compare with.
  // A second check sees the same number and stays quiet.
  EXPECT_TRUE(Clip->CheckChange());
  EXPECT_FALSE(Clip->CheckChange());
  EXPECT_EQ(Counter->Changes, 1);
  // A put seen through the notifier first is not fired again by the tick.
  Clip->PutText(u"one");
  // A put leaves a check pending for the timer.
  EXPECT_TRUE(Clip->CheckPending);
  if (HostWindowSystem()->HasVideo()) {
    SDL_Event update{};
    update.type = SDL_CLIPBOARDUPDATE;
    SDL_PushEvent(&update);
    App->ProcessMessages();
    EXPECT_EQ(Counter->Changes, 2);
  }
  // The timer's tick (after 100 ms, later on a busy machine) checks once.
  RunUntil([&] { return !Clip->CheckPending; }, 10000);
  // The timer's check finds the notifier already counted this put, so the count stays 2 and the
  // timer stops.
  EXPECT_EQ(Counter->Changes, 2);
  EXPECT_FALSE(Clip->CheckPending);
  EXPECT_FALSE(Clip->Timer.IsActive());
}

TRef<TImage> Picture(int32_t width, int32_t height) {
  // Each pixel encodes its position: at (x, y) the first channel is x*40 and the second is y*60,
  // so (3, 2) gives 120 and 120.
  TRef<TDibBitmap> bitmap = NewDibBitmap(width, height, 32);
  // DIB rows are bottom-up: picture row y is memory row height - 1 - y.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      bitmap->Dib->Rows32(height - 1 - y)[x] = TFColorA{uint8_t(x * 40), uint8_t(y * 60), 200, 255};
  // The name given here comes back as PictureName after a put.
  return ImageFromBitmap(bitmap.get(), true, u"frame.png");
}

TFColorA PixelOf(TImage* image, int32_t x, int32_t y) {
  // Level 0 is requested as a DIB bitmap, so the cast below can read its rows.
  TBitmap* bitmap = image->Store->GetMipLevel(0, nullptr, &TDibBitmap::Class);
  TDibBitmap* dib = dynamic_cast<TDibBitmap*>(bitmap);
  // DIB rows are bottom-up.
  return dib->Dib->Rows32(dib->Dib->AbsHeight - 1 - y)[x];
}

TEST_F(winClipboard, PicturesRoundTripAndEmptyOnesAreRefused) {
  int32_t before = Clip->GetSequenceNumber();
  // A null picture and an empty one are both refused without touching the sequence number or
  // leaving a check pending.
  EXPECT_FALSE(Clip->PutPicture(nullptr));
  TRef<TImage> empty = Picture(0, 0);
  // Making a 0 by 0 picture may itself fail, so its refusal is checked only when one exists.
  if (empty) {
    EXPECT_FALSE(Clip->PutPicture(empty.get()));
  }
  EXPECT_EQ(Clip->GetSequenceNumber(), before);
  EXPECT_FALSE(Clip->CheckPending);
  TRef<TImage> picture = Picture(4, 3);
  EXPECT_FALSE(Clip->PutPicture(picture.get()));
  EXPECT_EQ(Clip->PictureName, u"frame.png");
  TRef<TImage> back = Clip->GetPicture();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetBitmap()->Width, 4);
  ASSERT_EQ(back->GetBitmap()->Height, 3);
  EXPECT_EQ(PixelOf(back.get(), 3, 2), (TFColorA{120, 120, 200, 255}));
  EXPECT_EQ(PixelOf(back.get(), 0, 0), (TFColorA{0, 0, 200, 255}));
}

// Writes v little-endian, lowest byte first.
void Put32(TBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// A BITMAPINFOHEADER of headerSize bytes.
TBytes Header(uint32_t headerSize, int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
              uint32_t sizeImage, uint32_t colorsUsed) {
  TBytes out;
  Put32(out, headerSize);
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height));
  // Planes (always 1) fill the low 16 bits and the bit count fills the high 16 bits.
  Put32(out, 1u | uint32_t(bitCount) << 16);
  Put32(out, compression);
  Put32(out, sizeImage);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, colorsUsed);
  Put32(out, 0);
  // Zero-pads past the ten fields up to headerSize, for example to 108 bytes for the larger
  // header.
  out.resize(headerSize, 0);
  return out;
}

TEST_F(winClipboard, DibBlocksWithPalettesAndMasksAreRead) {
  // 8 bits with 16 colours: the pixels start at 40 + 64.
  TBytes eight = Header(40, 2, 1, 8, BI_RGB, 4, 16);
  // Entry i holds i*16 in each channel: index 15 gives 240 and index 3 gives 48.
  for (uint32_t i = 0; i < 16; ++i) Put32(eight, 0x00010101u * i * 16);
  // Two pixel bytes, then two padding bytes that round the row up to 4 bytes.
  eight.insert(eight.end(), {15, 3, 0, 0});
  PutRaw(CF_DIB, eight);
  TRef<TImage> image = Clip->GetPicture();
  ASSERT_TRUE(image);
  EXPECT_EQ(PixelOf(image.get(), 0, 0), (TFColorA{240, 240, 240, 255}));
  EXPECT_EQ(PixelOf(image.get(), 1, 0), (TFColorA{48, 48, 48, 255}));

  // A larger header with the masks inside it; top-down rows.
  TBytes v4 = Header(108, 1, -2, 32, BI_BITFIELDS, 8, 0);
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) v4[40 + 4 * size_t(i) + size_t(b)] = uint8_t((0xFF0000u >> (8 * i)) >> (8 * b));
  Put32(v4, 0x00112233);
  Put32(v4, 0x00445566);
  PutRaw(CF_DIB, v4);
  image = Clip->GetPicture();
  ASSERT_TRUE(image);
  // The negative height makes the rows top-down, so the first stored word, 0x00112233, is picture
  // row 0, split by the masks into 0x11, 0x22 and 0x33.
  EXPECT_EQ(PixelOf(image.get(), 0, 0), (TFColorA{0x33, 0x22, 0x11, 255}));
  EXPECT_EQ(PixelOf(image.get(), 0, 1), (TFColorA{0x66, 0x55, 0x44, 255}));
}

TEST_F(winClipboard, DibBlocksAreReadWithinTheirBounds) {
  struct {
    const char* Name;
    TBytes Block;
    bool Picture;
  } cases[] = {
      {"size image beyond the block",
       [] {
         // Two 24-bit pixels take 6 bytes, padded to 8 per row. The first row needs 8 bytes but
         // the last needs only its 6, so 14 bytes are enough whatever the size field claims.
         TBytes b = Header(40, 2, 2, 24, BI_RGB, 1000000, 0);
         b.resize(b.size() + 14, 7);  // the last row needs only its pixels
         return b;
       }(),
       true},
      {"rows beyond the block",
       [] {
         // 13 bytes is one short of the 14 that two rows need.
         TBytes b = Header(40, 2, 2, 24, BI_RGB, 16, 0);
         b.resize(b.size() + 13, 7);
         return b;
       }(),
       false},
      {"no pixels", Header(40, 2, 2, 24, BI_RGB, 0, 0), false},
      {"a large picture claimed in a few bytes", Header(40, 10000, 10000, 32, BI_RGB, 0, 0), false},
      {"16 million rows of 4 bits in 100 bytes",
       [] {
         // Five 4-bit pixels take 3 bytes, padded to 4 per row, and 0x1000003 rows would need far
         // more than 100 bytes.
         TBytes b = Header(40, 5, 0x1000003, 4, BI_RGB, 0, 0);
         b.resize(40 + 64 + 100, 0x11);
         return b;
       }(),
       false},
      {"header size below 40",
       [] {
         TBytes b = Header(40, 1, 1, 24, BI_RGB, 0, 0);
         // 12 is below the 40-byte header size this reader requires.
         b[0] = 12;
         return b;
       }(),
       false},
      {"header size past the end",
       [] {
         TBytes b = Header(40, 1, 1, 24, BI_RGB, 0, 0);
         // Setting byte 1 makes the size 296, past the end of the 40-byte block.
         b[1] = 1;
         return b;
       }(),
       false},
      {"colour table cut short", Header(40, 1, 1, 8, BI_RGB, 0, 0), false},
      {"too many colours",
       [] {
         // The colour count is far above 256, yet a 1024-byte table and a 4-byte row are enough
         // for a picture.
         TBytes b = Header(40, 1, 1, 8, BI_RGB, 0, 100000);
         b.resize(40 + 1024 + 4, 1);
         return b;
       }(),
       true},
      {"bit count 7", Header(40, 1, 1, 7, BI_RGB, 0, 0), false},
      {"no width", Header(40, 0, 1, 24, BI_RGB, 0, 0), false},
      {"huge", Header(40, 1 << 20, 1 << 20, 24, BI_RGB, 0, 0), false},
      {"rle8 beyond the picture limit",
       [] {
         // 65536 by 65536 is above the picture limit, whatever the codes say.
         TBytes b = Header(40, 1 << 16, 1 << 16, 8, BI_RLE8, 0, 0);
         b.resize(40 + 1024 + 2, 0);
         return b;
       }(),
       false},
      {"short block", TBytes(20, 0), false},
      {"rle8 with runs past the picture",
       [] {
         // A run of 255 pixels of index 9 overflows a 2 by 2 picture and still yields one; 0, 1
         // ends the bitmap.
         TBytes b = Header(40, 2, 2, 8, BI_RLE8, 6, 0);
         b.resize(40 + 1024, 0);
         b.insert(b.end(), {255, 9, 0, 1});
         return b;
       }(),
       true},
      // Two bytes of codes write at most 255 pixels: a picture larger than
      // that would be made of skipped pixels.
      {"rle8 of a large picture that ends at once",
       [] {
         TBytes b = Header(40, 1000, 1000, 8, BI_RLE8, 0, 0);
         b.resize(40 + 1024, 0);
         b.insert(b.end(), {0, 1});
         return b;
       }(),
       false},
      {"rle4 whose runs write every pixel",
       [] {
         // Each row is a run of 255 plus a run of 45, giving exactly 300 pixels. Code 0, 0 ends
         // the line and 0, 1 ends the bitmap.
         TBytes b = Header(40, 300, 2, 4, BI_RLE4, 0, 16);
         b.resize(40 + 64, 0x40);
         b.insert(b.end(), {255, 0x12, 45, 0x34, 0, 0, 255, 0x56, 45, 0x78, 0, 1});
         return b;
       }(),
       true},
  };
  for (const auto& c : cases) {
    PutRaw(CF_DIB, c.Block);
    // Each case replaces the clipboard's contents before it is read.
    EXPECT_EQ(bool(Clip->GetPicture()), c.Picture) << c.Name;
  }
}

TEST_F(winClipboard, AnotherProgramsTextTakesThePictureAway) {
  if (!HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
  TRef<TImage> picture = Picture(2, 2);
  Clip->PutPicture(picture.get());
  int32_t before = Clip->GetSequenceNumber();
  SDL_SetClipboardText("from elsewhere");
  // Tells the host clipboard that the desktop's contents changed outside this program. The
  // sequence number then rises by one, and the text replaces the picture that was put.
  HostClipboardUpdated();
  EXPECT_EQ(Clip->GetSequenceNumber(), before + 1);
  EXPECT_EQ(Clip->GetText(), u"from elsewhere");
  EXPECT_FALSE(Clip->GetPicture());
}

}  // namespace

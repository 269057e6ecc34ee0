/*
 * Tests the file access of a show. Path modifiers map %names% to folders, and file sources open
 * streams from disk or from memory. Accessors resolve a name through the modifiers and a base
 * folder. A shared cache decodes each picture once per source, hands out images that share one
 * store, and frees the store with its last image. Missing or unreadable pictures become
 * placeholders drawn by RenderTextPicture, and registered providers are asked before any file is
 * read. The fixture saves and restores the global path modifiers. It also points RenderTextPicture
 * at a recorder, so tests must not expect the real renderer.
 */
#include "show/container/kvQivFileAccessor2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/kvCaseFolding.h"
#include "core/kvStreamUtils.h"
#include "core/sxFileUtils.h"
#include "core/sxZlibUnpack.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/sxLoadCallBack.h"
#include "tests/show/container/ContainerTestFiles.h"
#include "tests/support/AssertionText.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HostileShowFiles.h"

namespace {

// Reads until Read returns 0 or less and collects every byte read.
std::string ReadAll(TStream* stream) {
  std::string bytes;
  uint8_t buffer[4096];
  for (int32_t got; (got = stream->Read(buffer, sizeof buffer)) > 0;)
    bytes.append(reinterpret_cast<const char*>(buffer), size_t(got));
  return bytes;
}

// A source of named in-memory files that counts its opens.
class TMemorySource : public TFileSource {
 public:
  // Names are matched case-folded. Two fixed names throw the errors a container raises for damaged
  // data, and an unknown name returns null. Every call counts in Opens, which is atomic because
  // one test asks from several threads.
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    ++Opens;
    if (Utf8(FoldCase(name)) == "unpacks-badly.jpg") throw EZDecompressionError(u"data error");
    if (Utf8(FoldCase(name)) == "outside-the-file.jpg") throw EStreamError(u"Insufficient Source Size");
    auto it = Files.find(Utf8(FoldCase(name)));
    if (it == Files.end()) return nullptr;
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->Write(it->second, int32_t(it->second.size()));
    // The stream is rewound after writing so readers start at its first byte.
    stream->SetPosition(0);
    return stream;
  }
  // Keys are case-folded UTF-8 names, as MemorySource stores them.
  std::map<std::string, TBytes> Files;
  std::atomic<int32_t> Opens{0};
};

// Records the placeholders drawn and answers a small picture.
struct TRenderLog {
  std::vector<std::vector<std::string>> Lines;
  TARGB Color = 0;
  TARGB Back = 0;
  double Scale = 0;
};
// A global because RenderTextPicture takes a plain function, which can carry no context; the
// fixture points it at the test's Log.
TRenderLog* RenderLog = nullptr;

// Appends the lines of each call and keeps the colour, background and scale of the last one. It
// returns a 7 by 5 picture, the size placeholders are checked for.
TRef<TImage> RecordingRenderer(const std::vector<UnicodeString>& lines, TARGB color, TARGB back, double scale) {
  std::vector<std::string> texts;
  for (const UnicodeString& line : lines) texts.push_back(Utf8(line));
  RenderLog->Lines.push_back(texts);
  RenderLog->Color = color;
  RenderLog->Back = back;
  RenderLog->Scale = scale;
  TRef<TSysBitmap> bitmap = NewSysBitmap(7, 5, PixelFormatA8R8G8B8);
  return ImageFromBitmap(bitmap.get(), true, UnicodeString());
}

class kvQivFileAccessor2Test : public ::testing::Test {
 protected:
  kvQivFileAccessor2Test() {
    SavedModifiers = GetPathModifiers();
    RenderLog = &Log;
    RenderTextPicture = &RecordingRenderer;
  }
  // Clears the renderer and restores the modifiers, so later tests see none of these settings.
  ~kvQivFileAccessor2Test() override {
    RenderTextPicture = nullptr;
    RenderLog = nullptr;
    SetPathModifiers(SavedModifiers);
  }

  UnicodeString Path(const char* name) { return Folder / AsciiToUnicode(name); }
  // Folds each name the same way OpenFile folds the names it is asked for.
  TRef<TMemorySource> MemorySource(std::initializer_list<std::pair<const char*, TBytes>> files) {
    TRef<TMemorySource> source = New<TMemorySource>();
    for (const auto& [name, bytes] : files) source->Files[Utf8(FoldCase(AsciiToUnicode(name)))] = bytes;
    return source;
  }

  TTempFolder Folder;
  TRenderLog Log;
  TPathModifiersList SavedModifiers;
};

// The two modifiers differ only in case and are both matched without regard to case. They are
// tried in order, and the first folder holding the file wins. B was added with true, so it takes
// names found in no folder. The "|2" after the file name is kept after resolution.
TEST_F(kvQivFileAccessor2Test, PathModifiersTryTheirFoldersInOrder) {
  WriteFile(Folder, "A\\here.jpg", "a");
  WriteFile(Folder, "B\\there.jpg", "b");
  TPathModifiersList list;
  AddPathModifier(list, u"%PICS%", Path("A\\"), false);
  AddPathModifier(list, u"%pics%", Path("B"), true);
  SetPathModifiers(list);
  struct TCase {
    const char* Name;
    const char* Resolved;
  };
  const TCase cases[] = {
      {"%pics%\\here.jpg", "A\\here.jpg"},
      {"%Pics%\\there.jpg", "B\\there.jpg"},
      {"%pics%\\nowhere.jpg", "B\\nowhere.jpg"},
      {"%pics%\\here.jpg|2", "A\\here.jpg|2"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Utf8(ResolveVirtualPath(AsciiToUnicode(c.Name))), Utf8(Path(c.Resolved))) << c.Name;
  // An unknown modifier and a stray percent sign leave the text unchanged.
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"%unknown%\\a.jpg")), "%unknown%\\a.jpg");
  EXPECT_EQ(Utf8(ResolveVirtualPath(u"50% off%")), "50% off%");
  EXPECT_TRUE(VirtualFileExists(u"%pics%\\there.jpg"));
  EXPECT_FALSE(VirtualFileExists(u"%pics%\\nowhere.jpg"));
}

TEST_F(kvQivFileAccessor2Test, PathModifierItems) {
  TPathModifiersList list;
  // Inserting is allowed only at an index from 0 to Count; on an empty list both 1 and -1 fail.
  EXPECT_FALSE(InsertPathModifier(list, 1, u"%a%", u"C:\\a", false));
  EXPECT_FALSE(InsertPathModifier(list, -1, u"%a%", u"C:\\a", false));
  // AddPathModifier returns the new item's index; i % 2 alternates the flag.
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(AddPathModifier(list, u"%N%", u"C:\\n" + AsciiToUnicode(std::to_string(i)), i % 2), i);
  EXPECT_TRUE(InsertPathModifier(list, 1, u"%Ins%", u"rel\\dir\\", true));
  ASSERT_EQ(list.Count, 11);
  EXPECT_EQ(Utf8(list.Items[0].Path), "C:\\n0");
  // Names are stored in lower case.
  EXPECT_EQ(Utf8(list.Items[1].Name), "%ins%");
  // Relative folders lie below the program's folder; the backslash goes.
  EXPECT_EQ(Utf8(list.Items[1].Path), Utf8(ExeFolder + u"rel\\dir"));
  EXPECT_TRUE(list.Items[1].AcceptMissing);
  EXPECT_EQ(Utf8(list.Items[2].Path), "C:\\n1");
  EXPECT_EQ(Utf8(list.Items[10].Path), "C:\\n9");
  ClearPathModifierList(list);
  EXPECT_EQ(list.Count, 0);
}

// Everything from the first bar on is ignored when opening, and "A.PNG" opens a.png, so the name's
// case does not matter here.
TEST_F(kvQivFileAccessor2Test, RealFilesOpenForReading) {
  WriteFile(Folder, "a.png", "png bytes");
  TRef<TRealFileSource> source = New<TRealFileSource>();
  for (const char* name : {"a.png", "a.png|x", "A.PNG|x|y"}) {
    TRef<TStream> stream = source->OpenFile(Path(name));
    ASSERT_TRUE(stream) << name;
    EXPECT_EQ(ReadAll(stream.get()), "png bytes");
  }
  EXPECT_FALSE(source->OpenFile(Path("b.png")));
  // A folder does not open as a file.
  EXPECT_FALSE(source->OpenFile(Folder.Path()));
  // Readers do not keep each other out.
  TRef<TStream> held = source->OpenFile(Path("a.png"));
  EXPECT_TRUE(source->OpenFile(Path("a.png")));
}

// OpenStream wraps the file in a TPartialStream read in chunks of 32768 bytes. 100000 bytes take 4
// chunks (three full ones and 1696 bytes more), and each chunk calls LoadCallBack once.
TEST_F(kvQivFileAccessor2Test, OpenedStreamsReportProgressToTheLoadCallback) {
  static std::atomic<int32_t> calls{0};  // a static: the callback captures nothing
  calls = 0;
  TLoadCallBackProc saved = LoadCallBack.load();
  LoadCallBack = [](void*) {
    ++calls;
    return true;
  };
  TRef<TMemorySource> source = MemorySource({{"big.bin", TBytes(100000, 7)}});
  TRef<TStream> stream = source->OpenStream(u"big.bin");
  ASSERT_TRUE(stream);
  auto* window = dynamic_cast<TPartialStream*>(stream.get());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->GetChunkSize(), 32768);
  TBytes bytes(100000);
  EXPECT_EQ(stream->Read(bytes, 100000), 100000);
  LoadCallBack = saved;
  EXPECT_EQ(calls.load(), 4);
  EXPECT_FALSE(source->OpenStream(u"none.bin"));
}

// A full path that exists is kept, and a %r% name maps into its folder. A path into a folder that
// does not exist falls back to the base folder plus the file name. When that fails too, the result
// is false and the name is unchanged.
TEST_F(kvQivFileAccessor2Test, FileNamesResolveThroughRootsAndTheBaseFolder) {
  WriteFile(Folder, "base\\pic.jpg", "p");
  WriteFile(Folder, "real\\other.jpg", "o");
  TPathModifiersList list;
  AddPathModifier(list, u"%r%", Path("real"), false);
  SetPathModifiers(list);
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  accessor->BaseFolder = Folder / u"base\\";
  struct TCase {
    UnicodeString Name;
    bool Found;
    UnicodeString Resolved;
  };
  const TCase cases[] = {
      {Path("base\\pic.jpg"), true, Path("base\\pic.jpg")},
      {u"%r%\\other.jpg", true, Path("real\\other.jpg")},
      {u"C:\\wrong\\folder\\pic.jpg", true, Path("base\\pic.jpg")},
      {u"C:\\wrong\\folder\\none.jpg", false, u"C:\\wrong\\folder\\none.jpg"},
  };
  for (const TCase& c : cases) {
    UnicodeString name = c.Name;
    EXPECT_EQ(accessor->ResolveFileName(name), c.Found) << Utf8(c.Name);
    EXPECT_EQ(Utf8(name), Utf8(c.Resolved));
  }
  // OpenDiskFile uses the same fallback, so a moved path still opens pic.jpg from the base folder.
  TRef<TFileStream> disk = accessor->OpenDiskFile(u"D:\\moved\\pic.jpg");
  ASSERT_TRUE(disk);
  EXPECT_EQ(ReadAll(disk.get()), "p");
  EXPECT_FALSE(accessor->OpenDiskFile(u"none.jpg"));

  // A clone shares the source and copies the base folder.
  TRef<TFileAccessor> clone = accessor->Clone();
  EXPECT_EQ(clone->GetSource(), accessor->GetSource());
  EXPECT_EQ(Utf8(clone->BaseFolder), Utf8(accessor->BaseFolder));
}

// The base folder is copied when the accessor is created, so restoring the default afterwards does
// not change it; the source is a new one with its own id.
TEST_F(kvQivFileAccessor2Test, RealFileAccessorsTakeTheDefaultBaseFolder) {
  ASSERT_TRUE(DefaultAccessor);
  UnicodeString saved = DefaultAccessor->BaseFolder;
  DefaultAccessor->BaseFolder = u"C:\\shows\\";
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  DefaultAccessor->BaseFolder = saved;
  EXPECT_EQ(Utf8(accessor->BaseFolder), "C:\\shows\\");
  EXPECT_NE(accessor->GetSource(), DefaultAccessor->GetSource());
  EXPECT_NE(accessor->GetSource()->GetId(), DefaultAccessor->GetSource()->GetId());
}

// The cache key is the source plus the case-folded name. Two requests to one source share a store
// and open the file once. The same name in another source gets a store of its own.
TEST_F(kvQivFileAccessor2Test, OnePictureDecodedOncePerSource) {
  TRef<TMemorySource> first = MemorySource({{"Pics\\A.bmp", SmallBmp()}});
  TRef<TMemorySource> second = MemorySource({{"Pics\\A.bmp", SmallBmp()}});
  TRef<TFileAccessor> accessor = New<TFileAccessor>(first.get());
  int32_t handlesBefore = GetCachedHandleCount();

  TRef<TImage> a = accessor->GetImage(u"Pics\\A.bmp");
  TRef<TImage> b = accessor->GetImage(u"pics\\a.BMP");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Store, b->Store);
  EXPECT_EQ(first->Opens.load(), 1);
  EXPECT_EQ(a->Info.Size, (TPoint{4, 3}));
  EXPECT_EQ(GetCachedHandleCount(), handlesBefore + 1);

  TRef<TImage> other = GetCachedImage(second.get(), u"PICS\\A.BMP");
  ASSERT_TRUE(other);
  EXPECT_NE(other->Store, a->Store);
  EXPECT_EQ(GetCachedHandleCount(), handlesBefore + 2);

  TRef<TImage> clone = a->Clone();
  EXPECT_TRUE(dynamic_cast<kvQivFileAccessor2::TQivImage*>(clone.get()));
  EXPECT_EQ(clone->Store, a->Store);

  TBitmapStore* store = a->Store.get();
  a.reset();
  b.reset();
  // a and b are gone but clone still holds the store, so the count stays the same.
  EXPECT_EQ(GetCachedHandleCount(), handlesBefore + 2);
  clone.reset();
  // The last image gone, the picture leaves the cache: the next request
  // reads the file again.
  EXPECT_EQ(GetCachedHandleCount(), handlesBefore + 1);
  // The cached entry was dropped, so this request opens the file a second time.
  TRef<TImage> again = accessor->GetImage(u"pics\\a.bmp");
  ASSERT_TRUE(again);
  EXPECT_EQ(first->Opens.load(), 2);
  (void)store;
  other.reset();
  again.reset();
  EXPECT_EQ(GetCachedHandleCount(), handlesBefore);
}

// The store's Progress forwards to LoadCallBack and returns its answer, here false.
TEST_F(kvQivFileAccessor2Test, CachedStoresReportProgressToTheLoadCallback) {
  TRef<TMemorySource> source = MemorySource({{"a.bmp", SmallBmp()}});
  TRef<TImage> image = GetCachedImage(source.get(), u"a.bmp");
  ASSERT_TRUE(image && image->Store->Progress);
  static std::atomic<int32_t> calls{0};  // a static: the callback captures nothing
  calls = 0;
  TLoadCallBackProc saved = LoadCallBack.load();
  LoadCallBack = [](void*) {
    ++calls;
    return false;
  };
  bool answer = image->Store->Progress(0.5f);
  LoadCallBack = saved;
  EXPECT_FALSE(answer);
  EXPECT_EQ(calls.load(), 1);
}

// A missing name gets a "not found" placeholder, and a file that fails to decode gets a "load
// error" one. Both show only the file name, padded with one blank on each side. They are drawn at
// scale 0.5 in the colours checked below.
TEST_F(kvQivFileAccessor2Test, MissingAndUnreadablePicturesGetPlaceholders) {
  TRef<TMemorySource> source = MemorySource({{"bad.bmp", TBytes{'B', 'M', 1, 2, 3}}});
  TRef<TImage> missing = GetCachedImage(source.get(), u"C:\\photos\\gone.jpg");
  TRef<TImage> broken = GetCachedImage(source.get(), u"bad.bmp");
  ASSERT_TRUE(missing && broken);
  EXPECT_EQ(missing->Info.Size, (TPoint{7, 5}));
  const std::vector<std::vector<std::string>> expected = {{" Image not found ", " gone.jpg "},
                                                          {" Image load error: ", " bad.bmp "}};
  EXPECT_EQ(Log.Lines, expected);
  EXPECT_EQ(Log.Color, MakeARGB(230, 230, 230, 255));
  EXPECT_EQ(Log.Back, MakeARGB(100, 100, 100, 255));
  EXPECT_EQ(Log.Scale, 0.5);
  // A placeholder is the picture of that file from then on.
  TRef<TImage> again = GetCachedImage(source.get(), u"BAD.BMP");
  EXPECT_EQ(again->Store, broken->Store);
  EXPECT_EQ(Log.Lines.size(), 2u);

  // A stored entry that cannot be opened, as a container raises it for
  // damaged packed data or a window outside the file, is unreadable too:
  // the slide loader asking for it must not be ended by the error.
  for (const char* name : {"unpacks-badly.jpg", "outside-the-file.jpg"}) {
    SCOPED_TRACE(name);
    TRef<TImage> damaged = GetCachedImage(source.get(), AsciiToUnicode(name));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(Log.Lines.back(), (std::vector<std::string>{" Image load error: ", " " + std::string(name) + " "}));
  }

  // A picture that reads but whose pixels do not decode shows the same
  // placeholder, fitted into its levels by its store.
  ASSERT_TRUE(UndecodablePicture);
  // UndecodablePicture returns true when it made the placeholder.
  EXPECT_TRUE(UndecodablePicture(u"C:\\photos\\broken.jpg"));
  EXPECT_EQ(Log.Lines.back(), (std::vector<std::string>{" Image load error: ", " broken.jpg "}));

  // The first flag picks "load error" over "not found", and the second picks "Video" over "Image".
  const std::pair<std::pair<bool, bool>, const char*> texts[] = {{{false, false}, " Image not found "},
                                                                 {{true, false}, " Image load error: "},
                                                                 {{false, true}, " Video not found "},
                                                                 {{true, true}, " Video load error: "}};
  for (const auto& [flags, first] : texts) {
    // The path ends in a backslash, yet the second line still names movie.mp4.
    std::vector<UnicodeString> lines = MissingMediaLines(u"C:\\clips\\movie.mp4\\", flags.first, flags.second);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Utf8(lines[0]), first);
    EXPECT_EQ(Utf8(lines[1]), " movie.mp4 ");
  }
}

// The line of a picture that shows its load error names its loader's
// reason when the loader refused it for its size, once; a file no loader
// reads says so.
TEST_F(kvQivFileAccessor2Test, APictureRefusedForItsSizeNamesTheReasonInItsLine) {
  const std::string zeros = HostileShows::ZeroPng(16384);  // beyond the decode budget
  TRef<TMemorySource> source =
      MemorySource({{"big.png", TBytes(zeros.begin(), zeros.end())}, {"bad.bmp", TBytes{'B', 'M', 1, 2, 3}}});
  TCapturedLog log;
  // Each picture is asked for twice; the log checks below expect one line per file.
  for (int pass = 0; pass < 2; ++pass) {
    TRef<TImage> big = GetCachedImage(source.get(), u"big.png");
    TRef<TImage> bad = GetCachedImage(source.get(), u"bad.bmp");
    ASSERT_TRUE(big && bad) << "their placeholders";
  }
  EXPECT_EQ(log.With("big.png"),
            std::vector<std::string>{"Picture big.png shows its load error: PNG error: picture too large"});
  EXPECT_EQ(log.With("bad.bmp"), std::vector<std::string>{"Picture bad.bmp shows its load error: no decoder took it"});
}

// Without a renderer no placeholder can be drawn, so missing pictures come back null.
TEST_F(kvQivFileAccessor2Test, WithoutATextRendererMissingPicturesAreNull) {
  RenderTextPicture = nullptr;
  TRef<TMemorySource> source = MemorySource({});
  EXPECT_FALSE(GetCachedImage(source.get(), u"gone.jpg"));
  EXPECT_FALSE(MakeMissingMediaPicture(u"gone.jpg", false, true));
}

// Providers are asked in the order they were added, before the source opens any file. The first
// non-null answer is used. When every provider answers null, the file is read.
TEST_F(kvQivFileAccessor2Test, ProvidersComeBeforeFiles) {
  TRef<TMemorySource> source = MemorySource({{"a.bmp", SmallBmp()}});
  std::vector<std::string> asked;
  TRef<TCallbackHandle> none = source->AddCallback([&](TFileSource* from, const UnicodeString& name) -> TRef<TImage> {
    EXPECT_EQ(from, source.get());
    asked.push_back("none " + Utf8(name));
    return nullptr;
  });
  TRef<TCallbackHandle> texts = source->AddCallback([&](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
    asked.push_back("texts " + Utf8(name));
    if (name.rfind(u"Text: ", 0) != 0) return nullptr;
    TRef<TSysBitmap> bitmap = NewSysBitmap(9, 2, PixelFormatR8G8B8);
    return ImageFromBitmap(bitmap.get(), true, UnicodeString());
  });
  TRef<TImage> text = GetCachedImage(source.get(), u"Text: hello");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Info.Size, (TPoint{9, 2}));
  // The text picture came from a provider, so no file was opened.
  EXPECT_EQ(source->Opens.load(), 0);
  TRef<TImage> file = GetCachedImage(source.get(), u"a.bmp");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Info.Size, (TPoint{4, 3}));
  const std::vector<std::string> expected = {"none Text: hello", "texts Text: hello", "none a.bmp", "texts a.bmp"};
  EXPECT_EQ(asked, expected);

  // Releasing a handle takes its provider off the source.
  EXPECT_EQ(source->CallbackCount(), 2);
  // Releasing a handle takes its provider off the source.
  none.reset();
  EXPECT_EQ(source->CallbackCount(), 1);
  asked.clear();
  source->CallCallbacks(u"x");
  EXPECT_EQ(asked, std::vector<std::string>{"texts x"});
}

// When the source is destroyed, the handle's Source is set to null; the handle can still be
// released afterwards.
TEST_F(kvQivFileAccessor2Test, HandlesOutliveTheirSource) {
  TRef<TMemorySource> source = MemorySource({});
  TRef<TCallbackHandle> handle = source->AddCallback([](TFileSource*, const UnicodeString&) { return TRef<TImage>(); });
  EXPECT_EQ(handle->Source, source.get());
  source.reset();
  EXPECT_EQ(handle->Source, nullptr);
  handle.reset();
}

// Eight threads ask for names that differ only in case, so they all hit one cache entry. The
// provider sleeps 20 ms so the requests overlap, yet it runs once and every image shares its
// store.
TEST_F(kvQivFileAccessor2Test, ConcurrentRequestsShareOneDecode) {
  std::atomic<int32_t> made{0};
  TRef<TMemorySource> source = MemorySource({});
  TRef<TCallbackHandle> slow = source->AddCallback([&](TFileSource*, const UnicodeString&) -> TRef<TImage> {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TRef<TSysBitmap> bitmap = NewSysBitmap(3, 3, PixelFormatR8G8B8);
    return ImageFromBitmap(bitmap.get(), true, UnicodeString());
  });
  std::vector<TRef<TImage>> images(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < images.size(); ++i)
    threads.emplace_back([&, i] { images[i] = GetCachedImage(source.get(), i % 2 ? u"shared" : u"SHARED"); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 1);
  for (const TRef<TImage>& image : images) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Store, images[0]->Store);
  }
  images.clear();
  // The images go first, then the provider's handle, which captures made by reference.
  slow.reset();
}

// Each null argument fails an assertion whose message AssertionText captures; the first message
// quotes the file name it was given.
TEST_F(kvQivFileAccessor2Test, AccessorChecks) {
  EXPECT_EQ(AssertionText([] { TFileAccessor::GetImage(nullptr, u"C:\\a b.png"); }),
            "TFileAccessor not Assigned for fn: \"C:\\a b.png\" (kvQivFileAccessor2, line 724)");
  EXPECT_EQ(AssertionText([] { New<TFileAccessor>(nullptr); }), "Assertion failed (kvQivFileAccessor2, line 643)");
  EXPECT_EQ(AssertionText([] { New<kvQivFileAccessor2::TQivImage>(nullptr); }),
            "Assertion failed (kvQivFileAccessor2, line 484)");
}

}  // namespace

/*
 * Checks how the FFmpeg loader names, finds and binds shared libraries into a TFFApi table. Load
 * takes a bit mask of libraries. With 0x3F, every library from avUtil through avFilter gets a
 * handle and avDevice does not. A Folder that does not exist makes Load fail, and a folder whose
 * avutil exports nothing fails with the missing symbol's name. A repeated Load keeps its handles
 * and binds nothing again.
 */
#include "media/sxFFLoad.h"

#include <gtest/gtest.h>

#include "media/FFApi.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

TEST(sxFFLoad, LibraryFileNamesAreSonames) {
  EXPECT_EQ(LibraryFileName(u"avcodec", 59), u"libavcodec.so.59");
  EXPECT_EQ(LibraryFileName(u"postproc", 56), u"libpostproc.so.56");
  EXPECT_EQ(LibraryFileName(u"", 59), u"");
  // The low 32 bits (5) over the high 32 bits (2) give 2.5.
  EXPECT_DOUBLE_EQ(RationalToDouble((uint64_t(2) << 32) | 5u), 2.5);
}

TEST(sxFFLoad, TheLibraryMaskDecidesWhatLoads) {
  TFFApi api;
  auto loader = New<TFFLoader>(&api);
  ASSERT_TRUE(loader->Load(0x3F));
  for (int32_t n = avUtil; n <= avFilter; ++n) EXPECT_NE(loader->Libraries[size_t(n)].Handle, 0) << n;
  EXPECT_EQ(loader->Libraries[avDevice].Handle, 0);
  EXPECT_NE(api.av_frame_alloc, nullptr);
  EXPECT_NE(api.avformat_open_input, nullptr);
  EXPECT_NE(api.swr_convert, nullptr);
  // Debian's FFmpeg has no memory protocol: those stay unbound.
  EXPECT_EQ(api.ffx_set_memory_protocol_callback, nullptr);

  // A second load loads nothing.
  THandle codec = loader->Libraries[avCodec].Handle;
  // Clearing a bound pointer shows whether the second Load binds again.
  api.av_frame_alloc = nullptr;
  EXPECT_TRUE(loader->Load(0x3F));
  EXPECT_EQ(loader->Libraries[avCodec].Handle, codec);
  EXPECT_EQ(api.av_frame_alloc, nullptr);
}

TEST(sxFFLoad, AMissingLibraryAnswersFalse) {
  TFFApi api;
  auto loader = New<TFFLoader>(&api);
  loader->Folder = SystemPathOf(std::filesystem::current_path() / "no-such-folder");
  EXPECT_FALSE(loader->Load(0x3F));
  // When the first library is not found, it gets no handle.
  EXPECT_EQ(loader->Libraries[avUtil].Handle, 0);
}

TEST(sxFFLoad, AMissingEntryPointFailsWithItsName) {
  TFFApi api;
  auto loader = New<TFFLoader>(&api);
  loader->Folder = SystemPathOf(std::filesystem::current_path() / "stub-ffmpeg");
  // The stub avutil in that folder loads but exports no entry points, so binding fails at
  // av_malloc and the assertion text names it.
  EXPECT_EQ(AssertionText([&] { loader->Load(1); }), "Load function av_malloc error (_MyUtils, line 49)");
  // Nothing of the stub was bound.
  EXPECT_EQ(api.av_frame_alloc, nullptr);
}

}  // namespace

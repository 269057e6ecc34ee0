#include <gtest/gtest.h>

#include "engine/MainUnit.h"
#include "media/FFMpegDll2.h"
#include "show/container/kvQivLoader2.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempFolder.h"

// A show that carries FFmpeg libraries of its own: nothing of them is
// written out or loaded; FFmpeg is the system's.
TEST(MainUnitShow, LibrariesCarriedByAShowAreNeverUsed) {
  TTempFolder temp;
  std::filesystem::path file = temp.HostPath() / "show.qivshow";
  WriteTestContainer(file, {"--entry", "Project.qiv", "0",
                            "[Main]\r\nQivVersion=5.0.1\r\n[ffmpegdlls64]\r\n1=libavutil.so.57\r\n2=..\\..\\evil.so\r\n"
                            "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n",
                            "--entry", "ffmpegdlls64\\libavutil.so.57", "0", "not a library"});
  UnicodeString error;
  TRef<TQivShowLocator> show = OpenShowFile(temp.Path() + u"show.qivshow", error);
  ASSERT_TRUE(show) << std::string(error.begin(), error.end());
  ExclusiveFullScreenAllowed = true;
  PrepareVideoOutput(show.get());
  EXPECT_EQ(FFmpegFolder, u"");
  EXPECT_FALSE(ExclusiveFullScreenAllowed);
}

// ALSA's complaints reach the player's log and never the terminal.
#include "platform/host/audio/HostAlsaLog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/media/WaveTestFiles.h"

TEST(HostAlsaLog, TheHandlerWritesToTheLogOnly) {
  AlsaMessages.Reset();
  TLogCapture log;
  testing::internal::CaptureStderr();
  AlsaLogLine("confmisc.c", 855, "parse_card", -19, "cannot find card '%d'", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(log->Lines.size(), 1u);
  EXPECT_EQ(log->Lines[0], u"alsa: parse_card: cannot find card '0' (error -19)");
  // A card probed again and again is capped as the libraries' messages are.
  for (int i = 0; i < 100; ++i) AlsaLogLine("confmisc.c", 855, "parse_card", -19, "cannot find card '%d'", i);
  EXPECT_EQ(log->Lines.size(), size_t(TLogLineCap::LinesPerKind));
}

// The library's own errors, as SDL's probe of a missing card makes them,
// go through the handler: nothing on the terminal.
TEST(HostAlsaLog, TheLibrarysOwnErrorsReachTheLog) {
  if (!RouteAlsaMessagesToLog()) GTEST_SKIP() << "no libasound";
  void* library = dlopen("libasound.so.2", RTLD_NOW);
  ASSERT_NE(library, nullptr);
  auto open = reinterpret_cast<int (*)(void**, const char*, int, int)>(dlsym(library, "snd_pcm_open"));
  ASSERT_NE(open, nullptr);
  AlsaMessages.Reset();
  TLogCapture log;
  testing::internal::CaptureStderr();
  void* pcm = nullptr;
  EXPECT_LT(open(&pcm, "hw:97,0", 0, 0), 0) << "no card 97";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(log->Lines.empty()) << "ALSA said nothing about card 97";
  EXPECT_EQ(UnicodeToStdUtf8(log->Lines[0]).rfind("alsa: ", 0), 0u) << UnicodeToStdUtf8(log->Lines[0]);
  dlclose(library);
}

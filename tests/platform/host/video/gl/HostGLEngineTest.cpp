/*
 * Tests of the host OpenGL engine's pieces. They cover how Direct3D-style result codes become
 * results, device states and log lines, and how GL errors and a lost device come out of the
 * context's TakeResult. They also cover shader levels by vendor and version, vendor ids read from
 * driver strings, and the engine's capability and adapter queries. One test re-executes the binary
 * in a child process where EGL finds no driver, and one times out a wait for a device's other
 * holders. TLogCapture lets several tests check the exact lines logged.
 */
#include "platform/host/video/HostGLEngine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/video/HostGLContext.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

TEST(HostGLEngineTest, CheckDxResultCodesStatesAndLogLines) {
  struct Case {
    uint32_t Hr;
    uint8_t Result;
    uint8_t State;
    const char* Line;  // null: no line
  };
  // Each case gives a code, the expected result and state, and the log line or none. A line shows
  // the code as signed 32-bit decimal and as hex sign-extended to 64 bits: 0x80004001 logs
  // −2147467263 and $FFFFFFFF80004001, while 5 logs 5 and $00000005.
  const Case cases[] = {
      {0, reOk, dsOk, nullptr},
      {0x08760877, reOk, dsOk, nullptr},
      {0x08760878, reOk, dsOk, nullptr},
      {0x80004001, reInvalidCall, dsOk, "Dx Error = -2147467263  $FFFFFFFF80004001"},
      {0x8876086C, reInvalidCall, dsOk, "Dx Error = -2005530516  $FFFFFFFF8876086C"},
      {0x8876017C, reOutOfVideoMemory, dsOk, "Dx Error = -2005532292  $FFFFFFFF8876017C"},
      {0x88760868, reDeviceLost, dsLost, "Dx Error = -2005530520  $FFFFFFFF88760868"},
      {0x80004005, reDeviceLost, dsOk, "Dx Error = -2147467259  $FFFFFFFF80004005"},
      {0x00000005, reDeviceLost, dsOk, "Dx Error = 5  $00000005"},
  };
  for (const Case& c : cases) {
    TLogCapture log;
    // Starting at 9, a value no case expects, proves that CheckDxResult writes the state for every
    // code, dsOk included.
    uint8_t state = 9;
    EXPECT_EQ(CheckDxResult(c.Hr, state), c.Result) << std::hex << c.Hr;
    EXPECT_EQ(state, c.State) << std::hex << c.Hr;
    if (c.Line) {
      ASSERT_EQ(log.Lines().size(), 1u) << std::hex << c.Hr;
      EXPECT_EQ(log.Lines()[0], c.Line);
    } else {
      EXPECT_TRUE(log.Lines().empty()) << std::hex << c.Hr;
    }
  }
}

TEST(HostGLEngineTest, OpenGLErrorsBecomeDeviceResults) {
  ASSERT_NE(Get3DEngine(), nullptr);
  TGLContext& gl = GLContext();
  // The first call drains any result left by earlier GL calls. The second shows that taking a
  // result clears it.
  gl.TakeResult();
  EXPECT_EQ(gl.TakeResult(), uint32_t(hrOk));
  glBindTexture(GL_TEXTURE_2D, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 12345);  // invalid enum
  EXPECT_EQ(gl.TakeResult(), uint32_t(hrInvalidCall));
  gl.LoseDevice();
  EXPECT_EQ(gl.TakeResult(), uint32_t(hrDeviceLost));
  // A lost device is reported once; the next take is back to hrOk.
  EXPECT_EQ(gl.TakeResult(), uint32_t(hrOk));
}

TEST(HostGLEngineTest, ShaderLevelFollowsVendorAndVersion) {
  struct Case {
    int32_t Vendor;
    uint32_t Version;
    uint8_t Level;
  };
  // Read from the table: vendor 0x8086 gets slLimited at 2.0 and needs 3.0 for slFull, 0x10DE gets
  // slFull at 2.0, and version 1.4 or 0 gives slNone.
  const Case cases[] = {
      {0x8086, PixelShaderVersion(2, 0), slLimited}, {0x8086, PixelShaderVersion(3, 0), slFull},
      {0x10DE, PixelShaderVersion(2, 0), slFull},    {0x10DE, PixelShaderVersion(1, 4), slNone},
      {0x8086, PixelShaderVersion(1, 4), slNone},    {0x1002, 0, slNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShaderLevelOf(c.Vendor, int32_t(c.Version)), c.Level) << std::hex << c.Vendor << " " << c.Version;
}

TEST(HostGLEngineTest, VendorIdsFromTheDriverStrings) {
  EXPECT_EQ(GLVendorId("Intel", "Mesa Intel(R) UHD Graphics 620"), 0x8086);
  EXPECT_EQ(GLVendorId("NVIDIA Corporation", "NVIDIA GeForce GTX 1080"), 0x10DE);
  EXPECT_EQ(GLVendorId("AMD", "AMD Radeon RX 6600"), 0x1002);
  // When the vendor string matches nothing, the renderer string decides: X.Org with a Radeon
  // renderer still gives 0x1002.
  EXPECT_EQ(GLVendorId("X.Org", "AMD Radeon RX 580 (radeonsi)"), 0x1002);
  EXPECT_EQ(GLVendorId("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)"), 0);
}

TEST(HostGLEngineTest, CapabilitiesFromTheContextLimits) {
  T3DEngine* engine = Get3DEngine();
  ASSERT_NE(engine, nullptr);
  // The mixed spellings of one key show that lookups ignore case. An unknown key, or adapter 7,
  // gives 0.
  EXPECT_EQ(uint32_t(engine->GetCap("PixelShaderVersion", 0)), PixelShaderVersion(3, 0));
  EXPECT_EQ(engine->GetCap("maxtexwidth", 0), GLContext().MaxTextureSize);
  EXPECT_EQ(engine->GetCap("MAXTEXHEIGHT", 0), GLContext().MaxTextureSize);
  EXPECT_GE(engine->GetCap("maxanisotropy", 0), 1);
  EXPECT_EQ(engine->GetCap("vendor", 0), GLVendorId(GLContext().Vendor, GLContext().Renderer));
  EXPECT_EQ(engine->GetCap("deviceid", 0), 0);
  EXPECT_EQ(engine->GetCap("no such key", 0), 0);
  EXPECT_EQ(engine->GetCap("maxtexwidth", 7), 0);
  EXPECT_FALSE(engine->GetCapString("Vendor", 0).empty());
  EXPECT_TRUE(engine->GetCapString("raster", 0).empty());
  // llvmpipe reports vendor 0 and pixel shaders 3.0.
  EXPECT_EQ(engine->GetShaderLevel(0), ShaderLevelOf(engine->GetCap("vendor", 0), engine->GetCap("pixelshaderversion", 0)));
  TAdapterMode mode;
  ASSERT_TRUE(engine->GetAdapterMode(mode, 0));
  EXPECT_EQ(mode.Format, 22);
  EXPECT_GT(mode.RefreshRate, 0);
  // A rectangle lying wholly at negative coordinates still maps to adapter 0.
  EXPECT_EQ(engine->GetAdapterForRect(TRect{-500, -500, -10, -10}), 0);
}

// Run in a child process whose EGL finds no driver.
TEST(HostGLEngineTest, NoContextMeansNo3DWithALogLine) {
  // This branch does the real check, and it runs only in the re-executed child; the parent only
  // forks and waits.
  if (std::getenv("OSTREL_GL_NO_DRIVER_CHILD")) {
    TLogCapture log;
    EXPECT_FALSE(BackEnd3D().IsAvailable());
    EXPECT_EQ(Get3DEngine(), nullptr);
    bool logged = false;
    for (const std::string& line : log.Lines()) logged = logged || line.rfind("OpenGL: no context: ", 0) == 0;
    EXPECT_TRUE(logged);
    return;
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("OSTREL_GL_NO_DRIVER_CHILD", "1", 1);
    // This libglvnd variable points EGL at a vendor file that does not exist, so the child gets no
    // context.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
    // Runs this binary again, on this test alone. _exit(127) is reached only if execl fails, and
    // it leaves the copied process without running its exit handlers.
    execl("/proc/self/exe", "host_gl_tests", "--gtest_filter=HostGLEngineTest.NoContextMeansNo3DWithALogLine",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Passes only when the child exited normally with status 0, that is, when its own run of this
  // test passed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostGLEngineTest, ReleasingADeviceWaitsForOtherHoldersOnlySoLong) {
  TRef<TRefObject> device = New<TRefObject>();
  {
    TLogCapture log;
    TRef<TRefObject> other = device;
    // While other still holds the object, the count stays above one, so the 20 ms wait times out,
    // returns false and logs exactly one line.
    EXPECT_FALSE(WaitForLastReference(device.get(), 20));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "T3DEngine9.HandleEvent: device still held after ms 20");
  }
  // A holder letting go while the main thread waits ends the wait.
  TRef<TRefObject> other = device;
  // other lives outside the thread so the lambda can drop it by reference. The join keeps it in
  // scope until the thread has finished.
  std::thread holder([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    other.reset();
  });
  EXPECT_TRUE(WaitForLastReference(device.get(), 5000));
  holder.join();
}

// The program itself, run as a child process the way a user starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace {
std::filesystem::path ProgramFile() {
  // build/tests/engine/viewer/viewer_tests beside build/engine/ostrel.
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "../../../engine/ostrel";
}

struct TRun {
  int ExitCode = -1;
  std::string Errors;  // what reached the start-up error sink
};

// A run still going after timeoutMs is killed and reports exit code -2.
TRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& folder, std::vector<std::string> env = {}, int timeoutMs = 60000) {
  std::filesystem::path errors = folder / "errors.txt";
  std::filesystem::remove(errors);
  env.push_back("OSTREL_STARTUP_ERROR_FILE=" + errors.string());
  pid_t child = fork();
  if (child == 0) {
    for (std::string& e : env) putenv(e.data());
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  TRun run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.ExitCode = timedOut ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.Errors = text.str();
  return run;
}

class MainUnitProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ProgramFile())) GTEST_SKIP() << "the program is not built";
  }
  TTempFolder Temp;
};
}  // namespace

TEST_F(MainUnitProgram, AMissingShowReportsTheContainerTextAndBothPaths) {
  std::string missing = (Temp.HostPath() / "missing.exe").string();
  TRun run = RunProgram(ProgramFile(), {"-exename", missing}, Temp.HostPath());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Errors.find("ostrel Error: Slideshow File not Found\n\""), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("missing.exe\" or \""), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("missing.qivshow\""), std::string::npos) << run.Errors;
  // The offscreen desktop draws with OpenGL 3.3 (software) and true colour.
  EXPECT_EQ(run.Errors.find("hardware acceleration"), std::string::npos) << run.Errors;
}

TEST_F(MainUnitProgram, FileLogStartsWithTheBanner) {
  std::filesystem::path copy = Temp.HostPath() / "player";
  std::filesystem::copy_file(ProgramFile(), copy);
  TRun run = RunProgram(copy, {"-FileLog", "-exename", (Temp.HostPath() / "none.exe").string()}, Temp.HostPath());
  EXPECT_EQ(run.ExitCode, 0);
  std::ifstream in(Temp.HostPath() / "player.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with its byte-order mark";
  EXPECT_NE(text.str().find(std::string(64, '=')), std::string::npos) << text.str();
}

// Run by CTest under an Xvfb screen of depth 8 (OSTREL_EXPECT_LOW_DEPTH).
TEST_F(MainUnitProgram, LowColourDepthShowsTheColourMessage) {
  if (!getenv("OSTREL_EXPECT_LOW_DEPTH")) GTEST_SKIP() << "needs an 8-bit X screen";
  TRun run = RunProgram(ProgramFile(), {"-exename", (Temp.HostPath() / "none.exe").string()}, Temp.HostPath(),
                        {"SDL_VIDEODRIVER=x11"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Errors.find("Currently you have 256 or 16 colors display mode.\nSet True color or High color display mode."),
            std::string::npos)
      << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow File not Found"), std::string::npos) << "the program ends before the show";
}

namespace {
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

// The demo show plays to its end and the program exits 0 by itself, from
// the show file, the loose project and the copy with the show appended.
TEST_F(MainUnitProgram, TheDemoShowPlaysToItsEndAndExitsZero) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  std::string command = std::string("python3 '") + source + "/scripts/make-demo-show.py' '" + out.string() + "' '" +
                        ProgramFile().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::filesystem::path player = out / "demo-player";
  ASSERT_TRUE(std::filesystem::exists(player));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {
      {"show file", {"-filelog", "-exename", (out / "demo.qivshow").string()}},
      {"loose folder", {"-filelog", "-filename", (out / "demo" / "Project.qiv").string()}},
      {"appended copy", {"-filelog"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto started = std::chrono::steady_clock::now();
    TRun run = RunProgram(player, c.Args, out, {}, 10000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_TRUE(run.Errors.empty()) << run.Errors;
    std::string log = ReadText(out / "demo-player.log");
    EXPECT_NE(log.find("Open show: "), std::string::npos) << log;
    size_t pump = log.find("Pump: ");
    EXPECT_NE(pump, std::string::npos) << log;
    if (pump != std::string::npos)
      std::printf("[ demo ] %s: %lld ms, %s\n", c.Name, static_cast<long long>(ms),
                  log.substr(pump, log.find('\n', pump) - pump).c_str());
  }
}

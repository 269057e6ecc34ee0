// The program itself, run as a child process the way a user starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/HostileShowFiles.h"
#include "tests/support/RepeatedScanJpeg.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadDump.h"
#include "tests/support/ToneLevel.h"
#include "tests/support/XServer.h"

namespace {
std::filesystem::path ProgramFile() {
  // build/tests/engine/viewer/viewer_tests beside build/engine/ostrel.
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "../../../engine/ostrel";
}

struct TRun {
  int ExitCode = -1;
  int Signal = 0;      // the signal that ended it, if one did
  std::string Errors;  // what reached the start-up error sink
  std::string Stderr;
  std::string Stdout;
  int64_t PeakKb = 0;  // the program's largest resident set
  int64_t CpuMs = 0;   // the processor time it took (user and system)
};

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the program in folder's files. env: "NAME=value" sets, "-NAME"
// removes a variable; collect: start-up errors go to a file instead of a
// box; cwd: the folder it starts in (empty: the test's own).
pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, std::vector<std::string> env = {}, bool collect = true,
                   const std::filesystem::path& cwd = {}) {
  std::filesystem::path errors = folder / "errors.txt", stderrFile = folder / "stderr.txt",
                        stdoutFile = folder / "stdout.txt";
  std::filesystem::remove(errors);
  if (collect) env.push_back("OSTREL_STARTUP_ERROR_FILE=" + errors.string());
  // The child's freopen would write the test's pending output a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!collect) unsetenv("OSTREL_STARTUP_ERROR_FILE");
    // A log that goes to the user's state folder stays in the test's own.
    setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (std::string& e : env) {
      if (e[0] == '-')
        unsetenv(e.c_str() + 1);
      else
        putenv(e.data());
    }
    if (FILE* out = freopen(stderrFile.c_str(), "w", stderr)) (void)out;
    if (FILE* out = freopen(stdoutFile.c_str(), "w", stdout)) (void)out;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Waits for a started program; one still going after timeoutMs (its
// threads printed first), or once its standard error holds stopAt (when
// given), is killed and reports exit code -2.
TRun WaitForProgram(pid_t child, const std::filesystem::path& folder, int timeoutMs, const std::string& stopAt = {}) {
  TRun run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  // The peak resident set, read while the child runs (a high-water mark).
  auto notePeak = [&run, child] {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) run.PeakKb = std::max<int64_t>(run.PeakKb, std::stoll(line.substr(6)));
    // Its processor time so far: utime and stime, the 12th and 13th fields
    // after the name.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
    std::string field;
    int64_t ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
      if (i >= 11) ticks += std::stoll(field);
    if (ticks > 0) run.CpuMs = std::max<int64_t>(run.CpuMs, ticks * 1000 / sysconf(_SC_CLK_TCK));
  };
  while (waitpid(child, &status, WNOHANG) == 0) {
    notePeak();
    const bool late = std::chrono::steady_clock::now() > deadline;
    if (late || (!stopAt.empty() && ReadText(folder / "stderr.txt").find(stopAt) != std::string::npos)) {
      // A program that hung says where it stood before it goes.
      if (late) std::printf("[ hung ] still running after %d ms; %s\n", timeoutMs, ThreadsOf(child).c_str());
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.ExitCode = timedOut ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!timedOut && WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  run.Errors = ReadText(folder / "errors.txt");
  run.Stderr = ReadText(folder / "stderr.txt");
  run.Stdout = ReadText(folder / "stdout.txt");
  return run;
}

// Where -filelog writes for a player run in folder that is no build tree:
// the state folder StartProgram gives it.
std::filesystem::path StateLog(const std::filesystem::path& folder, const std::string& name) {
  return folder / "state" / "ostrel" / name;
}

// A run still going after timeoutMs is killed and reports exit code -2.
TRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& folder, std::vector<std::string> env = {}, int timeoutMs = 60000,
                bool collect = true, const std::filesystem::path& cwd = {}) {
  return WaitForProgram(StartProgram(program, args, folder, std::move(env), collect, cwd), folder, timeoutMs);
}

class MainUnitProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ProgramFile())) GTEST_SKIP() << "the program is not built";
  }
  // Writes the plain show into folder (with withPlayer also "demo-player",
  // the program with the show appended); false when it could not.
  static bool MakePlainShow(const char* source, const std::filesystem::path& folder, bool withPlayer) {
    std::string command = std::string("python3 '") + source + "/tests/fixtures/make-plain-show.py' '" +
                          folder.string() + "'";
    if (withPlayer) command += " '" + ProgramFile().string() + "'";
    return std::system(command.c_str()) == 0;
  }
  TTempFolder Temp;
};

// The paths as the user wrote them, in the box and in the log; the program
// ends with a failure.
TEST_F(MainUnitProgram, AMissingShowReportsTheContainerTextAndBothPaths) {
  std::string missing = (Temp.HostPath() / "missing.exe").string();
  TRun run = RunProgram(ProgramFile(), {"-log", "-exename", missing}, Temp.HostPath());
  EXPECT_EQ(run.ExitCode, 1);
  std::string both = "\"" + missing + "\" or \"" + (Temp.HostPath() / "missing.qivshow").string() + "\"";
  EXPECT_NE(run.Errors.find("ostrel Error: Slideshow File not Found\n" + both + "\n"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Stderr.find("Show not opened: Slideshow File not Found: " + both + "\n"), std::string::npos)
      << run.Stderr;
  EXPECT_EQ(run.Errors.find("C:\\"), std::string::npos) << run.Errors;
  // The offscreen desktop draws with OpenGL 3.3 (software) and true colour.
  EXPECT_EQ(run.Errors.find("hardware acceleration"), std::string::npos) << run.Errors;
  // A show file's name is tried once and named once.
  std::string show = (Temp.HostPath() / "missing.qivshow").string();
  run = RunProgram(ProgramFile(), {"-log", "-exename", show}, Temp.HostPath());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Errors.find("ostrel Error: Slideshow File not Found\n\"" + show + "\"\n"), std::string::npos)
      << run.Errors;
  EXPECT_NE(run.Stderr.find("Show not opened: Slideshow File not Found: \"" + show + "\"\n"), std::string::npos)
      << run.Stderr;
}

// A project whose slide times go backwards cannot be read: the same box as
// a damaged show file, with the reason, and the program fails.
TEST_F(MainUnitProgram, AShowWhoseProjectCannotBeReadIsReported) {
  std::string show = (Temp.HostPath() / "times.qivshow").string();
  WriteTestContainer(show, {"--entry", "Project.qiv", "0",
                            "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\n[Times]\r\nopt_slidescount=2\r\n"
                            "opt_synchpos1=3000\r\nopt_synchpos2=1000\r\n"});
  std::filesystem::create_directories(Temp.HostPath() / "loose");
  std::string project = (Temp.HostPath() / "loose" / "Project.qiv").string();
  std::ofstream(project, std::ios::binary)
      << "[Main]\r\nQivVersion=5.0.1\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=1000\r\n";
  struct TCase {
    std::vector<std::string> Args;
    std::string Path;
  } cases[] = {{{"-exename", show}, show}, {{"-filename", project}, project}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TRun run = RunProgram(ProgramFile(), c.Args, Temp.HostPath());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Errors, "ostrel Error: Incorrect time (kvQivSource2, line 851)\n\"" + c.Path + "\"\n");
  }
}

// A file that is no project (no Main section) is answered with the box and
// a failure at once, loose or inside a show file, instead of a black window
// that waits for Escape. A project of only Main, or one cut short inside an
// object, still opens (and, timing no slide, plays to its end at once).
TEST_F(MainUnitProgram, AFileThatIsNoProjectIsReportedAndFails) {
  std::string random(4096, '\0');
  uint32_t seed = 12345;
  for (char& c : random) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  // The start of a PNG picture: signature and header chunk, then pixels.
  std::string picture = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 33) + random;
  struct TCase {
    const char* Name;
    std::string Project;
    bool Opens;
  } cases[] = {
      {"random bytes", random, false},
      {"empty file", "", false},
      {"a picture renamed", picture, false},
      {"sections but no Main", "[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\n", false},
      {"only Main", "[Main]\r\n", true},
      {"cut short in an object",
       "[Main]\r\nQivVersion=5.0.1\r\n[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nobject Container:Root\r\nobje",
       true},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::path folder = Temp.HostPath() / ("case" + std::to_string(n++));
    std::filesystem::create_directories(folder);
    std::string project = (folder / "Project.qiv").string();
    std::ofstream(project, std::ios::binary) << c.Project;
    std::string show = (folder / "show.qivshow").string();
    WriteTestContainer(show, {"--entry", "Project.qiv", "0", c.Project});
    for (std::vector<std::string> args : {std::vector<std::string>{"-log", "-filename", project},
                                          std::vector<std::string>{"-log", "-exename", show}}) {
      SCOPED_TRACE(args[1]);
      // One that opens shows its first picture, then ends as a show of no
      // length does (exit 0); one that is no project ends with the box
      // (exit 1). Both with room for a loaded machine's slow start.
      TRun run = WaitForProgram(StartProgram(ProgramFile(), args, folder), folder, 60000 * SanitizerSlowdown);
      if (c.Opens) {
        EXPECT_EQ(run.ExitCode, 0) << "played";
        EXPECT_NE(run.Stderr.find("Start-up: first picture"), std::string::npos) << run.Stderr;
        EXPECT_TRUE(run.Errors.empty()) << run.Errors;
        EXPECT_NE(run.Stderr.find("Open show: "), std::string::npos) << run.Stderr;
        continue;
      }
      EXPECT_EQ(run.ExitCode, 1) << run.Stderr;
      EXPECT_EQ(run.Errors.find("ostrel Error: Not QivShow Executable File or File Corrupted\n\"" + args[2]), 0u)
          << run.Errors;
      EXPECT_EQ(run.Stderr.find("Open show: "), std::string::npos) << run.Stderr;
    }
  }
}

// A trusted show ("--allow-programs") starts its programs unasked, yet
// what is refused without trust stays refused: the dynamic loader, which
// would run the shell or any program named after it, and a script whose
// interpreter is a relative path (which the system opens from the folder
// the program works in, here the show's: a script of the shell) start
// nothing and the log says so; a plain program starts.
TEST_F(MainUnitProgram, ATrustedShowRunsItsPlainProgramsButNeverTheLoaderOrARelativeInterpreter) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/bin/ld.so") || !fs::exists("/usr/bin/touch")) GTEST_SKIP() << "needs ld.so and touch";
  fs::path folder = Temp.HostPath(), marker = folder / "ran";
  // What the shell would read: a script without "#!", which no check reads.
  std::ofstream(folder / "commands") << "/usr/bin/touch " << marker.string() << "\n";
  fs::create_directory(folder / "sub");
  std::ofstream(folder / "sub" / "x") << "#!/bin/sh\n/usr/bin/touch " << marker.string() << "\n";
  std::ofstream(folder / "run") << "#!sub/x\n";
  for (const char* name : {"sub/x", "run"}) fs::permissions(folder / name, fs::perms::owner_all);
  struct TCase {
    std::string Command;
    bool Runs;
  } cases[] = {
      {"ld.so /bin/sh " + (folder / "commands").string(), false},
      {"/usr/bin/ld.so /usr/bin/touch " + marker.string(), false},
      {"/lib64/ld-linux-x86-64.so.2 /usr/bin/touch " + marker.string(), false},
      {(folder / "run").string(), false},
      {"/usr/bin/touch " + marker.string(), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    fs::remove(marker);
    // A show of no length, which ends at once and runs its command on exit.
    std::string project = (folder / "Project.qiv").string();
    std::ofstream(project, std::ios::binary) << "[Main]\r\nopt_runapponexit=1\r\nopt_runapponexitiflastslide=0\r\n"
                                             << "opt_runapponexitfn=" << c.Command << "\r\n";
    TRun run = RunProgram(ProgramFile(), {"-log", "--allow-programs", "-filename", project}, folder, {},
                          60000 * SanitizerSlowdown);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    bool refused = run.Stderr.find("Not started (a command on the refused list): " + c.Command) != std::string::npos;
    EXPECT_EQ(refused, !c.Runs) << run.Stderr;
    // The started program runs on after the player: given time to finish.
    for (int i = 0; i < 100 && c.Runs && !fs::exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!c.Runs) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fs::exists(marker), c.Runs);
  }
}

// The height of the box a show of no length in show, played from its own
// folder, asks with on exit about command (on the test's X server); 0 when
// none came up.
int ProgramBoxHeight(const TXServer& server, const std::filesystem::path& show, const std::string& command,
                     const std::filesystem::path& folder, std::vector<std::string> env = {}) {
  std::ofstream(show / "Project.qiv", std::ios::binary)
      << "[Main]\r\nopt_runapponexit=1\r\nopt_runapponexitiflastslide=0\r\nopt_runapponexitfn=" << command << "\r\n";
  env.insert(env.end(), {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY"});
  pid_t player =
      StartProgram(ProgramFile(), {"-log", "-filename", (show / "Project.qiv").string()}, folder, env, true, show);
  const std::string xdotool = "DISPLAY=" + server.Display + " xdotool ";
  int height = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30000 * SanitizerSlowdown);
  while (height == 0 && std::chrono::steady_clock::now() < deadline) {
    std::string box = ThreadDump::CommandOutput(xdotool + "search --onlyvisible --name '^Run a program[?]$'", 100);
    if (!box.empty()) {
      std::string shape =
          ThreadDump::CommandOutput(xdotool + "getwindowgeometry --shell " + box.substr(0, box.find('\n')), 1000);
      if (size_t at = shape.find("HEIGHT="); at != std::string::npos) height = std::atoi(shape.c_str() + at + 7);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(player, SIGKILL);
  waitpid(player, nullptr, 0);
  return height;
}

// A show played from its own folder asks for a program with "KEY:./file",
// a file the show holds: its box has the row that marks the file as the
// show's, one row more than the box of the same request naming a file the
// show lacks (read from the box's window on an X server of the test's own).
TEST_F(MainUnitProgram, TheBoxMarksAFileOfTheShowNamedAfterAKey) {
  namespace fs = std::filesystem;
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  TXServer server = StartXServer();
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  const fs::path show = Temp.HostPath() / "show";
  fs::create_directory(show);
  std::ofstream(show / "e.so") << "x";
  // Both names of one length: the rows differ only by the mark's.
  const int marked = ProgramBoxHeight(server, show, "/usr/bin/true SO_PATH:./e.so", Temp.HostPath()),
            unmarked = ProgramBoxHeight(server, show, "/usr/bin/true SO_PATH:./x.so", Temp.HostPath());
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
  ASSERT_GT(unmarked, 0) << "no box came up\n" << ReadText(Temp.HostPath() / "stderr.txt");
  EXPECT_GT(marked, unmarked) << "no row marks the show's file";
}

// Requests whose arguments spell a name of the show's so that no reading of
// them finds it (escaped for a filter's parser, split into a folder and a
// name the program joins) ask, from a show whose folder holds a library,
// with the row that names its code; one naming a link the show made to a
// file of the person's home ("~/.bashrc") with the row that says where it
// leads. The same requests from a show with no code and no link ask with
// no such row (the box's windows measured on an X server of the test's
// own).
TEST_F(MainUnitProgram, TheBoxNamesTheShowsCodeAndWhereItsLinksLead) {
  namespace fs = std::filesystem;
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  TXServer server = StartXServer();
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  const fs::path home = Temp.HostPath() / "home", shows = home / "Downloads";
  for (const char* folder : {"code", "link", "plain"}) {
    fs::create_directories(shows / folder);
    std::ofstream(shows / folder / "payload") << "text";
  }
  std::ofstream(home / ".bashrc") << "mine";
  // A library: its head is all the look reads.
  std::ofstream(shows / "code" / "e", std::ios::binary) << std::string("\x7F" "ELF\x02\x01\x01", 7) << std::string(57, '\0');
  fs::create_symlink("../../.bashrc", shows / "link" / "notes.txt");
  const std::vector<std::string> env = {"HOME=" + home.string()};
  struct TCase {
    const char* Name;
    std::string Show;
    std::string Command;  // NAME stands for the show's folder's name
  } cases[] = {
      {"escaped", "code", "/usr/bin/true -af ladspa=f=.\\/e"},
      {"split", "code", "/usr/bin/true -provider-path .. -provider NAME/e"},
      {"a link to ~/.bashrc", "link", "/usr/bin/true payload notes.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto command = [&](const std::string& name) {
      std::string text = c.Command;
      if (size_t at = text.find("NAME"); at != std::string::npos) text.replace(at, 4, name);
      return text;
    };
    const int named = ProgramBoxHeight(server, shows / c.Show, command(c.Show), Temp.HostPath(), env),
              control = ProgramBoxHeight(server, shows / "plain", command("plain"), Temp.HostPath(), env);
    ASSERT_GT(control, 0) << "no box came up\n" << ReadText(Temp.HostPath() / "stderr.txt");
    EXPECT_GT(named, control);
  }
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
}

// The most memory the player may take for a small show that claims far
// more than it holds; each took gigabytes before (3.8 GB for the PNG, 6.4
// GB for the GIF of huge frames, over 5 GB for the GIF of countless frames,
// 4.7 GB for the boxes, 3.3 GB for the slides, two gigabytes and more for
// the zeros).
constexpr int64_t CraftedShowPeakMb = 1024;
// The most processor time one may take (user and system): 1-5 s each. Its
// wall-clock time only guards against a hang: beside busy loops the zeros'
// 5 s of processor took over 30 s.
constexpr int64_t CraftedShowProcessorMs = 20000;

// Each crafted show plays to its end within the budget and in time: the
// picture refused shows its placeholder, the GIF keeps what its screen
// shows, the boxes beyond the limit and the zeros beyond the inflater's cap
// are left out with a log line.
TEST_F(MainUnitProgram, SmallShowsThatClaimMuchPlayWithinTheMemoryBudget) {
  using namespace HostileShows;
  struct TCase {
    const char* Name;
    void (*Write)(const std::filesystem::path&);
    const char* LogLine;  // a line the player writes about it, or empty
  } cases[] = {
      {"PNG of 16384 x 16384", [](const std::filesystem::path& p) { WriteBigPng(p); }, ""},
      {"GIF of 100 frames of 4096 x 4096 on a 1 x 1 screen",
       [](const std::filesystem::path& p) { WriteGifOfBigFrames(p); }, ""},
      {"GIF of 100000 frames", [](const std::filesystem::path& p) { WriteGifOfManyFrames(p); }, ""},
      {"6.5 million boxes", [](const std::filesystem::path& p) { WriteManyBoxes(p); }, "the rest left out"},
      {"one million empty slides", [](const std::filesystem::path& p) { WriteManySlides(p); }, "opt_slidescount"},
      {"four entries of 1 GiB of zeros deflated", [](const std::filesystem::path& p) { WriteDeflatedZeros(p); },
       ""},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::path show = Temp.HostPath() / ("crafted" + std::to_string(n++) + ".qivshow");
    c.Write(show);
    auto started = std::chrono::steady_clock::now();
    TRun run = RunProgram(ProgramFile(), {"-log", "-exename", show.string()}, Temp.HostPath(), {},
                          180000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::filesystem::remove(show);
    std::printf("[ crafted ] %s: peak %lld MB, %lld ms, processor %lld ms, exit %d\n", c.Name,
                static_cast<long long>(run.PeakKb / 1024), static_cast<long long>(ms.count()),
                static_cast<long long>(run.CpuMs), run.ExitCode);
    EXPECT_EQ(run.ExitCode, 0) << "the 3-s show plays to its end\n" << run.Errors << run.Stderr.substr(0, 4000);
    EXPECT_LT(run.PeakKb / 1024, CraftedShowPeakMb);
    EXPECT_LT(run.CpuMs, CraftedShowProcessorMs * SanitizerSlowdown) << "played in time";
    if (*c.LogLine) {
      EXPECT_NE(run.Stderr.find(c.LogLine), std::string::npos) << run.Stderr.substr(0, 4000);
    }
  }
}

// Without any display (no X, no Wayland: SDL's offscreen video) a start-up
// error cannot wait for a click nobody can give: it goes to standard error
// and the program ends with a failure.
TEST_F(MainUnitProgram, WithoutADisplayStartupErrorsGoToStandardError) {
  std::vector<std::string> noDisplay = {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"};
  for (std::vector<std::string> args : {std::vector<std::string>{(Temp.HostPath() / "missing.qivshow").string()},
                                        {"-exename", (Temp.HostPath() / "missing.qivshow").string()}}) {
    SCOPED_TRACE(args.back());
    TRun run = RunProgram(ProgramFile(), args, Temp.HostPath(), noDisplay, 15000 * SanitizerSlowdown, false);
    EXPECT_EQ(run.ExitCode, 1) << "-2: still waiting on a box nobody sees";
    EXPECT_NE(run.Stderr.find("ostrel Error: Slideshow File not Found\n\""), std::string::npos) << run.Stderr;
  }
}

// The long options answer at once, with no show and no display; an
// unknown one is a usage error.
TEST_F(MainUnitProgram, LongOptionsAnswerWithoutPlaying) {
  std::vector<std::string> noDisplay = {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"};
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    std::vector<std::string> Stdout, Stderr;
  } cases[] = {
      {{"--help"},
       0,
       {"Usage: ostrel [OPTIONS] [SHOW]\n", "-exename SHOW", "-time MS", "-log ", "standard error", "-filelog",
        (ProgramFile().parent_path().lexically_normal() / "ostrel.log").string(), ".local/state/ostrel",
        "--allow-programs", "  --                 the end of the options", "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "OSTREL_STARTUP_ERROR_FILE",
        "Exit status"},
       {}},
      {{"-log", "--help", "show.qivshow"}, 0, {"Usage: ostrel [OPTIONS] [SHOW]\n"}, {}},
      {{"--version"}, 0, {"ostrel 1."}, {}},
      {{"--bogus", "show.qivshow"}, 2, {}, {"unknown option --bogus\n", "Usage: ostrel [OPTIONS] [SHOW]"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.front());
    TRun run = RunProgram(ProgramFile(), c.Args, Temp.HostPath(), noDisplay, 15000 * SanitizerSlowdown, false);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Stderr;
    for (const std::string& text : c.Stdout) EXPECT_NE(run.Stdout.find(text), std::string::npos) << text << run.Stdout;
    for (const std::string& text : c.Stderr) EXPECT_NE(run.Stderr.find(text), std::string::npos) << text << run.Stderr;
    if (c.Stdout.empty()) {
      EXPECT_EQ(run.Stdout, "");
    }
    EXPECT_EQ(run.Stderr.find("Slideshow File not Found"), std::string::npos) << "no show is looked for";
  }
}

// "ostrel SHOW" plays SHOW; a relative path (plain or after -exename or
// -filename) is taken from the current folder first, then from the
// program's folder; exit 0 once the show ends, 1 after the error box.
TEST_F(MainUnitProgram, AShowIsFoundAsAnArgumentFromTheCurrentFolderThenTheProgramsFolder) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  std::filesystem::path player = out / "demo-player", here = out / "here", empty = out / "empty";
  std::filesystem::create_directories(here);
  std::filesystem::create_directories(empty);
  std::filesystem::copy_file(out / "demo.qivshow", here / "demo.qivshow");
  // The show's last second only.
  const std::vector<std::string> late = {"-log", "-time", "5001"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), late.begin(), late.end());
    return args;
  };
  struct TCase {
    const char* Name;
    std::filesystem::path Program, Cwd;
    std::vector<std::string> Args;
    std::filesystem::path Opened;  // empty: the show is missing
  } cases[] = {
      {"plain argument", ProgramFile(), out, with({"demo.qivshow"}), out / "demo.qivshow"},
      {"plain argument first", ProgramFile(), out, {"demo.qivshow", "-log", "-time", "5001"}, out / "demo.qivshow"},
      {"-exename", ProgramFile(), out, with({"-exename", "demo.qivshow"}), out / "demo.qivshow"},
      {"project file", ProgramFile(), out, with({"demo/Project.qiv"}), out / "demo" / "Project.qiv"},
      {"-filename", ProgramFile(), out, with({"-filename", "demo/Project.qiv"}), out / "demo" / "Project.qiv"},
      {"current folder first", player, here, with({"demo.qivshow"}), here / "demo.qivshow"},
      {"then the program's folder", player, empty, with({"-exename", "demo.qivshow"}), out / "demo.qivshow"},
      {"nowhere", player, empty, with({"none.qivshow"}), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run = RunProgram(c.Program, c.Args, out, {}, 40000 * SanitizerSlowdown, true, c.Cwd);
    if (c.Opened.empty()) {
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_NE(run.Errors.find("Slideshow File not Found\n\"" + (empty / "none.qivshow").string() + "\""),
                std::string::npos)
          << run.Errors;
      continue;
    }
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_TRUE(run.Errors.empty()) << run.Errors;
    EXPECT_NE(run.Stderr.find("Open show: " + c.Opened.string() + "\n"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("Pump: "), std::string::npos) << "played to its end: " << run.Stderr;
  }
}

// A show's file name is one argument however it reads: with quotes, blanks
// and option words in it, as a file manager or a terminal passes it, it
// plays that file and turns on no option. "--allow-programs" counts as an
// argument of its own ahead of the show only.
TEST_F(MainUnitProgram, AShowsFileNameIsOneArgumentAndTurnsOnNoOption) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  // The shows a name split at its blanks would name lie beside it: a
  // regression plays one of them.
  for (const char* decoy : {"inj.qivshow", "x.qivshow", "a", "b.qivshow"})
    std::filesystem::copy_file(out / "demo.qivshow", out / decoy);
  std::filesystem::path player = out / "demo-player";
  const char* trusted = "Programs: the show's programs start without asking";
  struct TCase {
    std::string Name;               // the show's file name
    std::vector<std::string> Before, After;  // arguments around its path
    bool Trusted;
  } cases[] = {
      {"inj.qivshow\"\" --allow-programs \"\"x.qivshow", {}, {}, false},
      {"inj.qivshow\" --allow-programs \"x.qivshow", {"-log"}, {}, false},
      {"a\" -filelog \"b.qivshow", {}, {}, false},
      {"a -filelog -time 1 --allow-programs b.qivshow", {}, {}, false},
      {"\"--allow-programs\"", {}, {}, false},
      {"x\t--allow-programs\n-filelog.qivshow", {}, {}, false},
      {"\"", {}, {}, false},
      {"plain.qivshow", {"--allow-programs"}, {}, true},
      {"plain.qivshow", {}, {"--allow-programs"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::path show = out / c.Name;
    if (!std::filesystem::exists(show)) std::filesystem::copy_file(out / "demo.qivshow", show);
    std::vector<std::string> args = {"-log", "-time", "5001"};
    args.insert(args.end(), c.Before.begin(), c.Before.end());
    args.push_back(show.string());
    args.insert(args.end(), c.After.begin(), c.After.end());
    TRun run = RunProgram(player, args, out, {}, 40000 * SanitizerSlowdown);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors << run.Stderr.substr(0, 4000);
    EXPECT_TRUE(run.Errors.empty()) << run.Errors;
    // The log reaches standard error (no -filelog) and names this show only.
    EXPECT_NE(run.Stderr.find("Open show: " + show.string() + "\n"), std::string::npos) << run.Stderr.substr(0, 4000);
    EXPECT_EQ(run.Stderr.find("Open show: ", run.Stderr.find("Open show: ") + 1), std::string::npos)
        << run.Stderr.substr(0, 4000);
    EXPECT_EQ(run.Stderr.find(trusted) != std::string::npos, c.Trusted) << run.Stderr.substr(0, 4000);
    EXPECT_FALSE(std::filesystem::exists(out / "demo-player.log"));
    EXPECT_FALSE(std::filesystem::exists(out / "state" / "ostrel" / "demo-player.log"));
  }
}

// "--" ends the options: "ostrel -- *" in a folder that holds files named
// like options plays them as shows and turns on nothing; the log names the
// argument that turned trust on.
TEST_F(MainUnitProgram, AfterTheEndOfOptionsEveryArgumentIsAShow) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, false));
  for (const char* name : {"--allow-programs", "--help", "-filelog"})
    std::filesystem::copy_file(out / "demo.qivshow", out / name);
  struct TCase {
    std::vector<std::string> Args;  // after "-log -time 5001"
    std::string Opened;             // the show file in out
    std::string Trust;              // the trust line's argument, empty: none
  } cases[] = {
      {{"--", "--allow-programs"}, "--allow-programs", ""},
      {{"--", "-filelog"}, "-filelog", ""},
      {{"--allow-programs", "--", "--help"}, "--help", "argument 4 of 6"},
      {{"--", "demo.qivshow", "--allow-programs"}, "demo.qivshow", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.back());
    std::vector<std::string> args = {"-log", "-time", "5001"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TRun run = RunProgram(ProgramFile(), args, out, {}, 40000 * SanitizerSlowdown, true, out);
    EXPECT_EQ(run.ExitCode, 0) << "2: refused as an unknown option\n" << run.Errors << run.Stderr.substr(0, 4000);
    EXPECT_TRUE(run.Errors.empty()) << run.Errors;
    EXPECT_EQ(run.Stdout, "") << "no usage text";
    // The log on standard error: "-filelog" named a show, not the log.
    EXPECT_NE(run.Stderr.find("Open show: " + (out / c.Opened).string() + "\n"), std::string::npos)
        << run.Stderr.substr(0, 4000);
    size_t trust = run.Stderr.find("Programs: the show's programs start without asking");
    EXPECT_EQ(trust != std::string::npos, !c.Trust.empty()) << run.Stderr.substr(0, 4000);
    if (trust != std::string::npos) {
      EXPECT_NE(run.Stderr.find("(--allow-programs, " + c.Trust + ")", trust), std::string::npos)
          << run.Stderr.substr(trust, 200);
    }
  }
}

TEST_F(MainUnitProgram, FileLogStartsWithTheBanner) {
  std::filesystem::path copy = Temp.HostPath() / "player";
  std::filesystem::copy_file(ProgramFile(), copy);
  TRun run = RunProgram(copy, {"-FileLog", "-exename", (Temp.HostPath() / "none.exe").string()}, Temp.HostPath());
  EXPECT_EQ(run.ExitCode, 1);
  std::ifstream in(StateLog(Temp.HostPath(), "player.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with its byte-order mark";
  EXPECT_NE(text.str().find(std::string(64, '=')), std::string::npos) << text.str();
  // The program as the user knows it.
  EXPECT_NE(text.str().find("Program : " + copy.string() + "\r\n"), std::string::npos) << text.str();
}

// Two players of one show with -filelog at once: the second one's log goes
// to a file of its own beside the first, and each says where.
TEST_F(MainUnitProgram, ASecondPlayersFileLogGetsAFileOfItsOwn) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, false));
  std::filesystem::path player = out / "player", show = out / "demo.qivshow";
  std::filesystem::copy_file(ProgramFile(), player);
  std::filesystem::create_directories(out / "first");
  std::filesystem::create_directories(out / "second");
  // One state folder for both.
  std::vector<std::string> env = {"XDG_STATE_HOME=" + (out / "state").string()};
  pid_t firstPlayer = StartProgram(player, {"-filelog", show.string()}, out / "first", env);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadText(StateLog(out, "player.log")).find("Open show: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first holds its log while the second starts, however slowly the
  // second comes up: on a busy machine the short show had ended before.
  kill(firstPlayer, SIGSTOP);
  TRun second = RunProgram(player, {"-filelog", "-time", "5001", show.string()}, out / "second", env, 60000);
  kill(firstPlayer, SIGCONT);
  TRun first = WaitForProgram(firstPlayer, out / "first", 60000);
  EXPECT_EQ(first.ExitCode, 0) << first.Errors;
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  for (const char* name : {"player.log", "player-2.log"}) {
    SCOPED_TRACE(name);
    std::string log = ReadText(StateLog(out, name));
    EXPECT_NE(log.find("Open show: " + show.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Pump: "), std::string::npos) << log;
  }
  EXPECT_NE(first.Stderr.find("player: the log goes to " + StateLog(out, "player.log").string() + "\n"),
            std::string::npos)
      << first.Stderr;
  EXPECT_NE(second.Stderr.find("player: the log goes to " + StateLog(out, "player-2.log").string() + "\n"),
            std::string::npos)
      << second.Stderr;
}

// A folder of the build tree this test was built in: a player copied there
// runs from its build tree. Removed at the end.
struct TBuildTreeFolder {
  std::filesystem::path Path = std::filesystem::canonical("/proc/self/exe").parent_path() /
                               ("filelog-" + std::to_string(getpid()));
  TBuildTreeFolder() { std::filesystem::create_directories(Path); }
  ~TBuildTreeFolder() { std::filesystem::remove_all(Path); }
};

// -filelog writes beside the player only when it runs from the tree it was
// built in (and its folder takes the file); any other player, however
// writable its folder (an installed one run as root wrote
// /usr/bin/ostrel.log) and whatever lies beside it (a CMake cache that came
// with a show), writes to the user's state folder and says so; --help names
// the file.
TEST_F(MainUnitProgram, AFileLogGoesBesideABuildTreesPlayerElseToTheStateFolder) {
  std::filesystem::path out = Temp.HostPath();
  std::string missing = (out / "none.qivshow").string();
  std::filesystem::path state = out / "state" / "ostrel" / "player.log",
                        home = out / "home" / ".local" / "state" / "ostrel" / "player.log";
  TBuildTreeFolder tree;
  struct TCase {
    const char* Name;
    bool BuildTree, CacheBeside, FolderTakesNoFile;
    std::vector<std::string> Env;
    std::filesystem::path Log;  // beside the player when empty
  } cases[] = {
      {"installed, writable folder", false, false, false, {"XDG_STATE_HOME=" + (out / "state").string()}, state},
      {"installed, HOME", false, false, false, {"-XDG_STATE_HOME", "HOME=" + (out / "home").string()}, home},
      {"a CMake cache beside and above", false, true, false, {"XDG_STATE_HOME=" + (out / "state").string()}, state},
      {"build tree", true, false, false, {"XDG_STATE_HOME=" + (out / "state").string()}, {}},
      {"build tree, folder takes no file", true, false, true, {"XDG_STATE_HOME=" + (out / "state").string()}, state},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::path folder = (c.BuildTree ? tree.Path : out) / ("case" + std::to_string(n++)),
                          player = folder / "player";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ProgramFile(), player);
    if (c.CacheBeside) {
      std::ofstream(folder / "CMakeCache.txt") << "# test\n";
      std::ofstream(out / "CMakeCache.txt") << "# test\n";
    }
    if (c.FolderTakesNoFile) std::filesystem::create_directories(folder / "player.log");
    std::filesystem::remove_all(out / "state");
    std::filesystem::path log = c.Log.empty() ? folder / "player.log" : c.Log;
    TRun run = RunProgram(player, {"-filelog", missing}, out, c.Env);
    EXPECT_EQ(run.ExitCode, 1) << "the show is missing";
    std::string text = ReadText(log);
    EXPECT_NE(text.find("Program : " + player.string()), std::string::npos) << text;
    if (c.Log.empty()) {
      EXPECT_EQ(run.Stderr.find("the log goes to"), std::string::npos) << run.Stderr;
      EXPECT_FALSE(std::filesystem::exists(state));
    } else {
      EXPECT_NE(run.Stderr.find("player: the log goes to " + log.string() + "\n"), std::string::npos) << run.Stderr;
      EXPECT_FALSE(std::filesystem::is_regular_file(folder / "player.log")) << "nothing beside the player";
    }
    TRun help = RunProgram(player, {"--help"}, out, c.Env);
    EXPECT_NE(help.Stdout.find((c.FolderTakesNoFile ? folder / "player.log" : log).string()), std::string::npos)
        << help.Stdout;
  }
}

// A project that names 50,000 slides but times none (a show of no length)
// ends by itself, saying why, whatever its repeat: repeating or stopped at
// its end it showed an empty window for ever.
TEST_F(MainUnitProgram, AShowOfNoLengthEndsWhateverItsRepeat) {
  std::filesystem::path out = Temp.HostPath();
  std::filesystem::create_directories(out / "empty");
  const std::string project = (out / "empty" / "Project.qiv").string();
  for (const char* repeat : {"", "opt_repeat=repeat\r\n", "opt_repeat=stop\r\n", "opt_repeat=close\r\n"}) {
    SCOPED_TRACE(repeat);
    std::ofstream(project, std::ios::binary)
        << "[Main]\r\nQivVersion=5.0.1\r\n" << repeat << "[Times]\r\nopt_slidescount=50000\r\n";
    auto started = std::chrono::steady_clock::now();
    TRun run = RunProgram(ProgramFile(), {"-log", "-filename", project}, out, {}, 20000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.ExitCode, 0) << "-2: still showing an empty window\n" << run.Errors << run.Stderr.substr(0, 4000);
    EXPECT_NE(run.Stderr.find("a show of no length"), std::string::npos) << run.Stderr.substr(0, 4000);
    std::string mode = *repeat ? std::string(repeat, std::strlen(repeat) - 2) : "default repeat";
    std::printf("[ no length ] %s: exit %d after %lld ms\n", mode.c_str(), run.ExitCode, static_cast<long long>(ms));
  }
}

// A folder that came with a show (the player with the show appended, a
// CMake cache, a link named as the log to a file of the user's) loses the
// user nothing: -filelog never writes through a link, never empties a file
// it finds, and adds to a log of its own after the lines already there.
TEST_F(MainUnitProgram, AFileLogNeverWritesThroughALinkNorEmptiesAFile) {
  std::filesystem::path out = Temp.HostPath(), shipped = out / "shipped", stateLog = StateLog(out, "myshow.log");
  std::filesystem::path precious = out / "bashrc";
  const std::string kept = "export KEPT=1\n";
  struct TCase {
    const char* Name;
    std::filesystem::path Link;  // a link to precious, planted here
    bool LogBefore;              // the state folder holds a log of an earlier run
    bool Logged;                 // the run's lines reach the state folder's log
  } cases[] = {
      {"a link beside the player, a CMake cache beside it", shipped / "myshow.log", false, true},
      {"a link in the state folder", stateLog, false, false},
      {"an earlier run's log", {}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(shipped);
    std::filesystem::remove_all(out / "state");
    std::filesystem::create_directories(shipped);
    std::filesystem::create_directories(stateLog.parent_path());
    std::filesystem::copy_file(ProgramFile(), shipped / "myshow");
    std::ofstream(shipped / "CMakeCache.txt") << "";
    std::ofstream(precious, std::ios::binary) << kept;
    if (!c.Link.empty()) std::filesystem::create_symlink(precious, c.Link);
    if (c.LogBefore) std::ofstream(stateLog, std::ios::binary) << "an earlier run\r\n";
    TRun run = RunProgram(shipped / "myshow", {"-filelog", (out / "none.qivshow").string()}, out);
    EXPECT_EQ(run.ExitCode, 1) << "the show is missing";
    EXPECT_EQ(ReadText(precious), kept) << "the link's target is untouched";
    if (!c.Link.empty()) {
      EXPECT_TRUE(std::filesystem::is_symlink(c.Link)) << "the link stays as it was";
    }
    if (!c.Logged) {
      EXPECT_NE(run.Stderr.find("myshow: the log could not be written to " + stateLog.string()), std::string::npos)
          << run.Stderr;
      continue;
    }
    std::string log = ReadText(stateLog);
    EXPECT_NE(log.find("Program : " + (shipped / "myshow").string()), std::string::npos) << log;
    EXPECT_EQ(log.rfind(c.LogBefore ? "an earlier run\r\n" : "\xEF\xBB\xBF", 0), 0u) << log;
    EXPECT_NE(run.Stderr.find("myshow: the log goes to " + stateLog.string() + "\n"), std::string::npos) << run.Stderr;
  }
}

// Run by CTest under an Xvfb screen of depth 8 (OSTREL_EXPECT_LOW_DEPTH).
TEST_F(MainUnitProgram, LowColourDepthShowsTheColourMessage) {
  if (!getenv("OSTREL_EXPECT_LOW_DEPTH")) GTEST_SKIP() << "needs an 8-bit X screen";
  TRun run = RunProgram(ProgramFile(), {"-exename", (Temp.HostPath() / "none.exe").string()}, Temp.HostPath(),
                        {"SDL_VIDEODRIVER=x11"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(
      run.Errors.find("Currently you have 256 or 16 colors display mode.\nSet True color or High color display mode."),
      std::string::npos)
      << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow File not Found"), std::string::npos) << "the program ends before the show";
}

// The plain test show plays to its end and the program exits 0 by itself, from
// the show file, the loose project and the copy with the show appended.
TEST_F(MainUnitProgram, TheDemoShowPlaysToItsEndAndExitsZero) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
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
    // Each run adds to the log: this run's lines alone.
    std::filesystem::remove(StateLog(out, "demo-player.log"));
    auto started = std::chrono::steady_clock::now();
    // The limit only guards against a hang: a loaded 2-core machine plays slowly.
    TRun run = RunProgram(player, c.Args, out, {}, 40000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_TRUE(run.Errors.empty()) << run.Errors;
    std::string log = ReadText(StateLog(out, "demo-player.log"));
    EXPECT_NE(log.find("Open show: "), std::string::npos) << log;
    // The start-up benchmark reads these: the window, then the picture, then
    // the phases, the window's before the picture's.
    size_t window = log.find("Start-up: window shown after ");
    size_t picture = log.find("Start-up: first picture after ");
    size_t phases = log.find("Start-up by phase");
    EXPECT_TRUE(window < picture && picture < phases && phases != std::string::npos) << log;
    if (phases != std::string::npos) {
      std::string line = log.substr(phases, log.find('\n', phases) - phases);
      size_t shown = line.find(" window shown "), first = line.find(" first picture shown ");
      EXPECT_TRUE(shown < first && first != std::string::npos) << line;
    }
    size_t pump = log.find("Pump: ");
    EXPECT_NE(pump, std::string::npos) << log;
    if (pump != std::string::npos)
      std::printf("[ demo ] %s: %lld ms, %s\n", c.Name, static_cast<long long>(ms),
                  log.substr(pump, log.find('\n', pump) - pump).c_str());
  }
}

// The X server goes away mid-show (killed): the player stops and ends within
// seconds with the lost-display exit code and says so once in its log and
// once on standard error (with -log, where both are one), instead of
// hanging on the dead connection with its music playing; its instance lock
// file goes with it.
TEST_F(MainUnitProgram, APlayerThatLosesItsDisplayEndsAtOnceAndSaysSo) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  std::filesystem::path runtime = out / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const char* option : {"-filelog", "-log"}) {
    SCOPED_TRACE(option);
    TXServer server = StartXServer();
    if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
    bool inFile = std::string(option) == "-filelog";
    std::filesystem::path logFile = inFile ? StateLog(out, "demo-player.log") : out / "stderr.txt";
    std::filesystem::remove(logFile);
    pid_t player = StartProgram(out / "demo-player", {option}, out,
                                {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY",
                                 "XDG_RUNTIME_DIR=" + runtime.string()});
    // The show plays (6 s in all) before its display goes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20000 * SanitizerSlowdown);
    while (ReadText(logFile).find("Open show: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(std::filesystem::is_empty(runtime)) << "the player's instance lock file";
    kill(server.Pid, SIGKILL);
    waitpid(server.Pid, nullptr, 0);
    auto lost = std::chrono::steady_clock::now();
    TRun run = WaitForProgram(player, out, 8000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost).count();
    EXPECT_EQ(run.ExitCode, 3) << "-2: still running 8 s after its display went; -1: ended by signal " << run.Signal
                               << "\n"
                               << run.Stderr;
    std::string log = ReadText(logFile);
    EXPECT_NE(log.find("Open show: "), std::string::npos) << log;
    EXPECT_EQ(count(log, "the connection to the X server " + server.Display + " is lost"), 1) << log;
    EXPECT_EQ(count(run.Stderr, "is lost; the player ends"), 1) << run.Stderr;
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the lock file stays";
    std::printf("[ lost display ] %s: ended %lld ms after the X server\n", option, static_cast<long long>(ms));
  }
}

// An X display number nobody serves: no socket and no lock file of a server.
std::string UnservedXDisplay() {
  for (int n = 577; n < 700; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  return ":699";
}

// A display named but not there (its server died before the player
// started) is an error: the player says so once on standard error and in
// its log and ends within seconds with the lost-display code, playing
// nothing, instead of playing the show off screen with its music for ever.
// No display at all, or the offscreen driver asked for, still plays off
// screen.
TEST_F(MainUnitProgram, ADisplayNamedButNotThereEndsThePlayerWithoutPlaying) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  std::filesystem::path runtime = out / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string x = UnservedXDisplay(), wayland = "ostrel-no-such-wayland";
  const std::string xNamed = "the X display \"" + x + "\" (DISPLAY) cannot be opened",
                    waylandNamed = "the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY) cannot be opened";
  struct TCase {
    const char* Name;
    std::vector<std::string> Env;
    const char* LogOption;
    int ExitCode;
    std::string Line;  // the reason the player gives; empty: it plays
  } cases[] = {
      {"X display, file log", {"-SDL_VIDEODRIVER", "DISPLAY=" + x, "-WAYLAND_DISPLAY"}, "-filelog", 3, xNamed},
      {"X display, log to standard error", {"-SDL_VIDEODRIVER", "DISPLAY=" + x, "-WAYLAND_DISPLAY"}, "-log", 3, xNamed},
      {"Wayland display", {"-SDL_VIDEODRIVER", "-DISPLAY", "WAYLAND_DISPLAY=" + wayland}, "-filelog", 3, waylandNamed},
      {"both",
       {"-SDL_VIDEODRIVER", "DISPLAY=" + x, "WAYLAND_DISPLAY=" + wayland},
       "-filelog",
       3,
       "neither the X display \"" + x + "\" (DISPLAY) nor the Wayland display \"" + wayland +
           "\" (WAYLAND_DISPLAY) can be opened"},
      {"x11 asked for", {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x, "-WAYLAND_DISPLAY"}, "-filelog", 3,
       "the video driver \"x11\" (SDL_VIDEODRIVER) cannot start on the X display \"" + x + "\" (DISPLAY)"},
      {"offscreen asked for", {"SDL_VIDEODRIVER=offscreen", "DISPLAY=" + x, "-WAYLAND_DISPLAY"}, "-filelog", 0, ""},
      {"no display", {"-SDL_VIDEODRIVER", "-DISPLAY", "-WAYLAND_DISPLAY"}, "-filelog", 0, ""},
  };
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> env = c.Env;
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::filesystem::remove(StateLog(out, "demo-player.log"));
    auto started = std::chrono::steady_clock::now();
    // The show's last second, when it plays.
    TRun run = RunProgram(out / "demo-player", {c.LogOption, "-time", "5001"}, out, env, 30000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::string log = std::string(c.LogOption) == "-log" ? run.Stderr : ReadText(StateLog(out, "demo-player.log"));
    EXPECT_EQ(run.ExitCode, c.ExitCode) << "-2: still playing\n" << run.Stderr << log;
    if (c.Line.empty()) {
      EXPECT_NE(log.find("Open show: "), std::string::npos) << log;
      EXPECT_EQ(log.find("cannot be opened"), std::string::npos) << log;
      continue;
    }
    EXPECT_LT(ms, 5000 * SanitizerSlowdown) << "the error comes at once";
    const std::string line = "Display: " + c.Line + "; nothing is played (exit code 3)";
    EXPECT_EQ(count(log, line), 1) << log;
    EXPECT_EQ(count(run.Stderr, line), 1) << run.Stderr;
    EXPECT_EQ(log.find("Open show: "), std::string::npos) << "nothing is played\n" << log;
    std::printf("[ display not there ] %s: exit %d after %lld ms\n", c.Name, run.ExitCode, static_cast<long long>(ms));
  }
}

// An X authority file of one MIT-MAGIC-COOKIE-1 for any display (a record
// of the family "wild").
void WriteCookie(const std::filesystem::path& file, uint8_t fill) {
  std::string record;
  auto field = [&](const std::string& bytes) {
    record += char(bytes.size() >> 8);
    record += char(bytes.size() & 255);
    record += bytes;
  };
  record += "\xff\xff";
  field("");
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field(std::string(16, char(fill)));
  std::ofstream(file, std::ios::binary) << record;
}

// A display that will not come (none named for the driver asked for) or a
// server that refuses the player's credentials (none given, or a wrong
// cookie) ends the player at once, without the wait a named display gets
// (one named but not there, timed beside them), with the lost-display code
// and one line on standard error: not Xlib's reason at every try. The
// server that refuses is asked once, as its audit trail says: timed, a
// start of 1.8 s on two busy cores looked like the wait.
TEST_F(MainUnitProgram, ADisplayThatWillNotComeEndsThePlayerAtOnceWithOneLine) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  namespace fs = std::filesystem;
  fs::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  fs::path runtime = out / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  WriteCookie(out / "server-auth", 0x5a);
  WriteCookie(out / "wrong-auth", 0x17);
  TXServerOptions audited;
  audited.Auth = (out / "server-auth").string();
  audited.AuditLog = (out / "server-audit.txt").string();
  TXServer server = StartXServer(audited);
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  const std::string refused =
      "the X display \"" + server.Display + "\" (DISPLAY) cannot be opened: its server refuses the player's credentials (";
  struct TCase {
    const char* Name;
    std::vector<std::string> Env;
    std::string Line;  // the reason the player gives, or its beginning
    bool Refused = false;  // by the test's server
  } cases[] = {
      {"a display named but not there (the wait)", {"-SDL_VIDEODRIVER", "DISPLAY=" + UnservedXDisplay(), "-WAYLAND_DISPLAY"},
       "the X display \""},
      {"x11 asked for, no display named", {"SDL_VIDEODRIVER=x11", "-DISPLAY", "-WAYLAND_DISPLAY"},
       "the video driver \"x11\" (SDL_VIDEODRIVER) cannot start: no display is named (DISPLAY)"},
      {"wayland asked for, no display named", {"SDL_VIDEODRIVER=wayland", "-DISPLAY", "-WAYLAND_DISPLAY"},
       "the video driver \"wayland\" (SDL_VIDEODRIVER) cannot start: no display is named (WAYLAND_DISPLAY)"},
      {"no cookie", {"-SDL_VIDEODRIVER", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY",
                     "XAUTHORITY=" + (out / "none").string()}, refused, true},
      {"a wrong cookie", {"-SDL_VIDEODRIVER", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY",
                          "XAUTHORITY=" + (out / "wrong-auth").string()}, refused, true},
  };
  auto rejections = [&out] {
    const std::string audit = ReadText(out / "server-audit.txt");
    int n = 0;
    for (size_t at = audit.find(" rejected from "); at != std::string::npos; at = audit.find(" rejected from ", at + 1)) ++n;
    return n;
  };
  int64_t waited = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int rejectedBefore = rejections();
    std::vector<std::string> env = c.Env;
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    auto started = std::chrono::steady_clock::now();
    TRun run = RunProgram(out / "demo-player", {"-filelog", "-time", "5001"}, out, env, 30000 * SanitizerSlowdown);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.ExitCode, 3) << run.Stderr;
    // Besides the line that says where the log goes.
    std::vector<std::string> lines;
    std::istringstream in(run.Stderr);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.find(": the log goes to ") == std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines.size(), 1u) << run.Stderr;
    const std::string line = lines.empty() ? "" : lines[0];
    EXPECT_EQ(line.rfind("Display: " + c.Line, 0), 0u) << line;
    EXPECT_NE(line.find("; nothing is played (exit code 3)"), std::string::npos) << line;
    std::printf("[ display that will not come ] %s: exit %d after %lld ms\n", c.Name, run.ExitCode,
                static_cast<long long>(ms));
    if (&c == &cases[0])
      waited = ms;
    else if (c.Refused)
      EXPECT_EQ(rejections() - rejectedBefore, 1) << "it tried again as for a display named that may come";
    else
      EXPECT_LT(ms + 1000, waited) << "it waited as for a display named that may come";
  }
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
}

// An X server at its limit of clients (busy with other programs) refuses a
// new one for the moment: the player tries its display again for a short
// while and plays once it is let in, instead of ending at once as for a
// display that is not there.
TEST_F(MainUnitProgram, ADisplayThatRefusesThePlayerForAMomentIsTriedAgain) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, true));
  TXServerOptions limited;
  limited.MaxClients = 64;
  TXServer server = StartXServer(limited);
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  const std::filesystem::path release = out / "release";
  const std::string command = "DISPLAY=" + server.Display + " python3 '" + source +
                              "/tests/engine/viewer/fill-display.py' '" + release.string() + "' 2>/dev/null";
  FILE* others = popen(command.c_str(), "r");
  ASSERT_NE(others, nullptr);
  char line[64] = {};
  const bool full = std::fgets(line, sizeof line, others) && std::string(line).rfind("full ", 0) == 0;
  pid_t player = StartProgram(out / "demo-player", {"-log", "-time", "5001"}, out,
                              {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY"});
  // The server lets clients in again once the player was refused (Xlib
  // writes the server's reason on standard error).
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000 * SanitizerSlowdown);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    refused = ReadText(out / "stderr.txt").find("Maximum number of clients") != std::string::npos;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ofstream(release).put('\n');
  pclose(others);
  TRun run = WaitForProgram(player, out, 40000 * SanitizerSlowdown);
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
  ASSERT_TRUE(full) << line;
  EXPECT_TRUE(refused) << "the server never refused the player\n" << run.Stderr.substr(0, 4000);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr.substr(0, 4000);
  EXPECT_NE(run.Stderr.find("Open show: "), std::string::npos) << run.Stderr.substr(0, 4000);
  std::printf("[ refusing display ] %s full, let in again once the player was refused: exit %d\n",
              server.Display.c_str(), run.ExitCode);
}

// On a kiosk's X server (no window manager) a key typed while the player
// starts goes to the screen's root window, where nobody takes it: an Escape
// pressed before the window showed was lost and the show played on. It
// ends the show once the window comes.
TEST_F(MainUnitProgram, AnEscapePressedBeforeTheWindowShowsEndsTheShowOnceItComes) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  // One slide of a minute: only the Escape ends it soon.
  std::filesystem::create_directories(out / "minute");
  const std::string project = (out / "minute" / "Project.qiv").string();
  std::ofstream(project, std::ios::binary)
      << "[Main]\r\nQivVersion=5.0.1\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=60000\r\n[Slide1]\r\n";
  TXServer server = StartXServer();
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  // The key goes in as soon as the player's first window (its hidden
  // OpenGL one) is there, well before its own window shows: the person
  // watches the screen before the player starts.
  const std::string command = "DISPLAY=" + server.Display + " python3 '" + source +
                              "/tests/engine/viewer/press-escape-early.py' " + std::to_string(30 * SanitizerSlowdown);
  FILE* person = popen(command.c_str(), "r");
  ASSERT_NE(person, nullptr);
  char line[64] = {};
  const bool ready = std::fgets(line, sizeof line, person) && std::string(line) == "ready\n";
  pid_t player = StartProgram(ProgramFile(), {"-log", "-filename", project}, out,
                              {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY"});
  std::string when = ready && std::fgets(line, sizeof line, person) ? line : "";
  const int pressing = pclose(person);
  const auto at = std::chrono::steady_clock::now();
  TRun run = WaitForProgram(player, out, 30000 * SanitizerSlowdown);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
  ASSERT_TRUE(ready) << line;
  ASSERT_EQ(pressing, 0) << "the player made no window";
  EXPECT_EQ(when, "before\n") << "the window showed before the key could be pressed";
  EXPECT_EQ(run.ExitCode, 0) << "-2: the show played on\n" << run.Stderr.substr(0, 4000);
  EXPECT_NE(run.Stderr.find("Start-up: window shown"), std::string::npos) << "it ended once its window came\n"
                                                                          << run.Stderr.substr(0, 4000);
  std::printf("[ early Escape ] pressed %s the window showed; the player ended %lld ms later\n",
              when.substr(0, when.find('\n')).c_str(), static_cast<long long>(ms));
}

// A picture libjpeg would read for minutes (a flat grey progressive JPEG
// whose last refinement scan is repeated thousands of times: 109 s for
// 4096 x 4096 with 10,000 repeats), alone on a slide that shows it larger
// than its eighth: the player shows its load error within a few seconds,
// and an Escape typed into its window at any point of its start ends it
// within a second, exit 0 (it went on to the end of the read before).
struct TRepeatedScanRun {
  const char* Name;
  int32_t Side;
  int32_t Repeats;
  int32_t EscapeMs;  // after the player started
};

void PrintTo(const TRepeatedScanRun& c, std::ostream* out) { *out << c.Name; }

class MainUnitProgramRepeatedScans : public MainUnitProgram, public testing::WithParamInterface<TRepeatedScanRun> {};

TEST_P(MainUnitProgramRepeatedScans, ThePictureComesSoonAndEscapeEndsThePlayer) {
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  const TRepeatedScanRun& c = GetParam();
  const std::filesystem::path out = Temp.HostPath(), show = out / "repeated.qivshow";
  HostileShows::WriteShow(show, HostileShows::PlacedPictureProject("grey.jpg", 20000),
                          {"--entry", "grey.jpg", "0", RepeatedScanJpeg::Make(c.Side, c.Repeats)});
  TXServer server = StartXServer();
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  const auto started = std::chrono::steady_clock::now();
  pid_t player = StartProgram(ProgramFile(), {"-log", "-exename", show.string()}, out,
                              {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY"});
  // The key goes to the player's window (no window manager: given the
  // focus first), as a person types it.
  const std::string xdotool = "DISPLAY=" + server.Display + " timeout 10 xdotool ";
  const std::string window =
      ThreadDump::CommandOutput(xdotool + "search --sync --onlyvisible --pid " + std::to_string(player), 100);
  std::this_thread::sleep_until(started + std::chrono::milliseconds(c.EscapeMs));
  const std::string id = window.substr(0, window.find('\n'));
  const int typed = std::system((xdotool + "windowfocus " + id + " key --window " + id + " Escape").c_str());
  const auto escaped = std::chrono::steady_clock::now();
  TRun run = WaitForProgram(player, out, 30000 * SanitizerSlowdown);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - escaped);
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
  const size_t line = run.Stderr.find("Start-up: first picture after ");
  const int64_t shownMs = line == std::string::npos ? -1 : std::atoll(run.Stderr.c_str() + line + 30);
  std::printf("[ repeated scans ] %s: first picture at %lld ms, ended %lld ms after the Escape\n", c.Name,
              static_cast<long long>(shownMs), static_cast<long long>(ms.count()));
  ASSERT_FALSE(id.empty()) << "the player showed no window\n" << run.Stderr.substr(0, 4000);
  EXPECT_EQ(typed, 0);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr.substr(0, 4000);
  EXPECT_LT(ms.count(), 1000 * SanitizerSlowdown) << run.Stderr.substr(0, 4000);
  EXPECT_NE(run.Stderr.find("Picture grey.jpg shows its load error: "), std::string::npos)
      << run.Stderr.substr(0, 4000);
  // By the last Escape the picture (its load error) is there.
  if (c.EscapeMs >= 4000) {
    EXPECT_GE(shownMs, 0) << run.Stderr.substr(0, 4000);
  }
  if (shownMs >= 0) {
    EXPECT_LT(shownMs, 5000 * SanitizerSlowdown);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MainUnitProgramRepeatedScans,
                         testing::Values(TRepeatedScanRun{"Side4096Repeats10000At500", 4096, 10000, 500},
                                         TRepeatedScanRun{"Side4096Repeats10000At2000", 4096, 10000, 2000},
                                         TRepeatedScanRun{"Side4096Repeats10000At4000", 4096, 10000, 4000},
                                         TRepeatedScanRun{"Side2048Repeats20000At500", 2048, 20000, 500},
                                         TRepeatedScanRun{"Side2048Repeats20000At2000", 2048, 20000, 2000},
                                         TRepeatedScanRun{"Side2048Repeats20000At4000", 2048, 20000, 4000},
                                         TRepeatedScanRun{"Side2048Repeats5000At500", 2048, 5000, 500},
                                         TRepeatedScanRun{"Side2048Repeats5000At2000", 2048, 5000, 2000},
                                         TRepeatedScanRun{"Side2048Repeats5000At4000", 2048, 5000, 4000}),
                         [](const testing::TestParamInfo<TRepeatedScanRun>& info) { return info.param.Name; });

// Empty and relative entries of PATH are gone before SDL starts: with no
// session bus, its D-Bus library looks for "dbus-launch" there, and the
// show's folder (the current one) may hold a program of that name.
TEST_F(MainUnitProgram, AProgramInTheCurrentFolderIsNotStartedThroughPath) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath(), here = out / "here";
  ASSERT_TRUE(MakePlainShow(source, out, false));
  std::filesystem::create_directories(here);
  std::filesystem::path marker = out / "ran";
  // Shell built-ins only: with PATH=. no other program is found.
  std::ofstream(here / "dbus-launch") << "#!/bin/sh\necho ran > '" << marker.string() << "'\nexit 1\n";
  std::filesystem::permissions(here / "dbus-launch", std::filesystem::perms::owner_all);
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // Only relative entries: with none left, an empty PATH is the current folder.
  for (const std::string& unsafe : {".:" + path, ":" + path, path + ":", "./:" + path, std::string("."),
                                    std::string("bin:.")}) {
    SCOPED_TRACE(unsafe);
    TXServer server = StartXServer();
    if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
    TRun run = RunProgram(ProgramFile(), {"-time", "5001", (out / "demo.qivshow").string()}, out,
                          {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display, "-WAYLAND_DISPLAY",
                           "-DBUS_SESSION_BUS_ADDRESS", "PATH=" + unsafe},
                          40000 * SanitizerSlowdown, true, here);
    kill(server.Pid, SIGKILL);
    waitpid(server.Pid, nullptr, 0);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors << run.Stderr;
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the current folder's dbus-launch ran";
    std::filesystem::remove(marker);
  }
}

// The README's demo: written without the network (its pictures from the
// cache or drawn by the script) and played from its last two seconds, its
// MP3 music with it, to the end of the show and exit code 0.
TEST_F(MainUnitProgram, TheWatchedDemoIsWrittenAndPlaysToItsEnd) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  std::string command = std::string("python3 '") + source + "/scripts/make-demo-show.py' '" + out.string() + "' '" +
                        ProgramFile().string() + "' --offline";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::filesystem::path player = out / "demo-player";
  ASSERT_TRUE(std::filesystem::exists(player));
  TRun run = RunProgram(player, {"-filelog", "-time", "44001"}, out, {}, 40000 * SanitizerSlowdown);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_TRUE(run.Errors.empty()) << run.Errors;
  std::string log = ReadText(StateLog(out, "demo-player.log"));
  EXPECT_NE(log.find("mix of music.mp3"), std::string::npos) << log;
  size_t pump = log.find("Pump: ");
  EXPECT_NE(pump, std::string::npos) << log;
  if (pump != std::string::npos) std::printf("[ demo ] %s\n", log.substr(pump, log.find('\n', pump) - pump).c_str());
}

// The music through SDL's disk driver: the two cross-faded tones of the
// track from its first frame, in step with the show's clock, the voice-over
// tone of the second slide, then silence. The voice-over places the show's
// time on the capture: it ends at the show's 4.0 s however late its ring
// started (a sound that joins the running clock leaves out what it missed),
// where the track's own start and end are what the test judges.
TEST_F(MainUnitProgram, TheDemoMusicReachesTheSoundOutput) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  std::filesystem::path out = Temp.HostPath();
  ASSERT_TRUE(MakePlainShow(source, out, false));
  std::filesystem::path capture = out / "sound.raw";
  // The limit only guards against a hang: a loaded 2-core machine plays slowly.
  TRun run = RunProgram(ProgramFile(), {"-exename", (out / "demo.qivshow").string()}, out,
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture.string()}, 40000 * SanitizerSlowdown);
  ASSERT_EQ(run.ExitCode, 0) << run.Errors;
  const std::vector<float> mono = ReadDiskAudioMono(capture);
  const double rate = DiskAudioRate;
  const size_t window = size_t(0.02 * rate), step = size_t(0.002 * rate);
  // The track's first frame: what comes before it is the silence of the
  // device opened earlier (the track fades in from nothing).
  size_t first = 0;
  while (first < mono.size() && std::fabs(mono[first]) < 1e-4f) ++first;
  ASSERT_LT(first + size_t(5 * rate), mono.size()) << "no sound was captured";
  auto level = [&](size_t from, double hz) { return ToneLevel(mono, from, window, hz, rate); };
  // The voice-over's end: the last 20 ms stretch with half its level.
  std::vector<double> voice;
  for (size_t at = first; at + window <= mono.size(); at += step) voice.push_back(level(at, 880));
  const double loudest = voice.empty() ? 0 : *std::max_element(voice.begin(), voice.end());
  ASSERT_GT(loudest, 0.05) << "no voice-over tone";
  size_t last = voice.size();
  while (last > 0 && voice[last - 1] < loudest / 2) --last;
  const double voiceEnd = (double(first + (last - 1) * step) + double(window) / 2) / rate;
  // The show's 0 s by the voice-over, against the track's first frame. The
  // clock runs on up to 100 ms past a stalled device's last move (the disk
  // driver's writer on a busy machine), and a sound placed by it meanwhile
  // comes that much early.
  const double showStart = voiceEnd - 4.0, trackStart = double(first) / rate;
  EXPECT_NEAR(trackStart, showStart, 0.1) << "the track in step with the show's clock";
  // The middle of the cross-fade (2.0-2.5 s of the track): as far after
  // the first sound as on the track, less the first 3 ms of its fade-in
  // that stay below what is heard, when nothing of its start is left out
  // (a late ring left out 5 to 120 ms).
  size_t cross = first + size_t(1.5 * rate);
  while (cross + window < mono.size() && level(cross, 660) < level(cross, 440)) cross += step / 4;
  const double crossAt = (double(cross - first) + double(window) / 2) / rate;
  EXPECT_GT(crossAt, 2.25 - 0.005) << "the track heard from its first frame";
  EXPECT_LT(crossAt, 2.25 + 0.002);
  size_t end = mono.size();
  while (end > first && std::fabs(mono[end - 1]) < 0.002f) --end;
  // Its end is stopped by the clock, which may have run on past the sound
  // as above.
  const double heard = double(end - first) / rate;
  EXPECT_GT(heard, 4.5 - 0.25) << "the track heard to its end";
  EXPECT_LT(heard, 4.5 + 0.05) << "the track heard once";
  // The track's times from its first frame.
  auto at = [&](double seconds) { return first + size_t(seconds * rate); };
  const size_t tenth = size_t(0.1 * rate);
  double a440 = ToneLevel(mono, at(1.0), tenth, 440, rate), a660 = ToneLevel(mono, at(1.0), tenth, 660, rate);
  EXPECT_GT(a440, 10 * a660) << "440 Hz alone at 1 s";
  double early440 = ToneLevel(mono, at(2.0), tenth, 440, rate), late440 = ToneLevel(mono, at(2.4), tenth, 440, rate);
  double early660 = ToneLevel(mono, at(2.0), tenth, 660, rate), late660 = ToneLevel(mono, at(2.4), tenth, 660, rate);
  EXPECT_GT(early440, late440) << "the first tone falls";
  EXPECT_LT(early660, late660) << "the second tone rises";
  EXPECT_GT(early660, 0.01);
  EXPECT_GT(late440, 0.01);
  double v880 = ToneLevel(mono, size_t((showStart + 3.4) * rate), tenth, 880, rate);
  EXPECT_GT(v880, 0.02) << "the voice-over tone in 3.0-4.0 s";
  std::printf("[ demo ] track from %.3f s, the show's 0 s at %.3f s by the voice-over's end; cross-fade %.4f s and end "
              "%.3f s after its first frame; 440 Hz %.3f at 1 s; 2.0 s 440/660 %.3f/%.3f, 2.4 s %.3f/%.3f; 880 Hz %.3f\n",
              trackStart, showStart, crossAt, heard, a440, early440, early660, late440, late660, v880);
}

// A show of photos asks for no hardware video decoder: FFmpeg is read after
// the first picture, but only a clip that wants the hardware looks for a
// device, so the log says nothing of one (it said "Failed to create
// specified HW device." in every run on a machine without one).
TEST_F(MainUnitProgram, AShowOfPhotosLooksForNoHardwareVideoDecoder) {
  const char* source = getenv("OSTREL_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
  ASSERT_TRUE(MakePlainShow(source, Temp.HostPath(), false));
  TRun run = RunProgram(ProgramFile(), {"-log", (Temp.HostPath() / "demo.qivshow").string()}, Temp.HostPath(), {},
                        60000 * SanitizerSlowdown);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors << run.Stderr.substr(0, 4000);
  EXPECT_NE(run.Stderr.find("Start-up: first picture"), std::string::npos) << run.Stderr.substr(0, 4000);
  for (const char* line : {"HW device", "HW surface", "decode in software", "video decoding"})
    EXPECT_EQ(run.Stderr.find(line), std::string::npos) << line << "\n" << run.Stderr.substr(0, 4000);
}

}  // namespace

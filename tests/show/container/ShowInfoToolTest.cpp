// The show-info tool run on generated shows, as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/show/container/ContainerTestFiles.h"
#include "tests/show/container/ProjectTestFiles.h"

namespace {

// Status stays -1 when the tool did not end by exiting normally.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the tool at OSTREL_SHOW_INFO through the shell, with each path in single quotes. Its
// standard output and error go to files in the folder, and both are read back whole.
TRun RunShowInfo(const TTempFolder& folder, const std::string& argument) {
  std::filesystem::path out = folder.HostPath() / "out.txt", err = folder.HostPath() / "err.txt";
  std::string command = std::string("'") + OSTREL_SHOW_INFO + "' '" + argument + "' >'" + out.string() + "' 2>'" +
                        err.string() + "'";
  TRun run;
  int status = std::system(command.c_str());
  // system returns a wait status; WIFEXITED and WEXITSTATUS take the exit code out of it, and an
  // end by signal becomes -1.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto read = [](const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  run.Out = read(out);
  run.Err = read(err);
  return run;
}

// Main keys for a repeat mode, colour management, and a TheEffect with a default time of 1000 that
// holds an hourhand definition.
const std::string Definitions =
    "opt_repeat=close\r\nColorManagement=sRGB\r\nobject TheEffect:AnEffect\r\ntime=1000\r\n"
    "object hourhand\r\nkey=action,direction\r\naction=10\r\ndirection=011\r\nstdidx=4\r\nend\r\nend";

TEST(ShowInfoTool, DescribesAShowFile) {
  TTempFolder folder;
  // substr(7) drops ProjectText's own leading [Main] header, so its keys and sections follow the
  // Main written here.
  std::string project =
      "[Main]\r\nQivVersion=5.1\r\n" + Definitions.substr(0) + "\r\n" +
      ProjectText({4000, 9000, 12000}, {"ref=dissolve\r\ntime=700", "ref=quick", "ref=default"}).substr(7) +
      "[Slide1]\r\nslideid=Intro\r\n";
  // The project goes into a show container as the entry Project.qiv, with packing 1.
  MakeContainer(folder, "show.exe", {"--entry", "Project.qiv", "1", project});
  TRun run = RunShowInfo(folder, (folder.HostPath() / "show.exe").string());
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Each expected line only has to appear somewhere in the output, so the order and any other
  // lines are not checked.
  for (const char* line : {
           "Version: 5.1\n",
           "  Repeat: close\n",
           "  Colour management: sRGB\n",
           "  Default transition time: 1000 ms\n",
           "  Slides: 3\n",
           "  Length: 12000 ms\n",
           "      0            0         4000      700        0  Intro\n",
           "      1         4000         9000        0     1000  \n",
           "      2         9000        12000     1000        0  \n",
           "  Slide 0: dissolve: dissolve (kind 1), 700 ms, softness 0.001, flags 1\n",
           "  Slide 1: quick: cut\n",
           "  Slide 2: default: hourhand (kind 2), 1000 ms, softness 0.35, flags 10010000000, f 0\n",
       })
    EXPECT_NE(run.Out.find(line), std::string::npos) << line << "in:\n" << run.Out;
}

TEST(ShowInfoTool, DescribesAProjectFileAndReportsErrors) {
  TTempFolder folder;
  // A bare project file is read directly, without a container.
  WriteFile(folder, "show.qiv", ProjectText({2500}, {}, "QivVersion=6"));
  TRun run = RunShowInfo(folder, (folder.HostPath() / "show.qiv").string());
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Project file: "), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Version: 6\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("      0            0         2500        0        0  \n"), std::string::npos) << run.Out;

  // A missing file ends with exit code 1 and a message on standard error.
  run = RunShowInfo(folder, (folder.HostPath() / "missing.exe").string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Slideshow File not Found"), std::string::npos) << run.Err;

  // The container holds no Project.qiv entry, so opening the show fails.
  MakeContainer(folder, "empty.exe", {"--entry", "other.txt", "0", "x"});
  run = RunShowInfo(folder, (folder.HostPath() / "empty.exe").string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Executable SlideShow Open Error"), std::string::npos) << run.Err;

  // The slide ends go backwards (4000, then 3000), which the tool rejects.
  WriteFile(folder, "bad.qiv", ProjectText({4000, 3000}));
  run = RunShowInfo(folder, (folder.HostPath() / "bad.qiv").string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Incorrect time"), std::string::npos) << run.Err;
}

}  // namespace

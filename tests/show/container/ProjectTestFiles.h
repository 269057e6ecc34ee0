// Projects for the tests of the project source: object texts built from
// parts, read into trees.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/kvIni.h"
#include "tests/core/IniTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempFolder.h"

// Main with a default transition time, Times with the slides' ends, one
// section per slide whose transition reference is refs[i] (none when the
// list is shorter), and whatever extra text follows.
inline std::string ProjectText(const std::vector<int>& stops, const std::vector<std::string>& refs = {},
                               const std::string& main = "", const std::string& extra = "") {
  std::string text = "[Main]\r\nProjectFilePath=\r\n" + main + "\r\n[Times]\r\nopt_slidescount=" +
                     std::to_string(stops.size()) + "\r\n";
  for (size_t i = 0; i < stops.size(); ++i)
    text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(stops[i]) + "\r\n";
  for (size_t i = 0; i < stops.size(); ++i) {
    text += "[Slide" + std::to_string(i + 1) + "]\r\n";
    if (i < refs.size()) text += "object TheEffect:AnEffect\r\n" + refs[i] + "\r\nend\r\n";
  }
  return text + extra;
}

inline TRef<TIniFile> Project(const std::string& text) {
  TRef<TIniFile> project = LoadIni(text);
  EXPECT_TRUE(project) << text;
  return project;
}

// Writes a show container (tests/support/ContainerBuilder.h); its name in
// the system's form. Each entry is a name, a packing and a text.
inline UnicodeString MakeContainer(const TTempFolder& folder, const std::string& name,
                                   const std::vector<std::string>& args) {
  WriteTestContainer(folder.HostPath() / name, args);
  return folder / AsciiToUnicode(name);
}

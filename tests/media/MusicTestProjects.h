// Projects for the music tests: slides with their ends, options of Main,
// Music objects of the show and of slides, written as object text and read
// into a project source.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivSource2.h"
#include "tests/core/IniTestUtils.h"

inline std::string MusicObj(const std::string& type, const std::string& body) {
  return "object X:" + type + "\r\n" + body + "end\r\n";
}

// "FileName=file" and then each of the space-separated "key=value" pairs.
inline std::string MusicKeys(const std::string& file, const std::string& keys) {
  std::string body = "FileName=" + file + "\r\n";
  size_t start = 0;
  while (start < keys.size()) {
    size_t space = keys.find(' ', start);
    if (space == std::string::npos) space = keys.size();
    body += keys.substr(start, space - start) + "\r\n";
    start = space + 1;
  }
  return body;
}

inline std::string MusicItem(const std::string& file, const std::string& keys) {
  return MusicObj("TMusicItem", MusicKeys(file, keys));
}
inline std::string SoundComment(const std::string& file, const std::string& keys) {
  return MusicObj("TSoundComment", MusicKeys(file, keys));
}
inline std::string MusicObject(const std::string& children) { return "object Music:TMusic\r\n" + children + "end\r\n"; }

struct TMusicShow {
  explicit TMusicShow(std::vector<int> stops, std::string main = "") : Stops(std::move(stops)), Main(std::move(main)) {}

  std::vector<int> Stops;                 // each slide's end, ms
  std::string Main;                       // lines of Main (options, the Music object)
  std::map<int, std::string> Slides;      // 1-based slide number -> section body
  std::string Extra;                      // further sections

  std::string Text() const {
    std::string text = "[Main]\r\n" + Main + "[Times]\r\nopt_slidescount=" + std::to_string(Stops.size()) + "\r\n";
    for (size_t i = 0; i < Stops.size(); ++i)
      text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(Stops[i]) + "\r\n";
    for (size_t i = 0; i < Stops.size(); ++i) {
      auto body = Slides.find(int(i) + 1);
      text += "[Slide" + std::to_string(i + 1) + "]\r\n" + (body == Slides.end() ? "" : body->second);
    }
    return text + Extra;
  }

  TRef<TQivSource> Source() const {
    TRef<TIniFile> project = LoadIni(Text());
    return New<TQivSource>(DefaultAccessor.get(), project.get());
  }
};

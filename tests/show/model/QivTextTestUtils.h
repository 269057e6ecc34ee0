// A slide of real kinds over a temporary folder: texts, buttons with a
// theme the test writes, and plain blocks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "effects/ButtonGenerator2.h"
#include "show/model/kvQivButton.h"
#include "show/model/kvQivObjectKinds.h"
#include "show/model/kvQivText.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/TempFolder.h"

// Owns a temporary folder and builds the slide rig over it with the show's real kind factory, so
// names without a drive resolve inside that folder.
class TTextSlideRig {
 public:
  TTextSlideRig() {
    Source = New<TFolderSource>(Folder.Path());
    Accessor = New<TFileAccessor>(Source.get());
    Rig = std::make_unique<TSlideRig>(Accessor.get(), &CreateObjectOfKind);
    // Buttons look for themes in the same themes subfolder that WriteTheme writes into.
    Rig->Host->ButtonsPath = Folder.Path() + u"themes\\";
  }
  ~TTextSlideRig() {
    // The rig, and with it the slide and its buttons, goes before the shared button source cache
    // is cleared, so no later test reuses sources read from this folder.
    Rig.reset();
    ButtonSourceCache()->Clear();
  }

  void Write(const std::string& name, const std::string& bytes) {
    // Theme files go into subfolders that do not exist yet, so the parent folders are made first.
    std::filesystem::create_directories((Folder.HostPath() / name).parent_path());
    std::ofstream(Folder.HostPath() / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // A theme whose nine parts cut one 30 × 20 picture; text parameters as given.
  void WriteTheme(const std::string& theme, const std::string& textParams) {
    // Each row is left, top, right, bottom of the picture, paired by index with keys; Top, for
    // example, is 10..20 across and 0..5 down, and Center is the middle 10 × 10 cell.
    const int rects[9][4] = {{0, 0, 10, 5},    {10, 0, 20, 5},  {20, 0, 30, 5}, {20, 5, 30, 15}, {20, 15, 30, 20},
                             {10, 15, 20, 20}, {0, 15, 10, 20}, {0, 5, 10, 15}, {10, 5, 20, 15}};
    const char* keys[9] = {"LeftTop", "Top",        "RightTop", "Right", "RightBottom",
                           "Bottom",  "LeftBottom", "Left",     "Center"};
    std::string ini;
    // All three states get the same nine lines, such as "Top=p.png,10,0,20,5".
    for (const char* section : {"NormalState", "HoverState", "ClickState"}) {
      ini += std::string("[") + section + "]\r\n";
      for (int k = 0; k < 9; ++k)
        ini += std::string(keys[k]) + "=p.png," + std::to_string(rects[k][0]) + "," + std::to_string(rects[k][1]) +
               "," + std::to_string(rects[k][2]) + "," + std::to_string(rects[k][3]) + "\r\n";
    }
    // textParams is appended as it stands, so the caller writes its own key lines and line ends.
    ini += "[TextParams]\r\n" + textParams;
    TPngSpec png;
    png.Width = 30;
    png.Height = 20;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    png.Pixel = [](int, int) { return 0xFF336699u; };
    TBytes bytes = EncodePng(png);
    Write("themes/" + theme + "/p.png", std::string(bytes.begin(), bytes.end()));
    Write("themes/" + theme + "/btn.ini", ini);
  }

  void Load(const std::string& body) { Rig->Load(body); }
  // A null step stays null, and an object of another kind gives null through dynamic_cast.
  template <class T>
  T* Object(std::initializer_list<int32_t> path) const {
    TQivObject* object = Rig->Slide.get();
    for (int32_t index : path) object = object ? object->GetChild(index) : nullptr;
    return dynamic_cast<T*>(object);
  }
  TQivSlide* Slide() const { return Rig->Slide.get(); }

  TTempFolder Folder;
  TRef<TFileSource> Source;
  TRef<TFileAccessor> Accessor;
  std::unique_ptr<TSlideRig> Rig;
};

// The text goes in double quotes as the first key, ahead of the caller's keys.
inline std::string TextObj(const std::string& guid, const std::string& text, const std::string& keys = "",
                           const std::string& inner = "") {
  return Obj("Text", guid, "Text=\"" + text + "\"\r\n" + keys, inner);
}

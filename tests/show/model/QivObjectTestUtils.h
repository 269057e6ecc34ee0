// Slides for the show-object tests: a slide host over disk files, a slide
// whose tree is read from object text, and a plain object kind ("block")
// that takes its pixel size from the keys W and H and counts its draws.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "show/model/QivViewPort.h"
#include "show/model/kvQivBox.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjects4.h"
#include "show/model/kvQivSlide.h"
#include "tests/core/IniTestUtils.h"

// Disk files where names without a drive are the show's entries in a folder.
class TFolderSource : public TRealFileSource {
 public:
  void Create(const UnicodeString& folder) {
    TRealFileSource::Create();
    Folder = folder;
  }
  TRef<TStream> OpenFile(const UnicodeString& name) override {
    return TRealFileSource::OpenFile(name.size() > 1 && name[1] == u':' ? name : Folder + name);
  }
  UnicodeString Folder;
};

class TBlockObject : public TQivObject {
 public:
  void LoadFromNode() override {
    TQivObject::LoadFromNode();
    SetSourceSize(float(TIniItem::GetFloat(Props->FindKey(u"W"), 0)),
                  float(TIniItem::GetFloat(Props->FindKey(u"H"), 0)));
  }
  void DrawContent(T3DDrawer* /*drawer*/) override { ++Draws; }
  TSysBitmap* GetColorLookup() override { return Lookup.get(); }

  int Draws = 0;
  TRef<TSysBitmap> Lookup;
};

// Every kind but 0 is a block.
inline TRef<TQivObject> BlockFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  if (kind == okNone) return nullptr;
  return New<TBlockObject>(parent, props);
}

// The kinds of a show: boxes, pictures and viewports; blocks for the rest.
inline TRef<TQivObject> ShowFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  switch (kind) {
    case okFrame:
    case okBox:
    case okSplitter:
      return New<TQivBox>(parent, props);
    case okImage:
    case okAniImage:
      return New<TQivImage>(parent, props);
    case okViewport:
    case okMaskStencil:
    case okMaskContent:
      return CreateViewportObject(kind, parent, props);
  }
  return BlockFactory(kind, parent, props);
}

// Installs a factory for its lifetime.
class TBlockKinds {
 public:
  explicit TBlockKinds(TObjectKindFactory factory = &BlockFactory) : Saved(ObjectKindFactory) {
    ObjectKindFactory = factory;
  }
  ~TBlockKinds() { ObjectKindFactory = Saved; }

 private:
  TObjectKindFactory Saved;
};

// "object o:Type" with a GUID, keys and inner blocks.
inline std::string Obj(const std::string& type, const std::string& guid, const std::string& keys = "",
                       const std::string& inner = "") {
  return "object o:" + type + "\r\nGUID=" + guid + "\r\n" + keys + inner + "end\r\n";
}

inline std::string KeyPoint(const std::string& keys) { return "object k:KeyPoint\r\n" + keys + "end\r\n"; }

// A slide of 1920 × 1080 starting at begin and stopping at stop, its tree
// read from body (the blocks inside the root).
class TSlideRig {
 public:
  explicit TSlideRig(TFileAccessor* accessor = nullptr, TObjectKindFactory factory = &BlockFactory) : Kinds(factory) {
    Accessor = accessor ? TRef<TFileAccessor>::Share(accessor) : CreateRealFileAccessor();
    Host = New<TQivSlideHost>(
        Accessor.get(), false, u"",
        [] {
          return TPoint{1920, 1080};
        },
        [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
    Host->ScreenSize = {1920, 1080};
    Slide = New<TQivSlide>(Host.get(), 0, nullptr);
    Slide->SetSourceSize(1920, 1080);
  }

  void Load(const std::string& body, double begin = 0, double stop = 10000) {
    File = LoadIni("object Container:Root\r\n" + body + "end\r\n");
    ASSERT_TRUE(File);
    Slide->SlideBegin = begin;
    Slide->SlideStop = stop;
    Slide->RootProps->Load(File->FirstObject(), TSlideTimes{int32_t(stop - begin), 0, 0});
    Slide->BuildChildren();
    Slide->ScalesMeasured = false;
  }

  // The block at a path of child indices.
  TBlockObject* Block(std::initializer_list<int32_t> path) const {
    TQivObject* object = Slide.get();
    for (int32_t index : path) object = object ? object->GetChild(index) : nullptr;
    return dynamic_cast<TBlockObject*>(object);
  }

  TBlockKinds Kinds;
  TRef<TFileAccessor> Accessor;
  TRef<TQivSlideHost> Host;
  TRef<TIniFile> File;
  TRef<TQivSlide> Slide;
};

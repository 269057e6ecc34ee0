// An open show: the show locator holds a file accessor over one file
// source, the project text "Project.qiv" read through it, the project's
// version and, made on first use, the project source. Shows open from a
// container file (the player itself or a show file) through the packed
// source, or from a project file on disk through the mapped source, which
// reads the show's files from disk. Both honour the project's file map
// ([FileMap]: one name mapped to aliases) and orientation table
// ([RotationState]).
//
// Opening a show also selects its colour management: none, a built-in
// profile, the display's own profile or a profile file, from the command
// line or from the show's key ColorManagement. Container shows may hold
// pre-built colour tables ("ColorSpaceExe_" + profile + "].KVGFX") that
// stand in for computed transforms.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvImage.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivSource2.h"
#include "show/container/kvQivUnpack.h"

// A project on disk: names are read through the file map, else as disk
// files (virtual roots resolved; "a.jpg|2" opens a.jpg).
class TMappedFileSource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const UnicodeString& name) override;

  // One mapping per text line ;"name"="alias" (an equals sign inside the
  // quotes belongs to the name); later lines for a name are kept behind
  // earlier ones. A null section does nothing.
  void ReadFileMap(TIniList* section);
  // One orientation per line ;"name"=N with N 1, 3, 6 or 8; a later line
  // for a name replaces an earlier one. The first entry installs the
  // orientation hook for the picture loaders.
  void ReadRotationState(TIniList* section);
  // The transform for the picture's orientation (null for none or code 1);
  // for quarter turns the picture's width and height are swapped.
  TDecodeHook GetRotation(TImageParams& info);

  // The aliases of a name (lower case), in the order of their lines.
  const std::vector<UnicodeString>* FindMapping(const UnicodeString& name) const;
  int32_t RotationOf(const UnicodeString& name) const;

 protected:
  using TVisited = std::unordered_set<UnicodeString>;
  // Follows mappings; a name met again on the way (a cycle) opens nothing.
  TRef<TStream> OpenMapped(const UnicodeString& name, TVisited& visited);
  // The stream of a name that the file map does not hold.
  virtual TRef<TStream> OpenUnmapped(const UnicodeString& name, TVisited& visited);

 private:

  std::unordered_map<UnicodeString, std::vector<UnicodeString>> FileMap;
  std::unordered_map<UnicodeString, int32_t> Rotations;
};

// A show container: names are entries of the container.
class TPackedFileSource : public TMappedFileSource {
 public:
  // A null reader is an assertion failure; the source holds a reference.
  void Create(TQivUnpack* unpacker);

  TQivUnpack* GetUnpacker() const { return Unpacker.get(); }

 protected:
  void Dispose() override;
  // The entry of the name ("|" is part of it) on a file handle of its own.
  TRef<TStream> OpenUnmapped(const UnicodeString& name, TVisited& visited) override;

 private:
  TRef<TQivUnpack> Unpacker;
};

class TQivSource;

class TQivShowLocator : public TRefObject {
 public:
  // Reads the project through the accessor (a null accessor is an
  // assertion failure) and, for mapped sources, its file map and
  // orientations. Takes a reference on the accessor. The project's pages
  // are kept for the show while it is open and given back when it closes.
  void Create(TFileAccessor* accessor, const UnicodeString& projectFileName);

  // The project source, made on first use.
  TQivSource* GetSource();

  TRef<TFileAccessor> Accessor;
  // Null when the project did not open or did not load, or its text has no
  // Main section: such a file is no project.
  TRef<TIniFile> Project;
  // The text was read but holds no Main section (random bytes, an empty
  // file, a picture under the project's name).
  bool NotAProject = false;
  UnicodeString ProjectFileName;
  // Main's QivVersion.
  UnicodeString Version;
  // Opened from a container file (the pre-built colour tables are used).
  bool FromShowFile = false;

 protected:
  void Dispose() override;

 private:
  TRef<TQivSource> Source;
  std::unique_ptr<TIniPageKeeper> PageKeeper;
};

// Opens a container file; null with the reason in errorText ("Slideshow
// File not Found", "Slide-show File Modified", "Slide-show File Damaged",
// "Executable SlideShow Open Error" for a missing or unreadable project,
// NotAProjectText for a project text without Main, or empty). The player's own file opens ShowExeProject instead when one is
// set.
TRef<TQivShowLocator> OpenShowFile(const UnicodeString& fileName, UnicodeString& errorText);
// Opens a project file on disk; null when it does not open or load. Its
// path modifiers and store roots become the process's.
TRef<TQivShowLocator> OpenProjectFile(const UnicodeString& projectFile);
// The same, with NotAProjectText in errorText for a file that is no project
// (else errorText is emptied).
TRef<TQivShowLocator> OpenProjectFile(const UnicodeString& projectFile, UnicodeString& errorText);
extern const UnicodeStringView NotAProjectText;

// The show being played. Picture decoders on other threads read it (the
// colour-transform hook) while the start-up or an action replaces it, so it
// is reached only through these.
TRef<TQivShowLocator> GetCurrentShow();
void SetCurrentShow(TQivShowLocator* show);
// The name under which shows refer to the player itself, and the project
// on disk that stands for it when a disk project is played.
extern UnicodeString ShowExeName;
extern UnicodeString ShowExeProject;
// Releases the current show.
void CloseCurrentShow();

// ---- Colour management

// Set by the start-up before any show opens.
extern bool NoColorManagement;
extern TRef<TColorProfile> CommandLineProfile;
// "sRGB" until the start-up asks the display.
extern UnicodeString DisplayProfileName;
// The current show's default profile is not the built-in sRGB (or comes
// from the command line): pre-built tables do not apply.
extern bool EmbeddedTransformOff;
// The current show plays without colour management.
extern bool ColorManagementOff;

// Applies the show's choice; run for every show opened. Starts from
// colour management on, so one show without it does not switch it off for
// the shows opened after it.
void ApplyColorManagement(TQivShowLocator* locator);
// The colour-transform factory installed at unit start: the current
// container show's pre-built table for the source profile, else the
// factory installed before it.
TRef<TColorTransform> EmbeddedTransformHook(TColorProfile* source, TColorProfile* dest);

// A transform that answers a stored, fully converted colour table.
class TEmbededColorTransform : public TColorTransform {
 public:
  // The table is the image's picture (stored as differences from the
  // identity) turned into colours; takes a reference on the image.
  void Create(TColorProfile* source, TColorProfile* dest, TImage* image);
  // Copies the table into the bitmap (callers hand the identity table).
  void TransformBitmap(TSysBitmap* bitmap) override;

  TRef<TSysBitmap> Table;
};

// Unit start and end.
void InitQivLoader2();
void DoneQivLoader2();

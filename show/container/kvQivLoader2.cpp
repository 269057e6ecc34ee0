/*
 * Opens slide shows, either from a container file or from a project on disk, and keeps track of
 * the show being played. TMappedFileSource turns a name into a stream by following the project's
 * file map, with a cycle check, and then opening the file on disk; TPackedFileSource replaces only
 * that last step and reads container entries instead. TQivShowLocator loads the project text
 * through its accessor, feeds the FileMap and RotationState sections to a mapped source, and
 * builds the project source on first use. OpenShowFile and OpenProjectFile build the source,
 * accessor and locator in that order, then call ApplyColorManagement, which sets process-wide
 * flags. EmbeddedTransformHook, placed in front of the previous factory by InitQivLoader2, reads
 * the current show under its mutex to hand out pre-built colour tables.
 */
#include "show/container/kvQivLoader2.h"

#include <mutex>

#include "core/kvByteStringLists.h"
#include "core/kvCaseFolding.h"
#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxStringUtils.h"
#include "core/winFileAPI.h"
#include "show/container/kvColorLut.h"
#include "show/container/kvVirtFileResSys.h"

UnicodeString ShowExeName;
UnicodeString ShowExeProject;

bool NoColorManagement = false;
TRef<TColorProfile> CommandLineProfile;
UnicodeString DisplayProfileName;
bool EmbeddedTransformOff = false;
bool ColorManagementOff = false;
const UnicodeStringView NotAProjectText = u"Not QivShow Executable File or File Corrupted";

namespace {

const char* const KvQivLoader2Unit = "kvQivLoader2";
const UnicodeStringView ProjectName = u"Project.qiv";

// The factory that was installed before EmbeddedTransformHook; the hook falls back to it, and
// DoneQivLoader2 puts it back.
TColorTransformFactory PreviousTransformFactory = nullptr;

std::mutex CurrentShowGuard;
TRef<TQivShowLocator> CurrentShow;

// Trims blanks, then drops one pair of enclosing double quotes.
UnicodeString Unquoted(UnicodeStringView text) {
  UnicodeString value = TrimSpaces(text);
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
  return value;
}

// Loaders call this plain function with the data that ReadRotationState stored (LoadParams.Data =
// this), so it reaches that source's GetRotation.
TDecodeHook RotationHook(void* data, TImageParams& info) {
  return static_cast<TMappedFileSource*>(data)->GetRotation(info);
}

}  // namespace

// ---- TMappedFileSource

TRef<TStream> TMappedFileSource::OpenFile(const UnicodeString& name) {
  // A fresh set for each open, so cycle detection only covers the chain of this one lookup.
  TVisited visited;
  return OpenMapped(name, visited);
}

TRef<TStream> TMappedFileSource::OpenMapped(const UnicodeString& name, TVisited& visited) {
  if (const std::vector<UnicodeString>* aliases = FindMapping(name)) {
    // Only the first alias is followed. With a map of a→b and b→a, opening a records a, goes to b,
    // records b, and returns to a; inserting a then fails, so nothing opens.
    if (!visited.insert(LowerCase(name)).second) return nullptr;
    return OpenMapped(aliases->front(), visited);
  }
  return OpenUnmapped(name, visited);
}

TRef<TStream> TMappedFileSource::OpenUnmapped(const UnicodeString& name, TVisited& visited) {
  size_t bar = name.find(u'|');
  // "a.jpg|2" becomes OpenMapped("a.jpg"), which goes through the map again with the same visited
  // set.
  if (bar != UnicodeString::npos) return OpenMapped(name.substr(0, bar), visited);
  try {
    // Beside the project first, then as written (the current folder).
    UnicodeString path = ResolveVirtualPath(InFolder(name));
    // The name as written is tried only when the first resolution gave a path that does not exist;
    // an empty first result ends in null.
    if (!path.empty() && !FileExists(path)) path = ResolveVirtualPath(name);
    if (path.empty() || !FileExists(path)) return nullptr;
    // The file is opened read-only while still letting others read, write or delete it.
    return New<TFileStream>(path, GENERIC_READ, uint8_t(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                            uint8_t(OPEN_EXISTING));
  } catch (const std::exception&) {
    // Failures while resolving the path or opening the file are reported as no stream.
    return nullptr;
  }
}

const std::vector<UnicodeString>* TMappedFileSource::FindMapping(const UnicodeString& name) const {
  // An empty map returns at once, without lower-casing the name.
  if (FileMap.empty()) return nullptr;
  auto found = FileMap.find(LowerCase(name));
  return found == FileMap.end() ? nullptr : &found->second;
}

int32_t TMappedFileSource::RotationOf(const UnicodeString& name) const {
  auto found = Rotations.find(LowerCase(name));
  return found == Rotations.end() ? 0 : found->second;
}

void TMappedFileSource::ReadFileMap(TIniList* section) {
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) {
    UnicodeString text = section->GetItem(i)->GetString();
    // A leading ';' is skipped, so both ;"name"="alias" and name=alias lines parse.
    size_t start = !text.empty() && text[0] == u';' ? 1 : 0;
    bool quoted = false;
    size_t equals = UnicodeString::npos;
    for (size_t j = start; j < text.size(); ++j) {
      // Quotes toggle, so in ;"a=b.jpg"="c.jpg" the first '=' is skipped and the name becomes
      // a=b.jpg with alias c.jpg.
      if (text[j] == u'"') quoted = !quoted;
      else if (text[j] == u'=' && !quoted) {
        equals = j;
        break;
      }
    }
    // Lines with no unquoted '=' or nothing after it are skipped.
    if (equals == UnicodeString::npos || equals + 1 >= text.size()) continue;
    UnicodeString name = Unquoted(UnicodeStringView(text).substr(start, equals - start));
    UnicodeString alias = Unquoted(UnicodeStringView(text).substr(equals + 1));
    // Keys are lower case so lookups ignore case; further aliases are appended, but OpenMapped
    // only reads the first.
    if (!name.empty() && !alias.empty()) FileMap[LowerCase(name)].push_back(std::move(alias));
  }
}

void TMappedFileSource::ReadRotationState(TIniList* section) {
  if (!section) return;
  for (int32_t i = 0; i < section->Count(); ++i) {
    UnicodeString text = section->GetItem(i)->GetString();
    if (text.size() < 2 || text[0] != u';' || text[1] != u'"') continue;
    // For ;"Pic.jpg"=6 the mark is at 9, the code is read from 11 (6), and the name is text 2..8,
    // which becomes pic.jpg.
    size_t mark = text.find(u"\"=", 2);
    if (mark == UnicodeString::npos) continue;
    // Text that is not a number reads 0 and is dropped by the code filter.
    int32_t code = StrToIntDef(UnicodeStringView(text).substr(mark + 2), 0);
    UnicodeString name = LowerCase(UnicodeStringView(text).substr(2, mark - 2));
    if ((code == 1 || code == 3 || code == 6 || code == 8) && !name.empty()) Rotations[name] = code;
  }
  // The hook is installed only when at least one orientation was kept; otherwise loaders see no
  // hook.
  if (!Rotations.empty()) {
    LoadParams.OpenHook = &RotationHook;
    LoadParams.Data = this;
  }
}

TDecodeHook TMappedFileSource::GetRotation(TImageParams& info) {
  // RotationOf lower-cases info.Name. Code 1 and unlisted names give no transform.
  switch (RotationOf(info.Name)) {
    case 3:
      return Rotate180Hook;
    case 6:
      // A quarter turn swaps width and height, so the size reported to the loader is swapped to
      // match.
      std::swap(info.Size.X, info.Size.Y);
      return Rotate90RightHook;
    case 8:
      std::swap(info.Size.X, info.Size.Y);
      return Rotate90LeftHook;
    default:
      return nullptr;
  }
}

// ---- TPackedFileSource

void TPackedFileSource::Create(TQivUnpack* unpacker) {
  TMappedFileSource::Create();
  Assert(unpacker != nullptr, u"", KvQivLoader2Unit, 180);
  Unpacker = TRef<TQivUnpack>::Share(unpacker);
}

void TPackedFileSource::Dispose() {
  Unpacker.reset();
  TMappedFileSource::Dispose();
}

TRef<TStream> TPackedFileSource::OpenUnmapped(const UnicodeString& name, TVisited&) {
  int64_t offset = 0, size = 0;
  int32_t packing = 0;
  // The whole name, "|" included, is looked up as an entry.
  if (!Unpacker->GetEntryInfo(name, offset, size, packing)) return nullptr;
  // Each open gets its own file stream from the unpacker.
  TRef<TFileStream> file = Unpacker->NewFileStream();
  if (!file) return nullptr;
  // The entry is read at its offset and size, using its packing.
  return OpenPackedEntry(file.get(), offset, size, packing, true, QivContainerKey);
}

// ---- TQivShowLocator

void TQivShowLocator::Create(TFileAccessor* accessor, const UnicodeString& projectFileName) {
  TRefObject::Create();
  Assert(accessor != nullptr, u"", KvQivLoader2Unit, 531);
  Accessor = TRef<TFileAccessor>::Share(accessor);
  PageKeeper = std::make_unique<TIniPageKeeper>();
  // If the project stream does not open or load, Project stays null and NotAProject stays false.
  if (TRef<TStream> stream = Accessor->OpenStream(projectFileName)) {
    TIniPageKeeper::TReading reading(*PageKeeper);
    TRef<TIniFile> project = New<TIniFile>();
    // The text reader takes anything; a project always has its Main section.
    if (project->LoadFromStream(stream.get())) {
      if (project->FindSection(u"Main"))
        Project = std::move(project);
      else
        NotAProject = true;
    }
  }
  ProjectFileName = projectFileName;
  // FindSection is given a possibly null Project; Version is empty when there is no project or no
  // key.
  Version = TIniList::ReadString(TIniFile::FindSection(Project.get(), u"Main"), u"QivVersion", u"");
  // Packed sources derive from the mapped source, so they get the map and orientations too; both
  // need a loaded project.
  if (auto* mapped = dynamic_cast<TMappedFileSource*>(Accessor->GetSource()); mapped && Project) {
    mapped->ReadFileMap(Project->FindSection(u"FileMap"));
    mapped->ReadRotationState(Project->FindSection(u"RotationState"));
  }
}

void TQivShowLocator::Dispose() {
  // Source is released before Project because it was built from the project's pointer.
  Source.reset();
  Project.reset();
  Accessor.reset();
  // After the project: its pages, when this was their last tree, are given
  // back with the keeper.
  PageKeeper.reset();
  TRefObject::Dispose();
}

TQivSource* TQivShowLocator::GetSource() {
  // Stays null while no project is loaded.
  if (!Source && Project) Source = New<TQivSource>(Accessor.get(), Project.get());
  return Source.get();
}

TRef<TQivShowLocator> OpenShowFile(const UnicodeString& fileName, UnicodeString& errorText) {
  // A name that matches the player's own, ignoring case, opens the disk project set up for it.
  if (!ShowExeProject.empty() && SameText(fileName, ShowExeName)) return OpenProjectFile(ShowExeProject, errorText);
  TRef<TQivUnpack> unpacker = New<TQivUnpack>(fileName);
  if (!unpacker->IsOpen()) {
    errorText = unpacker->GetErrorText();
    return nullptr;
  }
  TRef<TFileAccessor> accessor = New<TFileAccessor>(New<TPackedFileSource>(unpacker.get()).get());
  errorText.clear();
  // The container's folder becomes the base folder.
  accessor->BaseFolder = ExtractFilePath(fileName);
  TRef<TQivShowLocator> locator = New<TQivShowLocator>(accessor.get(), UnicodeString(ProjectName));
  if (!locator->Project) {
    // Tells a text without Main apart from a project that failed to open or load.
    errorText = locator->NotAProject ? UnicodeString(NotAProjectText) : u"Executable SlideShow Open Error";
    return nullptr;
  }
  // Lets EmbeddedTransformHook look for pre-built tables in this show.
  locator->FromShowFile = true;
  ApplyColorManagement(locator.get());
  return locator;
}

TRef<TQivShowLocator> OpenProjectFile(const UnicodeString& projectFile) {
  UnicodeString unused;
  return OpenProjectFile(projectFile, unused);
}

TRef<TQivShowLocator> OpenProjectFile(const UnicodeString& projectFile, UnicodeString& errorText) {
  errorText.clear();
  TRef<TMappedFileSource> source = New<TMappedFileSource>();
  // A loose project's files lie beside it, wherever the player was started.
  if (GetPathRootLength(projectFile) > 0) source->RelativeFolder = ExtractFilePath(projectFile);
  TRef<TFileAccessor> accessor = New<TFileAccessor>(source.get());
  TRef<TQivShowLocator> locator = New<TQivShowLocator>(accessor.get(), projectFile);
  if (!locator->Project) {
    // For other failures errorText stays empty.
    if (locator->NotAProject) errorText = NotAProjectText;
    return nullptr;
  }
  // Builds the project source now; opt_exefn's folder becomes the base folder.
  UnicodeString exeName = TIniItem::GetString(locator->GetSource()->MainSection->FindKey(u"opt_exefn"));
  accessor->BaseFolder = ExtractFilePath(exeName);

  TIniList* modifiers = locator->Project->FindSection(u"PathModifiers");
  if (modifiers) {
    TPathModifiersList list;
    // Entries 0 .. Count-1 are read as EnvN, PathN and DefN; Def "1" sets the flag.
    int32_t count = TIniItem::GetInt(modifiers->FindKey(u"Count"), 0);
    for (int32_t i = 0; i < count; ++i)
      AddPathModifier(list, TIniItem::GetString(modifiers->FindKeyNum(u"Env", i)),
                      TIniItem::GetString(modifiers->FindKeyNum(u"Path", i)),
                      TIniItem::GetString(modifiers->FindKeyNum(u"Def", i)) == u"1");
    // The process's path modifiers are replaced only when the section exists.
    SetPathModifiers(list);
  }
  TCommaList roots;
  // storepaths is split at '|'; without the section the list is empty, and SetStoreRoots is still
  // called.
  roots.Split(TIniItem::GetRawValue(TIniList::FindKey(modifiers, u"storepaths")), '|');
  SetStoreRoots(roots, 1);

  ApplyColorManagement(locator.get());
  return locator;
}

TRef<TQivShowLocator> GetCurrentShow() {
  std::lock_guard<std::mutex> lock(CurrentShowGuard);
  return CurrentShow;
}

void SetCurrentShow(TQivShowLocator* show) {
  // previous holds the new reference before the swap and the old show after it.
  TRef<TQivShowLocator> previous = TRef<TQivShowLocator>::Share(show);
  {
    std::lock_guard<std::mutex> lock(CurrentShowGuard);
    // The old show is released after the lock is dropped, so its Dispose never runs while holding
    // the mutex that EmbeddedTransformHook takes.
    std::swap(CurrentShow, previous);
  }
  // The previous show is released outside the lock.
}

void CloseCurrentShow() { SetCurrentShow(nullptr); }

// ---- Colour management

void ApplyColorManagement(TQivShowLocator* locator) {
  // Both flags reset for each show.
  EmbeddedTransformOff = false;
  ColorManagementOff = false;
  TIniList* main = TIniFile::FindSection(locator ? locator->Project.get() : nullptr, u"Main");
  UnicodeString value = TIniItem::GetString(TIniList::FindKey(main, u"ColorManagement"));
  // A missing key reads empty and turns colour management off.
  if (NoColorManagement || value.empty()) {
    ColorManagementOff = true;
    return;
  }
  // "*" with no command-line profile uses ZuverIDU and leaves pre-built tables on.
  if (value == u"*" && !CommandLineProfile) {
    SetDefaultColorProfile(ZuverIDUProfile, false);
    return;
  }
  // A command-line profile wins over any non-empty value and turns pre-built tables off.
  if (CommandLineProfile) {
    SetDefaultColorProfile(CommandLineProfile.get(), false);
    EmbeddedTransformOff = true;
    return;
  }
  if (value == u"?") value = DisplayProfileName;
  TRef<TColorProfile> profile;
  if (SameText(value, u"sRGB")) {
    profile = TRef<TColorProfile>::Share(SRGBProfile);
  } else if (SameText(value, u"AdobeRGB")) {
    profile = TRef<TColorProfile>::Share(AdobeRGBProfile);
  } else if (SameText(value, u"ZuverIDU")) {
    profile = TRef<TColorProfile>::Share(ZuverIDUProfile);
  } else if (TBytes data; !value.empty() && LoadFileBytes(value, data)) {
    profile = ColorProfileFromData(data, value);
  }
  // A missing or unreadable profile file falls back to sRGB.
  if (!profile) profile = TRef<TColorProfile>::Share(SRGBProfile);
  EmbeddedTransformOff = profile.get() != SRGBProfile;
  // Detach passes the held reference on to SetDefaultColorProfile.
  SetDefaultColorProfile(profile.Detach(), true);
}

TRef<TColorTransform> EmbeddedTransformHook(TColorProfile* source, TColorProfile* dest) {
  // Copying the show under the lock keeps it alive for this call even if another thread replaces
  // it.
  TRef<TQivShowLocator> show = GetCurrentShow();
  if (!EmbeddedTransformOff && show && show->FromShowFile && source) {
    // For example, a source profile named sRGB gives ColorSpaceExe_sRGB].KVGFX, opened through the
    // accessor so the file map applies.
    UnicodeString name = u"ColorSpaceExe_" + source->Name + u"].KVGFX";
    try {
      TRef<TStream> stream = show->Accessor->OpenStream(name);
      if (!stream) return nullptr;
      TRef<TImage> image = LoadImageFromStreamEx(stream.get(), name, true);
      // Sized from its header: only a table of the cube's layout is read,
      // none of another size decoded and copied whole.
      if (!image || image->Info.Size != ColorTableSize) return nullptr;
      return New<TEmbededColorTransform>(source, dest, image.get());
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // Non-container shows, or shows with tables turned off, use the earlier factory, or get null
  // when there is none.
  return PreviousTransformFactory ? PreviousTransformFactory(source, dest) : nullptr;
}

void TEmbededColorTransform::Create(TColorProfile* source, TColorProfile* dest, TImage* image) {
  TColorTransform::Create(source, dest);
  TBitmap* picture = image->GetBitmap();
  Table = NewSysBitmap(picture->Width, picture->Height, PixelFormatR8G8B8);
  Table->CopyFrom(picture);
  // The copied picture holds differences; adding the identity turns them into the final colours.
  AddIdentityToLut(Table.get());
}

void TEmbededColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  // A null bitmap or table leaves the bitmap unchanged.
  if (bitmap && Table) bitmap->CopyFrom(Table.get());
}

// ---- Unit

void InitQivLoader2() {
  DisplayProfileName = u"sRGB";
  // The current factory is saved before it is replaced, so the hook can chain to it.
  PreviousTransformFactory = ColorTransformFactory;
  ColorTransformFactory = &EmbeddedTransformHook;
}

void DoneQivLoader2() {
  while (GetCurrentShow()) CloseCurrentShow();
  // The factory is restored only if it is still this hook, so a factory installed later is not
  // replaced.
  if (ColorTransformFactory == &EmbeddedTransformHook) ColorTransformFactory = PreviousTransformFactory;
  PreviousTransformFactory = nullptr;
  CommandLineProfile.reset();
  DisplayProfileName.clear();
}

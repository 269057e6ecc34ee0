// Text macros: "<%SlideIndex%>", "<%MainImg.IPTC.City%>" and their kin are
// replaced in a text object's lines by facts about its slide and the
// slide's main picture. The parser finds the macros; the values come from
// a provider the text object supplies.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"
#include "imaging/JpegExif.h"
#include "show/model/kvIptcReader.h"

class TMTParser;

// Asked for the value of one macro name (as the parser's list writes it).
using TMacroProvider = void (*)(void* data, TMTParser* parser, const UnicodeString& macro, UnicodeString& value);

class TMTParser : public TRefObject {
 public:
  TMacroProvider Provider = nullptr;
  void* ProviderData = nullptr;

  // The text with every macro replaced, in any letter case: the direct
  // macros first, then those derived from the file name and the EXIF
  // date. An empty result is " ". A parser without a provider is an
  // assertion failure.
  UnicodeString Expand(const UnicodeString& text);
  // Replaces each occurrence of the macro by the provider's value. The
  // search goes on after an inserted value, so a value holding the macro
  // itself is kept as it is.
  void ReplaceMacro(UnicodeString& text, const UnicodeString& macro);

  // Counts the calls of Expand: a provider may keep what it read of a file
  // for the rest of one expansion.
  uint32_t ExpansionId() const { return Expansions; }

 private:
  uint32_t Expansions = 0;
  // Replaces every macro of the text in one pass from left to right. That
  // is the result of the passes in list order when each "<%" of the text
  // starts a macro and the result holds no "<%": no value, alone or joined
  // to its neighbours, then forms a macro a later pass would replace. False
  // otherwise, and the passes are taken.
  bool ExpandInOnePass(const UnicodeString& text, UnicodeString& result);
  struct TMacroText;
  // Replaces each occurrence of macro by transform(the provider's value of base).
  template <typename F>
  void ReplaceDerived(TMacroText& text, int32_t macroIndex, const UnicodeString& macro, const UnicodeString& lowMacro,
                      const UnicodeString& base, F transform);
};

// The parts of a backslash path the derived macros give.
namespace TextMacroPaths {
UnicodeString FileName(const UnicodeString& path);     // last component without extension
UnicodeString PathName(const UnicodeString& path);     // whole path without the extension
UnicodeString FileNameExt(const UnicodeString& path);  // last component
UnicodeString FolderPath(const UnicodeString& path);   // up to the last backslash before the end
UnicodeString FolderName(const UnicodeString& path);   // between the last two backslashes
// The parts of an EXIF date-time: before and after the first space.
UnicodeString DatePart(const UnicodeString& dateTime);
UnicodeString TimePart(const UnicodeString& dateTime);
}  // namespace TextMacroPaths

// The slide's main picture as the macros see it.
struct TMacroPicture {
  bool Found = false;
  // A plain image object: only its file is read for EXIF and IPTC.
  bool IsImage = false;
  UnicodeString FileName;
  int32_t Width = 0;
  int32_t Height = 0;
};

// What a text object tells its macro values.
class TTextMacroSubject {
 public:
  virtual ~TTextMacroSubject() = default;
  virtual int32_t MacroSlideIndex() = 0;  // counted from 0
  virtual int32_t MacroSlidesCount() = 0;
  virtual TMacroPicture MacroMainPicture() = 0;
  // The picture's file, or null when it cannot be opened.
  virtual TRef<TStream> OpenMacroPicture(const UnicodeString& fileName) = 0;
};

// The value provider of a text object: slide numbers, the main picture's
// name and size, its EXIF and IPTC fields.
class TTextMacroValues {
 public:
  UnicodeString Value(TTextMacroSubject& subject, const TMTParser* parser, const UnicodeString& macro);

  TExif Exif;
  TRef<TIptcReader> Iptc;

 private:
  // The slide's main picture, asked once per expansion of the parser (each
  // time without a parser).
  const TMacroPicture& MainPicture(TTextMacroSubject& subject, const TMTParser* parser);
  // Reads EXIF and IPTC of the main picture's file, once per expansion of
  // the parser; false when the slide has no plain image as its main picture.
  bool ReadPicture(TTextMacroSubject& subject, const TMTParser* parser);
  TMacroPicture Picture;
  const TMTParser* PictureParser = nullptr;
  uint32_t PictureExpansion = 0;
  bool HaveRead = false;  // of the picture asked last
  bool ReadOk = false;
};

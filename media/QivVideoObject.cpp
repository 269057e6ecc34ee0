#include "media/QivVideoObject.h"

namespace {

bool IsOfType(const TIniObject* obj, UnicodeStringView typeName) {
  return obj->GetRawValue().CompareText(typeName) == 0;
}

bool HasClipGuid(TIniObject* obj, UnicodeStringView guid) {
  return TIniItem::GetRawValue(obj->FindKey(u"ClipGUID")).CompareText(guid) == 0;
}

}  // namespace

TIniObject* FindVideoClip(TIniList* list, UnicodeStringView guid) {
  if (!list) return nullptr;
  for (TIniObject* obj = list->FirstObject(); obj; obj = list->NextObject(obj))
    if (IsOfType(obj, u"VideoClip") && HasClipGuid(obj, guid)) return obj;
  return nullptr;
}

bool HasVideoKeyPoint(TIniList* tree, UnicodeStringView guid) {
  if (!tree) return false;
  for (TIniObject* obj = tree->FirstObject(); obj; obj = tree->NextObject(obj)) {
    // Key points hold the states of objects, not objects shown on the slide.
    if (IsOfType(obj, u"KeyPoint")) continue;
    if (IsOfType(obj, u"Video") && (guid.empty() || HasClipGuid(obj, guid))) return true;
    if (HasVideoKeyPoint(obj, guid)) return true;
  }
  return false;
}

double FindClipSyncPosition(TIniFile* project, UnicodeStringView guid) {
  if (!project || !project->FindSection(u"Main")) return -1;
  TIniList* times = project->FindSection(u"Times");
  if (!times) return -1;
  int32_t slideCount = TIniItem::GetInt(times->FindKey(u"opt_slidescount"), 0);
  for (int32_t i = 0; i < slideCount; ++i) {
    if (!HasVideoKeyPoint(project->FindSection(u"Slide" + IntToStr(i + 1)), guid)) continue;
    return i == 0 ? 0.0 : TIniItem::GetFloat(times->FindKeyNum(u"opt_synchpos", i), 0);
  }
  return -1;
}

UnicodeString MakeExtractorKey(UnicodeStringView guid, int32_t slideIndex) {
  return IntToStr(slideIndex) + u":" + UnicodeString(guid);
}

UnicodeString ExtractKeyGuid(UnicodeStringView key) {
  size_t colon = key.find(u':');
  return colon == UnicodeStringView::npos ? UnicodeString() : UnicodeString(key.substr(colon + 1));
}

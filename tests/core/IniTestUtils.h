// Helpers of the object-text tests: reading a text into a tree, and a
// compact description of a tree to compare whole trees in one line.
#pragma once

#include <string>
#include <string_view>

#include "core/kvIni.h"
#include "core/kvStream.h"

inline TRef<TStream> StreamOf(std::string_view bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(bytes), static_cast<int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

inline TRef<TIniFile> LoadIni(std::string_view bytes) {
  TRef<TIniFile> file = New<TIniFile>();
  TRef<TStream> stream = StreamOf(bytes);
  if (!file->LoadFromStream(stream.get())) return nullptr;
  return file;
}

// key name=value, text 'value', object name:type{...}, section [name]{...};
// children joined by " | ".
inline std::string DescribeIni(const TIniItem* item);

inline std::string DescribeChildren(const TIniList* list) {
  std::string text;
  for (int32_t i = 0; i < list->Count(); ++i) {
    if (i > 0) text += " | ";
    text += DescribeIni(list->GetItem(i));
  }
  return text;
}

inline std::string DescribeIni(const TIniItem* item) {
  std::string name(item->GetNameBytes().View());
  std::string value(item->GetRawValue().View());
  if (auto* file = dynamic_cast<const TIniFile*>(item)) return DescribeChildren(file);
  if (auto* section = dynamic_cast<const TIniSection*>(item)) return "[" + name + "]{" + DescribeChildren(section) + "}";
  if (auto* object = dynamic_cast<const TIniObject*>(item))
    return "object " + name + ":" + value + "{" + DescribeChildren(object) + "}";
  if (auto* list = dynamic_cast<const TIniList*>(item)) return "list " + name + "{" + DescribeChildren(list) + "}";
  if (name.empty()) return "'" + value + "'";
  return name + "=" + value;
}

inline std::string SavedText(TIniList* list, bool withBom = false) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  list->SaveToStream(stream.get(), withBom);
  return std::string(reinterpret_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->GetSize()));
}

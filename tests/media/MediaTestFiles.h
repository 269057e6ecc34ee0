// The media fixtures made at build time, read into memory streams.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/kvStream.h"

// OSTREL_MEDIA_FIXTURES: the folder the build made them in.
inline std::filesystem::path MediaFixture(const std::string& name) {
  return std::filesystem::path(OSTREL_MEDIA_FIXTURES) / name;
}

inline std::vector<uint8_t> ReadMediaFixture(const std::string& name) {
  std::ifstream in(MediaFixture(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline TRef<TMemoryStream> MemoryStreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = New<TMemoryStream>();
  if (!bytes.empty()) stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

inline TRef<TMemoryStream> FixtureStream(const std::string& name) {
  std::vector<uint8_t> bytes = ReadMediaFixture(name);
  EXPECT_FALSE(bytes.empty()) << name;
  return MemoryStreamOf(bytes);
}

// The path in the system's form ("C:\...").
inline UnicodeString SystemPathOf(const std::filesystem::path& path) {
  UnicodeString result = u"C:";
  for (char c : path.string()) result += c == '/' ? u'\\' : char16_t(static_cast<unsigned char>(c));
  return result;
}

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

// The file with 15 % of its bytes, from 35 % of its length on, replaced by
// noise (always the same): a clip damaged in its middle.
inline std::vector<uint8_t> DamagedInTheMiddle(std::vector<uint8_t> bytes) {
  uint32_t noise = 12345;
  for (size_t i = bytes.size() * 35 / 100; i < bytes.size() * 50 / 100; ++i) {
    noise = noise * 1103515245u + 12345u;
    bytes[i] = uint8_t(noise >> 16);
  }
  return bytes;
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

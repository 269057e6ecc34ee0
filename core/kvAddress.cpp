/*
 * Splits address text into scheme, host, path, query and fragment, and decodes or re-escapes %XX
 * escapes. ParseAddress finds the scheme with SchemeLength, then cuts off the fragment, then the
 * query, then the host. It fills the decoded path through PercentDecode, and LocalFileOf reads
 * those parts to name a local file. DecodedBytes is shared by PercentDecode and Reescaped, so both
 * decode escapes the same way.
 */
#include "core/kvAddress.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/kvStringUtils.h"
#include "core/sxStringUtils.h"

namespace {

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

size_t SchemeLength(const UnicodeString& text) {
  size_t colon = text.find(u':');
  if (colon == UnicodeString::npos || colon < 2) return 0;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = text[i];
    bool digitOrSign = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!IsLetter(c) && (i == 0 || !digitOrSign)) return 0;
  }
  return colon;
}

// The UTF-8 bytes of text with its %XX escapes decoded.
std::string DecodedBytes(UnicodeStringView text) {
  std::string bytes = UnicodeToStdUtf8(text);
  std::string plain;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only "%" followed by two hex digits is decoded, since a negative HexDigit marks a non-digit.
    // A "%2" at the end or a "%zz" is kept as written.
    int high = bytes[i] == '%' && i + 2 < bytes.size() ? HexDigit(char16_t(bytes[i + 1])) : -1;
    int low = high >= 0 ? HexDigit(char16_t(bytes[i + 2])) : -1;
    if (low >= 0) {
      plain += char(high * 16 + low);
      i += 2;
    } else {
      plain += bytes[i];
    }
  }
  return plain;
}

}  // namespace

bool PercentDecode(UnicodeStringView text, UnicodeString& decoded) {
  decoded.clear();
  std::string plain = DecodedBytes(text);
  if (plain.find('\0') != std::string::npos) return false;
  // Bytes that are no UTF-8 come back as U+FFFD, and so differ.
  UnicodeString text16 = StdUtf8ToUnicode(plain);
  if (UnicodeToStdUtf8(text16) != plain) return false;
  decoded = std::move(text16);
  return true;
}

TAddress ParseAddress(const UnicodeString& text) {
  TAddress address;
  size_t scheme = SchemeLength(text);
  if (scheme == 0) {
    address.Path = text;
    return address;
  }
  address.Scheme = LowerCase(text.substr(0, scheme));
  UnicodeString rest = text.substr(scheme + 1);
  if (size_t hash = rest.find(u'#'); hash != UnicodeString::npos) {
    address.HasFragment = true;
    address.Fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  if (size_t question = rest.find(u'?'); question != UnicodeString::npos) {
    address.HasQuery = true;
    address.Query = rest.substr(question + 1);
    rest.erase(question);
  }
  if (rest.starts_with(u"//")) {
    address.HasHost = true;
    size_t slash = rest.find(u'/', 2);
    address.Host = rest.substr(2, slash == UnicodeString::npos ? UnicodeString::npos : slash - 2);
    rest = slash == UnicodeString::npos ? UnicodeString() : rest.substr(slash);
  }
  address.Path = rest;
  address.PathDecoded = PercentDecode(address.Path, address.DecodedPath);
  return address;
}

UnicodeString LocalFileOf(const TAddress& address) {
  if (address.Scheme != u"file" || !address.PathDecoded) return UnicodeString();
  if (!address.Host.empty() && LowerCase(address.Host) != u"localhost") return UnicodeString();
  // "file://localhost" alone is the root.
  if (address.HasHost && address.DecodedPath.empty()) return u"/";
  if (address.DecodedPath.empty() || address.DecodedPath[0] != u'/') return UnicodeString();
  return address.DecodedPath;
}

// Example: "a b?c" gives "a%20b%3Fc". An undecodable "%zz" is kept as bytes, so its "%" comes back
// as "%25".
UnicodeString Reescaped(UnicodeStringView text) {
  static const char Digits[] = "0123456789ABCDEF";
  UnicodeString out;
  for (char c : DecodedBytes(text)) {
    auto b = uint8_t(c);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                 std::string_view("-._~!$'()*+,:@/").find(c) != std::string_view::npos;
    if (plain) {
      out += char16_t(b);
    } else {
      out += u'%';
      out += char16_t(Digits[b >> 4]);
      out += char16_t(Digits[b & 15]);
    }
  }
  return out;
}

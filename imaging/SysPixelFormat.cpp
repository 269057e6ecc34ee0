/*
 * Keeps a process-wide registry of pixel formats named by channel strings such as "A8R8G8B8", and
 * hands out a converter for any pair of them. Each name is parsed once into channels, channel 0 at
 * bit 0, with flags and sizes derived from them. Formats sit in 16 hash chains, and each source
 * format holds a chain of converters keyed by destination. Both kinds of chain are read without a
 * lock and grow only at their head under a lock, so lookups never see a half-built entry.
 * InitSysPixelFormat must run before FindPixelFormat or GetPixelConverter are called;
 * DoneSysPixelFormat releases every format and its converters.
 */
#include "imaging/SysPixelFormat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "core/SysLock.h"
#include "imaging/CpuFeatures.h"

namespace {

// The unit name the asserts below report.
const char* const SysPixelFormatUnit = "SysPixelFormat";

// Channels wider than this make a name invalid: no layout of the system
// needs them and the bit converter works on 32-bit channel values.
constexpr int32_t MaxChannelBits = 32;

// The 16-bit names whose channels lie in name order (first-named at bit 0).
bool KeepsNameOrder(std::string_view name) { return name == "B5G6R5" || name == "B5G5R5X1"; }

// Formats hash by the low 4 bits of their name's hash into one of 16 singly linked chains joined
// through Next.
struct TFormatRegistry {
  std::atomic<TCommonPixelFormat*> Buckets[16] = {};
  std::mutex Lock;  // serialises the creation of formats
};

// Created by InitSysPixelFormat and deleted by DoneSysPixelFormat; every lookup dereferences it,
// so it is only used between the two.
TFormatRegistry* Registry = nullptr;

// Returns the format of that name, creating it on first request. A lock-free walk serves the
// common case. On a miss, the lock is taken and only the entries pushed since the first load are
// searched. If another thread added the same name in between, that format is returned, so one name
// never gets two formats.
TCommonPixelFormat* FindFormatByName(const TByteString& name) {
  std::atomic<TCommonPixelFormat*>& bucket = Registry->Buckets[name.HashRange() & 15];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = seen; f; f = f->Next)
    if (f->Name.View() == name.View()) return f;
  std::lock_guard guard(Registry->Lock);
  // The chain only grows at its head: look at what was added since.
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  // Entries from seen onwards were already compared in the lock-free walk.
  for (TCommonPixelFormat* f = head; f != seen; f = f->Next)
    if (f->Name.View() == name.View()) return f;
  // Create parses the name and asserts that it is valid; the registry keeps the reference that
  // Detach hands over until DoneSysPixelFormat.
  TRef<TCommonPixelFormat> format = New<TCommonPixelFormat>(name);
  format->Next = head;
  TCommonPixelFormat* added = format.Detach();
  // The release store publishes the format with its fields and Next already set, and pairs with
  // the acquire loads above.
  bucket.store(added, std::memory_order_release);
  return added;
}

// Installed as FindPixelFormat: narrows the name to bytes and looks it up in the registry.
TPixelFormat* RegistryFindPixelFormat(UnicodeStringView name) {
  TByteString bytes;
  bytes.FromUnicode(name);
  return FindFormatByName(bytes);
}

// Searches from from up to, but not including, until; an until of null searches to the chain's
// end.
TConvertOperator* FindConverterAfter(TConvertOperator* from, TConvertOperator* until, TPixelFormat* dest) {
  for (TConvertOperator* c = from; c != until; c = c->Next)
    if (c->Dest == dest) return c;
  return nullptr;
}

// Equal formats copy bytes. A channel that is not a whole number of bytes on either side needs bit
// work; for example, B5G5R5X1 to R8G8B8 gets a TBitConvertor. Whole-byte formats such as
// A16R16G16B16 to A8R8G8B8 get a byte shuffle.
TRef<TConvertOperator> MakeConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source) {
  if (dest == source) return New<TDirectConvertor>(source->BytesPerPixel);
  if (dest->BitPacked || source->BitPacked) return New<TBitConvertor>(dest, source);
  return New<TByteConvertor>(dest, source);
}

// Installed as GetPixelConverter. Converters are looked up on the source's chain by destination
// pointer, using the same double-checked pattern as the format registry but with the source's own
// lock. The result is null when either format is null.
TPixelConverter* RegistryGetPixelConverter(TPixelFormat* destFormat, TPixelFormat* sourceFormat) {
  TCommonPixelFormat* dest = AsCommonPixelFormat(destFormat);
  TCommonPixelFormat* source = AsCommonPixelFormat(sourceFormat);
  if (!dest || !source) return nullptr;
  TConvertOperator* seen = source->Converters.load(std::memory_order_acquire);
  // Lock-free search of the whole chain as first loaded.
  if (TConvertOperator* found = FindConverterAfter(seen, nullptr, dest)) return found;
  std::lock_guard guard(source->Lock);
  TConvertOperator* head = source->Converters.load(std::memory_order_acquire);
  // Only converters pushed after the first load are still unchecked.
  if (TConvertOperator* found = FindConverterAfter(head, seen, dest)) return found;
  TRef<TConvertOperator> converter = MakeConverter(dest, source);
  converter->Dest = dest;
  converter->Next = head;
  TConvertOperator* added = converter.Detach();
  source->Converters.store(added, std::memory_order_release);
  return added;
}

// Bit position of each channel, channel 0 at bit 0.
std::vector<int32_t> ChannelPositions(const TConvertFormat& format) {
  // For the parsed "A8R8G8B8" (B, G, R, A from the low end) this gives 0, 8, 16, 24.
  std::vector<int32_t> positions;
  int32_t pos = 0;
  for (const TPixValue& channel : format.Items) {
    positions.push_back(pos);
    pos += channel.Bits;
  }
  return positions;
}

// The last channel of each kind (a later one replaces an earlier one); -1
// when the format has none.
void LastChannelOfKind(const TConvertFormat& format, int32_t (&index)[5]) {
  // Indexed by channel kind; padding is skipped. 'Y' and 'A' share a kind, so a grey channel
  // stands where an alpha is looked for.
  std::fill(std::begin(index), std::end(index), -1);
  for (size_t i = 0; i < format.Items.size(); ++i)
    if (format.Items[i].Kind != pkPadding) index[format.Items[i].Kind] = int32_t(i);
}

// A channel value of s bits as d bits: shortened by dropping low bits,
// widened by filling the new low bits with ones (0 stays 0).
uint32_t ScaleChannel(uint32_t v, int32_t s, int32_t d) {
  // For example, 5-bit 31 becomes 8-bit 255 (31 shl 3, or 7), 5-bit 1 becomes 15, and 8-bit 255
  // shortened to 5 bits gives 31.
  if (d == s) return v;
  if (d < s) return v >> (s - d);
  if (v == 0) return 0;
  uint64_t fill = (uint64_t(1) << (d - s)) - 1;
  return uint32_t((uint64_t(v) << (d - s)) | fill);
}

// Reads the field little-endian from the highest byte it touches down to the lowest, then drops
// the bits below pos. For pos 5 and bits 6, bytes 1 and 0 form a word that is shifted right by 5
// and masked to 63. A 32-bit field at an odd offset spans 5 bytes, which still fits in 64 bits.
uint32_t ReadBits(const uint8_t* pixel, int32_t pos, int32_t bits) {
  int32_t first = pos >> 3, last = (pos + bits - 1) >> 3;
  uint64_t value = 0;
  for (int32_t b = last; b >= first; --b) value = (value << 8) | pixel[b];
  value >>= pos & 7;
  return uint32_t(bits >= 32 ? value : value & ((uint64_t(1) << bits) - 1));
}

// Only ORs bits in, so the destination pixel must be cleared first. The value is masked to bits,
// and the loop stops once no shifted bits remain.
void OrBits(uint8_t* pixel, int32_t pos, int32_t bits, uint32_t value) {
  uint64_t shifted = (uint64_t(value) & ((uint64_t(1) << bits) - 1)) << (pos & 7);
  for (int32_t b = pos >> 3; shifted; ++b, shifted >>= 8) pixel[b] |= uint8_t(shifted);
}

// 65280 div a, and 256 for a = 0 and a = 255 so that those leave the colour.
struct TUnpremultiplyTable {
  uint32_t Factor[256];
  constexpr TUnpremultiplyTable() : Factor() {
    Factor[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) Factor[a] = 65280 / a;
  }
};
constexpr TUnpremultiplyTable UnpremultiplyTable;

}  // namespace

// Row kernels of the common conversions. On x86 they work on 16 bytes at a
// time (byte shuffles need SSSE3, checked once at run time); the plain loops
// serve other machines and the tails.
namespace {

// Drops the fourth byte of each pixel and keeps the order of the first three.
void RgbaToRgbPlain(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    dest[3 * i] = source[4 * i];
    dest[3 * i + 1] = source[4 * i + 1];
    dest[3 * i + 2] = source[4 * i + 2];
  }
}

// Adds a fourth byte of 255 to each pixel.
void RgbToRgbaPlain(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    dest[4 * i] = source[3 * i];
    dest[4 * i + 1] = source[3 * i + 1];
    dest[4 * i + 2] = source[3 * i + 2];
    dest[4 * i + 3] = 255;
  }
}

// Colour × alpha shr 8; for example, colour 200 with alpha 128 gives 100.
void Premultiply256Plain(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t a = source[4 * i + 3];
    // Alpha 255 multiplies by 256 (unchanged); alpha 0 clears every byte.
    uint32_t m = a + (a == 255);
    dest[4 * i] = uint8_t((source[4 * i] * m) >> 8);
    dest[4 * i + 1] = uint8_t((source[4 * i + 1] * m) >> 8);
    dest[4 * i + 2] = uint8_t((source[4 * i + 2] * m) >> 8);
    dest[4 * i + 3] = uint8_t(a);
  }
}

// Exact division, rounded down: colour 200 with alpha 128 gives 25600 div 255 = 100.
void Premultiply255Plain(uint8_t* dest, const uint8_t* source, int32_t count) {
  // c × 255 div 255 = c, so opaque pixels need no test.
  for (int32_t i = 0; i < count; ++i) {
    uint32_t a = source[4 * i + 3];
    dest[4 * i] = uint8_t(source[4 * i] * a / 255);
    dest[4 * i + 1] = uint8_t(source[4 * i + 1] * a / 255);
    dest[4 * i + 2] = uint8_t(source[4 * i + 2] * a / 255);
    dest[4 * i + 3] = uint8_t(a);
  }
}

#ifdef OSTREL_X86

// Unaligned load and store, so rows need no alignment.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16 pixels per step: four 16-byte loads packed into three stores.
__attribute__((target("ssse3"))) int32_t RgbaToRgbSsse3(uint8_t* dest, const uint8_t* source, int32_t count) {
  // Keeps bytes 0 to 2 of each of the four pixels in the low 12 bytes and zeroes the top 4. The
  // three stores then join 12 bytes from each shifted load.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t i = 0;
  // Only whole groups of 16 are done; the count returned lets the caller finish the tail with the
  // plain loop.
  for (; i + 16 <= count; i += 16, source += 64, dest += 48) {
    __m128i a = _mm_shuffle_epi8(Load(source), pack);
    __m128i b = _mm_shuffle_epi8(Load(source + 16), pack);
    __m128i c = _mm_shuffle_epi8(Load(source + 32), pack);
    __m128i d = _mm_shuffle_epi8(Load(source + 48), pack);
    Store(dest, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    Store(dest + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    Store(dest + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  return i;
}

// 16 pixels per step: three loads spread into four stores with alpha 255.
__attribute__((target("ssse3"))) int32_t RgbToRgbaSsse3(uint8_t* dest, const uint8_t* source, int32_t count) {
  // Puts each 3-byte pixel into a 4-byte slot whose top byte is zero, which the OR with alpha then
  // sets to 255.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, source += 48, dest += 64) {
    __m128i v0 = Load(source), v1 = Load(source + 16), v2 = Load(source + 32);
    Store(dest, _mm_or_si128(_mm_shuffle_epi8(v0, spread), alpha));
    // Each store covers four pixels, that is 12 source bytes. alignr and the shift bring source
    // bytes 12, 24 and 36 to the front of the register.
    Store(dest + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), spread), alpha));
    Store(dest + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), spread), alpha));
    Store(dest + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(v2, 4), spread), alpha));
  }
  return i;
}

// Each pixel's alpha in the four 16-bit lanes of its channels.
inline __m128i SpreadAlpha(__m128i words) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xFF), 0xFF); }

// 4 pixels per step in 16-bit lanes (SSE2); alpha is put back unchanged.
template <bool Div255>
int32_t PremultiplySse2(uint8_t* dest, const uint8_t* source, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i full = _mm_set1_epi16(255);
  // Exact for products up to 255 × 255: mulhi gives shr 16, and the shift by 7 below makes shr 23.
  // For example, 25600 gives 100.
  const __m128i reciprocal = _mm_set1_epi16(int16_t(0x8081));  // x div 255 = (x × 0x8081) shr 23
  int32_t i = 0;
  for (; i + 4 <= count; i += 4, source += 16, dest += 16) {
    __m128i pixels = Load(source);
    __m128i halves[2] = {_mm_unpacklo_epi8(pixels, zero), _mm_unpackhi_epi8(pixels, zero)};
    for (__m128i& half : halves) {
      __m128i alpha = SpreadAlpha(half);
      if (Div255) {
        // The 16-bit product is at most 65025, so the unsigned multiply-high sees no overflow.
        half = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(half, alpha), reciprocal), 7);
      } else {
        // cmpeq yields all ones (−1) where alpha is 255, so subtracting it makes those lanes 256.
        // Colour × 256 is at most 65280, which fits 16 bits, and shr 8 gives the colour back.
        alpha = _mm_sub_epi16(alpha, _mm_cmpeq_epi16(alpha, full));  // 255 multiplies by 256
        half = _mm_srli_epi16(_mm_mullo_epi16(half, alpha), 8);
      }
    }
    __m128i colour = _mm_packus_epi16(halves[0], halves[1]);
    // The alpha lanes were scaled too, so the original alpha bytes are put back over them.
    Store(dest, _mm_or_si128(_mm_andnot_si128(alphaBytes, colour), _mm_and_si128(alphaBytes, pixels)));
  }
  return i;
}

// The same in 32-byte registers: 8 pixels per step. Unpacking and packing
// stay within each 16-byte half, so the pixels keep their order.
template <bool Div255>
__attribute__((target("avx2"))) int32_t PremultiplyAvx2(uint8_t* dest, const uint8_t* source, int32_t count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaBytes = _mm256_set1_epi32(int32_t(0xFF000000u));
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i reciprocal = _mm256_set1_epi16(int16_t(0x8081));
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, source += 32, dest += 32) {
    __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    __m256i halves[2] = {_mm256_unpacklo_epi8(pixels, zero), _mm256_unpackhi_epi8(pixels, zero)};
    for (__m256i& half : halves) {
      __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(half, 0xFF), 0xFF);
      if (Div255) {
        half = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(half, alpha), reciprocal), 7);
      } else {
        alpha = _mm256_sub_epi16(alpha, _mm256_cmpeq_epi16(alpha, full));
        half = _mm256_srli_epi16(_mm256_mullo_epi16(half, alpha), 8);
      }
    }
    __m256i colour = _mm256_packus_epi16(halves[0], halves[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest),
                        _mm256_or_si256(_mm256_andnot_si256(alphaBytes, colour), _mm256_and_si256(alphaBytes, pixels)));
  }
  return i;
}

// AVX2 takes groups of 8 when the CPU has it, and SSE2, which runs without a run-time check, takes
// one more group of 4 if one fits. The caller's plain loop finishes the last 0 to 3 pixels.
template <bool Div255>
int32_t PremultiplyVector(uint8_t* dest, const uint8_t* source, int32_t count) {
  int32_t done = HasAvx2() ? PremultiplyAvx2<Div255>(dest, source, count) : 0;
  return done + PremultiplySse2<Div255>(dest + 4 * size_t(done), source + 4 * size_t(done), count - done);
}

#endif

}  // namespace

// Only the SSSE3 kernel is checked at run time; whatever it leaves goes to the plain loop.
void RgbaToRgbPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  int32_t done = 0;
#ifdef OSTREL_X86
  if (HasSsse3()) done = RgbaToRgbSsse3(dest, source, count);
#endif
  RgbaToRgbPlain(dest + 3 * size_t(done), source + 4 * size_t(done), count - done);
}

void RgbToRgbaPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  int32_t done = 0;
#ifdef OSTREL_X86
  if (HasSsse3()) done = RgbToRgbaSsse3(dest, source, count);
#endif
  RgbToRgbaPlain(dest + 4 * size_t(done), source + 3 * size_t(done), count - done);
}

// With the 256 rule, opaque pixels stay exact and every other colour is scaled by alpha shr 8;
// this is what TBGRAToPremulBGRA uses.
void PremultiplyPixels256(uint8_t* dest, const uint8_t* source, int32_t count) {
  int32_t done = 0;
#ifdef OSTREL_X86
  done = PremultiplyVector<false>(dest, source, count);
#endif
  Premultiply256Plain(dest + 4 * size_t(done), source + 4 * size_t(done), count - done);
}

void PremultiplyPixels255(uint8_t* dest, const uint8_t* source, int32_t count) {
  int32_t done = 0;
#ifdef OSTREL_X86
  done = PremultiplyVector<true>(dest, source, count);
#endif
  Premultiply255Plain(dest + 4 * size_t(done), source + 4 * size_t(done), count - done);
}

// Each channel is a letter followed by its decimal width. For example, "A8R8G8B8" yields B, G, R
// and A from bit 0 upwards. A name fails when digits have no letter before them, a width is 0 or
// above 32, or a character is unknown; 'X' and 'A' are accepted only in upper case. 'Y' and 'y'
// both make an alpha-kind channel. A lowercase r, g, b or y sets the marker that Create reads as
// premultiplied.
bool ParsePixelFormatName(std::string_view name, TConvertFormat& channels) {
  std::vector<TPixValue> named;
  TPixValue pending;
  bool hasLetter = false;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (c >= '0' && c <= '9') {
      if (!hasLetter) return false;
      int64_t bits = 0;
      for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        bits = bits * 10 + (name[i] - '0');
        // Checked on every digit so that a long run of digits cannot overflow.
        if (bits > MaxChannelBits) return false;
      }
      if (bits == 0) return false;
      pending.Bits = int32_t(bits);
      named.push_back(pending);
      hasLetter = false;
      continue;
    }
    uint8_t kind;
    switch (c) {
      case 'R': case 'r': kind = pkRed; break;
      case 'G': case 'g': kind = pkGreen; break;
      case 'B': case 'b': kind = pkBlue; break;
      case 'A': case 'Y': case 'y': kind = pkAlpha; break;
      case 'X': kind = pkPadding; break;
      default: return false;
    }
    // A letter right after another replaces it.
    pending = TPixValue{kind, 0, c >= 'a' && c <= 'z', c};
    hasLetter = true;
    ++i;
  }
  // The name reads from the high bits down: channel 0 is the last named.
  channels.Items.assign(named.rbegin(), named.rend());
  return !named.empty();
}

// Derives flags and sizes from the parsed channels. For example, "B5G6R5" keeps name order, so
// blue takes bits 0 to 4; it comes out as 16 bits, 2 bytes, bit-packed and coloured. A channel
// lettered 'A' makes the format have alpha; a 'Y' or 'y' makes it grey.
void TCommonPixelFormat::Create(const TByteString& name) {
  TPixelFormat::Create();
  Name = name;
  Assert(ParsePixelFormatName(name.View(), Channels), u"", SysPixelFormatUnit, 237);
  if (KeepsNameOrder(name.View())) std::reverse(Channels.Items.begin(), Channels.Items.end());
  for (const TPixValue& channel : Channels.Items) {
    if (channel.Premultiplied) Premultiplied = true;
    if (channel.Bits % 8 != 0) BitPacked = true;
    if (channel.Kind >= pkRed && channel.Kind <= pkBlue) HasColor = true;
    if (channel.Kind == pkAlpha) {
      if (channel.Letter == 'A')
        HasAlpha = true;
      else
        IsGrey = true;
    }
    BitsPerPixel += channel.Bits;
  }
  // Bits rounded up to bytes: 24 gives 3, 16 gives 2 and 15 gives 2.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

void TCommonPixelFormat::Dispose() {
  // exchange detaches the chain so that each converter is released exactly once.
  TConvertOperator* converter = Converters.exchange(nullptr, std::memory_order_acquire);
  while (converter) {
    TConvertOperator* next = converter->Next;
    converter->Release();
    converter = next;
  }
  TPixelFormat::Dispose();
}

void TDirectConvertor::Create(int32_t bytesPerPixel) {
  TConvertOperator::Create();
  BytesPerPixel = bytesPerPixel;
}

void TDirectConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  // memmove lets source and dest overlap.
  if (count > 0) std::memmove(dest, source, size_t(count) * size_t(BytesPerPixel));
}

// Builds a per-pixel plan of byte copies and constant bytes. Each destination byte of a channel is
// copied from the most significant byte of the source's last channel of the same kind. Destination
// padding, or a kind the source lacks, becomes a constant: 255 for alpha and 0 otherwise. For
// example, A16R16G16B16 to A8R8G8B8 copies destination byte 0 from source byte 1.
void TByteConvertor::Create(const TCommonPixelFormat* dest, const TCommonPixelFormat* source) {
  TConvertOperator::Create();
  // Every channel is taken as one byte; a wider channel gives its most
  // significant byte and takes the value in each of its bytes.
  std::vector<int32_t> sourcePos = ChannelPositions(source->Channels);
  std::vector<int32_t> destPos = ChannelPositions(dest->Channels);
  int32_t sourceOfKind[5];
  LastChannelOfKind(source->Channels, sourceOfKind);
  for (size_t k = 0; k < dest->Channels.Items.size(); ++k) {
    const TPixValue& channel = dest->Channels.Items[k];
    int32_t from = channel.Kind == pkPadding ? -1 : sourceOfKind[channel.Kind];
    for (int32_t b = 0; b < channel.Bits / 8; ++b) {
      int32_t destByte = destPos[k] / 8 + b;
      if (from >= 0) {
        // (position + width) div 8 − 1 is the channel's top byte; in this little-endian layout
        // that is its most significant byte.
        Plan.SourceIndex.push_back((sourcePos[from] + source->Channels.Items[from].Bits) / 8 - 1);
        Plan.DestIndex.push_back(destByte);
      } else {
        Plan.ConstIndex.push_back(destByte);
        Plan.ConstValue.push_back(channel.Kind == pkAlpha ? 255 : 0);
      }
    }
  }
  Plan.SourceStride = source->BytesPerPixel;
  Plan.DestStride = dest->BytesPerPixel;
}

void TByteConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  const size_t copies = Plan.SourceIndex.size(), constants = Plan.ConstIndex.size();
  const int32_t* sourceIndex = Plan.SourceIndex.data();
  const int32_t* destIndex = Plan.DestIndex.data();
  for (int32_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < copies; ++c) dest[destIndex[c]] = source[sourceIndex[c]];
    // Constants are written after the copies in each pixel.
    for (size_t c = 0; c < constants; ++c) dest[Plan.ConstIndex[c]] = Plan.ConstValue[c];
    source += Plan.SourceStride;
    dest += Plan.DestStride;
  }
}

// One step per non-padding destination channel, reading the source's last channel of the same
// kind. Scaling goes through lookup tables shared by each pair of source and destination width.
// For example, R5G6B5 to B8G8R8 builds a 32-entry (5, 8) table used by both red and blue, and a
// 64-entry (6, 8) table for green. No table is made for source channels over 16 bits, where one
// would need over 65536 entries.
void TBitConvertor::Create(const TCommonPixelFormat* dest, const TCommonPixelFormat* source) {
  TConvertOperator::Create();
  Plan.SourceSize = source->BytesPerPixel;
  Plan.DestSize = dest->BytesPerPixel;
  std::vector<int32_t> sourcePos = ChannelPositions(source->Channels);
  std::vector<int32_t> destPos = ChannelPositions(dest->Channels);
  int32_t sourceOfKind[5];
  LastChannelOfKind(source->Channels, sourceOfKind);
  std::map<std::pair<int32_t, int32_t>, int32_t> shared;  // (s, d) -> table start
  for (size_t k = 0; k < dest->Channels.Items.size(); ++k) {
    const TPixValue& channel = dest->Channels.Items[k];
    if (channel.Kind == pkPadding) continue;
    TBitStep step;
    step.DestPos = destPos[k];
    step.DestBits = channel.Bits;
    int32_t from = sourceOfKind[channel.Kind];
    // A width of 0 means the source has no channel of this kind, and the step then writes its
    // default.
    int32_t s = from >= 0 ? source->Channels.Items[from].Bits : 0;
    int32_t d = channel.Bits;
    if (s == 0) {
      // Alpha without a source is opaque: all ones.
      if (channel.Kind == pkAlpha) step.Default = d >= 32 ? 0xFFFFFFFFu : (1u << d) - 1;
    } else {
      step.SourcePos = sourcePos[from];
      step.SourceBits = s;
      if (s <= 16) {
        // try_emplace adds the table's start only for a new width pair, so later channels of the
        // same pair reuse the table.
        auto [it, added] = shared.try_emplace({s, d}, int32_t(Plan.Tables.size()));
        if (added)
          for (uint32_t v = 0; v < (1u << s); ++v) Plan.Tables.push_back(ScaleChannel(v, s, d));
        step.TableStart = it->second;
      }
    }
    Plan.Steps.push_back(step);
  }
}

void TBitConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  const uint32_t* tables = Plan.Tables.data();
  for (int32_t i = 0; i < count; ++i) {
    // Cleared first because OrBits only sets bits; padding bits stay 0.
    std::memset(dest, 0, size_t(Plan.DestSize));
    for (const TBitStep& step : Plan.Steps) {
      uint32_t value = step.Default;
      if (step.SourceBits) {
        uint32_t v = ReadBits(source, step.SourcePos, step.SourceBits);
        value = step.TableStart >= 0 ? tables[step.TableStart + v] : ScaleChannel(v, step.SourceBits, step.DestBits);
      }
      OrBits(dest, step.DestPos, step.DestBits, value);
    }
    source += Plan.SourceSize;
    dest += Plan.DestSize;
  }
}

// Dest is the format the converter was registered for. A 3-byte destination repeats the grey byte
// in each channel. 16-bit ones pack its top bits; for example, 200 gives 5-bit 25 and 6-bit 50.
void TAYtoRGBConvertor::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  if (Dest->BytesPerPixel == 3) {
    for (int32_t i = 0; i < count; ++i) std::memset(dest + 3 * i, source[i], 3);
    return;
  }
  // Any 2-byte destination other than B5G6R5 gets three 5-bit fields with the top bit 0.
  bool sixBitGreen = Dest == PixelFormatB5G6R5;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t v = source[i];
    uint16_t word = sixBitGreen ? uint16_t(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3))
                                : uint16_t(((v >> 3) << 10) | ((v >> 3) << 5) | (v >> 3));
    // memcpy writes the word in the machine's byte order.
    std::memcpy(dest + 2 * i, &word, 2);
  }
}

void TRGBToRGBA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  RgbToRgbaPixels(dest, source, count);
}

void TRGBAToRGB::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  RgbaToRgbPixels(dest, source, count);
}

void TR5G6B5ToBGR8::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Little-endian word: bits 0 to 4 go to byte 0, and so on. Widening by shifting leaves the low
    // bits zero (31 gives 248), unlike ScaleChannel.
    uint32_t v = uint32_t(source[2 * i]) | (uint32_t(source[2 * i + 1]) << 8);
    dest[3 * i] = uint8_t((v & 31) << 3);
    dest[3 * i + 1] = uint8_t(((v >> 5) & 63) << 2);
    dest[3 * i + 2] = uint8_t((v >> 11) << 3);
  }
}

void TX1R5G5B5ToBGR8::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Bit 15 is ignored.
    uint32_t v = uint32_t(source[2 * i]) | (uint32_t(source[2 * i + 1]) << 8);
    dest[3 * i] = uint8_t((v & 31) << 3);
    dest[3 * i + 1] = uint8_t(((v >> 5) & 31) << 3);
    dest[3 * i + 2] = uint8_t(((v >> 10) & 31) << 3);
  }
}

void TBGRAToPremulBGRA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  PremultiplyPixels256(dest, source, count);
}

// Scales each colour by the table's factor; for example, alpha 128 turns 64 into 127, and alpha
// 255 or 0 leaves the colour as it was.
void TPremulBGRAToBGRA::ConvertPixels(uint8_t* dest, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t a = source[4 * i + 3];
    uint32_t f = UnpremultiplyTable.Factor[a];
    dest[4 * i] = uint8_t((source[4 * i] * f) >> 8);
    dest[4 * i + 1] = uint8_t((source[4 * i + 1] * f) >> 8);
    dest[4 * i + 2] = uint8_t((source[4 * i + 2] * f) >> 8);
    dest[4 * i + 3] = uint8_t(a);
  }
}

// Only a converter not yet registered is accepted, since its Dest must still be unset. It is
// pushed at the head of the source's chain under that format's lock. The source format takes the
// reference and releases it in Dispose.
void RegisterPixelConverter(TPixelFormat* destFormat, TPixelFormat* sourceFormat, TRef<TConvertOperator> converter) {
  Assert(converter && !converter->Dest, u"", SysPixelFormatUnit, 561);
  TCommonPixelFormat* dest = AsCommonPixelFormat(destFormat);
  TCommonPixelFormat* source = AsCommonPixelFormat(sourceFormat);
  Assert(dest && source, u"", SysPixelFormatUnit, 564);
  std::lock_guard guard(source->Lock);
  converter->Dest = dest;
  converter->Next = source->Converters.load(std::memory_order_acquire);
  source->Converters.store(converter.Detach(), std::memory_order_release);
}

// A format of another class is replaced by the registry's format of the same name, which is
// created if needed.
TCommonPixelFormat* AsCommonPixelFormat(TPixelFormat* format) {
  if (!format) return nullptr;
  if (auto* common = dynamic_cast<TCommonPixelFormat*>(format)) return common;
  return FindFormatByName(format->Name);
}

// Each lookup creates its format on first use; DoneSysPixelFormat clears these variables again.
void RegisterPixelFormats() {
  PixelFormatY8 = FindPixelFormat(u"Y8");
  PixelFormatA8 = FindPixelFormat(u"A8");
  PixelFormatR8G8B8 = FindPixelFormat(u"R8G8B8");
  PixelFormatA8R8G8B8 = FindPixelFormat(u"A8R8G8B8");
  PixelFormatA16R16G16B16 = FindPixelFormat(u"A16R16G16B16");
  PixelFormatB8G8R8 = FindPixelFormat(u"B8G8R8");
  PixelFormatA8B8G8R8 = FindPixelFormat(u"A8B8G8R8");
  PixelFormatB5G6R5 = FindPixelFormat(u"B5G6R5");
  PixelFormatB5G5R5X1 = FindPixelFormat(u"B5G5R5X1");
  PixelFormatX8B8G8R8 = FindPixelFormat(u"X8B8G8R8");
  PixelFormatA8r8g8b8 = FindPixelFormat(u"A8r8g8b8");
  PixelFormatA8b8g8r8 = FindPixelFormat(u"A8b8g8r8");
  PixelFormatA8r8g8b8->Premultiplied = true;
  PixelFormatA8b8g8r8->Premultiplied = true;
}

namespace {

// Registered during init, before any lookup runs; GetPixelConverter only builds a converter when
// none exists for the pair, so these are the ones used for their pairs. R5G6B5 and X1R5G5B5 are
// created here and kept in no variable.
void RegisterHandWrittenConverters() {
  TPixelFormat* r5g6b5 = FindPixelFormat(u"R5G6B5");
  TPixelFormat* x1r5g5b5 = FindPixelFormat(u"X1R5G5B5");
  for (TPixelFormat* grey : {PixelFormatA8, PixelFormatY8})
    for (TPixelFormat* colour : {PixelFormatB8G8R8, PixelFormatR8G8B8, PixelFormatB5G6R5, PixelFormatB5G5R5X1})
      RegisterPixelConverter(colour, grey, New<TAYtoRGBConvertor>());
  RegisterPixelConverter(PixelFormatA8B8G8R8, PixelFormatB8G8R8, New<TRGBToRGBA>());
  RegisterPixelConverter(PixelFormatA8R8G8B8, PixelFormatR8G8B8, New<TRGBToRGBA>());
  RegisterPixelConverter(PixelFormatA8r8g8b8, PixelFormatR8G8B8, New<TRGBToRGBA>());
  RegisterPixelConverter(PixelFormatA8b8g8r8, PixelFormatB8G8R8, New<TRGBToRGBA>());
  RegisterPixelConverter(PixelFormatB8G8R8, PixelFormatA8B8G8R8, New<TRGBAToRGB>());
  RegisterPixelConverter(PixelFormatR8G8B8, PixelFormatA8R8G8B8, New<TRGBAToRGB>());
  RegisterPixelConverter(PixelFormatR8G8B8, r5g6b5, New<TR5G6B5ToBGR8>());
  RegisterPixelConverter(PixelFormatR8G8B8, x1r5g5b5, New<TX1R5G5B5ToBGR8>());
  RegisterPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8, New<TBGRAToPremulBGRA>());
  RegisterPixelConverter(PixelFormatA8b8g8r8, PixelFormatA8B8G8R8, New<TBGRAToPremulBGRA>());
  RegisterPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8r8g8b8, New<TPremulBGRAToBGRA>());
  RegisterPixelConverter(PixelFormatA8B8G8R8, PixelFormatA8b8g8r8, New<TPremulBGRAToBGRA>());
}

}  // namespace

// The order matters: the registry must exist before lookups, and the formats must be named before
// the converters that use them are registered.
void InitSysPixelFormat() {
  Registry = new TFormatRegistry;
  FindPixelFormat = &RegistryFindPixelFormat;
  GetPixelConverter = &RegistryGetPixelConverter;
  RegisterPixelFormats();
  RegisterHandWrittenConverters();
}

// Clears the function pointers and format variables first. Without a registry it stops there;
// otherwise it releases every format, each releasing its converters in Dispose, and deletes the
// registry.
void DoneSysPixelFormat() {
  FindPixelFormat = nullptr;
  GetPixelConverter = nullptr;
  for (TPixelFormat** variable :
       {&PixelFormatY8, &PixelFormatA8, &PixelFormatR8G8B8, &PixelFormatA8R8G8B8, &PixelFormatX8B8G8R8,
        &PixelFormatB8G8R8, &PixelFormatA8B8G8R8, &PixelFormatB5G6R5, &PixelFormatB5G5R5X1, &PixelFormatA8r8g8b8,
        &PixelFormatA8b8g8r8, &PixelFormatA16R16G16B16})
    *variable = nullptr;
  if (!Registry) return;
  for (std::atomic<TCommonPixelFormat*>& bucket : Registry->Buckets) {
    TCommonPixelFormat* format = bucket.exchange(nullptr);
    while (format) {
      TCommonPixelFormat* next = format->Next;
      format->Release();
      format = next;
    }
  }
  delete Registry;
  Registry = nullptr;
}

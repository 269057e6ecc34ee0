// Build-time tool: makes the three ICC profiles the program carries with
// Little CMS and writes them as byte arrays into a C++ source file.
//
//   "sRGB"     the IEC 61966-2.1 monitor profile, ICC 2.1, its description
//              text "sRGB IEC61966-2.1" in the first tag so that sRGB data
//              is recognised by that text;
//   "AdobeRGB" an Adobe RGB (1998) monitor profile, ICC 2.1;
//   "ZuverIDU" an RGB monitor profile of our own (P3 primaries, D65 white,
//              gamma 2.2), ICC 2.4.
//
// The creation date is fixed so that every build gives the same bytes.
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
  if (mlu) cmsMLUfree(mlu);
  return ok;
}

// A monitor RGB profile; the description comes first so its text lies near
// the start of the file.
std::vector<unsigned char> MakeProfile(const char* description, double version, const cmsCIExyY& white,
                                       const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  std::vector<unsigned char> bytes;
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (!profile) return bytes;
  cmsSetProfileVersion(profile, version);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);

  bool ok = WriteText(profile, cmsSigProfileDescriptionTag, description) &&
            WriteText(profile, cmsSigCopyrightTag, "No copyright, use freely") &&
            cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());

  // Colorants adapted to D50 (Bradford), as the profile connection space
  // wants them.
  cmsHPROFILE reference = ok ? cmsCreateRGBProfile(&white, &primaries, nullptr) : nullptr;
  ok = reference != nullptr;
  if (ok) {
    const void* r = cmsReadTag(reference, cmsSigRedColorantTag);
    const void* g = cmsReadTag(reference, cmsSigGreenColorantTag);
    const void* b = cmsReadTag(reference, cmsSigBlueColorantTag);
    ok = r && g && b && cmsWriteTag(profile, cmsSigRedColorantTag, r) &&
         cmsWriteTag(profile, cmsSigGreenColorantTag, g) && cmsWriteTag(profile, cmsSigBlueColorantTag, b);
  }
  if (reference) cmsCloseProfile(reference);

  ok = ok && cmsWriteTag(profile, cmsSigRedTRCTag, curve) && cmsLinkTag(profile, cmsSigGreenTRCTag, cmsSigRedTRCTag) &&
       cmsLinkTag(profile, cmsSigBlueTRCTag, cmsSigRedTRCTag);

  cmsUInt32Number size = 0;
  if (ok && cmsSaveProfileToMem(profile, nullptr, &size) && size > 128) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);

  // Creation date 2000-01-01 00:00:00 (header bytes 24..35, big-endian words).
  if (bytes.size() > 36) {
    const unsigned char date[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 24, date, sizeof date);
  }
  return bytes;
}

// The sRGB tone curve sampled at 1024 points, as the standard profile has it.
cmsToneCurve* SrgbCurve() {
  std::vector<cmsUInt16Number> table(1024);
  for (size_t i = 0; i < table.size(); ++i) {
    double v = double(i) / 1023.0;
    double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = cmsUInt16Number(std::lround(linear * 65535.0));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
}

bool WriteArray(FILE* out, const char* name, const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return false;
  std::fprintf(out, "extern const uint8_t %s[] = {", name);
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", unsigned(bytes[i]));
  }
  std::fprintf(out, "\n};\nextern const int32_t %sSize = %zu;\n\n", name, bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output.cpp\n", argv[0]);
    return 2;
  }
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};

  cmsToneCurve* srgbCurve = SrgbCurve();
  const cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  std::vector<unsigned char> srgb = MakeProfile("sRGB IEC61966-2.1", 2.1, d65, srgbPrimaries, srgbCurve);
  cmsFreeToneCurve(srgbCurve);

  cmsToneCurve* adobeCurve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  const cmsCIExyYTRIPLE adobePrimaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  std::vector<unsigned char> adobe = MakeProfile("Adobe RGB (1998) compatible", 2.1, d65, adobePrimaries, adobeCurve);
  cmsFreeToneCurve(adobeCurve);

  cmsToneCurve* zuverCurve = cmsBuildGamma(nullptr, 2.2);
  const cmsCIExyYTRIPLE zuverPrimaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  std::vector<unsigned char> zuver = MakeProfile("ZuverIDU RGB", 2.4, d65, zuverPrimaries, zuverCurve);
  cmsFreeToneCurve(zuverCurve);

  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fprintf(out,
               "// Generated at build time by cmake/GenColorProfiles.cpp with Little CMS.\n"
               "#include \"imaging/kvColorProfileData.h\"\n\n");
  bool ok = WriteArray(out, "SRGBProfileData", srgb) && WriteArray(out, "AdobeRGBProfileData", adobe) &&
            WriteArray(out, "ZuverIDUProfileData", zuver);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::remove(argv[1]);
  return ok ? 0 : 1;
}

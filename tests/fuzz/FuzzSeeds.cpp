// Writes the seed inputs of the picture and container fuzzers: BMP files of
// every colour depth and compression and icon images into <folder>/bmp, own
// picture containers holding them into <folder>/gfx, show containers of
// both trailers and every packing into <folder>/container, icon files into
// <folder>/ico, PE files with icon groups into <folder>/pe and clipboard
// picture blocks into <folder>/dib, and progressive JPEG files, colour and
// grey, with and without restart markers, one refined in steps, into
// <folder>/jpeg.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/platform/win/IconTestFiles.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/RawDeflate.h"
#include "tests/support/RepeatedScanJpeg.h"

namespace {

bool WriteFile(const std::string& path, const TBytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

TBytes Container(const TBytes& bmp) {
  TBytes out{'K', 'V', 'G', 'F'};
  const char* fields[][2] = {{"File", "a.bmp"}, {"Width", "5"}, {"Height", "3"}, {"OriginalSize", "99"}};
  PutWord(out, 4);
  for (auto& field : fields)
    for (const char* text : field) {
      std::string s(text);
      PutWord(out, uint32_t(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
  TBytes payload = RawDeflate(bmp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<TFColorA> Palette(int32_t count) {
  std::vector<TFColorA> palette;
  for (int32_t k = 0; k < count; ++k) palette.push_back(TFColorA{uint8_t(k * 17), uint8_t(k * 5), uint8_t(255 - k), 0});
  return palette;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  auto value = [](int32_t x, int32_t r) { return uint32_t(x * 0x010305 + r * 0x112233); };
  std::vector<TBmpSpec> files = {
      {5, 3, 24, BI_RGB, {}, {}, PackRows(5, 3, 24, value)},
      {5, -3, 32, BI_RGB, {}, {}, PackRows(5, 3, 32, value)},
      {5, 3, 16, BI_BITFIELDS, {}, {0xF800, 0x7E0, 0x1F}, PackRows(5, 3, 16, value)},
      {5, 3, 16, BI_RGB, {}, {}, PackRows(5, 3, 16, value)},
      {5, 3, 8, BI_RGB, Palette(256), {}, PackRows(5, 3, 8, value)},
      {5, 3, 4, BI_RGB, Palette(16), {}, PackRows(5, 3, 4, [](int32_t x, int32_t r) { return uint32_t(x + r) % 16; })},
      {5, 3, 1, BI_RGB, Palette(2), {}, PackRows(5, 3, 1, [](int32_t x, int32_t r) { return uint32_t(x + r) % 2; })},
      {6, 4, 8, BI_RLE8, Palette(256), {}, {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 7, 0, 0, 1, 9, 0, 1}},
      {5, 2, 4, BI_RLE4, Palette(16), {}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 3, 0x67, 0x80, 2, 0xAB, 0, 1}},
  };
  bool ok = true;
  int n = 0;
  for (const TBmpSpec& spec : files) {
    TBytes bmp = BmpFile(spec);
    ok = WriteFile(root + "/bmp/bmp" + std::to_string(n), bmp) && ok;
    ok = WriteFile(root + "/dib/bmp" + std::to_string(n), TBytes(bmp.begin() + 14, bmp.end())) && ok;
    ok = WriteFile(root + "/gfx/kvgf" + std::to_string(n), Container(bmp)) && ok;
    // The same picture as an icon image: header with doubled height, colour
    // rows, mask rows.
    TBmpSpec icon = spec;
    if (spec.Compression == BI_RGB && spec.Height > 0) {
      TBytes image = BmpInfo(icon, 2 * spec.Height);
      image.insert(image.end(), spec.Pixels.begin(), spec.Pixels.end());
      TBytes mask = PackRows(spec.Width, spec.Height, 1, [](int32_t x, int32_t) { return uint32_t(x == 0); });
      image.insert(image.end(), mask.begin(), mask.end());
      ok = WriteFile(root + "/bmp/icon" + std::to_string(n), image) && ok;
    }
    ++n;
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> shows = {
      {"short.exe",
       {"--player", "8", "--entry", "a.txt", "0", "stored", "--entry", "b.txt", "1", "deflated deflated", "--entry",
        "c.bin", "2", "secret", "--entry", "x[1]", "7", "seven"}},
      {"long.exe",
       {"--trailer", "long", "--prefix", "20", "--player", "8", "--allowmodify", "1", "--entry", "a.txt", "1",
        "some text some text"}},
      {"plain.exe", {"--player", "4", "--no-protection", "--entry", "p", "0", "x"}},
  };
  for (const auto& [name, args] : shows) {
    try {
      WriteTestContainer(root + "/container/" + name, args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name, e.what());
      ok = false;
    }
  }
  {
    using namespace IconTestFiles;
    ok = WriteFile(root + "/ico/icon", IcoFile({Square(16), Square(32, 24)})) && ok;
    ok = WriteFile(root + "/ico/cursor", IcoFile({Square(8)}, 2)) && ok;
    ok = WriteFile(root + "/pe/groups", PEWithResources(IconGroups({u"MAINICON", u"7"}, {8, 16}))) && ok;
    TBytes split = PEFile({{".rsrc$01", ResourceSection(IconGroups({u"1"}, {8}), 0x2000), 0x2000},
                           {".rsrc$02", ResourceSection(IconGroups({u"2"}, {4}), 0x3000), 0x3000}});
    ok = WriteFile(root + "/pe/split", split) && ok;
    // Clipboard blocks: the icon images without their file header.
    ok = WriteFile(root + "/dib/block32", IconBitmap(4)) && ok;
  }
  // Progressive files, whose eighth is read from their DC scans alone (the
  // fixture files, when there, have no restart markers), one of a script
  // that refines every band in steps.
  const std::vector<jpeg_scan_info> steps = {
      {3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 2},      {1, {1}, 1, 63, 0, 1}, {1, {2}, 1, 63, 0, 0},
      {1, {0}, 1, 63, 2, 1},      {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0}, {1, {1}, 1, 63, 1, 0}};
  const std::pair<const char*, TJpegSpec> jpegs[] = {
      {"progressive-steps",
       {.Width = 44, .Height = 26, .Quality = 50, .RestartInterval = 3, .LumaH = 2, .LumaV = 1, .Script = steps}},
      {"progressive", {.Width = 48, .Height = 40, .Quality = 50, .Progressive = true}},
      {"progressive-restarts", {.Width = 48, .Height = 40, .Quality = 50, .Progressive = true, .RestartInterval = 2}},
      {"grey-progressive", {.Width = 40, .Height = 24, .Components = 1, .Quality = 50, .Progressive = true}},
      {"grey-progressive-restarts",
       {.Width = 40, .Height = 24, .Components = 1, .Quality = 50, .Progressive = true, .RestartInterval = 1}},
  };
  for (const auto& [name, spec] : jpegs) ok = WriteFile(root + "/jpeg/" + name, EncodeJpeg(spec)) && ok;
  // A last refinement scan sent again and again: refused on every path.
  const std::string repeated = RepeatedScanJpeg::Make(32, 4);
  ok = WriteFile(root + "/jpeg/repeated-scan", TBytes(repeated.begin(), repeated.end())) && ok;
  return ok ? 0 : 1;
}

// SVG path data and the painter on arbitrary text: the parser stops inside
// the text or reads it all, and whatever it appended fills and strokes into
// a small bitmap, and draws as an icon, without a crash, a hang or a failed
// check. The first four bytes choose the sizes, the pen and the turn.
#include <cstddef>
#include <cstdint>

#include "imaging/ImagingUnits.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/kvSvgUtils.h"
#include "text/kvVectorIcons.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = 1 + data[0] % 48, height = 1 + data[1] % 48;
  const float pen = float(data[2]) / 16;
  const int32_t angle = (int32_t(data[3]) - 128) * 45;
  // Each byte one character: the parser sees every code below 256.
  UnicodeString text(data + 4, data + size);

  for (int32_t chained : {0, 1}) {
    TPath path;
    int32_t stop = ParseSvgPath(text, path, chained);
    FUZZ_CHECK(stop >= 0 && stop <= int32_t(text.size()) + 1);

    TRef<TRasterHelper> painter = New<TRasterHelper>();
    painter->Color = 0x80FF8040;
    painter->BeginPaint(width, height);
    painter->FillPath(path, chained == 1);
    painter->StrokePath(path, pen, false);
    painter->StrokePath(path, pen, true);
    FUZZ_CHECK(painter->StrokeMode == 0);
    TRef<TDirectBitmap> bitmap = painter->EndPaint();
    FUZZ_CHECK(bitmap && bitmap->Width == width && bitmap->Height == height);
  }

  TRef<TIniObject> obj = New<TIniObject>();
  obj->WriteString(u"size", u"5,9");
  TRef<TIniObject> layer = New<TIniObject>(obj.get(), u"p", u"vl");
  layer->WriteString(u"path", text);
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  if (icon->LoadFromIni(obj.get())) {
    TRef<TImage> image = icon->Render(width, height, 0xFF000000, angle);
    FUZZ_CHECK(image && !icon->Painter->InPass());
  }
  return 0;
}

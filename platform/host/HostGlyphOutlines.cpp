/*
 * Gives a glyph's metrics and, on request, its outline in the system's outline-data layout from a
 * FreeType face. HostGlyphOutline checks the format, loads the unhinted glyph under the face's
 * lock and applies the caller's matrix. It fills GLYPHMETRICS from the control box, then walks the
 * outline with FT_Outline_Decompose into a TOutlineWriter. The writer's callbacks append polygon
 * headers and records to Data, and patch each record's point count and each polygon's byte size
 * only when they end, so ClosePolygon must follow the last callback.
 */
#include "platform/host/HostGlyphOutlines.h"

#include <cmath>
#include <cstring>

namespace {

// Writes polygons as the outline is walked. Consecutive lines share one
// record, so do consecutive cubic segments; each quadratic segment is a
// record of its control point and end point.
class TOutlineWriter {
 public:
  explicit TOutlineWriter(bool cubic) : Cubic(cubic) {}

  std::vector<uint8_t> Data;

  static int MoveTo(const FT_Vector* to, void* user) {
    auto* self = static_cast<TOutlineWriter*>(user);
    self->ClosePolygon();
    self->PolygonStart = self->Data.size();
    // Placeholder for the polygon's byte size, overwritten by ClosePolygon once the contour's
    // records are all written.
    self->PutWord(0);
    self->PutWord(TT_POLYGON_TYPE);
    self->PutPoint(*to);
    self->Pen = *to;
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* user) {
    auto* self = static_cast<TOutlineWriter*>(user);
    self->Record(TT_PRIM_LINE);
    self->AddPoint(*to);
    self->Pen = *to;
    return 0;
  }
  static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* self = static_cast<TOutlineWriter*>(user);
    if (!self->Cubic) {
      // Closing the open record first keeps Record from merging this quadratic segment into a
      // previous quadratic record, so each one holds exactly its two points.
      self->EndRecord();
      self->Record(TT_PRIM_QSPLINE);
      self->AddPoint(*control);
      self->AddPoint(*to);
      self->EndRecord();
    } else {
      // The cubic curve that traces the same quadratic one.
      FT_Vector c1{self->Pen.x + (control->x - self->Pen.x) * 2 / 3, self->Pen.y + (control->y - self->Pen.y) * 2 / 3};
      // c1 lies two thirds of the way from the pen to the control point, c2 two thirds of the way
      // from the end to it: pen (0,0), control (3,0) and end (3,3) give c1 (2,0) and c2 (3,1),
      // with integer division truncating in 26.6 units.
      FT_Vector c2{to->x + (control->x - to->x) * 2 / 3, to->y + (control->y - to->y) * 2 / 3};
      self->Record(TT_PRIM_CSPLINE);
      self->AddPoint(c1);
      self->AddPoint(c2);
      self->AddPoint(*to);
    }
    self->Pen = *to;
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* self = static_cast<TOutlineWriter*>(user);
    self->Record(TT_PRIM_CSPLINE);
    self->AddPoint(*c1);
    self->AddPoint(*c2);
    self->AddPoint(*to);
    self->Pen = *to;
    return 0;
  }

  void ClosePolygon() {
    EndRecord();
    // SIZE_MAX means no polygon is open, as at the first MoveTo or after a previous close.
    if (PolygonStart == SIZE_MAX) return;
    uint32_t size = uint32_t(Data.size() - PolygonStart);
    std::memcpy(&Data[PolygonStart], &size, 4);
    PolygonStart = SIZE_MAX;
  }

 private:
  void PutWord(uint32_t v) {
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    Data.insert(Data.end(), bytes, bytes + 4);
  }
  // 26.6 to 16.16.
  void PutPoint(const FT_Vector& p) {
    // Multiplying by 1024 shifts 6 fraction bits to 16: 64, one unit in 26.6, becomes 65536.
    PutWord(uint32_t(int32_t(p.x * 1024)));
    PutWord(uint32_t(int32_t(p.y * 1024)));
  }
  void Record(uint16_t type) {
    // A segment of the same type as the open record only adds points to it, which is how runs of
    // lines or cubics share one record.
    if (RecordStart != SIZE_MAX && RecordType == type) return;
    EndRecord();
    RecordStart = Data.size();
    RecordType = type;
    PutWord(type);  // wType, cpfx filled at the end
  }
  void AddPoint(const FT_Vector& p) {
    PutPoint(p);
    ++RecordPoints;
  }
  void EndRecord() {
    if (RecordStart == SIZE_MAX) return;
    // Bytes 2 and 3 of the word written by Record become the point count, after the type.
    std::memcpy(&Data[RecordStart + 2], &RecordPoints, 2);
    RecordStart = SIZE_MAX;
    RecordPoints = 0;
  }

  bool Cubic;
  FT_Vector Pen{0, 0};
  size_t PolygonStart = SIZE_MAX;
  size_t RecordStart = SIZE_MAX;
  uint16_t RecordType = 0;
  uint16_t RecordPoints = 0;
};

}  // namespace

uint32_t HostGlyphOutline(THostFont& font, uint32_t ch, uint32_t format, GLYPHMETRICS& metrics, uint32_t bufferSize,
                          void* buffer, const MAT2& matrix) {
  // The low four bits choose the kind; any other kind, such as a bitmap format, is refused.
  uint32_t kind = format & 0x0F;
  if (kind != GGO_METRICS && kind != GGO_NATIVE && kind != GGO_BEZIER) return GDI_ERROR;
  uint32_t glyph = (format & GGO_GLYPH_INDEX) ? ch : font.GlyphOf(ch);
  if (glyph > 0xFFFF || glyph >= uint32_t(font.Face->Face->num_glyphs)) return GDI_ERROR;
  int32_t advance = font.Advance(uint16_t(glyph));

  TOutlineWriter writer(kind == GGO_BEZIER);
  // The lock stays held until return, because the loaded outline lives in the face's shared glyph
  // slot through the transform and the decompose.
  std::lock_guard<std::mutex> guard(font.Face->Lock);
  if (!font.LoadOutlineLocked(uint16_t(glyph), FT_LOAD_NO_HINTING)) return GDI_ERROR;
  FT_Outline& outline = font.Face->Face->glyph->outline;
  // FT_Matrix takes xx, xy, yx, yy, so eM21 lands in xy.
  FT_Matrix transform{FixedRaw(matrix.eM11), FixedRaw(matrix.eM21), FixedRaw(matrix.eM12), FixedRaw(matrix.eM22)};
  FT_Outline_Transform(&outline, &transform);

  metrics = GLYPHMETRICS();
  // The advance is scaled by the matrix's first column: an advance of 10 with eM11 at 1.0 (65536
  // raw) gives 10.
  metrics.gmCellIncX = int16_t(std::lround(advance * FixedRaw(matrix.eM11) / 65536.0));
  metrics.gmCellIncY = int16_t(std::lround(advance * FixedRaw(matrix.eM12) / 65536.0));
  if (outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    // The 26.6 box is widened to whole units: xMin -32 floors to -1, xMax 600 ceils to 10.
    int32_t left = int32_t(std::floor(box.xMin / 64.0)), right = int32_t(std::ceil(box.xMax / 64.0));
    int32_t bottom = int32_t(std::floor(box.yMin / 64.0)), top = int32_t(std::ceil(box.yMax / 64.0));
    metrics.gmBlackBoxX = uint32_t(std::max(1, right - left));
    metrics.gmBlackBoxY = uint32_t(std::max(1, top - bottom));
    metrics.gmptGlyphOrigin = TPoint{left, top};
  } else {
    // An empty outline, such as a space, still reports a 1 × 1 black box with origin (0,0).
    metrics.gmBlackBoxX = metrics.gmBlackBoxY = 1;
  }
  if (kind == GGO_METRICS) return 1;
  // An empty outline has no data: 0 bytes.
  if (outline.n_points == 0) return 0;

  FT_Outline_Funcs funcs{&TOutlineWriter::MoveTo, &TOutlineWriter::LineTo, &TOutlineWriter::ConicTo,
                         &TOutlineWriter::CubicTo, 0, 0};
  if (FT_Outline_Decompose(&outline, &funcs, &writer) != 0) return GDI_ERROR;
  writer.ClosePolygon();
  uint32_t size = uint32_t(writer.Data.size());
  // Without a buffer the call only reports the size needed.
  if (bufferSize == 0 || !buffer) return size;
  if (bufferSize < size) return GDI_ERROR;
  std::memcpy(buffer, writer.Data.data(), size);
  return size;
}

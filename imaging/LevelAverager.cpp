#include "imaging/LevelAverager.h"

#include <algorithm>
#include <cstring>

#include "imaging/PictureBudget.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"

TLevelAverager::TLevelAverager(int32_t width, int32_t height, int32_t level, bool alpha, TRowOrder order)
    : SourceWidth(std::max(width, 0)),
      SourceHeight(std::max(height, 0)),
      Level(std::clamp(level, 0, 30)),
      Alpha(alpha),
      Order(order),
      Bytes(alpha ? 4 : 3) {
  Start();
}

TLevelAverager::TLevelAverager(int32_t width, int32_t height, int32_t level, TOpaqueRows rows, TRowOrder order)
    : SourceWidth(std::max(width, 0)),
      SourceHeight(std::max(height, 0)),
      Level(std::clamp(level, 0, 30)),
      Alpha(false),
      Order(order),
      Bytes(rows == TOpaqueRows::Grey ? 1 : 3) {
  Start();
}

void TLevelAverager::Start() {
  Target = NewSysBitmap(int32_t(ReducedSide(SourceWidth, Level)), int32_t(ReducedSide(SourceHeight, Level)),
                        Alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  FillSysBitmapRect(Target.get(), TRect{0, 0, Target->Width, Target->Height}, 0);
  if (SourceWidth < 1 || SourceHeight < 1) return;
  if (Alpha) {
    Premultiply = GetPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8);
    Unpremultiply = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8r8g8b8);
  }
  Halvings.resize(size_t(Level));
  int32_t w = SourceWidth, h = SourceHeight;
  for (THalving& halving : Halvings) {
    halving.InWidth = w;
    halving.InHeight = h;
    halving.OutWidth = (w + 1) / 2;
    halving.OutHeight = (h + 1) / 2;
    halving.Next = Order == TRowOrder::TopDown ? 0 : h - 1;
    for (std::vector<uint8_t>& row : halving.Rows) row.resize(size_t(w) * size_t(Bytes));
    halving.Out.resize(size_t(halving.OutWidth) * size_t(Bytes));
    w = halving.OutWidth;
    h = halving.OutHeight;
  }
  Input.resize(size_t(SourceWidth) * size_t(Bytes));
  Zeros.assign(size_t(SourceWidth) * size_t(Bytes), 0);
}

void TLevelAverager::AddRow(int32_t y, const TFColorA* row) {
  if (y < 0 || y >= SourceHeight || SourceWidth < 1) return;
  if (Level == 0 && Alpha) {
    std::memcpy(Target->Row(y), row, size_t(SourceWidth) * 4);
    return;
  }
  uint8_t* in = Input.data();
  if (Alpha) {
    // Premultiplied as the in-memory halving converts its source.
    Premultiply->ConvertRow8(in, reinterpret_cast<const uint8_t*>(row), 0, 0, SourceWidth);
  } else if (Bytes == 1) {
    for (int32_t x = 0; x < SourceWidth; ++x) in[x] = row[x].G;
  } else {
    for (int32_t x = 0; x < SourceWidth; ++x) {
      in[3 * x] = row[x].B;
      in[3 * x + 1] = row[x].G;
      in[3 * x + 2] = row[x].R;
    }
  }
  Push(0, y, in);
}

void TLevelAverager::AddOpaqueRow(int32_t y, const uint8_t* row) {
  if (y < 0 || y >= SourceHeight || SourceWidth < 1 || Alpha) return;
  Push(0, y, row);
}

void TLevelAverager::Push(size_t stage, int32_t y, const uint8_t* row) {
  if (stage == Halvings.size()) {
    WriteLevelRow(y, row);
    return;
  }
  THalving& halving = Halvings[stage];
  if (Ahead(halving.Next, y)) return;
  // Rows skipped count as zero rows.
  while (halving.Next != y) Take(stage, halving.Next, Zeros.data());
  Take(stage, y, row);
}

void TLevelAverager::Take(size_t stage, int32_t y, const uint8_t* row) {
  THalving& halving = Halvings[stage];
  const size_t slot = size_t(y % 3);
  std::memcpy(halving.Rows[slot].data(), row, halving.Rows[slot].size());
  halving.Held[slot] = y;
  halving.Started = true;
  halving.Next = Order == TRowOrder::TopDown ? y + 1 : y - 1;
  // Output rows whose three input rows include y: y / 2, and (y + 1) / 2
  // for an odd y.
  TryOutput(stage, y / 2);
  if (y % 2 == 1) TryOutput(stage, (y + 1) / 2);
}

void TLevelAverager::TryOutput(size_t stage, int32_t y) {
  THalving& halving = Halvings[stage];
  if (y >= halving.OutHeight) return;
  const int32_t last = halving.InHeight - 1;
  const int32_t rows[3] = {std::clamp(2 * y - 1, 0, last), std::min(2 * y, last), std::min(2 * y + 1, last)};
  for (int32_t r : rows)
    if (halving.Held[size_t(r % 3)] != r) return;
  HalveRow(halving.Rows[size_t(rows[0] % 3)].data(), halving.Rows[size_t(rows[1] % 3)].data(),
           halving.Rows[size_t(rows[2] % 3)].data(), halving.InWidth, halving.OutWidth, Bytes, Sums,
           halving.Out.data());
  Push(stage + 1, y, halving.Out.data());
}

void TLevelAverager::WriteLevelRow(int32_t y, const uint8_t* row) {
  uint8_t* out = Target->Row(y);
  if (Alpha) {
    Unpremultiply->ConvertRow8(out, row, 0, 0, Target->Width);
  } else if (Bytes == 1) {
    for (int32_t x = 0; x < Target->Width; ++x, out += 3) out[0] = out[1] = out[2] = row[x];
  } else {
    std::memcpy(out, row, size_t(Target->Width) * 3);
  }
}

TRef<TSysBitmap> TLevelAverager::Finish() {
  // The rows never given are zero rows, as a whole decode leaves them.
  if (!Halvings.empty() && Halvings[0].Started) {
    for (size_t stage = 0; stage < Halvings.size(); ++stage) {
      THalving& halving = Halvings[stage];
      while (halving.Next >= 0 && halving.Next < halving.InHeight) Take(stage, halving.Next, Zeros.data());
    }
  }
  Halvings.clear();
  return Target;
}

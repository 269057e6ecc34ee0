/*
 * Builds one reduced level of a picture, or a rectangle of it, from the picture's rows as they
 * arrive, through a chain of halving stages, one per level. LevelParts works back from the wanted
 * rectangle to the picture to find the part each level must supply, and Start sizes every stage
 * from those parts. Each row given passes from AddRow or AddOpaqueRow to Push, Take and TryOutput.
 * A stage keeps its last three input rows; once an output row's three rows are held, it halves
 * them and pushes the result on, and the last stage writes into the target. Finish flushes the
 * rows never given.
 */
#include "imaging/LevelAverager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/PictureBudget.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

TPoint LevelSizeOf(int32_t width, int32_t height, int32_t level) {
  return TPoint{int32_t(ReducedSide(width, level)), int32_t(ReducedSide(height, level))};
}

// The part of a level of size whose halving makes part of the next level:
// output pixel x reads input pixels 2x - 1 to 2x + 1. It starts at an even
// column and row, one before the first the part reads, so that output
// pixel x is the input part's (x - start / 2)-th halved alone.
TRect HalvingSource(const TRect& part, TPoint size) {
  // Output column s reads from 2s - 1, and one less keeps the start even, so Left 3 gives 4; Left
  // 0 stays 0, since column -1 is never read.
  auto first = [](int32_t start) { return start > 0 ? 2 * start - 2 : 0; };
  // The end is exclusive: output column Right - 1 reads up to 2 * Right - 1, so the end is 2 *
  // Right (Right 5 gives 10), cut to the input's width; the 64-bit product keeps a large Right
  // from overflowing.
  return TRect{first(part.Left), first(part.Top), int32_t(std::min<int64_t>(2 * int64_t(part.Right), size.X)),
               int32_t(std::min<int64_t>(2 * int64_t(part.Bottom), size.Y))};
}

// The part clipped to the level of the picture of size, and each level's
// part from the level's back to the picture's.
std::vector<TRect> LevelParts(TPoint size, int32_t level, const TRect& part) {
  std::vector<TRect> parts(size_t(level) + 1);
  const TPoint levelSize = LevelSizeOf(size.X, size.Y, level);
  const TRect clipped{std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, levelSize.X),
                      std::min(part.Bottom, levelSize.Y)};
  // Nothing of the part lies in the level, so every level's part stays a default rectangle, which
  // Start takes as nothing to make.
  if (clipped.IsEmpty()) return parts;
  parts[size_t(level)] = clipped;
  for (int32_t l = level; l > 0; --l)
    parts[size_t(l - 1)] = HalvingSource(parts[size_t(l)], LevelSizeOf(size.X, size.Y, l - 1));
  return parts;
}

}  // namespace

TRect LevelPartSource(TPoint size, int32_t level, const TRect& part) {
  return LevelParts(size, std::clamp(level, 0, 30), part)[0];
}

TLevelAverager::TLevelAverager(int32_t width, int32_t height, int32_t level, bool alpha, TRowOrder order,
                               std::optional<TRect> part)
    : SourceWidth(std::max(width, 0)),
      SourceHeight(std::max(height, 0)),
      Level(std::clamp(level, 0, 30)),
      Alpha(alpha),
      Order(order),
      Bytes(alpha ? 4 : 3) {
  Start(part);
}

TLevelAverager::TLevelAverager(int32_t width, int32_t height, int32_t level, TOpaqueRows rows, TRowOrder order,
                               std::optional<TRect> part)
    : SourceWidth(std::max(width, 0)),
      SourceHeight(std::max(height, 0)),
      Level(std::clamp(level, 0, 30)),
      Alpha(false),
      Order(order),
      Bytes(rows == TOpaqueRows::Grey ? 1 : 3) {
  Start(part);
}

void TLevelAverager::Start(std::optional<TRect> part) {
  const TPoint size = LevelSizeOf(SourceWidth, SourceHeight, Level);
  const std::vector<TRect> parts =
      LevelParts(TPoint{SourceWidth, SourceHeight}, Level, part.value_or(TRect{0, 0, size.X, size.Y}));
  Part = parts[size_t(Level)];
  Target = NewSysBitmap(Part.Width(), Part.Height(), Alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  // Zeroed first, so rows of the level that are never written stay black and transparent.
  FillSysBitmapRect(Target.get(), TRect{0, 0, Target->Width, Target->Height}, 0);
  Source = TRect{};
  // With nothing to make, Source stays empty and the range checks of AddRow and AddOpaqueRow drop
  // every row.
  if (SourceWidth < 1 || SourceHeight < 1 || Part.IsEmpty()) return;
  if (Alpha) {
    Premultiply = GetPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8);
    Unpremultiply = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8r8g8b8);
  }
  Source = parts[0];
  Halvings.resize(size_t(Level));
  for (size_t stage = 0; stage < Halvings.size(); ++stage) {
    THalving& halving = Halvings[stage];
    halving.In = parts[stage];
    halving.Out = parts[stage + 1];
    halving.InHeight = LevelSizeOf(SourceWidth, SourceHeight, int32_t(stage)).Y;
    // The first row a stage expects is the top of its input part for top-down order, the bottom
    // for bottom-up.
    halving.Next = Order == TRowOrder::TopDown ? halving.In.Top : halving.In.Bottom - 1;
    for (std::vector<uint8_t>& row : halving.Rows) row.resize(size_t(halving.In.Width()) * size_t(Bytes));
    // Columns start at In.Left / 2, which is Out.Left - 1 or 0, so the push to the next stage
    // skips at most one column.
    halving.OutRow.resize(size_t(halving.Out.Right - halving.In.Left / 2) * size_t(Bytes));
  }
  Input.resize(size_t(Source.Width()) * size_t(Bytes));
  Zeros.assign(size_t(Source.Width()) * size_t(Bytes), 0);
}

void TLevelAverager::AddRow(int32_t y, const TFColorA* row) {
  if (y < Source.Top || y >= Source.Bottom) return;
  const int32_t width = Source.Width();
  // At level 0 with alpha there is neither a halving nor a conversion: the straight-alpha row is
  // copied into the target.
  if (Level == 0 && Alpha) {
    std::memcpy(Target->Row(y - Part.Top), row, size_t(width) * 4);
    return;
  }
  uint8_t* in = Input.data();
  if (Alpha) {
    // Premultiplied as the in-memory halving converts its source.
    Premultiply->ConvertRow8(in, reinterpret_cast<const uint8_t*>(row), 0, 0, width);
  } else if (Bytes == 1) {
    // A grey picture's channels are equal, so the green byte stands for all three.
    for (int32_t x = 0; x < width; ++x) in[x] = row[x].G;
  } else {
    for (int32_t x = 0; x < width; ++x) {
      in[3 * x] = row[x].B;
      in[3 * x + 1] = row[x].G;
      in[3 * x + 2] = row[x].R;
    }
  }
  Push(0, y, in);
}

void TLevelAverager::AddOpaqueRow(int32_t y, const uint8_t* row) {
  if (y < Source.Top || y >= Source.Bottom || Alpha) return;
  Push(0, y, row);
}

void TLevelAverager::Push(size_t stage, int32_t y, const uint8_t* row) {
  if (stage == Halvings.size()) {
    WriteLevelRow(y, row);
    return;
  }
  THalving& halving = Halvings[stage];
  // A row at or behind one already taken, whether repeated or out of order, is dropped.
  if (Ahead(halving.Next, y)) return;
  // Rows skipped count as zero rows.
  while (halving.Next != y) Take(stage, halving.Next, Zeros.data());
  Take(stage, y, row);
}

void TLevelAverager::Take(size_t stage, int32_t y, const uint8_t* row) {
  THalving& halving = Halvings[stage];
  // Three consecutive rows fall in different slots, so a row stays until the row three further on
  // replaces it; Held tells which row a slot holds.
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
  if (y < halving.Out.Top || y >= halving.Out.Bottom) return;
  const int32_t last = halving.InHeight - 1;
  // Output row y averages input rows 2y - 1, 2y and 2y + 1, clamped to the level, so edge rows
  // repeat: with InHeight 5, output row 0 reads 0, 0, 1 and output row 2 reads 3, 4, 4.
  const int32_t rows[3] = {std::clamp(2 * y - 1, 0, last), std::min(2 * y, last), std::min(2 * y + 1, last)};
  for (int32_t r : rows)
    if (halving.Held[size_t(r % 3)] != r) return;
  const int32_t firstOut = halving.In.Left / 2;
  HalveRow(halving.Rows[size_t(rows[0] % 3)].data(), halving.Rows[size_t(rows[1] % 3)].data(),
           halving.Rows[size_t(rows[2] % 3)].data(), halving.In.Width(), halving.Out.Right - firstOut, Bytes, Sums,
           halving.OutRow.data());
  // The row passed on keeps the output level's row number, which is how the next stage counts its
  // input rows.
  Push(stage + 1, y, halving.OutRow.data() + size_t(halving.Out.Left - firstOut) * size_t(Bytes));
}

void TLevelAverager::WriteLevelRow(int32_t y, const uint8_t* row) {
  uint8_t* out = Target->Row(y - Part.Top);
  if (Alpha) {
    // Back from premultiplied to straight alpha, the target's format.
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
      while (halving.Next >= halving.In.Top && halving.Next < halving.In.Bottom)
        Take(stage, halving.Next, Zeros.data());
    }
  }
  Halvings.clear();
  return Target;
}

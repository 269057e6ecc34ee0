/*
 * Checks TRollEffect2, a transition that winds the slide onto a cylinder modelled by a TRoller3
 * and records mapped, vertex-coloured and fringe geometry into the tiles of a TRec3DController.
 * Roll builds the controller grid and the effect over a 1920 × 1080 screen with a 1000 ms
 * duration; At clears the record, sets the time from a 0–1 progress and applies the effect,
 * returning every triangle. The tests pin the derived radius and strip step, the direction tables,
 * the fold-line ends, the full-turn angle cap, the flat end state, coverage of the page, clipping,
 * finite output for odd depth scales and where fringes run.
 */
#include "effects/kvRollEffect2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"
#include "tests/effects/Eff3DTestTiles.h"

namespace {
const TRect RollScreen{0, 0, 1920, 1080};
constexpr float PiFloat = std::numbers::pi_v<float>;

// Defaults give mode 14, direction 1, radius 150 and a 2 × 2 grid; each test overrides single
// fields with designated initialisers.
struct RollSetup {
  int32_t Mode = 14;
  int32_t Direction = 1;
  int32_t Radius = 150;
  bool Depth = false;
  bool FullTurn = false;
  bool PaintBack = false;
  int32_t Columns = 2;
  int32_t Rows = 2;
};

struct Roll {
  TRef<TRec3DController> Controller = New<TRec3DController>();
  TRef<TRollEffect2> Filter;

  // Fixes DepthScale at 0.5 and BackColor's third component at 255, which the PaintBack test finds
  // in bits 16–23 of the back's vertex colours.
  explicit Roll(const RollSetup& s) {
    Controller->SetCells(RollScreen, s.Columns, s.Rows);
    Filter = New<TRollEffect2>(s.Mode, s.Direction);
    Filter->Radius = s.Radius;
    Filter->Depth = s.Depth;
    Filter->DepthScale = 0.5f;
    Filter->FullTurn = s.FullTurn;
    Filter->PaintBack = s.PaintBack;
    Filter->BackColor = {0, 0, 255};
    Filter->Setup(RollScreen, 1000, 0);
    Filter->DrawRect = RollScreen;
  }
  // Progress is scaled to the 1000 ms duration, so At(0.5f) sets time 500; clearing first keeps
  // triangles from earlier calls out of the result.
  std::vector<TRec3DTriangle> At(float progress) {
    Controller->ClearAll();
    Filter->SetTime(1000 * progress);
    Filter->Apply(Controller.get());
    return Controller->All();
  }
};

// Half the absolute cross product of two edges, using X and Y only: (0,0), (4,0), (0,3) gives 6.
double Area(const std::array<TEffPoint, 3>& t) {
  return std::abs((t[1].X - t[0].X) * (t[2].Y - t[0].Y) - (t[2].X - t[0].X) * (t[1].Y - t[0].Y)) / 2.0;
}

TEST(kvRollEffect2, RadiusLowerBoundAndStripStep) {
  struct Case {
    int32_t Radius, ExpectedRadius;
    float Step;
  };
  // A radius of 0 is raised to 2; the roller's Step is 3 for radii 2, 25 and 30, 9 for 90 and 99,
  // and 8 for 100 and 150, so the step changes between 99 and 100.
  for (const Case& c : {Case{0, 2, 3}, Case{150, 150, 8}, Case{100, 100, 8}, Case{99, 99, 9}, Case{90, 90, 9},
                        Case{30, 30, 3}, Case{25, 25, 3}}) {
    Roll roll({.Radius = c.Radius});
    roll.At(0.5f);
    EXPECT_EQ(roll.Filter->Radius, c.ExpectedRadius) << c.Radius;
    EXPECT_EQ(roll.Filter->Roller->Step, c.Step) << c.Radius;
  }
}

TEST(kvRollEffect2, ConstructorAndRollerDirections) {
  // Direction 4 of mode 14 sets ExtendEdges and leaves Reverse clear; direction 5 of mode 15 sets
  // both Reverse and SwapEnds.
  TRef<TRollEffect2> forward = New<TRollEffect2>(14, 4);
  EXPECT_EQ(forward->ExtendEdges, 1);
  EXPECT_EQ(forward->Reverse, 0);
  TRef<TRollEffect2> backward = New<TRollEffect2>(15, 5);
  EXPECT_EQ(backward->Reverse, 1);
  EXPECT_EQ(backward->SwapEnds, 1);

  // (mode, direction) → the roller's direction.
  struct Case {
    int32_t Mode, Direction;
    float DirX, DirY;
  };
  // The float nearest √½, so each diagonal is a unit vector; EXPECT_EQ compares exactly, so the
  // roller must produce this very value.
  const float d = 0.70710677f;
  // Mode 14 pairs directions 1 and 7, 2 and 8, 3 and 5, 4 and 6 onto the four axes; mode 15
  // directions 1, 2, 3 and 6 give the four diagonals.
  for (const Case& c : {Case{14, 1, 1, 0}, Case{14, 7, 1, 0}, Case{14, 2, 0, 1}, Case{14, 8, 0, 1}, Case{14, 3, -1, 0},
                        Case{14, 5, -1, 0}, Case{14, 4, 0, -1}, Case{14, 6, 0, -1}, Case{15, 1, d, d},
                        Case{15, 2, -d, d}, Case{15, 3, -d, -d}, Case{15, 6, d, -d}}) {
    Roll roll({.Mode = c.Mode, .Direction = c.Direction});
    roll.At(0.5f);
    EXPECT_EQ(roll.Filter->Roller->DirX, c.DirX) << c.Mode << " " << c.Direction;
    EXPECT_EQ(roll.Filter->Roller->DirY, c.DirY) << c.Mode << " " << c.Direction;
  }
  // An out-of-range mode or direction is accepted by the constructor and only fails, as
  // EAssertionFailed, once the effect is applied.
  Roll bad({.Mode = 16});
  EXPECT_THROW(bad.At(0.5f), EAssertionFailed);
  Roll badDirection({.Direction = 9});
  EXPECT_THROW(badDirection.At(0.5f), EAssertionFailed);
}

TEST(kvRollEffect2, EndsOfTheFoldLine) {
  // Radius 100, direction 1: the fold starts one radius before the left edge, at −100, and ends at
  // 1920.
  Roll roll({.Radius = 100});
  roll.At(0);
  EXPECT_FLOAT_EQ(roll.Filter->StartPos, -100);
  EXPECT_FLOAT_EQ(roll.Filter->EndPos, 1920);
  // With depth, the start lies a quarter circumference beyond the bottom edge, 1080 + 100·π/2 ≈
  // 1237.1, and the end is 0.
  Roll deep({.Direction = 4, .Radius = 100, .Depth = true});  // type 3: from the bottom
  deep.At(0);
  EXPECT_FLOAT_EQ(deep.Filter->StartPos, 1080 + 100 * PiFloat / 2);
  EXPECT_FLOAT_EQ(deep.Filter->EndPos, 0);
  // Direction 5 swaps the ends: from 0 to 1920 + 100 = 2020.
  Roll reversed({.Direction = 5, .Radius = 100});  // swapped ends
  reversed.At(0);
  EXPECT_FLOAT_EQ(reversed.Filter->StartPos, 0);
  EXPECT_FLOAT_EQ(reversed.Filter->EndPos, 2020);
}

TEST(kvRollEffect2, FullTurnWindsToThreeHalvesPi) {
  struct Case {
    int32_t Type;
    float Position, Sign;
  };
  for (const Case& c : {Case{1, 200, 1}, Case{2, 1500, -1}, Case{4, 300, 1}}) {
    // Type 4 rolls along Y, so for it the coordinates passed to Map and the ones checked are
    // swapped.
    TRef<TRoller3> roller = New<TRoller3>(0.0f, 0.0f, 1920.0f, 1080.0f, c.Type, false, 0.0f);
    roller->SetRadius(100);
    roller->MaxAngle = 2 * PiFloat;
    // SetPosition lowers the MaxAngle of 2π set just before to 3π/2.
    roller->SetPosition(c.Position);
    EXPECT_FLOAT_EQ(roller->MaxAngle, 3 * PiFloat / 2);
    // A point a full turn, 2π·100 ≈ 628.3, past the fold: type 1 at 200 must map it to 200 − 100 =
    // 100 and type 2 at 1500 to 1600, while the other coordinate stays 500.
    const float past = c.Position + c.Sign * 2 * PiFloat * 100;
    const TEffPoint3D p = c.Type == 4 ? roller->Map(500, past) : roller->Map(past, 500);
    EXPECT_NEAR(c.Type == 4 ? p.Y : p.X, c.Position - c.Sign * 100, 0.01f) << c.Type;
    EXPECT_FLOAT_EQ(c.Type == 4 ? p.X : p.Y, 500);
  }
  // FullTurn on the effect ends with the same 3π/2 cap on its roller.
  Roll roll({.FullTurn = true});
  roll.At(0.5f);
  EXPECT_FLOAT_EQ(roll.Filter->Roller->MaxAngle, 3 * PiFloat / 2);
}

// At progress 1, for both modes, directions 1 to 4 and both depth settings, each triangle is a
// mapped one lying flat on its source at full value 255.
TEST(kvRollEffect2, AtTheEndEveryPointIsFlatAndBright) {
  for (int32_t mode : {14, 15})
    for (int32_t direction = 1; direction <= 4; ++direction)
      for (bool depth : {false, true}) {
        Roll roll({.Mode = mode, .Direction = direction, .Depth = depth});
        const auto triangles = roll.At(1);
        ASSERT_FALSE(triangles.empty());
        for (const TRec3DTriangle& t : triangles) {
          ASSERT_EQ(t.Kind, TRec3DTriangle::Mapped);
          for (int32_t v = 0; v < 3; ++v) {
            EXPECT_FLOAT_EQ(t.Target[v].X, t.Source[v].X);
            EXPECT_FLOAT_EQ(t.Target[v].Y, t.Source[v].Y);
            EXPECT_EQ(t.Target[v].Z, 0);
            EXPECT_FLOAT_EQ(t.Source[v].Value, 255);
          }
        }
      }
}

// Front and back pieces together draw the whole page once, at any time and
// in every direction; each piece lies in its own tile.
TEST(kvRollEffect2, PiecesCoverThePageOnceInTheirTiles) {
  // 2 modes × 8 directions × 2 depth settings × 3 progress values × 2 grids make 192 layouts, each
  // checked for a total source area of 1920 × 1080 within 1e-4 relative, about 207 square pixels.
  for (int32_t mode : {14, 15})
    for (int32_t direction = 1; direction <= 8; ++direction)
      for (bool depth : {false, true})
        for (float progress : {0.0f, 0.3f, 0.7f})
          for (int32_t cells : {1, 3}) {  // one cell skips the separators
            // Three columns get two rows, a 3 × 2 grid; one column gets one row.
            const int32_t rows = cells == 1 ? 1 : 2;
            Roll roll({.Mode = mode, .Direction = direction, .Depth = depth, .Columns = cells, .Rows = rows});
            roll.At(progress);
            double area = 0;
            for (int32_t c = 0; c < cells; ++c)
              for (int32_t r = 0; r < rows; ++r) {
                TRec3DTile* tile = roll.Controller->Recorded(c, r);
                const TRect rect = tile->GetRect();
                for (const TRec3DTriangle& t : tile->Triangles) {
                  // Source areas are summed over every tile, so any overlap or gap between front
                  // and back pieces changes the total.
                  area += Area(t.Source);
                  for (const TEffPoint& p : t.Source) {
                    ASSERT_GE(p.X, rect.Left - 0.01f);
                    ASSERT_LE(p.X, rect.Right + 0.01f);
                    ASSERT_GE(p.Y, rect.Top - 0.01f);
                    ASSERT_LE(p.Y, rect.Bottom + 0.01f);
                    // Vertex values must stay within 50 and 255, with 0.01 slack either way.
                    ASSERT_GE(p.Value, 49.99f);
                    ASSERT_LE(p.Value, 255.01f);
                  }
                }
              }
            EXPECT_NEAR(area, 1920.0 * 1080.0, 1920.0 * 1080.0 * 1e-4)
                << mode << " " << direction << " " << depth << " " << progress << " " << cells;
          }
}

TEST(kvRollEffect2, MappedPointsMoveAlongTheRollOnly) {
  for (int32_t mode : {14, 15})
    for (bool depth : {false, true}) {
      Roll roll({.Mode = mode, .Direction = 1, .Depth = depth});
      const auto triangles = roll.At(0.5f);
      const TRoller3& roller = *roll.Filter->Roller;
      bool moved = false;
      for (const TRec3DTriangle& t : triangles)
        for (int32_t v = 0; v < 3; ++v) {
          // Target minus source is each vertex's displacement; its cross product with the roll
          // direction, checked below, must stay within 0.05.
          const float dx = t.Target[v].X - t.Source[v].X, dy = t.Target[v].Y - t.Source[v].Y;
          // The offset across the roll direction stays.
          EXPECT_NEAR(dx * roller.DirY - dy * roller.DirX, 0, 0.05f);
          // Depth only pushes points to negative Z; without it Z stays exactly 0.
          EXPECT_LE(t.Target[v].Z, 0);
          if (!depth) {
            EXPECT_EQ(t.Target[v].Z, 0);
          }
          moved |= std::abs(dx) > 1;
          // Flat, the wound paper never reaches past the top of the cylinder.
          if (!depth) {
            // along projects the displacement on the roll direction; past is how far the source
            // lies beyond the fold, divided by DirX in mode 15; their sum must not exceed Radius +
            // 0.05.
            const float along = dx * roller.DirX + dy * roller.DirY;
            const float past = (roller.RollCoordinate(t.Source[v].X, t.Source[v].Y) - roller.Position) /
                               (mode == 14 ? 1 : roller.DirX);
            EXPECT_LE(past + along, roller.Radius + 0.05f) << mode;
          }
        }
      // At least one vertex must move more than a pixel in X, so a frame that moved nothing fails.
      EXPECT_TRUE(moved);
    }
}

TEST(kvRollEffect2, PaintBackShadesTheBackColour) {
  // The back is the vertex-coloured triangles; each colour needs alpha 0xFF, the low 16 bits zero
  // and its shade in bits 16–23.
  Roll roll({.PaintBack = true});
  const auto triangles = roll.At(0.5f);
  int32_t back = 0;
  uint32_t darkest = 255;
  for (const TRec3DTriangle& t : triangles) {
    if (t.Kind != TRec3DTriangle::VertexColor) continue;
    ++back;
    for (uint32_t colour : t.Colours) {
      EXPECT_EQ(colour >> 24, 0xFFu);
      EXPECT_EQ(colour & 0xFFFF, 0u);  // green and blue stay 0
      darkest = std::min(darkest, colour >> 16 & 0xFF);
    }
  }
  ASSERT_GT(back, 0);
  // The back starts where the cylinder is seen edge-on: shade 50, 255 × 50 >> 8.
  EXPECT_EQ(darkest, 49u);
  // Back batches are plain, front batches textured and coloured.
  TRec3DTile* tile = roll.Controller->Recorded(0, 0);
  for (const TRec3DTriangle& t : tile->Triangles) {
    const TRec3DBatch& batch = tile->Batches[t.Batch];
    EXPECT_EQ(batch.Textured, t.Kind == TRec3DTriangle::Mapped ? 1 : 0);
    EXPECT_EQ(batch.Option, batch.Textured);
  }
}

TEST(kvRollEffect2, DirectionFiveRollsTheOutgoingSlideFromTheLeft) {
  // Direction 5 with radius 100 runs the fold from 0 to 2020, so at progress 0.5 Position is 1010;
  // at progress 0 no vertex has moved in X.
  Roll roll({.Direction = 5, .Radius = 100});
  EXPECT_EQ(roll.Filter->Reverse, 1);
  for (const TRec3DTriangle& t : roll.At(0))
    for (int32_t v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(t.Target[v].X, t.Source[v].X);
  const auto middle = roll.At(0.5f);
  const float fold = roll.Filter->Roller->Position;
  EXPECT_FLOAT_EQ(fold, 1010);
  for (const TRec3DTriangle& t : middle)
    for (int32_t v = 0; v < 3; ++v) {
      // Points past fold + 0.5 stay put and those before fold − 1 have moved right; the strip in
      // between is not checked.
      if (t.Source[v].X > fold + 0.5f) {
        EXPECT_FLOAT_EQ(t.Target[v].X, t.Source[v].X);
      } else if (t.Source[v].X < fold - 1) {
        EXPECT_GT(t.Target[v].X, t.Source[v].X);
      }
    }
  // At the end the whole slide is wound up beyond the right edge.
  for (const TRec3DTriangle& t : roll.At(1))
    for (int32_t v = 0; v < 3; ++v) EXPECT_GE(t.Target[v].X, 1919.9f);
}

TEST(kvRollEffect2, ClipMapsOnlyTheTilesItMeets) {
  // With 3 × 2 cells each column is 640 wide and each row 540 tall, so x 700–1200 lies in column 1
  // (640–1280) and y 0–500 in row 0.
  RollSetup setup{.Columns = 3, .Rows = 2};
  Roll roll(setup);
  roll.Controller->Clip = {700, 0, 1200, 500};  // the middle column, the top row
  roll.At(0.5f);
  EXPECT_EQ(roll.Filter->ColumnMap, std::vector<int32_t>{1});
  EXPECT_EQ(roll.Filter->RowMap, std::vector<int32_t>{0});
  // Tiles the clip misses get no batches at all.
  EXPECT_TRUE(roll.Controller->Recorded(0, 0)->Batches.empty());
  EXPECT_FALSE(roll.Controller->Recorded(1, 0)->Triangles.empty());

  Roll outside(setup);
  // A clip wholly right of the screen records nothing; the later Apply with a null controller is
  // expected to return without throwing.
  outside.Controller->Clip = {3000, 0, 3100, 100};
  outside.At(0.5f);
  EXPECT_TRUE(outside.Controller->All().empty());
  outside.Filter->Apply(nullptr);
}

TEST(kvRollEffect2, SilhouetteAngle) {
  EXPECT_FLOAT_EQ(TRoller3::SilhouetteAngle(100, 50, 0), PiFloat / 2);  // no real root
  // These arguments must give an angle strictly between 0 and π.
  const float j = TRoller3::SilhouetteAngle(100, 4000, -500);
  EXPECT_GT(j, 0);
  EXPECT_LT(j, PiFloat);
}

TEST(kvRollEffect2, NonFiniteDepthScaleStaysFinite) {
  // A depth scale of 0, NaN or infinity must still give finite X, Y and Z for every target vertex
  // at progress 0.3.
  for (float scale : {0.0f, std::nanf(""), INFINITY}) {
    Roll roll({.Depth = true});
    roll.Filter->DepthScale = scale;
    for (const TRec3DTriangle& t : roll.At(0.3f))
      for (const TEffPoint3D& p : t.Target) {
        ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z));
      }
  }
}

// The rolled page fades out over a pixel along the page's own outline and
// along the cylinder's silhouette, where the front of the paper ends and
// what lies beneath shows beyond: a marked side runs along an edge of the
// clip or along the silhouette's strip line, never along another cut
// between pieces or tiles; the back painted in its colour gets none.
TEST(kvRollEffect2, FringesRunAlongThePagesOutlineAndSilhouetteOnly) {
  // Three layouts: an axis roll on the 2 × 2 grid, a diagonal roll on one cell, and an axis roll
  // with the back painted.
  const struct {
    const char* Name;
    RollSetup Setup;
  } cases[] = {{"axis, grid", {.Depth = true}},
               {"diagonal, one cell", {.Mode = 15, .Direction = 2, .Depth = true, .Columns = 1, .Rows = 1}},
               {"painted back", {.Depth = true, .PaintBack = true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Roll roll(c.Setup);
    roll.At(0.4f);
    const TRoller3& roller = *roll.Filter->Roller;
    // A source point is on the silhouette when its roll coordinate lies within 0.01 of the
    // roller's FrontEnd.
    auto onSilhouette = [&](const TEffPoint& p) {
      return std::abs(roller.RollCoordinate(p.X, p.Y) - roller.FrontEnd()) <= 0.01f;
    };
    int32_t fringed = 0, silhouette = 0;
    for (int32_t col = 0; col < roll.Controller->GetColumns(); ++col)
      for (int32_t row = 0; row < roll.Controller->GetRows(); ++row) {
        TRec3DTile* tile = roll.Controller->Recorded(col, row);
        for (const TRec3DFringe& f : tile->Fringes) {
          // Fringes hang only on textured batches, never on the painted back's plain ones.
          EXPECT_EQ(tile->Batches[size_t(f.Batch)].Textured, 1);
          const size_t n = f.Source.size();
          ASSERT_EQ(f.Target.size(), n);
          for (size_t i = 0; i < n; ++i) {
            // Bit i of Sides marks the side from vertex i to vertex i + 1, the last one wrapping
            // to vertex 0.
            if (!(f.Sides & (1u << i))) continue;
            ++fringed;
            const TEffPoint& a = f.Source[i];
            const TEffPoint& b = f.Source[(i + 1) % n];
            // An outline side has both ends on the same screen border, compared exactly.
            const bool alongOutline = (a.X == 0 && b.X == 0) || (a.X == 1920 && b.X == 1920) ||
                                      (a.Y == 0 && b.Y == 0) || (a.Y == 1080 && b.Y == 1080);
            const bool alongSilhouette = onSilhouette(a) && onSilhouette(b);
            silhouette += alongSilhouette;
            EXPECT_TRUE(alongOutline || alongSilhouette) << a.X << "," << a.Y << " to " << b.X << "," << b.Y;
          }
        }
      }
    // Each layout must fringe at least one side, and at least one of them must lie on the
    // silhouette.
    EXPECT_GT(fringed, 0);
    EXPECT_GT(silhouette, 0);
  }
}
}  // namespace

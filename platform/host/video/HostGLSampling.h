// How a draw samples its pictures, chosen by the renderer and by how the
// picture lands on the target. Software renderers pay for every texel they
// read: on llvmpipe a full view sampled with 4x anisotropic filtering costs
// about seven times plain linear sampling, trilinear a third more. So:
// anisotropic filtering only where a piece is seen at an angle and the
// renderer is hardware; mip levels where a picture is shown smaller than its
// size (or seen at an angle); plain linear where it is shown at about its
// size or larger. The device's caps do not change: this is how the host
// samples what the composer allowed to use mip levels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "render3d/Dev3DCore.h"

// FinerLevel: the mip level just below the drawn size, made the texture's
// base level, read through a 1-2-1 filter by the draw's program (its
// StageTexel), where trilinear filtering would read mostly
// the coarser level (drawn at less than three quarters of the finer one's
// size): trilinear filtering reads that coarser level magnified and blurred,
// and a little of the finer one unfiltered, where detail the drawn size
// cannot hold (lines one texel wide) beats with the pixels into broad
// stripes. The filtered finer level takes such lines to their mean and is
// sharper than the trilinear read.
enum class TGLSampling : uint8_t { Nearest, Linear, MipLinear, Anisotropic, FinerLevel };

// Whether OpenGL's renderer string names a software rasteriser.
bool IsSoftwareRenderer(const std::string& renderer);

// Where a draw's picture lands: seen at an angle (its depth changes across
// the piece, so its scale does), and texels per target pixel along a side
// (above 1: shown smaller than its size); texel for pixel: every triangle
// in the viewport puts texel centres on pixel centres, one to one (a video
// or a picture shown at its size), where the nearest texel is what linear
// filtering gives.
struct TGLFootprint {
  bool Angled = false;
  float TexelsPerPixel = 1;
  bool TexelForPixel = false;
};

// The footprint of a triangle list: positions (three floats at the start of
// each vertex of stride bytes) through the row-vector transform into the
// viewport, texture coordinates (two floats at texCoordOffset, in parts of
// the texture) scaled to its size.
TGLFootprint MeasureFootprint(std::span<const uint8_t> vertices, int32_t stride, int32_t texCoordOffset,
                              const T3DMatrix& worldViewProj, int32_t viewportWidth, int32_t viewportHeight,
                              int32_t textureWidth, int32_t textureHeight);

struct TGLSamplingCase {
  bool Software = false;          // the renderer is a software rasteriser
  int32_t MaxAnisotropy = 1;      // what the device offers
  bool Point = false;             // the texture asks for the nearest texel
  bool MipLevelsAllowed = false;  // the composer allows mip levels and the texture has them
  float LodBias = 0;
  TGLFootprint Footprint;
  bool FinerLevelAllowed = true;  // FinerLevelRoad is not Off
};

// A software renderer takes the nearest texel where a piece lies texel for
// pixel: the same picture for a quarter of the texel reads.
TGLSampling ChooseSampling(const TGLSamplingCase& c);

// The mip level FinerLevel reads: the one just below the drawn size.
int32_t FinerLevelOf(const TGLSamplingCase& c);

// How FinerLevel reads its level, for benchmarks and tests to compare in
// one process: as the texture's only level (BaseLevel, the player's road),
// through the mip filter pinned to that level (MipFilter, the same pixels
// at a third more of llvmpipe's time), or not at all (Off: trilinear, the
// broad stripes).
enum class TFinerLevelRoad : uint8_t { BaseLevel, MipFilter, Off };
TFinerLevelRoad FinerLevelRoad();
void SetFinerLevelRoad(TFinerLevelRoad road);

// A picture shown up to this many texels per pixel counts as at its size.
constexpr float AboutItsSize = 1.15f;

// The pixel programs of the frame composer, kept in the program as code
// blobs: a 4-byte little-endian length, then GLSL fragment-shader text for
// the back-end's prelude (inputs Diffuse and TexCoord0..7, constants C[],
// samplers S0..S7, output FragColor). A picture is read through the
// prelude's StageTexel(S0, 0, TexCoord0), which samples it as its drawn size
// asks (a picture drawn smaller, from a finer mip level through a filter).
#pragma once

#include "core/sxTypes.h"

// The programs; the order is the one CreateShaders makes them in.
enum TComposerShader : int {
  csUnsharp,
  csColorGrading,
  csColorGradePrem,
  csGaussBlurH7,
  csGaussBlurV7,
  csGaussMix,
  csColorGradeVideo,
  csColorGradeDeinter,
  csColorGradeChromaKey,
  csColorGradeChromaDeinter,
  csVideoMask,
  csColorGradeLinear,
  csColorGradeLinearPrem,
  csMotionBlur,
  csPremul4,
  csPremul3,
  // YUV frames without grading: the colours by the stream's matrix.
  csVideoMatrix,
  csVideoMatrixDeinter,
  csVideoMatrixChromaKey,
  csVideoMatrixChromaDeinter,
  csShaderCount
};

// "unsharp", "color_grading", ...
const char* ComposerShaderName(TComposerShader shader);
// The program's blob (length prefix included).
TBytes GetShaderCode(TComposerShader shader);
// The program's alpha is its vertex colour's (the video programs without a
// chroma key): opaque vertices draw opaque pixels.
bool ShaderAlphaFromVertex(TComposerShader shader);

/*
 * Builds the GLSL text of each composer program from shared snippets and generator functions, and
 * packs it into a blob with a length prefix. Source picks the text for a TComposerShader and
 * prepends LutCoord for programs that read volume tables and Straight for those that take
 * premultiplied input. GetShaderCode wraps that text, and ComposerShaderName reads a name table
 * kept in enum order. Text is generated again on every call.
 */
#include "render3d/DrawShaders3D.h"

#include <algorithm>
#include <string>

namespace {

// 32-point volume tables are sampled at texel centres.
const char* const VolumeLut = "vec3 LutCoord(vec3 c) { return c * 0.96875 + 0.015625; }\n";

// Premultiplied samples back to straight colour; a transparent texel stays
// transparent black instead of dividing by zero.
const char* const Unpremultiply =
    "vec3 Straight(vec4 c) { return c.a > 0.0 ? c.rgb / c.a : vec3(0.0); }\n";

// A 3x3 blur with weights 1-2-1 in each direction (sum 16), where C[0].xy is one texel, gives the
// detail d. step() keeps the sharpened value, at gain C[2].x, only in channels where |d| reaches
// C[1].x: with C[1].x = 0.1, a detail of 0.05 leaves the channel unchanged.
const char* const Unsharp = R"(uniform sampler2D S0;
vec4 At(float dx, float dy) { return texture(S0, TexCoord0 + vec2(dx, dy) * C[0].xy); }
void main() {
  vec4 c = At(0.0, 0.0);
  vec4 b = (At(-1.0, -1.0) + 2.0 * At(0.0, -1.0) + At(1.0, -1.0) +
            2.0 * At(-1.0, 0.0) + 4.0 * c + 2.0 * At(1.0, 0.0) +
            At(-1.0, 1.0) + 2.0 * At(0.0, 1.0) + At(1.0, 1.0)) / 16.0;
  vec3 d = c.rgb - b.rgb;
  vec3 sharpened = c.rgb + d * C[2].x;
  FragColor = vec4(mix(c.rgb, sharpened, step(vec3(0.0), abs(d) - vec3(C[1].x))), c.a);
}
)";

// One pass of a 7-tap symmetric blur along one axis, with step C[1].x: C[0].w weights the centre
// and C[0].z, y, x weight taps 1, 2 and 3 on each side. Clamping to 0..1 makes taps past the edge
// read the border. Brightness is kept only when C[0].w + 2 * (C[0].x + C[0].y + C[0].z) = 1.
std::string GaussBlur(bool vertical) {
  std::string at = vertical ? "texture(S0, vec2(TexCoord0.x, clamp(TexCoord0.y + k * C[1].x, 0.0, 1.0)))"
                            : "texture(S0, vec2(clamp(TexCoord0.x + k * C[1].x, 0.0, 1.0), TexCoord0.y))";
  return "uniform sampler2D S0;\n"
         "vec4 At(float k) { return " +
         at +
         "; }\n"
         "void main() {\n"
         "  FragColor = (At(-3.0) + At(3.0)) * C[0].x + (At(-2.0) + At(2.0)) * C[0].y +\n"
         "              (At(-1.0) + At(1.0)) * C[0].z + At(0.0) * C[0].w;\n"
         "}\n";
}

const char* const GaussMix = R"(uniform sampler2D S0;
uniform sampler2D S1;
void main() { FragColor = mix(texture(S0, TexCoord0), texture(S1, TexCoord1), C[0].x); }
)";

// grey is 1 when the mask's channels are equal and drops as they differ. For example, m = (1, 0,
// 0) gives 0 and tints red, while (0.5, 0.5, 0.5) gives a white tint. Alpha is scaled by the
// mask's largest channel and Diffuse.a, and the colour written stays straight.
const char* const Premul3 = R"(uniform sampler2D S0;
uniform sampler2D S1;
void main() {
  vec4 m = texture(S0, TexCoord0);
  float grey = (1.0 - abs(m.r - m.g)) * (1.0 - abs(m.g - m.b)) * (1.0 - abs(m.b - m.r));
  vec3 tint = mix(m.rgb, vec3(1.0), grey);
  vec4 c = texture(S1, TexCoord1);
  FragColor = vec4(Straight(c) * tint, c.a * max(m.r, max(m.g, m.b)) * Diffuse.a);
}
)";

// The picture is unpremultiplied, tinted by Diffuse.rgb and premultiplied again by the combined
// alpha.
const char* const Premul4 = R"(uniform sampler2D S0;
void main() {
  vec4 c = StageTexel(S0, 0, TexCoord0);
  float a = c.a * Diffuse.a;
  FragColor = vec4(Straight(c) * Diffuse.rgb * a, a);
}
)";

// Volume grading of a picture, straight or premultiplied.
std::string ColorGrading(bool premultiplied) {
  // The premultiplied variant divides out alpha before Diffuse and the tables and multiplies by
  // c.a at the end. C[0].x blends from volume S1 (at 0) to S2 (at 1).
  std::string s = "uniform sampler2D S0;\nuniform sampler3D S1;\nuniform sampler3D S2;\n";
  s += "void main() {\n  vec4 s = StageTexel(S0, 0, TexCoord0);\n";
  s += premultiplied ? "  vec4 c = vec4(Straight(s), s.a) * Diffuse;\n" : "  vec4 c = s * Diffuse;\n";
  s += "  vec3 g = LutCoord(c.rgb);\n  vec3 rgb = mix(texture(S1, g).rgb, texture(S2, g).rgb, C[0].x);\n";
  s += premultiplied ? "  FragColor = vec4(rgb * c.a, c.a);\n}\n" : "  FragColor = vec4(rgb, c.a);\n}\n";
  return s;
}

// Per-channel grading through two 256-point strips.
std::string ColorGradeLinear(bool premultiplied) {
  std::string s = "uniform sampler2D S0;\nuniform sampler2D S1;\nuniform sampler2D S2;\n";
  // Each channel reads the strip on its diagonal and keeps only its own channel, so one strip
  // holds three separate curves.
  s += "vec3 Table(sampler2D t, vec3 x) {\n"
       "  return vec3(texture(t, vec2(x.r, x.r)).r, texture(t, vec2(x.g, x.g)).g, texture(t, vec2(x.b, x.b)).b);\n"
       "}\n";
  s += "void main() {\n  vec4 s = StageTexel(S0, 0, TexCoord0);\n";
  s += premultiplied ? "  vec4 c = vec4(Straight(s), s.a) * Diffuse;\n" : "  vec4 c = s * Diffuse;\n";
  // Moves 0..1 onto the centres of the first and last of 256 texels: 0 becomes 1/512 and 1 becomes
  // 511/512.
  s += "  vec3 x = c.rgb * 0.99609375 + 0.001953125;\n";
  s += "  vec3 rgb = mix(Table(S1, x), Table(S2, x), C[0].x);\n";
  s += premultiplied ? "  FragColor = vec4(rgb * c.a, c.a);\n}\n" : "  FragColor = vec4(rgb, c.a);\n}\n";
  return s;
}

// With C[0] = (1, 0.5), S0 and S1 are averaged.
const char* const MotionBlur = R"(uniform sampler2D S0;
uniform sampler2D S1;
void main() { FragColor = (texture(S1, TexCoord0) * C[0].x + texture(S0, TexCoord0)) * C[0].y; }
)";

// With C[0].x = 0 the mask is y, and with C[0].x = 1 it is 1 - y, which inverts it.
const char* const VideoMask = R"(uniform sampler2D S0;
void main() {
  float y = (texture(S0, TexCoord0).x - 0.0625) * 1.164384;
  float m = (1.0 - 2.0 * C[0].x) * y + C[0].x;
  FragColor = vec4(m, m, m, m * Diffuse.a);
}
)";

// The video family: Y from one plane or from one field of it, U and V from
// the interleaved plane, both in one fetch; RGB through
// the two volume tables or, without grading, by the matrix of C[5] and C[6]
// (luma scale and offset, chroma centre; the factors of v for R and G, of u
// for G and B); the alpha from the vertex colour or from the chroma key.
std::string VideoGrading(bool deinterlace, bool chromaKey, bool matrix = false) {
  std::string s = "uniform sampler2D S0;\nuniform sampler2D S1;\n";
  if (!matrix) s += "uniform sampler3D S3;\nuniform sampler3D S4;\n";
  s += "void main() {\n";
  // k picks a pair of rows of one field, and the blend weight is how far r is past 2k + 0.5,
  // halved. For example, with C[2] = (0, 0) and r = 3.5, k = 1, so rows 2.5 and 4.5 are read at
  // 0.5 each.
  if (deinterlace) {
    // C[1] = (padded height, 1 / padded height), C[2] = field offsets.
    s += "  float r = TexCoord0.y * C[1].x + C[2].y;\n"
         "  float k = floor(r * 0.5);\n"
         "  float y1 = texture(S0, vec2(TexCoord0.x, (2.0 * k + C[2].x + 2.5) * C[1].y)).x;\n"
         "  float y2 = texture(S0, vec2(TexCoord0.x, (2.0 * k + 0.5 + C[2].x) * C[1].y)).x;\n"
         "  float y = mix(y2, y1, (r - (2.0 * k + 0.5)) * 0.5);\n";
  } else {
    s += "  float y = texture(S0, TexCoord0).x;\n";
  }
  s += "  vec2 uv = texture(S1, TexCoord1).xy;\n  float u = uv.x, v = uv.y;\n";
  if (matrix) {
    s += "  float l = (y - C[5].y) * C[5].x;\n"
         "  float cu = u - C[5].z, cv = v - C[5].z;\n"
         "  vec3 rgb = clamp(vec3(l + C[6].x * cv, l - C[6].y * cu - C[6].z * cv, l + C[6].w * cu), 0.0, 1.0);\n";
  } else {
    // The volume tables take V on their first axis, U on the second and Y on the third.
    s += "  vec3 g = LutCoord(vec3(v, u, y));\n";
    s += "  vec3 rgb = mix(texture(S3, g).rgb, texture(S4, g).rgb, C[0].x);\n";
  }
  // d is half the signed sum of the U and V differences. Below the threshold, alpha falls with the
  // square of d / threshold: a threshold of 0.1 and d = 0.05 give a quarter of Diffuse.a.
  if (chromaKey) {
    // C[3] = (threshold, 1 / threshold), C[4] = the key's (U, V).
    s += "  float d = abs((u - C[4].x) + (v - C[4].y)) * 0.5;\n"
         "  float inside = d * C[3].y;\n"
         "  float a = d - C[3].x >= 0.0 ? Diffuse.a : Diffuse.a * inside * inside;\n";
  } else {
    s += "  float a = Diffuse.a;\n";
  }
  s += "  FragColor = vec4(rgb, a);\n}\n";
  return s;
}

// csShaderCount, and any value without a case, gives empty text. The matrix programs get neither
// snippet.
std::string Source(TComposerShader shader) {
  switch (shader) {
    case csUnsharp: return Unsharp;
    case csColorGrading: return std::string(VolumeLut) + ColorGrading(false);
    case csColorGradePrem: return std::string(VolumeLut) + Unpremultiply + ColorGrading(true);
    case csGaussBlurH7: return GaussBlur(false);
    case csGaussBlurV7: return GaussBlur(true);
    case csGaussMix: return GaussMix;
    case csColorGradeVideo: return std::string(VolumeLut) + VideoGrading(false, false);
    case csColorGradeDeinter: return std::string(VolumeLut) + VideoGrading(true, false);
    case csColorGradeChromaKey: return std::string(VolumeLut) + VideoGrading(false, true);
    case csColorGradeChromaDeinter: return std::string(VolumeLut) + VideoGrading(true, true);
    case csVideoMask: return VideoMask;
    case csColorGradeLinear: return ColorGradeLinear(false);
    case csColorGradeLinearPrem: return std::string(Unpremultiply) + ColorGradeLinear(true);
    case csVideoMatrix: return VideoGrading(false, false, true);
    case csVideoMatrixDeinter: return VideoGrading(true, false, true);
    case csVideoMatrixChromaKey: return VideoGrading(false, true, true);
    case csVideoMatrixChromaDeinter: return VideoGrading(true, true, true);
    case csMotionBlur: return MotionBlur;
    case csPremul4: return std::string(Unpremultiply) + Premul4;
    case csPremul3: return std::string(Unpremultiply) + Premul3;
    case csShaderCount: break;
  }
  return {};
}

}  // namespace

// A value outside 0..csShaderCount - 1 gives an empty name.
const char* ComposerShaderName(TComposerShader shader) {
  static const char* const Names[csShaderCount] = {
      "unsharp",        "color_grading",         "color_grade_prem",           "gauss_blur_h7",
      "gauss_blur_v7",  "gauss_mix",             "color_grade_video",          "color_grade_deinter",
      "color_grade_chromakey", "color_grade_chroma_deinter", "videomask",   "color_grade_linear",
      "color_grade_linear_prem", "motion_blur",   "premul4",                    "premul3",
      "video_matrix",   "video_matrix_deinter",  "video_matrix_chromakey",     "video_matrix_chroma_deinter"};
  return shader >= 0 && shader < csShaderCount ? Names[shader] : "";
}

bool ShaderAlphaFromVertex(TComposerShader shader) {
  switch (shader) {
    case csColorGradeVideo:
    case csColorGradeDeinter:
    case csVideoMatrix:
    case csVideoMatrixDeinter:
      return true;
    default:
      return false;
  }
}

// The length is written least significant byte first: 300 characters give the prefix 0x2C, 0x01,
// 0x00, 0x00. The text follows with no terminating zero.
TBytes GetShaderCode(TComposerShader shader) {
  std::string text = Source(shader);
  uint32_t n = uint32_t(text.size());
  TBytes code(4 + text.size());
  for (int i = 0; i < 4; ++i) code[size_t(i)] = uint8_t(n >> (8 * i));
  std::copy(text.begin(), text.end(), code.begin() + 4);
  return code;
}

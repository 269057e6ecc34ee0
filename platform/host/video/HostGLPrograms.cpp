/*
 * Builds and caches the GLSL shaders and linked programs of the back-end. Fixed-function stage
 * settings become generated source, cached both by source text and by a compact key; bodies from
 * the renderer get a prelude and are cached by their full source. Get links a vertex and a pixel
 * shader into a program once per pair and binds the fixed attribute and sampler slots. Shaders
 * released off the context thread wait in a locked list until the next Get deletes them on it.
 */
#include "platform/host/video/HostGLPrograms.h"

#include "core/kvFrameWork.h"

#include "core/sxLog.h"
#include "platform/host/video/HostGLContext.h"

namespace {
const char* const Version = "#version 330 core\n";

// Every vertex shader starts with these inputs, and Get fixes their locations by name, so renaming
// one here needs the same change there.
const char* const VertexPrelude =
    "in vec3 Position;\n"
    "in vec4 InDiffuse;\n"
    "in vec2 InTexCoord0, InTexCoord1, InTexCoord2, InTexCoord3, InTexCoord4, InTexCoord5, InTexCoord6, "
    "InTexCoord7;\n"
    "in vec4 InLayers0, InLayers1;\n"
    "flat out vec4 Layers0, Layers1;\n"
    "uniform mat4 WorldViewProj;\n"
    "uniform vec4 VC[256];\n"
    "out vec4 Diffuse;\n"
    "out vec2 TexCoord0, TexCoord1, TexCoord2, TexCoord3, TexCoord4, TexCoord5, TexCoord6, TexCoord7;\n";

// StageTexel is every program's read of a picture: through the texture's
// own filtering, or, for the stages in FINER_LEVELS (a bit per stage, set
// for the program's variant), from the texture's base level (the renderer
// makes the finer mip level the base) through a 1-2-1 filter across rows
// and columns: four linear reads half a texel off the point
// (TGLSampling::FinerLevel), the first moved there and the others a whole
// texel from it, which llvmpipe adds to the texel's address instead of
// working out each read's coordinates. The stage is a constant at each
// read, so the compiler keeps one of the two.
const char* const PixelPrelude =
    "in vec4 Diffuse;\n"
    "in vec2 TexCoord0, TexCoord1, TexCoord2, TexCoord3, TexCoord4, TexCoord5, TexCoord6, TexCoord7;\n"
    "uniform vec4 C[32];\n"
    "out vec4 FragColor;\n"
    "flat in vec4 Layers0, Layers1;\n"
    "vec4 StageTexel(sampler2D s, int stage, vec2 uv) {\n"
    "  if (((FINER_LEVELS >> stage) & 1) == 0) return texture(s, uv);\n"
    "  vec2 p = uv + 0.5 / vec2(textureSize(s, 0));\n"
    "  return 0.25 * (texture(s, p) + textureOffset(s, p, ivec2(-1, 0)) + textureOffset(s, p, ivec2(0, -1)) +\n"
    "                 textureOffset(s, p, ivec2(-1, -1)));\n"
    "}\n"
    "float StageLayer(int stage) { return stage < 4 ? Layers0[stage] : Layers1[stage - 4]; }\n"
    "vec4 LayerTexel(sampler2DArray s, int stage, vec2 uv) { return texture(s, vec3(uv, StageLayer(stage))); }\n"
    "vec4 StageTexel(sampler2DArray s, int stage, vec2 uv) {\n"
    "  float layer = StageLayer(stage);\n"
    "  if (((FINER_LEVELS >> stage) & 1) == 0) return texture(s, vec3(uv, layer));\n"
    "  vec3 p = vec3(uv + 0.5 / vec2(textureSize(s, 0).xy), layer);\n"
    "  return 0.25 * (texture(s, p) + textureOffset(s, p, ivec2(-1, 0)) + textureOffset(s, p, ivec2(0, -1)) +\n"
    "                 textureOffset(s, p, ivec2(-1, -1)));\n"
    "}\n";

// The start of a pixel program whose stages in the mask read a finer level.
std::string PixelStart(uint8_t finerLevels) {
  // A mask of 5 gives "#define FINER_LEVELS 5": stages 0 and 2 take the filtered path of
  // StageTexel, and the rest use plain texture reads. The define precedes the prelude that tests
  // it.
  return std::string(Version) + "#define FINER_LEVELS " + std::to_string(finerLevels) + "\n" + PixelPrelude;
}

// Flips clip y into framebuffers kept top row first (a window's drawable,
// bottom row first, takes it unflipped: ClipFlipY 1) and maps z from [0, w]
// to OpenGL's [−w, w].
const char* const VertexEpilogue =
    "uniform float ClipFlipY = -1.0;\n"
    "void main() {\n"
    "  Layers0 = InLayers0;\n"
    "  Layers1 = InLayers1;\n"
    "  vec4 p = VertexMain();\n"
    "  gl_Position = vec4(p.x, ClipFlipY * p.y, 2.0 * p.z - p.w, p.w);\n"
    "}\n";

// The source is the same for every fixed-function draw with a given lighting setting, so
// FixedShader keys vertex shaders on that alone; texture coordinates pass through unchanged.
std::string FixedVertexSource(bool lighting) {
  std::string s = std::string(Version) + VertexPrelude;
  s += "vec4 VertexMain() {\n";
  // Lighting without lights leaves black with the vertex alpha.
  s += lighting ? "  Diffuse = vec4(0.0, 0.0, 0.0, InDiffuse.a);\n" : "  Diffuse = InDiffuse;\n";
  for (int i = 0; i < 8; ++i) s += "  TexCoord" + std::to_string(i) + " = InTexCoord" + std::to_string(i) + ";\n";
  s += "  return WorldViewProj * vec4(Position, 1.0);\n}\n";
  return s + VertexEpilogue;
}

// Samplers are declared only for stages with a texture, and each textured stage folds into current
// in order. Stage 0 modulating colour with alpha soSelectCurrent writes current = vec4(t.rgb *
// current.rgb, current.a).
std::string FixedPixelSource(const TFixedStages& stages) {
  std::string s = PixelStart(FinerLevelMask(stages));
  for (int i = 0; i < stages.Count; ++i)
    if (stages.Color[i] != soNone)
      s += std::string(stages.Layered[i] ? "uniform sampler2DArray S" : "uniform sampler2D S") + std::to_string(i) +
           ";\n";
  s += "void main() {\n  vec4 current = Diffuse;\n  vec4 t;\n";
  for (int i = 0; i < stages.Count; ++i) {
    if (stages.Color[i] == soNone) continue;
    std::string n = std::to_string(i);
    s += "  t = StageTexel(S" + n + ", " + n + ", TexCoord" + n + ");\n";
    std::string color = stages.Color[i] == soModulate ? "t.rgb * current.rgb" : "t.rgb";
    std::string alpha = stages.Alpha[i] == soModulate        ? "t.a * current.a"
                        : stages.Alpha[i] == soSelectCurrent ? "current.a"
                                                             : "t.a";
    s += "  current = vec4(" + color + ", " + alpha + ");\n";
  }
  return s + "  FragColor = current;\n}\n";
}

// The log is cut to the 2047 characters the buffer holds; the caller deletes the shader on
// failure.
bool CompileShader(GLuint shader, const std::string& source, std::string& log) {
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return true;
  char buffer[2048] = {};
  glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
  log = buffer;
  return false;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement is never matched again and a
  // replacement that contains its own pattern cannot loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void WriteLog(const std::string& text) { GetLog()->Write(UnicodeString(text.begin(), text.end())); }
}  // namespace

TGLPrograms& GLPrograms() {
  static TGLPrograms programs;
  return programs;
}

// A source that failed to compile is cached as 0, so it is not compiled again and every later
// lookup returns 0.
uint32_t TGLPrograms::Generated(const std::string& source, bool isVertex) {
  auto found = GeneratedShaders.find(source);
  if (found != GeneratedShaders.end()) return found->second;
  GLuint shader = glCreateShader(isVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  std::string log;
  if (!CompileShader(shader, source, log)) {
    WriteLog("OpenGL: generated shader refused: " + log);
    glDeleteShader(shader);
    shader = 0;
  }
  GeneratedShaders.emplace(source, shader);
  return shader;
}

uint32_t TGLPrograms::FixedShader(const TFixedStages& stages, bool isVertex) {
  // Looked up by what the stages do, so that a draw builds no source text.
  TFixedKey key{uint8_t(isVertex), uint8_t(stages.Lighting)};
  if (!isVertex) {
    key[2] = stages.Count;
    for (int i = 0; i < stages.Count && i < 8; ++i) {
      key[size_t(3 + i)] = stages.Color[i];
      key[size_t(11 + i)] = stages.Alpha[i];
      key[size_t(19 + i)] = stages.FinerLevel[i];
      key[size_t(27 + i)] = stages.Layered[i];
    }
  }
  auto found = FixedShaders.find(key);
  if (found != FixedShaders.end()) return found->second;
  // A key seen for the first time can still find its source in GeneratedShaders, because keys that
  // differ only on stages without a texture produce the same text.
  uint32_t shader = isVertex ? Generated(FixedVertexSource(stages.Lighting), true)
                             : Generated(FixedPixelSource(stages), false);
  FixedShaders.emplace(key, shader);
  return shader;
}

uint8_t FinerLevelMask(const TFixedStages& stages) {
  uint8_t mask = 0;
  for (int i = 0; i < stages.Count && i < 8; ++i)
    if (stages.FinerLevel[i]) mask = uint8_t(mask | 1u << i);
  return mask;
}

uint8_t LayeredMask(const TFixedStages& stages) {
  uint8_t mask = 0;
  for (int i = 0; i < 8; ++i)
    if (stages.Layered[i]) mask = uint8_t(mask | 1u << i);
  return mask;
}

uint32_t TGLPrograms::Compile(const std::string& body, bool isVertex, std::string& log, uint8_t finerLevels,
                              uint8_t layered) {
  // A stage that holds an array is declared as one, and its plain reads
  // read its layer.
  std::string declared = body;
  // For bit 1, "uniform sampler2D S1;" becomes "uniform sampler2DArray S1;" and "texture(S1, uv)"
  // becomes "LayerTexel(S1, 1, uv)", which reads the layer from Layers0. Only those exact
  // spellings are rewritten.
  for (int i = 0; i < 8; ++i) {
    if (!((layered >> i) & 1)) continue;
    const std::string n = std::to_string(i);
    ReplaceAll(declared, "uniform sampler2D S" + n + ";", "uniform sampler2DArray S" + n + ";");
    ReplaceAll(declared, "texture(S" + n + ",", "LayerTexel(S" + n + ", " + n + ",");
  }
  std::string source =
      (isVertex ? std::string(Version) + VertexPrelude : PixelStart(finerLevels)) + "#line 1\n" + declared;
  if (isVertex) source += std::string("\n") + VertexEpilogue;
  // The cache key is the whole source, prelude included, so the same body with other masks becomes
  // another shader. A failed compile is not cached.
  auto found = CompiledShaders.find(source);
  if (found != CompiledShaders.end()) return found->second;
  GLuint shader = glCreateShader(isVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  if (CompileShader(shader, source, log)) {
    CompiledShaders.emplace(source, shader);
    return shader;
  }
  glDeleteShader(shader);
  return 0;
}

const TGLProgram* TGLPrograms::Get(const TFixedStages& stages, uint32_t vertexShader, uint32_t pixelShader) {
  // Shaders released on other threads are deleted here first, on the context thread, before any
  // program is looked up by their names.
  FlushReleased();
  if (!vertexShader) vertexShader = FixedShader(stages, true);
  if (!pixelShader) pixelShader = FixedShader(stages, false);
  if (!vertexShader || !pixelShader) return nullptr;
  auto key = std::make_pair(vertexShader, pixelShader);
  auto found = Programs.find(key);
  // A pair whose link failed is remembered with name 0 and keeps giving null without linking
  // again.
  if (found != Programs.end()) return found->second.Name ? &found->second : nullptr;
  TGLProgram program;
  program.Name = glCreateProgram();
  glAttachShader(program.Name, vertexShader);
  glAttachShader(program.Name, pixelShader);
  // Locations must be bound before linking to take effect, which gives every program the same
  // attribute slots.
  glBindAttribLocation(program.Name, alPosition, "Position");
  glBindAttribLocation(program.Name, alDiffuse, "InDiffuse");
  glBindAttribLocation(program.Name, alLayers, "InLayers0");
  glBindAttribLocation(program.Name, alLayers + 1, "InLayers1");
  for (int i = 0; i < 8; ++i)
    glBindAttribLocation(program.Name, alTexCoord + i, ("InTexCoord" + std::to_string(i)).c_str());
  glLinkProgram(program.Name);
  MainThreadWork().ProgramBuilt();
  GLint ok = 0;
  glGetProgramiv(program.Name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[2048] = {};
    glGetProgramInfoLog(program.Name, sizeof(buffer) - 1, nullptr, buffer);
    WriteLog(std::string("OpenGL: program refused: ") + buffer);
    glDeleteProgram(program.Name);
    Programs.emplace(key, TGLProgram{});
    return nullptr;
  }
  program.WorldViewProj = glGetUniformLocation(program.Name, "WorldViewProj");
  program.PixelConstants = glGetUniformLocation(program.Name, "C");
  program.VertexConstants = glGetUniformLocation(program.Name, "VC");
  program.ClipFlipY = glGetUniformLocation(program.Name, "ClipFlipY");
  // Sampler uniforms are set on the current program, so this one is made current first. Sampler Si
  // reads texture unit i, and a stage the program lacks gives location -1 and is skipped.
  glUseProgram(program.Name);
  for (int i = 0; i < 8; ++i) {
    GLint sampler = glGetUniformLocation(program.Name, ("S" + std::to_string(i)).c_str());
    if (sampler >= 0) glUniform1i(sampler, i);
  }
  return &Programs.emplace(key, program).first->second;
}

void TGLPrograms::Release(uint32_t shader) {
  if (!shader) return;
  // On the context thread the shader goes at once; elsewhere its name waits under the lock for the
  // next Get.
  if (GLContext().OnContextThread()) {
    Forget(shader);
    return;
  }
  std::lock_guard<std::mutex> guard(ReleaseLock);
  Released.push_back(shader);
}

void TGLPrograms::FlushReleased() {
  std::vector<uint32_t> shaders;
  {
    std::lock_guard<std::mutex> guard(ReleaseLock);
    // The list is swapped out under the lock so the GL deletions run without holding it.
    shaders.swap(Released);
  }
  for (uint32_t shader : shaders) Forget(shader);
}

void TGLPrograms::Forget(uint32_t shader) {
  // A compiled body stays, with its programs, for the next one of the same
  // source: every drawer compiles the same composer shaders.
  for (const auto& [source, name] : CompiledShaders)
    if (name == shader) return;
  glDeleteShader(shader);
  // Each program linked from the deleted shader is deleted and its pair erased, so Get links
  // afresh if that name comes back.
  for (auto it = Programs.begin(); it != Programs.end();) {
    if (it->first.first == shader || it->first.second == shader) {
      if (it->second.Name) glDeleteProgram(it->second.Name);
      it = Programs.erase(it);
    } else {
      ++it;
    }
  }
}

void TGLPrograms::Clear() {
  // Off the context thread no GL call is made, and the names are only dropped from the maps.
  if (GLContext().OnContextThread()) {
    for (auto& [key, program] : Programs)
      if (program.Name) glDeleteProgram(program.Name);
    for (auto& [source, shader] : GeneratedShaders)
      if (shader) glDeleteShader(shader);
    // FixedShaders holds the same names as GeneratedShaders, so it needs no deletion pass of its
    // own.
    for (auto& [source, shader] : CompiledShaders) glDeleteShader(shader);
  }
  Programs.clear();
  GeneratedShaders.clear();
  FixedShaders.clear();
  CompiledShaders.clear();
  std::lock_guard<std::mutex> guard(ReleaseLock);
  Released.clear();
}

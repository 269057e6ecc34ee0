// The GLSL programs of the OpenGL back-end. Fixed-function drawing (the
// texture stages chosen by the draw flags) becomes generated shaders keyed by
// what they do; shaders handed to the renderer are GLSL bodies compiled with
// a prelude that gives them the interface's inputs:
//
//   pixel shaders:  in vec4 Diffuse; in vec2 TexCoord0 .. TexCoord7;
//                   uniform vec4 C[32]; out vec4 FragColor; samplers they
//                   declare as S0 .. S7 read texture stage 0 .. 7; a
//                   picture read as StageTexel(S0, 0, TexCoord0) is
//                   sampled as the renderer chooses for its size
//                   (HostGLSampling), finer levels included. A small
//                   picture is a layer of an array texture
//                   (THostGLLayers): the program's variant for it
//                   declares that stage's "uniform sampler2D Sn;" as an
//                   array and reads its layer where the body reads
//                   texture(Sn, uv) or StageTexel.
//   vertex shaders: in vec3 Position; in vec4 InDiffuse; in vec2
//                   InTexCoord0 .. 7; uniform mat4 WorldViewProj
//                   (WorldViewProj * vec4(Position, 1.0) is the world ×
//                   view × projection of the renderer's transforms);
//                   uniform vec4 VC[256]; they
//                   write Diffuse and TexCoord0 .. 7 and define
//                   vec4 VertexMain() giving the clip position in the
//                   interface's convention (y up, z from 0 to w); the
//                   epilogue's uniform ClipFlipY turns y for the target.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <utility>

// Attribute locations of every program.
// alLayers and the next hold the layer each stage reads (InLayers0, 1).
enum : uint32_t { alPosition = 0, alDiffuse = 1, alLayers = 2, alTexCoord = 4 };

// What a stage does with its texture (flags bits 1 and 2 of a draw).
enum : uint8_t {
  soNone = 0,          // no texture on the stage: passes the current colour on
  soSelectTexture = 1,
  soModulate = 2,
  soSelectCurrent = 3,  // alpha only: the texture's alpha is ignored
};

struct TFixedStages {
  uint8_t Count = 0;
  uint8_t Color[8] = {};
  uint8_t Alpha[8] = {};
  // The stage reads its texture's base level through a filter (StageTexel
  // in the program, TGLSampling::FinerLevel).
  uint8_t FinerLevel[8] = {};
  // The stage reads a layer of an array texture: that layer.
  uint8_t Layered[8] = {};
  float Layer[8] = {};
  bool Lighting = false;
};

// The stages that read a finer level, a bit per stage: the variant of a
// pixel program that reads them so.
uint8_t FinerLevelMask(const TFixedStages& stages);
// The stages that read a layer of an array, a bit per stage (all eight:
// a shader's stages need not be drawn ones).
uint8_t LayeredMask(const TFixedStages& stages);

struct TGLProgram {
  uint32_t Name = 0;
  int32_t WorldViewProj = -1;
  int32_t PixelConstants = -1;
  int32_t VertexConstants = -1;
  int32_t ClipFlipY = -1;  // -1 into framebuffers (the default), 1 into a window's drawable
  // Drawn with: a software renderer compiles its code at the first draw.
  mutable bool Drawn = false;
};

class TGLPrograms {
 public:
  // The program of the fixed-function stages, or of the given shaders (0:
  // the fixed-function stage of that kind). Null when linking failed.
  const TGLProgram* Get(const TFixedStages& stages, uint32_t vertexShader, uint32_t pixelShader);
  // A shader handed to the renderer, compiled with its prelude; 0 (and the
  // compiler's log in `log`) on failure. A pixel shader's reads through
  // StageTexel of the stages in finerLevels read the finer level; the
  // stages in `layered` are arrays.
  uint32_t Compile(const std::string& body, bool isVertex, std::string& log, uint8_t finerLevels = 0,
                   uint8_t layered = 0);
  // Bodies compile once per context: the same source gives the same shader.
  // A shader object of Compile is no longer needed: the shader and its
  // programs stay for the next user of the source (until Clear).
  void Release(uint32_t shader);
  // Deletes everything (context thread, unit end).
  void Clear();

 private:
  uint32_t Generated(const std::string& source, bool isVertex);
  uint32_t FixedShader(const TFixedStages& stages, bool isVertex);
  void Forget(uint32_t shader);
  void FlushReleased();

  std::mutex ReleaseLock;
  std::vector<uint32_t> Released;

  std::map<std::string, uint32_t> GeneratedShaders;
  // Shader kind, lighting, stage count, each stage's colour, alpha,
  // whether it reads the finer level through a filter and whether an array.
  using TFixedKey = std::array<uint8_t, 35>;
  std::map<TFixedKey, uint32_t> FixedShaders;
  std::map<std::string, uint32_t> CompiledShaders;
  std::map<std::pair<uint32_t, uint32_t>, TGLProgram> Programs;
};

TGLPrograms& GLPrograms();

// The vertex lists of the OpenGL back-end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render3d/Dev3DCore.h"

class THostGLStore;

// Vertices in the declared layout (position, diffuse, specular, normal,
// coordinate pairs), kept on the CPU and sent to a buffer at the draw.
class THostGLVertexList : public T3DVertexList {
 public:
  void Create(THostGLStore* store, int32_t vertexCount, uint8_t options, int32_t texCoordSets);

  bool SetPrimitives(int32_t startVertex, int32_t primitiveCount, uint8_t kind) override;
  bool WriteVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t sourceIndex,
                     int32_t count) override;

  // The layers stages 0-3 read from arrays in the draw of `count` vertices
  // from StartVertex: part of each vertex, since a value given for the
  // whole draw that changes from draw to draw makes a software renderer
  // copy its drawing state.
  void SetLayers(int64_t count, std::span<const float, 4> layers);
  // Main thread: binds the vertex array with the current data; false when
  // dead.
  bool Bind();
  void Detach();

  THostGLStore* Store = nullptr;
  uint8_t Kind = ptTriangleList;
  int32_t StartVertex = 0;
  int32_t PrimitiveCount = 0;
  int32_t VertexCount = 0;
  int32_t Stride = 0;
  int32_t DiffuseOffset = 12;
  int32_t SpecularOffset = 0;
  int32_t NormalOffset = 0;
  int32_t TexCoordOffset = 0;
  int32_t LayersOffset = 0;
  int32_t TexCoordSets = 0;
  bool HasDiffuse = false;
  bool HasSpecular = false;
  bool HasNormal = false;
  std::vector<uint8_t> Data;
  // The vertices written since the buffer last took them, [first, end): a
  // draw sends only those (a batch of a few quads writes the start of a
  // list of thousands of vertices).
  int32_t DirtyFirst = 0;
  int32_t DirtyEnd = 0;
  // Vertices [first, end) hold these layers (all of them hold none at first).
  int64_t LayersFirst = 0;
  int64_t LayersEnd = 0;
  float Layers[4] = {};
  uint32_t Buffer = 0;
  uint32_t VertexArray = 0;

 protected:
  void Dispose() override;
};

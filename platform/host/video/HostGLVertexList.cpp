#include "platform/host/video/HostGLVertexList.h"

#include <algorithm>
#include <cstring>

#include "core/kvFrameWork.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLResources.h"

namespace {
const char* const HostGLVertexListUnit = "HostGLVertexList";
}  // namespace

void THostGLVertexList::Create(THostGLStore* store, int32_t vertexCount, uint8_t options, int32_t texCoordSets) {
  T3DVertexList::Create();
  Store = store;
  VertexCount = std::max(0, vertexCount);
  HasDiffuse = options & voDiffuse;
  HasSpecular = options & voSpecular;
  HasNormal = options & voNormal;
  TexCoordSets = texCoordSets;
  int32_t offset = 12;
  DiffuseOffset = 12;
  if (HasDiffuse) offset += 4;
  SpecularOffset = offset;
  if (HasSpecular) offset += 4;
  NormalOffset = offset;
  if (HasNormal) offset += 12;
  TexCoordOffset = offset;
  if (texCoordSets >= 0 && texCoordSets <= 8) offset += 8 * texCoordSets;
  LayersOffset = offset;
  offset += 16;
  Stride = offset;
  Data.resize(size_t(VertexCount) * size_t(Stride));
  LayersEnd = VertexCount;
}

void THostGLVertexList::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (Store) std::erase(Store->VertexLists, static_cast<T3DVertexList*>(this));
  }
  Detach();
  Store = nullptr;
  T3DVertexList::Dispose();
}

void THostGLVertexList::Detach() {
  GLContext().Delete(TGLName::VertexArray, VertexArray);
  GLContext().Delete(TGLName::Buffer, Buffer);
  VertexArray = Buffer = 0;
  Store = nullptr;
  DeviceState = dsLost;
}

bool THostGLVertexList::SetPrimitives(int32_t startVertex, int32_t primitiveCount, uint8_t kind) {
  Assert(kind <= ptTriangleFan, u"unknown primitive kind", HostGLVertexListUnit, 5);
  StartVertex = startVertex;
  PrimitiveCount = primitiveCount;
  Kind = kind;
  return true;
}

bool THostGLVertexList::WriteVertices(int32_t destIndex, std::span<const TVertexParams> vertices,
                                      int32_t sourceIndex, int32_t count) {
  if (!Store) {
    LastError = reDeviceLost;
    return false;
  }
  Assert(sourceIndex >= 0 && count >= 0 && size_t(sourceIndex) + size_t(count) <= vertices.size() &&
             destIndex >= 0 && int64_t(destIndex) + count <= VertexCount,
         u"vertex range", HostGLVertexListUnit, 6);
  int32_t sets = TexCoordSets >= 0 && TexCoordSets <= 8 ? TexCoordSets : 0;
  uint8_t* out = Data.data() + size_t(destIndex) * size_t(Stride);
  for (int32_t i = 0; i < count; ++i, out += Stride) {
    const TVertexParams& v = vertices[size_t(sourceIndex + i)];
    const float position[3] = {v.X, v.Y, v.Z};
    std::memcpy(out, position, 12);
    if (HasDiffuse) std::memcpy(out + DiffuseOffset, &v.Diffuse, 4);
    if (HasSpecular) std::memcpy(out + SpecularOffset, &v.Specular, 4);
    if (HasNormal) std::memcpy(out + NormalOffset, v.Normal, 12);
    for (int32_t k = 0; k < sets; ++k) {
      const float uv[2] = {v.TexCoords[k].X, v.TexCoords[k].Y};
      std::memcpy(out + TexCoordOffset + 8 * k, uv, 8);
    }
  }
  if (count > 0) {
    DirtyFirst = DirtyFirst < DirtyEnd ? std::min(DirtyFirst, destIndex) : destIndex;
    DirtyEnd = std::max(DirtyEnd, destIndex + count);
  }
  LastError = reOk;
  return true;
}

void THostGLVertexList::SetLayers(int64_t count, std::span<const float, 4> layers) {
  const int64_t first = std::clamp<int64_t>(StartVertex, 0, VertexCount);
  const int64_t end = std::clamp<int64_t>(first + count, first, VertexCount);
  const bool same = std::equal(layers.begin(), layers.end(), Layers);
  if (first == end || (same && first >= LayersFirst && end <= LayersEnd)) return;
  for (int64_t i = first; i < end; ++i)
    std::memcpy(Data.data() + size_t(i) * size_t(Stride) + LayersOffset, layers.data(), layers.size_bytes());
  std::copy(layers.begin(), layers.end(), Layers);
  LayersFirst = first;
  LayersEnd = end;
  DirtyFirst = DirtyFirst < DirtyEnd ? std::min(DirtyFirst, int32_t(first)) : int32_t(first);
  DirtyEnd = std::max(DirtyEnd, int32_t(end));
}

bool THostGLVertexList::Bind() {
  if (!Store || !GLContext().OnContextThread()) return false;
  if (!VertexArray) {
    glGenVertexArrays(1, &VertexArray);
    glGenBuffers(1, &Buffer);
    glBindVertexArray(VertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Data.size()), Data.data(), GL_DYNAMIC_DRAW);
    auto at = [](int32_t offset) { return reinterpret_cast<const void*>(intptr_t(offset)); };
    glEnableVertexAttribArray(alPosition);
    glVertexAttribPointer(alPosition, 3, GL_FLOAT, GL_FALSE, Stride, at(0));
    if (HasDiffuse) {
      // ARGB in memory as B, G, R, A: OpenGL's BGRA attribute order.
      glEnableVertexAttribArray(alDiffuse);
      glVertexAttribPointer(alDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, Stride, at(DiffuseOffset));
    }
    int32_t sets = TexCoordSets >= 0 && TexCoordSets <= 8 ? TexCoordSets : 0;
    for (int32_t k = 0; k < sets; ++k) {
      glEnableVertexAttribArray(alTexCoord + k);
      glVertexAttribPointer(alTexCoord + k, 2, GL_FLOAT, GL_FALSE, Stride, at(TexCoordOffset + 8 * k));
    }
    glEnableVertexAttribArray(alLayers);
    glVertexAttribPointer(alLayers, 4, GL_FLOAT, GL_FALSE, Stride, at(LayersOffset));
  } else {
    glBindVertexArray(VertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    if (DirtyFirst < DirtyEnd) {
      const size_t offset = size_t(DirtyFirst) * size_t(Stride);
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(size_t(DirtyEnd - DirtyFirst) * size_t(Stride)),
                      Data.data() + offset);
    }
  }
  DirtyFirst = DirtyEnd = 0;
  // Missing parts read as the fixed pipeline's defaults: white, (0, 0).
  if (!HasDiffuse) glVertexAttrib4f(alDiffuse, 1, 1, 1, 1);
  for (int32_t k = std::max(0, std::min(TexCoordSets, 8)); k < 8; ++k) glVertexAttrib4f(alTexCoord + k, 0, 0, 0, 1);
  return true;
}

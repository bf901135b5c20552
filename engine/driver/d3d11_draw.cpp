// The driver's draw paths: dynamic and small buffers, the material-renderer
// path, GPU buffers (instanced and from stream output), mesh-buffer links and
// the 2D drawing through the techniques.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/driver/d3d11_driver.h"

namespace irr::video {
namespace {

// Made once per process: the first small draw makes sure the small buffers exist.
bool g_smallBuffersPrepared = false;

// Room for 455 standard vertices of 36 bytes and 1024 16-bit indices. A quad needs only 144 and 12
// bytes, so the limits tested in drawDynamic matter just for unusual callers.
constexpr u32 kSmallVertexBytes = 16384;
constexpr u32 kSmallIndexBytes = 2048;
// Two triangles sharing the diagonal from corner 0 to corner 2, so a quad's four vertices must be
// given in order around its edge.
const u16 kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// Bytes per vertex, used both for copying and as the stride, so they must equal the vertex
// structs' sizes. The standard 36 are position 12, normal 12, colour 4 and texture coordinates 8;
// a second coordinate pair makes 44, and tangent and binormal make 60.
u32 VertexPitch(u32 type) {
  switch (type) {
    case EVT_2TCOORDS: return 44;
    case EVT_TANGENTS: return 60;
    default: return 36;
  }
}
u32 IndexSize(u32 type) { return type == EIT_32BIT ? 4 : 2; }
DXGI_FORMAT IndexFormat(u32 type) { return type == EIT_32BIT ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT; }

// How a primitive type is drawn: the topology, the indices (the caller's, or
// rewritten for fans, loops, quads and polygons), or the vertices to draw
// without indices.
struct Plan {
  // Stays undefined when the primitive type is unknown or its indices cannot be rewritten; the
  // draw methods take that as nothing to draw.
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  bool indexed = false;
  // Points at the caller's indices or into one of the two vectors below, so a rewritten plan must
  // outlive the upload. Moving a Plan keeps the pointer good, but a copy would still point into
  // the original's storage. Null with indexed set means the index buffer is already bound.
  const void* indices = nullptr;
  u32 indexCount = 0;
  u32 indexType = EIT_16BIT;
  u32 vertexCount = 0;  // without indices
  std::vector<u32> storage32;
  std::vector<u16> storage16;
};

// haveIndices: indices exist (given in `indices`, or already bound when it is null).
Plan MakePlan(u32 primitiveType, u32 n, u32 vertexCount, const void* indices, bool haveIndices, u32 indexType) {
  Plan p;
  p.indexType = indexType;
  // For types Direct3D draws as they are. Without indices, or with an index count of 0, the draw
  // falls back to plain vertices, limited to those that exist.
  auto direct = [&](D3D11_PRIMITIVE_TOPOLOGY t, u32 indexCount, u32 vertices) {
    p.topology = t;
    if (haveIndices && indexCount) {
      p.indexed = true;
      p.indices = indices;
      p.indexCount = indexCount;
    } else {
      p.vertexCount = std::min(vertices, vertexCount);
    }
  };
  // Rewrites `count` source indices (the caller's, or 0, 1, 2, ...) into a list.
  auto rewrite = [&](D3D11_PRIMITIVE_TOPOLOGY t, u32 count, auto&& emit) {
    // Returning here leaves the topology undefined, so a fan, loop, quad or polygon drawn from a
    // bound index buffer draws nothing.
    if (haveIndices && !indices) return;  // bound on the GPU: cannot be rewritten
    // Generated indices run 0, 1, 2 and so on, so they must stop at the last vertex. Indices from
    // the caller are read for the full count and must be that many.
    if (!haveIndices) count = std::min(count, vertexCount);
    auto src = [&](u32 i) -> u32 {
      if (!haveIndices) return i;
      return indexType == EIT_32BIT ? static_cast<const u32*>(indices)[i] : static_cast<const u16*>(indices)[i];
    };
    std::vector<u32> out;
    emit(count, src, out);
    if (out.empty()) return;
    p.topology = t;
    p.indexed = true;
    p.indexCount = u32(out.size());
    // A list made for more than 65535 vertices is kept in 32 bits even if the caller asked for 16.
    // That is why callers must take the index type from the plan and not from their own argument.
    if (indexType == EIT_32BIT || vertexCount > 0xFFFF) {
      p.storage32 = std::move(out);
      p.indices = p.storage32.data();
      p.indexType = EIT_32BIT;
    } else {
      p.storage16.assign(out.begin(), out.end());
      p.indices = p.storage16.data();
      p.indexType = EIT_16BIT;
    }
  };
  switch (primitiveType) {
    case scene::EPT_POINTS:
    // For points, and for EPT_LINES below, n is passed on as the number of indices or vertices,
    // not of primitives; 0 means every vertex.
    case scene::EPT_POINT_SPRITES: direct(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, n, n ? n : vertexCount); break;
    case scene::EPT_LINE_STRIP:
      // n lines read n + 1 indices; 0 draws every vertex as one strip.
      if (n == 0)
        direct(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP, 0, vertexCount);
      else
        direct(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP, n + 1, n + 1);
      break;
    case scene::EPT_LINE_LOOP:
      // Pairs each corner with the next and wraps at the end: 4 corners give 0-1, 1-2, 2-3, 3-0.
      // Direct3D 11 has no loop topology, hence the line list.
      rewrite(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, n ? n : vertexCount, [](u32 c, auto&& s, std::vector<u32>& o) {
        if (c < 2) return;
        for (u32 i = 0; i < c; ++i) {
          o.push_back(s(i));
          o.push_back(s((i + 1) % c));
        }
      });
      break;
    case scene::EPT_LINES: direct(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, n, n ? n : vertexCount); break;
    case scene::EPT_TRIANGLE_STRIP: direct(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, n + 2, n + 2); break;
    case scene::EPT_TRIANGLE_FAN:
      // n triangles read n + 2 corners, all sharing the first: n = 2 gives 0 1 2 and 0 2 3.
      rewrite(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, n + 2, [](u32 c, auto&& s, std::vector<u32>& o) {
        for (u32 k = 0; k + 2 < c; ++k) {
          o.push_back(s(0));
          o.push_back(s(k + 1));
          o.push_back(s(k + 2));
        }
      });
      break;
    case scene::EPT_TRIANGLES: direct(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3 * n, 3 * n); break;
    case scene::EPT_QUAD_STRIP:
      // Each further quad adds two corners, so n = 2 reads 6 and gives 0 1 2, 1 3 2, then 2 3 4, 3
      // 5 4. Swapping the last two corners of the second triangle keeps the winding of both alike.
      rewrite(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 2 * n + 2, [](u32 c, auto&& s, std::vector<u32>& o) {
        for (u32 k = 0; 2 * k + 3 < c; ++k) {
          for (u32 i : {2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 1, 2 * k + 3, 2 * k + 2}) o.push_back(s(i));
        }
      });
      break;
    case scene::EPT_QUADS:
      // Four corners of its own per quad; an incomplete quad left at the end by the vertex limit
      // is dropped.
      rewrite(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 4 * n, [](u32 c, auto&& s, std::vector<u32>& o) {
        for (u32 q = 0; 4 * q + 3 < c; ++q)
          for (u32 i : {0u, 1u, 2u, 0u, 2u, 3u}) o.push_back(s(4 * q + i));
      });
      break;
    case scene::EPT_POLYGON:
      // Here n counts corners, not triangles: 5 corners give 0 1 2, 0 2 3 and 0 3 4, and fewer
      // than 3 give nothing.
      rewrite(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, n, [](u32 c, auto&& s, std::vector<u32>& o) {
        for (u32 k = 1; k + 1 < c; ++k) {
          o.push_back(s(0));
          o.push_back(s(k));
          o.push_back(s(k + 1));
        }
      });
      break;
    default: break;
  }
  return p;
}

// The driver type is what makes the static casts valid: a texture of another driver is not a
// CD3D11Texture and counts as no texture.
ID3D11ShaderResourceView* ViewOf(ITexture* t) {
  if (!t || t->getDriverType() != EDT_DIRECT3D11) return nullptr;
  return static_cast<CD3D11Texture*>(static_cast<ITextureExt*>(t))->getShaderResourceView();
}

// Null for a missing buffer or one of another driver, by the same driver-type test as ViewOf,
// since the cast checks nothing itself.
ID3D11Buffer* BufferOf(IHardwareBuffer* b) {
  if (!b || b->getDriverType() != EDT_DIRECT3D11) return nullptr;
  return static_cast<CD3D11HardwareBuffer*>(b)->getBuffer();
}

// The target's size rides in the normal's X and Y, next to a position in pixels. Vertices built
// for one target therefore have to be rebuilt for a target of another size.
S3DVertex Vertex2D(f32 x, f32 y, const core::dimension2d<u32>& target, SColor c, f32 u, f32 v) {
  return S3DVertex(x, y, 0.0f, f32(target.Width), f32(target.Height), 0.0f, c, u, v);
}

// The technique slots of twoDMaterialIds.
constexpr u32 kTechVertexAlpha = 1, kTechVertexColor = 2;

}  // namespace

// --- dynamic buffers --------------------------------------------------------------
bool CD3D11Driver::reserveDynamicBuffers(u32 vertexBytes, u32 indexBytes) {
  if (!device_) return false;
  // Keeps a buffer that is already large enough and otherwise replaces it, so capacities only
  // grow. The new buffer is created before the old one is released, which leaves the old one
  // usable if creation fails. A size of 0 is accepted only when the buffer already exists.
  auto grow = [&](u32 bytes, UINT bind, ID3D11Buffer** slot, u32* cap) {
    if (*slot && *cap >= bytes) return true;
    D3D11_BUFFER_DESC d{bytes, D3D11_USAGE_DYNAMIC, bind, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* b = nullptr;
    if (bytes == 0 || FAILED(device_->CreateBuffer(&d, nullptr, &b)) || !b) return false;
    if (*slot) (*slot)->Release();
    *slot = b;
    *cap = bytes;
    return true;
  };
  if (!grow(vertexBytes, D3D11_BIND_VERTEX_BUFFER, &dynamicVertices_, &dynamicVertexBytes_)) return false;
  if (!grow(indexBytes, D3D11_BIND_INDEX_BUFFER, &dynamicIndices_, &dynamicIndexBytes_)) return false;
  // The small buffers have a fixed size and are created once, on the first call that gets this
  // far. Unlike the growing pair, a failure here is thrown as the HRESULT instead of being
  // returned as false.
  auto small = [&](u32 bytes, UINT bind, ID3D11Buffer** slot) {
    if (*slot) return;
    D3D11_BUFFER_DESC d{bytes, D3D11_USAGE_DYNAMIC, bind, D3D11_CPU_ACCESS_WRITE, 0, 0};
    HRESULT hr = device_->CreateBuffer(&d, nullptr, slot);
    if (FAILED(hr)) throw static_cast<std::int32_t>(hr);
  };
  small(kSmallVertexBytes, D3D11_BIND_VERTEX_BUFFER, &smallVertices_);
  small(kSmallIndexBytes, D3D11_BIND_INDEX_BUFFER, &smallIndices_);
  return true;
}

// Copies the given arrays into the dynamic buffers and binds them. A null or empty array leaves
// its binding untouched, which lets callers combine new indices with vertices bound earlier. On
// false, the vertices may already be bound while the indices are not.
bool CD3D11Driver::uploadDynamicBuffers(const void* vertices, u32 vertexCount, const void* indices, u32 indexCount,
                                        u32 vertexType, u32 indexType) {
  const UINT stride = VertexPitch(vertexType), zero = 0;
  const u32 vbytes = vertices ? stride * vertexCount : 0, ibytes = indices ? IndexSize(indexType) * indexCount : 0;
  // Asking for at least the present capacity means a small draw after a large one never recreates
  // a buffer.
  if (!reserveDynamicBuffers(std::max(vbytes, dynamicVertexBytes_), std::max(ibytes, dynamicIndexBytes_)))
    return false;
  D3D11_MAPPED_SUBRESOURCE m{};
  if (vertices && vbytes) {
    // Discard hands back fresh memory while the GPU may still be reading the previous draw's data,
    // so there is no wait; everything the draw needs must then be written again.
    if (FAILED(context_->Map(dynamicVertices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
    std::memcpy(m.pData, vertices, vbytes);
    context_->Unmap(dynamicVertices_, 0);
    context_->IASetVertexBuffers(0, 1, &dynamicVertices_, &stride, &zero);
  }
  if (indices && ibytes) {
    if (FAILED(context_->Map(dynamicIndices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
    std::memcpy(m.pData, indices, ibytes);
    context_->Unmap(dynamicIndices_, 0);
    context_->IASetIndexBuffer(dynamicIndices_, IndexFormat(indexType), 0);
  }
  return true;
}

void CD3D11Driver::drawDynamicPrimitives(const void* vertices, u32 vertexCount, const void* indices,
                                         u32 primitiveCount, u32 vertexType, u32 primitiveType, u32 indexType,
                                         bool quad) {
  drawDynamic(vertices, vertexCount, indices, primitiveCount, vertexType, primitiveType, indexType, quad, false);
}

// The 2D draw path. The material and textures must be in place beforehand, because the renderer's
// OnRender runs in here. Null vertices mean that a vertex buffer is already bound, and
// indexBufferBound says the same of the indices; drawDynamicBuffers uses both.
void CD3D11Driver::drawDynamic(const void* vertices, u32 vertexCount, const void* indices, u32 primitiveCount,
                               u32 vertexType, u32 primitiveType, u32 indexType, bool quad, bool indexBufferBound) {
  if (!context_ || vertexCount == 0) return;
  // 1. The fixed 2D states.
  states3DBound_ = false;
  // This replaces the raster, blend and depth states of 3D drawing. states3DBound_ was cleared
  // just above so that the next 3D draw binds its own again rather than trusting what is set.
  context_->RSSetState(fixedRaster_);
  context_->OMSetBlendState(PremultipliedAlpha(currentMaterial_) ? fixedBlend_[1] : fixedBlend_[0], nullptr,
                            0xFFFFFFFF);
  context_->OMSetDepthStencilState(fixedDepthOff_, 0);
  // 2. The current renderer binds its shaders, textures and constants.
  const u32 type = u32(currentMaterial_.MaterialType);
  IMaterialRendererExt* renderer =
      type < renderers_.size() ? dynamic_cast<IMaterialRendererExt*>(renderers_[type].renderer) : nullptr;
  if (type < renderers_.size()) renderers_[type].renderer->OnRender(this, EVT_STANDARD);
  // 3. Topology and indices.
  Plan plan = MakePlan(primitiveType, primitiveCount, vertexCount, indices, indices || indexBufferBound, indexType);
  // From here on an unsupported combination ends the draw; the states and the renderer's bindings
  // above have already changed by then.
  if (plan.topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  const UINT stride = VertexPitch(vertexType), zero = 0;
  const u32 ibytes = plan.indexCount * IndexSize(plan.indexType);
  // 4. Single quads go through the small buffers.
  const bool small = primitiveCount <= 2 && quad && !indexBufferBound && stride * vertexCount <= kSmallVertexBytes &&
                     ibytes <= kSmallIndexBytes;
  D3D11_MAPPED_SUBRESOURCE m{};
  if (small) {
    if (!g_smallBuffersPrepared) reserveDynamicBuffers(1024, 1024);
    if (vertices) {
      if (FAILED(context_->Map(smallVertices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return;
      std::memcpy(m.pData, vertices, stride * vertexCount);
      context_->Unmap(smallVertices_, 0);
    }
    // Once the indices are in the small buffer, following small draws upload only vertices. This
    // holds only while all of them use one and the same index list, as the callers here do with
    // kQuadIndices; a caller passing quad with another list would be drawn with the resident one.
    if (plan.indices && !smallIndicesResident_) {
      if (FAILED(context_->Map(smallIndices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return;
      std::memcpy(m.pData, plan.indices, ibytes);
      context_->Unmap(smallIndices_, 0);
      g_smallBuffersPrepared = true;
    }
  } else {
    // The limit applies to this path only, as a small draw has two primitives at most.
    if (primitiveCount > getMaximalPrimitiveCount()) return;
    if ((vertices || plan.indices) &&
        !uploadDynamicBuffers(vertices, vertexCount, plan.indices, plan.indexCount, vertexType, plan.indexType))
      return;
  }
  // 5. Input-assembler state, unless a run of quads still has it bound.
  if (!(inputAssemblyValid_ && smallIndicesResident_ && small)) {
    context_->IASetPrimitiveTopology(plan.topology);
    if (CD3D11VertexDeclaration* decl = getVertexDeclaration(vertexType))
      context_->IASetInputLayout(decl->getInputLayout(renderer));
    // Only the small buffers are bound here; in the other case uploadDynamicBuffers or the caller
    // has done it.
    if (small) {
      context_->IASetVertexBuffers(0, 1, &smallVertices_, &stride, &zero);
      context_->IASetIndexBuffer(smallIndices_, IndexFormat(plan.indexType), 0);
    }
    inputAssemblyValid_ = true;
  }
  // 6. Draw.
  if (plan.indexed)
    context_->DrawIndexed(plan.indexCount, 0, 0);
  else
    context_->Draw(plan.vertexCount, 0);
  // 7.
  smallIndicesResident_ = small && (plan.indices || smallIndicesResident_);
}

// --- the material-renderer path ---------------------------------------------------------
void CD3D11Driver::drawVertexPrimitiveList(const void* vertices, u32 vertexCount, const void* indices,
                                           u32 primitiveCount, E_VERTEX_TYPE vertexType,
                                           scene::E_PRIMITIVE_TYPE primitiveType, E_INDEX_TYPE indexType) {
  CNullDriver::drawVertexPrimitiveList(vertices, vertexCount, indices, primitiveCount, vertexType, primitiveType,
                                       indexType);
  // A primitive count of 0 alone is let through, because for points, lines, line strips and line
  // loops it means all vertices.
  if (vertexCount == 0 && primitiveCount == 0) return;
  drawThroughRenderer(vertices, vertexCount, indices, primitiveCount, vertexType, primitiveType, indexType, true);
}

// The path shared by 3D primitives, mesh-buffer links and the 2D batch. With threeD the material
// is applied here first; the batch passes false because it has set its material and 2D mode
// itself. Null vertices mean the buffer is already bound.
void CD3D11Driver::drawThroughRenderer(const void* vertices, u32 vertexCount, const void* indices,
                                       u32 primitiveCount, u32 vertexType, u32 primitiveType, u32 indexType,
                                       bool threeD) {
  // This path binds its own topology, layout and buffers, so a following small quad may not assume
  // that its own are still there.
  inputAssemblyValid_ = false;
  smallIndicesResident_ = false;
  if (!context_) return;
  if (threeD && !applyMaterial3D(vertexType)) return;
  const u32 type = u32(currentMaterial_.MaterialType);
  // Types below 24 take their depth, blend and raster states from the cached objects; for the
  // others just the textures are bound here.
  if (type < 24) {
    // The cached state objects, unless the same ones are still bound.
    if (stateObjectsDirty_ || !states3DBound_) {
      context_->OMSetDepthStencilState(getDepthStencilState(), 1);
      context_->OMSetBlendState(getBlendState(), nullptr, 0xFFFFFFFF);
      context_->RSSetState(getRasterizerState());
      states3DBound_ = true;
    }
  } else {
    // Stops at the first slot without a view, so the second texture is bound only together with
    // the first.
    ID3D11ShaderResourceView* views[2] = {};
    UINT n = 0;
    while (n < 2 && (views[n] = ViewOf(currentTextures_[n]))) ++n;
    if (n) context_->PSSetShaderResources(0, n, views);
  }
  // A vertex count of 0xFFFFFFFF marks vertices written by stream output: nothing is uploaded for
  // them and DrawAuto takes the count from the bound buffer.
  const bool streamOut = vertexCount == 0xFFFFFFFF;
  Plan plan = MakePlan(primitiveType, primitiveCount, streamOut ? 0 : vertexCount, indices,
                       indices || meshIndicesBound_, indexType);
  if (plan.topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED) return;
  const void* v = streamOut ? nullptr : vertices;
  // Skipped when both are null, as for a mesh-buffer link, whose own buffers stay bound.
  if ((v || plan.indices) &&
      !uploadDynamicBuffers(v, vertexCount, plan.indices, plan.indexCount, vertexType, plan.indexType))
    return;
  context_->IASetPrimitiveTopology(plan.topology);
  if (CD3D11VertexDeclaration* decl = getVertexDeclaration(vertexType)) {
    // The layout depends on the vertex type and on the renderer; a renderer that is not an
    // IMaterialRendererExt is passed as null.
    auto* r = type < renderers_.size() ? dynamic_cast<IMaterialRendererExt*>(renderers_[type].renderer) : nullptr;
    context_->IASetInputLayout(decl->getInputLayout(r));
  }
  if (streamOut)
    context_->DrawAuto();
  else if (plan.indexed)
    context_->DrawIndexed(plan.indexCount, 0, 0);
  else
    context_->Draw(plan.vertexCount, 0);
}

void CD3D11Driver::draw3DLine(const core::vector3df& start, const core::vector3df& end, SColor color) {
  const S3DVertex v[2] = {S3DVertex(start, core::vector3df(0, 0, 0), color, core::vector2df(0, 0)),
                          S3DVertex(end, core::vector3df(0, 0, 0), color, core::vector2df(0, 1))};
  const u16 idx[2] = {0, 1};
  // The line carries only vertex colour, so the placeholder texture takes the first slot instead
  // of whatever the last draw left there.
  currentTextures_[0] = nullTexture_;
  currentTextures_[1] = nullptr;
  // The 2 is the number of indices, since MakePlan passes the count of EPT_LINES on unchanged; it
  // gives one line.
  drawThroughRenderer(v, 2, idx, 2, EVT_STANDARD, scene::EPT_LINES, EIT_16BIT, true);
}

// --- GPU buffers ----------------------------------------------------------------
bool CD3D11Driver::bindGpuBuffers(IHardwareBuffer* vertices, u32 vertexType, u32 offset,
                                  CD3D11VertexDeclaration** declOut) {
  // Everything that can fail comes before the first buffer binding, and declOut is written only on
  // success. Topology and indices are left to the caller.
  CD3D11VertexDeclaration* decl = getVertexDeclaration(vertexType);
  ID3D11Buffer* vb = BufferOf(vertices);
  if (!context_ || !decl || !vb || decl->getPitch() == 0) return false;
  if (!applyMaterial3D(vertexType)) return false;
  // The vertex buffer and layout change below, so a run of small quads ends here and the next quad
  // binds everything again.
  inputAssemblyValid_ = false;
  smallIndicesResident_ = false;
  const UINT stride = decl->getPitch(), off = offset;
  context_->IASetVertexBuffers(0, 1, &vb, &stride, &off);
  // Both slots are set even when a view is null, so no texture of an earlier draw stays visible to
  // the shader.
  ID3D11ShaderResourceView* views[2] = {ViewOf(currentTextures_[0]), ViewOf(currentTextures_[1])};
  context_->PSSetShaderResources(0, 2, views);
  const u32 type = u32(currentMaterial_.MaterialType);
  if (type >= 24) {
    // The next draw applies the material again.
    lastMaterial_.MaterialType = static_cast<E_MATERIAL_TYPE>(0x7FFFFFFF);
  } else {
    // These types get samplers and state objects bound without asking whether the same ones are
    // still set. Marking the 3D states as bound then lets the next drawThroughRenderer skip them
    // if nothing is dirty.
    ID3D11SamplerState* s[2] = {getSamplerState(0), getSamplerState(1)};
    context_->PSSetSamplers(0, 2, s);
    context_->OMSetDepthStencilState(getDepthStencilState(), 1);
    context_->OMSetBlendState(getBlendState(), nullptr, 0xFFFFFFFF);
    context_->RSSetState(getRasterizerState());
    states3DBound_ = true;
  }
  auto* r = type < renderers_.size() ? dynamic_cast<IMaterialRendererExt*>(renderers_[type].renderer) : nullptr;
  context_->IASetInputLayout(decl->getInputLayout(r));
  *declOut = decl;
  return true;
}

namespace {
// GPU data cannot be rewritten: only the types with a topology of their own.
D3D11_PRIMITIVE_TOPOLOGY GpuTopology(u32 primitiveType) {
  switch (primitiveType) {
    case scene::EPT_POINTS:
    case scene::EPT_POINT_SPRITES: return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
    case scene::EPT_LINE_STRIP: return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
    case scene::EPT_LINES: return D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
    case scene::EPT_TRIANGLE_STRIP: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    case scene::EPT_TRIANGLES: return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    default: return D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  }
}
}  // namespace

// Draws whole buffers: the counts come from the buffers' sizes, not from the caller. An
// instanceCount of 0 means an ordinary draw, not an empty one. Without a usable index buffer the
// vertices are drawn in order.
void CD3D11Driver::drawHardwareBuffers(IHardwareBuffer* vertices, IHardwareBuffer* indices, u32 vertexType,
                                       u32 primitiveType, u32 indexType, u32 instanceCount) {
  const D3D11_PRIMITIVE_TOPOLOGY topology = GpuTopology(primitiveType);
  CD3D11VertexDeclaration* decl = nullptr;
  if (topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED || !bindGpuBuffers(vertices, vertexType, 0, &decl)) return;
  context_->IASetPrimitiveTopology(topology);
  // The division is by the declaration's pitch, which bindGpuBuffers has made sure is not 0; bytes
  // that do not fill a vertex are ignored.
  const u32 vertexCount = vertices->getSize() / decl->getPitch();
  if (ID3D11Buffer* ib = BufferOf(indices)) {
    const u32 indexCount = indices->getSize() / IndexSize(indexType);
    context_->IASetIndexBuffer(ib, IndexFormat(indexType), 0);
    if (instanceCount)
      context_->DrawIndexedInstanced(indexCount, instanceCount, 0, 0, 0);
    else
      context_->DrawIndexed(indexCount, 0, 0);
  } else if (instanceCount) {
    context_->DrawInstanced(vertexCount, instanceCount, 0, 0);
  } else {
    context_->Draw(vertexCount, 0);
  }
  // Unbinds everything again, including any stream-output target. Direct3D 11 does not allow a
  // buffer to be input and output at once, so a buffer left bound here would get in the way of its
  // next use in the other role.
  ID3D11Buffer* none = nullptr;
  const UINT zero = 0;
  context_->IASetVertexBuffers(0, 1, &none, &zero, &zero);
  context_->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
  context_->SOSetTargets(1, &none, &zero);
}

// Draws a buffer filled by stream output. DrawAuto gets the vertex count from the amount the GPU
// wrote, so the CPU never needs to know it; the offset only moves the start of the binding.
void CD3D11Driver::drawAuto(IHardwareBuffer* vertices, u32 vertexType, u32 primitiveType, u32 vertexByteOffset) {
  const D3D11_PRIMITIVE_TOPOLOGY topology = GpuTopology(primitiveType);
  CD3D11VertexDeclaration* decl = nullptr;
  if (topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED || !bindGpuBuffers(vertices, vertexType, vertexByteOffset, &decl))
    return;
  context_->IASetPrimitiveTopology(topology);
  context_->DrawAuto();
  // The same unbinding as in drawHardwareBuffers, so that the buffer can be a stream-output target
  // next.
  ID3D11Buffer* none = nullptr;
  const UINT zero = 0;
  context_->IASetVertexBuffers(0, 1, &none, &zero, &zero);
  context_->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
  context_->SOSetTargets(1, &none, &zero);
}

// Runs GPU buffers through the 2D path: it binds them here and passes null arrays to drawDynamic,
// which then uploads nothing and keeps these bindings.
void CD3D11Driver::drawDynamicBuffers(IHardwareBuffer* vertices, IHardwareBuffer* indices, u32 vertexType,
                                      u32 primitiveType, u32 indexType, u32, u32 vertexByteOffset) {
  CD3D11VertexDeclaration* decl = getVertexDeclaration(vertexType);
  ID3D11Buffer* vb = BufferOf(vertices);
  if (!context_ || !decl || !vb || decl->getPitch() == 0) return;
  const u32 vertexCount = vertices->getSize() / decl->getPitch();
  const UINT stride = decl->getPitch(), off = vertexByteOffset;
  context_->IASetVertexBuffers(0, 1, &vb, &stride, &off);
  ID3D11Buffer* ib = BufferOf(indices);
  if (ib) context_->IASetIndexBuffer(ib, IndexFormat(indexType), 0);
  // The small index buffer may just have been replaced in the index slot, so the next small quad
  // has to bind it again.
  smallIndicesResident_ = false;
  // The count takes the vertices as quads of four, two triangles each: 400 vertices give 200
  // triangles, which as EPT_TRIANGLES read 600 indices.
  drawDynamic(nullptr, vertexCount, nullptr, (vertexCount / 4) * 2, vertexType, primitiveType, indexType, false,
              ib != nullptr);
}

// --- mesh-buffer links -----------------------------------------------------------
CD3D11Driver::SHWBufferLink_d3d11::~SHWBufferLink_d3d11() {
  if (vertexBuffer) vertexBuffer->Release();
  if (indexBuffer) indexBuffer->Release();
}

// Copies the mesh buffer's change ids and mapping hints into a new link and fills its GPU buffers
// at once. Null is returned, and the link deleted, if either upload fails, for instance for a mesh
// buffer without indices.
CNullDriver::SHWBufferLink* CD3D11Driver::createHardwareBuffer(const scene::IMeshBuffer* mb) {
  if (!mb || !device_) return nullptr;
  auto* link = new SHWBufferLink_d3d11(mb);
  hwBufferLinks_[mb] = link;
  link->ChangedID_Vertex = mb->getChangedID_Vertex();
  link->ChangedID_Index = mb->getChangedID_Index();
  link->Mapped_Vertex = mb->getHardwareMappingHint_Vertex();
  link->Mapped_Index = mb->getHardwareMappingHint_Index();
  // The ids already match at this point; the upload still happens because updateHardwareBuffer
  // also checks for missing buffers.
  if (!updateHardwareBuffer(link)) {
    deleteHardwareBuffer(link);
    return nullptr;
  }
  return link;
}

// Uploads only what changed: vertices and indices have separate change ids, so moving vertices
// does not resend the indices. A missing buffer is uploaded whatever its id says.
bool CD3D11Driver::updateHardwareBuffer(SHWBufferLink* base) {
  auto* link = static_cast<SHWBufferLink_d3d11*>(base);
  const scene::IMeshBuffer* mb = link->MeshBuffer;
  if (!mb || !device_) return false;
  // Fills a buffer in place when the data fits and otherwise makes a new one of exactly that size.
  // After shrinking from 3600 to 1800 bytes, the buffer and its capacity stay at 3600 and only the
  // first 1800 bytes are written. Empty data counts as failure.
  auto upload = [&](const void* data, u32 size, UINT bind, ID3D11Buffer** buffer, u32* capacity) {
    if (!data || size == 0) return false;
    if (*buffer && *capacity >= size) {
      // Large enough: only the new data is written.
      const D3D11_BOX box{0, 0, 0, size, 1, 1};
      context_->UpdateSubresource(*buffer, 0, &box, data, 0, 0);
      return true;
    }
    if (*buffer) {
      (*buffer)->Release();
      *buffer = nullptr;
      *capacity = 0;
    }
    // Default usage keeps the data out of reach of Map, which is why the branch above goes through
    // UpdateSubresource.
    D3D11_BUFFER_DESC d{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    if (FAILED(device_->CreateBuffer(&d, &init, buffer)) || !*buffer) return false;
    *capacity = size;
    return true;
  };
  if (link->ChangedID_Vertex != mb->getChangedID_Vertex() || !link->vertexBuffer) {
    link->ChangedID_Vertex = mb->getChangedID_Vertex();
    if (!upload(mb->getVertices(), VertexPitch(mb->getVertexType()) * mb->getVertexCount(), D3D11_BIND_VERTEX_BUFFER,
                &link->vertexBuffer, &link->vertexBufferSize))
      return false;
  }
  if (link->ChangedID_Index != mb->getChangedID_Index() || !link->indexBuffer) {
    link->ChangedID_Index = mb->getChangedID_Index();
    if (!upload(mb->getIndices(), IndexSize(mb->getIndexType()) * mb->getIndexCount(), D3D11_BIND_INDEX_BUFFER,
                &link->indexBuffer, &link->indexBufferSize))
      return false;
  }
  return true;
}

// Brings the link up to date, binds its buffers and sends null arrays down the ordinary 3D path.
// The material is thus applied just as for vertices from memory.
void CD3D11Driver::drawHardwareBuffer(SHWBufferLink* base) {
  auto* link = static_cast<SHWBufferLink_d3d11*>(base);
  if (!link || !context_ || !updateHardwareBuffer(link)) return;
  link->LastUsed = 0;
  const scene::IMeshBuffer* mb = link->MeshBuffer;
  const UINT stride = VertexPitch(mb->getVertexType()), zero = 0;
  context_->IASetVertexBuffers(0, 1, &link->vertexBuffer, &stride, &zero);
  context_->IASetIndexBuffer(link->indexBuffer, IndexFormat(mb->getIndexType()), 0);
  // Tells drawThroughRenderer that indices exist although the pointer is null. It has to be
  // cleared right after the draw, or a later draw without indices would be taken for an indexed
  // one.
  meshIndicesBound_ = true;
  // Links are drawn as triangle lists: 300 indices become 100 triangles here and 300 indices again
  // in MakePlan.
  drawVertexPrimitiveList(nullptr, mb->getVertexCount(), nullptr, mb->getIndexCount() / 3, mb->getVertexType(),
                          scene::EPT_TRIANGLES, mb->getIndexType());
  meshIndicesBound_ = false;
  ID3D11Buffer* none = nullptr;
  context_->IASetVertexBuffers(0, 1, &none, &zero, &zero);
  context_->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
}

// --- 2D -----------------------------------------------------------------------------
namespace {
// The quad of a 2D image: destRect's corners in target pixels with sourceRect's
// texture coordinates, one colour per corner (white without colours).
void ImageQuad(S3DVertex (&v)[4], const core::dimension2d<u32>& target, const ITexture* texture,
               const core::rect<s32>& destRect, const core::rect<s32>& sourceRect, const SColor* const colors) {
  // Texture coordinates are relative to the original size, because source rectangles are given in
  // pixels of the original picture. A side of 0 gives coordinates of 0 instead of a division by
  // zero.
  const core::dimension2d<u32>& ts = texture->getOriginalSize();
  const f32 iw = ts.Width ? 1.0f / ts.Width : 0.0f, ih = ts.Height ? 1.0f / ts.Height : 0.0f;
  const f32 u0 = sourceRect.UpperLeftCorner.X * iw, v0 = sourceRect.UpperLeftCorner.Y * ih,
            u1 = sourceRect.LowerRightCorner.X * iw, v1 = sourceRect.LowerRightCorner.Y * ih;
  const f32 x0 = f32(destRect.UpperLeftCorner.X), y0 = f32(destRect.UpperLeftCorner.Y),
            x1 = f32(destRect.LowerRightCorner.X), y1 = f32(destRect.LowerRightCorner.Y);
  const SColor white(0xFFFFFFFF);
  const SColor c[4] = {colors ? colors[0] : white, colors ? colors[1] : white, colors ? colors[2] : white,
                       colors ? colors[3] : white};
  // Clockwise from the upper left corner, as kQuadIndices expects; the four colours are taken in
  // the same order.
  v[0] = Vertex2D(x0, y0, target, c[0], u0, v0);
  v[1] = Vertex2D(x1, y0, target, c[1], u1, v0);
  v[2] = Vertex2D(x1, y1, target, c[2], u1, v1);
  v[3] = Vertex2D(x0, y1, target, c[3], u0, v1);
}

// Trims a quad at `p` of `extent` and its source at `sp` alike against [lo, hi)
// on one axis; false when nothing of it is left.
bool TrimAxis(s32& p, s32& sp, s32& extent, s32 lo, s32 hi) {
  // Moving position and source by the same amount works only for quads drawn at one texel per
  // pixel. For p = -10, sp = 0, extent = 50 against [0, 30) this gives p = 0, sp = 10, extent =
  // 40, and the next step cuts the extent to 30.
  if (p < lo) {
    extent -= lo - p;
    sp += lo - p;
    p = lo;
  }
  if (p + extent > hi) extent -= p + extent - hi;
  return extent >= 1;
}

// Both axes against the rectangle from `lo` to `hi`.
bool TrimQuad(core::position2d<s32>& pos, core::position2d<s32>& src, core::dimension2d<s32>& size,
              const core::position2d<s32>& lo, const core::position2d<s32>& hi) {
  return TrimAxis(pos.X, src.X, size.Width, lo.X, hi.X) && TrimAxis(pos.Y, src.Y, size.Height, lo.Y, hi.Y);
}
}  // namespace

// Sets only the type, the first two textures and the premultiplied flag. All other fields of
// currentMaterial_ keep what the previous draw left, so callers must set the layer fields they
// depend on before drawing.
void CD3D11Driver::prepareTechnique(u32 technique, ITexture* stage0) {
  currentMaterial_.MaterialType = static_cast<E_MATERIAL_TYPE>(twoDMaterialIds_[technique]);
  currentTextures_[0] = stage0;
  currentTextures_[1] = nullptr;
  SetPremultipliedAlpha(currentMaterial_, PremultipliedAlpha(overrideMaterial2D_));
}

// Draws a part of a texture at its own size. The quad is trimmed on the CPU, first by the clip
// rectangle and then by the target, so no scissor state is needed and a quad wholly outside costs
// no draw.
void CD3D11Driver::draw2DImage(const ITexture* texture, const core::position2d<s32>& destPos,
                               const core::rect<s32>& sourceRect, const core::rect<s32>* clipRect, SColor color,
                               bool) {
  if (!texture || texture->getDriverType() != EDT_DIRECT3D11) return;
  // A reversed rectangle is refused here; an empty one passes and is dropped by the trimming
  // against the target, which wants at least one pixel per axis.
  if (sourceRect.LowerRightCorner.X < sourceRect.UpperLeftCorner.X ||
      sourceRect.LowerRightCorner.Y < sourceRect.UpperLeftCorner.Y)
    return;
  core::position2d<s32> pos = destPos;
  core::position2d<s32> srcPos = sourceRect.UpperLeftCorner;
  core::dimension2d<s32> size(sourceRect.getWidth(), sourceRect.getHeight());
  if (clipRect && !TrimQuad(pos, srcPos, size, clipRect->UpperLeftCorner, clipRect->LowerRightCorner)) return;
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  const core::position2d<s32> targetEnd(s32(target.Width), s32(target.Height));
  if (!TrimQuad(pos, srcPos, size, core::position2d<s32>(0, 0), targetEnd)) return;
  const core::dimension2d<u32>& ts = texture->getOriginalSize();
  const f32 iw = ts.Width ? 1.0f / ts.Width : 0.0f, ih = ts.Height ? 1.0f / ts.Height : 0.0f;
  const f32 u0 = srcPos.X * iw, v0 = srcPos.Y * ih, u1 = (srcPos.X + size.Width) * iw,
            v1 = (srcPos.Y + size.Height) * ih;
  const f32 x0 = f32(pos.X), y0 = f32(pos.Y), x1 = f32(pos.X + size.Width), y1 = f32(pos.Y + size.Height);
  const S3DVertex v[4] = {Vertex2D(x0, y0, target, color, u0, v0), Vertex2D(x1, y0, target, color, u1, v0),
                          Vertex2D(x1, y1, target, color, u1, v1), Vertex2D(x0, y1, target, color, u0, v1)};
  prepareTechnique(kTechVertexAlpha, const_cast<ITexture*>(texture));
  SMaterialLayer& l0 = currentMaterial_.TextureLayer[0];
  l0.TextureWrapU = l0.TextureWrapV = ETC_CLAMP;
  // Texels map one to one to pixels, so filtering could only blur; it is switched off explicitly
  // because an earlier draw may have left it on.
  l0.BilinearFilter = l0.TrilinearFilter = false;
  currentMaterial_.TextureLayer[1].TextureWrapU = currentMaterial_.TextureLayer[1].TextureWrapV = ETC_CLAMP;
  drawDynamicPrimitives(v, 4, kQuadIndices, 2, EVT_STANDARD, scene::EPT_TRIANGLES, EIT_16BIT, true);
}

void CD3D11Driver::draw2DImage(const ITexture* texture, const core::rect<s32>& destRect,
                               const core::rect<s32>& sourceRect, const core::rect<s32>*, const SColor* const colors,
                               bool) {
  // The clip rectangle is not used: the quad is drawn whole.
  if (!texture || texture->getDriverType() != EDT_DIRECT3D11) return;
  // Stretches the source over destRect, so TrimQuad, which assumes equal sizes, could not be used
  // on it.
  S3DVertex v[4];
  ImageQuad(v, getCurrentRenderTargetSize(), texture, destRect, sourceRect, colors);
  prepareTechnique(kTechVertexAlpha, const_cast<ITexture*>(texture));
  SMaterialLayer& l0 = currentMaterial_.TextureLayer[0];
  // Scaling makes filtering matter, so the filters, LOD bias and texture matrix come from the 2D
  // override material. Wrapping is still forced to clamp, which keeps the opposite edge from
  // bleeding in.
  const SMaterialLayer& from = overrideMaterial2D_.TextureLayer[0];
  l0.BilinearFilter = from.BilinearFilter;
  l0.TrilinearFilter = from.TrilinearFilter;
  l0.AnisotropicFilter = from.AnisotropicFilter;
  l0.LODBias = from.LODBias;
  l0.setTextureMatrix(from.getTextureMatrix());
  l0.TextureWrapU = l0.TextureWrapV = ETC_CLAMP;
  currentMaterial_.TextureLayer[1].TextureWrapU = currentMaterial_.TextureLayer[1].TextureWrapV = ETC_CLAMP;
  currentMaterial_.AntiAliasing = EAAM_SIMPLE;
  drawDynamicPrimitives(v, 4, kQuadIndices, 2, EVT_STANDARD, scene::EPT_TRIANGLES, EIT_16BIT, true);
}

// Draws with the caller's whole material instead of a 2D technique. currentMaterial_ is
// overwritten and not restored. The first texture is required, since its size gives the texture
// coordinates.
void CD3D11Driver::draw2DImageWithMaterial(const SMaterial& material, const core::rect<s32>& destRect,
                                           const core::rect<s32>& sourceRect, const core::rect<s32>*,
                                           const SColor* const colors) {
  ITexture* t0 = material.getTexture(0);
  if (!t0) return;
  S3DVertex v[4];
  ImageQuad(v, getCurrentRenderTargetSize(), t0, destRect, sourceRect, colors);
  currentMaterial_ = material;
  for (u32 i = 0; i < 2; ++i) {
    ITexture* t = material.getTexture(i);
    // A texture of another driver becomes an empty slot, while the quad itself is still drawn.
    currentTextures_[i] = t && t->getDriverType() == EDT_DIRECT3D11 ? t : nullptr;
  }
  currentTextures_[2] = nullptr;
  drawDynamicPrimitives(v, 4, kQuadIndices, 2, EVT_STANDARD, scene::EPT_TRIANGLES, EIT_16BIT, true);
}

void CD3D11Driver::draw2DImageFullTarget(ITexture* texture) {
  // Works only while a texture is the render target; with none set there is no size to fill and
  // nothing is drawn.
  if (!texture || !currentRenderTargetTexture_) return;
  const core::dimension2d<u32>& t = currentRenderTargetTexture_->getSize();
  const core::dimension2d<u32>& s = texture->getOriginalSize();
  draw2DImage(texture, core::rect<s32>(0, 0, s32(t.Width), s32(t.Height)),
              core::rect<s32>(0, 0, s32(s.Width), s32(s.Height)));
}

// Collects many quads of one texture into a single draw. Unlike the other 2D image methods it uses
// the 3D path with 2D transformations, so its vertices are plain pixel positions without a target
// size. Positions and rectangles are matched by index and the longer array's surplus is ignored.
void CD3D11Driver::draw2DImageBatch(const ITexture* texture, const core::array<core::position2d<s32>>& positions,
                                    const core::array<core::rect<s32>>& sourceRects, const core::rect<s32>* clipRect,
                                    SColor color, bool useAlphaChannelOfTexture) {
  if (!texture || texture->getDriverType() != EDT_DIRECT3D11 || !context_) return;
  currentTextures_[1] = nullptr;
  currentTextures_[0] = const_cast<ITexture*>(texture);
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  const core::dimension2d<u32>& ts = texture->getOriginalSize();
  const f32 iw = ts.Width ? 1.0f / ts.Width : 0.0f, ih = ts.Height ? 1.0f / ts.Height : 0.0f;
  // 16-bit indices: at most 16383 quads per call.
  const u32 n = std::min({positions.size(), sourceRects.size(), 16383u});
  std::vector<S3DVertex> v;
  std::vector<u16> idx;
  v.reserve(n * 4);
  idx.reserve(n * 6);
  for (u32 i = 0; i < n; ++i) {
    core::position2d<s32> pos = positions[i];
    core::position2d<s32> src = sourceRects[i].UpperLeftCorner;
    core::dimension2d<s32> size(sourceRects[i].getWidth(), sourceRects[i].getHeight());
    if (size.Width < 1 || size.Height < 1) continue;
    if (clipRect && !TrimQuad(pos, src, size, clipRect->UpperLeftCorner, clipRect->LowerRightCorner)) continue;
    if (!TrimQuad(pos, src, size, core::position2d<s32>(0, 0),
                  core::position2d<s32>(s32(target.Width), s32(target.Height))))
      continue;
    const f32 x0 = f32(pos.X), y0 = f32(pos.Y), x1 = f32(pos.X + size.Width), y1 = f32(pos.Y + size.Height);
    const f32 u0 = src.X * iw, v0 = src.Y * ih, u1 = (src.X + size.Width) * iw, v1 = (src.Y + size.Height) * ih;
    // The base counts the vertices kept so far, not i, because skipped quads add none. With 16383
    // quads there are 65532 vertices, so the highest index, 65531, still fits 16 bits.
    const u16 b = u16(v.size());
    v.emplace_back(x0, y0, 0.0f, 0.0f, 0.0f, 0.0f, color, u0, v0);
    v.emplace_back(x1, y0, 0.0f, 0.0f, 0.0f, 0.0f, color, u1, v0);
    v.emplace_back(x1, y1, 0.0f, 0.0f, 0.0f, 0.0f, color, u1, v1);
    v.emplace_back(x0, y1, 0.0f, 0.0f, 0.0f, 0.0f, color, u0, v1);
    for (u16 k : kQuadIndices) idx.push_back(u16(b + k));
  }
  // Leaves before the material and transformations are touched, so a fully clipped batch has
  // nothing to put back.
  if (v.empty()) return;
  currentMaterial_ = initMaterial2D_;
  if (useAlphaChannelOfTexture) {
    currentMaterial_.MaterialType = EMT_TRANSPARENT_ALPHA_CHANNEL;
    currentMaterial_.setTexture(0, const_cast<ITexture*>(texture));
  }
  // The 2D transformations, put back afterwards so the scene keeps its own.
  const core::matrix4 saved[3] = {transforms3D_[ETS_WORLD], transforms3D_[ETS_VIEW], transforms3D_[ETS_PROJECTION]};
  // Together these turn pixels into clip space: x becomes 2(x - 0.5) / width - 1, and y is negated
  // because pixel rows grow downwards. On a target 800 wide, x = 0.5 maps to -1 and x = 400.5 to
  // 0.
  core::matrix4 view, projection;
  view.setTranslation(core::vector3df(-0.5f, -0.5f, 0.0f));
  projection.makeIdentity();
  projection[0] = 2.0f / f32(std::max(1u, target.Width));
  projection[5] = -2.0f / f32(std::max(1u, target.Height));
  projection[10] = 0.5f;
  projection[12] = -1.0f;
  projection[13] = 1.0f;
  setTransform(ETS_WORLD, core::IdentityMatrix);
  setTransform(ETS_VIEW, view);
  setTransform(ETS_PROJECTION, projection);
  // The material change is done by hand, as drawThroughRenderer is told below not to apply one:
  // the old renderer is released only if the type differs, and then the new one is set.
  const u32 type = u32(currentMaterial_.MaterialType), lastType = u32(lastMaterial_.MaterialType);
  if (lastType != type && lastType < renderers_.size()) renderers_[lastType].renderer->OnUnsetMaterial();
  if (type < renderers_.size())
    renderers_[type].renderer->OnSetMaterial(currentMaterial_, lastMaterial_, forceFullApply_, this);
  bool vertexAlpha = false, textureAlpha = false;
  if (type == EMT_ONETEXTURE_BLEND) {
    u32 bits;
    // The blend settings are packed as bits inside a float, so they are copied out rather than
    // converted. Bits 12 to 15 give the alpha source: 0x3000 yields 3, which means both vertex and
    // texture alpha.
    std::memcpy(&bits, &currentMaterial_.MaterialTypeParam, 4);
    const u32 source = (bits >> 12) & 0xF;
    vertexAlpha = (source & 1) != 0;
    textureAlpha = (source & 2) != 0;
  } else if (type < 24) {
    vertexAlpha = type == EMT_TRANSPARENT_VERTEX_ALPHA;
    textureAlpha = type == EMT_TRANSPARENT_ALPHA_CHANNEL;
  }
  enter2DMode(vertexAlpha, true, textureAlpha);
  stateObjectsDirty_ = true;  // the 2D descriptions are bound by the draw below
  bool drawn = type < renderers_.size() ? renderers_[type].renderer->OnRender(this, EVT_STANDARD) : true;
  if (drawn)
    drawThroughRenderer(v.data(), u32(v.size()), idx.data(), u32(idx.size() / 3), EVT_STANDARD, scene::EPT_TRIANGLES,
                        EIT_16BIT, false);
  // Recorded so that the next material change compares with what was really set and releases the
  // right renderer.
  lastMaterial_ = currentMaterial_;
  setTransform(ETS_WORLD, saved[0]);
  setTransform(ETS_VIEW, saved[1]);
  setTransform(ETS_PROJECTION, saved[2]);
}

void CD3D11Driver::draw2DRectangle(const core::rect<s32>& pos, SColor colorLeftUp, SColor colorRightUp,
                                   SColor colorLeftDown, SColor colorRightDown, const core::rect<s32>* clip) {
  core::rect<s32> r = pos;
  // The corner colours are not recomputed for the clipped part: the full gradient is squeezed into
  // what remains.
  if (clip) r.clipAgainst(*clip);
  if (r.getWidth() <= 0 || r.getHeight() <= 0) return;
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  const f32 x0 = f32(r.UpperLeftCorner.X), y0 = f32(r.UpperLeftCorner.Y), x1 = f32(r.LowerRightCorner.X),
            y1 = f32(r.LowerRightCorner.Y);
  // The parameters go row by row but the vertices go around the edge, so the right lower colour
  // comes before the left lower one.
  const S3DVertex v[4] = {Vertex2D(x0, y0, target, colorLeftUp, 0, 0), Vertex2D(x1, y0, target, colorRightUp, 1, 0),
                          Vertex2D(x1, y1, target, colorRightDown, 1, 1),
                          Vertex2D(x0, y1, target, colorLeftDown, 0, 1)};
  prepareTechnique(kTechVertexColor, nullptr);
  drawDynamicPrimitives(v, 4, kQuadIndices, 2, EVT_STANDARD, scene::EPT_TRIANGLES, EIT_16BIT, true);
}

// The line is not clipped here. As in draw3DLine, the count of 2 passed below is the number of
// indices and makes one line.
void CD3D11Driver::draw2DLine(const core::position2d<s32>& start, const core::position2d<s32>& end, SColor color) {
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  const S3DVertex v[2] = {Vertex2D(f32(start.X), f32(start.Y), target, color, 0, 0),
                          Vertex2D(f32(end.X), f32(end.Y), target, color, 1, 1)};
  const u16 idx[2] = {0, 1};
  prepareTechnique(kTechVertexColor, nullptr);
  drawDynamicPrimitives(v, 2, idx, 2, EVT_STANDARD, scene::EPT_LINES, EIT_16BIT, false);
}

void CD3D11Driver::drawPixel(u32 x, u32 y, const SColor& color) {
  // One point at the pixel's centre in the 2D convention, over the whole target.
  const core::rect<s32> saved = viewPort_;
  // The viewport is widened to the target because the position is relative to all of it; a smaller
  // viewport would shift and scale the point. The saved one is put back after the draw.
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  setViewPort(core::rect<s32>(0, 0, s32(target.Width), s32(target.Height)));
  const S3DVertex v = Vertex2D(f32(x) + 0.5f, f32(y) + 0.5f, target, color, 0, 0);
  prepareTechnique(kTechVertexColor, nullTexture_);
  drawDynamicPrimitives(&v, 1, nullptr, 1, EVT_STANDARD, scene::EPT_POINTS, EIT_16BIT, false);
  setViewPort(saved);
}

// Draws the texture nine times, shifted by whole target sizes, so that what leaves one edge comes
// in at the opposite one. On a target 800 wide, a 64-pixel texture at x = 780 also appears from
// -20 to 44.
void CD3D11Driver::draw2DImageTiled3x3(ITexture* texture, const core::position2d<s32>& pos) {
  if (!texture || texture->getDriverType() != EDT_DIRECT3D11) return;
  // The target's size of this call: a later target of another size wraps at its own edges.
  const core::dimension2d<u32>& target = getCurrentRenderTargetSize();
  const core::dimension2d<u32>& ts = texture->getSize();
  const f32 w = f32(target.Width), h = f32(target.Height);
  const f32 x0 = f32(pos.X), y0 = f32(pos.Y), x1 = x0 + f32(ts.Width), y1 = y0 + f32(ts.Height);
  const SColor white(0xFFFFFFFF);
  S3DVertex v[36];
  u16 idx[54];
  static const f32 shifts[9][2] = {{0, 0}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
  for (u32 k = 0; k < 9; ++k) {
    const f32 dx = shifts[k][0] * w, dy = shifts[k][1] * h;
    v[4 * k + 0] = Vertex2D(x0 + dx, y0 + dy, target, white, 0, 0);
    v[4 * k + 1] = Vertex2D(x1 + dx, y0 + dy, target, white, 1, 0);
    v[4 * k + 2] = Vertex2D(x1 + dx, y1 + dy, target, white, 1, 1);
    v[4 * k + 3] = Vertex2D(x0 + dx, y1 + dy, target, white, 0, 1);
    // Each copy uses the quad pattern moved by its four vertices: copy 2 gets 8, 9, 10, 8, 10, 11.
    for (u32 i = 0; i < 6; ++i) idx[6 * k + i] = u16(4 * k + kQuadIndices[i]);
  }
  prepareTechnique(kTechVertexAlpha, texture);
  currentMaterial_.TextureLayer[0].TrilinearFilter = false;
  for (u32 i = 0; i < 2; ++i)
    currentMaterial_.TextureLayer[i].TextureWrapU = currentMaterial_.TextureLayer[i].TextureWrapV = ETC_CLAMP;
  // Although quad is true, 18 triangles exceed the limit of two, so this goes through the growing
  // buffers and ends any run of small quads.
  drawDynamicPrimitives(v, 36, idx, 18, EVT_STANDARD, scene::EPT_TRIANGLES, EIT_16BIT, true);
}

}  // namespace irr::video

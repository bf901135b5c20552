// A context that forwards every call to the device's own context and counts
// what the driver asks of it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/d3d11.h"

// Stands in for a device context so that tests can assert which calls a driver made and with what
// sizes. A forwarded call is first tallied by name through Note and then passed unchanged to the
// inner context, so rendering goes on as it would without the recorder. Draws, buffer maps,
// subresource updates and the bindings of slot 0 leave extra detail beside the tally. A test
// usually calls Reset, lets the driver work, and then reads the containers directly or through
// Count. The identity and lifetime methods at the top are the exception: they leave no trace in
// the tally.
struct RecordingContext : ID3D11DeviceContext {
  // One record per explicit draw. The kind of count that a call does not use stays 0 and a draw
  // without instancing has 1 instance, so Draw(6, 0) gives {6, 0, 1}. Counts are per instance and
  // are not multiplied by the instances.
  struct DrawCall {
    UINT vertices, indices, instances;
  };
  // One record per UpdateSubresource. The target is a plain pointer without a reference, meant for
  // comparing identity, so it must not be dereferenced once the resource may be gone.
  struct Update {
    ID3D11Resource* target;
    UINT bytes;
  };
  // Stores the pointer without taking a reference, so the wrapped context has to outlive the
  // recorder. It is dereferenced on each forwarded call and must not be null.
  explicit RecordingContext(ID3D11DeviceContext* c) : inner(c) {}
  // Starts a new measuring window by emptying the four containers. The inner context is not
  // touched, so its bindings stay, and lastSampler0 and lastVertexBuffer keep their values too.
  void Reset() {
    calls.clear();
    mapsBySize.clear();
    draws.clear();
    updates.clear();
  }
  // Looks the name up with find rather than operator[], which keeps the method const and adds no
  // entry for a name that was never called. The spelling must match the string given to Note
  // exactly, since an unknown name also reads as 0.
  int Count(const std::string& name) const {
    auto it = calls.find(name);
    return it == calls.end() ? 0 : it->second;
  }
  // Sums the four input assembler setters and leaves out the IAGet calls. Two IASetVertexBuffers
  // and one IASetInputLayout give 3, which lets a test check that redundant state is not set
  // again.
  int InputAssemblerCalls() const {
    return Count("IASetPrimitiveTopology") + Count("IASetInputLayout") + Count("IASetVertexBuffers") +
           Count("IASetIndexBuffer");
  }

  // The query goes to the inner context, so an interface obtained here belongs to that context,
  // and calls made through it are not recorded.
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner->QueryInterface(iid, out); }
  // References are not counted: AddRef and Release both answer 1 and neither destroys anything.
  // The recorder lives as long as its C++ owner keeps it, whatever the driver releases.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void GetDevice(ID3D11Device** device) override { inner->GetDevice(device); }
  void VSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) override { Note("VSSetConstantBuffers"); inner->VSSetConstantBuffers(start, n, buffers); }
  void VSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) override { Note("VSSetShaderResources"); inner->VSSetShaderResources(start, n, views); }
  void VSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) override { Note("VSSetSamplers"); inner->VSSetSamplers(start, n, samplers); }
  void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) override { Note("VSSetShader"); inner->VSSetShader(shader, inst, ninst); }
  void GSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) override { Note("GSSetConstantBuffers"); inner->GSSetConstantBuffers(start, n, buffers); }
  void GSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) override { Note("GSSetShaderResources"); inner->GSSetShaderResources(start, n, views); }
  void GSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) override { Note("GSSetSamplers"); inner->GSSetSamplers(start, n, samplers); }
  void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) override { Note("GSSetShader"); inner->GSSetShader(shader, inst, ninst); }
  void PSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) override { Note("PSSetConstantBuffers"); inner->PSSetConstantBuffers(start, n, buffers); }
  void PSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) override { Note("PSSetShaderResources"); inner->PSSetShaderResources(start, n, views); }
  void PSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) override {
    Note("PSSetSamplers");
    // The array begins at slot start, so its first element is slot 0's sampler just when start is
    // 0. The n > 0 test keeps an empty call from reading the array. A call with start 2 leaves the
    // remembered sampler alone.
    if (start == 0 && n > 0) lastSampler0 = samplers[0];
    inner->PSSetSamplers(start, n, samplers);
  }
  void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* inst, UINT ninst) override { Note("PSSetShader"); inner->PSSetShader(shader, inst, ninst); }
  // State readbacks are tallied under their own names, apart from the setters. Direct3D adds a
  // reference to each interface it returns here, and the caller has to release it; the recorder
  // keeps none.
  void VSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) override { Note("VSGetConstantBuffers"); inner->VSGetConstantBuffers(start, n, buffers); }
  void VSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) override { Note("VSGetShaderResources"); inner->VSGetShaderResources(start, n, views); }
  void VSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) override { Note("VSGetSamplers"); inner->VSGetSamplers(start, n, samplers); }
  void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** inst, UINT* ninst) override { Note("VSGetShader"); inner->VSGetShader(shader, inst, ninst); }
  void GSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) override { Note("GSGetConstantBuffers"); inner->GSGetConstantBuffers(start, n, buffers); }
  void GSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) override { Note("GSGetShaderResources"); inner->GSGetShaderResources(start, n, views); }
  void GSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) override { Note("GSGetSamplers"); inner->GSGetSamplers(start, n, samplers); }
  void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** inst, UINT* ninst) override { Note("GSGetShader"); inner->GSGetShader(shader, inst, ninst); }
  void PSGetConstantBuffers(UINT start, UINT n, ID3D11Buffer** buffers) override { Note("PSGetConstantBuffers"); inner->PSGetConstantBuffers(start, n, buffers); }
  void PSGetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView** views) override { Note("PSGetShaderResources"); inner->PSGetShaderResources(start, n, views); }
  void PSGetSamplers(UINT start, UINT n, ID3D11SamplerState** samplers) override { Note("PSGetSamplers"); inner->PSGetSamplers(start, n, samplers); }
  void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** inst, UINT* ninst) override { Note("PSGetShader"); inner->PSGetShader(shader, inst, ninst); }
  void IASetInputLayout(ID3D11InputLayout* layout) override { Note("IASetInputLayout"); inner->IASetInputLayout(layout); }
  void IASetVertexBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers, const UINT* strides, const UINT* offsets) override {
    Note("IASetVertexBuffers");
    // Same rule as for the samplers: the buffer is remembered when the call covers slot 0. Binding
    // null there stores null, while binding slot 1 alone changes nothing.
    if (start == 0 && n > 0) lastVertexBuffer = buffers[0];
    inner->IASetVertexBuffers(start, n, buffers, strides, offsets);
  }
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override { Note("IASetIndexBuffer"); inner->IASetIndexBuffer(buffer, format, offset); }
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override { Note("IASetPrimitiveTopology"); inner->IASetPrimitiveTopology(topology); }
  void IAGetInputLayout(ID3D11InputLayout** layout) override { Note("IAGetInputLayout"); inner->IAGetInputLayout(layout); }
  void IAGetVertexBuffers(UINT start, UINT n, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) override { Note("IAGetVertexBuffers"); inner->IAGetVertexBuffers(start, n, buffers, strides, offsets); }
  void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) override { Note("IAGetIndexBuffer"); inner->IAGetIndexBuffer(buffer, format, offset); }
  void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override { Note("IAGetPrimitiveTopology"); inner->IAGetPrimitiveTopology(topology); }
  void SOSetTargets(UINT n, ID3D11Buffer* const* targets, const UINT* offsets) override { Note("SOSetTargets"); inner->SOSetTargets(n, targets, offsets); }
  void SOGetTargets(UINT n, ID3D11Buffer** targets) override { Note("SOGetTargets"); inner->SOGetTargets(n, targets); }
  void RSSetState(ID3D11RasterizerState* state) override { Note("RSSetState"); inner->RSSetState(state); }
  void RSSetViewports(UINT n, const D3D11_VIEWPORT* viewports) override { Note("RSSetViewports"); inner->RSSetViewports(n, viewports); }
  void RSSetScissorRects(UINT n, const D3D11_RECT* rects) override { Note("RSSetScissorRects"); inner->RSSetScissorRects(n, rects); }
  void RSGetState(ID3D11RasterizerState** state) override { Note("RSGetState"); inner->RSGetState(state); }
  void RSGetViewports(UINT* n, D3D11_VIEWPORT* viewports) override { Note("RSGetViewports"); inner->RSGetViewports(n, viewports); }
  void RSGetScissorRects(UINT* n, D3D11_RECT* rects) override { Note("RSGetScissorRects"); inner->RSGetScissorRects(n, rects); }
  void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* rtvs, ID3D11DepthStencilView* dsv) override { Note("OMSetRenderTargets"); inner->OMSetRenderTargets(n, rtvs, dsv); }
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) override { Note("OMSetBlendState"); inner->OMSetBlendState(state, factor, sampleMask); }
  void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override { Note("OMSetDepthStencilState"); inner->OMSetDepthStencilState(state, stencilRef); }
  void OMGetRenderTargets(UINT n, ID3D11RenderTargetView** rtvs, ID3D11DepthStencilView** dsv) override { Note("OMGetRenderTargets"); inner->OMGetRenderTargets(n, rtvs, dsv); }
  void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sampleMask) override { Note("OMGetBlendState"); inner->OMGetBlendState(state, factor, sampleMask); }
  void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) override { Note("OMGetDepthStencilState"); inner->OMGetDepthStencilState(state, stencilRef); }
  void Draw(UINT vertexCount, UINT startVertex) override {
    Note("Draw");
    draws.push_back({vertexCount, 0, 1});
    inner->Draw(vertexCount, startVertex);
  }
  void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) override {
    Note("DrawIndexed");
    draws.push_back({0, indexCount, 1});
    inner->DrawIndexed(indexCount, startIndex, baseVertex);
  }
  void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT startVertex, UINT startInstance) override {
    Note("DrawInstanced");
    // Per-instance vertices and instances stay separate: DrawInstanced(4, 100, 0, 0) is recorded
    // as {4, 0, 100}, not as 400 vertices.
    draws.push_back({vertexCountPerInstance, 0, instanceCount});
    inner->DrawInstanced(vertexCountPerInstance, instanceCount, startVertex, startInstance);
  }
  void DrawIndexedInstanced(UINT indexCountPerInstance, UINT instanceCount, UINT startIndex, INT baseVertex, UINT startInstance) override {
    Note("DrawIndexedInstanced");
    draws.push_back({0, indexCountPerInstance, instanceCount});
    inner->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndex, baseVertex, startInstance);
  }
  // Adds to the tally but not to draws, because the vertex count comes from the stream output
  // buffer and is not an argument. Count("DrawAuto") is the way to see it.
  void DrawAuto() override { Note("DrawAuto"); inner->DrawAuto(); }
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) override {
    Note("Map");
    D3D11_RESOURCE_DIMENSION dim{};
    // The dimension has to be known before the cast below, since a texture is not an ID3D11Buffer.
    // The resource is dereferenced here, so it must not be null.
    resource->GetType(&dim);
    if (dim == D3D11_RESOURCE_DIMENSION_BUFFER) {
      D3D11_BUFFER_DESC d;
      static_cast<ID3D11Buffer*>(resource)->GetDesc(&d);
      // Keyed by the full size of the buffer, not by the part written: two maps of a 256-byte
      // buffer make mapsBySize[256] equal 2. It is counted before the inner Map runs, so a map
      // that fails counts as well. Texture maps appear in the call tally alone.
      ++mapsBySize[d.ByteWidth];
    }
    return inner->Map(resource, subresource, type, flags, mapped);
  }
  void Unmap(ID3D11Resource* resource, UINT subresource) override { Note("Unmap"); inner->Unmap(resource, subresource); }
  void UpdateSubresource(ID3D11Resource* dst, UINT dstSubresource, const D3D11_BOX* box, const void* data, UINT rowPitch, UINT depthPitch) override {
    Note("UpdateSubresource");
    // For a buffer the box is measured in bytes, so a box from 64 to 192 records 128. For a
    // texture the same difference is a width in texels. Without a box the whole subresource is
    // replaced and 0 is recorded, so 0 does not mean that nothing was written.
    updates.push_back({dst, box ? box->right - box->left : 0});
    inner->UpdateSubresource(dst, dstSubresource, box, data, rowPitch, depthPitch);
  }
  void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override { Note("CopyResource"); inner->CopyResource(dst, src); }
  void CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ, ID3D11Resource* src, UINT srcSubresource, const D3D11_BOX* srcBox) override { Note("CopySubresourceRegion"); inner->CopySubresourceRegion(dst, dstSubresource, dstX, dstY, dstZ, src, srcSubresource, srcBox); }
  void ResolveSubresource(ID3D11Resource* dst, UINT dstSubresource, ID3D11Resource* src, UINT srcSubresource, DXGI_FORMAT format) override { Note("ResolveSubresource"); inner->ResolveSubresource(dst, dstSubresource, src, srcSubresource, format); }
  void GenerateMips(ID3D11ShaderResourceView* view) override { Note("GenerateMips"); inner->GenerateMips(view); }
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override { Note("ClearRenderTargetView"); inner->ClearRenderTargetView(view, color); }
  void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, std::uint8_t stencil) override { Note("ClearDepthStencilView"); inner->ClearDepthStencilView(view, flags, depth, stencil); }
  void Begin(ID3D11Asynchronous* async) override { Note("Begin"); inner->Begin(async); }
  void End(ID3D11Asynchronous* async) override { Note("End"); inner->End(async); }
  // Each poll counts, so a query asked three times before its result is ready adds 3. The inner
  // result is returned as is, because the caller needs it to tell ready from pending.
  HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) override { Note("GetData"); return inner->GetData(async, data, size, flags); }
  void ClearState() override { Note("ClearState"); inner->ClearState(); }
  void Flush() override { Note("Flush"); inner->Flush(); }
  void DiscardView(ID3D11View* view) override { Note("DiscardView"); inner->DiscardView(view); }
  ID3D11DeviceContext* inner;
  std::map<std::string, int> calls;
  std::map<UINT, int> mapsBySize;  // buffer maps by the buffer's size
  std::vector<DrawCall> draws;
  std::vector<Update> updates;
  // A borrowed pointer for comparison, null until a call covers slot 0. The same holds for
  // lastVertexBuffer.
  ID3D11SamplerState* lastSampler0 = nullptr;
  ID3D11Buffer* lastVertexBuffer = nullptr;

 private:
  // operator[] creates a missing entry with the value 0, so the first call of a name makes it 1. A
  // new forwarding method needs its own Note call, or Count will report 0 for it.
  void Note(const char* name) { ++calls[name]; }
};

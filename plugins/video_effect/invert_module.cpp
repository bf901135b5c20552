/*
 * Draws a frame in one or two full-screen passes on a Direct3D 11 device: a colour pass and, when
 * the parameter block asks for it, a sharpen pass fed through an intermediate texture. Initialize
 * has to succeed before Render, and ReleaseDeviceResources has to run before moving to another
 * device. Parameter changes arrive on the application's thread, where OnParamsChanged copies them
 * into constants_ and sets dirty_; the next Render uploads them. constantsMutex_ guards that
 * hand-over, while the block's own changedLock guards attaching, detaching and the frame hook.
 */
#include "plugins/video_effect/invert_module.h"

#include <atomic>
#include <cstring>

namespace vp::ve {

// The passes' GLSL, built into the library from assets/shaders.
extern const char* const kVideoAdjustVert;
extern const char* const kVideoAdjustFrag;
extern const char* const kSharpenVert;
extern const char* const kSharpenFrag;

namespace {

// Must match kLayout byte for byte: four position floats take 16 bytes, so the texture coordinate
// starts at offset 16 and a vertex takes 24.
struct QuadVertex {
  float position[4];
  float texcoord[2];
};
static_assert(sizeof(QuadVertex) == 24);

// Drawn as a triangle strip in the order top left, top right, bottom left, bottom right, so two
// triangles cover the target. Clip space has y pointing up and texture space has v pointing down,
// which is why y = 1 goes with v = 0.
constexpr QuadVertex kQuad[4] = {
    {{-1, 1, 0.5f, 1}, {0, 0}},
    {{1, 1, 0.5f, 1}, {1, 0}},
    {{-1, -1, 0.5f, 1}, {0, 1}},
    {{1, -1, 0.5f, 1}, {1, 1}},
};

const D3D11_INPUT_ELEMENT_DESC kLayout[2] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// The array slice a view of `subresource` shows; false for a texture that is
// not an array (a plain 2D view).
bool ArraySliceOf(ID3D11Texture2D* tex, UINT subresource, UINT* slice) {
  D3D11_TEXTURE2D_DESC td{};
  tex->GetDesc(&td);
  if (td.ArraySize <= 1) return false;
  // Subresources are numbered mip by mip within each slice, so dividing by the mip count gives the
  // slice: with 4 mips, subresource 9 is slice 2. The remainder, the mip level, is dropped because
  // the views below show mip 0.
  const UINT mips = td.MipLevels ? td.MipLevels : 1;
  *slice = subresource / mips;
  return true;
}

HRESULT MakeSrv(ID3D11Device* dev, ID3D11Texture2D* tex, UINT subresource, ID3D11ShaderResourceView** view) {
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  UINT slice = 0;
  if (!ArraySliceOf(tex, subresource, &slice)) {
    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    d.Texture2D = {0, 1};
  } else {
    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
    d.Texture2DArray = {0, 1, slice, 1};
  }
  return dev->CreateShaderResourceView(tex, &d, view);
}

HRESULT MakeRtv(ID3D11Device* dev, ID3D11Texture2D* tex, UINT subresource, ID3D11RenderTargetView** view) {
  D3D11_RENDER_TARGET_VIEW_DESC d{};
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  UINT slice = 0;
  if (!ArraySliceOf(tex, subresource, &slice)) {
    d.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    d.Texture2D = {0};
  } else {
    d.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
    d.Texture2DArray = {0, slice, 1};
  }
  return dev->CreateRenderTargetView(tex, &d, view);
}

}  // namespace

// Detaching comes first, since the block's callable captures this object and must not outlive it.
CInvertModule::~CInvertModule() {
  Detach();
  ReleaseDeviceResources();
}

// constants_ survives, so the last parameters carry over to the next device; setting dirty_ makes
// sure they are uploaded to its new buffer.
void CInvertModule::ReleaseDeviceResources() {
  vertexBuffer_ = nullptr;
  inputLayout_ = nullptr;
  vsColour_ = vsPass_ = nullptr;
  psColour_ = psSharpen_ = nullptr;
  sampler_ = nullptr;
  constantBuffer_ = nullptr;
  intermediateRtv_ = nullptr;
  intermediateSrv_ = nullptr;
  intermediate_ = nullptr;
  intermediateDevice_ = nullptr;
  sliceCopy_ = nullptr;
  sliceDevice_ = nullptr;
  uploadedContext_ = nullptr;
  std::lock_guard lock(constantsMutex_);
  dirty_ = true;
}

// Creates only what is missing, so a call for a new frame size just stores the size, and a call
// after a failure fills the gaps. Because existing objects are kept, they must belong to this same
// device.
HRESULT CInvertModule::Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  if (!device) return E_POINTER;
  width_ = width;
  height_ = height;
  HRESULT hr = S_OK;
  // Clearing vertexBuffer_ is enough to make Render answer MF_E_NOT_INITIALIZED until a later
  // Initialize succeeds.
  auto fail = [&](HRESULT e) {
    vertexBuffer_ = nullptr;
    sampler_ = nullptr;
    inputLayout_ = nullptr;
    vsColour_ = nullptr;
    psColour_ = nullptr;
    return e;
  };
  if (!vertexBuffer_) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = sizeof(kQuad);
    d.Usage = D3D11_USAGE_DYNAMIC;
    d.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    D3D11_SUBRESOURCE_DATA init{kQuad, 0, 0};
    if (FAILED(hr = device->CreateBuffer(&d, &init, vertexBuffer_.ReleaseAndGetAddressOf()))) return fail(hr);
  }
  if (!psColour_ &&
      FAILED(hr = device->CreatePixelShader(kVideoAdjustFrag, std::strlen(kVideoAdjustFrag), nullptr,
                                            psColour_.ReleaseAndGetAddressOf())))
    return fail(hr);
  if (!psSharpen_ && FAILED(hr = device->CreatePixelShader(kSharpenFrag, std::strlen(kSharpenFrag), nullptr,
                                                           psSharpen_.ReleaseAndGetAddressOf())))
    return fail(hr);
  if (!vsColour_ &&
      FAILED(hr = device->CreateVertexShader(kVideoAdjustVert, std::strlen(kVideoAdjustVert), nullptr,
                                             vsColour_.ReleaseAndGetAddressOf())))
    return fail(hr);
  // The layout is checked against the colour pass's vertex shader but stays bound for the sharpen
  // pass, so both vertex shaders have to take the same inputs.
  if (!inputLayout_ && FAILED(hr = device->CreateInputLayout(kLayout, 2, kVideoAdjustVert,
                                                             std::strlen(kVideoAdjustVert),
                                                             inputLayout_.ReleaseAndGetAddressOf())))
    return fail(hr);
  if (!vsPass_ && FAILED(hr = device->CreateVertexShader(kSharpenVert, std::strlen(kSharpenVert), nullptr,
                                                         vsPass_.ReleaseAndGetAddressOf())))
    return fail(hr);
  if (!sampler_) {
    D3D11_SAMPLER_DESC d{};
    d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    d.MaxLOD = D3D11_FLOAT32_MAX;
    if (FAILED(hr = device->CreateSamplerState(&d, sampler_.ReleaseAndGetAddressOf()))) return fail(hr);
  }
  if (!constantBuffer_) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = sizeof(VideoAdjustConstants);
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(hr = device->CreateBuffer(&d, nullptr, constantBuffer_.ReleaseAndGetAddressOf()))) return fail(hr);
    // A new buffer has no defined contents, so an upload is forced even if the parameters did not
    // change.
    std::lock_guard lock(constantsMutex_);
    dirty_ = true;
  }
  return S_OK;
}

HRESULT CInvertModule::Render(ID3D11Device* device, ID3D11Texture2D* input, UINT inputSubresource,
                              ID3D11Texture2D* output, UINT outputSubresource, std::int64_t sampleTime) {
  if (!device || !input || !output) return E_POINTER;
  if (!vertexBuffer_ || !constantBuffer_ || !psColour_ || !psSharpen_ || !vsColour_ || !vsPass_ || !inputLayout_ ||
      !sampler_)
    return MF_E_NOT_INITIALIZED;
  vp::ComPtr<ID3D11DeviceContext> ctx;
  device->GetImmediateContext(ctx.GetAddressOf());
  if (!ctx) return E_UNEXPECTED;

  // 1. Constants: uploaded when they changed or the context did.
  {
    // The lock covers just the upload and is released before changedLock is taken for the hook.
    // OnParamsChanged takes the two in the order changedLock, constantsMutex_, so nesting them the
    // other way round here could deadlock.
    std::lock_guard lock(constantsMutex_);
    if (dirty_ || uploadedContext_ != ctx) {
      dirty_ = false;
      uploadedContext_ = ctx;
      ctx->UpdateSubresource(constantBuffer_.Get(), 0, nullptr, &constants_, 0, 0);
    }
  }

  bool sharpen = false;
  // Read once per frame, so the choice of target in the colour pass and the decision to run the
  // sharpen pass agree even if the application changes the flag meanwhile.
  if (params_) sharpen = std::atomic_ref<std::uint32_t>(params_->sharpen).load() != 0;

  // 2. The intermediate target of the colour pass, once per device.
  D3D11_TEXTURE2D_DESC outDesc{};
  output->GetDesc(&outDesc);
  D3D11_TEXTURE2D_DESC midDesc{};
  if (intermediate_) intermediate_->GetDesc(&midDesc);
  // Also rebuilt when the frame size changed since it was made.
  if (sharpen && (!intermediate_ || intermediateDevice_ != device || midDesc.Width != outDesc.Width ||
                  midDesc.Height != outDesc.Height)) {
    intermediateRtv_ = nullptr;
    intermediateSrv_ = nullptr;
    intermediate_ = nullptr;
    intermediateDevice_ = nullptr;
    // Starting from the output's description keeps its size; the fields set below make it a single
    // default-usage texture that can be both drawn to and sampled.
    D3D11_TEXTURE2D_DESC d{};
    output->GetDesc(&d);
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.CPUAccessFlags = 0;
    d.MiscFlags = 0;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    HRESULT hr = device->CreateTexture2D(&d, nullptr, intermediate_.GetAddressOf());
    if (SUCCEEDED(hr)) hr = device->CreateRenderTargetView(intermediate_.Get(), nullptr, intermediateRtv_.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = device->CreateShaderResourceView(intermediate_.Get(), nullptr, intermediateSrv_.GetAddressOf());
    if (FAILED(hr)) {
      intermediateRtv_ = nullptr;
      intermediateSrv_ = nullptr;
      intermediate_ = nullptr;
      return hr;
    }
    intermediateDevice_ = device;
  }

  // 3. The frame hook sees the input first; an empty hook does nothing.
  if (params_ && std::atomic_ref<std::uint32_t>(params_->frameHookOn).load() != 0) {
    // The flag is tested before this lock, so a disabled hook costs no locking. An exception from
    // the hook is swallowed and the frame is still rendered.
    std::lock_guard lock(params_->changedLock);
    if (params_->frameHook) {
      ID3D11Texture2D* tex = input;
      std::uint32_t w = width_, h = height_;
      std::int64_t t = sampleTime;
      try {
        params_->frameHook(tex, w, h, t);
      } catch (...) {
      }
    }
  }

  // 4. Views of this frame. The passes sample a plain 2D texture, so a slice
  // of an array input is first copied into one.
  D3D11_TEXTURE2D_DESC inDesc{};
  input->GetDesc(&inDesc);
  HRESULT hr = S_OK;
  if (inDesc.ArraySize > 1) {
    D3D11_TEXTURE2D_DESC sliceDesc{};
    if (sliceCopy_) sliceCopy_->GetDesc(&sliceDesc);
    // The copy is kept between frames and rebuilt only for another device, size or format. From
    // here on the input is the copy, whose only subresource is 0.
    if (!sliceCopy_ || sliceDevice_ != device || sliceDesc.Width != inDesc.Width ||
        sliceDesc.Height != inDesc.Height || sliceDesc.Format != inDesc.Format) {
      sliceCopy_ = nullptr;
      D3D11_TEXTURE2D_DESC d = inDesc;
      d.MipLevels = 1;
      d.ArraySize = 1;
      d.Usage = D3D11_USAGE_DEFAULT;
      d.CPUAccessFlags = 0;
      d.MiscFlags = 0;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      if (FAILED(hr = device->CreateTexture2D(&d, nullptr, sliceCopy_.GetAddressOf()))) return hr;
      sliceDevice_ = device;
    }
    ctx->CopySubresourceRegion(sliceCopy_.Get(), 0, 0, 0, 0, input, inputSubresource, nullptr);
    input = sliceCopy_.Get();
    inputSubresource = 0;
  }
  vp::ComPtr<ID3D11ShaderResourceView> inputView;
  vp::ComPtr<ID3D11RenderTargetView> outputView;
  hr = MakeSrv(device, input, inputSubresource, inputView.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = MakeRtv(device, output, outputSubresource, outputView.GetAddressOf()))) return hr;

  // 5. Pipeline, with the caller's bindings saved.
  ID3D11Buffer* vb = vertexBuffer_.Get();
  const UINT stride = sizeof(QuadVertex), offset = 0;
  ctx->IASetInputLayout(inputLayout_.Get());
  ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  ID3D11SamplerState* sampler = sampler_.Get();
  ctx->PSSetSamplers(0, 1, &sampler);
  vp::ComPtr<ID3D11ShaderResourceView> savedSrv;
  ctx->PSGetShaderResources(0, 1, savedSrv.GetAddressOf());
  vp::ComPtr<ID3D11RenderTargetView> savedRtv;
  vp::ComPtr<ID3D11DepthStencilView> savedDsv;
  ctx->OMGetRenderTargets(1, savedRtv.GetAddressOf(), savedDsv.GetAddressOf());
  // On entry the count is the capacity of the array; RSGetViewports replaces it with the number of
  // viewports actually bound, which the restore step passes back.
  UINT savedViewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
  D3D11_VIEWPORT savedViewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
  ctx->RSGetViewports(&savedViewportCount, savedViewports);

  ID3D11Buffer* cb = constantBuffer_.Get();
  // 6. Colour pass.
  ID3D11ShaderResourceView* srv = inputView.Get();
  ctx->PSSetShaderResources(0, 1, &srv);
  // With sharpening on, the colour result goes to the intermediate texture and the second pass
  // writes the output; otherwise this single pass writes the output directly.
  ID3D11RenderTargetView* rtv = sharpen ? intermediateRtv_.Get() : outputView.Get();
  ctx->OMSetRenderTargets(1, &rtv, nullptr);
  D3D11_VIEWPORT vp{0, 0, float(width_), float(height_), 0, 1};
  ctx->RSSetViewports(1, &vp);
  ctx->VSSetConstantBuffers(0, 1, &cb);
  ctx->VSSetShader(vsColour_.Get(), nullptr, 0);
  ctx->PSSetShader(psColour_.Get(), nullptr, 0);
  ctx->Draw(4, 0);

  // 7. Sharpen pass.
  if (sharpen) {
    // Direct3D 11 does not let a texture be a render target and a shader input at once. The output
    // therefore replaces the intermediate as target before the intermediate is bound for reading;
    // in the reverse order the runtime would bind null instead.
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(0, 1, &none);
    rtv = outputView.Get();
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    srv = intermediateSrv_.Get();
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->PSSetConstantBuffers(0, 1, &cb);
    ctx->VSSetShader(vsPass_.Get(), nullptr, 0);
    ctx->PSSetShader(psSharpen_.Get(), nullptr, 0);
    ctx->Draw(4, 0);
  }

  // 8. Restore.
  ctx->RSSetViewports(savedViewportCount, savedViewports);
  srv = savedSrv.Get();
  ctx->PSSetShaderResources(0, 1, &srv);
  rtv = savedRtv.Get();
  // If no target was bound before, the count is 0, while a saved depth view is still put back.
  ctx->OMSetRenderTargets(rtv ? 1 : 0, &rtv, savedDsv.Get());
  return S_OK;
}

// Copies the values so that Render never has to read them from the block while the application is
// writing. The upload waits for Render, because the immediate context must not be used from this
// thread.
void CInvertModule::OnParamsChanged() {
  // Runs on the application's thread, with the block's changedLock held.
  VideoEffectParams* p = params_;
  if (!p) return;
  std::lock_guard lock(constantsMutex_);
  constants_ = {p->brightness, p->contrast, p->saturation, p->hue, p->dx, p->dy, p->pad2, p->pad3};
  dirty_ = true;
}

// Replaces any earlier block; null only detaches. Attaching does not read the block's values: they
// are taken over when the application next calls changed.
void CInvertModule::AttachParams(VideoEffectParams* params) {
  Detach();
  if (!params) return;
  std::lock_guard lock(params->changedLock);
  params_ = params;
  params->changed = [this] { OnParamsChanged(); };
}

// Holding changedLock while emptying the callable means that no OnParamsChanged call made under
// that lock is still running when this returns. The block must therefore still be alive here.
void CInvertModule::Detach() {
  if (!params_) return;
  std::lock_guard lock(params_->changedLock);
  params_->changed = nullptr;
  params_ = nullptr;
}

// Returns a copy taken under the lock, so a caller cannot see a half-written set of values.
VideoAdjustConstants CInvertModule::Constants() const {
  std::lock_guard lock(constantsMutex_);
  return constants_;
}

}  // namespace vp::ve

// Composition of video, panel and UI surface through the device's own API.
#include "platform/gfx/compositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/gfx/gl_internal.h"

namespace vp::gfx {

extern const char* const kCompositorVert;
extern const char* const kCompositorFrag;
extern const char* const kCompositorBlurFrag;
extern const char* const kCompositorYuvFrag;

namespace {

// The picture shader for pictures with no tone step (SDR_PICTURE defined after
// its version line).
std::string SdrPictureSource() {
  std::string src = kCompositorYuvFrag;
  const std::size_t line = src.find('\n');
  src.insert(line == std::string::npos ? src.size() : line + 1, "#define SDR_PICTURE 1\n");
  return src;
}

struct LayerConstants {
  float dest[4];
  float source[4];
  float mode[4];  // x: the texture's alpha counts; y: how much the layer is faded (0: not at all)
};
struct BlurConstants {
  LayerConstants layer;
  float blur[4];  // one texel along the pass (texture space), deviation and reach in texels
};
// The video layer drawn from planes (compositor_yuv.frag).
struct VideoConstants {
  LayerConstants layer;
  float chroma[4];    // xy: chroma coordinates per picture coordinate; z: 1 when Cr has a plane of its own
  float toRgb[3][4];  // rgb = toRgb * (y, cb, cr, 1)
  float tone[4];      // the tone step (VideoPlanes::tone), the source's and the target's peak (PQ), the white
  float gamut[3][4];  // rows, linear light to BT.709
};

// How a blurred backdrop is made: the layers below the UI over its rectangle
// and reach, drawn at 1 / scale of the output's resolution, then blurred
// along rows and along columns.
struct BlurPlan {
  D3D11_RECT rect{};    // what is shown (output pixels)
  D3D11_RECT extent{};  // what is blurred: the rectangle and its reach, inside the output
  UINT scale = 1;       // output pixels per texel
  UINT width = 0, height = 0;  // texels
  float sigma = 0;      // in texels
  int reach = 0;        // in texels
  float opacity = 1;
};
BlurPlan PlanBlur(const BackdropBlur& b, UINT outW, UINT outH) {
  BlurPlan p;
  p.rect = {std::clamp<INT>(b.rect.left, 0, INT(outW)), std::clamp<INT>(b.rect.top, 0, INT(outH)),
            std::clamp<INT>(b.rect.right, 0, INT(outW)), std::clamp<INT>(b.rect.bottom, 0, INT(outH))};
  const float sigma = std::clamp(b.sigma, 0.5f, 100.0f);
  // Up to a deviation of 3 the blur runs at the output's resolution; a wider
  // one at a resolution where it is 3 to 6 texels (at most 8 pixels a texel).
  p.scale = std::clamp<UINT>(UINT(sigma / 3.0f), 1, 8);
  const INT reachPx = INT(std::ceil(3.0f * sigma));
  p.extent = {std::max<INT>(0, p.rect.left - reachPx), std::max<INT>(0, p.rect.top - reachPx),
              std::min<INT>(INT(outW), p.rect.right + reachPx), std::min<INT>(INT(outH), p.rect.bottom + reachPx)};
  p.width = (UINT(p.extent.right - p.extent.left) + p.scale - 1) / p.scale;
  p.height = (UINT(p.extent.bottom - p.extent.top) + p.scale - 1) / p.scale;
  p.sigma = sigma / float(p.scale);
  p.reach = int(std::ceil(3.0f * p.sigma));
  p.opacity = std::clamp(b.opacity, 0.0f, 1.0f);
  return p;
}

// Keeps and restores the bound state the compositor changes.
class SavedState {
 public:
  explicit SavedState(ID3D11DeviceContext* c) : c_(c) {
    c->VSGetShader(vs_.GetAddressOf(), nullptr, nullptr);
    c->GSGetShader(gs_.GetAddressOf(), nullptr, nullptr);
    c->PSGetShader(ps_.GetAddressOf(), nullptr, nullptr);
    c->VSGetConstantBuffers(0, 1, vcb_.GetAddressOf());
    c->PSGetConstantBuffers(0, 1, pcb_.GetAddressOf());
    c->PSGetShaderResources(0, 3, srv_);
    c->PSGetSamplers(0, 1, smp_.GetAddressOf());
    c->IAGetInputLayout(layout_.GetAddressOf());
    c->IAGetPrimitiveTopology(&topo_);
    c->OMGetBlendState(blend_.GetAddressOf(), factor_, &mask_);
    c->OMGetDepthStencilState(depth_.GetAddressOf(), &ref_);
    c->RSGetState(raster_.GetAddressOf());
    c->OMGetRenderTargets(8, reinterpret_cast<ID3D11RenderTargetView**>(rtv_), dsv_.GetAddressOf());
    nvp_ = 16;
    c->RSGetViewports(&nvp_, vps_);
    nsc_ = 16;
    c->RSGetScissorRects(&nsc_, scs_);
  }
  ~SavedState() {
    c_->VSSetShader(vs_.Get(), nullptr, 0);
    c_->GSSetShader(gs_.Get(), nullptr, 0);
    c_->PSSetShader(ps_.Get(), nullptr, 0);
    ID3D11Buffer* v = vcb_.Get();
    c_->VSSetConstantBuffers(0, 1, &v);
    ID3D11Buffer* p = pcb_.Get();
    c_->PSSetConstantBuffers(0, 1, &p);
    c_->PSSetShaderResources(0, 3, srv_);
    for (auto* v : srv_)
      if (v) v->Release();
    ID3D11SamplerState* sm = smp_.Get();
    c_->PSSetSamplers(0, 1, &sm);
    c_->IASetInputLayout(layout_.Get());
    c_->IASetPrimitiveTopology(topo_);
    c_->OMSetBlendState(blend_.Get(), factor_, mask_);
    c_->OMSetDepthStencilState(depth_.Get(), ref_);
    c_->RSSetState(raster_.Get());
    c_->OMSetRenderTargets(8, rtv_, dsv_.Get());
    for (auto* r : rtv_)
      if (r) r->Release();
    c_->RSSetViewports(nvp_, vps_);
    c_->RSSetScissorRects(nsc_, scs_);
  }

 private:
  ID3D11DeviceContext* c_;
  vp::ComPtr<ID3D11VertexShader> vs_;
  vp::ComPtr<ID3D11GeometryShader> gs_;
  vp::ComPtr<ID3D11PixelShader> ps_;
  vp::ComPtr<ID3D11Buffer> vcb_, pcb_;
  ID3D11ShaderResourceView* srv_[3] = {};  // the video planes take three
  vp::ComPtr<ID3D11SamplerState> smp_;
  vp::ComPtr<ID3D11InputLayout> layout_;
  D3D11_PRIMITIVE_TOPOLOGY topo_{};
  vp::ComPtr<ID3D11BlendState> blend_;
  FLOAT factor_[4];
  UINT mask_ = 0;
  vp::ComPtr<ID3D11DepthStencilState> depth_;
  UINT ref_ = 0;
  vp::ComPtr<ID3D11RasterizerState> raster_;
  ID3D11RenderTargetView* rtv_[8] = {};
  vp::ComPtr<ID3D11DepthStencilView> dsv_;
  UINT nvp_ = 0;
  D3D11_VIEWPORT vps_[16];
  UINT nsc_ = 0;
  D3D11_RECT scs_[16];
};

class GlCompositor final : public Compositor {
 public:
  explicit GlCompositor(ID3D11Device* d) : dev_(d) { d->GetImmediateContext(ctx_.GetAddressOf()); }
  ~GlCompositor() override {
    auto* d = dynamic_cast<GlDevice*>(dev_.Get());
    if (!window_.program || !d || d->Removed()) return;
    GlDevice::Scope s(d);
    if (!s.Ok() || !d->IsPrimaryCurrent()) return;
    glDeleteProgram(window_.program);
    if (window_.yuvProgram) glDeleteProgram(window_.yuvProgram);
    if (window_.sdrProgram) glDeleteProgram(window_.sdrProgram);
    if (window_.nearest) glDeleteSamplers(1, &window_.nearest);
    glDeleteBuffers(1, &window_.ubo);
  }

  HRESULT Init(UINT w, UINT h) {
    HRESULT hr = dev_->CreateVertexShader(kCompositorVert, std::strlen(kCompositorVert), nullptr, vs_.GetAddressOf());
    if (SUCCEEDED(hr)) hr = dev_->CreatePixelShader(kCompositorFrag, std::strlen(kCompositorFrag), nullptr, ps_.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = dev_->CreatePixelShader(kCompositorBlurFrag, std::strlen(kCompositorBlurFrag), nullptr,
                                   blurPs_.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = dev_->CreatePixelShader(kCompositorYuvFrag, std::strlen(kCompositorYuvFrag), nullptr, yuvPs_.GetAddressOf());
    if (SUCCEEDED(hr)) {
      const std::string sdr = SdrPictureSource();
      hr = dev_->CreatePixelShader(sdr.c_str(), sdr.size(), nullptr, sdrPs_.GetAddressOf());
    }
    if (FAILED(hr)) return hr;
    D3D11_BUFFER_DESC cb{};
    cb.ByteWidth = sizeof(LayerConstants);
    cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(hr = dev_->CreateBuffer(&cb, nullptr, cb_.GetAddressOf()))) return hr;
    cb.ByteWidth = sizeof(BlurConstants);
    if (FAILED(hr = dev_->CreateBuffer(&cb, nullptr, blurCb_.GetAddressOf()))) return hr;
    cb.ByteWidth = sizeof(VideoConstants);
    if (FAILED(hr = dev_->CreateBuffer(&cb, nullptr, yuvCb_.GetAddressOf()))) return hr;
    D3D11_BLEND_DESC b{};
    b.RenderTarget[0].BlendEnable = 1;
    b.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
    b.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    b.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    b.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    if (FAILED(hr = dev_->CreateBlendState(&b, blend_.GetAddressOf()))) return hr;
    D3D11_DEPTH_STENCIL_DESC ds{};
    ds.DepthEnable = 0;
    if (FAILED(hr = dev_->CreateDepthStencilState(&ds, depth_.GetAddressOf()))) return hr;
    D3D11_RASTERIZER_DESC rs{};
    rs.CullMode = D3D11_CULL_NONE;
    if (FAILED(hr = dev_->CreateRasterizerState(&rs, raster_.GetAddressOf()))) return hr;
    rs.ScissorEnable = 1;
    if (FAILED(hr = dev_->CreateRasterizerState(&rs, clipped_.GetAddressOf()))) return hr;
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    if (FAILED(hr = dev_->CreateSamplerState(&sd, sampler_.GetAddressOf()))) return hr;
    return SetOutputSize(w, h);
  }

  HRESULT SetOutputSize(UINT w, UINT h) override {
    if (!w || !h) return E_INVALIDARG;
    if (w == w_ && h == h_) return S_OK;
    // The output texture and its read-back copy are made when first needed:
    // a window shows its frames without them.
    out_ = nullptr;
    rtv_ = nullptr;
    staging_ = nullptr;
    w_ = w;
    h_ = h;
    outStale_ = true;
    return S_OK;
  }

  HRESULT MakeOutput() {
    if (out_) return S_OK;
    D3D11_TEXTURE2D_DESC t{};
    t.Width = w_;
    t.Height = h_;
    t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    vp::ComPtr<ID3D11Texture2D> out;
    vp::ComPtr<ID3D11RenderTargetView> rtv;
    HRESULT hr = dev_->CreateTexture2D(&t, nullptr, out.GetAddressOf());
    if (SUCCEEDED(hr)) hr = dev_->CreateRenderTargetView(out.Get(), nullptr, rtv.GetAddressOf());
    if (FAILED(hr)) return hr;
    out_ = out;
    rtv_ = rtv;
    return S_OK;
  }
  void SetVideo(ID3D11ShaderResourceView* video, const D3D11_RECT* dest) override {
    outStale_ = true;  // a new picture or place: the output no longer holds the layers as shown
    planes_ = {};
    video_ = video;
    videoDest_ = dest ? *dest : D3D11_RECT{0, 0, INT(w_), INT(h_)};
    videoWhole_ = dest == nullptr;
  }
  void SetVideoPlanes(const VideoPlanes* planes, const D3D11_RECT* dest) override {
    outStale_ = true;
    video_ = nullptr;
    planes_ = {};
    if (planes && planes->luma && planes->cb) {
      planes_.luma = planes->luma;
      planes_.cb = planes->cb;
      planes_.cr = planes->cr;
      planes_.chroma[0] = planes->chromaScale[0];
      planes_.chroma[1] = planes->chromaScale[1];
      planes_.chroma[2] = planes->cr ? 1.f : 0.f;
      std::memcpy(planes_.toRgb, planes->toRgb, sizeof planes_.toRgb);
      planes_.tone[0] = static_cast<float>(planes->tone);
      planes_.tone[1] = planes->sourcePeakPq;
      planes_.tone[2] = planes->targetPeakPq;
      planes_.tone[3] = planes->white;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) planes_.gamut[i][j] = planes->gamut[i][j];
      planes_.width = planes->width;
      planes_.height = planes->height;
    }
    videoDest_ = dest ? *dest : D3D11_RECT{0, 0, INT(w_), INT(h_)};
    videoWhole_ = dest == nullptr;
  }
  void SetVideoTransform(const DXGI_MATRIX_3X2_F* m, const D3D11_RECT* clip) override {
    videoMatrix_ = m ? *m : DXGI_MATRIX_3X2_F{1, 0, 0, 1, 0, 0};
    videoClip_ = clip ? *clip : D3D11_RECT{};
    videoClipped_ = clip != nullptr;
  }
  void SetBackground(ID3D11ShaderResourceView* picture, const D3D11_RECT* dest, const D3D11_RECT* clip) override {
    background_ = picture;
    backgroundDest_ = dest ? *dest : D3D11_RECT{0, 0, INT(w_), INT(h_)};
    backgroundClip_ = clip ? *clip : D3D11_RECT{0, 0, INT(w_), INT(h_)};
  }
  void SetPanel(IDXGISwapChain1* panel, INT x, INT y) override {
    panel_ = panel;
    panelX_ = x;
    panelY_ = y;
  }
  void SetBackdropBlurs(const BackdropBlur* blurs, UINT count) override {
    blurs_.clear();
    for (UINT i = 0; blurs && i < count; ++i) {
      BlurPlan p = PlanBlur(blurs[i], w_, h_);
      if (p.rect.right > p.rect.left && p.rect.bottom > p.rect.top && p.opacity > 0) blurs_.push_back(p);
    }
    if (blurTargets_.size() > blurs_.size()) blurTargets_.resize(blurs_.size());  // the textures go with their blurs
  }
  std::uint64_t BlurPasses() const override { return blurPasses_; }

  HRESULT SetUiSurface(const void* bgra, UINT w, UINT h, UINT stride) override {
    return UpdateUiSurface(bgra, w, h, stride, nullptr, 0);
  }

  HRESULT UpdateUiSurface(const void* bgra, UINT w, UINT h, UINT stride, const D3D11_RECT* dirty,
                          UINT dirtyCount) override {
    if (!bgra) {
      ui_ = nullptr;
      uiSrv_ = nullptr;
      uiTiles_.clear();
      uiBands_.clear();
      return S_OK;
    }
    if (!w || !h || stride < w * 4) return E_INVALIDARG;
    const bool whole = !dirty || !ui_ || uiW_ != w || uiH_ != h;
    if (!ui_ || uiW_ != w || uiH_ != h) {
      D3D11_TEXTURE2D_DESC t{};
      t.Width = w;
      t.Height = h;
      t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      t.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      vp::ComPtr<ID3D11Texture2D> tex;
      vp::ComPtr<ID3D11ShaderResourceView> srv;
      HRESULT hr = dev_->CreateTexture2D(&t, nullptr, tex.GetAddressOf());
      if (SUCCEEDED(hr)) hr = dev_->CreateShaderResourceView(tex.Get(), nullptr, srv.GetAddressOf());
      if (FAILED(hr)) return hr;
      ui_ = tex;
      uiSrv_ = srv;
      uiW_ = w;
      uiH_ = h;
      uiTilesX_ = (w + kTile - 1) / kTile;
      uiTilesY_ = (h + kTile - 1) / kTile;
      uiTiles_.assign(std::size_t(uiTilesX_) * uiTilesY_, 0);
    }
    const auto* rows = static_cast<const std::uint8_t*>(bgra);
    if (whole) {
      ctx_->UpdateSubresource(ui_.Get(), 0, nullptr, bgra, stride, 0);
      ScanUiTiles(rows, stride, D3D11_RECT{0, 0, INT(w), INT(h)});
    } else {
      // Only what changed goes up; an unchanged layer costs nothing.
      for (UINT i = 0; i < dirtyCount; ++i) {
        D3D11_RECT r = dirty[i];
        r.left = std::clamp<INT>(r.left, 0, INT(w));
        r.right = std::clamp<INT>(r.right, 0, INT(w));
        r.top = std::clamp<INT>(r.top, 0, INT(h));
        r.bottom = std::clamp<INT>(r.bottom, 0, INT(h));
        if (r.right <= r.left || r.bottom <= r.top) continue;
        D3D11_BOX box{UINT(r.left), UINT(r.top), 0, UINT(r.right), UINT(r.bottom), 1};
        ctx_->UpdateSubresource(ui_.Get(), 0, &box, rows + std::size_t(r.top) * stride + std::size_t(r.left) * 4,
                                stride, 0);
        ScanUiTiles(rows, stride, r);
      }
    }
    return S_OK;
  }

  HRESULT PresentLayers(int sync) override {
    auto* d = dynamic_cast<GlDevice*>(dev_.Get());
    if (!d) return E_FAIL;
    if (d->Removed() || FAILED(dev_->GetDeviceRemovedReason())) return DXGI_ERROR_DEVICE_REMOVED;
    GlDevice::Scope s(d);
    if (!s.Ok() || !d->IsPrimaryCurrent()) return DXGI_ERROR_INVALID_CALL;
    int ww = 0, wh = 0;
    d->Provider()->DrawableSize(&ww, &wh);
    if (ww <= 0 || wh <= 0) return DXGI_STATUS_OCCLUDED;
    if (!window_.program && !BuildWindowPass()) return E_FAIL;
    PrepareBlurs();
    DrawToWindow(d, ww, wh);
    outStale_ = true;
    d->Provider()->SetSwapInterval(sync);
    return d->Provider()->SwapBuffers() ? S_OK : DXGI_ERROR_INVALID_CALL;
  }

  HRESULT HoldShownFrame() override { return outStale_ ? Compose() : S_OK; }

  HRESULT ReadWindow(std::vector<std::uint8_t>* bgra, int* width, int* height, bool throughOutput) override {
    auto* d = dynamic_cast<GlDevice*>(dev_.Get());
    if (!d || !bgra) return E_INVALIDARG;
    if (d->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    GlDevice::Scope s(d);
    if (!s.Ok() || !d->IsPrimaryCurrent()) return DXGI_ERROR_INVALID_CALL;
    int ww = 0, wh = 0;
    d->Provider()->DrawableSize(&ww, &wh);
    if (ww <= 0 || wh <= 0) return DXGI_STATUS_OCCLUDED;
    if (throughOutput) {
      // As PresentToWindow shows a composed frame: the output texture copied in.
      if (HRESULT hr = Compose(); FAILED(hr)) return hr;
      BlitToWindow(d, TextureName(out_.Get()), w_, h_, ww, wh);
    } else {
      if (!window_.program && !BuildWindowPass()) return E_FAIL;
      PrepareBlurs();
      DrawToWindow(d, ww, wh);
    }
    bgra->resize(std::size_t(ww) * wh * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);  // its read buffer: the one drawn into
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::vector<std::uint8_t> up(bgra->size());
    glReadPixels(0, 0, ww, wh, GL_BGRA, GL_UNSIGNED_BYTE, up.data());
    // The window's row 0 is its bottom.
    const std::size_t row = std::size_t(ww) * 4;
    for (int y = 0; y < wh; ++y) std::memcpy(bgra->data() + std::size_t(y) * row, up.data() + std::size_t(wh - 1 - y) * row, row);
    if (d->Immediate()) ContextSwitched(d->Immediate());
    window_.bound.fill(~0u);
    if (width) *width = ww;
    if (height) *height = wh;
    return S_OK;
  }

  HRESULT Compose() override {
    HRESULT removed = dev_->GetDeviceRemovedReason();
    if (FAILED(removed)) return DXGI_ERROR_DEVICE_REMOVED;
    if (HRESULT hr = MakeOutput(); FAILED(hr)) return hr;
    outStale_ = false;
    PrepareBlurs();
    window_.bound.fill(~0u);  // the device's own draws bind texture units too
    SavedState saved(ctx_.Get());
    const float black[4] = {0, 0, 0, 1};
    ctx_->ClearRenderTargetView(rtv_.Get(), black);
    BeginLayerPass(rtv_.Get(), 0, 0, w_, h_, 1);
    DrawBelowUi();
    for (std::size_t i = 0; i < blurs_.size() && i < blurTargets_.size(); ++i) {
      const BlurPlan& b = blurs_[i];
      if (!blurTargets_[i].srv[0]) continue;
      float u0, v0, u1, v1;
      BlurSource(b, &u0, &v0, &u1, &v1);
      LayerPart(blurTargets_[i].srv[0].Get(), float(b.rect.left), float(b.rect.top), float(b.rect.right),
                float(b.rect.bottom), u0, v0, u1, v1, true, 1.0f - b.opacity);
    }
    if (uiSrv_) ForUiBands([&](float x0, float y0, float x1, float y1) {
      LayerPart(uiSrv_.Get(), x0, y0, x1, y1, x0 / uiW_, y0 / uiH_, x1 / uiW_, y1 / uiH_, true);
    });
    ID3D11ShaderResourceView* none = nullptr;
    ctx_->PSSetShaderResources(0, 1, &none);
    return S_OK;
  }

  HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* w, UINT* h) override {
    if (!bgra) return E_INVALIDARG;
    // The layers as last shown, drawn into the output texture when the window got them straight.
    if (outStale_ || !out_)
      if (HRESULT hr = Compose(); FAILED(hr)) return hr;
    if (!staging_) {
      D3D11_TEXTURE2D_DESC t{};
      t.Width = w_;
      t.Height = h_;
      t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      t.Usage = D3D11_USAGE_STAGING;
      t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      if (HRESULT hr = dev_->CreateTexture2D(&t, nullptr, staging_.GetAddressOf()); FAILED(hr)) return hr;
    }
    ctx_->CopyResource(staging_.Get(), out_.Get());
    D3D11_MAPPED_SUBRESOURCE m;
    HRESULT hr = ctx_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &m);
    if (FAILED(hr)) return hr;
    bgra->resize(size_t(w_) * h_ * 4);
    for (UINT y = 0; y < h_; ++y)
      std::memcpy(bgra->data() + size_t(y) * w_ * 4, static_cast<std::uint8_t*>(m.pData) + size_t(y) * m.RowPitch,
                  w_ * 4);
    ctx_->Unmap(staging_.Get(), 0);
    if (w) *w = w_;
    if (h) *h = h_;
    return S_OK;
  }

  HRESULT PresentToWindow(int sync) override {
    auto* d = dynamic_cast<GlDevice*>(dev_.Get());
    if (!d) return E_FAIL;
    if (d->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
    GlDevice::Scope s(d);
    if (!s.Ok() || !d->IsPrimaryCurrent()) return DXGI_ERROR_INVALID_CALL;
    int ww = 0, wh = 0;
    d->Provider()->DrawableSize(&ww, &wh);
    if (ww <= 0 || wh <= 0) return DXGI_STATUS_OCCLUDED;
    if (!out_) return DXGI_ERROR_INVALID_CALL;
    BlitToWindow(d, TextureName(out_.Get()), w_, h_, ww, wh);
    d->Provider()->SetSwapInterval(sync);
    return d->Provider()->SwapBuffers() ? S_OK : DXGI_ERROR_INVALID_CALL;
  }

  ID3D11Texture2D* Output() override {
    if (outStale_ || !out_) Compose();
    return out_.Get();
  }

 private:
  static constexpr UINT kTile = 32;

  // Binds the layer pass into rtv, whose texels cover the output pixels from
  // (x, y) on, scale pixels a texel, width x height texels.
  void BeginLayerPass(ID3D11RenderTargetView* rtv, INT x, INT y, UINT width, UINT height, UINT scale) {
    target_ = {x, y, scale};
    targetW_ = width * scale;
    targetH_ = height * scale;
    ctx_->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(width), float(height), 0, 1};
    ctx_->RSSetViewports(1, &vp);
    ctx_->VSSetShader(vs_.Get(), nullptr, 0);
    ctx_->GSSetShader(nullptr, nullptr, 0);
    ctx_->PSSetShader(ps_.Get(), nullptr, 0);
    ctx_->IASetInputLayout(nullptr);
    ctx_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ctx_->OMSetBlendState(blend_.Get(), nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    ctx_->OMSetDepthStencilState(depth_.Get(), 0);
    ctx_->RSSetState(raster_.Get());
    ID3D11Buffer* cb = cb_.Get();
    ctx_->VSSetConstantBuffers(0, 1, &cb);
    ctx_->PSSetConstantBuffers(0, 1, &cb);
    ID3D11SamplerState* s = sampler_.Get();
    ctx_->PSSetSamplers(0, 1, &s);
  }

  // An output rectangle as a scissor rectangle of the bound target.
  D3D11_RECT TargetRect(const D3D11_RECT& r) const {
    const INT k = INT(target_.scale);
    auto down = [k](INT v) { return v >= 0 ? v / k : -((-v + k - 1) / k); };
    auto up = [k](INT v) { return v >= 0 ? (v + k - 1) / k : -((-v) / k); };
    return {down(r.left - target_.x), down(r.top - target_.y), up(r.right - target_.x), up(r.bottom - target_.y)};
  }

  // The layers below the UI: background, video, panel.
  void DrawBelowUi() {
    if (background_) {
      ctx_->RSSetState(clipped_.Get());
      const D3D11_RECT clip = TargetRect(backgroundClip_);
      ctx_->RSSetScissorRects(1, &clip);
      const D3D11_RECT& b = backgroundDest_;
      Layer(background_.Get(), float(b.left), float(b.top), float(b.right), float(b.bottom), false);
      ctx_->RSSetState(raster_.Get());
    }
    if (HasVideo()) {
      float x0, y0, x1, y1;
      VideoQuad(&x0, &y0, &x1, &y1);
      if (videoClipped_) {
        ctx_->RSSetState(clipped_.Get());
        const D3D11_RECT clip = TargetRect(videoClip_);
        ctx_->RSSetScissorRects(1, &clip);
      }
      if (video_) Layer(video_.Get(), x0, y0, x1, y1, false);
      else PlanesLayer(x0, y0, x1, y1);
      if (videoClipped_) ctx_->RSSetState(raster_.Get());
    }
    PanelInfo p;
    if (panel_ && PanelFrame(panel_.Get(), &p) && PanelView(p)) {
      float x0 = panelX_ + p.matrix._31, y0 = panelY_ + p.matrix._32;
      Layer(panelSrv_.Get(), x0, y0, x0 + p.width * p.matrix._11, y0 + p.height * p.matrix._22, p.premultiplied);
    }
  }

  // The part of a blur's texture that its rectangle shows.
  static void BlurSource(const BlurPlan& b, float* u0, float* v0, float* u1, float* v1) {
    const float w = float(b.width * b.scale), h = float(b.height * b.scale);
    *u0 = float(b.rect.left - b.extent.left) / w;
    *v0 = float(b.rect.top - b.extent.top) / h;
    *u1 = float(b.rect.right - b.extent.left) / w;
    *v1 = float(b.rect.bottom - b.extent.top) / h;
  }

  // Each blurred backdrop's picture: the layers below the UI over its extent
  // into its first texture, blurred along rows into the second and along
  // columns back into the first. Nothing when there is no blur.
  void PrepareBlurs() {
    if (blurs_.empty()) return;
    window_.bound.fill(~0u);
    SavedState saved(ctx_.Get());
    blurTargets_.resize(blurs_.size());
    for (std::size_t i = 0; i < blurs_.size(); ++i) {
      const BlurPlan& b = blurs_[i];
      BlurTarget& t = blurTargets_[i];
      if (!t.srv[0] || t.width != b.width || t.height != b.height) {
        t = {};
        for (int k = 0; k < 2; ++k) {
          D3D11_TEXTURE2D_DESC d{};
          d.Width = b.width;
          d.Height = b.height;
          d.MipLevels = 1;
          d.ArraySize = 1;
          d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
          d.SampleDesc.Count = 1;
          d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
          if (FAILED(dev_->CreateTexture2D(&d, nullptr, t.tex[k].GetAddressOf())) ||
              FAILED(dev_->CreateRenderTargetView(t.tex[k].Get(), nullptr, t.rtv[k].GetAddressOf())) ||
              FAILED(dev_->CreateShaderResourceView(t.tex[k].Get(), nullptr, t.srv[k].GetAddressOf()))) {
            t = {};
            break;
          }
        }
        if (!t.srv[0]) continue;
        t.width = b.width;
        t.height = b.height;
      }
      const float black[4] = {0, 0, 0, 1}, clear[4] = {0, 0, 0, 0};
      ctx_->ClearRenderTargetView(t.rtv[0].Get(), black);
      BeginLayerPass(t.rtv[0].Get(), b.extent.left, b.extent.top, b.width, b.height, b.scale);
      DrawBelowUi();
      // Rows, then columns, each replacing what its target held.
      ctx_->PSSetShader(blurPs_.Get(), nullptr, 0);
      ID3D11Buffer* cb = blurCb_.Get();
      ctx_->VSSetConstantBuffers(0, 1, &cb);
      ctx_->PSSetConstantBuffers(0, 1, &cb);
      for (int pass = 0; pass < 2; ++pass) {
        ID3D11RenderTargetView* rtv = t.rtv[1 - pass].Get();
        ID3D11ShaderResourceView* none = nullptr;
        ctx_->PSSetShaderResources(0, 1, &none);
        ctx_->ClearRenderTargetView(rtv, clear);
        ctx_->OMSetRenderTargets(1, &rtv, nullptr);
        BlurConstants c{};
        c.layer.dest[0] = -1, c.layer.dest[1] = 1, c.layer.dest[2] = 1, c.layer.dest[3] = -1;
        c.layer.source[0] = 0, c.layer.source[1] = 0, c.layer.source[2] = 1, c.layer.source[3] = 1;
        c.layer.mode[0] = 1;
        c.blur[0] = pass == 0 ? 1.0f / float(b.width) : 0.0f;
        c.blur[1] = pass == 0 ? 0.0f : 1.0f / float(b.height);
        c.blur[2] = b.sigma;
        c.blur[3] = float(b.reach);
        ctx_->UpdateSubresource(blurCb_.Get(), 0, nullptr, &c, 0, 0);
        ID3D11ShaderResourceView* src = t.srv[pass].Get();
        ctx_->PSSetShaderResources(0, 1, &src);
        ctx_->Draw(4, 0);
      }
      ID3D11ShaderResourceView* none = nullptr;
      ctx_->PSSetShaderResources(0, 1, &none);
      ++blurPasses_;
    }
    window_.bound.fill(~0u);
  }

  // Marks which tiles of the UI layer hold a pixel that is not fully
  // transparent, for the tiles that r touches, and lays out the bands to draw.
  void ScanUiTiles(const std::uint8_t* rows, UINT stride, const D3D11_RECT& r) {
    const UINT tx0 = UINT(r.left) / kTile, tx1 = (UINT(r.right) + kTile - 1) / kTile;
    const UINT ty0 = UINT(r.top) / kTile, ty1 = (UINT(r.bottom) + kTile - 1) / kTile;
    for (UINT ty = ty0; ty < ty1 && ty < uiTilesY_; ++ty)
      for (UINT tx = tx0; tx < tx1 && tx < uiTilesX_; ++tx) {
        const UINT x0 = tx * kTile, x1 = std::min(uiW_, x0 + kTile);
        const UINT y0 = ty * kTile, y1 = std::min(uiH_, y0 + kTile);
        bool any = false;
        for (UINT y = y0; y < y1 && !any; ++y) {
          const std::uint8_t* p = rows + std::size_t(y) * stride + std::size_t(x0) * 4;
          std::uint32_t acc = 0;
          for (UINT x = x0; x < x1; ++x, p += 4) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            acc |= v;
          }
          any = acc != 0;
        }
        uiTiles_[std::size_t(ty) * uiTilesX_ + tx] = any ? 1 : 0;
      }
    // Each row of tiles draws from its first to its last marked tile; rows
    // with the same span go together.
    uiBands_.clear();
    for (UINT ty = 0; ty < uiTilesY_; ++ty) {
      UINT first = uiTilesX_, last = 0;
      for (UINT tx = 0; tx < uiTilesX_; ++tx)
        if (uiTiles_[std::size_t(ty) * uiTilesX_ + tx]) first = std::min(first, tx), last = tx;
      if (first == uiTilesX_) continue;
      D3D11_RECT b{INT(first * kTile), INT(ty * kTile), INT(std::min(uiW_, (last + 1) * kTile)),
                   INT(std::min(uiH_, (ty + 1) * kTile))};
      if (!uiBands_.empty() && uiBands_.back().left == b.left && uiBands_.back().right == b.right &&
          uiBands_.back().bottom == b.top)
        uiBands_.back().bottom = b.bottom;
      else
        uiBands_.push_back(b);
    }
  }

  // Calls draw(x0, y0, x1, y1) in UI pixels for each band of the UI layer
  // that has something visible (one more pixel around it for the filter).
  template <class F>
  void ForUiBands(F&& draw) const {
    for (const D3D11_RECT& b : uiBands_) {
      const float x0 = float(std::max<INT>(0, b.left - 1)), y0 = float(std::max<INT>(0, b.top - 1));
      const float x1 = float(std::min<INT>(INT(uiW_), b.right + 1));
      const float y1 = float(std::min<INT>(INT(uiH_), b.bottom + 1));
      draw(x0, y0, x1, y1);
    }
  }

  // The GL objects of the pass that draws the layers straight into the window.
  struct WindowPass {
    GLuint program = 0, ubo = 0;
    GLint sampler = -1, unit = 0;          // the texture's uniform and the unit it reads
    GLuint yuvProgram = 0;                 // the video from planes, reading units 5 to 7
    GLuint sdrProgram = 0;                 // the same for pictures with no tone step
    GLuint nearest = 0;                    // a sampler without filtering, clamped at the edges
    GLuint filtered = 0;                   // the layers' own sampler (bound by DrawToWindow)
    // per unit: video, panel, UI, background, blurred backdrops, the video's luma, Cb (or CbCr) and Cr planes
    std::array<GLuint, 8> bound{};
  };
  static constexpr GLuint kLumaUnit = 5;

  bool BuildWindowPass() {
    auto stage = [](GLenum kind, const char* src) {
      GLuint sh = glCreateShader(kind);
      glShaderSource(sh, 1, &src, nullptr);
      glCompileShader(sh);
      GLint ok = 0;
      glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
      if (!ok) {
        glDeleteShader(sh);
        return GLuint(0);
      }
      return sh;
    };
    auto link = [](GLuint vs, GLuint fs) {
      if (!vs || !fs) return GLuint(0);
      GLuint prog = glCreateProgram();
      glAttachShader(prog, vs);
      glAttachShader(prog, fs);
      glLinkProgram(prog);
      GLint ok = 0;
      glGetProgramiv(prog, GL_LINK_STATUS, &ok);
      if (!ok) glDeleteProgram(prog), prog = 0;
      return prog;
    };
    GLuint vs = stage(GL_VERTEX_SHADER, kCompositorVert), fs = stage(GL_FRAGMENT_SHADER, kCompositorFrag);
    const std::string sdrSrc = SdrPictureSource();
    GLuint yuvFs = stage(GL_FRAGMENT_SHADER, kCompositorYuvFrag), sdrFs = stage(GL_FRAGMENT_SHADER, sdrSrc.c_str());
    GLuint prog = link(vs, fs), yuv = link(vs, yuvFs), sdr = link(vs, sdrFs);
    for (GLuint sh : {vs, fs, yuvFs, sdrFs})
      if (sh) glDeleteShader(sh);
    if (!prog || !yuv || !sdr) {
      for (GLuint p : {prog, yuv, sdr})
        if (p) glDeleteProgram(p);
      return false;
    }
    window_.program = prog;
    window_.sampler = glGetUniformLocation(prog, "layerTexture");
    window_.unit = 0;
    window_.yuvProgram = yuv;
    window_.sdrProgram = sdr;
    const char* planeNames[3] = {"lumaTexture", "cbTexture_s0", "crTexture_s0"};
    for (GLuint p : {yuv, sdr})
      for (GLuint i = 0; i < 3; ++i) glProgramUniform1i(p, glGetUniformLocation(p, planeNames[i]), GLint(kLumaUnit + i));
    glCreateBuffers(1, &window_.ubo);
    glNamedBufferStorage(window_.ubo, sizeof(VideoConstants), nullptr, GL_DYNAMIC_STORAGE_BIT);
    glCreateSamplers(1, &window_.nearest);
    for (GLenum p : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) glSamplerParameteri(window_.nearest, p, GL_NEAREST);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) glSamplerParameteri(window_.nearest, p, GL_CLAMP_TO_EDGE);
    window_.bound.fill(~0u);
    return true;
  }

  // The layers in the window's back buffer: black (or the background) only
  // where no picture covers it, each layer drawn as in Compose, the window's
  // row 0 its bottom.
  void DrawToWindow(GlDevice* d, int ww, int wh) {
    GlCtx* c = d->CurrentCtx();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The window's buffer takes the layers' values as they are (as the output
    // texture does): no sRGB encoding of what is written, which the device
    // keeps on for its sRGB targets.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glUseProgram(window_.program);
    glBindVertexArray(c->emptyVao);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_RASTERIZER_DISCARD);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, ww, wh);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, window_.ubo);
    auto* smp = static_cast<GlSampler*>(sampler_.Get());
    window_.filtered = smp ? smp->sampler_ : d->DefaultSampler();
    for (GLuint unit = 0; unit < window_.bound.size(); ++unit) glBindSampler(unit, window_.filtered);
    const float sx = float(ww) / float(w_), sy = float(wh) / float(h_);
    // A window pixel rectangle from output pixels (top-left origin) to GL's (bottom-left).
    auto scissor = [&](const D3D11_RECT& r) {
      const GLint x0 = GLint(std::floor(r.left * sx)), x1 = GLint(std::ceil(r.right * sx));
      const GLint y0 = GLint(std::floor(r.top * sy)), y1 = GLint(std::ceil(r.bottom * sy));
      glScissor(x0, wh - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
    };

    // What the opaque picture covers needs no clear.
    D3D11_RECT covered{0, 0, 0, 0};
    float vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
    if (HasVideo()) {
      VideoQuad(&vx0, &vy0, &vx1, &vy1);
      float l = std::min(vx0, vx1), r = std::max(vx0, vx1), t = std::min(vy0, vy1), b = std::max(vy0, vy1);
      if (videoClipped_) {
        l = std::max(l, float(videoClip_.left)), r = std::min(r, float(videoClip_.right));
        t = std::max(t, float(videoClip_.top)), b = std::min(b, float(videoClip_.bottom));
      }
      // Whole window pixels whose centres the picture covers, rounded inwards.
      covered = {INT(std::ceil(l * sx)), INT(std::ceil(t * sy)), INT(std::floor(r * sx)), INT(std::floor(b * sy))};
      covered.left = std::max<INT>(covered.left, 0), covered.top = std::max<INT>(covered.top, 0);
      covered.right = std::min<INT>(covered.right, ww), covered.bottom = std::min<INT>(covered.bottom, wh);
      if (covered.right <= covered.left || covered.bottom <= covered.top) covered = {0, 0, 0, 0};
    }
    // The bars above, below, left and right of the picture (window pixels,
    // top-left origin), or the whole window when no picture covers any of it.
    D3D11_RECT bars[4] = {{0, 0, ww, wh}, {}, {}, {}};
    if (covered.right > covered.left) {
      bars[0] = {0, 0, ww, covered.top};
      bars[1] = {0, covered.bottom, ww, wh};
      bars[2] = {0, covered.top, covered.left, covered.bottom};
      bars[3] = {covered.right, covered.top, ww, covered.bottom};
    }
    // The background's clip in window pixels.
    D3D11_RECT bgClip{};
    if (background_) {
      bgClip = {GLint(std::floor(backgroundClip_.left * sx)), GLint(std::floor(backgroundClip_.top * sy)),
                GLint(std::ceil(backgroundClip_.right * sx)), GLint(std::ceil(backgroundClip_.bottom * sy))};
    }
    glClearColor(0, 0, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    for (const D3D11_RECT& r : bars) {
      if (r.right <= r.left || r.bottom <= r.top) continue;
      glScissor(r.left, wh - r.bottom, r.right - r.left, r.bottom - r.top);
      glClear(GL_COLOR_BUFFER_BIT);
      if (!background_) continue;
      // The background only in the bar: the picture is drawn over the rest.
      const D3D11_RECT c{std::max(r.left, bgClip.left), std::max(r.top, bgClip.top), std::min(r.right, bgClip.right),
                         std::min(r.bottom, bgClip.bottom)};
      if (c.right <= c.left || c.bottom <= c.top) continue;
      glScissor(c.left, wh - c.bottom, c.right - c.left, c.bottom - c.top);
      const D3D11_RECT& b = backgroundDest_;
      WindowLayer(3, background_.Get(), float(b.left), float(b.top), float(b.right), float(b.bottom), 0, 0, 1, 1, false);
    }
    glDisable(GL_SCISSOR_TEST);

    if (HasVideo()) {
      if (videoClipped_) {
        glEnable(GL_SCISSOR_TEST);
        scissor(videoClip_);
      }
      if (video_) {
        WindowLayer(0, video_.Get(), vx0, vy0, vx1, vy1, 0, 0, 1, 1, false);
      } else {
        // Drawn a texel to a window pixel, luma needs no filtering: the same
        // values, and a software rasterizer's cheapest read.
        auto whole = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f; };
        const bool texelPerPixel = planes_.width > 0 && UINT(ww) == w_ && UINT(wh) == h_ && whole(vx0) && whole(vy0) &&
                                   std::fabs(std::fabs(vx1 - vx0) - float(planes_.width)) < 1e-3f &&
                                   std::fabs(std::fabs(vy1 - vy0) - float(planes_.height)) < 1e-3f;
        WindowPlanes(vx0, vy0, vx1, vy1, texelPerPixel);
      }
      glDisable(GL_SCISSOR_TEST);
    }
    // A layer drawn a texel to a window pixel at whole-pixel places reads the
    // same values unfiltered, a software rasterizer's cheapest read.
    auto whole = [](float v) { return std::fabs(v - std::round(v)) < 1e-3f; };
    const bool pixelForPixel = UINT(ww) == w_ && UINT(wh) == h_;
    PanelInfo p;
    if (panel_ && PanelFrame(panel_.Get(), &p) && PanelView(p)) {
      const float x0 = panelX_ + p.matrix._31, y0 = panelY_ + p.matrix._32;
      const bool nearest = pixelForPixel && p.matrix._11 == 1.0f && p.matrix._22 == 1.0f && whole(x0) && whole(y0);
      // Over the black of the clear alone (no background, no picture), a
      // premultiplied layer blends to its own colour at full alpha: written
      // so, without reading what is under it.
      const bool overBlack = !background_ && !HasVideo();
      WindowLayer(1, panelSrv_.Get(), x0, y0, x0 + p.width * p.matrix._11, y0 + p.height * p.matrix._22, 0, 0, 1, 1,
                  p.premultiplied && !overBlack, 0, nearest);
    }
    for (std::size_t i = 0; i < blurs_.size() && i < blurTargets_.size(); ++i) {
      const BlurPlan& b = blurs_[i];
      if (!blurTargets_[i].srv[0]) continue;
      float u0, v0, u1, v1;
      BlurSource(b, &u0, &v0, &u1, &v1);
      WindowLayer(4, blurTargets_[i].srv[0].Get(), float(b.rect.left), float(b.rect.top), float(b.rect.right),
                  float(b.rect.bottom), u0, v0, u1, v1, true, 1.0f - b.opacity);
    }
    const bool uiNearest = pixelForPixel && uiW_ == w_ && uiH_ == h_;
    if (uiSrv_) ForUiBands([&](float x0, float y0, float x1, float y1) {
      WindowLayer(2, uiSrv_.Get(), x0, y0, x1, y1, x0 / uiW_, y0 / uiH_, x1 / uiW_, y1 / uiH_, true, 0, uiNearest);
    });
    glDisable(GL_BLEND);
    glUseProgram(0);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // The device's context state no longer matches what GL has bound.
    if (d->Immediate()) ContextSwitched(d->Immediate());
  }

  // One layer into the window; opaque layers are written without blending
  // (the blend of Compose leaves them as they are).
  void WindowLayer(GLuint unit, ID3D11ShaderResourceView* srv, float x0, float y0, float x1, float y1, float u0, float v0,
                   float u1, float v1, bool alpha, float fade = 0, bool nearest = false) {
    LayerConstants c{};
    c.mode[1] = fade;
    c.dest[0] = 2 * x0 / w_ - 1;
    c.dest[1] = 2 * y0 / h_ - 1;
    c.dest[2] = 2 * x1 / w_ - 1;
    c.dest[3] = 2 * y1 / h_ - 1;
    c.source[0] = u0, c.source[1] = v0, c.source[2] = u1, c.source[3] = v1;
    c.mode[0] = alpha ? 1.f : 0.f;
    glNamedBufferSubData(window_.ubo, 0, sizeof c, &c);
    // Each layer keeps a texture unit of its own: a unit is bound again only
    // when its layer's texture changed.
    const GLuint tex = static_cast<GlSrv*>(srv)->glName_;
    if (window_.bound[unit] != tex) {
      glBindTextureUnit(unit, tex);
      window_.bound[unit] = tex;
    }
    if (window_.unit != GLint(unit)) {
      glProgramUniform1i(window_.program, window_.sampler, GLint(unit));
      window_.unit = GLint(unit);
    }
    glBindSampler(unit, nearest ? window_.nearest : window_.filtered);
    if (alpha) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBlendEquation(GL_FUNC_ADD);
    } else {
      glDisable(GL_BLEND);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

  // The video layer from its planes into the window (opaque, no blending);
  // luma read unfiltered when nearest.
  void WindowPlanes(float x0, float y0, float x1, float y1, bool nearest) {
    VideoConstants c = planes_.Constants();
    c.layer.dest[0] = 2 * x0 / w_ - 1;
    c.layer.dest[1] = 2 * y0 / h_ - 1;
    c.layer.dest[2] = 2 * x1 / w_ - 1;
    c.layer.dest[3] = 2 * y1 / h_ - 1;
    c.layer.source[2] = 1, c.layer.source[3] = 1;
    glNamedBufferSubData(window_.ubo, 0, sizeof c, &c);
    ID3D11ShaderResourceView* views[3] = {planes_.luma.Get(), planes_.cb.Get(),
                                          planes_.cr ? planes_.cr.Get() : planes_.cb.Get()};
    for (GLuint i = 0; i < 3; ++i) {
      const GLuint tex = static_cast<GlSrv*>(views[i])->glName_;
      if (window_.bound[kLumaUnit + i] != tex) {
        glBindTextureUnit(kLumaUnit + i, tex);
        window_.bound[kLumaUnit + i] = tex;
      }
    }
    // (DrawToWindow binds the layers' sampler to every unit again each frame.)
    if (nearest) glBindSampler(kLumaUnit, window_.nearest);
    glUseProgram(planes_.tone[0] == 0 ? window_.sdrProgram : window_.yuvProgram);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(window_.program);
  }

  // The video layer from its planes over the pixel rectangle (x0, y0)-(x1, y1)
  // of the bound layer pass; the pass's shader and constants are bound again after.
  void PlanesLayer(float x0, float y0, float x1, float y1) {
    VideoConstants c = planes_.Constants();
    c.layer = PassConstants(x0, y0, x1, y1, 0, 0, 1, 1, false, 0);
    ctx_->UpdateSubresource(yuvCb_.Get(), 0, nullptr, &c, 0, 0);
    ID3D11Buffer* cb = yuvCb_.Get();
    ctx_->VSSetConstantBuffers(0, 1, &cb);
    ctx_->PSSetConstantBuffers(0, 1, &cb);
    ctx_->PSSetShader(planes_.tone[0] == 0 ? sdrPs_.Get() : yuvPs_.Get(), nullptr, 0);
    ID3D11ShaderResourceView* views[3] = {planes_.luma.Get(), planes_.cb.Get(),
                                          planes_.cr ? planes_.cr.Get() : planes_.cb.Get()};
    ctx_->PSSetShaderResources(0, 3, views);
    ctx_->Draw(4, 0);
    ID3D11ShaderResourceView* none[2] = {};
    ctx_->PSSetShaderResources(1, 2, none);
    cb = cb_.Get();
    ctx_->VSSetConstantBuffers(0, 1, &cb);
    ctx_->PSSetConstantBuffers(0, 1, &cb);
    ctx_->PSSetShader(ps_.Get(), nullptr, 0);
  }

  bool HasVideo() const { return video_ || planes_.luma; }

  // The video layer's corners in output pixels.
  void VideoQuad(float* x0, float* y0, float* x1, float* y1) const {
    D3D11_RECT d = videoWhole_ ? D3D11_RECT{0, 0, INT(w_), INT(h_)} : videoDest_;
    const DXGI_MATRIX_3X2_F& m = videoMatrix_;
    *x0 = d.left * m._11 + m._31, *x1 = d.right * m._11 + m._31;
    *y0 = d.top * m._22 + m._32, *y1 = d.bottom * m._22 + m._32;
  }

  // The view of the panel's shown texture (made again when the chain's texture changed).
  bool PanelView(const PanelInfo& p) {
    if (p.texture != panelTex_) {
      panelSrv_ = nullptr;
      panelTex_ = nullptr;
      vp::ComPtr<ID3D11ShaderResourceView> srv;
      if (SUCCEEDED(dev_->CreateShaderResourceView(p.texture, nullptr, srv.GetAddressOf()))) {
        panelSrv_ = srv;
        panelTex_ = p.texture;
      }
    }
    return panelSrv_ != nullptr;
  }

  // A layer's constants for the bound layer pass.
  LayerConstants PassConstants(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                               bool alpha, float fade) const {
    LayerConstants c{};
    const float tx = float(target_.x), ty = float(target_.y), tw = float(targetW_), th = float(targetH_);
    c.dest[0] = 2 * (x0 - tx) / tw - 1;
    c.dest[1] = 1 - 2 * (y0 - ty) / th;
    c.dest[2] = 2 * (x1 - tx) / tw - 1;
    c.dest[3] = 1 - 2 * (y1 - ty) / th;
    c.mode[1] = fade;
    c.source[0] = u0;
    c.source[1] = v0;
    c.source[2] = u1;
    c.source[3] = v1;
    c.mode[0] = alpha ? 1.f : 0.f;
    return c;
  }

  // Draws one layer over the pixel rectangle (x0, y0)-(x1, y1), row 0 the top.
  void Layer(ID3D11ShaderResourceView* srv, float x0, float y0, float x1, float y1, bool alpha) {
    LayerPart(srv, x0, y0, x1, y1, 0, 0, 1, 1, alpha);
  }
  // The same with a part (u0, v0)-(u1, v1) of the texture.
  // Output pixels map onto the bound target (BeginLayerPass).
  void LayerPart(ID3D11ShaderResourceView* srv, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                 float v1, bool alpha, float fade = 0) {
    const LayerConstants c = PassConstants(x0, y0, x1, y1, u0, v0, u1, v1, alpha, fade);
    ctx_->UpdateSubresource(cb_.Get(), 0, nullptr, &c, 0, 0);
    ctx_->PSSetShaderResources(0, 1, &srv);
    ctx_->Draw(4, 0);
  }

  vp::ComPtr<ID3D11Device> dev_;
  vp::ComPtr<ID3D11DeviceContext> ctx_;
  vp::ComPtr<ID3D11VertexShader> vs_;
  vp::ComPtr<ID3D11PixelShader> ps_;
  vp::ComPtr<ID3D11Buffer> cb_;
  vp::ComPtr<ID3D11BlendState> blend_;
  vp::ComPtr<ID3D11DepthStencilState> depth_;
  vp::ComPtr<ID3D11RasterizerState> raster_, clipped_;
  vp::ComPtr<ID3D11SamplerState> sampler_;
  vp::ComPtr<ID3D11Texture2D> out_, staging_;
  vp::ComPtr<ID3D11RenderTargetView> rtv_;
  UINT w_ = 0, h_ = 0;
  vp::ComPtr<ID3D11ShaderResourceView> video_;
  // Or the video as planes (luma null: none).
  struct Planes {
    vp::ComPtr<ID3D11ShaderResourceView> luma, cb, cr;
    float chroma[3] = {1, 1, 0};
    float toRgb[3][4] = {};
    float tone[4] = {};
    float gamut[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    UINT width = 0, height = 0;  // luma texels (0: not known)
    VideoConstants Constants() const {
      VideoConstants c{};
      std::memcpy(c.chroma, chroma, sizeof chroma);
      std::memcpy(c.toRgb, toRgb, sizeof toRgb);
      std::memcpy(c.tone, tone, sizeof tone);
      std::memcpy(c.gamut, gamut, sizeof gamut);
      return c;
    }
  } planes_;
  vp::ComPtr<ID3D11PixelShader> yuvPs_, sdrPs_;  // pictures with a tone step, and without
  vp::ComPtr<ID3D11Buffer> yuvCb_;
  D3D11_RECT videoDest_{};
  bool videoWhole_ = true;
  DXGI_MATRIX_3X2_F videoMatrix_{1, 0, 0, 1, 0, 0};
  D3D11_RECT videoClip_{};
  bool videoClipped_ = false;
  vp::ComPtr<ID3D11ShaderResourceView> background_;
  D3D11_RECT backgroundDest_{}, backgroundClip_{};
  vp::ComPtr<IDXGISwapChain1> panel_;
  INT panelX_ = 0, panelY_ = 0;
  ID3D11Texture2D* panelTex_ = nullptr;
  vp::ComPtr<ID3D11ShaderResourceView> panelSrv_;
  vp::ComPtr<ID3D11Texture2D> ui_;
  vp::ComPtr<ID3D11ShaderResourceView> uiSrv_;
  UINT uiW_ = 0, uiH_ = 0;
  UINT uiTilesX_ = 0, uiTilesY_ = 0;
  std::vector<std::uint8_t> uiTiles_;  // 1: the tile has a visible pixel
  std::vector<D3D11_RECT> uiBands_;    // what of the UI layer is drawn
  bool outStale_ = true;               // the output texture does not hold the layers as shown
  WindowPass window_;
  // The layer pass's target: output pixel (x, y) at its texel (0, 0), scale pixels a texel.
  struct {
    INT x = 0, y = 0;
    UINT scale = 1;
  } target_;
  UINT targetW_ = 1, targetH_ = 1;  // the output pixels the target covers
  // The blurred backdrops and, for each, its two textures (the picture, the pass between).
  vp::ComPtr<ID3D11PixelShader> blurPs_;
  vp::ComPtr<ID3D11Buffer> blurCb_;
  std::vector<BlurPlan> blurs_;
  struct BlurTarget {
    vp::ComPtr<ID3D11Texture2D> tex[2];
    vp::ComPtr<ID3D11RenderTargetView> rtv[2];
    vp::ComPtr<ID3D11ShaderResourceView> srv[2];
    UINT width = 0, height = 0;
  };
  std::vector<BlurTarget> blurTargets_;
  std::uint64_t blurPasses_ = 0;
};

}  // namespace

std::unique_ptr<Compositor> Compositor::Create(ID3D11Device* device, UINT w, UINT h) {
  if (!device) return nullptr;
  auto c = std::make_unique<GlCompositor>(device);
  if (FAILED(c->Init(w, h))) return nullptr;
  return c;
}

void BlitToWindow(GlDevice* d, GLuint src, UINT sw, UINT sh, int w, int h) {
  GlCtx* c = d->CurrentCtx();
  glNamedFramebufferTexture(c->copyFbo[0], GL_COLOR_ATTACHMENT0, src, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Row 0 of our textures is the top; a window's row 0 is its bottom. The
  // values go as they are (no sRGB encoding into the window's buffer).
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBlitNamedFramebuffer(c->copyFbo[0], 0, 0, 0, GLint(sw), GLint(sh), 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glEnable(GL_FRAMEBUFFER_SRGB);
  if (d->Immediate()) ContextSwitched(d->Immediate());
}

}  // namespace vp::gfx

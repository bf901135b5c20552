// Composition of video, panel and UI surface through the device's own API.
#include "platform/gfx/compositor.h"

#include <cstring>

#include "platform/gfx/gl_internal.h"

namespace vp::gfx {

extern const char* const kCompositorVert;
extern const char* const kCompositorFrag;

namespace {

struct LayerConstants {
  float dest[4];
  float source[4];
  float mode[4];
};

// Keeps and restores the bound state the compositor changes.
class SavedState {
 public:
  explicit SavedState(ID3D11DeviceContext* c) : c_(c) {
    c->VSGetShader(vs_.GetAddressOf(), nullptr, nullptr);
    c->GSGetShader(gs_.GetAddressOf(), nullptr, nullptr);
    c->PSGetShader(ps_.GetAddressOf(), nullptr, nullptr);
    c->VSGetConstantBuffers(0, 1, vcb_.GetAddressOf());
    c->PSGetConstantBuffers(0, 1, pcb_.GetAddressOf());
    c->PSGetShaderResources(0, 1, srv_.GetAddressOf());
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
    ID3D11ShaderResourceView* s = srv_.Get();
    c_->PSSetShaderResources(0, 1, &s);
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
  vp::ComPtr<ID3D11ShaderResourceView> srv_;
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

  HRESULT Init(UINT w, UINT h) {
    HRESULT hr = dev_->CreateVertexShader(kCompositorVert, std::strlen(kCompositorVert), nullptr, vs_.GetAddressOf());
    if (SUCCEEDED(hr)) hr = dev_->CreatePixelShader(kCompositorFrag, std::strlen(kCompositorFrag), nullptr, ps_.GetAddressOf());
    if (FAILED(hr)) return hr;
    D3D11_BUFFER_DESC cb{};
    cb.ByteWidth = sizeof(LayerConstants);
    cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (FAILED(hr = dev_->CreateBuffer(&cb, nullptr, cb_.GetAddressOf()))) return hr;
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
    D3D11_TEXTURE2D_DESC t{};
    t.Width = w;
    t.Height = h;
    t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    vp::ComPtr<ID3D11Texture2D> out;
    vp::ComPtr<ID3D11RenderTargetView> rtv;
    HRESULT hr = dev_->CreateTexture2D(&t, nullptr, out.GetAddressOf());
    if (SUCCEEDED(hr)) hr = dev_->CreateRenderTargetView(out.Get(), nullptr, rtv.GetAddressOf());
    if (FAILED(hr)) return hr;
    t.Usage = D3D11_USAGE_STAGING;
    t.BindFlags = 0;
    t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    vp::ComPtr<ID3D11Texture2D> staging;
    if (FAILED(hr = dev_->CreateTexture2D(&t, nullptr, staging.GetAddressOf()))) return hr;
    out_ = out;
    rtv_ = rtv;
    staging_ = staging;
    w_ = w;
    h_ = h;
    return S_OK;
  }
  void SetVideo(ID3D11ShaderResourceView* video, const D3D11_RECT* dest) override {
    video_ = video;
    videoDest_ = dest ? *dest : D3D11_RECT{0, 0, INT(w_), INT(h_)};
    videoWhole_ = dest == nullptr;
  }
  void SetVideoTransform(const DXGI_MATRIX_3X2_F* m, const D3D11_RECT* clip) override {
    videoMatrix_ = m ? *m : DXGI_MATRIX_3X2_F{1, 0, 0, 1, 0, 0};
    videoClip_ = clip ? *clip : D3D11_RECT{};
    videoClipped_ = clip != nullptr;
  }
  void SetPanel(IDXGISwapChain1* panel, INT x, INT y) override {
    panel_ = panel;
    panelX_ = x;
    panelY_ = y;
  }
  HRESULT SetUiSurface(const void* bgra, UINT w, UINT h, UINT stride) override {
    if (!bgra) {
      ui_ = nullptr;
      uiSrv_ = nullptr;
      return S_OK;
    }
    if (!w || !h || stride < w * 4) return E_INVALIDARG;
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
    }
    ctx_->UpdateSubresource(ui_.Get(), 0, nullptr, bgra, stride, 0);
    return S_OK;
  }

  HRESULT Compose() override {
    HRESULT removed = dev_->GetDeviceRemovedReason();
    if (FAILED(removed)) return DXGI_ERROR_DEVICE_REMOVED;
    SavedState saved(ctx_.Get());
    const float black[4] = {0, 0, 0, 1};
    ctx_->ClearRenderTargetView(rtv_.Get(), black);
    ID3D11RenderTargetView* rtv = rtv_.Get();
    ctx_->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(w_), float(h_), 0, 1};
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

    if (video_) {
      D3D11_RECT d = videoWhole_ ? D3D11_RECT{0, 0, INT(w_), INT(h_)} : videoDest_;
      const DXGI_MATRIX_3X2_F& m = videoMatrix_;
      const float x0 = d.left * m._11 + m._31, x1 = d.right * m._11 + m._31;
      const float y0 = d.top * m._22 + m._32, y1 = d.bottom * m._22 + m._32;
      if (videoClipped_) {
        ctx_->RSSetState(clipped_.Get());
        ctx_->RSSetScissorRects(1, &videoClip_);
      }
      Layer(video_.Get(), x0, y0, x1, y1, false);
      if (videoClipped_) ctx_->RSSetState(raster_.Get());
    }
    PanelInfo p;
    if (panel_ && PanelFrame(panel_.Get(), &p)) {
      vp::ComPtr<ID3D11ShaderResourceView> srv;
      if (p.texture != panelTex_) {
        panelSrv_ = nullptr;
        if (SUCCEEDED(dev_->CreateShaderResourceView(p.texture, nullptr, srv.GetAddressOf()))) {
          panelSrv_ = srv;
          panelTex_ = p.texture;
        }
      }
      if (panelSrv_) {
        float x0 = panelX_ + p.matrix._31, y0 = panelY_ + p.matrix._32;
        Layer(panelSrv_.Get(), x0, y0, x0 + p.width * p.matrix._11, y0 + p.height * p.matrix._22, p.premultiplied);
      }
    }
    if (uiSrv_) Layer(uiSrv_.Get(), 0, 0, float(uiW_), float(uiH_), true);
    ID3D11ShaderResourceView* none = nullptr;
    ctx_->PSSetShaderResources(0, 1, &none);
    return S_OK;
  }

  HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* w, UINT* h) override {
    if (!bgra) return E_INVALIDARG;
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
    BlitToWindow(d, TextureName(out_.Get()), w_, h_, ww, wh);
    d->Provider()->SetSwapInterval(sync);
    return d->Provider()->SwapBuffers() ? S_OK : DXGI_ERROR_INVALID_CALL;
  }

  ID3D11Texture2D* Output() override { return out_.Get(); }

 private:
  // Draws one layer over the pixel rectangle (x0, y0)-(x1, y1), row 0 the top.
  void Layer(ID3D11ShaderResourceView* srv, float x0, float y0, float x1, float y1, bool alpha) {
    LayerConstants c{};
    c.dest[0] = 2 * x0 / w_ - 1;
    c.dest[1] = 1 - 2 * y0 / h_;
    c.dest[2] = 2 * x1 / w_ - 1;
    c.dest[3] = 1 - 2 * y1 / h_;
    c.source[0] = 0;
    c.source[1] = 0;
    c.source[2] = 1;
    c.source[3] = 1;
    c.mode[0] = alpha ? 1.f : 0.f;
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
  D3D11_RECT videoDest_{};
  bool videoWhole_ = true;
  DXGI_MATRIX_3X2_F videoMatrix_{1, 0, 0, 1, 0, 0};
  D3D11_RECT videoClip_{};
  bool videoClipped_ = false;
  vp::ComPtr<IDXGISwapChain1> panel_;
  INT panelX_ = 0, panelY_ = 0;
  ID3D11Texture2D* panelTex_ = nullptr;
  vp::ComPtr<ID3D11ShaderResourceView> panelSrv_;
  vp::ComPtr<ID3D11Texture2D> ui_;
  vp::ComPtr<ID3D11ShaderResourceView> uiSrv_;
  UINT uiW_ = 0, uiH_ = 0;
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
  // Row 0 of our textures is the top; a window's row 0 is its bottom.
  glBlitNamedFramebuffer(c->copyFbo[0], 0, 0, 0, GLint(sw), GLint(sh), 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  if (d->Immediate()) ContextSwitched(d->Immediate());
}

}  // namespace vp::gfx

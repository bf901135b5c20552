/*
 * Draws the GUI library's vertex batches through a Direct3D 11 device and supplies its textures,
 * vertex buffers and render-to-texture targets. initialise builds the fixed pipeline objects;
 * after that drawOneFrame advances the GUI's time, binds the shared states and lets the library
 * call back into doRender for its batches. The manager owns the textures by name, while textures,
 * buffers and targets keep a plain pointer to the manager for its device and context, so they must
 * not be used after it is gone.
 */
#include "gui/platform/render_manager.h"

#include <MYGUI/MyGUI_DataManager.h>
#include <MYGUI/MyGUI_Gui.h>
#include <MYGUI/MyGUI_VertexData.h>

#include <cstring>
#include <limits>

#include "gui/platform/platform_log.h"
#include "platform/core/clock.h"

namespace MyGUI {

// The four programs' GLSL, built in from gui/shaders.
extern const char* const kGuiColourVert;
extern const char* const kGuiColourFrag;
extern const char* const kGuiTexturedVert;
extern const char* const kGuiTexturedFrag;

namespace {

const char* const kSection = "Platform";
const std::string kRm = "RenderManager";

GuiImageLoader& ImageLoader() {
  static GuiImageLoader loader;
  return loader;
}

[[noreturn]] void Fail(const std::string& text) { platform::Fail(kSection, text); }

// Widens byte by byte without decoding, so it agrees with Utf8ToWide for ASCII names.
std::wstring WidenBytes(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Decodes UTF-8 into one wide character per code point: bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
// Malformed input does not stop it: a stray continuation byte, or a lead byte whose sequence runs
// past the end, is handled without reading beyond the string.
std::wstring Utf8ToWide(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return out;
}

// Milliseconds cut to 32 bits, so the count wraps after about 49.7 days.
std::uint32_t TickNow() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(vp::DefaultClock().Now()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

// Must mirror the library's Vertex: 12 bytes of position, 4 of colour at offset 12 and 8 of
// texture coordinates at 16, 24 in all. The static_assert below checks the total size, not the
// order of the fields.
const D3D11_INPUT_ELEMENT_DESC kVertexLayout[3] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

}  // namespace

void SetGuiImageLoader(GuiImageLoader loader) { ImageLoader() = std::move(loader); }

static_assert(sizeof(Vertex) == 24, "the GUI vertex is 24 bytes");

// ---------------------------------------------------------------- render manager

DirectX11RenderManager::DirectX11RenderManager() {
  mInfo.maximumDepth = 0;
  mInfo.pixScaleX = mInfo.pixScaleY = 1.0f;
  mInfo.hOffset = mInfo.vOffset = 0;
  mInfo.aspectCoef = 1.0f;
  mInfo.leftOffset = mInfo.topOffset = 0;
}

DirectX11RenderManager::~DirectX11RenderManager() { mTextures.clear(); }

// Needs a device whose immediate context already has a viewport bound, because the first view size
// is read from it. A failing step is logged and leaves by exception.
void DirectX11RenderManager::initialise(ID3D11Device* device) {
  if (mIsInitialise) Fail(kRm + " initialised twice");
  platform::Log(kSection, LogLevel::Info, "* Initialise: " + kRm);
  mDevice = device;
  mContext = nullptr;
  device->GetImmediateContext(mContext.GetAddressOf());
  // ABGR keeps red in the lowest byte, which is where the R8G8B8A8 COLOR element of the vertex
  // layout reads it.
  mVertexFormat = VertexColourType::ColourABGR;
  mInfo = RenderTargetInfo();
  mInfo.maximumDepth = mInfo.pixScaleX = mInfo.pixScaleY = mInfo.hOffset = mInfo.vOffset = mInfo.aspectCoef = 0;
  mInfo.leftOffset = mInfo.topOffset = 0;

  D3D11_VIEWPORT viewports[8];
  // count goes in as the room in the array and comes back as the number of viewports bound.
  UINT count = 8;
  mContext->RSGetViewports(&count, viewports);
  if (count == 0) Fail(kRm + " 0 viewport sets");
  setViewSize(static_cast<int>(viewports[0].Width), static_cast<int>(viewports[0].Height));

  auto len = [](const char* s) { return static_cast<SIZE_T>(std::strlen(s)); };
  // The GLSL text itself is passed where Direct3D normally takes bytecode, so the device behind
  // this interface must accept source. The length leaves out the terminating 0.
  if (FAILED(device->CreateVertexShader(kGuiColourVert, len(kGuiColourVert), nullptr, mColourVS.GetAddressOf())) ||
      FAILED(device->CreateVertexShader(kGuiTexturedVert, len(kGuiTexturedVert), nullptr, mTexturedVS.GetAddressOf())))
    Fail("Vertex Shader Create failed!");
  if (FAILED(device->CreatePixelShader(kGuiColourFrag, len(kGuiColourFrag), nullptr, mColourPS.GetAddressOf())) ||
      FAILED(device->CreatePixelShader(kGuiTexturedFrag, len(kGuiTexturedFrag), nullptr, mTexturedPS.GetAddressOf())))
    Fail("Pixel Shader Create failed!");

  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MipLODBias = 0;
  sd.MaxAnisotropy = 1;
  sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sd.MinLOD = 0;
  sd.MaxLOD = D3D11_FLOAT32_MAX;
  if (FAILED(device->CreateSamplerState(&sd, mSampler.GetAddressOf()))) Fail("Sampler State Create failed!");

  // Colour is blended by source alpha: 200 at alpha 0.25 over 100 gives 50 + 75 = 125. Alpha uses
  // ONE for the source so that coverage adds up: 0.25 over 0.5 gives 0.25 + 0.375 = 0.625. This
  // matters in render-to-texture targets, whose alpha is used again when they are drawn.
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].BlendEnable = true;
  bd.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (FAILED(device->CreateBlendState(&bd, mBlend.GetAddressOf()))) Fail("Blend State Create failed!");

  D3D11_DEPTH_STENCIL_DESC dd{};
  // With no depth test, what is drawn later covers what was drawn before, so batch order decides
  // the stacking.
  dd.DepthEnable = false;
  dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  dd.DepthFunc = D3D11_COMPARISON_ALWAYS;
  dd.StencilEnable = false;
  dd.StencilReadMask = dd.StencilWriteMask = 0;
  dd.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  dd.BackFace = dd.FrontFace;
  if (FAILED(device->CreateDepthStencilState(&dd, mDepthStencil.GetAddressOf())))
    Fail("Depth Stencil State Create failed!");

  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_BACK;
  rd.FrontCounterClockwise = false;
  rd.DepthClipEnable = true;
  if (FAILED(device->CreateRasterizerState(&rd, mRasterizer.GetAddressOf()))) Fail("Rasterizer State Create failed!");

  // Each layout is checked against the vertex program it is used with, hence two layouts for one
  // vertex format.
  if (FAILED(device->CreateInputLayout(kVertexLayout, 3, kGuiColourVert, len(kGuiColourVert),
                                       mColourLayout.GetAddressOf())) ||
      FAILED(device->CreateInputLayout(kVertexLayout, 3, kGuiTexturedVert, len(kGuiTexturedVert),
                                       mTexturedLayout.GetAddressOf())))
    Fail("Input Layout Create failed!");

  // Takes back the flag that setViewSize raised above; a later size change raises it again.
  mUpdate = false;
  platform::Log(kSection, LogLevel::Info, kRm + " successfully initialized");
  mIsInitialise = true;
}

void DirectX11RenderManager::shutdown() {
  if (!mIsInitialise) Fail(kRm + " is not initialised");
  platform::Log(kSection, LogLevel::Info, "* Shutdown: " + kRm);
  // Deletes the textures themselves, so pointers handed out by createTexture and getTexture are
  // invalid from here on.
  mTextures.clear();
  mColourVS = nullptr;
  mTexturedVS = nullptr;
  mColourPS = nullptr;
  mTexturedPS = nullptr;
  mSampler = nullptr;
  mBlend = nullptr;
  mDepthStencil = nullptr;
  mRasterizer = nullptr;
  mColourLayout = nullptr;
  mTexturedLayout = nullptr;
  mContext = nullptr;
  platform::Log(kSection, LogLevel::Info, kRm + " successfully shutdown");
  mIsInitialise = false;
}

void DirectX11RenderManager::setViewSize(int width, int height) {
  // A zero or negative size becomes 1, which keeps the divisions below defined.
  if (width <= 0) width = 1;
  if (height <= 0) height = 1;
  mViewSize.set(width, height);
  mInfo.maximumDepth = 0;
  mInfo.hOffset = 0;
  mInfo.vOffset = 0;
  mInfo.pixScaleX = 1.0f / static_cast<float>(width);
  mInfo.pixScaleY = 1.0f / static_cast<float>(height);
  // Height over width, not the usual reverse: 1280 x 720 gives 0.5625, with pixScaleX 1/1280.
  mInfo.aspectCoef = (1.0f / static_cast<float>(width)) * static_cast<float>(height);
  onResizeView(mViewSize);
  // Stays raised until the next drawOneFrame has passed it to the library.
  mUpdate = true;
}

void DirectX11RenderManager::drawOneFrame() {
  if (!Gui::getInstancePtr()) return;
  const std::uint32_t now = TickNow();
  // The first frame takes the present as its starting point, so time before it is not counted.
  if (!mHaveLastTick) {
    mHaveLastTick = true;
    mLastTick = now;
  }
  const std::uint32_t elapsed = TickElapsed(mLastTick, now);
  mLastFrameTime = static_cast<float>(static_cast<double>(elapsed) * 0.001);
  // The time in seconds (16 ms becomes 0.016) goes out before drawing, so changes made by frame
  // handlers show in this same frame.
  onFrameEvent(mLastFrameTime);
  mLastTick = now;
  begin();
  onRenderToTarget(this, mUpdate);
  end();
  mUpdate = false;
}

IVertexBuffer* DirectX11RenderManager::createVertexBuffer() { return new DirectX11VertexBuffer(this); }

void DirectX11RenderManager::destroyVertexBuffer(IVertexBuffer* buffer) { delete buffer; }

// The map owns the texture; the returned pointer stays valid until destroyTexture or shutdown. A
// name already in use is an error, not a lookup.
ITexture* DirectX11RenderManager::createTexture(const std::string& name) {
  if (mTextures.count(name)) Fail("Texture '" + name + "' already exist");
  auto texture = std::make_unique<DirectX11Texture>(name, this);
  ITexture* result = texture.get();
  mTextures.emplace(name, std::move(texture));
  return result;
}

void DirectX11RenderManager::destroyTexture(ITexture* texture) {
  if (!texture) return;
  auto it = mTextures.find(texture->getName());
  if (it == mTextures.end()) Fail("Texture '" + texture->getName() + "' not found");
  mTextures.erase(it);
}

ITexture* DirectX11RenderManager::getTexture(const std::string& name) {
  auto it = mTextures.find(name);
  return it == mTextures.end() ? nullptr : it->second.get();
}

bool DirectX11RenderManager::isFormatSupported(PixelFormat format, TextureUsage) {
  // Matches createManual and the staging buffer, which use four bytes per pixel whatever format is
  // requested.
  return format == PixelFormat::R8G8B8A8;
}

void DirectX11RenderManager::begin() {
  mContext->OMSetBlendState(mBlend.Get(), nullptr, 0xFFFFFFFFu);
  mContext->RSSetState(mRasterizer.Get());
  mContext->OMSetDepthStencilState(mDepthStencil.Get(), 0);
  mContext->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
}

void DirectX11RenderManager::doRender(IVertexBuffer* buffer, ITexture* texture, size_t count) {
  // Clears a geometry shader that other drawing on this context may have left bound.
  mContext->GSSetShader(nullptr, nullptr, 0);
  auto* tex = static_cast<DirectX11Texture*>(texture);
  // A texture without a view, for example after loadFromFile found no image, is drawn with the
  // colour programs like a batch with no texture.
  if (!tex || !tex->view()) {
    mContext->PSSetShader(mColourPS.Get(), nullptr, 0);
    mContext->VSSetShader(mColourVS.Get(), nullptr, 0);
    mContext->IASetInputLayout(mColourLayout.Get());
  } else {
    mContext->PSSetShader(mTexturedPS.Get(), nullptr, 0);
    mContext->VSSetShader(mTexturedVS.Get(), nullptr, 0);
    ID3D11SamplerState* sampler = mSampler.Get();
    mContext->PSSetSamplers(0, 1, &sampler);
    ID3D11ShaderResourceView* view = tex->view();
    mContext->PSSetShaderResources(0, 1, &view);
    mContext->IASetInputLayout(mTexturedLayout.Get());
  }
  ID3D11Buffer* vb = static_cast<DirectX11VertexBuffer*>(buffer)->buffer();
  const UINT stride = sizeof(Vertex);
  const UINT offset = 0;
  mContext->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  // count is in vertices, three to a triangle, so a quad of two triangles takes 6.
  mContext->Draw(static_cast<UINT>(count), 0);
}

// ---------------------------------------------------------------- texture

DirectX11Texture::DirectX11Texture(const std::string& name, DirectX11RenderManager* manager)
    : mName(name), mManager(manager) {}

DirectX11Texture::~DirectX11Texture() { destroy(); }

void DirectX11Texture::createManual(int width, int height, TextureUsage usage, PixelFormat) {
  destroy();
  mWidth = width;
  mHeight = height;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // Without this bind flag the view that getRenderTarget needs cannot be created, so the usage
  // must be right from the start.
  if (usage.isValue(TextureUsage::RenderTarget)) desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
  if (FAILED(mManager->device()->CreateTexture2D(&desc, nullptr, mTexture.GetAddressOf())))
    Fail("Create Texture failed!");
  D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
  vd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  vd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  vd.Texture2D.MostDetailedMip = 0;
  vd.Texture2D.MipLevels = 1;
  if (FAILED(mManager->device()->CreateShaderResourceView(mTexture.Get(), &vd, mView.GetAddressOf())))
    Fail("Create Shader ResourceView failed!");
}

void DirectX11Texture::loadFromFile(const std::string& name) {
  destroy();
  const GuiImageLoader& loader = ImageLoader();
  std::string path;
  if (DataManager::getInstancePtr()) path = DataManager::getInstance().getDataPath(name);
  const std::wstring fullPath = Utf8ToWide(path);
  const std::wstring bare = WidenBytes(name);
  GuiImage image;
  bool found = false;
  bool loaded = false;
  // Four attempts in order: find by full path, find by bare name, then load by full path and load
  // by bare name. Load runs only if both finds failed, so an image already known is not fetched
  // again.
  if (loader.find) found = (!fullPath.empty() && loader.find(fullPath, &image)) || loader.find(bare, &image);
  if (!found && loader.load) {
    loaded = (!fullPath.empty() && loader.load(fullPath, &image)) || loader.load(bare, &image);
    found = loaded;
  }
  // A missing image is no error: the texture just stays without a view.
  if (!found || !image.texture) return;
  mTexture = image.texture;
  mView = image.view;
  // Only an image obtained through load is released, and only after mTexture and mView have been
  // set from it.
  if (loaded && loader.release) loader.release(image.handle);
  D3D11_TEXTURE2D_DESC desc{};
  mTexture->GetDesc(&desc);
  mWidth = static_cast<int>(desc.Width);
  mHeight = static_cast<int>(desc.Height);
}

void DirectX11Texture::destroy() {
  mStaging.clear();
  mStaging.shrink_to_fit();
  // The target goes first, because it refers to this texture and holds a view of it.
  mRenderTarget.reset();
  mView = nullptr;
  mTexture = nullptr;
  mLocked = false;
}

// Hands out a CPU copy that unlock uploads. The copy starts as zeros, not as the texture's present
// pixels, and keeps its contents between locks, so the first writer must fill the whole image. A
// 256 x 128 texture takes 131072 bytes. A second lock before unlock gets null; a lock without
// Write also gets null but still has to be unlocked.
void* DirectX11Texture::lock(TextureUsage access) {
  if (mLocked) return nullptr;
  mLocked = true;
  if (!access.isValue(TextureUsage::Write)) return nullptr;
  if (mStaging.empty()) mStaging.resize(static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight) * 4u);
  return mStaging.data();
}

void DirectX11Texture::unlock() {
  if (!mLocked) return;
  mLocked = false;
  // The upload replaces the whole texture, with rows width * 4 bytes apart.
  if (!mStaging.empty() && mTexture)
    mManager->context()->UpdateSubresource(mTexture.Get(), 0, nullptr, mStaging.data(),
                                           static_cast<UINT>(mWidth) * 4u, 0);
}

IRenderTarget* DirectX11Texture::getRenderTarget() {
  if (!mRenderTarget) mRenderTarget = std::make_unique<DirectX11RTTexture>(this, mManager);
  return mRenderTarget.get();
}

// Enlarges the texture in place, so pointers to this object stay valid and the old pixels keep
// their position at the top left. Neither side may shrink: 256 x 256 can become 512 x 256, but 512
// x 128 is refused. The added area has no defined contents until something is written there.
bool DirectX11Texture::grow(unsigned width, unsigned height) {
  if (!mTexture) return false;
  D3D11_TEXTURE2D_DESC desc{};
  mTexture->GetDesc(&desc);
  if (desc.Width > width || desc.Height > height) return false;
  desc.Width = width;
  desc.Height = height;
  vp::ComPtr<ID3D11Texture2D> grown;
  if (FAILED(mManager->device()->CreateTexture2D(&desc, nullptr, grown.GetAddressOf()))) return false;
  mManager->context()->CopySubresourceRegion(grown.Get(), 0, 0, 0, 0, mTexture.Get(), 0, nullptr);
  D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
  // Reusing the old view's description keeps its format for the new one.
  if (mView) mView->GetDesc(&vd);
  vp::ComPtr<ID3D11ShaderResourceView> view;
  if (FAILED(mManager->device()->CreateShaderResourceView(grown.Get(), mView ? &vd : nullptr, view.GetAddressOf())))
    return false;
  // Members change only once both new objects exist, so a failure above leaves the old texture
  // usable.
  mTexture = grown;
  mView = view;
  mWidth = static_cast<int>(width);
  mHeight = static_cast<int>(height);
  // A staging buffer of the old size no longer matches the texture.
  mStaging.clear();
  if (mRenderTarget) {
    // The target holds a view and pixel scales of the old texture, so it is rebuilt; a pointer
    // obtained earlier from getRenderTarget is no longer valid.
    mRenderTarget.reset();
    getRenderTarget();
  }
  return true;
}

// ---------------------------------------------------------------- vertex buffer

void DirectX11VertexBuffer::setVertexCount(size_t count) {
  // Zero is ignored, since a buffer cannot have 0 bytes, and an unchanged count keeps the buffer.
  // Otherwise the old contents are lost: 6 vertices make a new buffer of 144 bytes.
  if (count == 0 || count == mCount) return;
  mCount = count;
  mBuffer = nullptr;
  create();
}

void DirectX11VertexBuffer::create() {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(mCount * sizeof(Vertex));
  // Dynamic usage with CPU write access is what lets lock map the buffer with WRITE_DISCARD.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (FAILED(mManager->device()->CreateBuffer(&desc, nullptr, mBuffer.GetAddressOf()))) Fail("Create Buffer failed!");
}

Vertex* DirectX11VertexBuffer::lock() {
  if (!mBuffer) create();
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard gives fresh memory while the GPU may still read the old, so the caller must write
  // again all vertices it will draw. A failed map yields null.
  if (FAILED(mManager->context()->Map(mBuffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return nullptr;
  return static_cast<Vertex*>(mapped.pData);
}

void DirectX11VertexBuffer::unlock() {
  if (mBuffer) mManager->context()->Unmap(mBuffer.Get(), 0);
}

// ---------------------------------------------------------------- render-to-texture target

DirectX11RTTexture::DirectX11RTTexture(DirectX11Texture* texture, DirectX11RenderManager* manager)
    : mTexture(texture), mManager(manager) {
  // An empty texture counts as 1 x 1, so the scales below never divide by zero.
  const int w = texture->getWidth() > 0 ? texture->getWidth() : 1;
  const int h = texture->getHeight() > 0 ? texture->getHeight() : 1;
  mInfo.maximumDepth = 0;
  mInfo.pixScaleX = 1.0f / static_cast<float>(w);
  mInfo.pixScaleY = 1.0f / static_cast<float>(h);
  mInfo.hOffset = mInfo.vOffset = 0;
  mInfo.aspectCoef = static_cast<float>(h) / static_cast<float>(w);
  mInfo.leftOffset = mInfo.topOffset = 0;
  if (FAILED(manager->device()->CreateRenderTargetView(texture->texture(), nullptr, mView.GetAddressOf())))
    Fail("Create Render Target View failed!");
}

// Redirects drawing into the texture after saving the first viewport, the first colour target and
// the depth view. There is one set of saved values, so each begin needs its end before the next
// begin on the same target.
void DirectX11RTTexture::begin() {
  ID3D11DeviceContext* ctx = mManager->context();
  mSavedViewports = 1;
  ctx->RSGetViewports(&mSavedViewports, &mSavedViewport);
  mSavedTarget = nullptr;
  mSavedDepth = nullptr;
  ctx->OMGetRenderTargets(1, mSavedTarget.GetAddressOf(), mSavedDepth.GetAddressOf());
  D3D11_VIEWPORT vp{0, 0, static_cast<FLOAT>(mTexture->getWidth()), static_cast<FLOAT>(mTexture->getHeight()), 0.0f,
                    1.0f};
  ctx->RSSetViewports(1, &vp);
  ID3D11ShaderResourceView* none = nullptr;
  // Slot 0 may still hold this texture from an earlier batch, and a texture cannot be read and
  // drawn to at once.
  ctx->PSSetShaderResources(0, 1, &none);
  ID3D11RenderTargetView* rtv = mView.Get();
  ctx->OMSetRenderTargets(1, &rtv, nullptr);
  // Starts fully transparent, so areas the GUI leaves undrawn let the background through.
  const FLOAT clear[4] = {0, 0, 0, 0};
  ctx->ClearRenderTargetView(rtv, clear);
}

void DirectX11RTTexture::end() {
  ID3D11DeviceContext* ctx = mManager->context();
  ID3D11RenderTargetView* rtv = mSavedTarget.Get();
  ctx->OMSetRenderTargets(1, &rtv, mSavedDepth.Get());
  // OMGetRenderTargets added references; dropping them here avoids keeping the outer target alive
  // between uses.
  mSavedTarget = nullptr;
  mSavedDepth = nullptr;
  // The count is 0 if no viewport was bound at begin, and then there is nothing to restore.
  if (mSavedViewports) ctx->RSSetViewports(1, &mSavedViewport);
}

void DirectX11RTTexture::doRender(IVertexBuffer* buffer, ITexture* texture, size_t count) {
  // Shares the manager's shaders and sampler; just the bound target and viewport differ from
  // drawing to the screen.
  mManager->doRender(buffer, texture, count);
}

}  // namespace MyGUI

// The GUI library's render platform on the engine's Direct3D 11 device
// (platform/gfx): render manager, textures, dynamic vertex buffers and
// render-to-texture targets. The platform makes no device of its own: it draws
// into whatever target and viewport the engine has bound.
#pragma once
#include <MYGUI/MyGUI_IRenderTarget.h>
#include <MYGUI/MyGUI_ITexture.h>
#include <MYGUI/MyGUI_IVertexBuffer.h>
#include <MYGUI/MyGUI_RenderFormat.h>
#include <MYGUI/MyGUI_RenderManager.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/com.h"
#include "platform/gfx/d3d11.h"

namespace MyGUI {

class DirectX11RenderManager;
class DirectX11RTTexture;

// Where GUI images come from: the engine video driver's texture cache and its
// image loaders. `find` answers a cached texture (shared with the engine);
// `load` loads one through the engine's files (entered in its cache) and
// `release` drops such a loaded one from the cache again.
struct GuiImage {
  ID3D11Texture2D* texture = nullptr;       // not referenced by the loader's answer
  ID3D11ShaderResourceView* view = nullptr;  // not referenced by the loader's answer
  void* handle = nullptr;                    // the engine's texture object
};
struct GuiImageLoader {
  std::function<bool(const std::wstring& name, GuiImage* out)> find;
  std::function<bool(const std::wstring& name, GuiImage* out)> load;
  std::function<void(void* handle)> release;
};
// Installed by whoever owns the video driver; empty: no images (flat colours).
void SetGuiImageLoader(GuiImageLoader loader);

class DirectX11Texture final : public ITexture {
 public:
  DirectX11Texture(const std::string& name, DirectX11RenderManager* manager);
  ~DirectX11Texture() override;

  const std::string& getName() const override { return mName; }
  void createManual(int width, int height, TextureUsage usage, PixelFormat format) override;
  void loadFromFile(const std::string& name) override;
  void saveToFile(const std::string&) override {}
  void setShader(const std::string&) override {}
  void setInvalidateListener(ITextureInvalidateListener*) override {}
  void destroy() override;
  void* lock(TextureUsage access) override;
  void unlock() override;
  bool isLocked() const override { return mLocked; }
  int getWidth() const override { return mWidth; }
  int getHeight() const override { return mHeight; }
  PixelFormat getFormat() const override { return PixelFormat::R8G8B8A8; }
  TextureUsage getUsage() const override { return TextureUsage::Default; }
  size_t getNumElemBytes() const override { return 4; }
  IRenderTarget* getRenderTarget() override;

  // Replaces the texture by a larger one holding the old pixels top-left.
  // false (nothing changed) when the new size is smaller in either direction
  // or the larger texture cannot be made.
  bool grow(unsigned width, unsigned height);

  ID3D11Texture2D* texture() const { return mTexture.Get(); }
  ID3D11ShaderResourceView* view() const { return mView.Get(); }

 private:
  vp::ComPtr<ID3D11Texture2D> mTexture;
  std::vector<std::uint8_t> mStaging;
  vp::ComPtr<ID3D11ShaderResourceView> mView;
  int mWidth = 0;
  int mHeight = 0;
  std::string mName;
  bool mLocked = false;
  std::unique_ptr<DirectX11RTTexture> mRenderTarget;
  DirectX11RenderManager* mManager;
};

class DirectX11VertexBuffer final : public IVertexBuffer {
 public:
  explicit DirectX11VertexBuffer(DirectX11RenderManager* manager) : mManager(manager) {}
  void setVertexCount(size_t count) override;
  size_t getVertexCount() const override { return mCount; }
  Vertex* lock() override;
  void unlock() override;
  ID3D11Buffer* buffer() const { return mBuffer.Get(); }

 private:
  void create();
  DirectX11RenderManager* mManager;
  size_t mCount = 0;
  vp::ComPtr<ID3D11Buffer> mBuffer;
};

class DirectX11RTTexture final : public IRenderTarget {
 public:
  DirectX11RTTexture(DirectX11Texture* texture, DirectX11RenderManager* manager);
  void begin() override;
  void end() override;
  void doRender(IVertexBuffer* buffer, ITexture* texture, size_t count) override;
  const RenderTargetInfo& getInfo() const override { return mInfo; }
  // Where the texture sits in the GUI view: what is drawn into it is placed
  // relative to this corner.
  void setOffsets(int left, int top) {
    mInfo.leftOffset = left;
    mInfo.topOffset = top;
  }

 private:
  vp::ComPtr<ID3D11DepthStencilView> mSavedDepth;
  vp::ComPtr<ID3D11RenderTargetView> mSavedTarget;
  D3D11_VIEWPORT mSavedViewport{};
  UINT mSavedViewports = 0;
  DirectX11Texture* mTexture;
  DirectX11RenderManager* mManager;
  vp::ComPtr<ID3D11RenderTargetView> mView;
  RenderTargetInfo mInfo;
};

class DirectX11RenderManager final : public RenderManager, public IRenderTarget {
 public:
  DirectX11RenderManager();
  ~DirectX11RenderManager() override;

  void initialise(ID3D11Device* device);
  void shutdown();
  bool isInitialised() const { return mIsInitialise; }
  void drawOneFrame();

  IVertexBuffer* createVertexBuffer() override;
  void destroyVertexBuffer(IVertexBuffer* buffer) override;
  ITexture* createTexture(const std::string& name) override;
  void destroyTexture(ITexture* texture) override;
  ITexture* getTexture(const std::string& name) override;
  const IntSize& getViewSize() const override { return mViewSize; }
  VertexColourType getVertexFormat() const override { return mVertexFormat; }
  bool isFormatSupported(PixelFormat format, TextureUsage usage) override;
  void setViewSize(int width, int height) override;
  // The platform has its four programs only; other shaders are not registered.
  void registerShader(const std::string&, const std::string&, const std::string&) override {}

  void begin() override;
  void end() override {}
  void doRender(IVertexBuffer* buffer, ITexture* texture, size_t count) override;
  const RenderTargetInfo& getInfo() const override { return mInfo; }

  ID3D11Device* device() const { return mDevice; }
  ID3D11DeviceContext* context() const { return mContext.Get(); }
  // The last frame time handed to the library, in seconds (tests).
  float lastFrameTime() const { return mLastFrameTime; }
  // The next frame rebuilds every widget's geometry (a font's atlas changed).
  void requestUpdate() { mUpdate = true; }
  bool updateRequested() const { return mUpdate; }

 private:
  ID3D11Device* mDevice = nullptr;
  vp::ComPtr<ID3D11DeviceContext> mContext;
  vp::ComPtr<ID3D11VertexShader> mColourVS, mTexturedVS;
  vp::ComPtr<ID3D11PixelShader> mColourPS, mTexturedPS;
  vp::ComPtr<ID3D11SamplerState> mSampler;
  vp::ComPtr<ID3D11BlendState> mBlend;
  vp::ComPtr<ID3D11RasterizerState> mRasterizer;
  vp::ComPtr<ID3D11DepthStencilState> mDepthStencil;
  vp::ComPtr<ID3D11InputLayout> mColourLayout, mTexturedLayout;
  IntSize mViewSize;
  VertexColourType mVertexFormat = VertexColourType::MAX;
  RenderTargetInfo mInfo;
  bool mUpdate = false;
  std::map<std::string, std::unique_ptr<DirectX11Texture>> mTextures;
  bool mIsInitialise = false;
  bool mHaveLastTick = false;
  std::uint32_t mLastTick = 0;
  float mLastFrameTime = 0.0f;
};

// Elapsed milliseconds between two readings of a 32-bit tick counter (a wrap
// in between costs nothing).
inline std::uint32_t TickElapsed(std::uint32_t last, std::uint32_t now) { return now - last; }

}  // namespace MyGUI

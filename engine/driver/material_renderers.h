// The driver's material renderers: the renderer base with the operations this
// engine adds, shader effects (FxUtil::FxBase) and dynamic constant buffers,
// the image-processing renderer of the 2D techniques and the renderers of the
// scene library's built-in material types.
#pragma once
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/driver/video_ext.h"
#include "platform/gfx/d3d11.h"

namespace DirectX {

// A graphics call that failed: "Failure with HRESULT of %08X".
class com_exception : public std::exception {
 public:
  explicit com_exception(HRESULT hr);
  const char* what() const noexcept override { return text_; }
  HRESULT get_result() const { return result_; }

 private:
  HRESULT result_;
  char text_[40];
};

inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw com_exception(hr);
}

}  // namespace DirectX

namespace FxUtil {

// A program held by the engine: the graphics layer takes GLSL text as its
// shader code, so a blob is the text's address and length. Blobs live as long
// as the process.
struct ShaderBlob {
  const void* data = nullptr;
  std::size_t size = 0;
};

// The programs of the shader sources "MrImgCode" (with "ColorUtil") and
// "MrIrrCode", by program name (VS_TEX, PS_ALPHA, VS_LIT, PS_ONE_TEXTURE, ...).
// An unknown name gives an empty blob.
ShaderBlob FindProgram(const char* source, const char* program);

// One shader effect: vertex, geometry and pixel programs (each may be absent).
class FxBase {
 public:
  explicit FxBase(ID3D11Device* device);
  ~FxBase();
  FxBase(const FxBase&) = delete;
  FxBase& operator=(const FxBase&) = delete;

  // Each creation that fails throws DirectX::com_exception.
  void CreateVertexShader(ShaderBlob blob);
  void CreateGeometryShader(ShaderBlob blob);
  // With the particle stream-output declaration and one buffer of the stride;
  // no stream is rasterized from feature level 11.0 on, else stream 0.
  void CreateStreamOutGeometryShader(ShaderBlob blob, UINT stride);
  void CreatePixelShader(ShaderBlob blob);
  // Sets the three stages (absent ones are unbound).
  void Apply(ID3D11DeviceContext* context) const;

  const void* vertexShaderByteCode() const { return vsBlob_.data; }
  irr::u32 vertexShaderByteCodeSize() const { return irr::u32(vsBlob_.size); }
  bool hasVertexShader() const { return vs_ != nullptr; }

 private:
  ID3D11Device* device_;
  ID3D11VertexShader* vs_ = nullptr;
  ID3D11GeometryShader* gs_ = nullptr;
  ID3D11PixelShader* ps_ = nullptr;
  ShaderBlob vsBlob_;
};

// A dynamic constant buffer of a fixed size. Creation and mapping failures
// throw DirectX::com_exception.
class DynamicConstantBuffer {
 public:
  DynamicConstantBuffer(ID3D11Device* device, UINT size);
  ~DynamicConstantBuffer();
  DynamicConstantBuffer(const DynamicConstantBuffer&) = delete;
  DynamicConstantBuffer& operator=(const DynamicConstantBuffer&) = delete;
  // Copies min(count, size) bytes; write returns the failure, update throws it.
  HRESULT write(ID3D11DeviceContext* context, const void* data, UINT count);
  void update(ID3D11DeviceContext* context, const void* data, UINT count) {
    DirectX::ThrowIfFailed(write(context, data, count));
  }
  ID3D11Buffer* buffer() const { return buffer_; }
  UINT size() const { return size_; }

 protected:
  DynamicConstantBuffer() = default;
  ID3D11Buffer* buffer_ = nullptr;
  UINT size_ = 0;
};

// The typed buffer of the fixed-function renderers: creation failure throws
// the integer -23111, a failed map -23112.
template <class T>
class FxConstantBuffer {
 public:
  explicit FxConstantBuffer(ID3D11Device* device) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = sizeof(T);
    d.Usage = D3D11_USAGE_DYNAMIC;
    d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (!device || FAILED(device->CreateBuffer(&d, nullptr, &buffer_)) || !buffer_) throw -23111;
  }
  ~FxConstantBuffer() {
    if (buffer_) buffer_->Release();
  }
  FxConstantBuffer(const FxConstantBuffer&) = delete;
  FxConstantBuffer& operator=(const FxConstantBuffer&) = delete;
  void update(ID3D11DeviceContext* context) {
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(context->Map(buffer_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) throw -23112;
    std::memcpy(m.pData, &data, sizeof(T));
    context->Unmap(buffer_, 0);
  }
  ID3D11Buffer* buffer() const { return buffer_; }
  T data{};

 private:
  ID3D11Buffer* buffer_ = nullptr;
};

}  // namespace FxUtil

namespace irr::video {

class CD3D11Driver;

// Base of every renderer of this driver: keeps the driver and the material of
// the last OnSetMaterial.
class CD3D11MaterialRenderer : public IMaterialRendererExt {
 public:
  explicit CD3D11MaterialRenderer(CD3D11Driver* driver) : driver_(driver) {}
  bool OnRender(IMaterialRendererServices*, E_VERTEX_TYPE) override { return false; }
  bool OnApply() override { return false; }
  const void* getVertexShaderByteCode() const override = 0;
  u32 getVertexShaderByteCodeSize() const override = 0;

 protected:
  CD3D11Driver* driver_;
  SMaterial material_;
};

// Base of the engine's own shader renderers: a name, transparent.
class CD3D11MrBase : public CD3D11MaterialRenderer {
 public:
  CD3D11MrBase(CD3D11Driver* driver, const wchar_t* name) : CD3D11MaterialRenderer(driver), name_(name ? name : L"") {}
  void OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool resetAllRenderstates,
                     IMaterialRendererServices* services) override;
  bool isTransparent() const override { return true; }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
};

// The 2D techniques (ids 1-7) and effects given by a caller.
class CD3D11MrImageProcessing : public CD3D11MaterialRenderer {
 public:
  // The parameter block (constant slot 0 of the technique programs).
  struct Parameters {
    f32 offsetU = 1.0f, offsetV = 1.0f;
    f32 highlightExponent = 6.0f, highlightStrength = 1.5f;
    f32 lightDirection[3] = {0.57735027f, -0.57735027f, 0.57735027f};
    f32 normalZ = -0.1f;
    f32 hueShift = 0.0f, saturationFactor = 1.0f, lightnessFactor = 1.0f;
    f32 unused = 0.0f;
  };
  static_assert(sizeof(Parameters) == 48);
  static constexpr u32 kCallerBlockSize = 128;

  CD3D11MrImageProcessing(CD3D11Driver* driver, u32 techniqueId, bool withParameters);
  CD3D11MrImageProcessing(CD3D11Driver* driver, std::shared_ptr<FxUtil::FxBase> effect);
  void OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool resetAllRenderstates,
                     IMaterialRendererServices* services) override;
  // Throws "MrImg.CreateShaders" (std::runtime_error) for an unknown technique.
  bool OnRender(IMaterialRendererServices* services, E_VERTEX_TYPE vertexType) override;
  const void* getVertexShaderByteCode() const override;
  u32 getVertexShaderByteCodeSize() const override;

  // The technique's parameters (null without a parameter block).
  Parameters* parameters() { return parameters_.get(); }
  // The caller's constant data for an effect given by the caller (the owner
  // keeps the data alive while the material is in use).
  void setCallerConstants(const void* data, u32 byteCount) {
    callerData_ = data;
    callerBytes_ = byteCount;
  }
  u32 techniqueId() const { return techniqueId_; }
  ID3D11Buffer* constantBuffer() const { return constants_ ? constants_->buffer() : nullptr; }

 private:
  void createEffect();
  std::shared_ptr<FxUtil::FxBase> effect_;
  u32 techniqueId_ = 0;
  std::unique_ptr<Parameters> parameters_;
  std::unique_ptr<FxUtil::DynamicConstantBuffer> constants_;
  const void* callerData_ = nullptr;
  u32 callerBytes_ = 0;
};

// Constant buffer 0 of the fixed-function programs.
struct cbLight {
  f32 position[4];
  f32 diffuse[4];
  f32 specular[4];
  f32 ambient[4];
  f32 attenuation[4];
};
struct cbPerDraw {
  f32 world[16];
  f32 ambient[4];
  f32 diffuse[4];
  f32 specular[4];
  f32 emissive[4];
  f32 shininess;
  u32 materialType;
  u32 pad0[2];
  cbLight lights[2];
  u32 lit;
  s32 lightCount;
  u32 pad1[2];
};
static_assert(sizeof(cbLight) == 80);
static_assert(offsetof(cbPerDraw, ambient) == 64 && offsetof(cbPerDraw, diffuse) == 80 &&
              offsetof(cbPerDraw, specular) == 96 && offsetof(cbPerDraw, emissive) == 112);
static_assert(offsetof(cbPerDraw, shininess) == 128 && offsetof(cbPerDraw, materialType) == 132);
static_assert(offsetof(cbPerDraw, lights) == 144 && offsetof(cbPerDraw, lit) == 304 &&
              offsetof(cbPerDraw, lightCount) == 308 && sizeof(cbPerDraw) == 320);
// Constant buffer 1: view and projection (transposed) and 16 bytes not set.
struct cbPerFrame {
  f32 view[16];
  f32 projection[16];
  f32 unused[4];
};
static_assert(sizeof(cbPerFrame) == 144);

// The built-in material types on one shader renderer; the subclasses differ in
// the blend state they ask for.
class CD3D11FixedFunctionMaterialRenderer : public CD3D11MaterialRenderer {
 public:
  explicit CD3D11FixedFunctionMaterialRenderer(CD3D11Driver* driver);
  void OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool resetAllRenderstates,
                     IMaterialRendererServices* services) override;
  bool OnRender(IMaterialRendererServices* services, E_VERTEX_TYPE vertexType) override;
  const void* getVertexShaderByteCode() const override;
  u32 getVertexShaderByteCodeSize() const override;

  // What the last OnRender uploaded (tests).
  const cbPerDraw& perDrawData() const { return perDraw_->data; }
  const FxUtil::FxBase* currentEffect() const { return currentEffect_.get(); }
  const FxUtil::FxBase* litStandardEffect() const { return effectLitStandard_.get(); }
  const FxUtil::FxBase* standardEffect() const { return effectStandard_.get(); }

 protected:
  // Copies the material and applies the basic states.
  void setBase(const SMaterial& material, const SMaterial& lastMaterial, bool reset,
               IMaterialRendererServices* services);

 private:
  s32 lastVertexType_ = -1;
  std::shared_ptr<FxUtil::FxBase> currentEffect_;
  std::shared_ptr<FxUtil::FxBase> effectLitStandard_, effectLitTwoCoords_, effectStandard_, effectTwoCoords_;
  std::shared_ptr<FxUtil::FxConstantBuffer<cbPerFrame>> perFrame_;
  std::shared_ptr<FxUtil::FxConstantBuffer<cbPerDraw>> perDraw_;
};

#define VP_FIXED_FUNCTION_RENDERER(NAME)                                                                      \
  class CD3D11MaterialRenderer_##NAME : public CD3D11FixedFunctionMaterialRenderer {                          \
   public:                                                                                                    \
    using CD3D11FixedFunctionMaterialRenderer::CD3D11FixedFunctionMaterialRenderer;                           \
    void OnSetMaterial(const SMaterial& material, const SMaterial& lastMaterial, bool resetAllRenderstates, \
                       IMaterialRendererServices* services) override;                                         \
    bool isTransparent() const override;                                                                      \
  };
VP_FIXED_FUNCTION_RENDERER(SOLID)
VP_FIXED_FUNCTION_RENDERER(SOLID_2_LAYER)
VP_FIXED_FUNCTION_RENDERER(LIGHTMAP)
VP_FIXED_FUNCTION_RENDERER(DETAIL_MAP)
VP_FIXED_FUNCTION_RENDERER(SPHERE_MAP)
VP_FIXED_FUNCTION_RENDERER(REFLECTION_2_LAYER)
VP_FIXED_FUNCTION_RENDERER(TRANSPARENT_ADD_COLOR)
VP_FIXED_FUNCTION_RENDERER(TRANSPARENT_ALPHA_CHANNEL)
VP_FIXED_FUNCTION_RENDERER(TRANSPARENT_ALPHA_CHANNEL_REF)
VP_FIXED_FUNCTION_RENDERER(TRANSPARENT_VERTEX_ALPHA)
VP_FIXED_FUNCTION_RENDERER(TRANSPARENT_REFLECTION_2_LAYER)
VP_FIXED_FUNCTION_RENDERER(ONETEXTURE_BLEND)
#undef VP_FIXED_FUNCTION_RENDERER

}  // namespace irr::video

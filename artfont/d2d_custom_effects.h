// The art canvas's three custom Direct2D effects (cross, shadow test, colour
// template). Each runs one pixel shader, read from the package's shader file;
// here a shader file names one of our CPU kernels (RegisterArtEffectKernels).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/d2d/d2d1.h"

constexpr CLSID CLSID_CustomCrossEffect{0xB9FACC00, 0xE5EB, 0x47EB, {0x98, 0xEE, 0x33, 0xAE, 0x74, 0x75, 0x3D, 0xCB}};
constexpr CLSID CLSID_CustomTestEffect{0xB9FACC01, 0xE5EB, 0x47EB, {0x98, 0xEE, 0x33, 0xAE, 0x74, 0x75, 0x3D, 0xCB}};
constexpr CLSID CLSID_CustomColorTemplateEffect{0xB9FACC02, 0xE5EB, 0x47EB, {0x98, 0xEE, 0x33, 0xAE, 0x74, 0x75, 0x3D, 0xCB}};
constexpr GUID GUID_CrossPixelShader{0x3881E300, 0x14BF, 0x4552, {0xB9, 0xB9, 0xB9, 0xFD, 0x7A, 0x56, 0xBC, 0x32}};
constexpr GUID GUID_TestPixelShader{0x3881E301, 0x14BF, 0x4552, {0xB9, 0xB9, 0xB9, 0xFD, 0x7A, 0x56, 0xBC, 0x32}};
constexpr GUID GUID_ColorTemplatePixelShader{0x3881E302, 0x14BF, 0x4552, {0xB9, 0xB9, 0xB9, 0xFD, 0x7A, 0x56, 0xBC, 0x32}};

// The whole file through the engine file system, in a new[] buffer the caller
// frees with delete[]; none (size 0) when it cannot be opened or read.
std::uint8_t* ReadEngineFile(const wchar_t* path, std::uint32_t* size);

// Effect face and transform face on one object.
class CCustomEffect : public ID2D1EffectImpl, public ID2D1DrawTransform {
 public:
  CCustomEffect(const GUID& shaderId, const wchar_t* shaderPath, void* constants, std::uint32_t constantsSize);
  virtual ~CCustomEffect();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(ID2D1EffectContext* context, ID2D1TransformGraph* graph) override;
  HRESULT PrepareForRender(D2D1_CHANGE_TYPE changeType) override;
  HRESULT SetGraph(ID2D1TransformGraph* graph) override;
  UINT32 GetInputCount() override { return 1; }
  HRESULT MapOutputRectToInputRects(const D2D1_RECT_L* output, D2D1_RECT_L* inputs, UINT32 count) override;
  HRESULT MapInputRectsToOutputRect(const D2D1_RECT_L* inputs, const D2D1_RECT_L* opaque, UINT32 count,
                                    D2D1_RECT_L* output, D2D1_RECT_L* opaqueOutput) override;
  HRESULT MapInvalidRect(UINT32 index, D2D1_RECT_L invalidInput, D2D1_RECT_L* invalidOutput) override;
  HRESULT SetDrawInfo(ID2D1DrawInfo* drawInfo) override;

  // Hands the constant block to the draw info now (when one is held).
  HRESULT PushConstants();

 protected:
  ID2D1DrawInfo* drawInfo_ = nullptr;
  std::atomic<ULONG> refs_{1};
  GUID shaderId_;
  wchar_t shaderPath_[260];
  void* constants_;
  std::uint32_t constantsSize_;
};

class CEffectCross : public CCustomEffect {
 public:
  struct Block {
    float frequency = 0, phase = 0, amplitude = 0, spread = 0, centerX = 0, centerY = 0;
  };
  CEffectCross();
  static HRESULT Register(ID2D1Factory* factory);
  static HRESULT Create(IUnknown** effect);
  // The property bindings, in the XML's order.
  static const D2D1_PROPERTY_BINDING* Bindings(UINT32* count);
  Block block;
};

class CEffectTest : public ID2D1EffectImpl, public ID2D1DrawTransform {
 public:
  struct Block {
    float azimuth = -1.5707964f;  // radians
    std::int32_t distance = 2;
    float amplitude = 0, spread = 0, centerX = 0, centerY = 0;
  };
  CEffectTest() = default;
  virtual ~CEffectTest();
  static HRESULT Register(ID2D1Factory* factory);
  static HRESULT Create(IUnknown** effect);
  // The property bindings, in the XML's order.
  static const D2D1_PROPERTY_BINDING* Bindings(UINT32* count);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(ID2D1EffectContext* context, ID2D1TransformGraph* graph) override;
  HRESULT PrepareForRender(D2D1_CHANGE_TYPE changeType) override;
  HRESULT SetGraph(ID2D1TransformGraph* graph) override;
  UINT32 GetInputCount() override { return 1; }
  HRESULT MapOutputRectToInputRects(const D2D1_RECT_L* output, D2D1_RECT_L* inputs, UINT32 count) override;
  HRESULT MapInputRectsToOutputRect(const D2D1_RECT_L* inputs, const D2D1_RECT_L* opaque, UINT32 count,
                                    D2D1_RECT_L* output, D2D1_RECT_L* opaqueOutput) override;
  HRESULT MapInvalidRect(UINT32 index, D2D1_RECT_L invalidInput, D2D1_RECT_L* invalidOutput) override;
  HRESULT SetDrawInfo(ID2D1DrawInfo* drawInfo) override;
  HRESULT PushConstants();

  Block block;

 private:
  ID2D1DrawInfo* drawInfo_ = nullptr;
  std::atomic<ULONG> refs_{1};
};

class CEffectColorTemplate : public CCustomEffect {
 public:
  struct Block {
    std::uint32_t templateNumber = 1;  // property "Azimuth"
    float distance = 90.0f, amplitude = 0, spread = 0;
    float color0[4] = {0, 0, 0, 0};
    float color1[4] = {0, 0, 0, 0};
  };
  CEffectColorTemplate();
  static HRESULT Register(ID2D1Factory* factory);
  static HRESULT Create(IUnknown** effect);
  // The property bindings, in the XML's order.
  static const D2D1_PROPERTY_BINDING* Bindings(UINT32* count);
  Block block;
};

// Registers the three effects on a factory in their order; the first failure is returned.
HRESULT RegisterArtEffects(ID2D1Factory* factory);
// The CPU kernels the package's shader files name (done once; idempotent).
void RegisterArtEffectKernels();

// The material renderer of the GPU particle system: the particle programs in
// four effect sets, the two constant buffers, samplers and states, and the
// registered vertex type of the particle stream.
#pragma once
#include <memory>
#include <string>

#include "engine/driver/d3d11_driver.h"
#include "engine/driver/material_renderers.h"
#include "engine/particles/particle_records.h"

// Both -1 until a renderer registers them; -1 again after the engine
// library's release (ResetParticleRendererIds).
extern irr::s32 particleMaterialId;
extern irr::s32 particleVertexType;
void ResetParticleRendererIds();

namespace ZuEngine {

// The particle programs by name (VS_UPDATE, GS_UPDATE, GS_TEXT, GS_BAND,
// VS_DRAW, GS_DRAW, PS_DRAW; extended forms with extended set). Shader model
// 4.0 and 5.0 programs are the same text.
FxUtil::ShaderBlob FindParticleProgram(const char* program, bool extended);

struct GsParticleEffectSet {
  std::shared_ptr<FxUtil::FxBase> update, text, draw, band;
  bool built = false;
};

class CD3D11MrGsParticle : public irr::video::CD3D11MrBase {
 public:
  static constexpr irr::u32 kFrameBytes = sizeof(ParticleFrameConstants);

  // Throws -23111 when a constant buffer cannot be made, a state's HRESULT as
  // a long, DirectX::com_exception for a program.
  CD3D11MrGsParticle(irr::video::CD3D11Driver* driver, const wchar_t* name, irr::s32 variant);
  ~CD3D11MrGsParticle() override;

  // Builds set [0..3] once: mode 1 the extended set, else the variant's programs.
  void BuildEffectSet(irr::u32 set, ID3D11Device* device, irr::s32 mode, irr::s32 variant);
  void SelectEffectSet(irr::u32 set) {
    if (set < 4 && effectSets[set].built) currentSet = &effectSets[set];
  }
  // View and projection of the driver into the matrix block; the transposed
  // projection into the node's constants.
  void UpdateMatrices();

  bool OnRender(irr::video::IMaterialRendererServices* services, irr::video::E_VERTEX_TYPE vertexType) override;
  void OnUnsetMaterial() override;
  irr::s32 getRenderCapability() const override { return 0; }
  const void* getVertexShaderByteCode() const override;
  irr::u32 getVertexShaderByteCodeSize() const override;

  GsParticleEffectSet effectSets[4];
  GsParticleEffectSet* currentSet = nullptr;
  ParticleFrameBlock* frameSource = nullptr;
  ID3D11Buffer* emitterBuffer() const { return emitterBuffer_; }
  // The matrix block: world, view, projection, view x projection, then the transposes.
  const irr::f32* matrixBlock() const { return matrices_; }
  const irr::core::matrix4& view() const { return view_; }

 private:
  ID3D11Buffer* frameBuffer_ = nullptr;
  ID3D11Buffer* emitterBuffer_ = nullptr;
  ID3D11SamplerState* wrapSampler_ = nullptr;
  ID3D11SamplerState* clampSampler_ = nullptr;
  ID3D11DepthStencilState* depthState_ = nullptr;
  ID3D11BlendState* blendPremultiplied_ = nullptr;
  ID3D11BlendState* blendUnder_ = nullptr;
  ID3D11RasterizerState* rasterizer_ = nullptr;
  irr::f32* matrices_ = nullptr;  // 576 bytes, 16-byte aligned
  irr::core::matrix4 view_, projection_;
  bool firstUse_ = true;
};

// Registers the renderer under the name once (feature level 10.0 and above);
// a second call with the name reuses it. Returns the material id or -1.
irr::s32 CreateGsParticleRenderer(const wchar_t* name, irr::s32 variant, irr::video::CD3D11Driver* driver);

}  // namespace ZuEngine

// The graphics part of the video effect: for every frame one full-screen quad
// with the colour-matrix pass and, when sharpening is on, a second pass with
// the unsharp mask. Bound to the application's VideoEffectParams through its
// `changed` callable.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/gfx/d3d11.h"
#include "plugins/video_effect/colour_matrix.h"
#include "plugins/common/video_effect_params.h"

namespace vp::ve {

class DirectXVideoTransform {
 public:
  virtual void ReleaseDeviceResources() = 0;
  virtual HRESULT Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height) = 0;
  virtual HRESULT Render(ID3D11Device* device, ID3D11Texture2D* input, UINT inputSubresource,
                         ID3D11Texture2D* output, UINT outputSubresource, std::int64_t sampleTime) = 0;
  virtual ~DirectXVideoTransform() = default;
  virtual void AttachParams(VideoEffectParams* params) = 0;
};

class CInvertModule final : public DirectXVideoTransform {
 public:
  CInvertModule() = default;
  ~CInvertModule() override;
  CInvertModule(const CInvertModule&) = delete;
  CInvertModule& operator=(const CInvertModule&) = delete;

  void ReleaseDeviceResources() override;
  HRESULT Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height) override;
  HRESULT Render(ID3D11Device* device, ID3D11Texture2D* input, UINT inputSubresource, ID3D11Texture2D* output,
                 UINT outputSubresource, std::int64_t sampleTime) override;
  // Null detaches: the block's `changed` is emptied and nothing of it is read.
  void AttachParams(VideoEffectParams* params) override;

  VideoAdjustConstants Constants() const;

 private:
  void Detach();
  void OnParamsChanged();

  std::uint32_t width_ = 0, height_ = 0;
  vp::ComPtr<ID3D11Buffer> vertexBuffer_;
  vp::ComPtr<ID3D11InputLayout> inputLayout_;
  vp::ComPtr<ID3D11VertexShader> vsColour_, vsPass_;
  vp::ComPtr<ID3D11PixelShader> psColour_, psSharpen_;
  vp::ComPtr<ID3D11SamplerState> sampler_;
  vp::ComPtr<ID3D11Buffer> constantBuffer_;
  vp::ComPtr<ID3D11Texture2D> intermediate_;
  vp::ComPtr<ID3D11RenderTargetView> intermediateRtv_;
  vp::ComPtr<ID3D11ShaderResourceView> intermediateSrv_;
  ID3D11Device* intermediateDevice_ = nullptr;  // kept alive by intermediate_
  vp::ComPtr<ID3D11Texture2D> sliceCopy_;  // a slice of an array input
  ID3D11Device* sliceDevice_ = nullptr;     // kept alive by sliceCopy_
  vp::ComPtr<ID3D11DeviceContext> uploadedContext_;

  mutable std::mutex constantsMutex_;  // `changed` runs on the UI thread
  VideoAdjustConstants constants_;
  bool dirty_ = true;
  VideoEffectParams* params_ = nullptr;
};

}  // namespace vp::ve

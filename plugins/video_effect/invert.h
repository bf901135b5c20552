// CInvert: the video effect transform "QuendaVE.VGEffect". One input and one
// output stream of 32-bit ARGB video; every input frame gives a new output
// frame rendered on the graphics device by the FrameRenderer (CInvertModule)
// with the application's VideoEffectParams. Frames that are not textures of
// the transform's device go through CPU memory.
#pragma once
#include <memory>
#include <mutex>

#include "platform/media/mft/mft.h"
#include "plugins/common/single_stream_transform.h"
#include "plugins/video_effect/frame_renderer.h"

namespace vp::ve {

inline constexpr const char* kVideoEffectClassId = "QuendaVE.VGEffect";

class CInvert final : public vp::plugins::SingleStreamTransform<CInvert> {
 public:
  explicit CInvert(const VpMediaHostApi* host);
  // Builds the attribute stores and the renderer; the object is unusable on failure.
  HRESULT RuntimeClassInitialize();

  // IMediaExtension
  HRESULT SetProperties(IPropertySet* configuration) override;

  // IMFTransform
  HRESULT GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override;
  HRESULT GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override;
  HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
  HRESULT GetAttributes(IMFAttributes** attributes) override;
  HRESULT GetOutputStreamAttributes(DWORD stream, IMFAttributes** attributes) override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT GetOutputStatus(DWORD* flags) override;
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
  HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) override;

 private:
  friend class vp::ComObject<CInvert, IMFTransform, IMediaExtension>;
  friend class vp::plugins::SingleStreamTransform<CInvert>;
  ~CInvert() override;

  HRESULT ProposedType(DWORD index, IMFMediaType** type);
  HRESULT AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type);
  HRESULT SetType(bool input, DWORD stream, IMFMediaType* type, DWORD flags);
  HRESULT CurrentType(bool input, DWORD stream, IMFMediaType** type);
  HRESULT BeginStreaming();
  HRESULT InitializeDevice();
  void ReleaseDevice();
  HRESULT SetDeviceManager(IUnknown* manager);
  HRESULT ProcessOutputLocked(MFT_OUTPUT_DATA_BUFFER* out, DWORD* status);
  HRESULT RenderFrame(IMFMediaBuffer* input, IMFMediaBuffer* output, IMFSample* inputSample);
  void ResolveSurface(IMFMediaBuffer* buffer, vp::ComPtr<IUnknown>* texture, UINT32* subresource);

  const VpMediaHostApi* host_;
  std::recursive_mutex mutex_;

  vp::ComPtr<IMFSample> pending_;
  vp::ComPtr<IMFMediaType> inputType_, outputType_;
  UINT32 width_ = 0, height_ = 0;
  LONG stride_ = 0;
  DWORD imageSize_ = 0;
  bool streaming_ = false;

  vp::ComPtr<IMFAttributes> attributes_;
  vp::ComPtr<IMFAttributes> outputAttributes_;
  vp::ComPtr<IMFDXGIDeviceManager> deviceManager_;
  HANDLE deviceHandle_ = nullptr;
  vp::ComPtr<IMFVideoSampleAllocatorEx> allocator_;
  std::unique_ptr<FrameRenderer> renderer_;
  bool moduleReady_ = false;
};

// Major type video, subtype ARGB32, not a single field, frame size readable.
HRESULT CheckVideoType(IMFMediaType* type);

}  // namespace vp::ve

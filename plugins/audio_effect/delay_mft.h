// CDelayMFT: the audio effect transform "QuendaVEAEQ.AeqEffect". One input and
// one output stream of interleaved 32-bit float audio, processed in place by
// the application's callback (see media/audio/audio_effect_state.h); the queue,
// tail and flush logic is DelayQueue.
#pragma once
#include <mutex>

#include "platform/media/mft/mft.h"
#include "plugins/common/single_stream_transform.h"
#include "plugins/audio_effect/delay_queue.h"

namespace vp::aeq {

inline constexpr const char* kAudioEffectClassId = "QuendaVEAEQ.AeqEffect";

class CDelayMFT final : public vp::plugins::SingleStreamTransform<CDelayMFT> {
 public:
  explicit CDelayMFT(const VpMediaHostApi* host);

  // IMediaExtension
  HRESULT SetProperties(IPropertySet* configuration) override;

  // IMFTransform
  HRESULT GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override;
  HRESULT GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override;
  HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
  HRESULT GetAttributes(IMFAttributes** attributes) override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT GetOutputStatus(DWORD* flags) override;
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
  HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) override;

 private:
  friend class vp::ComObject<CDelayMFT, IMFTransform, IMediaExtension>;
  friend class vp::plugins::SingleStreamTransform<CDelayMFT>;
  ~CDelayMFT() override;
  HRESULT ProposedType(DWORD index, IMFMediaType** type);
  HRESULT SetType(bool input, DWORD stream, IMFMediaType* type, DWORD flags);
  HRESULT CurrentType(bool input, DWORD stream, IMFMediaType** type);
  HRESULT AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type);
  HRESULT ProcessOutputImpl(MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status);
  std::uint32_t BlockAlign();

  const VpMediaHostApi* host_;
  std::mutex typeMutex_;  // media type objects and attributes; never held across a callback
  vp::ComPtr<IMFMediaType> mediaType_;
  vp::ComPtr<IMFAttributes> attributes_;
  DelayQueue queue_;
};

// Reads the audio fields of a type (the first failing read's error).
HRESULT ReadAudioFormat(IMFMediaType* type, AudioFormat* format);
// Major type audio, subtype float, then CheckAudioFormat.
HRESULT ValidateAudioType(IMFMediaType* type);

}  // namespace vp::aeq

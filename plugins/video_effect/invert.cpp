/*
 * Carries single ARGB32 video frames through a FrameRenderer behind the Media Foundation transform
 * interface. Once both stream types are set, ProcessInput stores one sample in pending_;
 * ProcessOutput empties that slot, resolves both buffers to textures or locked memory, and
 * renders. BeginStreaming prepares the device, the passes and, with a device manager, the sample
 * allocator, in that order. streaming_ and moduleReady_ record which of this still holds, and a
 * new type or manager clears what went stale. The stream methods take mutex_ before touching this
 * state; the device and rendering helpers rely on their callers for it.
 */
#include "plugins/video_effect/invert.h"

#include <cstring>
#include <new>
#include <string_view>

#include "plugins/common/effect_calls.h"
#include "plugins/video_effect/video_buffer_lock.h"

namespace vp::ve {

namespace {

using vp::plugins::Guarded;

// MF_MT_FRAME_SIZE packs both dimensions into one 64-bit value, width in the high half and height
// in the low half: 1920 by 1080 is 0x0000078000000438. On failure the two outputs keep their old
// values.
HRESULT ReadFrameSize(IMFMediaType* type, UINT32* width, UINT32* height) {
  UINT64 size = 0;
  HRESULT hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (FAILED(hr)) return hr;
  *width = static_cast<UINT32>(size >> 32);
  *height = static_cast<UINT32>(size & 0xFFFFFFFFu);
  return S_OK;
}

}  // namespace

// The interlace mode is optional: a type without it passes, and just the two single-field modes
// are refused. A missing frame size returns the attribute store's own error, not
// MF_E_INVALIDMEDIATYPE. At the upper limit a tightly packed frame takes 16384 * 16384 * 4 =
// 1073741824 bytes, which still fits a DWORD.
HRESULT CheckVideoType(IMFMediaType* type) {
  if (!type) return E_POINTER;
  GUID major{}, sub{};
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &sub)) || sub != MFVideoFormat_ARGB32) return MF_E_INVALIDMEDIATYPE;
  UINT32 interlace = MFVideoInterlace_Unknown;
  if (SUCCEEDED(type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace)) &&
      (interlace == MFVideoInterlace_FieldSingleUpper || interlace == MFVideoInterlace_FieldSingleLower))
    return MF_E_INVALIDMEDIATYPE;
  UINT32 w = 0, h = 0;
  HRESULT hr = ReadFrameSize(type, &w, &h);
  if (FAILED(hr)) return hr;
  // Sizes the frame buffers can hold (4 bytes a pixel, 32-bit lengths).
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

CInvert::CInvert(const VpMediaHostApi* host) : host_(host) {}

// The order matters: the device goes before the renderer that holds it, and the handle is closed
// through the manager that opened it, so the manager reference is dropped last.
CInvert::~CInvert() {
  // The renderer's module empties the application's `changed` callable first.
  if (renderer_) renderer_->AttachParams(nullptr);
  ReleaseDevice();
  renderer_.reset();
  if (allocator_) allocator_->UninitializeSampleAllocator();
  allocator_ = nullptr;
  if (deviceManager_ && deviceHandle_) deviceManager_->CloseDeviceHandle(deviceHandle_);
  deviceHandle_ = nullptr;
  deviceManager_ = nullptr;
}

HRESULT CInvert::RuntimeClassInitialize() {
  return Guarded([&]() -> HRESULT {
    HRESULT hr;
    if (FAILED(hr = host_->CreateAttributes(attributes_.ReleaseAndGetAddressOf(), 3))) return hr;
    // These two flags tell the pipeline that the transform can work on Direct3D 11 textures, which
    // is what makes it offer a device manager through MFT_MESSAGE_SET_D3D_MANAGER.
    attributes_->SetUINT32(MF_SA_D3D_AWARE, 1);
    attributes_->SetUINT32(MF_SA_D3D11_AWARE, 1);
    if (FAILED(hr = host_->CreateAttributes(outputAttributes_.ReleaseAndGetAddressOf(), 1))) return hr;
    renderer_ = CreateFrameRenderer();
    return renderer_ ? S_OK : E_OUTOFMEMORY;
  });
}

// A null configuration changes nothing and keeps the block attached so far. With any other, the
// old block is let go first, so a bad address leaves the effect with no block at all. The
// application must keep the block alive while it is attached, because only its address is kept.
HRESULT CInvert::SetProperties(IPropertySet* configuration) {
  return Guarded([&]() -> HRESULT {
    if (!configuration) return S_OK;
    std::lock_guard lock(mutex_);
    // Until a good address arrives the effect renders with neutral constants
    // and reads nothing of a block.
    renderer_->AttachParams(nullptr);
    std::uintptr_t address = 0;
    if (FAILED(vp::plugins::ReadBlockAddress(configuration, alignof(VideoEffectParams), &address))) return E_INVALIDARG;
    renderer_->AttachParams(reinterpret_cast<VideoEffectParams*>(address));
    return S_OK;
  });
}

HRESULT CInvert::GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) {
  if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
  *inMin = *inMax = *outMin = *outMax = 1;
  return S_OK;
}

HRESULT CInvert::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(mutex_);
  *info = {};
  info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
  info->cbSize = inputType_ ? imageSize_ : 0;
  return S_OK;
}

HRESULT CInvert::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(mutex_);
  *info = {};
  info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                  MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
  // With a device manager the transform can supply output samples itself, so ProcessOutput then
  // accepts a null pSample; without one the caller has to bring the sample.
  if (deviceManager_) info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  info->cbSize = inputType_ ? imageSize_ : 0;
  return S_OK;
}

HRESULT CInvert::GetAttributes(IMFAttributes** attributes) {
  if (!attributes) return E_POINTER;
  std::lock_guard lock(mutex_);
  return attributes_.CopyTo(attributes);
}

// This store is also an input: bind flags that the caller puts here before streaming starts are
// merged into the allocator's settings by BeginStreaming.
HRESULT CInvert::GetOutputStreamAttributes(DWORD stream, IMFAttributes** attributes) {
  if (!attributes) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(mutex_);
  return outputAttributes_.CopyTo(attributes);
}

// The proposal is partial, with major type and subtype but no frame size. The caller has to add a
// size before SetType, or CheckVideoType fails.
HRESULT CInvert::ProposedType(DWORD index, IMFMediaType** type) {
  if (index != 0) return MF_E_NO_MORE_TYPES;
  vp::ComPtr<IMFMediaType> t;
  HRESULT hr = host_->CreateMediaType(t.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video))) return hr;
  if (FAILED(hr = t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32))) return hr;
  *type = t.Detach();
  return S_OK;
}

HRESULT CInvert::AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type) {
  if (!type) return E_INVALIDARG;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    // Input and output must have the same type, so once one side is set its type is the only one
    // offered for the other side. With neither set, the partial proposal is given.
    const vp::ComPtr<IMFMediaType>& other = input ? outputType_ : inputType_;
    if (other) {
      if (index != 0) return MF_E_NO_MORE_TYPES;
      return other.CopyTo(type);
    }
    return ProposedType(index, type);
  });
}

// Sets, tests or, with a null type, clears one side. Only the input side drives the frame
// geometry; changing the output type just clears streaming_, so that BeginStreaming sets up the
// allocator again.
HRESULT CInvert::SetType(bool input, DWORD stream, IMFMediaType* type, DWORD flags) {
  if ((flags & ~MFT_SET_TYPE_TEST_ONLY) != 0) return E_INVALIDARG;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    // A waiting sample was accepted under the current geometry, so types are frozen until
    // ProcessOutput or a flush empties the slot.
    if (pending_) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    if (type) {
      const vp::ComPtr<IMFMediaType>& other = input ? outputType_ : inputType_;
      if (other) {
        DWORD equal = 0;
        // IsEqual reports a mismatch with S_FALSE, which is a success code, so the test has to be
        // against S_OK and not FAILED. An equal type needs no CheckVideoType, because the other
        // side's type has already passed it or matched one that did.
        if (other->IsEqual(type, &equal) != S_OK) return MF_E_INVALIDMEDIATYPE;
      } else {
        HRESULT hr = CheckVideoType(type);
        if (FAILED(hr)) return hr;
      }
    }
    if (testOnly) return S_OK;
    (input ? inputType_ : outputType_) = type;
    streaming_ = false;
    if (input) {
      width_ = height_ = 0;
      stride_ = 0;
      imageSize_ = 0;
      moduleReady_ = false;
      if (type) {
        HRESULT hr = ReadFrameSize(type, &width_, &height_);
        if (FAILED(hr)) return hr;
        UINT32 stride = 0;
        // The attribute is stored unsigned but holds a signed stride, negative for bottom-up
        // images: 0xFFFFE200 becomes -7680. If it is absent or zero, rows are taken as tightly
        // packed and the result is written back to the type.
        if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && stride != 0) {
          stride_ = static_cast<LONG>(stride);
        } else {
          stride_ = static_cast<LONG>(width_ * 4);
          type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride_));
        }
        // The sign is dropped in 64 bits, so that negating the smallest LONG cannot overflow. A
        // stride of -7680 with height 1080 gives 7680 * 1080 = 8294400 bytes. Padded rows are
        // fine; rows shorter than width * 4 and totals beyond 32 bits are errors.
        const std::uint64_t magnitude = stride_ < 0 ? std::uint64_t(-std::int64_t(stride_)) : std::uint64_t(stride_);
        const std::uint64_t size = magnitude * height_;
        if (magnitude < std::uint64_t(width_) * 4 || size > 0xFFFFFFFFull) return MF_E_INVALIDMEDIATYPE;
        imageSize_ = static_cast<DWORD>(size);
      }
    }
    return S_OK;
  });
}

HRESULT CInvert::CurrentType(bool input, DWORD stream, IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(mutex_);
  const vp::ComPtr<IMFMediaType>& t = input ? inputType_ : outputType_;
  if (!t) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return t.CopyTo(type);
}


HRESULT CInvert::GetInputStatus(DWORD stream, DWORD* flags) {
  if (!flags) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(mutex_);
  *flags = pending_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
  return S_OK;
}

HRESULT CInvert::GetOutputStatus(DWORD* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard lock(mutex_);
  *flags = pending_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
  return S_OK;
}

// Without a manager the renderer makes its own device. With one, the handle is opened only if none
// is open, so a second call reuses it. Each step runs only if the one before succeeded, and a
// failure leaves the renderer without a device.
HRESULT CInvert::InitializeDevice() {
  HRESULT hr = S_OK;
  if (deviceManager_) {
    if (!deviceHandle_) hr = deviceManager_->OpenDeviceHandle(&deviceHandle_);
    vp::ComPtr<IUnknown> device;
    if (SUCCEEDED(hr))
      hr = deviceManager_->GetVideoService(deviceHandle_, renderer_->DeviceIid(),
                                           reinterpret_cast<void**>(device.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = renderer_->AdoptDevice(device.Get());
  } else {
    hr = renderer_->CreateOwnDevice();
  }
  if (FAILED(hr)) ReleaseDevice();
  return hr;
}

// Clears moduleReady_ because the passes belong to the device. streaming_ is left alone: a caller
// must either clear it, as SetDeviceManager does, or initialise the module itself, as
// ProcessOutput does.
void CInvert::ReleaseDevice() {
  if (renderer_) renderer_->ReleaseDevice();
  moduleReady_ = false;
}

// Does nothing while streaming_ is set, so it is cheap to call for every frame. Otherwise it
// repeats only what is missing: an existing device, a ready module and an allocator object are
// kept, while the allocator is initialised again for the current output type.
HRESULT CInvert::BeginStreaming() {
  if (streaming_) return S_OK;
  HRESULT hr;
  if (!renderer_->HasDevice() && FAILED(hr = InitializeDevice())) return hr;
  if (!moduleReady_) {
    if (width_ == 0 || height_ == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (FAILED(hr = renderer_->InitializeModule(width_, height_))) return hr;
    moduleReady_ = true;
  }
  if (deviceManager_) {
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    UINT32 bind = D3D11_BIND_RENDER_TARGET;
    outputAttributes_->GetUINT32(MF_SA_D3D11_BINDFLAGS, &bind);
    // The renderer draws into these samples, so the render target flag is forced on whatever the
    // caller asked for.
    bind |= D3D11_BIND_RENDER_TARGET;
    outputAttributes_->SetUINT32(MF_SA_D3D11_BINDFLAGS, bind);
    outputAttributes_->SetUINT32(MF_SA_BUFFERS_PER_SAMPLE, 1);
    outputAttributes_->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT);
    if (!allocator_) {
      if (!host_->CreateVideoSampleAllocatorEx) return E_NOTIMPL;
      if (FAILED(hr = host_->CreateVideoSampleAllocatorEx(IMFVideoSampleAllocatorEx::Iid,
                                                          reinterpret_cast<void**>(allocator_.GetAddressOf()))))
        return hr;
      if (FAILED(hr = allocator_->SetDirectXManager(deviceManager_.Get()))) return hr;
    }
    // Starts with one sample and allows at most ten. If the caller's extra bind flags make this
    // fail, it is tried once more with the render target flag alone.
    hr = allocator_->InitializeSampleAllocatorEx(1, 10, outputAttributes_.Get(), outputType_.Get());
    if (FAILED(hr) && bind != D3D11_BIND_RENDER_TARGET) {
      outputAttributes_->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_RENDER_TARGET);
      hr = allocator_->InitializeSampleAllocatorEx(1, 10, outputAttributes_.Get(), outputType_.Get());
    }
    if (FAILED(hr)) return hr;
  }
  streaming_ = true;
  return S_OK;
}

HRESULT CInvert::SetDeviceManager(IUnknown* manager) {
  if (!manager) {
    ReleaseDevice();
    if (deviceManager_ && deviceHandle_) deviceManager_->CloseDeviceHandle(deviceHandle_);
    deviceHandle_ = nullptr;
    deviceManager_ = nullptr;
    streaming_ = false;
    return S_OK;
  }
  vp::ComPtr<IMFDXGIDeviceManager> m;
  HRESULT hr = manager->QueryInterface(IMFDXGIDeviceManager::Iid, reinterpret_cast<void**>(m.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // Being sent the manager already in use must not tear down a working device. For a different
  // one, the old handle is closed before deviceManager_ is replaced, since a handle is valid only
  // with the manager that opened it.
  if (m == deviceManager_) return S_OK;
  ReleaseDevice();
  if (deviceManager_ && deviceHandle_) deviceManager_->CloseDeviceHandle(deviceHandle_);
  deviceHandle_ = nullptr;
  deviceManager_ = m;
  streaming_ = false;
  if (FAILED(hr = InitializeDevice())) return hr;
  if (allocator_ && FAILED(hr = allocator_->SetDirectXManager(deviceManager_.Get()))) return hr;
  return S_OK;
}

HRESULT CInvert::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    switch (message) {
      case MFT_MESSAGE_COMMAND_FLUSH: pending_ = nullptr; return S_OK;
      case MFT_MESSAGE_SET_D3D_MANAGER: return SetDeviceManager(reinterpret_cast<IUnknown*>(param));
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return BeginStreaming();
      case MFT_MESSAGE_NOTIFY_END_STREAMING: streaming_ = false; return S_OK;
      default: return S_OK;
    }
  });
}

// Streaming is started here too, because a caller may not send the begin message. The sample is
// stored only after that succeeded, so a failure leaves the slot free for another try.
HRESULT CInvert::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
  if (!sample) return E_POINTER;
  if (flags != 0) return E_INVALIDARG;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    if (!inputType_ || !outputType_ || pending_) return MF_E_NOTACCEPTING;
    HRESULT hr = BeginStreaming();
    if (FAILED(hr)) return hr;
    pending_ = sample;
    return S_OK;
  });
}

HRESULT CInvert::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) {
  if (flags != 0) return E_INVALIDARG;
  if (!outputs || !status) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(mutex_);
    if (count != 1 || (!outputs[0].pSample && !deviceManager_)) return E_INVALIDARG;
    if (!pending_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    // The frame is consumed whatever happens below.
    vp::ComPtr<IMFSample> input = std::move(pending_);
    pending_ = nullptr;
    bool deviceLocked = false;
    // The inner call gathers every early return in one place, so that the device is unlocked below
    // on failure as well as on success.
    HRESULT hr = Guarded([&]() -> HRESULT {
      HRESULT r = BeginStreaming();
      if (FAILED(r)) return r;
      // streaming_ stays set during this rebuild, so BeginStreaming would skip it; the device and
      // the module are therefore set up again right here.
      if (deviceManager_ && deviceManager_->TestDevice(deviceHandle_) != S_OK) {
        // The pipeline's device changed: reopen the handle and rebuild.
        ReleaseDevice();
        deviceManager_->CloseDeviceHandle(deviceHandle_);
        deviceHandle_ = nullptr;
        if (FAILED(r = InitializeDevice())) return r;
        if (FAILED(r = renderer_->InitializeModule(width_, height_))) return r;
        moduleReady_ = true;
      }
      vp::ComPtr<IMFSample> outSample = outputs[0].pSample;
      vp::ComPtr<IMFSample> allocated;
      if (deviceManager_ && !outSample) {
        if (!allocator_) return MF_E_NOT_INITIALIZED;
        if (FAILED(r = allocator_->AllocateSample(allocated.GetAddressOf()))) return r;
        outSample = allocated;
      }
      vp::ComPtr<IMFMediaBuffer> inBuffer, outBuffer;
      if (FAILED(r = input->GetBufferByIndex(0, inBuffer.GetAddressOf()))) return r;
      if (FAILED(r = outSample->GetBufferByIndex(0, outBuffer.GetAddressOf()))) return r;
      if (!inBuffer || !outBuffer) return E_POINTER;
      if (deviceManager_) {
        vp::ComPtr<IUnknown> device;
        // The renderer shares the device with the rest of the pipeline, so it is locked
        // exclusively, waiting if need be. deviceLocked is set only after success, which keeps
        // lock and unlock paired.
        if (FAILED(r = deviceManager_->LockDevice(deviceHandle_, renderer_->DeviceIid(),
                                                  reinterpret_cast<void**>(device.GetAddressOf()), TRUE)))
          return r;
        deviceLocked = true;
      }
      if (FAILED(r = RenderFrame(inBuffer.Get(), outBuffer.Get(), input.Get()))) return r;
      outputs[0].dwStatus = 0;
      *status = 0;
      LONGLONG t = 0;
      if (SUCCEEDED(input->GetSampleDuration(&t))) outSample->SetSampleDuration(t);
      if (SUCCEEDED(input->GetSampleTime(&t))) outSample->SetSampleTime(t);
      if (FAILED(r = outBuffer->SetCurrentLength(imageSize_))) return r;
      // The caller gets the reference only once everything has succeeded; on an earlier return the
      // smart pointer gives the sample back.
      if (allocated) outputs[0].pSample = allocated.Detach();
      return S_OK;
    });
    if (deviceLocked) deviceManager_->UnlockDevice(deviceHandle_, FALSE);
    return hr;
  });
}

// Leaves the texture null, which sends RenderFrame down the CPU path, if the buffer has no DXGI
// interface, a query fails, or the texture belongs to another device and so cannot be bound on
// this one.
void CInvert::ResolveSurface(IMFMediaBuffer* buffer, vp::ComPtr<IUnknown>* texture, UINT32* subresource) {
  *texture = nullptr;
  *subresource = 0;
  vp::ComPtr<IMFDXGIBuffer> dxgi;
  if (FAILED(buffer->QueryInterface(IMFDXGIBuffer::Iid, reinterpret_cast<void**>(dxgi.GetAddressOf()))) || !dxgi)
    return;
  vp::ComPtr<IUnknown> resource;
  UINT32 index = 0;
  if (FAILED(dxgi->GetResource(renderer_->TextureIid(), reinterpret_cast<void**>(resource.GetAddressOf()))) ||
      FAILED(dxgi->GetSubresourceIndex(&index)))
    return;
  if (!renderer_->IsOwnTexture(resource.Get())) return;
  *texture = resource;
  *subresource = index;
}

HRESULT CInvert::RenderFrame(IMFMediaBuffer* input, IMFMediaBuffer* output, IMFSample* inputSample) {
  vp::ComPtr<IUnknown> inTexture, outTexture;
  FrameSurface in, out;
  ResolveSurface(input, &inTexture, &in.subresource);
  ResolveSurface(output, &outTexture, &out.subresource);
  in.texture = inTexture.Get();
  out.texture = outTexture.Get();

  const DWORD rowBytes = width_ * 4;
  // The locks and the texture references are locals of this method because FrameSurface holds bare
  // pointers, which must stay valid until Render returns.
  VideoBufferLock inLock(input), outLock(output);
  HRESULT hr;
  if (!in.texture) {
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    if (FAILED(hr = inLock.Lock(MF2DBuffer_LockFlags_Read, rowBytes, height_, stride_, &scan0, &pitch))) return hr;
    in.scanline0 = scan0;
    in.pitch = pitch;
  }
  if (!out.texture) {
    UINT32 outStride = 0;
    LONG stride = stride_;
    // An output type may carry its own stride, for example bottom-up output from top-down input;
    // without one the input's stride is used. The pitch that Lock reports is what the renderer
    // gets.
    if (outputType_ && SUCCEEDED(outputType_->GetUINT32(MF_MT_DEFAULT_STRIDE, &outStride)) && outStride != 0)
      stride = static_cast<LONG>(outStride);
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    if (FAILED(hr = outLock.Lock(MF2DBuffer_LockFlags_Write, rowBytes, height_, stride, &scan0, &pitch))) return hr;
    out.scanline0 = scan0;
    out.pitch = pitch;
  }
  LONGLONG time = 0;
  if (FAILED(inputSample->GetSampleTime(&time))) time = 0;
  return renderer_->Render(in, out, time);
}

}  // namespace vp::ve

// Exported with C linkage, so a host can find it by its plain name.
extern "C" __attribute__((visibility("default"))) HRESULT VpMediaCreateEffect(const char* activatableClassId,
                                                                              const VpMediaHostApi* host,
                                                                              IUnknown** effect) {
  return vp::plugins::CreateEffectTransform<vp::ve::CInvert>(activatableClassId, vp::ve::kVideoEffectClassId, host, effect);
}

/*
 * Exposes a float audio effect as a Media Foundation transform with one input and one output
 * stream. ProcessInput locks a sample's buffer and queues it as a block, and ProcessOutput asks
 * the queue for a result, which is either such a block or a separate tail buffer. Both streams
 * share one media type, guarded by typeMutex_, and both must be set before input is accepted. The
 * effect itself is reached through a hook address that SetProperties hands to the queue.
 */
#include "plugins/audio_effect/delay_mft.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "plugins/common/effect_calls.h"

namespace vp::aeq {

namespace {

using vp::plugins::Guarded;

// The sample and locked buffer behind one queued block.
struct Held {
  // Kept so that ProcessOutputImpl can hand the same sample back out or copy its time and
  // duration.
  vp::ComPtr<IMFSample> sample;
  // Stays locked for as long as the block is queued, because the block's data pointer points into
  // it.
  vp::ComPtr<IMFMediaBuffer> buffer;
};

// Given to the queue in the constructor as its release callback. ProcessOutputImpl frees the
// blocks it receives itself, so one token must never go through both paths.
void ReleaseHeld(const QueuedBlock& b) {
  auto* held = static_cast<Held*>(b.token);
  if (!held) return;
  if (held->buffer && b.data) held->buffer->Unlock();
  delete held;
}

}  // namespace

// Stops at the first missing attribute and leaves the rest of f unfilled, so use f only on
// success.
HRESULT ReadAudioFormat(IMFMediaType* type, AudioFormat* f) {
  HRESULT hr;
  if (FAILED(hr = type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &f->channels))) return hr;
  if (FAILED(hr = type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &f->sampleRate))) return hr;
  if (FAILED(hr = type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &f->bitsPerSample))) return hr;
  if (FAILED(hr = type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &f->blockAlign))) return hr;
  if (FAILED(hr = type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &f->avgBytesPerSecond))) return hr;
  return S_OK;
}

// Accepts float audio only. The numeric fields are judged by CheckAudioFormat once all five have
// been read.
HRESULT ValidateAudioType(IMFMediaType* type) {
  GUID major{}, sub{};
  HRESULT hr;
  if (FAILED(hr = type->GetGUID(MF_MT_MAJOR_TYPE, &major))) return hr;
  if (major != MFMediaType_Audio) return MF_E_INVALIDMEDIATYPE;
  if (FAILED(hr = type->GetGUID(MF_MT_SUBTYPE, &sub))) return hr;
  if (sub != MFAudioFormat_Float) return MF_E_INVALIDMEDIATYPE;
  AudioFormat f;
  if (FAILED(hr = ReadAudioFormat(type, &f))) return hr;
  return CheckAudioFormat(f);
}

CDelayMFT::CDelayMFT(const VpMediaHostApi* host) : host_(host), queue_(&ReleaseHeld) {}

// The same full flush as for the end-of-streaming message, so it also happens when the host never
// sends that message.
CDelayMFT::~CDelayMFT() { queue_.Flush(true); }

HRESULT CDelayMFT::SetProperties(IPropertySet* configuration) {
  return Guarded([&]() -> HRESULT {
    // A null configuration succeeds and leaves the current hook in place, since this returns
    // before the hook is cleared.
    if (!configuration) return S_OK;
    // Until a good address arrives the effect passes audio through untouched.
    queue_.SetHook(nullptr);
    std::uintptr_t address = 0;
    if (FAILED(vp::plugins::ReadBlockAddress(configuration, alignof(AudioEffectHook), &address))) return E_INVALIDARG;
    queue_.SetHook(reinterpret_cast<AudioEffectHook*>(address));
    return S_OK;
  });
}

HRESULT CDelayMFT::GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) {
  // Each pointer is optional. The limits are fixed at one stream in each direction.
  for (DWORD* p : {inMin, inMax, outMin, outMax})
    if (p) *p = 1;
  return S_OK;
}

// Returns 0 while no type is stored. It reads mediaType_ without locking, so callers must already
// hold typeMutex_.
std::uint32_t CDelayMFT::BlockAlign() {
  UINT32 align = 0;
  if (mediaType_) mediaType_->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align);
  return align;
}

HRESULT CDelayMFT::GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(typeMutex_);
  *info = {};
  info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE |
                  MFT_INPUT_STREAM_PROCESSES_IN_PLACE;
  // The size is one audio frame, for example 8 bytes for 32-bit stereo, or 0 until the input type
  // is set.
  info->cbSize = queue_.InputSet() ? BlockAlign() : 0;
  return S_OK;
}

HRESULT CDelayMFT::GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(typeMutex_);
  *info = {};
  // Because the transform provides samples, a caller may leave pSample null and ProcessOutputImpl
  // will fill it in.
  info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE |
                  MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  info->cbSize = queue_.OutputSet() ? BlockAlign() : 0;
  return S_OK;
}

HRESULT CDelayMFT::GetAttributes(IMFAttributes** attributes) {
  if (!attributes) return E_POINTER;
  std::lock_guard lock(typeMutex_);
  // Created on first request and reused afterwards. The lock keeps two threads from each creating
  // a store.
  if (!attributes_) {
    HRESULT hr = host_->CreateAttributes(attributes_.ReleaseAndGetAddressOf(), 2);
    if (FAILED(hr)) return hr;
  }
  return attributes_.CopyTo(attributes);
}

// Index 0 is a partial type naming only float audio, which the caller must complete before SetType
// will take it. Index 1 is a full 48 kHz stereo format.
HRESULT CDelayMFT::ProposedType(DWORD index, IMFMediaType** type) {
  if (index > 1) return MF_E_NO_MORE_TYPES;
  vp::ComPtr<IMFMediaType> t;
  HRESULT hr = host_->CreateMediaType(t.GetAddressOf());
  if (FAILED(hr)) return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
  if (index == 1) {
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    // Two channels of 4 bytes make a frame of 8 bytes, and 8 * 48000 gives the 384000 bytes per
    // second below.
    t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 8);
    t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 384000);
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  }
  *type = t.Detach();
  return S_OK;
}

HRESULT CDelayMFT::AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type) {
  if (!type) return E_INVALIDARG;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(typeMutex_);
    // Once the opposite side has a type, that type is the only one on offer, because both sides
    // must match.
    const bool otherSet = input ? queue_.OutputSet() : queue_.InputSet();
    if (otherSet) {
      if (index != 0) return MF_E_NO_MORE_TYPES;
      return mediaType_.CopyTo(type);
    }
    return ProposedType(index, type);
  });
}

// Checks the type, lets the queue accept or refuse the format, and only then updates mediaType_. A
// test-only call stops before that update. A null type clears the given side.
HRESULT CDelayMFT::SetType(bool input, DWORD stream, IMFMediaType* type, DWORD flags) {
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if ((flags & ~MFT_SET_TYPE_TEST_ONLY) != 0 || ((flags & MFT_SET_TYPE_TEST_ONLY) && !type)) return E_INVALIDARG;
  const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
  return Guarded([&]() -> HRESULT {
    std::lock_guard lock(typeMutex_);
    if (queue_.Draining()) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    AudioFormat format;
    if (type) {
      const bool otherSet = input ? queue_.OutputSet() : queue_.InputSet();
      if (otherSet) {
        DWORD equal = 0;
        // IsEqual reports a partial match with S_FALSE, which is a success code, so the result is
        // compared with S_OK rather than tested with FAILED.
        if (!mediaType_ || mediaType_->IsEqual(type, &equal) != S_OK) return MF_E_INVALIDMEDIATYPE;
      } else {
        HRESULT hr = ValidateAudioType(type);
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = ReadAudioFormat(type, &format);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = queue_.SetStreamFormat(input, type ? &format : nullptr, testOnly);
    if (FAILED(hr) || testOnly) return hr;
    if (type) {
      mediaType_ = type;
    } else if (!(input ? queue_.OutputSet() : queue_.InputSet())) {
      // Runs after the queue has cleared this side, so the shared type is dropped only when
      // neither side uses it any more.
      mediaType_ = nullptr;
    }
    return S_OK;
  });
}

HRESULT CDelayMFT::CurrentType(bool input, DWORD stream, IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard lock(typeMutex_);
  const bool set = input ? queue_.InputSet() : queue_.OutputSet();
  if (!set || !mediaType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return mediaType_.CopyTo(type);
}


HRESULT CDelayMFT::GetInputStatus(DWORD stream, DWORD* flags) {
  if (!flags) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  *flags = queue_.Draining() ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
  return S_OK;
}

HRESULT CDelayMFT::GetOutputStatus(DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = (queue_.HasQueued() || queue_.Draining()) ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
  return S_OK;
}

HRESULT CDelayMFT::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  return Guarded([&]() -> HRESULT {
    switch (message) {
      case MFT_MESSAGE_COMMAND_FLUSH: queue_.Flush(false); return S_OK;
      case MFT_MESSAGE_COMMAND_DRAIN: queue_.Drain(); return S_OK;
      case MFT_MESSAGE_SET_D3D_MANAGER: return E_NOTIMPL;
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return queue_.AllocateStreamingResources();
      case MFT_MESSAGE_NOTIFY_END_STREAMING: queue_.Flush(true); return S_OK;
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM: queue_.StartOfStream(); return S_OK;
      // Messages without special handling are accepted, so the host does not see them as errors.
      default: return S_OK;
    }
  });
}

HRESULT CDelayMFT::ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) {
  if (!sample) return E_POINTER;
  if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
  if (flags != 0) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    if (!queue_.InputSet() || !queue_.OutputSet() || queue_.Draining()) return MF_E_NOTACCEPTING;
    // Repeated for each input, so streaming also works when the host skips the begin-streaming
    // message.
    HRESULT hr = queue_.AllocateStreamingResources();
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    if (FAILED(hr = sample->GetBufferCount(&count))) return hr;
    if (count == 0) return E_FAIL;
    auto held = std::make_unique<Held>();
    held->sample = sample;
    // A block needs one contiguous pointer. A single buffer is used directly, while several are
    // merged, which also replaces them in the sample, so the sample still carries the data that
    // gets processed.
    hr = count == 1 ? sample->GetBufferByIndex(0, held->buffer.GetAddressOf())
                    : sample->ConvertToContiguousBuffer(held->buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!held->buffer) return E_POINTER;
    QueuedBlock block;
    DWORD maxLength = 0, length = 0;
    // On success the lock outlives this call and ends in ReleaseHeld or ProcessOutputImpl.
    if (FAILED(hr = held->buffer->Lock(&block.data, &maxLength, &length))) return hr;
    block.length = length;
    LONGLONG time = 0;
    // A sample without a timestamp is still accepted. It is queued with time 0 and marked as
    // having no valid time.
    block.timeValid = SUCCEEDED(sample->GetSampleTime(&time)) ? 1 : 0;
    block.time = block.timeValid ? time : 0;
    block.token = held.get();
    hr = queue_.QueueInput(block);
    if (FAILED(hr)) {
      // Ownership has not passed to the queue here, so the buffer is unlocked by hand and the
      // unique_ptr frees the Held.
      held->buffer->Unlock();
      return hr;
    }
    held.release();  // the queue owns it now
    return S_OK;
  });
}

HRESULT CDelayMFT::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) {
  if (flags != 0 || count != 1) return E_INVALIDARG;
  if (!outputs || !status) return E_POINTER;
  return Guarded([&] { return ProcessOutputImpl(outputs, status); });
}

HRESULT CDelayMFT::ProcessOutputImpl(MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) {
  vp::ComPtr<IMFSample> tailSample;
  vp::ComPtr<IMFMediaBuffer> tailBuffer;
  bool tailLocked = false;
  // Passed to the queue to obtain memory for a tail. It uses the caller's sample if there is one,
  // otherwise it builds a new sample with a buffer of the wanted size.
  auto provideTail = [&](std::uint32_t wanted, TailBuffer* tb) -> HRESULT {
    HRESULT hr;
    if (out->pSample) {
      tailSample = out->pSample;
      if (FAILED(hr = tailSample->GetBufferByIndex(0, tailBuffer.GetAddressOf()))) return hr;
    } else {
      if (FAILED(hr = host_->CreateMemoryBuffer(wanted, tailBuffer.GetAddressOf()))) return hr;
      if (FAILED(hr = host_->CreateSample(tailSample.GetAddressOf()))) return hr;
      if (FAILED(hr = tailSample->AddBuffer(tailBuffer.Get()))) return hr;
    }
    DWORD maxLength = 0, length = 0;
    if (FAILED(hr = tailBuffer->Lock(&tb->data, &maxLength, &length))) return hr;
    // Set only after Lock succeeds, so the failure path below unlocks only a buffer that is really
    // locked.
    tailLocked = true;
    tb->maxLength = maxLength;
    return S_OK;
  };

  OutputResult r;
  HRESULT hr = queue_.ProduceOutput(provideTail, &r);
  if (FAILED(hr)) {
    if (tailLocked) tailBuffer->Unlock();
    return hr;
  }
  if (!r.tail) {
    // The token now belongs to this function, which must unlock the buffer and delete the Held on
    // each path.
    auto* held = static_cast<Held*>(r.block.token);
    HRESULT unlock = S_OK;
    if (out->pSample) {
      // The caller brought its own sample: the processed block goes into it.
      vp::ComPtr<IMFMediaBuffer> dest;
      BYTE* data = nullptr;
      DWORD maxLength = 0, length = 0;
      hr = out->pSample->GetBufferByIndex(0, dest.GetAddressOf());
      if (SUCCEEDED(hr)) hr = dest->Lock(&data, &maxLength, &length);
      if (SUCCEEDED(hr)) {
        // Bounded by the destination's capacity: a 3840-byte block going into a 4096-byte buffer
        // copies 3840 bytes, and that becomes the current length.
        const DWORD n = std::min<DWORD>(maxLength, r.block.length);
        std::memcpy(data, r.block.data, n);
        dest->Unlock();
        dest->SetCurrentLength(n);
        LONGLONG t = 0;
        if (SUCCEEDED(held->sample->GetSampleTime(&t))) out->pSample->SetSampleTime(t);
        if (SUCCEEDED(held->sample->GetSampleDuration(&t))) out->pSample->SetSampleDuration(t);
      }
      unlock = held->buffer->Unlock();
    } else {
      // No copy is needed here. The buffer is unlocked first, then the original sample goes out
      // with the data in it.
      unlock = held->buffer->Unlock();
      out->pSample = held->sample.Detach();  // the block's own reference goes out
    }
    held->buffer = nullptr;
    delete held;
    // Checked only after the Held is freed, so a failed copy leaks nothing, though the block is
    // consumed.
    if (FAILED(hr)) return hr;
    out->dwStatus = 0;
    *status = 0;
    return unlock;
  }

  // The length is what the queue produced, which may be less than the buffer's capacity.
  tailBuffer->SetCurrentLength(r.tailBytes);
  if (r.timeValid) {
    tailSample->SetSampleTime(r.time);
    tailSample->SetSampleDuration(r.duration);
  }
  tailBuffer->Unlock();
  // If the caller brought a sample, tailSample is just a second reference to it and is released on
  // return.
  if (!out->pSample) out->pSample = tailSample.Detach();
  // The incomplete flag tells the host that more output is waiting and ProcessOutput should be
  // called again.
  out->dwStatus = r.incomplete ? MFT_OUTPUT_DATA_BUFFER_INCOMPLETE : 0;
  *status = 0;
  return S_OK;
}

}  // namespace vp::aeq

// C linkage keeps the name unmangled and default visibility keeps it exported, so a host can look
// it up in the loaded library.
extern "C" __attribute__((visibility("default"))) HRESULT VpMediaCreateEffect(const char* activatableClassId,
                                                                              const VpMediaHostApi* host,
                                                                              IUnknown** effect) {
  return vp::plugins::CreateEffectTransform<vp::aeq::CDelayMFT>(activatableClassId, vp::aeq::kAudioEffectClassId, host, effect);
}

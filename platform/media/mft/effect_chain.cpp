/*
 * Runs decoded audio blocks or BGRA pictures through a list of Media Foundation transforms, in the
 * order they were added. Each stage gets whatever the stage before it produced, which may be none,
 * one or several blocks. A stage is negotiated when its first data arrives and again when the
 * format changes. A stage that fails is detached, and its input goes on to the next one
 * unprocessed. The mutex m_ guards the list and is held for a whole processing call, so adding an
 * effect waits for the block in progress.
 */
#include "platform/media/mft/effect_chain.h"

#include <cstring>

#include "platform/core/trace.h"
#include "platform/media/mft/host.h"

namespace vp::media::detail {

using vp::ComPtr;

// One transform and the format it last accepted. Until negotiated is set it has been given no
// data, so the destructor, Flush and DrainAudio leave it alone.
struct EffectChain::Stage {
  std::string classId;
  ComPtr<IMFTransform> transform;
  int a = 0, b = 0, c = 0;  // negotiated format: audio channels/rate, video width/height
  bool negotiated = false;
};

namespace {

// A call into a plug-in: nothing it throws gets past here.
template <class F>
HRESULT Guarded(F&& f) noexcept {
  try {
    // An exception comes back as E_UNEXPECTED, which callers treat like any other failure code, so
    // a throwing effect is detached.
    return f();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Copies the data into a new sample. With null data it only reserves n bytes, which is how
// DrainOutputs makes room for a transform's output.
ComPtr<IMFSample> MakeSample(const void* data, std::size_t n, TimeSpan time, TimeSpan duration) {
  auto buf = mft::CreateMemoryBuffer(static_cast<DWORD>(n));
  BYTE* p = nullptr;
  buf->Lock(&p, nullptr, nullptr);
  if (data && n) std::memcpy(p, data, n);
  buf->Unlock();
  buf->SetCurrentLength(static_cast<DWORD>(n));
  auto s = mft::CreateSample();
  s->AddBuffer(buf.Get());
  s->SetSampleTime(time);
  // A duration of 0 or less is left unset rather than stored as a zero length.
  if (duration > 0) s->SetSampleDuration(duration);
  return s;
}

// Copies a sample's bytes out, joining its buffers into one first. On failure out is untouched,
// and *time keeps the caller's value when the sample carries no time.
bool ReadSample(IMFSample* s, std::vector<std::uint8_t>& out, TimeSpan* time) {
  ComPtr<IMFMediaBuffer> b;
  if (!s || FAILED(s->ConvertToContiguousBuffer(b.GetAddressOf()))) return false;
  BYTE* p = nullptr;
  DWORD len = 0;
  if (FAILED(b->Lock(&p, nullptr, &len))) return false;
  // The pointer is valid only while the buffer is locked, so the copy comes before Unlock.
  out.assign(p, p + len);
  b->Unlock();
  LONGLONG t = 0;
  if (time && SUCCEEDED(s->GetSampleTime(&t))) *time = t;
  return true;
}

}  // namespace

EffectChain::EffectChain(bool audio) : audio_(audio) {}

EffectChain::~EffectChain() {
  // Takes no lock: no other thread may be using the chain by now.
  for (auto& s : stages_)
    if (s->negotiated) Guarded([&] { return s->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0); });
}

HRESULT EffectChain::Add(const std::string& classId, bool optional, IPropertySet* configuration) {
  ComPtr<IMFTransform> t;
  HRESULT hr = mft::ActivateEffect(classId, t.GetAddressOf());
  if (SUCCEEDED(hr)) {
    ComPtr<IMediaExtension> ext;
    // Only effects that expose IMediaExtension are given the configuration, and refusing it counts
    // as a failure to attach.
    if (SUCCEEDED(t.As(&ext))) hr = Guarded([&] { return ext->SetProperties(configuration); });
  }
  if (FAILED(hr)) {
    TraceF("media: effect %s not attached (%s)", classId.c_str(), HrHex(hr).c_str());
    // S_FALSE still passes SUCCEEDED, so a caller must compare with S_OK to learn that an optional
    // effect is absent.
    return optional ? S_FALSE : hr;
  }
  TraceF("media: effect %s attached", classId.c_str());
  return AddTransform(classId, t.Get());
}

// Adds the stage without negotiating, since the format is not known before the first block or
// picture arrives.
HRESULT EffectChain::AddTransform(const std::string& name, IMFTransform* transform) {
  if (!transform) return E_POINTER;
  auto s = std::make_unique<Stage>();
  s->classId = name;
  s->transform = transform;
  std::lock_guard<std::mutex> g(m_);
  stages_.push_back(std::move(s));
  return S_OK;
}

bool EffectChain::Empty() const {
  std::lock_guard<std::mutex> g(m_);
  return stages_.empty();
}

// The caller holds m_, so the onFailed handler runs under the lock and must not call back into the
// chain. After the erase the next stage sits at the same index, which is why callers continue
// without advancing i, and their Stage reference is dead.
void EffectChain::Detach(std::size_t index, HRESULT hr) {
  std::string id = stages_[index]->classId;
  Guarded([&] { return stages_[index]->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0); });
  stages_.erase(stages_.begin() + static_cast<std::ptrdiff_t>(index));
  TraceF("media: effect %s failed (%s) and was detached", id.c_str(), HrHex(hr).c_str());
  if (onFailed) onFailed(id, hr);
}

// Gives the stage one type for both input and output, so an effect cannot change the sample rate,
// channel count or picture size. Returns at once when the format is the one already agreed.
HRESULT EffectChain::Negotiate(Stage& s, int a, int b, int c) {
  if (s.negotiated && s.a == a && s.b == b && s.c == c) return S_OK;
  auto type = mft::CreateMediaType();
  if (audio_) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(a));
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(b));
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    // Floats take 4 bytes: stereo at 48000 Hz gives a block of 8 bytes and 384,000 bytes per
    // second.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(a * 4));
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(a * 4 * b));
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  } else {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
    // Width goes in the high 32 bits and height in the low: 1920x1080 packs to 0x0000078000000438.
    type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(a) << 32) | static_cast<UINT32>(b));
    // A positive stride means the rows run from the top down, 7680 bytes each at a width of 1920.
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(a * 4));
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  }
  IMFTransform* t = s.transform.Get();
  HRESULT hr = Guarded([&] {
    // On a format change streaming is ended and both old types are cleared before the new ones are
    // set. The results are ignored; the calls that follow decide whether the stage can go on.
    if (s.negotiated) {
      t->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
      t->SetInputType(0, nullptr, 0);
      t->SetOutputType(0, nullptr, 0);
    }
    HRESULT r = t->SetInputType(0, type.Get(), 0);
    if (FAILED(r)) return r;
    r = t->SetOutputType(0, type.Get(), 0);
    if (FAILED(r)) return r;
    r = t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (FAILED(r)) return r;
    return t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  });
  if (FAILED(hr)) return hr;
  // Recorded only once every step has succeeded. Callers detach a stage whose negotiation fails.
  s.negotiated = true;
  s.a = a;
  s.b = b;
  s.c = c;
  return S_OK;
}

namespace {

// Collects output until the transform needs more input. Returns a failure when
// the transform misbehaves (an error, or output without end).
HRESULT DrainOutputs(IMFTransform* t, std::size_t sampleBytes, std::vector<ComPtr<IMFSample>>& outs) {
  MFT_OUTPUT_STREAM_INFO info{};
  HRESULT hr = Guarded([&] { return t->GetOutputStreamInfo(0, &info); });
  if (FAILED(hr)) return hr;
  // The limit keeps a transform that always has output from holding the calling thread forever.
  for (int guard = 0; guard < 256; ++guard) {
    ComPtr<IMFSample> mine;
    MFT_OUTPUT_DATA_BUFFER ob{0, nullptr, 0, nullptr};
    // Some transforms supply their own output samples; the others need one from here, as large as
    // the input or the transform's stated minimum, whichever is greater.
    if (!(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES)) {
      mine = MakeSample(nullptr, std::max<std::size_t>(sampleBytes, info.cbSize), 0, 0);
      ob.pSample = mine.Get();
    }
    DWORD status = 0;
    hr = Guarded([&] { return t->ProcessOutput(0, 1, &ob, &status); });
    // The transform hands over any event collection it returns, so it has to be released even
    // though it is not used.
    if (ob.pEvents) ob.pEvents->Release();
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
      if (!mine && ob.pSample) ob.pSample->Release();
      return S_OK;
    }
    if (FAILED(hr)) {
      if (!mine && ob.pSample) ob.pSample->Release();
      return hr;
    }
    if (mine) {
      if (ob.pSample != mine.Get() && ob.pSample) outs.emplace_back(ob.pSample);  // replaced: keep theirs
      else outs.push_back(mine);
    } else if (ob.pSample) {
      ComPtr<IMFSample> theirs;
      // Attach takes over the reference the transform handed out instead of adding another.
      theirs.Attach(ob.pSample);
      outs.push_back(theirs);
    }
  }
  return E_UNEXPECTED;  // never asked for more input
}

// The output samples as blocks of `channels` at `rate`; a sample without a
// time of its own keeps `time`. A sample that cannot be read is skipped.
void AppendPcm(const std::vector<ComPtr<IMFSample>>& outs, int channels, int rate, TimeSpan time,
               std::vector<PcmBlock>& blocks) {
  for (auto& o : outs) {
    PcmBlock pb{{}, channels, rate, time};
    std::vector<std::uint8_t> raw;
    if (!ReadSample(o.Get(), raw, &pb.time)) continue;
    // Only whole floats are kept: 10 bytes would give 2 floats and drop the last 2 bytes.
    pb.data.resize(raw.size() / sizeof(float));
    std::memcpy(pb.data.data(), raw.data(), pb.data.size() * sizeof(float));
    blocks.push_back(std::move(pb));
  }
}

}  // namespace

// Returns the blocks that come out of the last stage. With no stages that is the input itself;
// when an effect is still gathering input it can be an empty list.
std::vector<PcmBlock> EffectChain::ProcessAudio(PcmBlock in) {
  std::lock_guard<std::mutex> g(m_);
  std::vector<PcmBlock> blocks{std::move(in)};
  for (std::size_t i = 0; i < stages_.size();) {
    Stage& s = *stages_[i];
    std::vector<PcmBlock> next;
    HRESULT hr = S_OK;
    for (auto& b : blocks) {
      hr = Negotiate(s, b.channels, b.rate, 0);
      if (FAILED(hr)) break;
      std::size_t bytes = b.data.size() * sizeof(float);
      // Samples per channel turned into ticks: 960 floats in stereo are 480 frames, which at 48000
      // Hz last 100,000 ticks, or 10 ms. The rate must not be zero.
      TimeSpan dur = static_cast<TimeSpan>(b.data.size() / std::max(1, b.channels)) * kTicksPerSecond / b.rate;
      auto sample = MakeSample(b.data.data(), bytes, b.time, dur);
      hr = Guarded([&] { return s.transform->ProcessInput(0, sample.Get(), 0); });
      if (hr == MF_E_NOTACCEPTING) hr = S_OK;  // it holds output: collect first
      if (FAILED(hr)) break;
      std::vector<ComPtr<IMFSample>> outs;
      hr = DrainOutputs(s.transform.Get(), bytes, outs);
      if (FAILED(hr)) break;
      AppendPcm(outs, b.channels, b.rate, b.time, next);
    }
    // blocks is replaced only on success, so a stage that fails halfway leaves its full input for
    // the next one and its partial output is dropped.
    if (FAILED(hr)) {
      Detach(i, hr);  // the sound goes on unprocessed by this effect
      continue;
    }
    blocks = std::move(next);
    ++i;
  }
  return blocks;
}

// Works like ProcessAudio, with each picture sent through every stage.
std::vector<BgraImage> EffectChain::ProcessVideo(BgraImage in) {
  std::lock_guard<std::mutex> g(m_);
  std::vector<BgraImage> images{std::move(in)};
  for (std::size_t i = 0; i < stages_.size();) {
    Stage& s = *stages_[i];
    std::vector<BgraImage> next;
    HRESULT hr = S_OK;
    for (auto& img : images) {
      hr = Negotiate(s, img.width, img.height, 0);
      if (FAILED(hr)) break;
      auto sample = MakeSample(img.pixels.data(), img.pixels.size(), img.time, img.duration);
      hr = Guarded([&] { return s.transform->ProcessInput(0, sample.Get(), 0); });
      // Any refusal of the input detaches the effect here, MF_E_NOTACCEPTING included.
      if (FAILED(hr)) break;
      std::vector<ComPtr<IMFSample>> outs;
      hr = DrainOutputs(s.transform.Get(), img.pixels.size(), outs);
      if (FAILED(hr)) break;
      for (auto& o : outs) {
        BgraImage out;
        out.width = img.width;
        out.height = img.height;
        // Output inherits the input's time and duration; ReadSample replaces the time when the
        // sample has its own.
        out.time = img.time;
        out.duration = img.duration;
        if (!ReadSample(o.Get(), out.pixels, &out.time)) continue;
        if (out.pixels.size() < img.pixels.size()) continue;  // a short picture is not shown
        // Cuts off bytes beyond the picture, since an output buffer may be larger than the image.
        out.pixels.resize(img.pixels.size());
        next.push_back(std::move(out));
      }
    }
    if (FAILED(hr)) {
      Detach(i, hr);
      continue;
    }
    images = std::move(next);
    ++i;
  }
  return images;
}

// Makes the stages drop what they hold. Their formats stay agreed, so the next block needs no new
// negotiation.
void EffectChain::Flush() {
  std::lock_guard<std::mutex> g(m_);
  for (auto& s : stages_)
    if (s->negotiated) Guarded([&] { return s->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); });
}

// Collects what the effects still hold at the end of the sound. Each stage first processes the
// tail of the stages before it and is then drained itself, so its own remainder follows in order.
std::vector<PcmBlock> EffectChain::DrainAudio() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<PcmBlock> tail;
  for (std::size_t i = 0; i < stages_.size();) {
    Stage& s = *stages_[i];
    // A stage that never had input holds nothing; the tail passes it by unchanged.
    if (!s.negotiated) {
      ++i;
      continue;
    }
    // Whatever earlier stages drained runs through this one first.
    std::vector<PcmBlock> next;
    HRESULT hr = S_OK;
    for (auto& b : tail) {
      auto sample = MakeSample(b.data.data(), b.data.size() * 4, b.time, 0);
      hr = Guarded([&] { return s.transform->ProcessInput(0, sample.Get(), 0); });
      if (FAILED(hr) && hr != MF_E_NOTACCEPTING) break;
      std::vector<ComPtr<IMFSample>> outs;
      hr = DrainOutputs(s.transform.Get(), b.data.size() * 4, outs);
      if (FAILED(hr)) break;
      AppendPcm(outs, s.a, s.b, b.time, next);
    }
    if (SUCCEEDED(hr)) {
      hr = Guarded([&] { return s.transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0); });
      std::vector<ComPtr<IMFSample>> outs;
      // There is no input block to size the output by, so room for a tenth of a second is used:
      // 38,400 bytes for stereo at 48000 Hz.
      if (SUCCEEDED(hr)) hr = DrainOutputs(s.transform.Get(), static_cast<std::size_t>(s.a) * 4 * s.b / 10, outs);
      AppendPcm(outs, s.a, s.b, 0, next);
    }
    if (FAILED(hr)) {
      // tail still holds the earlier stages' output, which goes on without this effect.
      Detach(i, hr);
      continue;
    }
    tail = std::move(next);
    ++i;
  }
  return tail;
}

}  // namespace vp::media::detail

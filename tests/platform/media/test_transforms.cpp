// Transforms for the host's tests, loaded through an effects manifest:
//   "Test.Gain"    audio, scales the samples by the "gain" property (text), in place
//   "Test.Failing" audio, fails ProcessInput from its third sample on
//   "Test.Invert"  video, inverts the colour bytes into a new sample it provides
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/media/mft/mft.h"

namespace {

class TestTransform : public vp::ComObject<TestTransform, IMFTransform, IMediaExtension> {
 public:
  enum Kind { Gain, Failing, Invert };
  TestTransform(Kind k, const VpMediaHostApi* host) : kind_(k), host_(host) {}

  HRESULT SetProperties(IPropertySet* set) override {
    if (!set) return S_OK;
    vp::ComPtr<IUnknown> v;
    if (FAILED(set->Lookup(L"gain", v.GetAddressOf()))) return S_OK;
    vp::ComPtr<IPropertyValue> pv;
    if (FAILED(v.As(&pv))) return E_INVALIDARG;
    const wchar_t* s = nullptr;
    if (FAILED(pv->GetString(&s))) return E_INVALIDARG;
    gain_ = static_cast<float>(std::wcstod(s, nullptr));
    return S_OK;
  }
  HRESULT GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
    *a = *b = *c = *d = 1;
    return S_OK;
  }
  HRESULT GetStreamCount(DWORD* i, DWORD* o) override {
    *i = *o = 1;
    return S_OK;
  }
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO* info) override {
    *info = {0, MFT_INPUT_STREAM_WHOLE_SAMPLES, 0, 0, 0};
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    *info = {MFT_OUTPUT_STREAM_WHOLE_SAMPLES | (kind_ == Invert ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0u), 0, 0};
    return S_OK;
  }
  HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_NO_MORE_TYPES; }
  HRESULT GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return MF_E_NO_MORE_TYPES; }
  HRESULT SetInputType(DWORD s, IMFMediaType* t, DWORD f) override { return SetType(s, t, f); }
  HRESULT SetOutputType(DWORD s, IMFMediaType* t, DWORD f) override { return SetType(s, t, f); }
  HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT GetInputStatus(DWORD, DWORD* f) override {
    *f = pending_ ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT GetOutputStatus(DWORD* f) override {
    *f = pending_ ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
  }
  HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT ProcessEvent(DWORD, IUnknown*) override { return E_NOTIMPL; }
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR) override {
    if (m == MFT_MESSAGE_COMMAND_FLUSH) pending_ = nullptr;
    return S_OK;
  }
  HRESULT ProcessInput(DWORD stream, IMFSample* s, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!s) return E_POINTER;
    if (pending_) return MF_E_NOTACCEPTING;
    if (kind_ == Failing && ++inputs_ >= 3) return E_FAIL;
    pending_ = s;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
    if (count != 1 || !out || !status) return E_INVALIDARG;
    if (!pending_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    vp::ComPtr<IMFMediaBuffer> in;
    pending_->ConvertToContiguousBuffer(in.GetAddressOf());
    BYTE* src = nullptr;
    DWORD len = 0;
    in->Lock(&src, nullptr, &len);
    if (kind_ == Invert) {
      vp::ComPtr<IMFMediaBuffer> ob;
      host_->CreateMemoryBuffer(len, ob.GetAddressOf());
      BYTE* dst = nullptr;
      ob->Lock(&dst, nullptr, nullptr);
      for (DWORD i = 0; i < len; ++i) dst[i] = (i % 4 == 3) ? src[i] : static_cast<BYTE>(255 - src[i]);
      ob->Unlock();
      ob->SetCurrentLength(len);
      IMFSample* os = nullptr;
      host_->CreateSample(&os);
      os->AddBuffer(ob.Get());
      LONGLONG t = 0;
      if (SUCCEEDED(pending_->GetSampleTime(&t))) os->SetSampleTime(t);
      out->pSample = os;
    } else {
      auto* f = reinterpret_cast<float*>(src);
      for (DWORD i = 0; i < len / 4; ++i) f[i] *= gain_;
      // In place: hand back the input sample into the host's slot.
      vp::ComPtr<IMFMediaBuffer> ob;
      out->pSample->RemoveAllBuffers();
      out->pSample->AddBuffer(in.Get());
      LONGLONG t = 0;
      if (SUCCEEDED(pending_->GetSampleTime(&t))) out->pSample->SetSampleTime(t);
    }
    in->Unlock();
    out->dwStatus = 0;
    *status = 0;
    pending_ = nullptr;
    return S_OK;
  }

 private:
  HRESULT SetType(DWORD s, IMFMediaType* t, DWORD) {
    if (s != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!t) return S_OK;
    GUID major{};
    if (FAILED(t->GetMajorType(&major))) return MF_E_INVALIDMEDIATYPE;
    if ((kind_ == Invert) != (major == MFMediaType_Video)) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
  }
  Kind kind_;
  const VpMediaHostApi* host_;
  float gain_ = 1.0f;
  int inputs_ = 0;
  vp::ComPtr<IMFSample> pending_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT VpMediaCreateEffect(const char* id,
                                                                              const VpMediaHostApi* host,
                                                                              IUnknown** effect) {
  if (!id || !host || !effect) return E_POINTER;
  TestTransform::Kind k;
  if (std::strcmp(id, "Test.Gain") == 0) k = TestTransform::Gain;
  else if (std::strcmp(id, "Test.Failing") == 0) k = TestTransform::Failing;
  else if (std::strcmp(id, "Test.Invert") == 0) k = TestTransform::Invert;
  else return MF_E_NOT_FOUND;
  *effect = static_cast<IMFTransform*>(new TestTransform(k, host));
  return S_OK;
}
